#include "support/run_program.hpp"

#include "support/log_lines.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <system_error>

namespace testsupport {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path shell = "/bin/sh";

ProgramResult runScript(const std::string& script, const RunOptions& options = {}) {
    return runProgram(shell, {"-c", script}, options);
}

TEST(RunProgramTest, ReportsExitStatusOrSignal) {
    struct Case {
        const char* script;
        std::optional<int> exitStatus;
        std::optional<int> signal;
        const char* description;
    };
    const Case cases[] = {
        {"exit 0", 0, std::nullopt, "exit status 0"},          {"exit 3", 3, std::nullopt, "exit status 3"},
        {"exit 255", 255, std::nullopt, "exit status 255"},    {"kill -TERM $$", std::nullopt, SIGTERM, "signal 15"},
        {"kill -SEGV $$", std::nullopt, SIGSEGV, "signal 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto result = runScript(c.script);
        EXPECT_EQ(result.exitStatus, c.exitStatus);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.describe(), c.description);
    }
}

TEST(RunProgramTest, PassesArgumentsUnchanged) {
    const auto result = runProgram(shell, {"-c", R"(printf '[%s]' "$0" "$@")", "zero", "a b", "", "-x", "$HOME"});
    EXPECT_EQ(result.stdoutText, "[zero][a b][][-x][$HOME]");
}

TEST(RunProgramTest, SeparateStreamsOrMergedInOrder) {
    const std::string script = "echo one; echo two >&2; echo three; echo four >&2";

    const auto separate = runScript(script);
    EXPECT_EQ(separate.stdoutText, "one\nthree\n");
    EXPECT_EQ(separate.stderrText, "two\nfour\n");
    EXPECT_EQ(separate.mergedText, "");

    const auto merged = runScript(script, {.merged = true});
    EXPECT_EQ(merged.mergedText, "one\ntwo\nthree\nfour\n");
    EXPECT_EQ(merged.stdoutText, "");
    EXPECT_EQ(merged.stderrText, "");
}

TEST(RunProgramTest, FeedsStandardInputOrGivesDevNull) {
    struct Case {
        const char* name;
        std::optional<std::string> input;
        std::string expected;
    };
    const Case cases[] = {
        {"text", "secret line\nsecond\n", "secret line\nsecond\n"},
        {"empty", "", ""},
        {"absent", std::nullopt, ""},
        // Far more than a pipe holds, so writing and reading must interleave.
        {"large", std::string(3 << 20, 'z'), std::string(3 << 20, 'z')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = runScript("cat; echo end >&2", {.stdinText = c.input, .timeout = 20s});
        EXPECT_EQ(result.exitStatus, 0);
        EXPECT_TRUE(result.stdoutText == c.expected) << "got " << result.stdoutText.size() << " bytes";
        EXPECT_EQ(result.stderrText, "end\n");
    }
}

TEST(RunProgramTest, ChildThatIgnoresStandardInputDoesNotHurtTheTest) {
    const auto result = runScript("exit 4", {.stdinText = std::string(1 << 20, 'x')});
    EXPECT_EQ(result.exitStatus, 4);
}

TEST(RunProgramTest, LargeOutputOnBothStreamsDoesNotDeadlock) {
    const auto result = runScript(
        "i=0; while [ $i -lt 4000 ]; do echo 'line of output here'; "
        "echo 'line of error output' >&2; i=$((i+1)); done",
        {.timeout = 20s});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(lines(result.stdoutText).size(), 4000U);
    EXPECT_EQ(lines(result.stderrText).size(), 4000U);
}

TEST(RunProgramTest, EnvironmentHoldsOnlyTheGivenVariables) {
    ASSERT_EQ(::setenv("TARN_TEST_LEAK_CHECK", "leaked", 1), 0);
    const auto result = runScript("env", {.environment = {{"FOO", "bar"}, {"EMPTY", ""}, {"SPACED", "a b"}}});
    ::unsetenv("TARN_TEST_LEAK_CHECK");

    auto variables = lines(result.stdoutText);
    // The shell itself exports PWD.
    std::erase_if(variables, [](const std::string& line) { return line.starts_with("PWD="); });
    std::ranges::sort(variables);
    EXPECT_EQ(variables, (std::vector<std::string>{"EMPTY=", "FOO=bar", "SPACED=a b"}));
}

TEST(RunProgramTest, RunsInTheGivenWorkingDirectory) {
    const auto directory = std::filesystem::canonical(std::filesystem::temp_directory_path());
    const auto result = runScript("pwd -P", {.workingDirectory = directory});
    EXPECT_EQ(result.stdoutText, directory.string() + "\n");
}

TEST(RunProgramTest, RelativeProgramCountsFromTheCallersDirectory) {
    const auto relativeShell = std::filesystem::relative(shell);
    ASSERT_TRUE(relativeShell.is_relative());
    const auto result =
        runProgram(relativeShell, {"-c", R"(tr '\0' '\n' < /proc/$$/cmdline)"}, {.workingDirectory = "/proc"});
    EXPECT_EQ(result.exitStatus, 0) << result.stderrText;
    EXPECT_EQ(lines(result.stdoutText).at(0), relativeShell.string()) << "argv[0] is the path as given";
}

TEST(RunProgramTest, TimeoutKillsTheWholeProcessGroup) {
    // The shell forks `sleep`, which holds the output pipe open: only killing
    // the group lets the run end.
    const auto result = runScript("echo started; sleep 30; echo finished", {.timeout = 300ms});
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_EQ(result.exitStatus, std::nullopt);
    EXPECT_EQ(result.stdoutText, "started\n");
    EXPECT_GE(result.duration, 300ms);
    EXPECT_LT(result.duration, 5s);
    EXPECT_EQ(result.describe(), "signal 9 after timeout");
}

TEST(RunProgramTest, ChildThatClosesItsOutputButRunsOnIsStillTimedOut) {
    const auto result = runScript("exec >&- 2>&-; sleep 30", {.timeout = 300ms});
    EXPECT_TRUE(result.timedOut);
    EXPECT_EQ(result.signal, SIGKILL);
    EXPECT_LT(result.duration, 5s);
}

TEST(RunProgramTest, MeasuresWallClockDuration) {
    const auto result = runScript("sleep 0.3");
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_GE(result.duration, 300ms);
    EXPECT_LT(result.duration, 5s);
}

TEST(RunProgramTest, MissingProgramThrows) {
    EXPECT_THROW(runProgram("/nonexistent/program", {}), std::system_error);
    EXPECT_THROW(runScript("true", {.workingDirectory = "/nonexistent/directory"}), std::system_error);
}

TEST(RunProgramTest, SecretInAnyOutputFailsTheTest) {
    struct Case {
        const char* script;
        bool merged;
    };
    const Case cases[] = {
        {"echo 'password: hunter2'", false},
        {"echo 'hunter2' >&2", false},
        {"echo xhunter2x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_NONFATAL_FAILURE(runScript(c.script, {.merged = c.merged, .secret = "hunter2"}), "the secret appeared");
    }
}

TEST(RunProgramTest, PasswordsOfAddressesAndProxiesCountAsSecrets) {
    struct Case {
        const char* what;
        std::string address;  // an argument, or with proxyVariable its value
        std::string proxyVariable;
        const char* shown;
    };
    const Case cases[] = {
        {"argument", "http://u:url-pw@127.0.0.1/api/v2/", "", "url-pw"},
        {"argument, decoded", "https://u:p%40ss@h/", "", "p@ss"},
        {"argument, as written", "https://u:p%40ss@h/", "", "p%40ss"},
        {"proxy with scheme", "http://u:proxy-pw@p:3128", "HTTPS_PROXY", "proxy-pw"},
        {"proxy without scheme", "u:proxy-pw@p:3128", "https_proxy", "proxy-pw"},
        {"plain proxy", "u:proxy-pw@p:3128", "http_proxy", "proxy-pw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        std::vector<std::string> args = {"-c", std::string("echo '") + c.shown + "'", "sh"};
        if (c.proxyVariable.empty()) {
            args.push_back(c.address);
        } else {
            options.environment[c.proxyVariable] = c.address;
        }
        EXPECT_NONFATAL_FAILURE(runProgram(shell, args, options), "the secret appeared");
    }
}

TEST(RunProgramTest, RedactedAddressesPassQuietly) {
    // A failure here would fail this test itself.
    // The text to show comes from a variable that is no proxy setting: as an
    // argument, its own addresses would count.
    RunOptions options;
    options.environment["HTTPS_PROXY"] = "http://u:proxy-pw@p:3128";
    options.environment["TARN_NOTE"] = "http://u:***@p:3128 http://u:***@h/ u:not-a-proxy@p";
    const auto result = runProgram(shell, {"-c", "echo \"$TARN_NOTE\"", "sh", "http://u:url-pw@h/"}, options);
    EXPECT_EQ(result.exitStatus, 0);
}

TEST(RunProgramTest, SecretAbsentPassesQuietly) {
    // A failure here would fail this test itself.
    const auto result = runScript("echo hunter; echo 2 >&2", {.secret = "hunter2"});
    EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
}  // namespace testsupport
