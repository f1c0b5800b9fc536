// What a cancel token shares among its copies: the flag, and the transfers
// and pauses it must wake when it is set.
#pragma once

#include "tarnlink/private_header.hpp"

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "tarnlink/call_options.hpp"
#include "tarnlink/error.hpp"

namespace tarnlink {

struct CancelState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    // The multi handles of the transfers running with this token now;
    // Cancel() wakes each (curl_multi_wakeup may be called from any thread).
    // A transfer takes its handle out, under the mutex, before it is gone.
    std::vector<CURLM*> transfers;
    // Pauses between the compile helper's polls wait on this.
    std::condition_variable pauses;
};

const std::shared_ptr<CancelState>& stateOf(const CancelToken& token);

// While it lives, cancelling the token wakes the transfers on `multi`.
class CancelWatch {
public:
    CancelWatch(const std::optional<CancelToken>& token, CURLM* multi);
    ~CancelWatch();
    CancelWatch(const CancelWatch&) = delete;
    CancelWatch& operator=(const CancelWatch&) = delete;

private:
    CancelState* state_ = nullptr;
    CURLM* multi_ = nullptr;
};

// The call's bounds as the exchange checks them.
class CallBounds {
public:
    explicit CallBounds(const CallOptions& options) : options_(options) {}

    // Cancelled or past the deadline: the error the call returns, whose
    // message is the cause alone ("cancelled").
    std::optional<Error> stopped() const;
    // How long a wait may last at most: until the deadline, or `longest`.
    std::chrono::milliseconds waitAtMost(std::chrono::milliseconds longest) const;
    // Waits `pause` unless cancelled or the deadline comes first; returns
    // the error then.
    std::optional<Error> pause(std::chrono::milliseconds pause) const;

    const CallOptions& options() const { return options_; }

private:
    const CallOptions& options_;
};

}  // namespace tarnlink
