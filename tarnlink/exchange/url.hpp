// Address helpers: libcurl's URL parser, and checks of our own where that
// parser repairs what it should refuse.
#pragma once

#include "tarnlink/private_header.hpp"

#include <optional>
#include <string>
#include <string_view>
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

// reference taken relative to base (a redirect's Location), without any
// userinfo: the follow-up request carries no credentials.
std::pair<std::string, std::optional<Error>> resolveReference(const std::string& base, const std::string& reference);

// Whether `reference` (an address, or a Location relative to one) brings an
// http or https authority of its own, by a scheme or a leading "//", that
// names no host: "http:/127.0.0.1/x", "http:///x", "https://user@:443/",
// "//". Such an address must not be sent anywhere; libcurl would guess a host.
bool lacksHost(std::string_view reference);

}  // namespace tarnlink
