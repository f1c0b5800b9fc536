/*
 * Keeps a one-way stop flag: the first stop() fixes the reason, later ones change nothing.
 */
#include "tarnci/run_stop.hpp"

namespace tarnci {

void RunStop::stop(const std::string& why) {
    {
        const std::lock_guard lock(mutex_);
        if (stopped_) return;
        stopped_ = true;
        why_ = why;
    }
    // Done after the lock is released, so that woken threads can take the mutex at once.
    token_.Cancel();
    changed_.notify_all();
}

bool RunStop::stopped() const {
    const std::lock_guard lock(mutex_);
    return stopped_;
}

std::string RunStop::why() const {
    const std::lock_guard lock(mutex_);
    return why_;
}

bool RunStop::pause(std::chrono::steady_clock::duration duration) const {
    std::unique_lock lock(mutex_);
    // The predicate is tested first, so a run already stopped does not wait at all.
    return !changed_.wait_for(lock, duration, [this] { return stopped_; });
}

}  // namespace tarnci
