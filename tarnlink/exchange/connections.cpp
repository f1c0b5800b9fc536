#include "tarnlink/exchange/connections.hpp"

#include <mutex>

namespace tarnlink {
namespace {

// libcurl's global set-up, done once for the whole process whichever thread
// makes the first client; curl_global_init itself must not run twice at
// once. Never undone: clients may live until the process ends.
const std::optional<std::string>& globalFailure() {
    static std::once_flag once;
    static std::optional<std::string> failure;
    std::call_once(once, [] {
        if (CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
            failure = std::string("cannot set up libcurl: ") + curl_easy_strerror(code);
        }
    });
    return failure;
}

}  // namespace

Connections::Connections() {
    if (globalFailure()) {
        failure_ = globalFailure();
        return;
    }
    share_.reset(curl_share_init());
    multi_.reset(curl_multi_init());
    if (!share_ || !multi_) {
        failure_ = "cannot set up the client's connections: out of memory";
        return;
    }
    // The connections themselves live in the multi handle's cache; the
    // share adds the TLS sessions, so a connection the server closed is
    // made again with a resumed handshake.
    if (CURLSHcode code = curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
        code != CURLSHE_OK) {
        failure_ = std::string("cannot set up the client's connections: ") + curl_share_strerror(code);
    }
}

Connections::~Connections() = default;

}  // namespace tarnlink
