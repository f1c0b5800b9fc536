// Escapes arbitrary bytes for a terminal.
//
// Properties: the result is valid UTF-8 with no control character but tab
// and line feed (no other C0, no DEL, no C1), no line or paragraph separator
// and no bidirectional control; text that holds none of those, in valid
// UTF-8, passes unchanged; escaping a text in two pieces cut between
// characters gives what escaping it whole gives.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "text/utf8.hpp"
#include "text/visible_text.hpp"

namespace {

using tarnfuzz::check;

bool mayReachTerminal(char32_t c) {
    const bool control = (c < 0x20 && c != '\t' && c != '\n') || c == 0x7F;
    return !control && !text::isHiddenFormat(c);
}

// Whether every character of `value` is valid UTF-8 that may reach a
// terminal; `cut` is set to a character boundary near the middle.
bool allShowable(std::string_view value, std::size_t& cut) {
    bool showable = true;
    cut = 0;
    for (std::size_t at = 0; at < value.size();) {
        const text::DecodedRune rune = text::decodeUtf8(value.substr(at));
        if (at <= value.size() / 2) cut = at;
        if (rune.length == 0) {
            showable = false;
            ++at;
            continue;
        }
        if (!mayReachTerminal(rune.codePoint)) showable = false;
        at += rune.length;
    }
    return showable;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    const std::string shown = text::escapeControls(value);
    for (std::size_t at = 0; at < shown.size();) {
        const text::DecodedRune rune = text::decodeUtf8(std::string_view(shown).substr(at));
        check(rune.length > 0, "terminal form is valid UTF-8", shown);
        check(mayReachTerminal(rune.codePoint), "terminal form holds nothing that drives a terminal or hides text",
              shown);
        at += rune.length;
    }
    std::size_t cut = 0;
    if (allShowable(value, cut)) check(shown == value, "showable text passes unchanged", shown);
    std::string inPieces;
    text::appendForTerminal(inPieces, value.substr(0, cut));
    text::appendForTerminal(inPieces, value.substr(cut));
    check(inPieces == shown, "pieces cut between characters escape as the whole", inPieces);
    return 0;
}
