/*
 * Turns an error into text: a fixed phrase for its kind, and a message that is either the stored
 * string or a dump of the attached record.
 */
#include "tarnlink/error.hpp"

#include "tarnlink/json/value_dump.hpp"
#include "tarnlink/records.hpp"

namespace tarnlink {

std::string_view KindName(ErrorKind kind) {
    switch (kind) {
    case ErrorKind::InvalidArgument:
        return "invalid argument";
    case ErrorKind::Transport:
        return "transport";
    case ErrorKind::Tls:
        return "tls";
    case ErrorKind::Timeout:
        return "timeout";
    case ErrorKind::Cancelled:
        return "cancelled";
    case ErrorKind::HttpStatus:
        return "http status";
    case ErrorKind::Refused:
        return "refused";
    case ErrorKind::Undecodable:
        return "undecodable";
    case ErrorKind::LimitExceeded:
        return "limit exceeded";
    case ErrorKind::File:
        return "file";
    case ErrorKind::OutOfMemory:
        return "out of memory";
    case ErrorKind::Internal:
        // Falls to the return below, which also answers for a value outside the enumerators.
        break;
    }
    return "internal";
}

void WriteMessage(const Error& error, const std::function<void(std::string_view)>& sink) {
    // A stored message wins over the record; with neither, the sink still gets one empty text.
    if (error.message.empty() && error.record) {
        dumpValueTo(*error.record, sink);
        return;
    }
    sink(error.message);
}

}  // namespace tarnlink
