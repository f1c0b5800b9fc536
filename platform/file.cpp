// The parts of File that are the same on every system; the system calls
// behind them are in posix/file.cpp and windows/file.cpp.
#include "platform/file.hpp"

#include <cerrno>
#include <utility>

namespace platform {

File::File(File&& other) noexcept : descriptor_(other.release()) {}

File& File::operator=(File&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
}

File::~File() {
    reset();
}

int File::release() {
    return std::exchange(descriptor_, -1);
}

bool File::readExactly(char* buffer, std::size_t size) const {
    while (size > 0) {
        std::ptrdiff_t count = read(buffer, size);
        if (count <= 0) {
            if (count == 0) errno = EIO;
            return false;
        }
        buffer += count;
        size -= static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace platform
