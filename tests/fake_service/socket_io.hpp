// Socket writes shared by the fake service's hand-made servers.
#pragma once

#include <string_view>

namespace fake {

// Sends every byte of `bytes` on the connected socket, retrying after a
// signal and never raising SIGPIPE. False when the peer went away.
bool sendAll(int socket, std::string_view bytes);

}  // namespace fake
