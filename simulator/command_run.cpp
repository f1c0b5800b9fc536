/*
 * Runs a command as a child process beside the server and returns an exit status for it in the
 * manner of a shell. runCommand() prepares the argument and environment arrays, spawns the child,
 * then loops over three questions: has the child ended, has a stop been requested, has the server
 * finished. In the last two cases it sends SIGTERM and waits until the child is gone. Child status
 * is polled without blocking, so that no single wait hides the other events.
 */
#include "simulator/command_run.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#include "logging/log.hpp"

extern char** environ;

namespace tarnsim {
namespace {

using namespace std::chrono_literals;

// "NAME=value" texts: the current environment with `extra` put in.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        // An inherited entry that is about to be replaced is dropped, so its name does not appear
        // twice with different values.
        if (!extra.contains(text.substr(0, text.find('=')))) entries.push_back(text);
    }
    for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
    return entries;
}

// The pointers lead into the strings themselves, so `texts` must outlive the result and stay
// unchanged. The null at the end is how the spawn call finds the end of the array.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// The attributes that give the child the signal handling a shell would:
// nothing blocked, and SIGPIPE (which the simulator ignores) at its default.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        // An ignored signal stays ignored in a new program, so these are reset explicitly;
        // otherwise the child might not react to the SIGTERM sent below.
        for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &defaults);
        // The mask and the defaults set above take effect only with these flags.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
};

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    // A child ended by SIGTERM, signal 15, gives 143, which sets it apart from an ordinary small
    // exit status.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

// The child's wait status once it has ended; none while it runs.
std::optional<int> ended(pid_t child) {
    int waitStatus = 0;
    pid_t done = 0;
    do {
        // WNOHANG makes the call return 0 while the child runs, which falls through to the empty
        // result.
        done = ::waitpid(child, &waitStatus, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == child) return waitStatus;
    // Encoded as a normal exit with status 1, so statusOf() can decode it like a real wait status.
    if (done < 0) return W_EXITCODE(1, 0);  // no such child: nothing left to wait for
    return std::nullopt;
}

// Has no time limit: a child that ignores SIGTERM keeps the caller here until it ends by itself.
int waitFor(pid_t child) {
    for (;;) {
        if (const auto waitStatus = ended(child)) return *waitStatus;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

int runCommand(const std::vector<std::string>& command, const std::map<std::string, std::string>& extra,
               const platform::StopSignals& signals, const std::function<bool()>& serverFinished) {
    std::vector<std::string> words = command;
    std::vector<std::string> environment = environmentWith(extra);
    const std::vector<char*> argv = pointersTo(words);
    const std::vector<char*> envp = pointersTo(environment);
    const SpawnAttributes attributes;
    pid_t child = -1;
    // The spawn call returns its error number directly instead of setting errno.
    if (const int error = ::posix_spawnp(&child, argv[0], nullptr, attributes.get(), argv.data(), envp.data())) {
        logging::logLine("tarnsim: cannot run " + command.front() + ": " + std::strerror(error));
        // The status a shell gives for a command it cannot find.
        return 127;
    }
    for (;;) {
        if (const auto waitStatus = ended(child)) return statusOf(*waitStatus);
        // The wait is also the pause of this loop, so the child and the server are looked at about
        // ten times a second.
        if (const std::string request = signals.wait(100ms); !request.empty()) {
            logging::logLine("tarnsim: stopping on " + request + "; passing SIGTERM on to " + command.front());
            ::kill(child, SIGTERM);
            // A requested stop still reports how the child ended, so a command that cleans up and
            // exits with 0 yields 0.
            return statusOf(waitFor(child));
        }
        if (serverFinished()) {
            logging::logLine("tarnsim: the server stopped unexpectedly; stopping " + command.front());
            ::kill(child, SIGTERM);
            waitFor(child);
            // The child's own status is discarded, since a run that lost its server counts as
            // failed even if the command exits with 0.
            return 1;
        }
    }
}

}  // namespace tarnsim
