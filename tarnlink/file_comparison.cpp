#include "tarnlink/file_comparison.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarnlink {

FileComparison::FileComparison(const std::string& name) {
    // A name from the network may hold a NUL byte, which would cut it short.
    // O_NONBLOCK: opening a FIFO must not wait for a writer.
    if (name.find('\0') == std::string::npos) {
        file_ = FileDescriptor(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    }
    struct stat status {};
    if (file_.get() < 0 || ::fstat(file_.get(), &status) != 0) {
        same_ = false;
        return;
    }
    if (S_ISREG(status.st_mode)) regularSize_ = static_cast<std::uint64_t>(status.st_size);
}

void FileComparison::compareNext(std::string_view piece) {
    // Stops reading at the first difference, and once the file would have to
    // be longer than a regular file of known size is.
    if (same_ && regularSize_ && compared_ + piece.size() > *regularSize_) same_ = false;
    char buffer[16 * 1024];
    while (same_ && !piece.empty()) {
        std::size_t length = std::min(piece.size(), sizeof buffer);
        same_ = readExactly(buffer, length) && std::memcmp(buffer, piece.data(), length) == 0;
        piece.remove_prefix(length);
        compared_ += length;
    }
    compared_ += piece.size();
}

bool FileComparison::holdsExactly() {
    if (!same_) return false;
    if (regularSize_) return compared_ == *regularSize_;
    // A device or other file: it must end where the bytes end (and a device
    // that never ends cannot hold the run: one more byte decides).
    char extra = 0;
    for (;;) {
        ssize_t count = ::read(file_.get(), &extra, 1);
        if (count < 0 && errno == EINTR) continue;
        return count == 0;
    }
}

bool FileComparison::readExactly(char* buffer, std::size_t length) {
    while (length > 0) {
        ssize_t count = ::read(file_.get(), buffer, length);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        buffer += count;
        length -= static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace tarnlink
