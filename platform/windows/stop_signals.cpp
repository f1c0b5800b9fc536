#include "platform/stop_signals.hpp"

#include <windows.h>

#include <atomic>

namespace platform {
namespace {

// Set by the console's control handler, which Windows runs on a thread of
// its own, and waited for by wait().
HANDLE requested = nullptr;
std::atomic<DWORD> lastEvent{0};

BOOL WINAPI noteRequest(DWORD event) {
    lastEvent = event;
    SetEvent(requested);
    // At a close, log-off or shut-down the process ends when this returns:
    // a moment for the main thread to stop the server first.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(2000);
    return TRUE;
}

std::string nameOf(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT: return "Ctrl+C";
        case CTRL_BREAK_EVENT: return "Ctrl+Break";
        case CTRL_CLOSE_EVENT: return "console close";
        case CTRL_LOGOFF_EVENT: return "log-off";
        case CTRL_SHUTDOWN_EVENT: return "shut-down";
        default: return "console event " + std::to_string(event);
    }
}

}  // namespace

StopSignals::StopSignals() {
    requested = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (requested != nullptr) SetConsoleCtrlHandler(noteRequest, TRUE);
}

StopSignals::~StopSignals() {
    if (requested == nullptr) return;
    SetConsoleCtrlHandler(noteRequest, FALSE);
    CloseHandle(requested);
    requested = nullptr;
}

std::string StopSignals::wait(std::chrono::milliseconds timeout) const {
    const auto limit = static_cast<DWORD>(timeout.count());
    if (requested == nullptr) {
        Sleep(limit);  // nothing to wait for: the requests keep their default handling
        return {};
    }
    if (WaitForSingleObject(requested, limit) != WAIT_OBJECT_0) return {};
    return nameOf(lastEvent);
}

// Windows has no SIGPIPE: a write to a closed connection fails with an error.
void ignoreBrokenPipes() {}

}  // namespace platform
