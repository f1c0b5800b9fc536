// The one log line the simulator writes for each request.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tarnsim {

struct RequestRecord {
    std::string remoteAddress{};
    int remotePort = 0;
    std::string user{};  // the user name the credentials claim; empty without
    std::string method{};
    std::string target{};
    std::string version{};
    int status = 0;
    std::size_t bodyBytes = 0;
};

// "127.0.0.1:50312 ada \"GET /api/v2/tasks/compiler/output/3f2a HTTP/1.1\" 200 734":
// the client, the claimed user ("-" without one), the request line, the
// status and the size of the answer's body. Bytes outside printable ASCII,
// quotes and backslashes are written as \xHH, so every record is one line; a
// target longer than loggedTargetBytes is cut there and ends in "...".
std::string requestLogLine(const RequestRecord& record);

constexpr std::size_t loggedTargetBytes = 1024;

// Method, target and version of a request line, as far as they arrived,
// from the start of `received` (a head refused before it was parsed).
struct RequestLine {
    std::string method{};
    std::string target{};
    std::string version{};
};
RequestLine requestLineOf(std::string_view received);

}  // namespace tarnsim
