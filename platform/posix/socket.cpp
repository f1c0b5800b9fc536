#include "platform/socket.hpp"

#include <sys/socket.h>

namespace platform {

bool hasPeer(std::uintptr_t socket) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

}  // namespace platform
