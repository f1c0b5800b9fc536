// Runs tarnbuild against the fake compile service and checks what it sends,
// prints and writes: the start form, the poll rhythm and time limit, message
// rendering, the final status, the binary download and the failure paths.
#include "fake_service/fake_service.hpp"
#include "support/file_contents.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/temporary_directory.hpp"
#include "text/ascii.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::ProgramResult;
using text::appendHex;

const fs::path certDir = TARN_TEST_CERT_DIR;
const fs::path tarnbuildPath = TARNBUILD_PATH;

const std::string userName = "ada";
const std::string password = "Tr0ub4dor&3 horse";
// "Basic " + base64("ada:Tr0ub4dor&3 horse").
const std::string expectedAuthorization = "Basic YWRhOlRyMHViNGRvciYzIGhvcnNl";
const std::string platform = "K64F";
const std::string taskId = "task-42_a.b~c";

const std::string startPath = "/api/v2/tasks/compiler/start/";
const std::string pollPath = "/api/v2/tasks/compiler/output/";
const std::string binPath = "/api/v2/tasks/compiler/bin/";
const std::string startTarget = "POST " + startPath;
const std::string pollTarget = "GET " + pollPath + taskId;

std::string binTarget(const std::string& query) {
    return "GET " + binPath + "?" + query;
}

// The field dump of a Response decoded from nothing.
const std::string emptyResponseDump = "{0 {{     false false []  {0 0 0 0 0 0} 0}}}";

// ---------------------------------------------------------------------------
// JSON answers of the service

// `text` as a JSON string literal.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            out += "\\u00";
            appendHex(out, byte, 2);
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One "new_messages" element. The members the program ignores always carry
// values, so that rendering them by mistake shows.
struct Message {
    std::string severity{};
    std::string message{};
    std::string type{};
    std::string file{};
    std::string line{};

    std::string json() const {
        return "{\"severity\":" + quoted(severity) + ",\"message\":" + quoted(message) + ",\"type\":" + quoted(type) +
               ",\"file\":" + quoted(file) + ",\"line\":" + quoted(line) +
               R"(,"percent":33.3,"action":"Compile","text":"IGNORED TEXT","col":7})";
    }
};

// A status poll answer ("tasks/compiler/output/...").
struct Answer {
    bool complete = true;
    bool success = true;
    std::string status = "Success!";
    std::string binary = "BUILD/K64F/GCC_ARM/blinky.bin";
    std::string program = "blinky";
    std::string task = taskId;
    std::vector<Message> messages{};

    std::string json() const {
        std::string list;
        for (const auto& message : messages) {
            if (!list.empty()) list += ",";
            list += message.json();
        }
        return std::string(R"({"code":200,"result":{"data":{"task_complete":)") + (complete ? "true" : "false") +
               ",\"new_messages\":[" + list + "],\"task_status\":" + quoted(status) +
               ",\"compilation_success\":" + (success ? "true" : "false") + ",\"binary\":" + quoted(binary) +
               ",\"program\":" + quoted(program) + ",\"task_id\":" + quoted(task) + "}}}";
    }
};

// The download query for Answer's defaults.
const std::string defaultQuery = "binary=BUILD%2FK64F%2FGCC_ARM%2Fblinky.bin&program=blinky&task_id=task-42_a.b~c";
const std::string defaultFile = "blinky.bin";
// Bytes a text comparison would cut short or mangle.
const std::string binaryBytes(
    "\x7f"
    "ELF\0\x01\xff\r\n",
    9);

std::string startAnswer() {
    return R"({"code":200,"result":{"data":{"task_id":")" + taskId + R"(","task_complete":false,"new_messages":[]}}})";
}

// ---------------------------------------------------------------------------
// Scenario plumbing

// Sets the process's file creation mask for its lifetime; the child
// inherits it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// When each request reached a handler, by path, for checks on the poll rhythm.
class ArrivalLog {
public:
    struct Arrival {
        std::string path;
        Clock::time_point time;
    };

    fake::Handler timed(fake::Handler inner) {
        return [this, inner = std::move(inner)](const fake::RecordedRequest& request) {
            {
                const std::lock_guard lock(mutex_);
                arrivals_.push_back({request.path, Clock::now()});
            }
            return inner(request);
        };
    }
    fake::Handler timed(fake::Reply reply) {
        return timed([reply = std::move(reply)](const fake::RecordedRequest&) { return reply; });
    }

