// The escapes of the report formats. Each takes the service's text as sent
// and makes it safe in its place, so that no text of the service can change
// the structure around it.
#pragma once

#include <string>
#include <string_view>

#include "text/json_string.hpp"

namespace tarnci {

// Well-formed UTF-8: each byte outside it becomes U+FFFD.
std::string wellFormedUtf8(std::string_view text);

// A JSON string with its quotes (text/json_string.hpp): ", \ and the
// control characters escaped, each byte outside well-formed UTF-8 as "\ufffd".
using text::jsonString;

// XML 1.0 character data or attribute value: well-formed UTF-8, & < > " '
// as entities, and characters XML 1.0 cannot hold (C0 controls other than
// tab, line feed and carriage return, U+FFFE, U+FFFF) as U+FFFD. In an
// attribute, tab, line feed and carriage return become character
// references, so that they survive attribute normalisation.
std::string xmlText(std::string_view text, bool attribute);

// GitHub workflow commands: a message ("::error ...::MESSAGE") with "%",
// CR and LF percent-encoded, so that it stays on its line; a property value
// ("file=VALUE") with ":" and "," encoded as well, so that it cannot end
// the property list or the command.
std::string githubData(std::string_view text);
std::string githubProperty(std::string_view text);

}  // namespace tarnci
