// What a failed call hands back: the kind of failure, the line the programs
// log for it, and what the caller may want to look at (the HTTP status, the
// service's code, the partly decoded record).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace tarnlink {

struct Response;

// Why a call failed. A caller decides by kind, never by the message's text.
enum class ErrorKind {
    InvalidArgument,  // an address or a name given by the caller that cannot be used
    Transport,        // no usable answer: refused connection, reset, malformed HTTP, redirect trouble
    Tls,              // the TLS handshake or the server's certificate failed
    Timeout,          // a time limit ran out, or the connection fell silent
    Cancelled,        // the caller cancelled the call
    HttpStatus,       // the answer's status was not 200 (httpStatus says which)
    Refused,          // the service answered with a code other than 200 (serviceCode)
    Undecodable,      // the answer's body could not be read as the expected JSON
    LimitExceeded,    // an answer or a download passed one of the library's size limits
    File,             // the output file could not be checked, written or installed
    OutOfMemory,      // an allocation failed
    Internal,         // a fault inside the library
};

// The kind's name, e.g. "http status", for messages and test names.
std::string_view KindName(ErrorKind kind);

struct Error {
    Error() = default;
    explicit Error(std::string message, ErrorKind kind = ErrorKind::Internal, int httpStatus = 0)
        : message(std::move(message)), kind(kind), httpStatus(httpStatus) {}

    // The line the programs log for this failure, as received: the client's
    // secrets are not hidden in it (Client::HideSecrets does that). Empty
    // when the line is the dump of `record` (a refused status answer): use
    // WriteMessage to have it either way, in pieces.
    std::string message;
    ErrorKind kind = ErrorKind::Internal;
    int httpStatus = 0;             // the answer's HTTP status, where one arrived
    std::int32_t serviceCode = 0;   // the "code" of a refused answer
    std::string body;               // the answer's body, where the programs log it apart
    // The partly filled record of a compile answer that was refused or could
    // not be decoded, where the programs log its dump.
    std::shared_ptr<const Response> record;
};

// Hands the error's log line to sink in pieces: the message, or the dump of
// the record when the message is empty. Secrets are not hidden.
void WriteMessage(const Error& error, const std::function<void(std::string_view)>& sink);

}  // namespace tarnlink
