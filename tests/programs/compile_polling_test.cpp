// How tarnbuild polls a compile task: the rhythm of its polls, its time
// limit, the final status it prints, and one connection for the whole run.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "compile_scenario.hpp"

namespace {

using namespace compiletest;

// ---------------------------------------------------------------------------
// Polling

TEST(CompileRunTest, SameMessageInTwoAnswersPrintsTwice) {
    const Message warning{"warning", "unused x", "", "main.cpp", "12"};
    const Message error{"", "linker says no", "Error", "", ""};
    Scenario scenario;
    // The first answer's binary must not be the one downloaded.
    scenario.script(
        {Answer{.complete = false, .success = false, .status = "Running", .binary = "early.bin", .messages = {warning}},
         Answer{.messages = {warning, error}}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText,
              "main.cpp:12: warning:unused x\nmain.cpp:12: warning:unused x\nlinker says no\nSuccess!\n");
    expectDefaultDownload(scenario, result);
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests),
              (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(defaultQuery)}));
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

TEST(CompileRunTest, SuccessBeforeCompletionKeepsPollingAfterAPause) {
    Scenario scenario;
    scenario.script({Answer{.complete = false, .success = true, .status = "Linking"}, Answer{}});

    const ProgramResult result = scenario.run();

    // The incomplete answer's status is not printed.
    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    EXPECT_EQ(targets(scenario.requests()),
              (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(defaultQuery)}));
    expectOneConnection(scenario);

    const auto starts = scenario.arrivals().timesOf(startPath);
    const auto polls = scenario.arrivals().timesOf(pollPath);
    const auto downloads = scenario.arrivals().timesOf(binPath);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(polls.size(), 2u);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_LT(secondsBetween(starts[0], polls[0]), 1.0) << "the first poll follows the start answer at once";
    EXPECT_GE(secondsBetween(polls[0], polls[1]), 2.95) << "a 3 s pause after an incomplete answer";
    EXPECT_LT(secondsBetween(polls[0], polls[1]), 4.5);
    EXPECT_LT(secondsBetween(polls[1], downloads[0]), 1.0) << "no pause after the complete answer";
}

TEST(CompileRunTest, FirstAnswerCompleteMeansNoPause) {
    Scenario scenario;
    scenario.script({Answer{}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    EXPECT_LT(result.duration, 2s);
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{startTarget, pollTarget, binTarget(defaultQuery)}));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, "platform=K64F&program=mbed_blinky");
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

// The one run that takes the whole 30 s allowance.
TEST(CompileRunTest, TimeLimitEndsTheRunSilently) {
    Scenario scenario;
    scenario.script({Answer{.complete = false,
                            .success = true,
                            .status = "Still compiling",
                            .messages = {{"", "quiet progress", "Info", "x.cpp", "1"}}}});

    const ProgramResult result = scenario.run({}, 60s);
    const Clock::time_point ended = Clock::now();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(result.stderrText, "");
    EXPECT_GE(result.duration, 29s);
    EXPECT_LE(result.duration, 35s);
    // Polls at about 0, 3, ..., 27 s; no download and no cancel request.
    const std::vector<std::string> expectedTargets(10, pollTarget);
    auto received = targets(scenario.requests());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), startTarget);
    received.erase(received.begin());
    EXPECT_EQ(received, expectedTargets);
    expectOneConnection(scenario);

    const auto polls = scenario.arrivals().timesOf(pollPath);
    ASSERT_FALSE(polls.empty());
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(secondsBetween(polls[i - 1], polls[i]), 2.95) << "poll " << i;
    }
    // After the last poll the program sleeps its pause, then gives up.
    EXPECT_GE(secondsBetween(polls.back(), ended), 2.95);
    EXPECT_LT(secondsBetween(polls.back(), ended), 4.5);
}

// ---------------------------------------------------------------------------
// Completion

TEST(CompileRunTest, CompletionWithoutSuccessPrintsStatusAndSkipsDownload) {
    Scenario scenario;
    scenario.script({Answer{.success = false,
                            .status = "Failed to compile",
                            .messages = {{"error", "no such file", "", "main.cpp", "1"}}}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "main.cpp:1: error:no such file\nFailed to compile\n");
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(targets(scenario.requests()), (std::vector<std::string>{startTarget, pollTarget}));
    EXPECT_TRUE(entries(scenario.dir()).empty());
}

TEST(CompileRunTest, EmptyStatusPrintsAnEmptyLine) {
    Scenario scenario;
    scenario.script({Answer{.status = ""}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText, "\n");
    expectDefaultDownload(scenario, result);
}

// ---------------------------------------------------------------------------
// TLS

TEST(CompileRunTest, TlsRunWithSeveralPollsReusesOneConnection) {
    Scenario scenario(fake::Scheme::Https);
    scenario.script({Answer{.complete = false, .status = "Queued"}, Answer{}});

    const ProgramResult result = scenario.run({"-prog", "https://github.com/o/r"});

    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    const std::string repoQuery =
        "binary=BUILD%2FK64F%2FGCC_ARM%2Fblinky.bin&program=blinky&repomode=1&task_id=task-42_a.b~c";
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(repoQuery)}));
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

}  // namespace
