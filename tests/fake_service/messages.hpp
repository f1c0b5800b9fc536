// What the fake service records about a request and what it sends back.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fake {

// One header line: name and value. Lists of these may repeat a name.
using Header = std::pair<std::string, std::string>;

// Header names compare without regard to case.
bool sameHeaderName(std::string_view a, std::string_view b);

// A request as the fake service received it.
struct RecordedRequest {
    std::string method{};   // "GET", "POST", ...
    std::string target{};   // path and query exactly as received, still percent-encoded
    std::string path{};     // target up to the first '?'
    std::string query{};    // target after the first '?'; empty without one
    std::string version{};  // "HTTP/1.1"
    // Every header received. The server library groups them by name
    // (case-insensitively sorted); values of one name keep their order.
    std::vector<Header> headers{};
    // The body, after the server library removed any chunked framing.
    std::string body{};
    // The TCP connection the request came on: 0, 1, ... in the order the
    // connections carried their first request.
    std::size_t connection = 0;

    // Header lookups ignore the case of the name.
    bool hasHeader(std::string_view name) const;
    // The first value of the header; nullopt when it is absent.
    std::optional<std::string> header(std::string_view name) const;
    // All values of the header, in the order received.
    std::vector<std::string> headerValues(std::string_view name) const;
};

// A scripted answer. Every member has a default, so designated initializers
// may name only what matters: Reply{.status = 503, .body = "busy", .delay = 2s}.
//
// The status line carries the server library's reason phrase for `status`
// (e.g. 404 "Not Found", 418 "I'm a teapot"; codes it does not know get
// "Internal Server Error"): use RawServer for any other status line.
//
// `headers` go out sorted by name (the server library keeps them in a map);
// repeats of one name keep their order. Without a Content-Type header the
// server library may add "Content-Type: text/plain" (it always does when
// there is a body). The framing headers come from the other fields and must
// not be in `headers` (the fake answers 500 if they are): Content-Length,
// Transfer-Encoding, Connection, and Content-Encoding when `gzip` is set.
// The server library adds "Keep-Alive: timeout=5, max=..." to every answer
// unless the request asked to close.
struct Reply {
    int status = 200;
    std::vector<Header> headers{};
    std::string body{};
    // Send the body gzip-compressed, with "Content-Encoding: gzip".
    bool gzip = false;
    // Send the (possibly compressed) body with "Transfer-Encoding: chunked"
    // in chunks of at most chunkSize bytes (0: one chunk), no Content-Length.
    bool chunked = false;
    std::size_t chunkSize = 1024;
    // Wait this long before answering. The request is recorded on arrival,
    // before the wait; stopping the fake cuts the wait short.
    std::chrono::milliseconds delay{0};
    // Send "Connection: close" and close the connection after the answer.
    bool closeConnection = false;
    // A file whose bytes are the body, instead of `body` (which must then be
    // empty): read as the answer is sent, piece by piece, under a
    // Content-Length, so that a body of any size costs the fake no memory.
    // Not with gzip, chunked or closeConnection.
    std::filesystem::path bodyFile{};

    // A reply with "Content-Type: application/json".
    static Reply json(int status, std::string body);
    // A reply with "Content-Type: text/plain; charset=utf-8".
    static Reply text(int status, std::string body);
};

}  // namespace fake
