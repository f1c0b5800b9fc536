// tarnci's exit status: the worst outcome over the boards.
//
//   0  every board built
//   1  a compile failed (or the service refused to start it)
//   3  a compile timed out (its limit, or the run's deadline)
//   5  a network or service failure, after the retries
//   4  the service refused the credentials
//   2  a usage error (options, password), before any compile
//
// The order of badness is 0 < 1 < 3 < 5 < 4: a refused account makes every
// other result meaningless, a failure of the service leaves a board's
// result unknown, a time-out may pass on a quieter day, and a failed
// compile is the ordinary bad news about the code.
#pragma once

#include <vector>

#include "tarnci/board_result.hpp"

namespace tarnci {

inline constexpr int usageExitStatus = 2;

int exitStatusOf(BoardStatus status);
int exitStatusOf(const std::vector<BoardResult>& results);

}  // namespace tarnci
