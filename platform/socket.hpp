// What the exchange needs to know of libcurl's sockets.
#pragma once

#include <cstdint>

namespace platform {

// Whether the socket (a descriptor, or a Windows SOCKET) has its TCP
// connection made: it then has a peer.
bool hasPeer(std::uintptr_t socket);

}  // namespace platform
