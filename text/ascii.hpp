// ASCII letters, digits, letter case and hexadecimal digits, for the texts
// whose rules are about ASCII alone: header names, schemes, methods, percent
// escapes, task ids. Unlike <cctype>, no locale changes them, and a byte past
// 0x7F is never a letter or a digit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace text {

constexpr bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isAsciiUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
constexpr bool isAsciiLower(char c) {
    return c >= 'a' && c <= 'z';
}
constexpr bool isAsciiLetter(char c) {
    return isAsciiUpper(c) || isAsciiLower(c);
}
constexpr bool isAsciiAlphanumeric(char c) {
    return isAsciiLetter(c) || isAsciiDigit(c);
}

// Other bytes come back unchanged.
constexpr char toAsciiLower(char c) {
    return isAsciiUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char toAsciiUpper(char c) {
    return isAsciiLower(c) ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string asciiLowerCase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = toAsciiLower(c);
    return lower;
}

constexpr bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (toAsciiLower(a[i]) != toAsciiLower(b[i])) return false;
    }
    return true;
}

constexpr bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equalsIgnoringAsciiCase(text.substr(0, prefix.size()), prefix);
}

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hexDigitValue(char c) {
    if (isAsciiDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The letters of the digits ten to fifteen: "1b" or "1B", as each format
// fixes (percent escapes take capitals).
enum class HexLetters { Small, Capital };

// The digit of the lowest four bits of `value`.
constexpr char hexDigit(std::uint32_t value, HexLetters letters = HexLetters::Small) {
    constexpr std::string_view small = "0123456789abcdef";
    constexpr std::string_view capital = "0123456789ABCDEF";
    return (letters == HexLetters::Small ? small : capital)[value & 0xFU];
}

// Appends the lowest `digits` hexadecimal digits of `value`, most significant
// first: appendHex(out, 0x1b, 2) appends "1b", appendHex(out, 0x9b, 4) "009b".
inline void appendHex(std::string& out, std::uint32_t value, int digits, HexLetters letters = HexLetters::Small) {
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out += hexDigit(value >> static_cast<unsigned>(shift), letters);
    }
}

}  // namespace text
