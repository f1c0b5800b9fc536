// The table of names RemovalOnSignal notes and the signal handlers read;
// shared by platform/removal_on_signal.cpp and the systems' handlers only.
#pragma once

#include <atomic>

namespace platform {

struct RemovalSlot {
    enum State : int { Free, Filling, Noted };
    std::atomic<int> state{Free};
    char name[4096] = {};
};

// Several clients may download side by side, each through its own file.
constexpr int removalSlotCount = 16;
// The table is the process's, as the signals are: a handler has no other way
// to reach it.
extern RemovalSlot removalSlots[removalSlotCount];

}  // namespace platform
