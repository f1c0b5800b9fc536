// Each scripted fault of tarnsim -fault, met by the real tarnbuild and
// tarnrepo, with the reaction they document: a status other than 200 or a
// connection cut mid-answer ends the run with a fatal log and exit status 1
// (a cut download leaves no file); a slow or trickling answer is waited
// for; a compile slower than the 30-second limit ends tarnbuild with exit
// status 1 and nothing printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "simulator_fixture.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string goodOutput =
    "main.cpp:12: warning:unused variable 'count' [-Wunused-variable]\n"
    "led.cpp:31: warning:comparison of integer expressions of different signedness: 'int' and 'unsigned int' "
    "[-Wsign-compare]\n"
    "Success!\n";
const std::string binaryName = "mbed_blinky_LPC1768.bin";
const std::string binaryLogLine = binaryName + " 2138 bytes";

std::string lastLogLine(const testsupport::ProgramResult& result) {
    const auto lines = testsupport::logLines(result.stderrText);
    return lines.empty() ? std::string() : lines.back();
}

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++found;
    return found;
}

class FaultTest : public SimulatorTest {};

// A status fault ends the run at the request it hits, with the fatal log
// that dumps the answer, whose status shows in it.
TEST_F(FaultTest, AnErrorStatusEndsTheRunAtTheRequestItHits) {
    struct Case {
        std::string fault;
        std::string status;        // in the fatal log
        std::string stdoutBefore;  // printed before the fault
        std::size_t polls;         // status polls that reached tarnsim
    } cases[] = {
        {"start:status=503", "503", "", 0},
        {"output:nth=2:status=500", "500", "main.cpp:12: warning:unused variable 'count' [-Wunused-variable]\n", 2},
        {"bin:status=502", "502", goodOutput, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startSimulator(3, {"-fault", c.fault});
        const auto result = tarnbuild({});
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.stdoutText, c.stdoutBefore);
        EXPECT_TRUE(std::regex_search(lastLogLine(result), std::regex("^&\\{" + c.status + " "))) << result.stderrText;
        EXPECT_FALSE(fs::exists(workDirectory() / binaryName));
        const std::string log =
            simulator().waitForLog([&](const std::string& log) { return log.find(" " + c.status + " ") != log.npos; });
        EXPECT_EQ(count(log, "GET /api/v2/tasks/compiler/output/"), c.polls) << log;
        EXPECT_NE(log.find("tarnsim: fault " + c.fault), std::string::npos) << log;
    }
}

