/*
 * Checks the poll counting directly, without a server: when a task completes, which message
 * numbers its answers cover, and how unknown ids are treated.
 */
#include "bench/compile_tasks.hpp"

#include <gtest/gtest.h>

namespace {

// Polls task `id` until it reports completion (at most `limit` times);
// returns the number of polls.
std::size_t pollsUntilComplete(bench::CompileTasks& tasks, const std::string& id, std::size_t limit) {
    for (std::size_t poll = 1; poll <= limit; ++poll) {
        const auto answer = tasks.poll(id);
        // Recorded without stopping, as this function returns a value; the next line then ends the
        // loop.
        if (!answer) ADD_FAILURE() << "unknown task " << id;
        if (!answer || answer->complete) return poll;
    }
    // Larger than any count the loop returns, so a task that never completes fails the caller's
    // comparison.
    return limit + 1;
}

TEST(CompileTasks, EachTaskCompletesAtTheConfiguredPoll) {
    for (std::size_t polls : {1u, 2u, 10u}) {
        SCOPED_TRACE(polls);
        bench::CompileTasks tasks(polls, 2);
        const std::string first = tasks.start();
        const std::string second = tasks.start();
        EXPECT_NE(first, second);
        // Interleaved contenders: one task's polls do not advance the other.
        EXPECT_EQ(pollsUntilComplete(tasks, first, 20), polls);
        EXPECT_EQ(pollsUntilComplete(tasks, second, 20), polls);
    }
}

TEST(CompileTasks, AnswersCarryConsecutiveMessages) {
    bench::CompileTasks tasks(3, 2);
    const std::string id = tasks.start();
    struct Expected {
        std::size_t first, count;
        bool complete;
    };
    // Each answer starts where the one before ended: 0 + 2 = 2, then 2 + 2 = 4, where the
    // completing poll brings one message.
    for (const Expected& expected : {Expected{0, 2, false}, Expected{2, 2, false}, Expected{4, 1, true}}) {
        const auto answer = tasks.poll(id);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->taskId, id);
        EXPECT_EQ(answer->firstMessage, expected.first);
        EXPECT_EQ(answer->messageCount, expected.count);
        EXPECT_EQ(answer->complete, expected.complete);
    }
}

TEST(CompileTasks, UnknownTaskHasNoAnswer) {
    bench::CompileTasks tasks(1, 2);
    // The id is the one the first start will hand out, which shows that starting, not the form of
    // the id, makes a task known.
    EXPECT_FALSE(tasks.poll("bench-1"));
    tasks.start();
    EXPECT_TRUE(tasks.poll("bench-1"));
    EXPECT_FALSE(tasks.poll("bench-2"));
}

}  // namespace
