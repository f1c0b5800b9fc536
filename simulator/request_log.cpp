/*
 * Splits a received request line into its parts and formats a finished request as one line of log
 * text. Text from the record is escaped before it is joined, so a line feed or quote inside it
 * cannot break the line or end the quoted part early.
 */
#include "simulator/request_log.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

using text::appendHex;

// `text` with unprintable bytes, quotes and backslashes (and, in a field
// that spaces delimit, spaces) escaped.
std::string printable(const std::string& text, bool escapeSpace = false) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // A tab becomes \x09. The backslash is escaped too, so a literal \x09 in the input cannot
        // be mistaken for an escaped tab.
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' || (escapeSpace && c == ' ')) {
            out += "\\x";
            appendHex(out, byte, 2);
        } else {
            out += c;
        }
    }
    return out;
}

// The cut comes before the escaping, so it never splits an escape; the printed form may therefore
// be longer than the limit.
std::string boundedTarget(const std::string& target) {
    if (target.size() <= loggedTargetBytes) return printable(target);
    return printable(target.substr(0, loggedTargetBytes)) + "...";
}

}  // namespace

std::string requestLogLine(const RequestRecord& record) {
    // Spaces are escaped in the user name alone, because it stands unquoted between spaces.
    const std::string user = record.user.empty() ? "-" : printable(record.user, true);
    return printable(record.remoteAddress) + ":" + std::to_string(record.remotePort) + " " + user + " \"" +
           printable(record.method) + " " + boundedTarget(record.target) + " " + printable(record.version) + "\" " +
           std::to_string(record.status) + " " + std::to_string(record.bodyBytes);
}

// Malformed input yields fewer parts, not an error: "GET" alone sets only the method, and "GET /a"
// leaves the version empty.
RequestLine requestLineOf(std::string_view received) {
    received = received.substr(0, received.find_first_of("\r\n"));
    RequestLine line;
    const std::size_t methodEnd = received.find(' ');
    line.method = std::string(received.substr(0, methodEnd));
    if (methodEnd == std::string_view::npos) return line;
    received.remove_prefix(methodEnd + 1);
    // One byte beyond the limit is kept, so that boundedTarget() can still see that the target was
    // too long and add the dots.
    const std::size_t targetEnd = received.find(' ');
    // Only what the log shows of a long target is kept.
    line.target = std::string(received.substr(0, std::min(targetEnd, loggedTargetBytes + 1)));
    if (targetEnd != std::string_view::npos) line.version = std::string(received.substr(targetEnd + 1));
    return line;
}

}  // namespace tarnsim
