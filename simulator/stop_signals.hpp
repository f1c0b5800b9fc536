// SIGINT, SIGTERM and SIGHUP (a closed terminal), taken synchronously: blocked in every thread and
// waited for by the main thread, so no signal handler and no global flag is
// needed to stop the server cleanly.
#pragma once

#include <signal.h>

#include <chrono>

namespace tarnsim {

class StopSignals {
public:
    // Blocks the three signals in the calling thread; threads it starts
    // afterwards inherit the mask. Make it before starting any thread.
    StopSignals();
    // Restores the previous mask.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for one of the signals; returns its number, or 0
    // when none came.
    int wait(std::chrono::milliseconds timeout) const;

private:
    sigset_t signals_{};
    sigset_t previous_{};
};

}  // namespace tarnsim
