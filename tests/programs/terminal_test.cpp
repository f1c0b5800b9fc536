// The password prompt on a real (pseudo-)terminal: nothing typed is echoed,
// and the terminal's settings come back afterwards, also when input ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

// tarnbuild on the slave side of a new pseudo-terminal.
class TerminalRun {
public:
    TerminalRun() {
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            const char* argv[] = {TARNBUILD_PATH, "-url", "http://127.0.0.1:1/api/v2/", nullptr};
            const char* envp[] = {nullptr};
            execve(TARNBUILD_PATH, const_cast<char* const*>(argv), const_cast<char* const*>(envp));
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

}  // namespace
