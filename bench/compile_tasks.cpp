/*
 * Keeps one poll count per task under a mutex and derives each status answer from that count, so
 * no messages are stored.
 */
#include "bench/compile_tasks.hpp"

#include <algorithm>

namespace bench {

CompileTasks::CompileTasks(std::size_t pollsToComplete, std::size_t messagesPerPoll)
    : pollsToComplete_(std::max<std::size_t>(pollsToComplete, 1)), messagesPerPoll_(messagesPerPoll) {}

std::string CompileTasks::start() {
    const std::lock_guard lock(mutex_);
    std::string id = "bench-" + std::to_string(++started_);
    pollsSoFar_[id] = 0;
    return id;
}

std::optional<StatusAnswer> CompileTasks::poll(const std::string& id) {
    std::size_t poll = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto task = pollsSoFar_.find(id);
        if (task == pollsSoFar_.end()) return std::nullopt;
        // Incremented before use, so a task's first poll is number 1.
        poll = ++task->second;
    }
    // With 3 polls of 2 messages, poll 3 completes, starting at message (3 - 1) * 2 = 4. Later
    // polls stay complete.
    const bool complete = poll >= pollsToComplete_;
    return StatusAnswer{.taskId = id,
                        .firstMessage = (poll - 1) * messagesPerPoll_,
                        .messageCount = complete ? 1 : messagesPerPoll_,
                        .complete = complete};
}

}  // namespace bench
