// Address helpers on libcurl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tarnlink/error.hpp"

namespace tarnlink {

// The address as it can go out on a request line: a space, a byte outside
// ASCII and the characters " < > \ ^ ` { | } are percent-encoded; any other
// byte stays as it is. Fails on a control character (it could split the
// request) and when the result is not an absolute address.
std::pair<std::string, std::optional<Error>> requestAddress(const std::string& url);

// The scheme in lower case, or "" when url does not parse.
std::string urlScheme(const std::string& url);

// reference taken relative to base (a redirect's Location).
std::pair<std::string, std::optional<Error>> resolveReference(const std::string& base,
                                                              const std::string& reference);

}  // namespace tarnlink
