// tarnsim's accounts, through the real programs: only the configured user
// name with its password gets in, for every program; accounts come from
// settings only, and tarnsim refuses to start without one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "platform/file.hpp"
#include "simulator_fixture.hpp"
#include "support/case_name.hpp"
#include "support/log_lines.hpp"

namespace simulatortest {
namespace {

// Runs the real client programs against tarnsim to check who gets in, then starts tarnsim with
// faulty settings and checks that it gives up with a fitting message. Each credential case uses
// one simulator for both programs and compares what they print with the statuses in the
// simulator's log. The startup table holds placeholders that are replaced in each run by a scratch
// file's path and an occupied port, in the arguments and the expected message alike. The last test
// stops tarnsim while it still waits for its accounts file.
struct CredentialCase {
    const char* name;
    std::string user;
    std::string password;
    bool accepted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const CredentialCase& c, std::ostream* out) {
    *out << c.name;
}

class Credentials : public SimulatorTest, public testing::WithParamInterface<CredentialCase> {};

TEST_P(Credentials, OnlyTheRightPairGetsInWithEitherProgram) {
    const auto& c = GetParam();
    startSimulator();
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> runs = {
        {tarnbuildPath, {}}, {tarnrepoPath, {"-name", "blinky"}}};
    for (const auto& [program, args] : runs) {
        const auto run = runAs(program, c.user, c.password, args);
        if (c.accepted) {
            EXPECT_EQ(run.exitStatus, 0) << program << "\n" << run.stderrText;
            continue;
        }
        EXPECT_EQ(run.exitStatus, 1) << program;
        EXPECT_EQ(run.stdoutText, "") << program;
        const auto log = testsupport::logLines(run.stderrText);
        // Has to be an ASSERT, because the next lines read log[0], which does not exist when
        // nothing was logged.
        ASSERT_EQ(log.size(), 1u) << run.stderrText;
        // The response is printed as a struct: status text, code, protocol with its major and
        // minor version, then the header map. Only this start is fixed, so the challenge is
        // searched for separately.
        EXPECT_TRUE(log[0].starts_with("&{401 Unauthorized 401 HTTP/1.1 1 1 map[")) << log[0];
        EXPECT_NE(log[0].find("Www-Authenticate:[Basic realm="), std::string::npos) << log[0];
    }
    // A refused run makes one request; an accepted one four (start, poll,
    // download, repository). Every request has its line, 401 or not.
    const std::regex request(R"re(^127\.0\.0\.1:\d+ \S+ "[A-Z]+ \S+ HTTP/1\.1" (\d+) \d+$)re");
    // Counts both programs together: with the right pair tarnbuild makes three requests and
    // tarnrepo one, otherwise each makes a single refused one.
    const std::size_t expectedRequests = c.accepted ? 4 : 2;
    // Takes the status from lines that match the request pattern as a whole and passes over the
    // rest, such as startup messages.
    const auto requestStatuses = [&](const std::string& log) {
        std::vector<std::string> statuses;
        std::smatch match;
        for (const auto& line : testsupport::logLines(log)) {
            if (std::regex_match(line, match, request)) statuses.push_back(match[1]);
        }
        return statuses;
    };
    // Waits for at least the expected number, since the last line may be written after the client
    // has exited. The exact count is checked afterwards, so surplus requests logged by then fail
    // the test.
    const std::string log = simulator().waitForLog(
        [&](const std::string& text) { return requestStatuses(text).size() >= expectedRequests; });
    const auto statuses = requestStatuses(log);
    EXPECT_EQ(statuses.size(), expectedRequests) << log;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "401"), c.accepted ? 0 : 2) << log;
}

// Near misses, each of which a loose comparison would let in: one that ignores case, stops at the
// password's own colon, trims a trailing space or checks only half of the pair.
INSTANTIATE_TEST_SUITE_P(Cases, Credentials,
                         testing::Values(CredentialCase{"Right", userName, password, true},
                                         CredentialCase{"PasswordInOtherCase", userName, "S1M: pASS&WORD=%2f", false},
                                         CredentialCase{"PasswordUpToItsColon", userName, "s1m", false},
                                         CredentialCase{"PasswordWithMore", userName, password + " ", false},
                                         CredentialCase{"UnknownUser", "eve", password, false},
                                         CredentialCase{"UserInOtherCase", "ADA", password, false},
                                         CredentialCase{"EmptyUser", "", password, false}),
                         testsupport::CaseName{});

class AccountsFile : public SimulatorTest {};

