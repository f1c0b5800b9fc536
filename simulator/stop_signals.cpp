/*
 * Blocks the stop signals in the constructing thread, so they stay pending until wait collects
 * one, and restores the former mask at the end. Threads inherit the mask, so construct this before
 * starting others.
 */
#include "simulator/stop_signals.hpp"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace tarnsim {

StopSignals::StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
}

StopSignals::~StopSignals() {
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

int StopSignals::wait(std::chrono::milliseconds timeout) const {
    // The nanoseconds must stay below a second: 1500 ms becomes 1 s and 500,000,000 ns.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    const timespec limit{static_cast<time_t>(seconds.count()),
                         static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count())};
    const int signal = sigtimedwait(&signals_, nullptr, &limit);
    return signal > 0 ? signal : 0;  // EAGAIN (time out) and EINTR count as none
}

}  // namespace tarnsim
