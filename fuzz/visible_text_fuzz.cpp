// Escapes arbitrary bytes for a terminal and for a log line.
//
// Properties: for a terminal, the result is valid UTF-8 with no control
// character but tab (no C0, DEL or C1) and no line or paragraph separator;
// for a log line, the result holds no line break (LF, VT, FF, CR, NEL, line
// or paragraph separator), and a value without line breaks passes unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "text/utf8.hpp"
#include "text/visible_text.hpp"

namespace {

using tarnfuzz::check;

bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Whether text holds a line break, reading it as UTF-8 where it is valid.
bool holdsLineBreak(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const text::DecodedRune rune = text::decodeUtf8(text.substr(at));
        if (rune.length == 0) {
            ++at;
            continue;
        }
        if (isLineBreak(rune.codePoint)) return true;
        at += rune.length;
    }
    return false;
}

void checkForTerminal(std::string_view value) {
    const std::string shown = text::escapeControls(value);
    for (std::size_t at = 0; at < shown.size();) {
        const text::DecodedRune rune = text::decodeUtf8(std::string_view(shown).substr(at));
        check(rune.length > 0, "terminal form is valid UTF-8", shown);
        const char32_t c = rune.codePoint;
        check(c == '\t' || (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F)), "terminal form holds no control",
              shown);
        check(c != 0x2028 && c != 0x2029, "terminal form holds no separator", shown);
        at += rune.length;
    }
}

void checkForLogLine(std::string_view value) {
    const std::string logged = text::escapeLineBreaks(value);
    check(!holdsLineBreak(logged), "log form holds no line break", logged);
    if (!holdsLineBreak(value)) check(logged == value, "a value without line breaks passes unchanged", logged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    checkForTerminal(value);
    checkForLogLine(value);
    return 0;
}
