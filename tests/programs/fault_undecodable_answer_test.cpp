// Answers that do not decode: a start or status answer that is not JSON ends
// the run with the body, the record and the decoder's message logged; a
// status answer with a mismatched member is logged and used.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_scenario.hpp"

namespace {

using namespace compiletest;

// Feeds tarnbuild answers that its decoder rejects in whole or in part and checks how far the run
// gets. A Scenario is given its start, poll and download answers first, then run once; afterwards
// the exit status, standard output, log lines and, where the run must stop early, the requested
// targets are compared.
TEST(CompileRunTest, StartAnswerNotJson) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::text(200, "<html>oops</html>"));
    // The later steps have good answers too, so a run that went on after the bad start answer
    // would show up as extra targets.
    scenario.answerPolls({Answer{}});
    scenario.answerDownload(binaryBytes);

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    const auto logs = testsupport::logLines(result.stderrText);
    ASSERT_EQ(logs.size(), 3u) << result.stderrText;
    EXPECT_EQ(logs[0], "<html>oops</html>");
    EXPECT_EQ(logs[1], emptyResponseDump);
    EXPECT_FALSE(logs[2].empty()) << "the decoder's message";
    EXPECT_EQ(targets(scenario.requests()), std::vector<std::string>{startTarget});
}

TEST(CompileRunTest, StatusAnswerNotJson) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::json(200, startAnswer()));
    scenario.answerPollsWith({fake::Reply::text(200, "<html>oops</html>")});
    scenario.answerDownload(binaryBytes);

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    const auto logs = testsupport::logLines(result.stderrText);
    // The order differs from the start answer's: here the decoder's message comes first, then the
    // record, and the body is not logged.
    ASSERT_EQ(logs.size(), 2u) << result.stderrText;
    EXPECT_FALSE(logs[0].empty()) << "the decoder's message";
    EXPECT_NE(logs[0], "<html>oops</html>");
    EXPECT_EQ(logs[1], emptyResponseDump);
    EXPECT_EQ(targets(scenario.requests()), (std::vector<std::string>{startTarget, pollTarget}));
}

TEST(CompileRunTest, StatusAnswerWithAMismatchIsLoggedAndUsed) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::json(200, startAnswer()));
    // Only time_taken has the wrong type. The members around it must still count: task_complete
    // ends the polling, and task_status, which follows the mismatch in the text, is printed as
    // "done".
    scenario.answerPollsWith({fake::Reply::json(
        200, R"({"code":200,"result":{"data":{"task_complete":true,"time_taken":"slow","task_status":"done"}}})")});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "done\n");
    const auto logs = testsupport::logLines(result.stderrText);
    ASSERT_EQ(logs.size(), 1u) << result.stderrText;
    EXPECT_NE(logs[0].find("time_taken"), std::string::npos) << logs[0];
}

}  // namespace
