// tarnsim as a CI service: the ready file a script waits for, the mode that
// runs one command against a fresh simulator and exits with its status, and
// -version.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "simulator_fixture.hpp"

namespace simulatortest {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Reads the file byte for byte. A file that cannot be opened gives an empty string, so a missing
// file shows up as a failed comparison and not as an exception.
std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Looks up to 100 times, 50 ms apart, so it gives up after about five seconds. The result comes
// from a fresh look after the loop, so a file that appears during the last sleep still counts.
bool waitForFile(const fs::path& path) {
    for (int tries = 0; tries < 100 && !fs::exists(path); ++tries) std::this_thread::sleep_for(50ms);
    return fs::exists(path);
}

// The values a shell gets by sourcing the ready file.
std::string sourced(const fs::path& readyFile) {
    testsupport::RunOptions options;
    // The path travels in a variable and is not pasted into the script, so its quote and spaces
    // need no escaping here.
    options.environment = {{"READY", readyFile.string()}};
    // Each value ends with its own newline, so an empty one still yields a line. The && keeps
    // anything from being printed when sourcing fails.
    const auto result = testsupport::runProgram(
        "/bin/sh", {"-c", ". \"$READY\" && printf '%s\\n%s\\n' \"$TARNSIM_URL\" \"$TARNSIM_CA_FILE\""}, options);
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a string.
    EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
    return result.stdoutText;
}

class ReadyFileTest : public SimulatorTest {};

TEST_F(ReadyFileTest, HoldsTheAddressAndCaFileOnceListeningAndGoesAtTheStop) {
    // The apostrophe would end a single-quoted value early, and the spaces would split an unquoted
    // one.
    const fs::path dir = workDirectory() / "it's a dir";
    fs::create_directory(dir);
    const fs::path ready = dir / "tarnsim.env";
    const fs::path caFile = dir / "ca $HOME.pem";   // needs quoting in the shell
    std::ofstream(ready) << "TARNSIM_URL=stale\n";  // from an earlier run
    startSimulator(1, {"-ready-file", ready.string(), "-ca-file", caFile.string()});
    ASSERT_TRUE(waitForFile(ready));
    // Checks what a shell understands; the comparison after it pins the exact bytes.
    EXPECT_EQ(sourced(ready), simulator().baseUrl() + "\n" + caFile.string() + "\n");
    // In single quotes, the quote in it as '\''.
    EXPECT_EQ(fileText(ready), "TARNSIM_URL=" + simulator().baseUrl() + "\nTARNSIM_CA_FILE='" +
                                   workDirectory().string() + "/it'\\''s a dir/ca $HOME.pem'\n");
    // The programs work with what it says.
    EXPECT_EQ(tarnrepo({"-name", "ready"}).exitStatus, 0);
    // Written by renaming: no temporary file stays beside it.
    std::vector<std::string> names;
    // Directory order is unspecified, hence the sort before comparing.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ca $HOME.pem", "tarnsim.env"}));

    // The stop has to come first: the file may go only when the simulator ends, and status 0 shows
    // that SIGTERM is an orderly end.
    EXPECT_EQ(simulator().stop(SIGTERM), 0);
    EXPECT_FALSE(fs::exists(ready));
}

TEST_F(ReadyFileTest, WithPlainHttpTheCaFileIsEmpty) {
    const fs::path ready = workDirectory() / "ready";
    startSimulator(1, {"-plain", "-ready-file", ready.string()});
    ASSERT_TRUE(waitForFile(ready));
    // The variable is still assigned, only empty, so sourcing the file also clears a value the
    // shell had before.
    EXPECT_EQ(fileText(ready), "TARNSIM_URL=" + simulator().baseUrl() + "\nTARNSIM_CA_FILE=\n");
}

// tarnsim -user ... -pass ... COMMAND...: standard output is the command's
// alone, and the exit status is its.
testsupport::ProgramResult runWithCommand(const std::vector<std::string>& command,
                                          const std::vector<std::string>& before = {"--"}) {
    // -pass takes the name of an environment variable; the password itself is set under that name
    // in the environment below.
    std::vector<std::string> args = {"-user", userName, "-pass", passwordVariable, "-polls", "1"};
    // By default this gives "-polls 1 -- COMMAND"; with an empty list the command follows "-polls
    // 1" directly.
    args.insert(args.end(), before.begin(), before.end());
    args.insert(args.end(), command.begin(), command.end());
    testsupport::RunOptions options;
    // PATH lets the command and the tools in its scripts be found by bare name.
    options.environment = {{passwordVariable, password}, {"PATH", "/usr/bin:/bin"}};
    options.secret = password;
    return testsupport::runProgram(tarnsimPath, args, options);
}

TEST(CommandMode, RunsTheCommandAgainstAFreshSimulatorAndExitsWithItsStatus) {
    // The TARNSIM_ variables stay unexpanded in this string for the child shell, since only the
    // command's environment holds them. Each case appends the program name, and the binary goes to
    // /dev/null because only messages and status matter here.
    const std::string tarnbuild = "SSL_CERT_FILE=$TARNSIM_CA_FILE " + tarnbuildPath.string() + " -user " + userName +
                                  " -pass " + passwordVariable + " -url \"$TARNSIM_URL\" -o /dev/null -prog ";
    // The last two scripts need no tarnbuild. One prints grep's count of matching lines, 1, and
    // exits with 7, which must pass through unchanged. The other kills its own shell, and death by
    // a signal is reported as 128 plus its number, so 143 for SIGTERM.
    struct Case {
        std::string script;
        int status;
        std::string output;
    } cases[] = {
        {tarnbuild + "mbed_blinky", 0,
         "main.cpp:12: warning:unused variable 'count' [-Wunused-variable]\n"
         "led.cpp:31: warning:comparison of integer expressions of different signedness: 'int' and 'unsigned "
         "int' [-Wsign-compare]\nSuccess!\n"},
        {tarnbuild + "blinky_broken", 1,
         "main.cpp:14: error:'DigitalOutt' was not declared in this scope; did you mean 'DigitalOut'?\n"
         "main.cpp:19: error:'led' was not declared in this scope\nFailed!\n"},
        {"echo \"$TARNSIM_URL\" | grep -c '^https://127.0.0.1:[0-9]*/api/v2/$'; test -s \"$TARNSIM_CA_FILE\"; exit 7",
         7, "1\n"},
        {"kill -TERM $$", 128 + SIGTERM, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // Every case starts its own tarnsim, so nothing carries over from one script to the next.
        const auto result = runWithCommand({"/bin/sh", "-c", c.script});
        EXPECT_EQ(result.exitStatus, c.status) << result.stderrText;
        EXPECT_EQ(result.stdoutText, c.output);
    }
}

// The -c belongs to sh, so tarnsim has to stop reading options at the first word that is not one.
TEST(CommandMode, TheCommandMayFollowTheOptionsWithoutDashes) {
    const auto result = runWithCommand({"sh", "-c", "test -n \"$TARNSIM_URL\""}, {});
    EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
}

// 127 is the status shells use for a command that is not found, so scripts can tell it from a
// failed compile, which gives 1.
TEST(CommandMode, ACommandThatCannotStartGives127) {
    const auto result = runWithCommand({"/nonexistent/tarnbuild"});
    EXPECT_EQ(result.exitStatus, 127);
    EXPECT_NE(result.stderrText.find("tarnsim: cannot run /nonexistent/tarnbuild: No such file or directory"),
              std::string::npos)
        << result.stderrText;
    EXPECT_EQ(result.stdoutText, "");
}

TEST(Version, PrintsTheProjectsVersionAndSoDoTheManualPages) {
    // In the second set the port is not a number, yet the version is printed and nothing is
    // reported: -version wins over the options after it.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-version"}, {"--version", "-port", "x"}}) {
        const auto result = testsupport::runProgram(tarnsimPath, args);
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_EQ(result.stdoutText, std::string("tarnsim ") + TARN_VERSION + "\n");
        EXPECT_EQ(result.stderrText, "");
    }
    for (const std::string page : {"tarnbuild.1", "tarnrepo.1", "tarnsim.1"}) {
        // A page that is absent reads as empty text, so the search below fails and names the page.
        const std::string text = fileText(fs::path(TARN_BINARY_DIR) / "man" / page);
        EXPECT_NE(text.find(std::string("\"tarn ") + TARN_VERSION + "\""), std::string::npos) << page;
    }
}

}  // namespace
}  // namespace simulatortest
