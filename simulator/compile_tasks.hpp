// The compile tasks of the simulator: starting them, their progress from poll
// to poll, cancelling them, and the binaries of the finished ones.
//
// A task completes at its N-th status poll (N is a setting), or, when a rule
// gives its compile a length in time, at the first poll after that time. Its messages are
// spread over those polls in order, and each poll carries only the messages
// that are new since the previous one. Tasks belong to the user who started
// them: to everyone else they do not exist. Each account keeps at most a
// fixed number of tasks (its oldest are forgotten first), so no account's
// load reaches another's tasks.
//
// A compile runs from its start until a poll completes it or it is
// cancelled; the most that ran at once is reported as it rises, so that a
// client's limit on parallel compiles can be checked from the outside.
//
// Thread-safe: the server answers requests on several threads.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/compile_plan.hpp"
#include "simulator/compile_request.hpp"

namespace tarnsim {

// A task's state as one answer shows it.
struct TaskView {
    std::string taskId{};
    std::string program{};
    std::string status{};  // "queued", "running", "Success!", "Failed!" or "Cancelled"
    bool complete = false;
    bool success = false;
    std::vector<CompilerMessage> newMessages{};
    std::string startedAt{};   // "2024-05-01T12:00:00Z" (UTC)
    std::string finishedAt{};  // empty until complete
    std::string binary{};      // the binary's name, once it exists
    LinkTotals linkTotals{};   // zero until the binary exists
    double timeTaken = 0;      // seconds from start to completion
};

// What a download request names.
struct DownloadRequest {
    std::string taskId{};
    std::string binary{};
    std::string program{};
    bool repository = false;
};

struct Download {
    enum class Outcome { Ready, UnknownTask, NoBinary, Mismatch } outcome = Outcome::UnknownTask;
    std::string name{};   // Ready: the binary's name
    std::string bytes{};  // Ready: the binary
};

// How long a compile takes when a time rules it instead of the number of
// polls: complete at the first poll `duration` after the start, its messages
// spread over that time; without a duration it never completes.
struct CompileLength {
    std::optional<std::chrono::milliseconds> duration{};
};

// How a compile goes when a rule shapes it: its length (none: it takes the
// polls set), and whether it fails whatever the program.
struct CompileShape {
    std::optional<CompileLength> length{};
    bool fails = false;
};

// The shape of the compile a request starts.
using CompileShapeRule = std::function<CompileShape(const CompileRequest&)>;
// Told, under the tasks' lock, each time more compiles run at once than ever
// before in this process: the new highest count.
using RunningPeakListener = std::function<void(std::size_t)>;

class CompileTasks {
public:
    // Throws std::invalid_argument unless pollsToComplete is at least 1.
    explicit CompileTasks(int pollsToComplete, CompileShapeRule shapeRule = {}, RunningPeakListener onPeak = {});

    TaskView start(const std::string& owner, const CompileRequest& request);
    // The next poll of a task; nullopt when `owner` has no task `taskId`.
    std::optional<TaskView> poll(const std::string& owner, const std::string& taskId);
    // Ends a running task without success; a complete task stays as it is.
    std::optional<TaskView> cancel(const std::string& owner, const std::string& taskId);
    // The binary of a successful task, when every field of `request` matches
    // that task ("repository" included).
    Download download(const std::string& owner, const DownloadRequest& request) const;

private:
    struct Task {
        std::string owner{};
        CompileRequest request{};
        CompilePlan plan{};
        std::optional<CompileLength> length{};
        int polls = 0;
        std::size_t delivered = 0;  // messages already sent in earlier answers
        bool complete = false;
        bool success = false;
        std::string status = "queued";
        std::chrono::system_clock::time_point startedAt{};
        std::chrono::steady_clock::time_point startedSteady{};
        std::chrono::system_clock::time_point finishedAt{};
        double timeTaken = 0;
    };

    Task* find(const std::string& owner, const std::string& taskId);
    // How many of its messages a running task has due by now, and whether
    // this poll completes it.
    std::pair<std::size_t, bool> progress(const Task& task) const;
    static TaskView view(const std::string& taskId, const Task& task, std::vector<CompilerMessage> newMessages);
    void complete(Task& task, bool success, std::string status);
    void forgetOldestBeyondCapacity(std::deque<std::string>& order);

    const int pollsToComplete_;
    const CompileShapeRule shapeRule_;
    const RunningPeakListener onPeak_;
    mutable std::mutex mutex_;
    std::size_t running_ = 0;  // started, not complete, not forgotten
    std::size_t peak_ = 0;
    std::map<std::string, Task> tasks_;
    std::map<std::string, std::deque<std::string>> startOrder_;  // per owner, oldest first
};

}  // namespace tarnsim
