#include "support/run_program.hpp"

#include "platform/file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

#include "text/ascii.hpp"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;
using text::hexDigitValue;

// After a timeout kill, output still in the pipes is read for this long.
constexpr auto killedDrainTime = std::chrono::seconds(2);

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

struct Pipe {
    platform::File readEnd;
    platform::File writeEnd;
};

// Both ends close on exec; the child gets its copies through dup2, which
// clears that flag.
Pipe makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throwErrno(errno, "pipe2");
    }
    return {platform::File(fds[0]), platform::File(fds[1])};
}

// Blocks SIGPIPE on this thread while the child's standard input is fed, so a
// child that exits without reading yields EPIPE instead of killing the test
// process; a SIGPIPE raised meanwhile is discarded before unblocking.
class SigpipeBlock {
public:
    SigpipeBlock() {
        sigemptyset(&sigpipe_);
        sigaddset(&sigpipe_, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
    }
    ~SigpipeBlock() {
        const timespec noWait{};
        while (::sigtimedwait(&sigpipe_, nullptr, &noWait) > 0) {
        }
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    sigset_t sigpipe_{};
    sigset_t previous_{};
};

// NULL-terminated char* array over strings that outlive it.
class CStringArray {
public:
    explicit CStringArray(const std::vector<std::string>& strings) {
        for (const auto& s : strings) {
            pointers_.push_back(const_cast<char*>(s.c_str()));
        }
        pointers_.push_back(nullptr);
    }
    char* const* get() const { return pointers_.data(); }

private:
    std::vector<char*> pointers_;
};

// posix_spawn's file actions and attributes, destroyed on scope exit.
class SpawnSetup {
public:
    SpawnSetup() {
        ::posix_spawn_file_actions_init(&actions_);
        ::posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        ::posix_spawn_file_actions_destroy(&actions_);
        ::posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    posix_spawn_file_actions_t* actions() { return &actions_; }
    posix_spawnattr_t* attributes() { return &attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
};

// Pipes between the test and the child, parent ends only once spawned.
struct ChildIo {
    std::optional<Pipe> input;  // absent: /dev/null
    Pipe output;                // standard output (and error when merged)
    std::optional<Pipe> error;  // absent when merged
};

ChildIo makeChildIo(const RunOptions& options) {
    ChildIo io{std::nullopt, makePipe(), std::nullopt};
    if (options.stdinText) {
        io.input = makePipe();
    }
    if (!options.merged) {
        io.error = makePipe();
    }
    return io;
}

void addFileActions(SpawnSetup& setup, const ChildIo& io, const RunOptions& options) {
    auto* actions = setup.actions();
    if (io.input) {
        ::posix_spawn_file_actions_adddup2(actions, io.input->readEnd.descriptor(), STDIN_FILENO);
    } else {
        ::posix_spawn_file_actions_addopen(actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    }
    ::posix_spawn_file_actions_adddup2(actions, io.output.writeEnd.descriptor(), STDOUT_FILENO);
    const int errorFd = io.error ? io.error->writeEnd.descriptor() : io.output.writeEnd.descriptor();
    ::posix_spawn_file_actions_adddup2(actions, errorFd, STDERR_FILENO);
    if (!options.workingDirectory.empty()) {
        ::posix_spawn_file_actions_addchdir_np(actions, options.workingDirectory.c_str());
    }
}

// The child gets an empty signal mask, default dispositions for the signals
// a test runner may have ignored, and a process group of its own.
void setAttributes(SpawnSetup& setup) {
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
        sigaddset(&defaults, sig);
    }
    auto* attributes = setup.attributes();
    ::posix_spawnattr_setsigmask(attributes, &none);
    ::posix_spawnattr_setsigdefault(attributes, &defaults);
    ::posix_spawnattr_setpgroup(attributes, 0);
    ::posix_spawnattr_setflags(attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
}

std::vector<std::string> environmentEntries(const RunOptions& options) {
    std::vector<std::string> entries;
    for (const auto& [name, value] : options.environment) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

pid_t spawnChild(const std::filesystem::path& program, const std::vector<std::string>& args, const RunOptions& options,
                 const ChildIo& io) {
    SpawnSetup setup;
    addFileActions(setup, io, options);
    setAttributes(setup);

    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto env = environmentEntries(options);
    const CStringArray argvArray(argv);
    const CStringArray envArray(env);

    // Absolute, because the child changes directory before it executes.
    const auto executable = std::filesystem::absolute(program);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, executable.c_str(), setup.actions(), setup.attributes(), argvArray.get(), envArray.get());
    if (error != 0) {
        throwErrno(error, "cannot start " + program.string());
    }
    return pid;
}

// One pipe the test reads from, and where its bytes go.
struct Reader {
    platform::File fd;
    std::string* sink;
};

// The child's standard input: the pipe and what is still to be written.
struct Feeder {
    platform::File fd;
    std::string_view pending;
};

// Reads what is available; closes the pipe at end of file or on an error.
void readSome(Reader& reader) {
    char buffer[65536];
    const ssize_t n = ::read(reader.fd.descriptor(), buffer, sizeof buffer);
    if (n > 0) {
        reader.sink->append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        reader.fd.reset();
    }
}

// Writes what the pipe takes; closes it when all is written or the child
// stopped reading.
void writeSome(Feeder& feeder) {
    const ssize_t n = ::write(feeder.fd.descriptor(), feeder.pending.data(), feeder.pending.size());
    if (n > 0) {
        feeder.pending.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        feeder.pending = {};
    }
    if (feeder.pending.empty()) {
        feeder.fd.reset();
    }
}

// Rounded up, so that a poll timing out is past `when`.
int millisecondsUntil(Clock::time_point when) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// Moves data through the pipes until the child closes its output. When the
// deadline passes, kills the child's process group and keeps reading for a
// short while.
class PipePump {
public:
    PipePump(pid_t pid, Clock::time_point deadline) : pid_(pid), deadline_(deadline) {}

    void addReader(platform::File fd, std::string* sink) { readers_.push_back({std::move(fd), sink}); }
    void setFeeder(platform::File fd, std::string_view text) {
        ::fcntl(fd.descriptor(), F_SETFL, ::fcntl(fd.descriptor(), F_GETFL) | O_NONBLOCK);
        feeder_ = {std::move(fd), text};
        if (text.empty()) {
            feeder_.fd.reset();
        }
    }

    // Returns true when it killed the process group.
    bool run() {
        SigpipeBlock sigpipeBlock;
        while (anyReaderOpen()) {
            if (Clock::now() >= deadline_ && !handleDeadline()) {
                break;
            }
            pollOnce();
        }
        feeder_.fd.reset();
        return killed_;
    }

private:
    bool anyReaderOpen() const {
        for (const auto& reader : readers_) {
            if (reader.fd) {
                return true;
            }
        }
        return false;
    }

    // Returns false when reading should stop.
    bool handleDeadline() {
        if (killed_) {
            return false;
        }
        ::kill(-pid_, SIGKILL);
        killed_ = true;
        deadline_ = Clock::now() + killedDrainTime;
        return true;
    }

    void pollOnce() {
        std::vector<pollfd> fds;
        for (const auto& reader : readers_) {
            fds.push_back({reader.fd.descriptor(), POLLIN, 0});  // poll skips negative fds
        }
        fds.push_back({feeder_.fd.descriptor(), POLLOUT, 0});
        if (::poll(fds.data(), fds.size(), millisecondsUntil(deadline_)) <= 0) {
            return;  // timeout or EINTR: the loop checks the deadline
        }
        for (std::size_t i = 0; i < readers_.size(); ++i) {
            if (fds[i].revents != 0) {
                readSome(readers_[i]);
            }
        }
        if (fds.back().revents != 0) {
            writeSome(feeder_);
        }
    }

    pid_t pid_;
    Clock::time_point deadline_;
    bool killed_ = false;
    std::vector<Reader> readers_;
    Feeder feeder_;
};

// Reaps the child, killing its group if it outlives the deadline (it may
// have closed its output early and still be running).
// Its peak resident memory comes back in peakKib.
int reap(pid_t pid, Clock::time_point deadline, bool& killed, long& peakKib) {
    int status = 0;
    while (true) {
        struct rusage usage {};
        const pid_t done = ::wait4(pid, &status, killed ? 0 : WNOHANG, &usage);
        if (done == pid) {
            peakKib = usage.ru_maxrss;
            return status;
        }
        if (done < 0 && errno != EINTR) {
            throwErrno(errno, "waitpid");
        }
        if (!killed && Clock::now() >= deadline) {
            ::kill(-pid, SIGKILL);
            killed = true;
        } else if (!killed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

void storeStatus(int status, ProgramResult& result) {
    if (WIFEXITED(status)) {
        result.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// The password of an address's userinfo ("http://user:pw@host/" -> "pw"),
// also for a proxy setting written without a scheme ("user:pw@host:3128");
// "" when there is none.
std::string userinfoPassword(std::string_view address) {
    if (const auto scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    const auto authority = address.substr(0, address.find_first_of("/?#"));
    const auto at = authority.rfind('@');
    if (at == std::string_view::npos) {
        return {};
    }
    const auto userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    return colon == std::string_view::npos ? std::string() : std::string(userinfo.substr(colon + 1));
}

// "p%40ss" -> "p@ss"; the text unchanged when it holds no valid escape.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
        if (text[i] == '%' && high >= 0 && low >= 0) {
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isProxyVariable(const std::string& name) {
    return text::asciiLowerCase(name).ends_with("_proxy");
}

// What the child must never show: the given secret, and the password of
// every address among its arguments and its proxy variables, as written and
// percent-decoded.
std::vector<std::string> secretsOf(const std::vector<std::string>& args, const RunOptions& options) {
    std::vector<std::string> secrets;
    auto add = [&secrets](const std::string& secret) {
        if (!secret.empty() && std::find(secrets.begin(), secrets.end(), secret) == secrets.end()) {
            secrets.push_back(secret);
        }
    };
    add(options.secret);
    for (const auto& arg : args) {
        if (arg.find("://") != std::string::npos) {
            add(userinfoPassword(arg));
            add(percentDecoded(userinfoPassword(arg)));
        }
    }
    for (const auto& [name, value] : options.environment) {
        if (isProxyVariable(name)) {
            add(userinfoPassword(value));
            add(percentDecoded(userinfoPassword(value)));
        }
    }
    return secrets;
}

void checkSecretAbsent(const ProgramResult& result, const std::string& secret, const std::filesystem::path& program) {
    const std::pair<const char*, const std::string*> outputs[] = {
        {"standard output", &result.stdoutText},
        {"standard error", &result.stderrText},
        {"merged output", &result.mergedText},
    };
    for (const auto& [name, text] : outputs) {
        if (text->find(secret) != std::string::npos) {
            ADD_FAILURE() << "the secret appeared in the " << name << " of " << program.string() << ":\n" << *text;
        }
    }
}

}  // namespace

std::string ProgramResult::describe() const {
    std::string text;
    if (exitStatus) {
        text = "exit status " + std::to_string(*exitStatus);
    } else if (signal) {
        text = "signal " + std::to_string(*signal);
    } else {
        text = "unknown status";
    }
    return timedOut ? text + " after timeout" : text;
}

ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunOptions& options) {
    ProgramResult result;
    ChildIo io = makeChildIo(options);
    const auto start = Clock::now();
    const auto deadline = start + options.timeout;
    const pid_t pid = spawnChild(program, args, options, io);

    PipePump pump(pid, deadline);
    pump.addReader(std::move(io.output.readEnd), options.merged ? &result.mergedText : &result.stdoutText);
    io.output.writeEnd.reset();
    if (io.error) {
        pump.addReader(std::move(io.error->readEnd), &result.stderrText);
        io.error->writeEnd.reset();
    }
    if (io.input) {
        pump.setFeeder(std::move(io.input->writeEnd), *options.stdinText);
        io.input->readEnd.reset();
    }
    bool killed = pump.run();
    storeStatus(reap(pid, deadline, killed, result.peakMemoryKib), result);
    result.timedOut = killed;
    result.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    for (const auto& secret : secretsOf(args, options)) {
        checkSecretAbsent(result, secret, program);
    }
    return result;
}

}  // namespace testsupport
