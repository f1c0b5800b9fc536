// How tarnbuild prints the compiler's messages from the status answers: the
// plain and the -verbose rendering, in list order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compile_scenario.hpp"

namespace {

using namespace compiletest;

// ---------------------------------------------------------------------------
// Message rendering

struct RenderCase {
    Message message;
    std::string plain;    // printed without -verbose
    std::string verbose;  // printed with -verbose
};

const std::vector<RenderCase> renderCases = {
    {{"warning", "unused x", "", "main.cpp", "12"},
     "main.cpp:12: warning:unused x\n",
     "main.cpp:12: warning:unused x\n"},
    {{"error", "expected ';'", "Error", "src/a.cpp", "3"},
     "src/a.cpp:3: error:expected ';'\n",
     "src/a.cpp:3: error:expected ';'\n"},
    {{"warning", "w", "", "", ""}, ":: warning:w\n", ":: warning:w\n"},
    // An empty message prints nothing, whatever else it carries.
    {{"error", "", "Error", "main.cpp", "1"}, "", ""},
    {{"", "", "Info", "main.cpp", ""}, "", ""},
    // Severity and type match exactly, case and all.
    {{"Error", "capital severity", "", "b.cpp", "4"}, "", "b.cpp: capital severity\n"},
    {{"warning ", "padded severity", "", "", "5"}, "", "padded severity\n"},
    {{"info", "link failed", "Error", "c.cpp", "9"}, "link failed\n", "link failed\n"},
    {{"", "lower-case type", "error", "", ""}, "", "lower-case type\n"},
    {{"", "Compiling main.cpp", "Info", "main.cpp", "0"}, "", "main.cpp: Compiling main.cpp\n"},
    {{"", "100% \"done\" \\ ok", "progress", "", ""}, "", "100% \"done\" \\ ok\n"},
};

class CompileMessageTest : public ::testing::TestWithParam<bool> {};

TEST_P(CompileMessageTest, RendersEveryMessageInListOrder) {
    const bool verbose = GetParam();
    Answer answer{.status = "Build done"};
    std::string expected;
    for (const auto& row : renderCases) {
        answer.messages.push_back(row.message);
        expected += verbose ? row.verbose : row.plain;
    }
    Scenario scenario;
    scenario.script({answer});

    const ProgramResult result =
        scenario.run(verbose ? std::vector<std::string>{"-verbose"} : std::vector<std::string>{});

    EXPECT_EQ(result.stdoutText, expected + "Build done\n");
    expectDefaultDownload(scenario, result);
}

INSTANTIATE_TEST_SUITE_P(Verbosity, CompileMessageTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Verbose" : "Plain");
                         });

}  // namespace
