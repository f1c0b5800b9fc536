#include "bench/mapped_file.hpp"

#include <sys/mman.h>

#include <cerrno>
#include <system_error>

#include "platform/file.hpp"
#include "platform/file_system.hpp"

namespace bench {
namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

}  // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    // Closed once the mapping is made (the mapping keeps the file).
    const platform::File file = platform::openFile(path.string(), platform::ReadOnly);
    if (!file) fail("open", path);
    const auto status = platform::statusOf(file);
    if (!status) fail("stat", path);
    size_ = static_cast<std::size_t>(status->size);
    if (size_ == 0) return;  // mmap refuses an empty length; nothing to map
    void* mapping = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file.descriptor(), 0);
    if (mapping == MAP_FAILED) fail("mmap", path);
    data_ = static_cast<const char*>(mapping);
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(const_cast<char*>(data_), size_);
}

}  // namespace bench
