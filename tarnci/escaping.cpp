/*
 * Rewrites text so that it can stand inside a report without breaking the format around it. The
 * UTF-8 and XML functions go through forEachCodePoint, which repairs malformed input on the way,
 * while the two GitHub functions share one byte-wise encoder and leave malformed bytes as they
 * are.
 */
#include "tarnci/escaping.hpp"

#include <cstdio>
#include <string>

#include "text/utf8.hpp"

namespace tarnci {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `take` with each code point of `text` and its bytes; a byte outside
// well-formed UTF-8 comes as U+FFFD.
template <class Take>
void forEachCodePoint(std::string_view text, const Take& take) {
    for (std::size_t at = 0; at < text.size();) {
        const text::DecodedRune rune = text::decodeUtf8(text.substr(at));
        // A length of 0 marks a malformed sequence. Stepping one byte on keeps the loop from
        // standing still and lets decoding resume at the next possible start, so two stray bytes
        // give two replacements.
        if (rune.length == 0) {
            take(char32_t{0xFFFD}, replacement);
            ++at;
            continue;
        }
        take(rune.codePoint, text.substr(at, rune.length));
        at += rune.length;
    }
}

std::string percent(unsigned value) {
    // Room for the percent sign, two digits and the terminator, so `value` must not exceed 0xFF. A
    // line feed gives "%0A".
    char code[4];
    std::snprintf(code, sizeof code, "%%%02X", value);
    return code;
}

std::string github(std::string_view text, bool property) {
    std::string out;
    for (const char c : text) {
        // The percent sign has to be encoded as well: text that already holds "%0A" would
        // otherwise be decoded into a line break. It becomes "%250A".
        if (c == '%' || c == '\r' || c == '\n' || (property && (c == ':' || c == ','))) {
            out += percent(static_cast<unsigned char>(c));
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string wellFormedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&out](char32_t, std::string_view bytes) { out.append(bytes); });
    return out;
}

std::string xmlText(std::string_view text, bool attribute) {
    std::string out;
    forEachCodePoint(text, [&out, attribute](char32_t point, std::string_view bytes) {
        switch (point) {
            case '&': out += "&amp;"; return;
            case '<': out += "&lt;"; return;
            case '>': out += "&gt;"; return;
            case '"': out += "&quot;"; return;
            case '\'': out += "&apos;"; return;
            default: break;
        }
        // Handled before the control-character test below, since these three are under 0x20 too
        // and would be replaced there. In an attribute a line feed becomes "&#10;".
        if (point == '\t' || point == '\n' || point == '\r') {
            if (attribute) {
                out += "&#" + std::to_string(static_cast<unsigned>(point)) + ";";
            } else {
                out.append(bytes);
            }
            return;
        }
        if (point < 0x20 || point == 0xFFFE || point == 0xFFFF) {
            out.append(replacement);
            return;
        }
        out.append(bytes);
    });
    return out;
}

std::string githubData(std::string_view text) {
    return github(text, false);
}

std::string githubProperty(std::string_view text) {
    return github(text, true);
}

}  // namespace tarnci
