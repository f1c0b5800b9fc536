// Reads and writes that signals interrupt and pipes cut short still move
// every byte: the file class makes the call again and continues after a
// short count, which the code on top of it never has to. A signal at the
// password prompt gives the terminal its echo back, and ends the program
// only where it would have ended it without the prompt.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/console.hpp"
#include "platform/file.hpp"

namespace {

using namespace std::chrono_literals;

std::atomic<int> interruptions{0};

void countInterruption(int) {
    interruptions.fetch_add(1);
}

// SIGUSR1 interrupts blocking calls (no SA_RESTART) while it lives.
class InterruptingSignal {
public:
    InterruptingSignal() {
        struct sigaction action {};
        action.sa_handler = countInterruption;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(SIGUSR1, &action, &previous_);
    }
    ~InterruptingSignal() { sigaction(SIGUSR1, &previous_, nullptr); }
    InterruptingSignal(const InterruptingSignal&) = delete;
    InterruptingSignal& operator=(const InterruptingSignal&) = delete;

private:
    struct sigaction previous_ {};
};

struct Pipe {
    platform::File readEnd, writeEnd;
};

Pipe makePipe() {
    int ends[2] = {-1, -1};
    EXPECT_EQ(::pipe(ends), 0);
    return {platform::File(ends[0]), platform::File(ends[1])};
}

std::string pattern(std::size_t length) {
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i * 31 % 251));
    return bytes;
}

// Signals `thread` every half millisecond until `done`.
void interruptUntil(pthread_t thread, const std::atomic<bool>& done) {
    while (!done) {
        pthread_kill(thread, SIGUSR1);
        std::this_thread::sleep_for(500us);
    }
}

TEST(FileInterruption, WriteAllFinishesThroughSignalsAndShortWrites) {
    InterruptingSignal signal;
    interruptions = 0;
    Pipe pipe = makePipe();
    // Many times a pipe's capacity, read slowly: the writer blocks, is
    // interrupted and comes back with short counts.
    const std::string bytes = pattern(8 << 20);
    std::atomic<bool> done{false};
    std::atomic<bool> written{false};
    std::atomic<pthread_t> writerThread{};
    std::thread writer([&] {
        writerThread = pthread_self();
        written = pipe.writeEnd.writeAll(bytes);
        pipe.writeEnd.close();
        done = true;
    });
    while (writerThread.load() == pthread_t{}) std::this_thread::yield();
    std::thread interrupter(interruptUntil, writerThread.load(), std::cref(done));

    std::string received;
    char buffer[4096];
    for (std::ptrdiff_t count; (count = pipe.readEnd.read(buffer, sizeof buffer)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(count));
    }
    writer.join();
    interrupter.join();
    EXPECT_TRUE(written);
    EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size() << " bytes";
    EXPECT_GT(interruptions.load(), 0);
}

TEST(FileInterruption, ReadExactlyGathersPiecesThroughSignals) {
    InterruptingSignal signal;
    interruptions = 0;
    Pipe pipe = makePipe();
    const std::string bytes = pattern(64 * 1024);
    std::atomic<bool> done{false};
    std::atomic<pthread_t> readerThread{};
    std::string received(bytes.size(), '\0');
    std::atomic<bool> read{false};
    std::thread reader([&] {
        readerThread = pthread_self();
        read = pipe.readEnd.readExactly(received.data(), received.size());
        done = true;
    });
    while (readerThread.load() == pthread_t{}) std::this_thread::yield();
    std::thread interrupter(interruptUntil, readerThread.load(), std::cref(done));
    // Small pieces with pauses: the reader gets short reads and blocks
    // between them, where the signals find it.
    for (std::size_t at = 0; at < bytes.size(); at += 1024) {
        ASSERT_TRUE(pipe.writeEnd.writeAll(std::string_view(bytes).substr(at, 1024)));
        std::this_thread::sleep_for(200us);
    }
    reader.join();
    interrupter.join();
    EXPECT_TRUE(read);
    EXPECT_TRUE(received == bytes);
    EXPECT_GT(interruptions.load(), 0);
}

// A new pseudo-terminal's master side, and the name of its slave side.
struct PseudoTerminal {
    platform::File master;
    std::string slaveName;
};

PseudoTerminal openPseudoTerminal() {
    platform::File master(::posix_openpt(O_RDWR | O_NOCTTY));
    if (!master || ::grantpt(master.descriptor()) != 0 || ::unlockpt(master.descriptor()) != 0) return {};
    const char* name = ::ptsname(master.descriptor());
    return {std::move(master), name ? name : ""};
}

bool echoOn(const platform::File& terminal) {
    struct termios settings {};
    return ::tcgetattr(terminal.descriptor(), &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

TEST(EchoOffInterruption, AHangUpEndsThePromptOnlyWhereItWasNotIgnored) {
    struct Case {
        const char* what;
        void (*handling)(int);
        bool ends;
    } cases[] = {
        {"default handling", SIG_DFL, true},
        {"ignored (nohup, trap '' HUP)", SIG_IGN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PseudoTerminal terminal = openPseudoTerminal();
        ASSERT_TRUE(terminal.master && !terminal.slaveName.empty());
        ASSERT_TRUE(echoOn(terminal.master));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The prompt in a child on the terminal: exit status 0 when the
            // hang-up left it running with echo off, 1 when echo was not off.
            const int slave = ::open(terminal.slaveName.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0 || ::dup2(slave, STDIN_FILENO) < 0) ::_exit(2);
            ::signal(SIGHUP, c.handling);
            platform::EchoOff echoOff;
            ::raise(SIGHUP);
            struct termios settings {};
            ::tcgetattr(STDIN_FILENO, &settings);
            ::_exit((settings.c_lflag & ECHO) ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (c.ends) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << "status " << status;
            EXPECT_TRUE(echoOn(terminal.master));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
        }
    }
}

}  // namespace
