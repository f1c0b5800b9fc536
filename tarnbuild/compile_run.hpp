// The compile run: start the task, poll it until it completes or the time
// limit passes, print its messages and status, download the binary on
// success. Every path ends the process.
#pragma once

#include <chrono>
#include <string>

#include "tarnlink/tarnlink.hpp"

namespace tarnbuild {

struct CompileRequest {
    std::string platform;
    std::string prog;
    std::string output;
    bool verbose = false;
};

// A poll cycle begins only while less than this has passed since the start.
inline constexpr std::chrono::seconds timeLimit{30};
// The pause after an answer that does not report completion.
inline constexpr std::chrono::seconds pollPause{3};

[[noreturn]] void compileRun(tarnlink::Client& client, const CompileRequest& request);

}  // namespace tarnbuild
