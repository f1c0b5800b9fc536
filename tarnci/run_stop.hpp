// A request to stop the whole run (SIGINT, SIGTERM, SIGHUP: a CI job being
// cancelled): it cancels the calls in flight through the library's cancel
// token and ends the pauses between polls at once, so that each board can
// cancel its compile on the service before tarnci exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tarnlink/call_options.hpp"

namespace tarnci {

class RunStop {
public:
    // Any thread; `why` names the request ("SIGTERM").
    void stop(const std::string& why);
    bool stopped() const;
    std::string why() const;
    // The token the calls of the run carry.
    const tarnlink::CancelToken& token() const { return token_; }
    // Waits `duration`, or less when the run is stopped; false when stopped.
    bool pause(std::chrono::steady_clock::duration duration) const;

private:
    tarnlink::CancelToken token_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool stopped_ = false;
    std::string why_;
};

}  // namespace tarnci
