/*
 * Lets a running call be ended early, by a cancel token or by its deadline. Copies of a token
 * share one state: Cancel() sets its flag and wakes the transfers and pauses registered there, and
 * each waiter then learns from CallBounds::stopped() why it should end.
 */
#include <algorithm>
#include <thread>

#include "tarnlink/exchange/cancel_state.hpp"

namespace tarnlink {

CancelToken::CancelToken() : state_(std::make_shared<CancelState>()) {}

void CancelToken::Cancel() const {
    state_->cancelled.store(true);
    // A pause holds this mutex from testing the flag until it sleeps, so locking after the store
    // means the notification cannot fall between the two.
    std::lock_guard lock(state_->mutex);
    for (CURLM* multi : state_->transfers) curl_multi_wakeup(multi);
    state_->pauses.notify_all();
}

bool CancelToken::Cancelled() const {
    return state_->cancelled.load();
}

const std::shared_ptr<CancelState>& stateOf(const CancelToken& token) {
    return token.state_;
}

CancelWatch::CancelWatch(const std::optional<CancelToken>& token, CURLM* multi) {
    if (!token) return;
    // A plain pointer, so the token must outlive the watch.
    state_ = stateOf(*token).get();
    multi_ = multi;
    std::lock_guard lock(state_->mutex);
    state_->transfers.push_back(multi);
}

CancelWatch::~CancelWatch() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    auto& transfers = state_->transfers;
    transfers.erase(std::find(transfers.begin(), transfers.end(), multi_));
}

std::optional<Error> CallBounds::stopped() const {
    // Cancellation is reported first when the deadline has passed too.
    if (options_.cancel && options_.cancel->Cancelled()) return Error{"cancelled", ErrorKind::Cancelled};
    if (options_.deadline && std::chrono::steady_clock::now() >= *options_.deadline) {
        return Error{"the call's deadline passed", ErrorKind::Timeout};
    }
    return std::nullopt;
}

std::chrono::milliseconds CallBounds::waitAtMost(std::chrono::milliseconds longest) const {
    if (!options_.deadline) return longest;
    auto left = *options_.deadline - std::chrono::steady_clock::now();
    // Rounded up, so that the wait does not end just before the deadline.
    auto leftMs = std::chrono::ceil<std::chrono::milliseconds>(left);
    // A passed deadline gives 0, not a negative wait.
    return std::clamp(leftMs, std::chrono::milliseconds(0), longest);
}

std::optional<Error> CallBounds::pause(std::chrono::milliseconds pause) const {
    const auto end = std::chrono::steady_clock::now() + pause;
    const auto until = options_.deadline ? std::min(end, *options_.deadline) : end;
    if (!options_.cancel) {
        std::this_thread::sleep_until(until);
        return stopped();
    }
    CancelState& state = *stateOf(*options_.cancel);
    std::unique_lock lock(state.mutex);
    // The predicate ignores spurious wake-ups and returns at once if already cancelled.
    state.pauses.wait_until(lock, until, [&state] { return state.cancelled.load(); });
    lock.unlock();
    return stopped();
}

}  // namespace tarnlink
