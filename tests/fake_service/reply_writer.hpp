// Turns a scripted Reply into the server library's response.
#pragma once

#include "fake_service/messages.hpp"

#include <optional>
#include <string>

namespace httplib {
struct Response;
}

namespace fake {

// Why `reply` cannot be sent as scripted, or nullopt when it can.
std::optional<std::string> replyProblem(const Reply& reply);

// Fills `response` so that the body goes out byte for byte as scripted. The
// server library would otherwise compress bodies on its own when the client
// accepts gzip or br, so the body always travels through a content provider,
// whose output it leaves alone, and the framing headers are written here.
void fillResponse(const Reply& reply, httplib::Response& response);

}  // namespace fake
