// Compiles through the real tarnbuild against tarnsim over TLS: progress
// spread over the configured number of polls, each message delivered once,
// the binary and its download, broken programs, repositories and refused
// starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "simulator_fixture.hpp"
#include "support/case_name.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

namespace fs = std::filesystem;

// Shared by the plain and the verbose expectation, so a changed message text is edited once.
const std::string firstWarning = "main.cpp:12: warning:unused variable 'count' [-Wunused-variable]";
const std::string secondWarning =
    "led.cpp:31: warning:comparison of integer expressions of different signedness: 'int' and 'unsigned int' "
    "[-Wsign-compare]";
const std::string goodOutput = firstWarning + "\n" + secondWarning + "\nSuccess!\n";
// With -verbose the progress messages appear too, in the order the service sends them: each
// warning follows the Compile line of its file.
const std::string verboseGoodOutput = "main.cpp: Compile: main.cpp\n" + firstWarning +
                                      "\n"
                                      "led.cpp: Compile: led.cpp\n" +
                                      secondWarning +
                                      "\n"
                                      "Link: mbed_blinky\n"
                                      "Elf2Bin: mbed_blinky\n"
                                      "Success!\n";
// Holds no program name, so the same text serves each of the broken cases.
const std::string brokenOutput =
    "main.cpp:14: error:'DigitalOutt' was not declared in this scope; did you mean 'DigitalOut'?\n"
    "main.cpp:19: error:'led' was not declared in this scope\n"
    "Failed!\n";

// Stands for the simulator's origin in tables.
const std::string originToken = "<ORIGIN>";

// The tables are built before any simulator runs, so its origin can only be filled in after the
// start. Replaces the first token only; text without one comes back unchanged.
std::string withOrigin(std::string text, const std::string& origin) {
    if (const auto at = text.find(originToken); at != std::string::npos) text.replace(at, originToken.size(), origin);
    return text;
}

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Sorted, because directory order is unspecified. An empty directory gives an empty list.
std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The bodies of the status answers, in order, from tarnbuild's -debug log:
// each follows the debug line with the address of a status request.
std::vector<std::string> statusBodies(const std::vector<std::string>& log) {
    std::vector<std::string> bodies;
    // Written as i + 2 < size() so that the body two lines on exists, and so that a log shorter
    // than two lines does not wrap the unsigned subtraction a size() - 2 would need.
    for (std::size_t i = 0; i + 2 < log.size(); ++i) {
        // Both tests are needed: other requests log an https address too, such as the download of
        // the binary, and only the path marks a status request.
        if (log[i].starts_with("https://") && log[i].find("/tasks/compiler/output/") != std::string::npos) {
            bodies.push_back(log[i + 2]);  // address, response dump, body
        }
    }
    return bodies;
}

// Collects the values in the order they stand in the body; one without any gives an empty list,
// which the caller treats as a poll without progress.
std::vector<double> percents(const std::string& body) {
    // Static, so the expression is compiled once and not for every body.
    static const std::regex percent(R"("percent":([0-9.]+))");
    std::vector<double> values;
    for (auto match = std::sregex_iterator(body.begin(), body.end(), percent); match != std::sregex_iterator();
         ++match) {
        // Group 1 is the bare number: "percent":40 yields 40.
        values.push_back(std::stod((*match)[1]));
    }
    return values;
}

// Moves on by one character after each hit, so overlapping matches count as well: "aa" is found
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t count = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// ---------------------------------------------------------------------------
// Progress over polls, new messages only

class CompileProgress : public SimulatorTest, public testing::WithParamInterface<int> {};

