#include "tarnlink/exchange/proxy_environment.hpp"

#include <cstdlib>
#include <string_view>

namespace tarnlink {
namespace {

// Whether a NO_PROXY value holds the lone "*" among its comma- or
// space-separated entries: no host is then reached through a proxy.
bool exemptsEveryHost(std::string_view list) {
    while (!list.empty()) {
        std::size_t end = list.find_first_of(", \t");
        if (list.substr(0, end) == "*") return true;
        if (end == std::string_view::npos) break;
        list.remove_prefix(end + 1);
    }
    return false;
}

}  // namespace

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string proxyFromEnvironment() {
    for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) {
        std::string value = environmentValue(name);
        if (!value.empty()) return value;
    }
    return {};
}

std::string noProxyList() {
    std::string fromEnvironment = environmentValue("NO_PROXY");
    if (fromEnvironment.empty()) fromEnvironment = environmentValue("no_proxy");
    // libcurl honours "*" only as the whole list, so it must not be joined
    // with the local host's entries.
    if (exemptsEveryHost(fromEnvironment)) return "*";
    std::string list = "localhost,127.0.0.0/8,::1";
    if (!fromEnvironment.empty()) list = fromEnvironment + "," + list;
    return list;
}

}  // namespace tarnlink
