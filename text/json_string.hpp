// JSON string literals for the documents we write (tarnsim's answers,
// tarnci's reports): any bytes give valid JSON. Quotes, backslashes and the
// control characters are escaped (the short escapes where JSON has one,
// "\u00XX" for the others and for DEL); each byte outside well-formed UTF-8
// becomes "\ufffd", so the text stays valid without passing on the bytes;
// the rest of the UTF-8 is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `value` as a JSON string literal, quotes included.
std::string jsonString(std::string_view value);

}  // namespace text