// Looks at the same run from two sides: standard output shows what tarnbuild printed, and the
// debug log on standard error shows what each answer carried.
TEST_P(CompileProgress, SpreadsTheMessagesOverThePollsAndSendsEachOnce) {
    const int polls = GetParam();
    startSimulator(polls);
    // -verbose makes the progress messages visible on standard output, and -debug logs the answers
    // that statusBodies picks out.
    const auto run = tarnbuild({"-verbose", "-debug"});
    ASSERT_EQ(run.exitStatus, 0) << run.describe() << "\n" << run.stderrText;
    // tarnbuild prints every message of every answer, so a message sent twice
    // would show twice here.
    EXPECT_EQ(run.stdoutText, verboseGoodOutput);

    const auto bodies = statusBodies(testsupport::logLines(run.stderrText));
    // One status answer for each configured poll: fewer would mean an early end, more a late one.
    ASSERT_EQ(bodies.size(), static_cast<std::size_t>(polls)) << run.stderrText;
    std::vector<double> progress;
    std::string all;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // Only the last answer may say the task is complete. With one poll the first answer is
        // also the last, so no unfinished answer is expected.
        const bool last = i + 1 == bodies.size();
        EXPECT_NE(bodies[i].find(last ? R"("task_complete":true)" : R"("task_complete":false)"), std::string::npos)
            << "poll " << i + 1 << ": " << bodies[i];
        const auto pollProgress = percents(bodies[i]);
        EXPECT_FALSE(pollProgress.empty()) << "poll " << i + 1 << " reports progress: " << bodies[i];
        // Gathered across all answers, so the checks after the loop also catch a step back between
        // two polls.
        progress.insert(progress.end(), pollProgress.begin(), pollProgress.end());
        all += bodies[i];
    }
    // Sorted alone would accept repeats: 40, 40, 100 passes the first half and fails the second.
    // Together they demand a strict rise.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()) &&
                std::adjacent_find(progress.begin(), progress.end()) == progress.end())
        << "progress rises from poll to poll";
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
    // Counted in the joined bodies, so a message repeated in a later answer gives 2 even if each
    // answer holds it once.
    for (const char* message : {"Compile: main.cpp", "unused variable", "Compile: led.cpp", "Link: mbed_blinky"}) {
        EXPECT_EQ(occurrences(all, message), 1u) << message;
    }
}

// One poll is the edge case in which a single answer must carry everything, from the first message
// to 100 percent.
INSTANTIATE_TEST_SUITE_P(Polls, CompileProgress, testing::Values(1, 2, 3));

// ---------------------------------------------------------------------------
// Successful compiles and their binaries

class CompileTest : public SimulatorTest {};

TEST_F(CompileTest, AGoodProgramShowsItsWarningsAndDownloadsItsBinary) {
    startSimulator();
    const auto run = tarnbuild({});
    ASSERT_EQ(run.exitStatus, 0) << run.describe() << "\n" << run.stderrText;
    EXPECT_EQ(run.stdoutText, goodOutput);

    // No options were given, so the name comes from the default program and platform, and the file
    // lands in the work directory.
    const fs::path binary = workDirectory() / "mbed_blinky_LPC1768.bin";
    ASSERT_TRUE(fs::exists(binary));
    const std::string bytes = fileText(binary);
    EXPECT_TRUE(bytes.starts_with("tarnsim binary of mbed_blinky for LPC1768\n"));
    // The size is taken from the file on disk, so the reported count must match what was written.
    // Comparing the whole log also shows that nothing else was printed.
    EXPECT_EQ(testsupport::logLines(run.stderrText),
              std::vector<std::string>{"mbed_blinky_LPC1768.bin " + std::to_string(bytes.size()) + " bytes"});
}

TEST_F(CompileTest, TheBinaryDependsOnProgramAndPlatformOnly) {
    startSimulator();
    // Named with -o because the same pair is compiled again below and would otherwise write to the
    // same default name.
    ASSERT_EQ(tarnbuild({"-platform", "K64F", "-o", "first.bin"}).exitStatus, 0);
    // This platform's binary ends in .hex, so the extension follows the platform.
    ASSERT_EQ(tarnbuild({"-platform", "NRF52_DK"}).exitStatus, 0);
    ASSERT_EQ(tarnbuild({"-prog", "other_program", "-platform", "K64F"}).exitStatus, 0);
    startSimulator();  // a new simulator derives the same bytes
    ASSERT_EQ(tarnbuild({"-platform", "K64F", "-o", "second.bin"}).exitStatus, 0);

    // The complete listing also shows that the four runs left no other file behind.
    EXPECT_EQ(filesIn(workDirectory()), (std::vector<std::string>{"first.bin", "mbed_blinky_NRF52_DK.hex",
                                                                  "other_program_K64F.bin", "second.bin"}));
    const std::string first = fileText(workDirectory() / "first.bin");
    // Equal bytes from two separate simulators rule out any influence of the instance or the time;
    // the two checks after it change one input each, first the platform and then the program.
    EXPECT_EQ(fileText(workDirectory() / "second.bin"), first);
    EXPECT_NE(fileText(workDirectory() / "mbed_blinky_NRF52_DK.hex"), first);
    EXPECT_NE(fileText(workDirectory() / "other_program_K64F.bin"), first);
}

struct SourceCase {
    const char* name;
    std::string prog;
    std::string binaryFile;
    bool repositoryMode;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const SourceCase& c, std::ostream* out) {
    *out << c.name;
}

class CompileSource : public SimulatorTest, public testing::WithParamInterface<SourceCase> {};

