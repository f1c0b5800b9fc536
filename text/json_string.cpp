#include "text/json_string.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

constexpr std::string_view replacementCharacter = "\\ufffd";

void appendEscapedAscii(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        out += "\\u00";
        appendHex(out, byte, 2);
    } else {
        out += c;
    }
}

}  // namespace

std::string jsonString(std::string_view value) {
    std::string out = "\"";
    while (!value.empty()) {
        const std::size_t length = decodeUtf8(value).length;
        if (length == 0) {
            out += replacementCharacter;  // one replacement per invalid byte
            value.remove_prefix(1);
        } else if (length == 1) {
            appendEscapedAscii(out, value.front());
            value.remove_prefix(1);
        } else {
            out.append(value.substr(0, length));
            value.remove_prefix(length);
        }
    }
    return out + "\"";
}

}  // namespace text
