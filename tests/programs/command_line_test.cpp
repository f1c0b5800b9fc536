// Runs tarnbuild as a subprocess against a fake compile service and checks how
// it reads its command line and where its password comes from. Every run
// passes the password as RunOptions::secret, so the runner fails the test if
// the password shows up in anything tarnbuild writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "support/case_name.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

using testsupport::ProgramResult;
using testsupport::RunOptions;

const std::string startPath = "/api/v2/tasks/compiler/start/";
const std::string statusPrefix = "/api/v2/tasks/compiler/output/";

// A compile that starts and reports completion, without success, at the first
// poll: tarnbuild prints the status, downloads nothing and exits with 1.
const std::string startReplyBody = R"({"code": 200, "result": {"data": {"task_id": "t1"}}})";
const std::string statusReplyBody = R"({"code": 200, "result": {"data": {"task_id": "t1", "task_complete": true,)"
                                    R"( "compilation_success": false, "task_status": "failed", "new_messages": []}}})";
const std::string compiledStdout = "failed\n";
const std::string defaultStartBody = "platform=mbed-lpc1768&program=mbed_blinky";

const std::string prompt = "userpass?\n";

// Stands for the fake's base address in argument tables.
const std::string baseToken = "<BASE>";

std::string usageListing() {
    return std::string("Usage of ") + TARNBUILD_PATH +
           ":\n"
           "  -debug\n    \tdebug mode\n"
           "  -o string\n    \tsave file name\n"
           "  -pass string\n    \tpass code\n"
           "  -platform string\n    \tplatform (default \"mbed-lpc1768\")\n"
           "  -prog string\n    \tprogram name or Repo URL (default \"mbed_blinky\")\n"
           "  -url string\n    \tapi url\n"
           "  -user string\n    \tuser name\n"
           "  -userpass string\n    \tuser password\n"
           "  -verbose\n    \tverbose mode\n";
}

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix) {
    return std::any_of(lines.begin(), lines.end(),
                       [&prefix](const std::string& line) { return line.starts_with(prefix); });
}

// Test listings show a case by its name rather than as raw bytes.
template <class Case>
requires requires(const Case& c) {
    c.name;
}
void PrintTo(const Case& testCase, std::ostream* out) {
    *out << testCase.name;
}

// A fake service that completes every compile at once, and a way to run
// tarnbuild against it.
class TarnbuildRun : public testing::Test {
protected:
    TarnbuildRun() {
        service.route("POST", startPath, fake::Reply::json(200, startReplyBody));
        service.routePrefix("GET", statusPrefix, fake::Reply::json(200, statusReplyBody));
    }

    // The arguments with baseToken, alone or after "=", replaced by the
    // fake's base address.
    std::vector<std::string> withBase(std::vector<std::string> args) const {
        for (std::string& arg : args) {
            if (arg.ends_with(baseToken)) {
                arg.replace(arg.size() - baseToken.size(), baseToken.size(), service.baseUrl());
            }
        }
        return args;
    }

    ProgramResult run(const std::vector<std::string>& args, const RunOptions& options) const {
        return testsupport::runProgram(TARNBUILD_PATH, withBase(args), options);
    }

    // Runs with the given password (kept secret) and stdin text.
    ProgramResult runWithSecret(const std::vector<std::string>& args, const std::string& password,
                                std::optional<std::string> stdinText = std::nullopt, bool merged = false) const {
        RunOptions options;
        options.secret = password;
        options.stdinText = std::move(stdinText);
        options.merged = merged;
        return run(args, options);
    }

    // The body of the first start request, after checking there was one.
    std::string startBody() const {
        const auto requests = service.requests();
        if (requests.empty() || requests.front().path != startPath) {
            ADD_FAILURE() << "the first request was not a compile start";
            return {};
        }
        return requests.front().body;
    }

    fake::FakeService service{fake::Scheme::Http};
};

// ---- Help and option errors ---------------------------------------------------

// Every usage run sets the address of the fake first and feeds a password
// line, so a run that goes on past parsing shows up as a request or a prompt.
const std::vector<std::string> usagePreamble = {"-url", baseToken};
const std::string usageSecret = "never-used-pw";

struct UsageCase {
    std::string name;
    std::vector<std::string> args;
    std::string message;  // the line before the usage listing; empty for help
};

class CommandLineUsage : public TarnbuildRun, public testing::WithParamInterface<UsageCase> {};

