// A fresh directory under the system's temporary directory, only its owner
// allowed in, removed with everything in it when the object goes. Made
// without POSIX calls, so that the tests that use it run on every system.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/file_system.hpp"

namespace testsupport {

class ScratchDirectory {
public:
    // Named `prefix` and 16 random hex digits, so that parallel tests and
    // runs never share one.
    explicit ScratchDirectory(const std::string& prefix = "tarn-test") {
        for (int attempt = 0;; ++attempt) {
            unsigned char bytes[8] = {};
            platform::randomBytes(bytes, sizeof bytes);
            std::string name = prefix + "-";
            for (unsigned char byte : bytes) {
                name += "0123456789abcdef"[byte >> 4];
                name += "0123456789abcdef"[byte & 15];
            }
            path_ = std::filesystem::temp_directory_path() / name;
            if (std::filesystem::create_directory(path_)) break;
            if (attempt == 10) throw std::system_error(std::make_error_code(std::errc::file_exists), path_.string());
        }
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all);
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

}  // namespace testsupport
