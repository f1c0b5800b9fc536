// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes; made without POSIX calls, so that
// the tests that use it run on every system.
#pragma once

#include <filesystem>
#include <string>

#include "platform/file_system.hpp"
#include "text/ascii.hpp"

namespace platformtest {

class ScratchDirectory {
public:
    ScratchDirectory() {
        unsigned char bytes[8] = {};
        platform::randomBytes(bytes, sizeof bytes);
        std::string name = "tarn-platform-";
        for (unsigned char byte : bytes) text::appendHex(name, byte, 2);
        path_ = std::filesystem::temp_directory_path() / name;
        std::filesystem::create_directory(path_);
    }
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    // The UTF-8 name of `name` (UTF-8) inside the directory, as the platform
    // layer takes names; a std::string path would be read in the system's
    // code page on Windows.
    std::string operator/(const std::string& name) const {
        const std::u8string whole = (path_ / std::u8string(name.begin(), name.end())).u8string();
        return std::string(whole.begin(), whole.end());
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace platformtest
