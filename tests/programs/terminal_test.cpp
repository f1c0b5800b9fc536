// The programs on a real (pseudo-)terminal: nothing typed at the password
// prompt is echoed, and the terminal's settings come back afterwards, also
// when input ends; text from the service cannot drive the terminal, while
// through pipes it passes as sent.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using namespace std::chrono_literals;

// A program on the slave side of a new pseudo-terminal, both its standard
// output and its standard error on the terminal.
class TerminalRun {
public:
    explicit TerminalRun(std::vector<std::string> args = {"-url", "http://127.0.0.1:1/api/v2/"},
                         const char* program = TARNBUILD_PATH) {
        std::vector<char*> argv = {const_cast<char*>(program)};
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const char* envp[] = {nullptr};
            execve(program, argv.data(), const_cast<char* const*>(envp));
            _exit(127);
        }
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;
    ~TerminalRun() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Reads what the terminal shows until `text` has appeared (or time is up).
    bool readUntil(const std::string& text, std::chrono::milliseconds limit = 5000ms) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (screen_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !readSome(100)) return false;
        }
        return true;
    }

    // Reads until the program closes its side of the terminal.
    void readToEnd() {
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline && readSome(100)) {
        }
    }

    void type(const std::string& keys) { ASSERT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

    bool echoOn() const {
        termios settings{};
        tcgetattr(master_, &settings);
        return (settings.c_lflag & ECHO) != 0;
    }

    int exitStatus() {
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    const std::string& screen() const { return screen_; }

private:
    // False at the end of the output.
    bool readSome(int timeoutMs) {
        pollfd ready{master_, POLLIN, 0};
        if (poll(&ready, 1, timeoutMs) <= 0) return true;
        char buffer[4096];
        ssize_t count = read(master_, buffer, sizeof buffer);
        if (count <= 0) return false;  // EIO once the slave side is closed
        screen_.append(buffer, static_cast<std::size_t>(count));
        return true;
    }

    int master_ = -1;
    pid_t pid_ = -1;
    bool exited_ = false;
    std::string screen_;
};

TEST(Terminal, ThePasswordIsNotEchoedAndEchoComesBack) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.echoOn());
    ASSERT_TRUE(run.readUntil("userpass?")) << run.screen();
    EXPECT_FALSE(run.echoOn()) << "echo must be off while the prompt waits";
    run.type("terminal-s3cret\n");
    run.readToEnd();
    EXPECT_EQ(run.exitStatus(), 1);  // nothing listens at the address
    EXPECT_EQ(run.screen().find("terminal-s3cret"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("Post http://127.0.0.1:1/api/v2/tasks/compiler/start/: "), std::string::npos)
        << run.screen();
    EXPECT_TRUE(run.echoOn());
}

TEST(Terminal, EchoComesBackWhenInputEndsAtThePrompt) {
    TerminalRun run;
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.readUntil("userpass?")) << run.screen();
    run.type("   \n");
    ASSERT_TRUE(run.readUntil("userpass?\r\n\r\nuserpass?")) << run.screen();
    run.type("\x04");  // end of input, typed at the start of a line
    run.readToEnd();
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_NE(run.screen().find("standard input ended"), std::string::npos) << run.screen();
    EXPECT_TRUE(run.echoOn());
}

// Compiler messages and a status that try to drive the terminal: set the
// window title, clear the screen, start a second line, write the clipboard.
const std::string startJson = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
const std::string hostileStatusJson =
    R"({"code":200,"result":{"data":{"task_complete":true,"compilation_success":false,)"
    R"("task_status":"\u001b]0;owned\u0007failed","new_messages":[)"
    R"({"severity":"error","file":"main.cpp\u001b[2J","line":"3","message":"bad\r\nfake: line"},)"
    R"({"type":"Error","message":"\u001b]52;c;cm0gLXJmIH4=\u0007 csi\u009b31m del\u007f tab\tend"}]}}})";

// What the two messages and the status print, as sent and as a terminal shows them.
const std::string printedRaw =
    "main.cpp\x1b[2J:3: error:bad\r\nfake: line\n"
    "\x1b]52;c;cm0gLXJmIH4=\x07 csi\xc2\x9b"
    "31m del\x7f tab\tend\n"
    "\x1b]0;owned\x07"
    "failed\n";
