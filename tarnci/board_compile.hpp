// One board's compile, start to binary: start the task, poll it until it
// completes or its limit (or the run's deadline) passes, cancel it on the
// service then, and download the binary of a successful compile into the
// board's directory. Transient failures of each request are tried again
// with backoff; every call is bounded by the limit or deadline it serves
// and carries the run's cancel token. Everything the run learns goes into
// the result and, as it happens, to the observer.
//
// The library's Compile helper does the same walk, but a transient failure
// of one of its polls would end it (and trying it again would start a
// second task), so the walk is made here call by call.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "tarnci/board_observer.hpp"
#include "tarnci/board_result.hpp"
#include "tarnci/run_stop.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnci {

struct BoardPlan {
    std::string platform{};
    std::string prog{};
    std::string directory{};  // the board's own directory for its binary
    std::chrono::milliseconds limit{};
    std::chrono::milliseconds interval{};
    std::chrono::steady_clock::time_point deadline{};
    int retries = 0;
    std::chrono::milliseconds backoff{};
    std::uint64_t jitterSeed = 0;
};

BoardResult compileBoard(tarnlink::Client& client, const BoardPlan& plan, const RunStop& stop, BoardObserver& observer);

}  // namespace tarnci
