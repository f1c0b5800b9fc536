// A whole file mapped read-only into memory, so the bench server can send a
// large binary to any number of clients at once without copying it: the
// pages are the page cache's, shared by every answer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace bench {

class MappedFile {
public:
    // Throws std::system_error when the file cannot be opened or mapped.
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::string_view bytes() const { return {data_, size_}; }

private:
    const char* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace bench
