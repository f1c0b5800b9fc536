/*
 * Maps a board's outcome to the words and the exit number used for it, and reduces a whole run to
 * the number of its worst board.
 */
#include <algorithm>

#include "tarnci/board_result.hpp"
#include "tarnci/exit_status.hpp"

namespace tarnci {

std::string_view statusName(BoardStatus status) {
    switch (status) {
        case BoardStatus::Built: return "built";
        case BoardStatus::Failed: return "failed";
        case BoardStatus::TimedOut: return "timed out";
        case BoardStatus::ServiceFailure: return "service failure";
        case BoardStatus::AuthRefused: return "auth refused";
    }
    return "service failure";
}

int exitStatusOf(BoardStatus status) {
    switch (status) {
        case BoardStatus::Built: return 0;
        case BoardStatus::Failed: return 1;
        case BoardStatus::TimedOut: return 3;
        case BoardStatus::ServiceFailure: return 5;
        case BoardStatus::AuthRefused: return 4;
    }
    return 5;
}

int exitStatusOf(const std::vector<BoardResult>& results) {
    // The enumeration runs from best to worst.
    BoardStatus worst = BoardStatus::Built;
    // std::max compares enumerators by declaration order, not by exit number: ServiceFailure with
    // AuthRefused gives AuthRefused, so 4 rather than 5. An empty list leaves Built, so 0.
    for (const BoardResult& result : results) worst = std::max(worst, result.status);
    return exitStatusOf(worst);
}

}  // namespace tarnci