TEST_P(CommandLineUsage, PrintsUsageToStandardErrorAndExitsWithTwo) {
    std::vector<std::string> args = usagePreamble;
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult result = runWithSecret(args, usageSecret, usageSecret + "\n");

    ASSERT_EQ(result.exitStatus, 2) << result.describe();
    const std::string messageLine = GetParam().message.empty() ? "" : GetParam().message + "\n";
    EXPECT_EQ(result.stderrText, messageLine + usageListing());
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(service.requestCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(CommandLineHelp, CommandLineUsage,
                         testing::Values(UsageCase{"OneDashH", {"-h"}, ""}, UsageCase{"OneDashHelp", {"-help"}, ""},
                                         UsageCase{"TwoDashesH", {"--h"}, ""},
                                         UsageCase{"TwoDashesHelp", {"--help"}, ""},
                                         // Options after the help request are not looked at.
                                         UsageCase{"HelpBeforeUnknownOption", {"-h", "-x"}, ""}),
                         testsupport::CaseName{});

INSTANTIATE_TEST_SUITE_P(
    CommandLineErrors, CommandLineUsage,
    testing::Values(
        UsageCase{"UnknownOption", {"-x"}, "flag provided but not defined: -x"},
        UsageCase{"UnknownOptionTwoDashesWithValue", {"--x=1"}, "flag provided but not defined: -x"},
        UsageCase{"ThreeDashes", {"---x"}, "bad flag syntax: ---x"},
        UsageCase{"EqualsInsteadOfName", {"-=x"}, "bad flag syntax: -=x"},
        UsageCase{"TextOptionLastWithoutValue", {"-prog"}, "flag needs an argument: -prog"},
        UsageCase{"TwoDashTextOptionLastWithoutValue", {"--prog"}, "flag needs an argument: -prog"},
        UsageCase{"BadTruthValue", {"-debug=maybe"}, R"(invalid boolean value "maybe" for -debug: parse error)"},
        UsageCase{
            "BadTruthValueTwoDashes", {"--debug=maybe"}, R"(invalid boolean value "maybe" for -debug: parse error)"},
        // The first error ends parsing; the later one is not reported.
        UsageCase{"FirstErrorWins", {"-y", "---z"}, "flag provided but not defined: -y"}),
    testsupport::CaseName{});

// ---- Option values reaching the service ----------------------------------------

const std::string valuesPassword = "values-pw";

struct ValuesCase {
    std::string name;
    std::vector<std::string> args;  // -userpass is added in front
    std::string startBody;
};

class CommandLineValues : public TarnbuildRun, public testing::WithParamInterface<ValuesCase> {};

TEST_P(CommandLineValues, StartRequestCarriesTheParsedValues) {
    std::vector<std::string> args = {"-userpass", valuesPassword};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult result = runWithSecret(args, valuesPassword);

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, compiledStdout);
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(startBody(), GetParam().startBody);
}

INSTANTIATE_TEST_SUITE_P(
    CommandLineOptions, CommandLineValues,
    testing::Values(
        ValuesCase{"Defaults", {"-url", baseToken}, defaultStartBody},
        ValuesCase{
            "ValuesAfterEquals", {"-url=" + baseToken, "-prog=hello", "-platform=K64F"}, "platform=K64F&program=hello"},
        ValuesCase{"ValuesAsNextArgument",
                   {"-url", baseToken, "-prog", "hello", "-platform", "K64F"},
                   "platform=K64F&program=hello"},
        ValuesCase{
            "TwoDashes", {"--url", baseToken, "--prog", "hello", "--platform=K64F"}, "platform=K64F&program=hello"},
        ValuesCase{
            "NextArgumentTakenEvenWithDash", {"-url", baseToken, "-prog", "-x"}, "platform=mbed-lpc1768&program=-x"},
        ValuesCase{"NextArgumentTakenEvenIfDoubleDash",
                   {"-url", baseToken, "-prog", "--", "-platform", "K64F"},
                   "platform=K64F&program=--"},
        ValuesCase{
            "LastOccurrenceWins", {"-url", baseToken, "-prog", "a", "-prog", "b"}, "platform=mbed-lpc1768&program=b"},
        ValuesCase{"ValueWithEqualsSign", {"-url", baseToken, "-prog=a=b"}, "platform=mbed-lpc1768&program=a%3Db"},
        ValuesCase{"RepositoryAddress",
                   {"-url", baseToken, "-prog", "https://example.com/r"},
                   "platform=mbed-lpc1768&repo=https%3A%2F%2Fexample.com%2Fr"},
        // Parsing stops at the first non-option, at "-" and after "--"; what
        // follows is ignored even when it looks like an option.
        ValuesCase{"StopsAtNonOption", {"-url", baseToken, "extra", "-prog", "zzz"}, defaultStartBody},
        ValuesCase{"StopsAtLoneDash", {"-url", baseToken, "-", "-prog", "zzz"}, defaultStartBody},
        ValuesCase{"StopsAfterDoubleDash", {"-url", baseToken, "--", "-prog", "zzz"}, defaultStartBody},
        ValuesCase{"HelpAfterNonOptionIgnored", {"-url", baseToken, "extra", "-h"}, defaultStartBody},
        // A truth option takes no next argument: "false" is a non-option.
        ValuesCase{"TruthOptionStopsAtFollowingWord",
                   {"-url", baseToken, "-verbose", "false", "-prog", "zzz"},
                   defaultStartBody}),
    testsupport::CaseName{});

class CommandLineRun : public TarnbuildRun {};

// A proxy that refuses every tunnel: the default address is reached only
// through it, so no test ever leaves this machine.
struct RefusingProxy {
    fake::RawServer server{fake::RawReply{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}};

    std::string firstRequestLine() const {
        const auto requests = server.requests();
        return requests.empty() ? std::string() : requests.front().substr(0, requests.front().find("\r\n"));
    }
};

TEST_F(CommandLineRun, EmptyUrlKeepsDefaultAddress) {
    RefusingProxy proxy;
    RunOptions options;
    options.secret = valuesPassword;
    options.environment = {{"HTTPS_PROXY", proxy.server.origin()}};
    const ProgramResult result = run({"-userpass", valuesPassword, "-url", baseToken, "-url=", "-debug"}, options);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(service.requestCount(), 0U);
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(proxy.firstRequestLine(), "CONNECT " TARN_API_HOST ":443 HTTP/1.1");
    const auto log = testsupport::logLines(result.stderrText);
    ASSERT_EQ(log.size(), 3U) << result.stderrText;
    EXPECT_EQ(log[1], "https://" TARN_API_HOST "/api/v2/tasks/compiler/start/");
    EXPECT_TRUE(log[2].starts_with("Post https://" TARN_API_HOST "/api/v2/tasks/compiler/start/: ")) << log[2];
}

TEST_F(CommandLineRun, TakesTheProxyFromTheEnvironmentButReachesLoopbackDirectly) {
    struct Case {
        std::map<std::string, std::string> environment;
        bool proxied;
    } cases[] = {
        {{{"HTTPS_PROXY", "PROXY"}}, true},
        {{{"https_proxy", "PROXY"}}, true},
        {{{"HTTP_PROXY", "PROXY"}}, true},
        {{{"http_proxy", "PROXY"}}, true},
        {{{"HTTPS_PROXY", ""}, {"HTTP_PROXY", "PROXY"}}, true},
        {{{"HTTPS_PROXY", "http://127.0.0.1:1"}}, false},
        {{}, false},
    };
    for (const auto& c : cases) {
        RefusingProxy proxy;
        RunOptions options;
        options.secret = valuesPassword;
        for (const auto& [name, value] : c.environment) {
            options.environment[name] = value == "PROXY" ? proxy.server.origin() : value;
        }
        // The default address goes through the proxy (when one is named);
        // the fake on 127.0.0.1 is always reached directly.
        if (c.proxied) {
            run({"-userpass", valuesPassword}, options);
            EXPECT_EQ(proxy.firstRequestLine(), "CONNECT " TARN_API_HOST ":443 HTTP/1.1");
        }
        const ProgramResult direct = run({"-userpass", valuesPassword, "-url", baseToken}, options);
        EXPECT_EQ(direct.stdoutText, compiledStdout) << direct.describe();
        EXPECT_EQ(proxy.server.requests().size(), c.proxied ? 1U : 0U);
    }
}

TEST_F(CommandLineRun, DebugShowsARepositoryAddressWithItsPasswordAsStars) {
    // The runner fails the test by itself if "repo-secret" shows anywhere.
    const std::string repository = "https://u:repo-secret@example.test/o/r";
    const ProgramResult result =
        runWithSecret({"-userpass", valuesPassword, "-url", baseToken, "-prog", repository, "-debug"}, valuesPassword);
    EXPECT_EQ(result.stdoutText, compiledStdout) << result.describe();
    const auto log = testsupport::logLines(result.stderrText);
    EXPECT_TRUE(contains(log, "map[platform:[mbed-lpc1768] repo:[https://u:***@example.test/o/r]]"))
        << result.stderrText;
    EXPECT_EQ(startBody(), "platform=mbed-lpc1768&repo=https%3A%2F%2Fu%3Arepo-secret%40example.test%2Fo%2Fr");
}

TEST_F(CommandLineRun, AnAddressEchoedByTheServiceShowsItsPasswordAsStars) {
    // The answers hand the repository address back as it stands, inside JSON
    // strings with escaped slashes, and in a compiler message; the download
    // request carries it form-encoded. The service still receives the
    // password; no line tarnbuild writes shows it.
    const std::string repository = "https://u:repo-secret@example.test/o/r";
    const std::string escaped = R"(https:\/\/u:repo-secret@example.test\/o\/r)";
    service.route(
        "POST", startPath,
        fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_id":"t1","program":")" + repository + R"("}}})"));
    service.routePrefix(
        "GET", statusPrefix,
        fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,)"
                               R"("compilation_success":true,"task_status":"done","binary":"fw.bin",)"
                               R"("program":")" +
                                   escaped + R"(","new_messages":[{"type":"Error","message":"cannot fetch )" +
                                   repository + R"("}]}}})"));
    service.route("GET", "/api/v2/tasks/compiler/bin/", fake::Reply{.body = "binary"});
    testsupport::ScratchDirectory directory;
    RunOptions options;
    options.secret = valuesPassword;
    options.workingDirectory = directory.path();

    const ProgramResult result =
        run({"-userpass", valuesPassword, "-url", baseToken, "-prog", repository, "-debug"}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.describe();
    EXPECT_EQ(result.stdoutText, "cannot fetch https://u:***@example.test/o/r\ndone\n");
    const auto log = testsupport::logLines(result.stderrText);
    EXPECT_TRUE(
        contains(log, R"({"code":200,"result":{"data":{"task_id":"t1","program":"https://u:***@example.test/o/r"}}})"))
        << result.stderrText;
    EXPECT_TRUE(anyStartsWith(log, service.baseUrl() + "tasks/compiler/bin/?")) << result.stderrText;
    EXPECT_NE(result.stderrText.find("program=https%3A%2F%2Fu%3A***%40example.test%2Fo%2Fr"), std::string::npos)
        << result.stderrText;
    EXPECT_NE(result.stderrText.find(R"(https:\/\/u:***@example.test\/o\/r)"), std::string::npos) << result.stderrText;

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_NE(requests.back().query.find("program=https%3A%2F%2Fu%3Arepo-secret%40example.test%2Fo%2Fr"),
              std::string::npos)
        << requests.back().query;
}

// ---- Debug mode -----------------------------------------------------------------

const std::string debugPassword = "debug-pw";

struct DebugCase {
    std::string name;
    std::vector<std::string> args;  // after -userpass and -url
    bool debugOn;
};

class CommandLineDebug : public TarnbuildRun, public testing::WithParamInterface<DebugCase> {};

TEST_P(CommandLineDebug, DebugLinesOnlyInDebugModeAndStandardOutputUnchanged) {
    std::vector<std::string> args = {"-userpass", debugPassword, "-url", baseToken};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const ProgramResult result = runWithSecret(args, debugPassword);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, compiledStdout);
    // Options after "-debug false" are ignored, so the start is the default one.
    EXPECT_EQ(startBody(), defaultStartBody);
    if (!GetParam().debugOn) {
        EXPECT_EQ(result.stderrText, "");
        return;
    }
    const auto log = testsupport::logLines(result.stderrText);
    EXPECT_TRUE(contains(log, "map[platform:[mbed-lpc1768] program:[mbed_blinky]]")) << result.stderrText;
    EXPECT_TRUE(contains(log, service.baseUrl() + "tasks/compiler/start/")) << result.stderrText;
    EXPECT_TRUE(anyStartsWith(log, "&{200 OK 200 HTTP/1.1 1 1 map[")) << result.stderrText;
    EXPECT_TRUE(contains(log, startReplyBody)) << result.stderrText;
}

INSTANTIATE_TEST_SUITE_P(
    CommandLineDebugMode, CommandLineDebug,
    testing::Values(DebugCase{"Absent", {}, false}, DebugCase{"Bare", {"-debug"}, true},
                    DebugCase{"TwoDashes", {"--debug"}, true}, DebugCase{"EqualsTrue", {"-debug=true"}, true},
                    DebugCase{"EqualsOne", {"-debug=1"}, true}, DebugCase{"EqualsFalse", {"-debug=false"}, false},
                    DebugCase{"EqualsZero", {"-debug=0"}, false},
                    DebugCase{"LastOccurrenceWins", {"-debug", "-debug=F"}, false},
                    // "false" is not a value here but the first non-option.
                    DebugCase{"SeparateFalseIsNotAValue", {"-debug", "false", "-prog", "zzz"}, true}),
    testsupport::CaseName{});

// ---- Password sources ---------------------------------------------------------

const std::string promptedPassword = "typed-pw";
const std::string passVariable = "TARN_TEST_PASS";

struct SourceCase {
    std::string name;
    std::vector<std::string> args;  // after -url
    std::map<std::string, std::string> environment;
    std::string password;       // the one expected in the Authorization header
    std::string authorization;  // "Basic " + base64(user ":" password)
    int prompts;
};

class PasswordSource : public TarnbuildRun, public testing::WithParamInterface<SourceCase> {};

TEST_P(PasswordSource, EveryRequestCarriesTheCredentials) {
    std::vector<std::string> args = {"-url", baseToken};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    RunOptions options;
    options.environment = GetParam().environment;
    options.stdinText = promptedPassword + "\n";  // read only when tarnbuild prompts
    options.secret = GetParam().password;
    const ProgramResult result = run(args, options);

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, repeated(prompt, GetParam().prompts) + compiledStdout);
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);  // start and one status poll
    for (const auto& request : requests) {
        EXPECT_EQ(request.header("Authorization"), GetParam().authorization) << request.target;
    }
}

