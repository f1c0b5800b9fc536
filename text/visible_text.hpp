// Values from the service made safe to show: on a terminal no byte may act as
// a control (move the cursor, set the title, clear the screen), and in a log
// line no value may start a line of its own.
//
// The escaped forms:
//   line feed and carriage return        \n  \r
//   any other C0 control (not tab), DEL  \xHH          e.g. ESC -> \x1b
//   a C1 control U+0080..U+009F          \u00HH        e.g. NEL -> \u0085
//   line and paragraph separator         \u2028  \u2029
//   a byte that is not part of valid UTF-8 (terminal only)  \xHH
// A backslash is left as it is, so the forms are for reading, not for
// decoding back.
#pragma once

#include <string>
#include <string_view>

namespace text {

// For a terminal: every control character except tab escaped, and every
// byte outside well-formed UTF-8 (on an 8-bit terminal, bytes 0x80..0x9F are
// controls too). Well-formed UTF-8 other than the C1 controls passes.
std::string escapeControls(std::string_view value);

// For a log line on any stream: only the line breaks escaped (line feed,
// vertical tab, form feed, carriage return, NEL, line and paragraph
// separators); every other byte passes unchanged.
std::string escapeLineBreaks(std::string_view value);

}  // namespace text