    std::vector<Clock::time_point> timesOf(const std::string& pathPrefix) const {
        const std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& arrival : arrivals_) {
            if (arrival.path.starts_with(pathPrefix)) times.push_back(arrival.time);
        }
        return times;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Arrival> arrivals_;
};

// One run's world: a fake service, a fresh working directory, and tarnbuild
// run against both with the standard credentials and platform.
class Scenario {
public:
    explicit Scenario(fake::Scheme scheme = fake::Scheme::Http) : scheme_(scheme), service_(scheme, certDir) {}

    void answerStart(fake::Reply reply) { service_.route("POST", startPath, arrivals_.timed(std::move(reply))); }
    void answerPolls(const std::vector<Answer>& answers) {
        std::vector<fake::Reply> replies;
        for (const auto& answer : answers) replies.push_back(fake::Reply::json(200, answer.json()));
        answerPollsWith(std::move(replies));
    }
    void answerPollsWith(std::vector<fake::Reply> replies) {
        service_.routePrefix("GET", pollPath, arrivals_.timed(fake::replySequence(std::move(replies))));
    }
    void answerDownload(fake::Reply reply) { service_.route("GET", binPath, arrivals_.timed(std::move(reply))); }
    void answerDownload(std::string bytes) {
        answerDownload(
            fake::Reply{.headers = {{"Content-Type", "application/octet-stream"}}, .body = std::move(bytes)});
    }
    // A start, the given polls and a download of `bytes`.
    void script(const std::vector<Answer>& polls, std::string bytes = binaryBytes) {
        answerStart(fake::Reply::json(200, startAnswer()));
        answerPolls(polls);
        answerDownload(std::move(bytes));
    }

    ProgramResult run(const std::vector<std::string>& extraArgs = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
        std::vector<std::string> args = {"-user", userName,           "-userpass", password,
                                         "-url",  service_.baseUrl(), "-platform", platform};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        testsupport::RunOptions options;
        if (scheme_ == fake::Scheme::Https) options.environment["SSL_CERT_FILE"] = (certDir / "ca.pem").string();
        options.workingDirectory = workDir_.path();
        options.timeout = timeout;
        options.secret = password;
        return testsupport::runProgram(tarnbuildPath, args, options);
    }

    std::vector<fake::RecordedRequest> requests() const { return service_.requests(); }
    std::size_t connectionCount() const { return service_.connectionCount(); }
    const ArrivalLog& arrivals() const { return arrivals_; }
    const fs::path& dir() const { return workDir_.path(); }

private:
    fake::Scheme scheme_;
    ArrivalLog arrivals_;  // before service_: its handlers refer to it
    fake::FakeService service_;
    testsupport::TemporaryDirectory workDir_{"tarnbuild-compile"};
};

// ---------------------------------------------------------------------------
// Checks

// "METHOD target" of every request, in order.
std::vector<std::string> targets(const std::vector<fake::RecordedRequest>& requests) {
    std::vector<std::string> result;
    for (const auto& request : requests) result.push_back(request.method + " " + request.target);
    return result;
}

// Every request authorised; the start a form post, the others bare GETs.
void expectWellFormed(const std::vector<fake::RecordedRequest>& requests) {
    for (const auto& request : requests) {
        SCOPED_TRACE(request.method + " " + request.target);
        EXPECT_EQ(request.headerValues("Authorization"), std::vector<std::string>{expectedAuthorization});
        if (request.method == "POST") {
            EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
        } else {
            EXPECT_EQ(request.body, "");
            EXPECT_FALSE(request.hasHeader("Content-Type"));
        }
    }
}

void expectOneConnection(const Scenario& scenario) {
    for (const auto& request : scenario.requests()) {
        EXPECT_EQ(request.connection, 0u) << request.method << " " << request.target;
    }
    EXPECT_EQ(scenario.connectionCount(), 1u);
}

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

double secondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// What a successful run with the default answers leaves behind.
void expectDefaultDownload(const Scenario& scenario, const ProgramResult& result) {
    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{defaultFile + " 9 bytes"});
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{defaultFile});
    EXPECT_EQ(readFile(scenario.dir() / defaultFile), binaryBytes);
}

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
    [](const ::testing::TestParamInfo<RepositoryCase>& info) { return std::string(info.param.name); });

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

// ---------------------------------------------------------------------------
// Polling

