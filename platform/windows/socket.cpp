/*
 * Checks whether a socket has a peer by asking Winsock for its address, and clears the handle's
 * inherit flag so that child processes do not receive it.
 */
#include "platform/socket.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

namespace platform {

bool hasPeer(std::uintptr_t socket) {
    // Has room for an address of either IP family, so the call cannot fail for lack of space.
    sockaddr_storage peer{};
    int length = sizeof peer;
    return ::getpeername(static_cast<SOCKET>(socket), reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

void keepFromChildren(std::uintptr_t socket) {
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace platform
