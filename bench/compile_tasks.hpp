// The bench server's compile tasks: each start makes a task, whose status
// answers report it running until its Nth poll, which reports it complete.
// Tasks are independent, so contenders running one after another against the
// same server each see the same sequence.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "bench/answers.hpp"

namespace bench {

class CompileTasks {
public:
    // pollsToComplete >= 1; each answer before the last carries
    // messagesPerPoll new messages, the last one a single message.
    CompileTasks(std::size_t pollsToComplete, std::size_t messagesPerPoll);

    // Starts a task; returns its id.
    std::string start();
    // The next status answer of task `id`; nullopt for an unknown task.
    std::optional<StatusAnswer> poll(const std::string& id);

private:
    std::size_t pollsToComplete_;
    std::size_t messagesPerPoll_;
    std::mutex mutex_;
    std::size_t started_ = 0;
    std::map<std::string, std::size_t> pollsSoFar_;
};

}  // namespace bench
