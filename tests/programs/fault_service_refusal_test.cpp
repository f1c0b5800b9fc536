// The service refusing in its answer's code (a start or status answer whose
// code is not 200): a fatal log with the body or the record's dump, and no
// further request.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "compile_scenario.hpp"
#include "support/case_name.hpp"

namespace {

using namespace compiletest;

// Runs the program against a scripted service whose HTTP status is 200 but whose JSON carries
// another code, or none. One refusal comes in a status answer and three in the start answer. Each
// run must exit with 1, print nothing on stdout and log one line: the record's dump for a status
// answer, the raw body for a start answer.
TEST(CompileRunTest, StatusCodeOtherThan200IsFatalWithTheRecordDump) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::json(200, startAnswer()));
    scenario.answerPollsWith({fake::Reply::json(200, R"({"code":500,"result":{"data":{"task_status":"broken"}}})")});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    // Comparing the whole list also proves that nothing else was logged. The fields the answer
    // leaves out show as empty strings, false, an empty list and zeros.
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"{500 {{ broken    false false []  {0 0 0 0 0 0} 0}}}"});
}

struct StartCodeCase {
    const char* name;
    std::string body;
};

void PrintTo(const StartCodeCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileStartCodeTest : public ::testing::TestWithParam<StartCodeCase> {};

TEST_P(CompileStartCodeTest, CodeOtherThan200IsFatalWithTheBody) {
    const std::string& body = GetParam().body;
    Scenario scenario;
    scenario.script({Answer{}});
    scenario.answerStart(fake::Reply::json(200, body));

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{body});
    // The start request stands alone, so no poll followed, even in the Code401 and NoCode rows,
    // whose bodies hold a usable task_id.
    EXPECT_EQ(targets(scenario.requests()), std::vector<std::string>{startTarget});
}

INSTANTIATE_TEST_SUITE_P(
    Body, CompileStartCodeTest,
    ::testing::Values(StartCodeCase{"Code500", R"({"code":500,"errors":"internal failure"})"},
                      StartCodeCase{"Code401", R"({"code":401,"result":{"data":{"task_id":"task-42_a.b~c"}}})"},
                      StartCodeCase{"NoCode", R"({"result":{"data":{"task_id":"task-42_a.b~c"}}})"}),
    testsupport::CaseName{});

}  // namespace