TEST(CompileRunTest, SameMessageInTwoAnswersPrintsTwice) {
    const Message warning{"warning", "unused x", "", "main.cpp", "12"};
    const Message error{"", "linker says no", "Error", "", ""};
    Scenario scenario;
    // The first answer's binary must not be the one downloaded.
    scenario.script(
        {Answer{.complete = false, .success = false, .status = "Running", .binary = "early.bin", .messages = {warning}},
         Answer{.messages = {warning, error}}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText,
              "main.cpp:12: warning:unused x\nmain.cpp:12: warning:unused x\nlinker says no\nSuccess!\n");
    expectDefaultDownload(scenario, result);
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests),
              (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(defaultQuery)}));
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

TEST(CompileRunTest, SuccessBeforeCompletionKeepsPollingAfterAPause) {
    Scenario scenario;
    scenario.script({Answer{.complete = false, .success = true, .status = "Linking"}, Answer{}});

    const ProgramResult result = scenario.run();

    // The incomplete answer's status is not printed.
    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    EXPECT_EQ(targets(scenario.requests()),
              (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(defaultQuery)}));
    expectOneConnection(scenario);

    const auto starts = scenario.arrivals().timesOf(startPath);
    const auto polls = scenario.arrivals().timesOf(pollPath);
    const auto downloads = scenario.arrivals().timesOf(binPath);
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(polls.size(), 2u);
    ASSERT_EQ(downloads.size(), 1u);
    EXPECT_LT(secondsBetween(starts[0], polls[0]), 1.0) << "the first poll follows the start answer at once";
    EXPECT_GE(secondsBetween(polls[0], polls[1]), 2.95) << "a 3 s pause after an incomplete answer";
    EXPECT_LT(secondsBetween(polls[0], polls[1]), 4.5);
    EXPECT_LT(secondsBetween(polls[1], downloads[0]), 1.0) << "no pause after the complete answer";
}

TEST(CompileRunTest, FirstAnswerCompleteMeansNoPause) {
    Scenario scenario;
    scenario.script({Answer{}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    EXPECT_LT(result.duration, 2s);
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{startTarget, pollTarget, binTarget(defaultQuery)}));
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].body, "platform=K64F&program=mbed_blinky");
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

// The one run that takes the whole 30 s allowance.
TEST(CompileRunTest, TimeLimitEndsTheRunSilently) {
    Scenario scenario;
    scenario.script({Answer{.complete = false,
                            .success = true,
                            .status = "Still compiling",
                            .messages = {{"", "quiet progress", "Info", "x.cpp", "1"}}}});

    const ProgramResult result = scenario.run({}, 60s);
    const Clock::time_point ended = Clock::now();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(result.stderrText, "");
    EXPECT_GE(result.duration, 29s);
    EXPECT_LE(result.duration, 35s);
    // Polls at about 0, 3, ..., 27 s; no download and no cancel request.
    const std::vector<std::string> expectedTargets(10, pollTarget);
    auto received = targets(scenario.requests());
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), startTarget);
    received.erase(received.begin());
    EXPECT_EQ(received, expectedTargets);
    expectOneConnection(scenario);

    const auto polls = scenario.arrivals().timesOf(pollPath);
    ASSERT_FALSE(polls.empty());
    for (std::size_t i = 1; i < polls.size(); ++i) {
        EXPECT_GE(secondsBetween(polls[i - 1], polls[i]), 2.95) << "poll " << i;
    }
    // After the last poll the program sleeps its pause, then gives up.
    EXPECT_GE(secondsBetween(polls.back(), ended), 2.95);
    EXPECT_LT(secondsBetween(polls.back(), ended), 4.5);
}

// ---------------------------------------------------------------------------
// Completion

TEST(CompileRunTest, CompletionWithoutSuccessPrintsStatusAndSkipsDownload) {
    Scenario scenario;
    scenario.script({Answer{.success = false,
                            .status = "Failed to compile",
                            .messages = {{"error", "no such file", "", "main.cpp", "1"}}}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "main.cpp:1: error:no such file\nFailed to compile\n");
    EXPECT_EQ(result.stderrText, "");
    EXPECT_EQ(targets(scenario.requests()), (std::vector<std::string>{startTarget, pollTarget}));
    EXPECT_TRUE(entries(scenario.dir()).empty());
}

TEST(CompileRunTest, EmptyStatusPrintsAnEmptyLine) {
    Scenario scenario;
    scenario.script({Answer{.status = ""}});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.stdoutText, "\n");
    expectDefaultDownload(scenario, result);
}

// ---------------------------------------------------------------------------
// Download: output name

struct NameCase {
    const char* name;
    std::string binary;
    std::vector<std::string> extraArgs;
    std::string file;
};

