// One client's connections: the libcurl multi handle its transfers run on,
// whose cache keeps a connection open for the client's next request, and
// the TLS sessions the client may resume on a new connection.
//
// Each client has its own, used by one thread at a time (the client's), so
// nothing in it needs a lock; clients on other threads have theirs. Only a
// cancel token reaches into it from another thread, through
// curl_multi_wakeup, which libcurl allows from any thread.
#pragma once

#include "tarnlink/private_header.hpp"

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/c_handle.hpp"

namespace tarnlink {

class Connections {
public:
    // Sets up libcurl's global state once per process, then this client's
    // handles. A failure is kept and fails every exchange with its reason.
    Connections();
    ~Connections();
    Connections(const Connections&) = delete;
    Connections& operator=(const Connections&) = delete;

    CURLM* multi() const { return multi_.get(); }
    CURLSH* share() const { return share_.get(); }
    const std::optional<std::string>& failure() const { return failure_; }

private:
    // Declared first so that it is cleaned up last: the multi handle may
    // still use the shared sessions while it closes its connections.
    platform::CHandle<CURLSH, curl_share_cleanup> share_;
    platform::CHandle<CURLM, curl_multi_cleanup> multi_;
    std::optional<std::string> failure_;
};

}  // namespace tarnlink