INSTANTIATE_TEST_SUITE_P(
    PasswordSources, PasswordSource,
    testing::Values(
        SourceCase{"UserpassWithoutUser", {"-userpass", "opt-pw"}, {}, "opt-pw", "Basic Om9wdC1wdw==", 0},
        SourceCase{
            "UserAndUserpass", {"-user", "alice", "-userpass", "opt-pw"}, {}, "opt-pw", "Basic YWxpY2U6b3B0LXB3", 0},
        SourceCase{
            "PasswordWithColonAndSpace", {"-user", "bob", "-userpass", "p:w d"}, {}, "p:w d", "Basic Ym9iOnA6dyBk", 0},
        // The variable must not even be read: its value differs.
        SourceCase{"UserpassWinsOverPass",
                   {"-userpass", "opt-pw", "-pass", passVariable},
                   {{passVariable, "env-pw"}},
                   "opt-pw",
                   "Basic Om9wdC1wdw==",
                   0},
        SourceCase{
            "PassReadsVariableWhole", {"-pass", passVariable}, {{passVariable, " a b "}}, " a b ", "Basic OiBhIGIg", 0},
        SourceCase{"PassVariableUnsetPrompts", {"-pass", passVariable}, {}, promptedPassword, "Basic OnR5cGVkLXB3", 1},
        SourceCase{"PassVariableEmptyPrompts",
                   {"-pass", passVariable},
                   {{passVariable, ""}},
                   promptedPassword,
                   "Basic OnR5cGVkLXB3",
                   1},
        // A name holding "=" names no variable, though glibc's lookup would
        // find "leaked" in the entry TARN_TEST_PASS=x=leaked.
        SourceCase{"PassNameWithEqualsSignPrompts",
                   {"-pass", passVariable + "=x"},
                   {{passVariable, "x=leaked"}},
                   promptedPassword,
                   "Basic OnR5cGVkLXB3",
                   1},
        SourceCase{"EmptyUserpassPrompts", {"-userpass="}, {}, promptedPassword, "Basic OnR5cGVkLXB3", 1},
        SourceCase{"NoOptionPrompts", {}, {}, promptedPassword, "Basic OnR5cGVkLXB3", 1}),
    testsupport::CaseName{});

