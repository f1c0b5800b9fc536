/*
 * Each object claims a slot of the shared table by compare-and-exchange and frees it when
 * destroyed.
 */
#include "platform/removal_on_signal.hpp"

#include <atomic>
#include <cstring>

#include "platform/removal_slots.hpp"

namespace platform {

RemovalSlot removalSlots[removalSlotCount];

RemovalOnSignal::RemovalOnSignal(const std::string& name) {
    if (name.size() >= sizeof removalSlots[0].name) return;
    for (int i = 0; i < removalSlotCount; ++i) {
        // Set anew each round, as a failed exchange overwrites it.
        int free = RemovalSlot::Free;
        if (!removalSlots[i].state.compare_exchange_strong(free, RemovalSlot::Filling)) continue;
        std::memcpy(removalSlots[i].name, name.c_str(), name.size() + 1);
        // Stored after the copy, so a handler does not take a half-written name for a noted one.
        removalSlots[i].state.store(RemovalSlot::Noted);
        slot_ = i;
        return;
    }
}

RemovalOnSignal::~RemovalOnSignal() {
    if (slot_ >= 0) removalSlots[slot_].state.store(RemovalSlot::Free);
}

}  // namespace platform
