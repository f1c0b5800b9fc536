#include "platform/stop_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

// A pipe that the signal handler writes the signal's number into and wait()
// reads from: the one async-signal-safe way to hand a signal to a thread
// that waits with a time limit on every POSIX system.
int pipeEnds[2] = {-1, -1};

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int stopSignalCount = sizeof stopSignals / sizeof stopSignals[0];
struct sigaction previousHandling[stopSignalCount];

void noteSignal(int signalNumber) {
    const int savedErrno = errno;
    const auto byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a request to stop: losing this one is fine.
    (void)!::write(pipeEnds[1], &byte, 1);
    errno = savedErrno;
}

// Both ends close-on-exec and non-blocking: in one step where pipe2 exists,
// so that a child another thread starts meanwhile cannot inherit them.
bool makePipe() {
#if defined(__APPLE__)
    if (::pipe(pipeEnds) != 0) return false;
    for (int end : pipeEnds) {
        ::fcntl(end, F_SETFD, FD_CLOEXEC);
        ::fcntl(end, F_SETFL, ::fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    return true;
#else
    return ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) == 0;
#endif
}

std::string nameOf(int signalNumber) {
    switch (signalNumber) {
        case SIGINT: return "SIGINT";
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        default: return "signal " + std::to_string(signalNumber);
    }
}

}  // namespace

StopSignals::StopSignals() {
    // Without the pipe the signals keep their default handling: they still
    // end the process, only not cleanly.
    if (!makePipe()) return;
    struct sigaction action {};
    action.sa_handler = noteSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;  // other threads' calls go on undisturbed
    for (int i = 0; i < stopSignalCount; ++i) sigaction(stopSignals[i], &action, &previousHandling[i]);
}

StopSignals::~StopSignals() {
    if (pipeEnds[0] < 0) return;
    for (int i = 0; i < stopSignalCount; ++i) sigaction(stopSignals[i], &previousHandling[i], nullptr);
    for (int& end : pipeEnds) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

std::string StopSignals::wait(std::chrono::milliseconds timeout) const {
    pollfd ready{pipeEnds[0], POLLIN, 0};
    // An interruption (EINTR) counts as no request: the caller waits again.
    if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return {};
    unsigned char byte = 0;
    if (::read(pipeEnds[0], &byte, 1) != 1) return {};
    return nameOf(byte);
}

void ignoreBrokenPipes() {
    ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace platform