// ---- The prompt ---------------------------------------------------------------

struct PromptCase {
    std::string name;
    std::string input;
    std::string password;
    std::string authorization;  // "Basic " + base64(":" password)
    int prompts;
};

class PasswordPrompt : public TarnbuildRun, public testing::WithParamInterface<PromptCase> {};

TEST_P(PasswordPrompt, FirstWordOfFirstNonBlankLineIsThePassword) {
    const ProgramResult result = runWithSecret({"-url", baseToken}, GetParam().password, GetParam().input);

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, repeated(prompt, GetParam().prompts) + compiledStdout);
    EXPECT_EQ(result.stderrText, "");
    const auto requests = service.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.front().header("Authorization"), GetParam().authorization);
}

INSTANTIATE_TEST_SUITE_P(
    PasswordLines, PasswordPrompt,
    testing::Values(PromptCase{"OneWord", "typed\n", "typed", "Basic OnR5cGVk", 1},
                    PromptCase{"FirstOfTwoWords", "two words\n", "two", "Basic OnR3bw==", 1},
                    PromptCase{"LeadingWhiteSpaceSkipped", " \tlead trail\n", "lead", "Basic OmxlYWQ=", 1},
                    PromptCase{"BlankLinesPromptAgain", "\n \t \n\nlate\n", "late", "Basic OmxhdGU=", 4},
                    PromptCase{"LastLineWithoutLineFeed", "\nfinal", "final", "Basic OmZpbmFs", 2},
                    PromptCase{"LaterLinesUnread", "typed\nsecond\n", "typed", "Basic OnR5cGVk", 1}),
    testsupport::CaseName{});

