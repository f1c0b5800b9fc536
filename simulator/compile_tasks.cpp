/*
 * Holds the tasks of all accounts in one map behind one mutex. start works out the whole result in
 * advance; poll then reveals it bit by bit, so no thread works in the background and a task can
 * complete only when it is polled or cancelled. find, progress, complete, view and
 * forgetOldestBeyondCapacity take no lock themselves: the public methods hold it while calling
 * them. running_ rises in start and falls once per task, either in complete or when a running task
 * is forgotten.
 */
#include "simulator/compile_tasks.hpp"

#include <openssl/rand.h>

#include <algorithm>
#include <ctime>
#include <stdexcept>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

// Finished tasks are kept for later downloads; beyond this many tasks of one
// account its oldest are forgotten, so a long-running simulator does not grow
// for ever and one account's load never removes another's tasks.
constexpr std::size_t tasksPerAccount = 1000;

// 128 random bits in hexadecimal: ids nobody can guess or see repeated.
std::string newTaskId() {
    unsigned char bytes[16];
    // RAND_bytes returns 1 only on success. start calls this before it stores or counts anything,
    // so a throw leaves the tables unchanged.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("cannot draw a task id");
    std::string id;
    for (const unsigned char byte : bytes) text::appendHex(id, byte, 2);
    return id;
}

std::string utcTimestamp(std::chrono::system_clock::time_point moment) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text, length);
}

}  // namespace

CompileTasks::CompileTasks(int pollsToComplete, CompileShapeRule shapeRule, RunningPeakListener onPeak)
    : pollsToComplete_(pollsToComplete), shapeRule_(std::move(shapeRule)), onPeak_(std::move(onPeak)) {
    // Zero would also be a divisor in progress.
    if (pollsToComplete < 1) throw std::invalid_argument("a compile needs at least one poll to complete");
}

TaskView CompileTasks::start(const std::string& owner, const CompileRequest& request) {
    // The rule and the planning run before the lock is taken, so a slow one holds up no other
    // request; the rule may therefore be called from several threads at once.
    const CompileShape shape = shapeRule_ ? shapeRule_(request) : CompileShape{};
    Task task{.owner = owner,
              .request = request,
              .plan = shape.fails ? planFailure() : planCompile(request.program, request.platform),
              .length = shape.length};
    // Two clocks: the system clock gives the times shown to clients, the steady one measures
    // elapsed time and is not disturbed when the system time is set.
    task.startedAt = std::chrono::system_clock::now();
    task.startedSteady = std::chrono::steady_clock::now();

    const std::lock_guard lock(mutex_);
    std::string taskId = newTaskId();
    const auto [stored, inserted] = tasks_.emplace(taskId, std::move(task));
    auto& order = startOrder_[owner];
    order.push_back(taskId);
    TaskView started = view(taskId, stored->second, {});
    // Counted before the oldest task is forgotten: an account with 1000 running tasks that starts
    // another reports 1001 if that is a new peak, then falls back to 1000. The listener must not
    // call back into this object, since the mutex is already held and is not recursive.
    if (++running_ > peak_) {
        peak_ = running_;
        if (onPeak_) onPeak_(peak_);
    }
    forgetOldestBeyondCapacity(order);
    return started;
}

std::optional<TaskView> CompileTasks::poll(const std::string& owner, const std::string& taskId) {
    const std::lock_guard lock(mutex_);
    Task* task = find(owner, taskId);
    if (!task) return std::nullopt;
    // Repeated polls after completion change nothing and carry no messages.
    if (task->complete) return view(taskId, *task, {});

    // Counted before progress is asked, so the first poll is number 1 and a setting of 1 completes
    // at once.
    ++task->polls;
    const auto& messages = task->plan.messages;
    const auto [due, completes] = progress(*task);
    // The messages from `delivered` up to but not including `due`. The range can't run backwards,
    // because the poll count and the steady clock never decrease and a compile without a duration
    // returns `delivered` itself.
    std::vector<CompilerMessage> fresh(messages.begin() + static_cast<std::ptrdiff_t>(task->delivered),
                                       messages.begin() + static_cast<std::ptrdiff_t>(due));
    task->delivered = due;
    if (completes) {
        complete(*task, task->plan.success, task->plan.success ? "Success!" : "Failed!");
    } else {
        task->status = "running";
    }
    return view(taskId, *task, std::move(fresh));
}