// The binary's name alone would not show which mode was used, so the test also reads the download
// address from the debug log.
TEST_P(CompileSource, DownloadsWithTheFieldsOfItsMode) {
    const auto& c = GetParam();
    startSimulator();
    // The simulator must already be running here, because its origin becomes part of the program
    // address.
    const auto run = tarnbuild({"-prog", withOrigin(c.prog, simulator().origin()), "-debug"});
    ASSERT_EQ(run.exitStatus, 0) << run.describe() << "\n" << run.stderrText;
    EXPECT_TRUE(fs::exists(workDirectory() / c.binaryFile)) << c.binaryFile;

    const auto log = testsupport::logLines(run.stderrText);
    // Finds the first logged address that asks for the binary.
    const auto download = std::find_if(log.begin(), log.end(), [](const std::string& line) {
        return line.starts_with("https://") && line.find("/tasks/compiler/bin/?") != std::string::npos;
    });
    // Guards the next check, which dereferences the iterator.
    ASSERT_NE(download, log.end()) << run.stderrText;
    // Works in both directions: repomode=1 must be there for a repository and must be absent for a
    // plain program name.
    EXPECT_EQ(download->find("repomode=1") != std::string::npos, c.repositoryMode) << *download;
}

// The binary is named after the last part of the repository path, with or without a final slash:
// ".../code/lib_x" gives lib_x_LPC1768.bin. That case also uses a host other than the simulator's.
INSTANTIATE_TEST_SUITE_P(
    Sources, CompileSource,
    testing::Values(SourceCase{"ProgramName", "blinky", "blinky_LPC1768.bin", false},
                    SourceCase{"Repository", originToken + "/users/ada/code/blinky/", "blinky_LPC1768.bin", true},
                    SourceCase{"RepositoryWithoutFinalSlash", "https://example.com/users/bob/code/lib_x",
                               "lib_x_LPC1768.bin", true}),
    testsupport::CaseName{});

// ---------------------------------------------------------------------------
// Broken programs

struct BrokenCase {
    const char* name;
    std::string prog;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BrokenCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenCompile : public SimulatorTest, public testing::WithParamInterface<BrokenCase> {};

// Compiler errors are the program's output, so they go to standard output and standard error stays
// empty. The empty directory shows that no binary, not even a partial one, was left.
TEST_P(BrokenCompile, FailsWithCompilerErrorsAndNoBinary) {
    startSimulator();
    const auto run = tarnbuild({"-prog", withOrigin(GetParam().prog, simulator().origin())});
    EXPECT_EQ(run.exitStatus, 1) << run.describe() << "\n" << run.stderrText;
    EXPECT_EQ(run.stdoutText, brokenOutput);
    EXPECT_EQ(run.stderrText, "");
    EXPECT_TRUE(filesIn(workDirectory()).empty());
}

// Covers the word as a suffix, in capitals, and inside a repository address, where it stands in
// the last part of the path.
INSTANTIATE_TEST_SUITE_P(Names, BrokenCompile,
                         testing::Values(BrokenCase{"Suffix", "blinky_broken"}, BrokenCase{"Capitals", "BROKEN"},
                                         BrokenCase{"Repository", originToken + "/users/ada/code/Broken-Demo/"}),
                         testsupport::CaseName{});

// ---------------------------------------------------------------------------
// Starts the service refuses

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    // A piece of the answer body, not all of it; the test checks the code at the start separately.
    std::string reason;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedStart : public SimulatorTest, public testing::WithParamInterface<RefusalCase> {};

// A refused start produces no messages, so standard output is empty and the service's answer is
// the only line on standard error.
TEST_P(RefusedStart, EndsWithTheAnswerBodyAndItsCode) {
    const auto& c = GetParam();
    startSimulator();
    const auto run = tarnbuild(c.args);
    EXPECT_EQ(run.exitStatus, 1) << run.describe();
    EXPECT_EQ(run.stdoutText, "");
    const auto log = testsupport::logLines(run.stderrText);
    // Must end the test on failure, since log[0] is read next.
    ASSERT_EQ(log.size(), 1u) << run.stderrText;
    EXPECT_TRUE(log[0].starts_with(R"({"code":400,)")) << log[0];
    EXPECT_NE(log[0].find(c.reason), std::string::npos) << log[0];
}

// The raw strings keep the backslashes because the quotes are escaped inside the JSON body. "k64f"
// is refused although K64F compiles above, so platform names are matched by case. An address
// without a path has no last part to name the program after.
INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStart,
    testing::Values(RefusalCase{"UnknownPlatform", {"-platform", "nope"}, R"(Unknown platform \"nope\")"},
                    RefusalCase{"PlatformInWrongCase", {"-platform", "k64f"}, R"(Unknown platform \"k64f\")"},
                    RefusalCase{"EmptyProgram", {"-prog", ""}, "The program name is empty."},
                    RefusalCase{
                        "RepositoryWithoutName", {"-prog", "https://example.com/"}, "is not a repository address"}),
    testsupport::CaseName{});

}  // namespace
}  // namespace simulatortest