struct EndCase {
    std::string name;
    std::optional<std::string> input;  // nullopt: standard input is /dev/null
    int prompts;
};

class PasswordInputEnds : public TarnbuildRun, public testing::WithParamInterface<EndCase> {
protected:
    ProgramResult runToEnd(bool merged) const {
        RunOptions options;
        options.stdinText = GetParam().input;
        options.merged = merged;
        return run({"-url", baseToken}, options);
    }
};

TEST_P(PasswordInputEnds, FatalLogAfterThePromptsAndNoRequest) {
    const ProgramResult result = runToEnd(false);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, repeated(prompt, GetParam().prompts));
    const auto log = testsupport::logLines(result.stderrText);
    ASSERT_EQ(log.size(), 1U) << result.stderrText;
    EXPECT_NE(log[0].find("standard input ended"), std::string::npos) << log[0];
    EXPECT_EQ(service.requestCount(), 0U);
}

TEST_P(PasswordInputEnds, MergedOutputHasThePromptsBeforeTheLog) {
    const ProgramResult result = runToEnd(true);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    const std::string prompts = repeated(prompt, GetParam().prompts);
    ASSERT_TRUE(result.mergedText.starts_with(prompts)) << result.mergedText;
    const auto log = testsupport::logLines(result.mergedText.substr(prompts.size()));
    ASSERT_EQ(log.size(), 1U) << result.mergedText;
    EXPECT_NE(log[0].find("standard input ended"), std::string::npos) << log[0];
}