std::pair<std::size_t, bool> CompileTasks::progress(const Task& task) const {
    const std::size_t count = task.plan.messages.size();
    if (!task.length) {
        // Poll k of N delivers the messages up to k/N of the list.
        const auto polls = static_cast<std::size_t>(task.polls);
        const auto needed = static_cast<std::size_t>(pollsToComplete_);
        // Multiplies before dividing to keep the fraction: 6 messages over 4 polls are due as 1,
        // 3, 4 and 6. The last poll always reaches the full count.
        return {count * std::min(polls, needed) / needed, polls >= needed};
    }
    // A compile that never ends shows no message: it is stuck before its first.
    if (!task.length->duration) return {task.delivered, false};
    using Milliseconds = std::chrono::duration<double, std::milli>;
    // At least one millisecond, so a zero duration does not divide by zero.
    const double length = std::max(1.0, static_cast<double>(task.length->duration->count()));
    const double elapsed = Milliseconds(std::chrono::steady_clock::now() - task.startedSteady).count();
    const double share = std::min(1.0, elapsed / length);
    // Rounds down: 6 messages at 900 of 2000 ms give 2.7, so 2 are due. The full list comes only
    // with a share of 1, in the same poll that completes the task.
    return {static_cast<std::size_t>(static_cast<double>(count) * share), share >= 1.0};
}

std::optional<TaskView> CompileTasks::cancel(const std::string& owner, const std::string& taskId) {
    const std::lock_guard lock(mutex_);
    Task* task = find(owner, taskId);
    if (!task) return std::nullopt;
    // Messages not yet delivered are dropped, as later polls of a complete task send none.
    if (!task->complete) complete(*task, false, "Cancelled");
    return view(taskId, *task, {});
}

Download CompileTasks::download(const std::string& owner, const DownloadRequest& request) const {
    const std::lock_guard lock(mutex_);
    const auto found = tasks_.find(request.taskId);
    // Another account's task gets the same answer as an unknown id, so its existence is not
    // revealed.
    if (found == tasks_.end() || found->second.owner != owner) return {Download::Outcome::UnknownTask};
    const Task& task = found->second;
    // Also covers tasks still running, since success is set only on completion.
    if (!task.success) return {Download::Outcome::NoBinary};
    if (request.binary != task.plan.binaryName || request.program != task.request.program ||
        request.repository != task.request.repository) {
        return {Download::Outcome::Mismatch};
    }
    return {Download::Outcome::Ready, task.plan.binaryName, task.plan.binary};
}

// The pointer is valid only while the caller holds the lock; another thread's start may forget the
// task afterwards.
CompileTasks::Task* CompileTasks::find(const std::string& owner, const std::string& taskId) {
    const auto found = tasks_.find(taskId);
    if (found == tasks_.end() || found->second.owner != owner) return nullptr;
    return &found->second;
}

// Call once per task, and only while it is incomplete: a second call would lower the unsigned
// running_ again. Both callers check `complete` first.
void CompileTasks::complete(Task& task, bool success, std::string status) {
    --running_;
    task.complete = true;
    task.success = success;
    task.status = std::move(status);
    task.finishedAt = std::chrono::system_clock::now();
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - task.startedSteady;
    // Milliseconds are precision enough for a time that is shown, not measured.
    task.timeTaken = static_cast<double>(std::chrono::round<std::chrono::milliseconds>(taken).count()) / 1000.0;
}

TaskView CompileTasks::view(const std::string& taskId, const Task& task, std::vector<CompilerMessage> newMessages) {
    TaskView view{.taskId = taskId,
                  .program = task.request.program,
                  .status = task.status,
                  .complete = task.complete,
                  .success = task.success,
                  .newMessages = std::move(newMessages),
                  .startedAt = utcTimestamp(task.startedAt)};
    if (task.complete) {
        view.finishedAt = utcTimestamp(task.finishedAt);
        view.timeTaken = task.timeTaken;
    }
    // Success implies completion, so the binary's name never shows on a running task although the
    // plan has held it since the start.
    if (task.success) {
        view.binary = task.plan.binaryName;
        view.linkTotals = task.plan.linkTotals;
    }
    return view;
}

void CompileTasks::forgetOldestBeyondCapacity(std::deque<std::string>& order) {
    while (order.size() > tasksPerAccount) {
        // A task forgotten while running will never reach complete, so it must leave the running
        // count here, before it is erased; a complete one has already left it.
        if (const auto found = tasks_.find(order.front()); found != tasks_.end() && !found->second.complete) --running_;
        tasks_.erase(order.front());
        order.pop_front();
    }
}

}  // namespace tarnsim
