#include <windows.h>

#include "platform/removal_on_signal.hpp"
#include "platform/removal_slots.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// Runs on a thread of its own; returning FALSE lets the default handling
// end the process.
BOOL WINAPI removeNotedFiles(DWORD) {
    for (RemovalSlot& slot : removalSlots) {
        if (slot.state.load() == RemovalSlot::Noted) DeleteFileW(windows::wide(slot.name).c_str());
    }
    return FALSE;
}

}  // namespace

void removeNotedFilesOnSignals() {
    SetConsoleCtrlHandler(removeNotedFiles, TRUE);
}

}  // namespace platform
