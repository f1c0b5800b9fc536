// The start form tarnbuild sends for a program the service holds (by name)
// or for a repository (by address), and the download query that follows it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "compile_scenario.hpp"
#include "support/case_name.hpp"

namespace {

using namespace compiletest;

// ---------------------------------------------------------------------------
// Start form: program name or repository address

struct RepositoryCase {
    const char* name;
    std::string prog;
    std::string startBody;
    bool repoMode;
};

// Test names and failure messages show a row by its name.
void PrintTo(const RepositoryCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileRepositoryTest : public ::testing::TestWithParam<RepositoryCase> {};

TEST_P(CompileRepositoryTest, StartFormAndDownloadQuery) {
    const RepositoryCase& row = GetParam();
    Scenario scenario;
    // The download names the last answer's fields, not what the start sent.
    scenario.script({Answer{.binary = "out dir/app+1.bin", .program = "my prog"}}, "12345");

    const ProgramResult result = scenario.run({"-prog", row.prog});

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "Success!\n");
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{"app+1.bin 5 bytes"});
    const std::string query = std::string("binary=out+dir%2Fapp%2B1.bin&program=my+prog") +
                              (row.repoMode ? "&repomode=1" : "") + "&task_id=task-42_a.b~c";
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{startTarget, pollTarget, binTarget(query)}));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, row.startBody);
    expectWellFormed(requests);
    EXPECT_EQ(readFile(scenario.dir() / "app+1.bin"), "12345");
}

INSTANTIATE_TEST_SUITE_P(
    Prog, CompileRepositoryTest,
    ::testing::Values(RepositoryCase{"ProgramName", "mbed_blinky", "platform=K64F&program=mbed_blinky", false},
                      RepositoryCase{"ProgramNameEscaped", "my prog/\xC3\xBC-_.~!*",
                                     "platform=K64F&program=my+prog%2F%C3%BC-_.~%21%2A", false},
                      RepositoryCase{"HttpsAddress", "https://github.com/o/r",
                                     "platform=K64F&repo=https%3A%2F%2Fgithub.com%2Fo%2Fr", true},
                      RepositoryCase{"HttpAddress", "http://host/a b?c=d&e",
                                     "platform=K64F&repo=http%3A%2F%2Fhost%2Fa+b%3Fc%3Dd%26e", true},
                      RepositoryCase{"UpperCaseScheme", "HTTPS://x", "platform=K64F&program=HTTPS%3A%2F%2Fx", false},
                      RepositoryCase{"LeadingSpace", " https://x", "platform=K64F&program=+https%3A%2F%2Fx", false},
                      RepositoryCase{"SchemeNotAtStart", "xhttp://x", "platform=K64F&program=xhttp%3A%2F%2Fx", false},
                      RepositoryCase{"OneSlashOnly", "https:/x", "platform=K64F&program=https%3A%2Fx", false},
                      RepositoryCase{"Empty", "", "platform=K64F&program=", false}),
    testsupport::CaseName{});

}  // namespace
