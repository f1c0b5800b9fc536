// Runs the boards' compiles, at most `jobs` at once: each worker thread has
// its own Client and takes the next board when its last one is over. A
// board not begun by the run's deadline, or before the run was stopped, is
// reported as timed out, with nothing sent for it.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "tarnci/board_observer.hpp"
#include "tarnci/board_result.hpp"
#include "tarnci/command_line.hpp"
#include "tarnci/credentials.hpp"
#include "tarnci/run_stop.hpp"

namespace tarnci {

// The results in the order of the boards given.
std::vector<BoardResult> runBoards(const Settings& settings, const Account& account, BoardObserver& observer,
                                   std::chrono::steady_clock::time_point deadline, const RunStop& stop);

}  // namespace tarnci
