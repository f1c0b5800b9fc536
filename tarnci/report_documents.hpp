// The reports written once every board is over: the summary table, the
// JSON document, the JUnit document and the GitHub annotations of the
// boards that did not build. Each is a list of lines without line feeds.
#pragma once

#include <string>
#include <vector>

#include "tarnci/board_result.hpp"

namespace tarnci {

struct RunSummary {
    std::string prog{};
    std::vector<BoardResult> results{};
    int exitStatus = 0;
};

// BOARD, RESULT, TIME, POLLS, RETRIES, BINARY: one row per board.
std::vector<std::string> summaryTable(const RunSummary& summary);
// One document; its layout is in man/tarnci.1 (JSON REPORT).
std::vector<std::string> jsonReport(const RunSummary& summary);
// <testsuites> with one <testsuite> and one <testcase> per board.
std::vector<std::string> junitReport(const RunSummary& summary);
// "::error title=BOARD::..." for each board that did not build.
std::vector<std::string> githubBoardErrors(const RunSummary& summary);

}  // namespace tarnci
