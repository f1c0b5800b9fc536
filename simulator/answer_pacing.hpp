// How an answer leaves the simulator: at once and whole (the normal case),
// or as a scripted fault makes it: later, cut off in the middle, or a few
// bytes at a time.
#pragma once

#include <chrono>
#include <cstddef>

namespace tarnsim {

struct AnswerPacing {
    std::chrono::milliseconds delay{0};  // before the first byte of the answer
    bool cutMidway = false;              // send the head and half the body, then close
    std::size_t trickleBytes = 0;        // 0: the answer in one piece
    std::chrono::milliseconds trickleEvery{0};

    bool plain() const { return delay.count() == 0 && !cutMidway && trickleBytes == 0; }
};

}  // namespace tarnsim
