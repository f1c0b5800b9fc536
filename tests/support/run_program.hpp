// Runs a program as a subprocess and captures what it writes.
//
// The child starts from an empty environment plus the variables given, so
// proxy settings, locale and the like from the machine running the tests
// cannot change its behaviour. It runs in its own process group; a timeout
// kills the whole group.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct RunOptions {
    // The child's complete environment. PATH is not added.
    std::map<std::string, std::string> environment{};
    // Written to the child's standard input, which is then closed. Without
    // it, standard input is /dev/null.
    std::optional<std::string> stdinText{};
    // The child's working directory; empty means the caller's.
    std::filesystem::path workingDirectory{};
    // After this long the child's process group is killed (SIGKILL).
    std::chrono::milliseconds timeout{std::chrono::seconds(30)};
    // True: standard output and standard error share one pipe, so their
    // relative order is kept in ProgramResult::mergedText (stdoutText and
    // stderrText stay empty). False: two pipes, mergedText stays empty.
    bool merged = false;
    // When not empty, the run adds a test failure (ADD_FAILURE) if this text
    // appears in anything the child wrote. The same holds, without being
    // named here, for the password of every address among the arguments
    // ("http://user:pw@host/") and in the *_proxy variables of `environment`
    // (also "user:pw@host:port"), as written and percent-decoded.
    std::string secret{};
};

struct ProgramResult {
    std::optional<int> exitStatus;  // set when the child exited
    std::optional<int> signal;      // set when a signal ended it
    bool timedOut = false;          // the timeout expired and the group was killed
    std::string stdoutText{};
    std::string stderrText{};
    std::string mergedText{};
    std::chrono::milliseconds duration{};  // wall clock, start to reaping
    long peakMemoryKib = 0;                // the child's peak resident memory

    // "exit status 2", "signal 9", "signal 9 after timeout": for messages.
    std::string describe() const;
};

// Runs `program` with `args` and waits for it. `program` is a path, not
// looked up in PATH; a relative one counts from the caller's directory, even
// with a workingDirectory. argv[0] is `program` as given.
// Throws std::system_error when the program cannot be started.
ProgramResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const RunOptions& options = {});

}  // namespace testsupport