void PrintTo(const NameCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileDownloadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(CompileDownloadNameTest, WritesIntoTheWorkingDirectory) {
    const NameCase& row = GetParam();
    Scenario scenario;
    scenario.script({Answer{.binary = row.binary}});

    const ProgramResult result = scenario.run(row.extraArgs);

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "Success!\n");
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{row.file + " 9 bytes"});
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{row.file});
    EXPECT_EQ(readFile(scenario.dir() / row.file), binaryBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Binary, CompileDownloadNameTest,
    ::testing::Values(NameCase{"PlainName", "plain.bin", {}, "plain.bin"},
                      NameCase{"ParentDirectoryParts", "../x/y.bin", {}, "y.bin"},
                      NameCase{"AbsolutePath", "/abs/z.bin", {}, "z.bin"},
                      NameCase{"Backslash", "dir\\w.bin", {}, "w.bin"},
                      NameCase{"MixedSeparators", "a\\b/c\\d.bin", {}, "d.bin"},
                      NameCase{"OutputOptionUnchanged", "x/y.bin", {"-o", "my out\\put.hex"}, "my out\\put.hex"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return std::string(info.param.name); });

struct WriteFailureCase {
    const char* name;
    std::string binary;
    std::vector<std::string> extraArgs;
    std::string osError;  // part of the fatal log line
};

void PrintTo(const WriteFailureCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileDownloadFailureTest : public ::testing::TestWithParam<WriteFailureCase> {};

TEST_P(CompileDownloadFailureTest, NameThatIsADirectoryIsFatal) {
    const WriteFailureCase& row = GetParam();
    Scenario scenario;
    fs::create_directory(scenario.dir() / "outdir");
    scenario.script({Answer{.binary = row.binary}});

    const ProgramResult result = scenario.run(row.extraArgs);

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "Success!\n");
    const auto logs = testsupport::logLines(result.stderrText);
    ASSERT_EQ(logs.size(), 1u) << result.stderrText;
    EXPECT_NE(logs[0].find(row.osError), std::string::npos) << logs[0];
    EXPECT_EQ(scenario.requests().size(), 3u);
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{"outdir"});
    EXPECT_TRUE(fs::is_empty(scenario.dir() / "outdir"));
}

INSTANTIATE_TEST_SUITE_P(
    Binary, CompileDownloadFailureTest,
    ::testing::Values(WriteFailureCase{"EmptyBinary", "", {}, "No such file"},
                      WriteFailureCase{"BinaryEndsInSlash", "BUILD/", {}, "No such file"},
                      WriteFailureCase{"OutputNamesDirectory", "x/y.bin", {"-o", "outdir"}, "Is a directory"}),
    [](const ::testing::TestParamInfo<WriteFailureCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Download: an existing file of that name

struct ExistingFileCase {
    const char* name;
    std::optional<std::string> existing;  // nullopt: no file yet
    std::string downloaded;
    bool written;
};

void PrintTo(const ExistingFileCase& row, std::ostream* out) {
    *out << row.name;
}

class CompileExistingFileTest : public ::testing::TestWithParam<ExistingFileCase> {};

TEST_P(CompileExistingFileTest, WritesOnlyWhenTheBytesDiffer) {
    const ExistingFileCase& row = GetParam();
    Scenario scenario;
    const fs::path target = scenario.dir() / defaultFile;
    const auto oldTime = fs::file_time_type::clock::now() - std::chrono::hours(48);
    struct stat before {};
    if (row.existing) {
        writeFile(target, *row.existing);
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
        fs::last_write_time(target, oldTime);
        ASSERT_EQ(::stat(target.c_str(), &before), 0);
    }
    scenario.script({Answer{}}, row.downloaded);

    const ScopedUmask creationMask(002);
    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, "Success!\n");
    const auto expectedLogs =
        row.written ? std::vector<std::string>{defaultFile + " " + std::to_string(row.downloaded.size()) + " bytes"}
                    : std::vector<std::string>{};
    EXPECT_EQ(testsupport::logLines(result.stderrText), expectedLogs);
    EXPECT_EQ(scenario.requests().size(), 3u);
    EXPECT_EQ(entries(scenario.dir()), std::set<std::string>{defaultFile});
    EXPECT_EQ(readFile(target), row.downloaded);

    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    if (!row.existing) {
        EXPECT_EQ(after.st_mode & 07777, 0664u) << "0666 less the umask 002";
        return;
    }
    // A differing file is replaced by a new one with the same mode; an
    // identical one is not touched at all.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    if (row.written) {
        EXPECT_NE(after.st_ino, before.st_ino);
        EXPECT_NE(fs::last_write_time(target), oldTime);
    } else {
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(fs::last_write_time(target), oldTime);
    }
}

