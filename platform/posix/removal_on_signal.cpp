#include <signal.h>
#include <unistd.h>

#include "platform/removal_on_signal.hpp"
#include "platform/removal_slots.hpp"

namespace platform {
namespace {

// Only async-signal-safe calls: unlink, sigaction, raise.
extern "C" void removeNotedFiles(int signalNumber) {
    for (RemovalSlot& slot : removalSlots) {
        if (slot.state.load() == RemovalSlot::Noted) ::unlink(slot.name);
    }
    struct sigaction original {};
    original.sa_handler = SIG_DFL;
    sigemptyset(&original.sa_mask);
    ::sigaction(signalNumber, &original, nullptr);
    // Blocked while this handler runs; delivered, with its default action,
    // as soon as it returns.
    ::raise(signalNumber);
}

}  // namespace

void removeNotedFilesOnSignals() {
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current {};
        // A signal the process was started ignoring (nohup) stays ignored.
        if (::sigaction(signalNumber, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = removeNotedFiles;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        ::sigaction(signalNumber, &handler, nullptr);
    }
}

}  // namespace platform
