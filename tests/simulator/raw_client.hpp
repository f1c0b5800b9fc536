// Plain TCP connections to 127.0.0.1 for the tests that behave as hostile
// clients would: partial requests, oversize heads and bodies, floods.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file.hpp"

namespace simulatortest {

// The port of an address like "https://127.0.0.1:40123/api/v2/".
int portOf(const std::string& url);

class RawConnection {
public:
    // Connects to 127.0.0.1:`port`; throws std::runtime_error on failure.
    explicit RawConnection(int port);

    // Sends all of `bytes`; false when the server has closed or reset the
    // connection.
    bool send(std::string_view bytes);

    // Waits up to `timeout` for one whole answer (head and, by its
    // Content-Length, body); nullopt when none arrived.
    std::optional<std::string> readAnswer(std::chrono::milliseconds timeout);

    // Waits up to `timeout` for the server to close the connection,
    // dropping what arrives; true when it did.
    bool closedWithin(std::chrono::milliseconds timeout);

    // True when an answer, or the server's close, is ready to read within
    // `timeout`.
    bool readable(std::chrono::milliseconds timeout);

private:
    platform::File fd_;
    std::string pending_;  // received beyond the last answer
};

// The status code of an answer ("HTTP/1.1 413 ..."), or 0.
int statusOf(const std::string& answer);

}  // namespace simulatortest
