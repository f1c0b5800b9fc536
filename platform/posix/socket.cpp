/*
 * Queries and adjusts sockets by descriptor, without taking ownership of them.
 */
#include "platform/socket.hpp"

#include <fcntl.h>
#include <sys/socket.h>

namespace platform {

bool hasPeer(std::uintptr_t socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void keepFromChildren(std::uintptr_t socket) {
    const int descriptor = static_cast<int>(socket);
    const int flags = ::fcntl(descriptor, F_GETFD);
    // Setting the flag on top of those read keeps any others the descriptor has.
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace platform
