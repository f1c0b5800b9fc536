// The name tarnbuild writes a downloaded binary under: the last part of the
// service's binary name, or -o as given, in the working directory; a name
// that leads to a directory ends the run with a fatal log.
#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "compile_scenario.hpp"
#include "support/case_name.hpp"

namespace {

using namespace compiletest;

// ---------------------------------------------------------------------------
// Download: output name

struct NameCase {
    const char* name;
    // The name as the service reports it, which may hold directories in either separator style.
    std::string binary;
    std::vector<std::string> extraArgs;
    // The one entry expected in the working directory, and the name the log line begins with.
    std::string file;
};

void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileDownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompileDownloadNameTest, WritesIntoTheWorkingDirectory) {
    const NameCase& row = GetParam();
    Scenario scenario;
    // No body is given here, so the scenario's default is served; the checks below expect it to be
    // the 9 bytes of binaryBytes.
    scenario.script({Answer{.binary = row.binary}});

    const ProgramResult result = scenario.run(row.extraArgs);

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "Success!\n");
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{row.file + " 9 bytes"});
    // An exact match, so directories from the service's name, such as x in "x/y.bin", must not be
    // created either.
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{row.file});
    EXPECT_EQ(readFile(scenario.dir() / row.file), binaryBytes);
}

// Slash and backslash both separate parts in the service's name: "a\b/c\d.bin" is cut after its
// last separator, whichever kind, and leaves d.bin. The -o value is not cut: its backslash and
// space stay part of one file name, and the service's name is ignored.
INSTANTIATE_TEST_SUITE_P(
    Binary, CompileDownloadNameTest,
    ::testing::Values(NameCase{"PlainName", "plain.bin", {}, "plain.bin"},
                      NameCase{"ParentDirectoryParts", "../x/y.bin", {}, "y.bin"},
                      NameCase{"AbsolutePath", "/abs/z.bin", {}, "z.bin"},
                      NameCase{"Backslash", "dir\\w.bin", {}, "w.bin"},
                      NameCase{"MixedSeparators", "a\\b/c\\d.bin", {}, "d.bin"},
                      NameCase{"OutputOptionUnchanged", "x/y.bin", {"-o", "my out\\put.hex"}, "my out\\put.hex"}),
    testsupport::CaseName{});

struct WriteFailureCase {
    const char* name;
    std::string binary;
    std::vector<std::string> extraArgs;
    // Matched as a substring, since the text before the system's message varies with the output
    // name.
    std::string osError;  // part of the fatal log line
};

void PrintTo(const WriteFailureCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileDownloadFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(CompileDownloadFailureTest, NameThatIsADirectoryIsFatal) {
    const WriteFailureCase& row = GetParam();
    Scenario scenario;
    // Made for every case, but only OutputNamesDirectory aims at it; for the others it is a
    // bystander that must stay as it is.
    fs::create_directory(scenario.dir() / "outdir");
    scenario.script({Answer{.binary = row.binary}});

    const ProgramResult result = scenario.run(row.extraArgs);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    // The compile itself succeeded, so its message is still printed; only the exit status and the
    // log tell of the failed write.
    EXPECT_EQ(result.stdoutText, "Success!\n");
    const auto logs = testsupport::logLines(result.stderrText);
    // Asserted, not expected, because logs[0] is read next.
    ASSERT_EQ(logs.size(), 1u) << result.stderrText;
    EXPECT_NE(logs[0].find(row.osError), std::string::npos) << logs[0];
    // The third request is the download, so these names fail when the output is opened or written,
    // not by a refusal after the poll.
    EXPECT_EQ(scenario.requests().size(), 3u);
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{"outdir"});
    // Catches a binary that was put inside the directory, as outdir/y.bin, instead of failing.
    EXPECT_TRUE(fs::is_empty(scenario.dir() / "outdir"));
}

// "BUILD/" has nothing after its last slash, which leaves an empty name, and opening an empty path
// fails with "No such file or directory". With -o outdir the name exists but cannot be opened as a
// file to write.
INSTANTIATE_TEST_SUITE_P(Binary, CompileDownloadFailureTest,
                         ::testing::Values(WriteFailureCase{"EmptyBinary", "", {}, "No such file"},
                                           WriteFailureCase{"BinaryEndsInSlash", "BUILD/", {}, "No such file"},
                                           WriteFailureCase{
                                               "OutputNamesDirectory", "x/y.bin", {"-o", "outdir"}, "Is a directory"}),
                         testsupport::CaseName{});

}  // namespace
