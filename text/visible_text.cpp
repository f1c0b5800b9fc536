#include "text/visible_text.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace text {
namespace {

enum class Scope { Controls, LineBreaks };

// One ASCII byte; true when it was escaped.
bool escapeAscii(std::string& out, unsigned char byte, Scope scope) {
    const bool lineBreak = byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
    const bool control = (byte < 0x20 && byte != '\t') || byte == 0x7F;
    if (!(scope == Scope::Controls ? control : lineBreak)) return false;
    if (byte == '\n') {
        out += "\\n";
    } else if (byte == '\r') {
        out += "\\r";
    } else {
        out += "\\x";
        appendHex(out, byte, 2);
    }
    return true;
}

bool isC1(char32_t codePoint) {
    return codePoint >= 0x80 && codePoint <= 0x9F;
}

bool isUnicodeLineBreak(char32_t codePoint) {
    return codePoint == 0x85 || codePoint == 0x2028 || codePoint == 0x2029;
}

std::string escape(std::string_view value, Scope scope) {
    std::string out;
    out.reserve(value.size());
    std::size_t at = 0;
    while (at < value.size()) {
        const auto byte = static_cast<unsigned char>(value[at]);
        if (byte < 0x80) {
            if (!escapeAscii(out, byte, scope)) out.push_back(static_cast<char>(byte));
            ++at;
            continue;
        }
        const DecodedRune rune = decodeUtf8(value.substr(at));
        if (rune.length == 0) {
            if (scope == Scope::Controls) {
                out += "\\x";
                appendHex(out, byte, 2);
            } else {
                out.push_back(static_cast<char>(byte));
            }
            ++at;
            continue;
        }
        const bool escaped = scope == Scope::Controls ? isC1(rune.codePoint) || isUnicodeLineBreak(rune.codePoint)
                                                      : isUnicodeLineBreak(rune.codePoint);
        if (escaped) {
            out += "\\u";
            appendHex(out, rune.codePoint, 4);
        } else {
            out.append(value.substr(at, rune.length));
        }
        at += rune.length;
    }
    return out;
}

}  // namespace

std::string escapeControls(std::string_view value) {
    return escape(value, Scope::Controls);
}

std::string escapeLineBreaks(std::string_view value) {
    return escape(value, Scope::LineBreaks);
}

}  // namespace text
