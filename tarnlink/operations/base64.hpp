// Standard Base64 (RFC 4648, section 4) with padding, for the Basic
// authorisation header.
#pragma once

#include "tarnlink/private_header.hpp"

#include <string>
#include <string_view>

namespace tarnlink {

// Packs each three bytes into 24 bits and emits them as four 6-bit indexes into the alphabet,
// highest first. Empty input gives an empty string.
inline std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string encoded;
    encoded.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts keep a byte of 0x80 or more from sign-extending over the other bytes of the
        // group.
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                         static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) encoded.push_back(alphabet[(group >> shift) & 0x3F]);
    }
    // One or two bytes left over still fill four characters: "M" gives "TQ==", "Ma" gives "TWE=".
    if (std::size_t rest = bytes.size() - i; rest > 0) {
        unsigned group = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        encoded.push_back(alphabet[(group >> 18) & 0x3F]);
        encoded.push_back(alphabet[(group >> 12) & 0x3F]);
        encoded.push_back(rest == 2 ? alphabet[(group >> 6) & 0x3F] : '=');
        encoded.push_back('=');
    }
    return encoded;
}

}  // namespace tarnlink