TEST_F(AccountsFile, EveryAccountOfTheFileGetsIn) {
    const ScratchDirectory directory;
    const auto file = directory.path() / "accounts";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before tarnsim reads it. The CR before bob's line feed is not part of his password,
    // the first colon on a line divides it, and the spaces around carol's password count.
    std::ofstream(file) << "# user:password\n\nbob:b0b's pass:word\r\ncarol: spaced \n";
    startSimulatorWith({"-accounts", file.string()});
    EXPECT_EQ(runAs(tarnrepoPath, "bob", "b0b's pass:word", {"-name", "one"}).exitStatus, 0);
    EXPECT_EQ(runAs(tarnrepoPath, "carol", " spaced ", {"-name", "two"}).exitStatus, 0);
    EXPECT_EQ(runAs(tarnrepoPath, userName, password, {"-name", "three"}).exitStatus, 1) << "ada is not in the file";
    // Two accounts from four lines: the comment and the blank line add none.
    EXPECT_NE(simulator().log().find("for 2 accounts"), std::string::npos) << simulator().log();
}

// ---------------------------------------------------------------------------
// Settings tarnsim refuses to start with

struct StartupCase {
    const char* name;
    // "<FILE>" stands for a file holding fileContent, "<BUSY_PORT>" for a
    // port another socket listens on.
    std::vector<std::string> args;
    std::string fileContent;
    int exitStatus;
    // Needs only to appear somewhere on standard error; its placeholders are replaced like those
    // in the arguments.
    std::string message;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StartupCase& c, std::ostream* out) {
    *out << c.name;
}

