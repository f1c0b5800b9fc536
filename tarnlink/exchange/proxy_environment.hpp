// What an exchange takes from the environment: the proxy to go through and
// the hosts reached directly.
#pragma once

#include "tarnlink/private_header.hpp"

#include <string>

namespace tarnlink {

// The variable's value, or empty when it is not set.
std::string environmentValue(const char* name);

// HTTPS_PROXY, else HTTP_PROXY, each also in lower case; empty means direct.
std::string proxyFromEnvironment();

// Hosts reached directly, as libcurl's no-proxy list: NO_PROXY's (or
// no_proxy's) entries, and always the local host.
std::string noProxyList();

}  // namespace tarnlink