// A line feed passes (the terminal shows it as CR LF); a carriage return,
// which could overwrite what the line showed, does not.
const std::vector<std::string> shownOnTerminal = {
    "main.cpp\\x1b[2J:3: error:bad\\r",
    "fake: line",
    "\\x1b]52;c;cm0gLXJmIH4=\\x07 csi\\u009b31m del\\x7f tab\tend",
    "\\x1b]0;owned\\x07failed",
};

void serveHostileTexts(fake::FakeService& service) {
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, hostileStatusJson));
}

TEST(Terminal, TextFromTheServiceCannotDriveTheTerminal) {
    fake::FakeService service(fake::Scheme::Http);
    serveHostileTexts(service);
    TerminalRun run({"-userpass", "pw", "-url", service.baseUrl()});
    ASSERT_TRUE(run.started());
    run.readToEnd();
    EXPECT_EQ(run.exitStatus(), 1);  // the compile failed
    const std::string& screen = run.screen();
    EXPECT_EQ(screen.find('\x1b'), std::string::npos) << screen;
    EXPECT_EQ(screen.find('\x07'), std::string::npos) << screen;
    EXPECT_EQ(screen.find("\xc2\x9b"), std::string::npos) << screen;
    // The terminal turns each line feed into CR LF, the values' own too; a
    // value's CR shows as \r.
    std::string expected;
    for (const auto& line : shownOnTerminal) expected += line + "\r\n";
    EXPECT_EQ(screen, expected);
}

TEST(Terminal, DebugDumpsAndLogLinesOnATerminalShowControlsEscaped) {
    // A header value and a repository error text with controls, logged on
    // standard error while it is a terminal.
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/repo/",
                  fake::Reply{.status = 200,
                              .headers = {{"Content-Type", "application/json"}, {"X-Note", "a\x1b[5mblink"}},
                              .body = R"({"error":true,"errors":{"name":["taken\u001b[8m"]}})"});
    TerminalRun run({"-userpass", "pw", "-name", "x", "-debug", "-url", service.baseUrl()}, TARNREPO_PATH);
    ASSERT_TRUE(run.started());
    run.readToEnd();
    EXPECT_EQ(run.exitStatus(), 1);
    EXPECT_EQ(run.screen().find('\x1b'), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find("X-Note:[a\\x1b[5mblink]"), std::string::npos) << run.screen();
    EXPECT_NE(run.screen().find(" taken\\x1b[8m\r\n"), std::string::npos) << run.screen();
}

TEST(Terminal, ThroughPipesTheBytesPassAsSentAndLogLinesStayWhole) {
    fake::FakeService service(fake::Scheme::Http);
    serveHostileTexts(service);
    testsupport::RunOptions options;
    options.secret = "pipe-pw";
    testsupport::ProgramResult result =
        testsupport::runProgram(TARNBUILD_PATH, {"-userpass", "pipe-pw", "-url", service.baseUrl()}, options);
    EXPECT_EQ(result.exitStatus, 1) << result.describe() << result.stderrText;
    EXPECT_EQ(result.stdoutText, printedRaw);
    EXPECT_EQ(result.stderrText, "");
}

TEST(Terminal, ALogLineCarriesTheTextAsReceived) {
    // Each error text is logged as the service sent it, line breaks and all,
    // when standard error is not a terminal: "the error text alone".
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/repo/",
                  fake::Reply::json(200, R"({"error":true,"errors":{"repotype":["bad\nsecond line\n"],)"
                                         R"("name":["cr\rlf\u2028sep\u001b[1m"]}})"));
    testsupport::RunOptions options;
    options.secret = "pipe-pw";
    testsupport::ProgramResult result = testsupport::runProgram(
        TARNREPO_PATH, {"-userpass", "pipe-pw", "-name", "x", "-url", service.baseUrl()}, options);
    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    const std::string& log = result.stderrText;
    EXPECT_EQ(testsupport::logLines(log.substr(0, log.find('\n') + 1)), std::vector<std::string>{"bad"});
    // The date and time, then the text; one that ends with a line feed gets
    // no second one.
    const std::size_t second = log.find('\n', log.find("second line")) + 1;
    EXPECT_EQ(log.substr(20, second - 20), "bad\nsecond line\n");
    EXPECT_EQ(testsupport::logLines(result.stderrText.substr(second)),
              (std::vector<std::string>{"cr\rlf\xe2\x80\xa8sep\x1b[1m"}));
}

}  // namespace
