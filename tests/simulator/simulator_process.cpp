/*
 * Spawns the simulator with its standard output on a pipe and its standard error in a temporary
 * log file. The constructor returns once the base address line has been read from the pipe, so a
 * constructed object has an address to offer. Log queries reread the whole file, and stopping
 * records the result once, which lets a test stop the process itself before the destructor does.
 */
#include "simulator_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace simulatortest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string caPrefix = "CA certificate: ";
const std::string basePrefix = "API base address: ";

// Ties the init and destroy calls to a scope, so the actions are released on an exception too.
// Copying is disabled because two owners would destroy the same object twice.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { posix_spawnattr_init(&attributes_); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t* get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

std::filesystem::path newLogFile() {
    // mkstemp replaces the X characters in place, so the pattern must be a writable string;
    // afterwards it holds the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnsim-test-log-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "mkstemp");
    ::close(fd);
    return pattern;
}

// The child starts with an empty signal mask and default dispositions, like
// a process started from a shell, whatever the test runner set.
void resetSignals(SpawnAttributes& attributes) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigmask(attributes.get(), &none);
    posix_spawnattr_setsigdefault(attributes.get(), &defaults);
    // The mask and the default set take effect only with these flags.
    posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

SimulatorProcess::SimulatorProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::map<std::string, std::string>& environment)
    : logFile_(newLogFile()) {
    int fds[2];
    // Close-on-exec keeps both original descriptors out of the child; the copy made by dup2 for
    // standard output does not inherit the flag.
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    output_.reset(fds[0]);
    platform::File writeEnd(fds[1]);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), writeEnd.descriptor(), STDOUT_FILENO);
    // There is no O_CREAT here: newLogFile has already created the file.
    posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, logFile_.c_str(), O_WRONLY | O_APPEND, 0);
    SpawnAttributes attributes;
    resetSignals(attributes);

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env;
    for (const auto& [name, value] : environment) env.push_back(name + "=" + value);
    // Pointers are taken only after both string vectors are complete, since growing a vector could
    // move its strings. The null pointers appended below end each array.
    std::vector<char*> argvPointers, envPointers;
    for (auto& arg : argv) argvPointers.push_back(arg.data());
    for (auto& entry : env) envPointers.push_back(entry.data());
    argvPointers.push_back(nullptr);
    envPointers.push_back(nullptr);

    const int error =
        posix_spawn(&pid_, program.c_str(), actions.get(), attributes.get(), argvPointers.data(), envPointers.data());
    // posix_spawn returns the error number instead of setting errno.
    if (error != 0) throw std::system_error(error, std::generic_category(), "cannot start " + program.string());
    // While the parent held a write end, the pipe would never report end of file, and a child that
    // died early would be noticed only at the timeout.
    writeEnd.reset();
    // The destructor does not run for an object whose constructor throws, so the child and the log
    // file are cleaned up here.
    try {
        readStartLines(10s);
    } catch (...) {
        stop(SIGKILL);
        std::filesystem::remove(logFile_);
        throw;
    }
}

SimulatorProcess::~SimulatorProcess() {
    stop(SIGTERM);
    // With an error code, remove reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    std::filesystem::remove(logFile_, ignored);
}

std::string SimulatorProcess::origin() const {
    return baseUrl_.substr(0, baseUrl_.find("/api/v2/"));
}

std::string SimulatorProcess::log() const {
    std::ifstream file(logFile_, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The log is tested at least once, even with a zero timeout. Callers must check the returned text,
// as a timeout is not reported separately.
std::string SimulatorProcess::waitForLog(const std::function<bool(const std::string&)>& ready,
                                         std::chrono::milliseconds timeout) const {
    const auto deadline = Clock::now() + timeout;
    std::string text = log();
    while (!ready(text) && Clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        text = log();
    }
    return text;
}

void SimulatorProcess::readStartLines(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string pending;
    while (baseUrl_.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd readable{output_.descriptor(), POLLIN, 0};
        char buffer[4096];
        ssize_t n = 0;
        // A passed deadline, a failed poll, end of file and a read error all end the wait with the
        // output so far in the message.
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0 ||
            (n = ::read(output_.descriptor(), buffer, sizeof buffer)) <= 0) {
            throw std::runtime_error("tarnsim did not print its base address; standard output:\n" + pending +
                                     "\nstandard error:\n" + log());
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        // A read may end mid-line: after "one\ntw", "one" is handled and "tw" stays in `pending`
        // for the next read. The loop stops at the base address, so later lines are not recorded.
        for (std::size_t end; baseUrl_.empty() && (end = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            startLines_.push_back(line);
            if (line.starts_with(caPrefix)) caFile_ = line.substr(caPrefix.size());
            if (line.starts_with(basePrefix)) baseUrl_ = line.substr(basePrefix.size());
        }
    }
}

std::optional<int> SimulatorProcess::stop(int signal, std::chrono::milliseconds patience) {
    // A reaped pid may be reused by another process, so a repeated call sends no signal and
    // returns the stored result.
    if (ended_) return *ended_;
    ::kill(pid_, signal);
    const auto deadline = Clock::now() + patience;
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs.
    for (pid_t done; (done = ::waitpid(pid_, &status, WNOHANG)) != pid_;) {
        if (done < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(5ms);
    }
    // The outer optional says the process has ended, the inner one whether it exited by itself:
    // exit status 3 is stored as 3, death by SIGTERM as an engaged outer value holding nullopt.
    ended_ = WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
    return *ended_;
}

}  // namespace simulatortest
