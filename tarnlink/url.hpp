// Address helpers on libcurl's URL parser.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "tarnlink/error.hpp"

namespace tarnlink {

// Fails with the parser's reason when url is not an absolute address.
std::optional<Error> checkUrl(const std::string& url);

// The scheme in lower case, or "" when url does not parse.
std::string urlScheme(const std::string& url);

// reference taken relative to base (a redirect's Location).
std::pair<std::string, std::optional<Error>> resolveReference(const std::string& base,
                                                              const std::string& reference);

}  // namespace tarnlink