// A TCP socket listening on a free port of 127.0.0.1 for its lifetime.
class ListeningSocket {
public:
    // The port is left at 0, so the system picks a free one and getsockname reads back which. The
    // chain of conditions stops at the first failure, so errno still belongs to that call when the
    // exception is built.
    ListeningSocket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (!fd_ || ::bind(fd_.descriptor(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(fd_.descriptor(), 1) != 0 ||
            ::getsockname(fd_.descriptor(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::system_error(errno, std::generic_category(), "listening socket");
        }
        port_ = ntohs(address.sin_port);
    }
    int port() const { return port_; }

private:
    platform::File fd_;
    int port_ = 0;
};

class StartupRefusal : public testing::TestWithParam<StartupCase> {};

TEST_P(StartupRefusal, ExitsWithAMessageAndServesNothing) {
    const auto& c = GetParam();
    const ScratchDirectory directory;
    const auto file = directory.path() / "accounts";
    std::ofstream(file) << c.fileContent;
    // Lives until the test ends, so its port stays taken while tarnsim tries to listen on it.
    const ListeningSocket busy;
    // Works on its own copy of the text and replaces the first occurrence of each marker. 6 and 11
    // are the markers' lengths, so renaming a marker means changing its number too.
    const auto substitute = [&](std::string text) {
        if (const auto at = text.find("<FILE>"); at != std::string::npos) text.replace(at, 6, file.string());
        if (const auto at = text.find("<BUSY_PORT>"); at != std::string::npos) {
            text.replace(at, 11, std::to_string(busy.port()));
        }
        return text;
    };
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(substitute(arg));
    testsupport::RunOptions options;
    // EMPTY_VARIABLE is set but empty, while UNSET_VARIABLE is left out here; the table expects
    // the same wording for both.
    options.environment = {{passwordVariable, password}, {"EMPTY_VARIABLE", ""}};
    options.secret = password;
    const auto run = testsupport::runProgram(tarnsimPath, args, options);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << run.describe() << "\n" << run.stderrText;
    EXPECT_EQ(run.stdoutText, "");
    EXPECT_NE(run.stderrText.find(substitute(c.message)), std::string::npos) << run.stderrText;
    // Compares two conditions, so the usage text is required with exit status 2 and forbidden with
    // 1.
    EXPECT_EQ(run.stderrText.find("Usage of ") != std::string::npos, c.exitStatus == 2) << run.stderrText;
}

// The size case is exact: "bob:pw" and its line feed are 7 bytes, and 1,048,576 - 6 more make
// 1,048,577, one past the limit, although the first line alone would be a valid account. /dev/zero
// has no end, so its case passes only if reading stops at the limit. Line numbers in messages
// start at 1, so the second line gives "accounts:2:".
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupRefusal,
    testing::Values(
        StartupCase{"NoAccount", {}, "", 2, "no account: give -user and -pass, or -accounts FILE"},
        StartupCase{"UserWithoutPass", {"-user", "ada"}, "", 2, "-user needs -pass"},
        StartupCase{"PassWithoutUser", {"-pass", passwordVariable}, "", 2, "-pass needs -user"},
        StartupCase{"PasswordVariableUnset",
                    {"-user", "ada", "-pass", "UNSET_VARIABLE"},
                    "",
                    1,
                    "UNSET_VARIABLE (named by -pass) is not set or empty"},
        StartupCase{"PasswordVariableEmpty",
                    {"-user", "ada", "-pass", "EMPTY_VARIABLE"},
                    "",
                    1,
                    "EMPTY_VARIABLE (named by -pass) is not set or empty"},
        StartupCase{"UserNameWithColon",
                    {"-user", "a:b", "-pass", passwordVariable},
                    "",
                    1,
                    R"(the user name "a:b" holds a ":")"},
        StartupCase{
            "MissingAccountsFile", {"-accounts", "/nonexistent/accounts"}, "", 1, "cannot read the accounts file"},
        StartupCase{"AccountsLineWithoutColon",
                    {"-accounts", "<FILE>"},
                    "bob:pw\njust-a-name\n",
                    1,
                    R"(accounts:2: expected "user:password")"},
        StartupCase{"AccountsEmptyPassword",
                    {"-accounts", "<FILE>"},
                    "bob:\n",
                    1,
                    R"(accounts:1: the account "bob" has an empty password)"},
        StartupCase{"AccountsFileWithoutAccounts", {"-accounts", "<FILE>"}, "# nobody\n", 1, "no account"},
        StartupCase{"AccountsFileOfOneMiBAndAByte",
                    {"-accounts", "<FILE>"},
                    "bob:pw\n" + std::string(1024 * 1024 - 6, '#'),
                    1,
                    "the accounts file <FILE> holds more than 1048576 bytes"},
        StartupCase{"AnEndlessAccountsFile",
                    {"-accounts", "/dev/zero"},
                    "",
                    1,
                    "the accounts file /dev/zero holds more than 1048576 bytes"},
        StartupCase{"PortOutOfRange",
                    {"-user", "ada", "-pass", passwordVariable, "-port", "70000"},
                    "",
                    2,
                    R"(invalid value "70000" for -port)"},
        StartupCase{"PollsZero",
                    {"-user", "ada", "-pass", passwordVariable, "-polls", "0"},
                    "",
                    2,
                    R"(invalid value "0" for -polls)"},
        StartupCase{"CaFileWithPlain",
                    {"-user", "ada", "-pass", passwordVariable, "-plain", "-ca-file", "x.pem"},
                    "",
                    2,
                    "-ca-file has no use with -plain"},
        StartupCase{"UnknownOption", {"-userpass", "secret"}, "", 2, "flag provided but not defined: -userpass"},
        StartupCase{"Help", {"-h"}, "", 2, "  -polls string\n    \tstatus polls a compile takes to complete"},
        StartupCase{"PortTaken",
                    {"-user", "ada", "-pass", passwordVariable, "-port", "<BUSY_PORT>"},
                    "",
                    1,
                    "cannot listen on 127.0.0.1 port <BUSY_PORT>"}),
    testsupport::CaseName{});

// A pipe whose writer never writes: reading it would never end, yet a stop
// request ends tarnsim at once.
TEST(AccountsPipe, AStopRequestActsWhileTheFileIsRead) {
    const ScratchDirectory directory;
    const auto fifo = directory.path() / "accounts";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    testsupport::RunOptions options;
    // Far more than the run should take; it ends the test if the stop request has no effect.
    options.timeout = std::chrono::seconds(20);
    // The shell needs PATH to find sleep.
    options.environment = {{"PATH", "/usr/bin:/bin"}};
    // The shell sends SIGTERM once tarnsim has had a second to block on the
    // pipe; tarnsim's exit status is the shell's.
    const auto started = std::chrono::steady_clock::now();
    // The argument after the script becomes $0 and the next one $1, so the paths need no quoting
    // of their own inside the script. $! is the process started with &, and wait hands on its exit
    // status.
    const auto run = testsupport::runProgram(
        "/bin/sh",
        {"-c", "\"$0\" -accounts \"$1\" & sleep 1; kill -TERM $!; wait $!", tarnsimPath.string(), fifo.string()},
        options);
    // Status 0 means that tarnsim handled the signal and exited by itself; if SIGTERM had killed
    // it, the shell would report 143, which is 128 + 15.
    EXPECT_EQ(run.exitStatus, 0) << run.describe() << "\n" << run.stderrText;
    // Includes the shell's one-second sleep, which leaves about four seconds for the stop itself.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_NE(run.stderrText.find("tarnsim: stopping on SIGTERM"), std::string::npos) << run.stderrText;
}

}  // namespace
}  // namespace simulatortest
