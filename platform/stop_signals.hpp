// The requests to stop a long-running program: SIGINT, SIGTERM and SIGHUP (a
// closed terminal) on POSIX systems; Ctrl+C, Ctrl+Break and closing the
// console on Windows. They are noted, not acted on, so that the main thread
// can stop its servers cleanly; waiting for them needs no polling of a flag.
#pragma once

#include <chrono>
#include <string>

namespace platform {

class StopSignals {
public:
    // Catches the requests from now on. One at a time in a process.
    StopSignals();
    // Gives them back their previous handling.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Waits up to `timeout` for a request; returns its name ("SIGINT",
    // "SIGTERM", "SIGHUP", "Ctrl+C", ...), or "" when none came.
    std::string wait(std::chrono::milliseconds timeout) const;
};

// Writing to a connection that the other end closed fails with an error
// instead of ending the process.
void ignoreBrokenPipes();

}  // namespace platform
