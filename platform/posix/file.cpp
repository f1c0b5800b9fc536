/*
 * Does unbuffered file access straight through POSIX descriptor calls, leaving errno to explain a
 * failure. openFile turns the portable flags into those of open(2) and wraps the descriptor in a
 * File, which holds a negative number when there is none. Opening, reading and writing start again
 * when a signal interrupts them (EINTR); closing does not.
 */
#include "platform/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace platform {
namespace {

int openFlags(unsigned flags) {
    int result = O_CLOEXEC;
    // ReadWrite is tested first, so it wins over WriteOnly; with neither, the file is opened for
    // reading.
    result |= (flags & ReadWrite) ? O_RDWR : (flags & WriteOnly) ? O_WRONLY : O_RDONLY;
    if (flags & Create) result |= O_CREAT;
    if (flags & Exclusive) result |= O_EXCL;
    if (flags & Truncate) result |= O_TRUNC;
    if (flags & NoFollow) result |= O_NOFOLLOW;
    if (flags & NonBlocking) result |= O_NONBLOCK;
    return result;
}

}  // namespace

void File::reset(int descriptor) {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = descriptor;
}

std::ptrdiff_t File::read(char* buffer, std::size_t size) const {
    for (;;) {
        ssize_t count = ::read(descriptor_, buffer, size);
        if (count >= 0 || errno != EINTR) return count;
    }
}

std::ptrdiff_t File::readAt(char* buffer, std::size_t size, std::uint64_t offset) const {
    for (;;) {
        // pread leaves the descriptor's own position alone.
        ssize_t count = ::pread(descriptor_, buffer, size, static_cast<off_t>(offset));
        if (count >= 0 || errno != EINTR) return count;
    }
}

bool File::writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        ssize_t count = ::write(descriptor_, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        // write may take fewer bytes than asked: of 10 with 4 taken, the next round writes the
        // remaining 6.
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

int File::close() {
    if (descriptor_ < 0) {
        errno = EBADF;
        return -1;
    }
    // Not retried on EINTR: the descriptor is gone whatever close returned,
    // and a second close could hit a file another thread has just opened.
    return ::close(std::exchange(descriptor_, -1));
}

File openFile(const std::string& name, unsigned flags, unsigned permissions) {
    for (;;) {
        int descriptor = ::open(name.c_str(), openFlags(flags), static_cast<mode_t>(permissions));
        if (descriptor >= 0 || errno != EINTR) return File(descriptor);
    }
}

}  // namespace platform
