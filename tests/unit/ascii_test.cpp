// The ASCII helpers: only the 26 letters change case, only 0-9, a-f and A-F
// are hexadecimal digits, and no byte past 0x7F is ever a letter or digit.
#include "text/ascii.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string byteName(int byte) {
    std::string name = "byte 0x";
    text::appendHex(name, static_cast<std::uint32_t>(byte), 2);
    return name;
}

TEST(Ascii, ClassifiesAndConvertsEveryByte) {
    constexpr std::string_view upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr std::string_view lower = "abcdefghijklmnopqrstuvwxyz";
    constexpr std::string_view digits = "0123456789";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byteName(byte));
        const char c = static_cast<char>(byte);
        const std::size_t upperAt = upper.find(c);
        const std::size_t lowerAt = lower.find(c);
        const bool isUpper = upperAt != std::string_view::npos;
        const bool isLower = lowerAt != std::string_view::npos;
        const bool isDigit = digits.find(c) != std::string_view::npos;
        EXPECT_EQ(text::isAsciiUpper(c), isUpper);
        EXPECT_EQ(text::isAsciiLower(c), isLower);
        EXPECT_EQ(text::isAsciiLetter(c), isUpper || isLower);
        EXPECT_EQ(text::isAsciiDigit(c), isDigit);
        EXPECT_EQ(text::isAsciiAlphanumeric(c), isUpper || isLower || isDigit);
        EXPECT_EQ(text::toAsciiLower(c), isUpper ? lower[upperAt] : c);
        EXPECT_EQ(text::toAsciiUpper(c), isLower ? upper[lowerAt] : c);
    }
}

TEST(Ascii, HexDigitValueOfEveryByte) {
    constexpr std::string_view small = "0123456789abcdef";
    constexpr std::string_view capital = "0123456789ABCDEF";
    for (int byte = 0; byte < 256; ++byte) {
        SCOPED_TRACE(byteName(byte));
        const char c = static_cast<char>(byte);
        int expected = -1;
        if (small.find(c) != std::string_view::npos) expected = static_cast<int>(small.find(c));
        if (capital.find(c) != std::string_view::npos) expected = static_cast<int>(capital.find(c));
        EXPECT_EQ(text::hexDigitValue(c), expected);
    }
}

TEST(Ascii, HexDigitsReadBackAsTheirValue) {
    for (std::uint32_t value = 0; value < 16; ++value) {
        for (const auto letters : {text::HexLetters::Small, text::HexLetters::Capital}) {
            const char digit = text::hexDigit(value, letters);
            EXPECT_EQ(text::hexDigitValue(digit), static_cast<int>(value));
            EXPECT_EQ(text::isAsciiUpper(digit), letters == text::HexLetters::Capital && value >= 10);
            EXPECT_EQ(text::isAsciiLower(digit), letters == text::HexLetters::Small && value >= 10);
        }
        // Only the lowest four bits count.
        EXPECT_EQ(text::hexDigit(value + 0x30), text::hexDigit(value));
    }
}

struct HexCase {
    std::uint32_t value;
    int digits;
    text::HexLetters letters;
    std::string expected;
};

class AppendHex : public testing::TestWithParam<HexCase> {};

TEST_P(AppendHex, WritesTheLowestDigitsPadded) {
    std::string out = "<";
    text::appendHex(out, GetParam().value, GetParam().digits, GetParam().letters);
    EXPECT_EQ(out, "<" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Ascii, AppendHex,
                         testing::Values(HexCase{0x00, 2, text::HexLetters::Small, "00"},
                                         HexCase{0x1b, 2, text::HexLetters::Small, "1b"},
                                         HexCase{0xff, 2, text::HexLetters::Capital, "FF"},
                                         HexCase{0x9b, 4, text::HexLetters::Small, "009b"},
                                         HexCase{0x10FFFF, 8, text::HexLetters::Small, "0010ffff"},
                                         HexCase{0xFFFFFFFF, 8, text::HexLetters::Capital, "FFFFFFFF"},
                                         // Wider values lose their high digits rather than widening the field.
                                         HexCase{0x1ab, 2, text::HexLetters::Small, "ab"}));

struct CaseFoldCase {
    std::string_view a;
    std::string_view b;
    bool equal;
};

class EqualsIgnoringAsciiCase : public testing::TestWithParam<CaseFoldCase> {};

TEST_P(EqualsIgnoringAsciiCase, FoldsOnlyTheAsciiLetters) {
    const auto& [a, b, equal] = GetParam();
    EXPECT_EQ(text::equalsIgnoringAsciiCase(a, b), equal);
    EXPECT_EQ(text::equalsIgnoringAsciiCase(b, a), equal);
}

INSTANTIATE_TEST_SUITE_P(
    Ascii, EqualsIgnoringAsciiCase,
    testing::Values(CaseFoldCase{"", "", true}, CaseFoldCase{"Content-Length", "content-LENGTH", true},
                    CaseFoldCase{"chunked", "chunked ", false}, CaseFoldCase{"gzip", "gzi", false},
                    // Pairs 0x20 apart that are not letters stay different.
                    CaseFoldCase{"@", "`", false}, CaseFoldCase{"[", "{", false}, CaseFoldCase{"\x0d", "-", false},
                    // So do bytes past 0x7F (\xC0 and \xE0 are 0x20 apart).
                    CaseFoldCase{"\xC0", "\xE0", false}, CaseFoldCase{"caf\xC3\x89", "CAF\xC3\xA9", false},
                    CaseFoldCase{std::string_view("a\0b", 3), std::string_view("A\0B", 3), true}));

TEST(Ascii, StartsWithIgnoringAsciiCase) {
    EXPECT_TRUE(text::startsWithIgnoringAsciiCase("BASIC dXNlcg==", "Basic "));
    EXPECT_TRUE(text::startsWithIgnoringAsciiCase("Application/X-WWW-Form-Urlencoded; charset=utf-8",
                                                  "application/x-www-form-urlencoded"));
    EXPECT_TRUE(text::startsWithIgnoringAsciiCase("anything", ""));
    EXPECT_FALSE(text::startsWithIgnoringAsciiCase("Basic", "Basic "));
    EXPECT_FALSE(text::startsWithIgnoringAsciiCase("Bearer x", "Basic "));
}

TEST(Ascii, LowerCaseCopiesAndKeepsEveryOtherByte) {
    const std::string mixed("Content-Length: 12\r\n\xC3\x89T\xE9", 24);
    EXPECT_EQ(text::asciiLowerCase(mixed), std::string("content-length: 12\r\n\xC3\x89t\xE9", 24));
    EXPECT_EQ(text::asciiLowerCase(""), "");
}

}  // namespace