TEST_F(FaultTest, TarnrepoMeetsAnErrorStatusWithAFatalLog) {
    startSimulator(1, {"-fault", "repo:status=429"});
    const auto result = tarnrepo({"-name", "blinky"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_TRUE(lastLogLine(result).starts_with("&{429 ")) << result.stderrText;
}

// Runs of one poll each: which of them meet the fault.
std::vector<int> failingRuns(int runs, const std::function<testsupport::ProgramResult()>& run) {
    std::vector<int> failed;
    for (int index = 1; index <= runs; ++index) {
        if (run().exitStatus != 0) failed.push_back(index);
    }
    return failed;
}

TEST_F(FaultTest, NthEveryAndASeededFractionPickTheirRequests) {
    struct Case {
        std::string fault;
        std::vector<int> failing;  // of 6 runs
    } cases[] = {
        {"output:nth=2:status=503", {2}},
        {"output:every=2:status=503", {2, 4, 6}},
        {"output:fraction=1:status=503", {1, 2, 3, 4, 5, 6}},
        {"output:fraction=0:status=503", {}},
    };
    auto run = [this] { return tarnbuild({"-o", "out.bin"}); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startSimulator(1, {"-fault", c.fault});
        EXPECT_EQ(failingRuns(6, run), c.failing);
    }
    // The same seed, the same requests hit; in between about half of them.
    startSimulator(1, {"-fault", "output:fraction=0.5:seed=9:status=503"});
    const auto first = failingRuns(8, run);
    startSimulator(1, {"-fault", "output:fraction=0.5:seed=9:status=503"});
    EXPECT_EQ(failingRuns(8, run), first);
    EXPECT_GT(first.size(), 0u);
    EXPECT_LT(first.size(), 8u);
}

TEST_F(FaultTest, ACutDownloadFailsAndLeavesNoFile) {
    startSimulator(1, {"-fault", "bin:close"});
    const auto result = tarnbuild({});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.stdoutText, goodOutput);
    const std::string fatal = lastLogLine(result);
    EXPECT_NE(fatal.find("tasks/compiler/bin/"), std::string::npos) << result.stderrText;
    EXPECT_EQ(result.stderrText.find(binaryLogLine), std::string::npos);
    EXPECT_TRUE(fs::is_empty(workDirectory())) << "nothing written, not even a temporary file";
}

TEST_F(FaultTest, ACutAnswerEndsTarnbuildAndTarnrepoWithAFatalLog) {
    startSimulator(1, {"-fault", "output:close,repo:close"});
    const auto build = tarnbuild({});
    EXPECT_EQ(build.exitStatus, 1);
    EXPECT_EQ(build.stdoutText, "");
    EXPECT_NE(lastLogLine(build).find("tasks/compiler/output/"), std::string::npos) << build.stderrText;
    const auto repo = tarnrepo({"-name", "blinky"});
    EXPECT_EQ(repo.exitStatus, 1);
    EXPECT_EQ(repo.stdoutText, "");
    EXPECT_NE(lastLogLine(repo).find("/repo/"), std::string::npos) << repo.stderrText;
}

// A slow answer and a trickling download are waited for: the run succeeds,
// later, with the same binary.
TEST_F(FaultTest, ADelayedOrTricklingAnswerIsWaitedFor) {
    struct Case {
        std::string fault;
        std::chrono::milliseconds atLeast;
    } cases[] = {
        {"output:delay=2s", 2s}, {"bin:trickle=500/400ms", 1600ms},  // 2138 bytes: five pieces, four waits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        startSimulator(1, {"-fault", c.fault});
        fs::remove(workDirectory() / binaryName);
        const auto result = tarnbuild({});
        EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
        EXPECT_EQ(result.stdoutText, goodOutput);
        EXPECT_EQ(lastLogLine(result), binaryLogLine);
        EXPECT_GE(result.duration, c.atLeast);
        EXPECT_EQ(fs::file_size(workDirectory() / binaryName), 2138u);
    }
}

// tarnbuild polls at 0, 3 and 6 seconds: a 4-second compile completes at
// the third poll, its messages spread over the polls before.
TEST_F(FaultTest, ACompileOfAGivenLengthCompletesAtTheFirstPollAfterIt) {
    startSimulator(1, {"-fault", "compile:takes=4s"});
    const auto result = tarnbuild({});
    EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
    EXPECT_EQ(result.stdoutText, goodOutput);
    EXPECT_GE(result.duration, 6s);
    const std::string log = simulator().waitForLog(
        [](const std::string& log) { return log.find("GET /api/v2/tasks/compiler/bin/") != log.npos; });
    EXPECT_EQ(count(log, "GET /api/v2/tasks/compiler/output/"), 3u) << log;
}

// A compile that never ends: tarnbuild gives up at its 30-second limit with
// exit status 1 and prints nothing. Its clock runs ten times as fast here.
TEST_F(FaultTest, ACompileThatNeverEndsMeetsTheTimeLimitInSilence) {
    startSimulator(1, {"-fault", "compile:never"});
    testsupport::RunOptions options;
    options.environment = {{passwordVariable, password},
                           {"SSL_CERT_FILE", simulator().caFile()},
                           {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    options.secret = password;
    options.workingDirectory = workDirectory();
    options.timeout = 60s;
    const auto result = testsupport::runProgram("/usr/bin/faketime",
                                                {"-f", "+0 x10", tarnbuildPath.string(), "-user", userName, "-pass",
                                                 passwordVariable, "-url", simulator().baseUrl()},
                                                options);
    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(result.stderrText, "");
    EXPECT_LT(result.duration, 20s);
    EXPECT_EQ(count(simulator().log(), "GET /api/v2/tasks/compiler/output/"), 10u) << simulator().log();
}

}  // namespace
}  // namespace simulatortest
