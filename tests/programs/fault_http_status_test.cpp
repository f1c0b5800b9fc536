// An HTTP status other than 200 at any step of a compile run (start, poll,
// download; plain and over TLS): a fatal log with the response's dump, and
// nothing written.
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "compile_scenario.hpp"
#include "support/case_name.hpp"

namespace {

using namespace compiletest;

enum class Stage { Start, Poll, Download };

struct HttpFailureCase {
    const char* name;
    fake::Scheme scheme;
    Stage failing;
    int status;
    std::string statusText;  // "404 Not Found"
};

void PrintTo(const HttpFailureCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileHttpFailureTest : public ::testing::TestWithParam<HttpFailureCase> {};

TEST_P(CompileHttpFailureTest, NonOkStatusIsFatalWithTheResponseDump) {
    const HttpFailureCase& row = GetParam();
    const fake::Reply failure = fake::Reply::text(row.status, "nope, not here");
    Scenario scenario(row.scheme);
    scenario.answerStart(row.failing == Stage::Start ? failure : fake::Reply::json(200, startAnswer()));
    scenario.answerPollsWith({row.failing == Stage::Poll ? failure : fake::Reply::json(200, Answer{}.json())});
    scenario.answerDownload(row.failing == Stage::Download ? failure : fake::Reply{.body = binaryBytes});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, row.failing == Stage::Download ? "Success!\n" : "");
    const auto logs = testsupport::logLines(result.stderrText);
    ASSERT_EQ(logs.size(), 1u) << result.stderrText;
    const std::string tls = row.scheme == fake::Scheme::Https ? "0x[0-9a-f]+" : "<nil>";
    const std::regex dump("&\\{" + row.statusText + " " + std::to_string(row.status) +
                          " HTTP/1\\.1 1 1 map\\[.*\\] 0x[0-9a-f]+ 14 \\[\\] false map\\[\\] 0x[0-9a-f]+ " + tls +
                          "\\}");
    EXPECT_TRUE(std::regex_match(logs[0], dump)) << logs[0];

    std::vector<std::string> expected = {startTarget, pollTarget, binTarget(defaultQuery)};
    expected.resize(static_cast<std::size_t>(row.failing) + 1);
    EXPECT_EQ(targets(scenario.requests()), expected);
    EXPECT_TRUE(entries(scenario.dir()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failing, CompileHttpFailureTest,
    ::testing::Values(HttpFailureCase{"Start", fake::Scheme::Http, Stage::Start, 404, "404 Not Found"},
                      HttpFailureCase{"Poll", fake::Scheme::Http, Stage::Poll, 503, "503 Service Unavailable"},
                      HttpFailureCase{"Download", fake::Scheme::Http, Stage::Download, 500,
                                      "500 Internal Server Error"},
                      HttpFailureCase{"PollOverTls", fake::Scheme::Https, Stage::Poll, 404, "404 Not Found"}),
    testsupport::CaseName{});

}  // namespace
