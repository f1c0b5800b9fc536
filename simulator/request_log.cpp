#include "simulator/request_log.hpp"

namespace tarnsim {
namespace {

// `text` with unprintable bytes, quotes and backslashes (and, in a field
// that spaces delimit, spaces) escaped.
std::string printable(const std::string& text, bool escapeSpace = false) {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F || c == '"' || c == '\\' || (escapeSpace && c == ' ')) {
            out += "\\x";
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string requestLogLine(const RequestRecord& record) {
    const std::string user = record.user.empty() ? "-" : printable(record.user, true);
    return printable(record.remoteAddress) + ":" + std::to_string(record.remotePort) + " " + user + " \"" +
           printable(record.method) + " " + printable(record.target) + " " + printable(record.version) + "\" " +
           std::to_string(record.status) + " " + std::to_string(record.bodyBytes);
}

}  // namespace tarnsim