INSTANTIATE_TEST_SUITE_P(PasswordEndOfInput, PasswordInputEnds,
                         testing::Values(EndCase{"DevNull", std::nullopt, 1}, EndCase{"EmptyInput", "", 1},
                                         EndCase{"BlankLinesThenEnd", "\n \t\n", 3}),
                         testsupport::CaseName{});

// With both streams on one pipe, the prompt comes first, then the debug log
// lines, then the compile's status line.
class PasswordRun : public TarnbuildRun {};

TEST_F(PasswordRun, PromptBeforeDebugLinesWhenMerged) {
    const ProgramResult result =
        runWithSecret({"-url", baseToken, "-debug"}, debugPassword, debugPassword + "\n", true);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    ASSERT_TRUE(result.mergedText.starts_with(prompt)) << result.mergedText;
    ASSERT_TRUE(result.mergedText.ends_with(compiledStdout)) << result.mergedText;
    const std::string between =
        result.mergedText.substr(prompt.size(), result.mergedText.size() - prompt.size() - compiledStdout.size());
    const auto log = testsupport::logLines(between);  // fails on any line that is not a log line
    ASSERT_FALSE(log.empty()) << result.mergedText;
    EXPECT_EQ(log.front(), "map[platform:[mbed-lpc1768] program:[mbed_blinky]]");
    EXPECT_EQ(service.requests().front().header("Authorization"), "Basic OmRlYnVnLXB3");
}

}  // namespace
