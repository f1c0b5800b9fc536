#include "text/visible_text.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

bool isTerminalControl(unsigned char byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n') || byte == 0x7F;
}

void appendByteEscape(std::string& out, unsigned char byte) {
    if (byte == '\r') {
        out += "\\r";
        return;
    }
    out += "\\x";
    appendHex(out, byte, 2);
}

}  // namespace

bool isHiddenFormat(char32_t codePoint) {
    const bool c1 = codePoint >= 0x80 && codePoint <= 0x9F;
    const bool separator = codePoint == 0x2028 || codePoint == 0x2029;
    const bool bidirectional =
        (codePoint >= 0x202A && codePoint <= 0x202E) || (codePoint >= 0x2066 && codePoint <= 0x2069);
    return c1 || separator || bidirectional;
}

void appendForTerminal(std::string& out, std::string_view value) {
    std::size_t at = 0;
    while (at < value.size()) {
        const auto byte = static_cast<unsigned char>(value[at]);
        if (byte < 0x80) {
            if (isTerminalControl(byte)) {
                appendByteEscape(out, byte);
            } else {
                out.push_back(static_cast<char>(byte));
            }
            ++at;
            continue;
        }
        const DecodedRune rune = decodeUtf8(value.substr(at));
        if (rune.length == 0) {
            appendByteEscape(out, byte);
            ++at;
            continue;
        }
        if (isHiddenFormat(rune.codePoint)) {
            out += "\\u";
            appendHex(out, rune.codePoint, 4);
        } else {
            out.append(value.substr(at, rune.length));
        }
        at += rune.length;
    }
}

std::string escapeControls(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    appendForTerminal(out, value);
    return out;
}

}  // namespace text