INSTANTIATE_TEST_SUITE_P(File, CompileExistingFileTest,
                         ::testing::Values(ExistingFileCase{"Identical", binaryBytes, binaryBytes, false},
                                           ExistingFileCase{"IdenticalEmpty", "", "", false},
                                           ExistingFileCase{"SameLengthOtherBytes",
                                                            std::string("\x7f"
                                                                        "ELF\0\x01\xfe\r\n",
                                                                        9),
                                                            binaryBytes, true},
                                           ExistingFileCase{"LongerFile", binaryBytes + "tail", binaryBytes, true},
                                           ExistingFileCase{"ShorterFile",
                                                            "\x7f"
                                                            "E",
                                                            binaryBytes, true},
                                           ExistingFileCase{"EmptyBinaryOverFile", binaryBytes, "", true},
                                           ExistingFileCase{"Missing", std::nullopt, binaryBytes, true},
                                           ExistingFileCase{"MissingEmptyBinary", std::nullopt, "", true}),
                         [](const ::testing::TestParamInfo<ExistingFileCase>& info) {
                             return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// TLS

TEST(CompileRunTest, TlsRunWithSeveralPollsReusesOneConnection) {
    Scenario scenario(fake::Scheme::Https);
    scenario.script({Answer{.complete = false, .status = "Queued"}, Answer{}});

    const ProgramResult result = scenario.run({"-prog", "https://github.com/o/r"});

    EXPECT_EQ(result.stdoutText, "Success!\n");
    expectDefaultDownload(scenario, result);
    const std::string repoQuery =
        "binary=BUILD%2FK64F%2FGCC_ARM%2Fblinky.bin&program=blinky&repomode=1&task_id=task-42_a.b~c";
    const auto requests = scenario.requests();
    EXPECT_EQ(targets(requests), (std::vector<std::string>{startTarget, pollTarget, pollTarget, binTarget(repoQuery)}));
    expectWellFormed(requests);
    expectOneConnection(scenario);
}

// ---------------------------------------------------------------------------
// Failures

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
    [](const ::testing::TestParamInfo<HttpFailureCase>& info) { return std::string(info.param.name); });

TEST(CompileRunTest, StartAnswerNotJson) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::text(200, "<html>oops</html>"));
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
    ASSERT_EQ(logs.size(), 2u) << result.stderrText;
    EXPECT_FALSE(logs[0].empty()) << "the decoder's message";
    EXPECT_NE(logs[0], "<html>oops</html>");
    EXPECT_EQ(logs[1], emptyResponseDump);
    EXPECT_EQ(targets(scenario.requests()), (std::vector<std::string>{startTarget, pollTarget}));
}

TEST(CompileRunTest, StatusCodeOtherThan200IsFatalWithTheRecordDump) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::json(200, startAnswer()));
    scenario.answerPollsWith({fake::Reply::json(200, R"({"code":500,"result":{"data":{"task_status":"broken"}}})")});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"{500 {{ broken    false false []  {0 0 0 0 0 0} 0}}}"});
}

TEST(CompileRunTest, StatusAnswerWithAMismatchIsLoggedAndUsed) {
    Scenario scenario;
    scenario.answerStart(fake::Reply::json(200, startAnswer()));
    scenario.answerPollsWith({fake::Reply::json(
        200, R"({"code":200,"result":{"data":{"task_complete":true,"time_taken":"slow","task_status":"done"}}})")});

    const ProgramResult result = scenario.run();

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "done\n");
    const auto logs = testsupport::logLines(result.stderrText);
    ASSERT_EQ(logs.size(), 1u) << result.stderrText;
    EXPECT_NE(logs[0].find("time_taken"), std::string::npos) << logs[0];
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
    EXPECT_EQ(targets(scenario.requests()), std::vector<std::string>{startTarget});
}

INSTANTIATE_TEST_SUITE_P(
    Body, CompileStartCodeTest,
    ::testing::Values(StartCodeCase{"Code500", R"({"code":500,"errors":"internal failure"})"},
                      StartCodeCase{"Code401", R"({"code":401,"result":{"data":{"task_id":"task-42_a.b~c"}}})"},
                      StartCodeCase{"NoCode", R"({"result":{"data":{"task_id":"task-42_a.b~c"}}})"}),
    [](const ::testing::TestParamInfo<StartCodeCase>& info) { return std::string(info.param.name); });

}  // namespace
