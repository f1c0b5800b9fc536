// One library call at a time across tarnci's threads.
//
// Each worker has its own Client, but the library's clients still share one
// connection pool that takes no locks, so two calls in flight at once would
// race in it. Until each client has a pool of its own, every call goes
// through this lock: the compiles still run side by side on the service,
// only the requests (each a fraction of a second) take turns.
#pragma once

#include <mutex>
#include <utility>

namespace tarnci {

class ServiceCalls {
public:
    template <class Call>
    auto operator()(Call&& call) {
        const std::lock_guard lock(mutex_);
        return std::forward<Call>(call)();
    }

private:
    std::mutex mutex_{};
};

}  // namespace tarnci
