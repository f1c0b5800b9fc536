// What a board's worker tells the reporter while it runs. Called from the
// worker threads; the reporter serialises.
#pragma once

#include <string>
#include <string_view>

#include "tarnci/board_result.hpp"
#include "tarnlink/records.hpp"

namespace tarnci {

class BoardObserver {
public:
    virtual ~BoardObserver() = default;
    // What the board is doing now, for the live line: "starting", "polling".
    virtual void phase(const std::string& platform, std::string_view what) = 0;
    // One compiler message, as it arrived (secrets hidden).
    virtual void message(const std::string& platform, const tarnlink::NewMessages& message) = 0;
    // The task's final status text (secrets hidden).
    virtual void taskStatus(const std::string& platform, const std::string& status) = 0;
    // A log line about the board (a retry, a failure, the binary saved).
    virtual void note(const std::string& platform, const std::string& line) = 0;
    // The board's work is over.
    virtual void finished(const BoardResult& result) = 0;
};

}  // namespace tarnci
