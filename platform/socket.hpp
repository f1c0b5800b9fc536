// What the exchange needs to know of libcurl's sockets.
#pragma once

#include <cstdint>

namespace platform {

// Whether the socket (a descriptor, or a Windows SOCKET) has its TCP
// connection made: it then has a peer.
bool hasPeer(std::uintptr_t socket);

// Keeps the socket from the child processes the program (or the program the
// library is part of) starts: close-on-exec on POSIX systems, not inherited
// on Windows. libcurl does not do it for the sockets it makes.
void keepFromChildren(std::uintptr_t socket);

}  // namespace platform
