// Strict UTF-8 decoding of one character, shared by the JSON scanner, the
// simulator's JSON writer and the option parser's quoting.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// One code point and the bytes it took; length 0 when `bytes` does not start
// with a valid sequence (overlong forms, surrogates, values past U+10FFFF and
// truncated sequences are not valid), so callers treat that byte on its own.
struct DecodedRune {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

inline DecodedRune decodeUtf8(std::string_view bytes) {
    if (bytes.empty()) return {};
    const auto lead = static_cast<unsigned char>(bytes[0]);
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0;
    if (lead < 0x80U) {
        return {lead, 1};
    } else if ((lead & 0xE0U) == 0xC0U) {
        length = 2, codePoint = lead & 0x1FU, smallest = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3, codePoint = lead & 0x0FU, smallest = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4, codePoint = lead & 0x07U, smallest = 0x10000;
    } else {
        return {};
    }
    if (bytes.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if ((byte & 0xC0U) != 0x80U) return {};
        codePoint = (codePoint << 6U) | (byte & 0x3FU);
    }
    const bool isSurrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || codePoint > 0x10FFFF || isSurrogate) return {};
    return {codePoint, length};
}

}  // namespace text
