// The service's text made safe to show on a terminal: no byte may drive it
// (move the cursor, set the title, clear the screen) or hide text (turn it
// round with a bidirectional control). Through pipes and files the text goes
// as it came; only a terminal gets this form.
//
// The escaped forms:
//   carriage return                              \r
//   any other C0 control but tab and line feed, DEL   \xHH   e.g. ESC -> \x1b
//   a byte that is not part of well-formed UTF-8      \xHH
//   a C1 control U+0080..U+009F                  \u00HH        e.g. CSI -> \u009b
//   line and paragraph separator                 \u2028  \u2029
//   bidirectional controls U+202A..U+202E, U+2066..U+2069   \u202e ...
// Tab and line feed pass: neither can take over a terminal. A backslash is
// left as it is, so the forms are for reading, not for decoding back.
#pragma once

#include <string>
#include <string_view>

namespace text {

// Whether a code point is one a terminal must not get as it is: the C1
// controls, the line and paragraph separators, the bidirectional controls.
bool isHiddenFormat(char32_t codePoint);

// Appends `value` in its terminal form to `out`. A UTF-8 sequence cut at the
// end of `value` counts as bytes outside well-formed UTF-8, so callers that
// pass a long text in pieces cut it between characters.
void appendForTerminal(std::string& out, std::string_view value);

std::string escapeControls(std::string_view value);

}  // namespace text
