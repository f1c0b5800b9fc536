// Deadlines and cancel tokens against tarnsim's scripted stalls: a call
// cancelled from another thread returns at once with Cancelled, a passed
// deadline gives Timeout, and a download stopped either way leaves no file.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <thread>

#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"
#include "tarnsim_service.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnlink::ErrorKind;

// Runs `call` on a thread of its own, cancels its token once `after` has
// passed, and measures how long the call took to return after the cancel.
template <class Call>
auto cancelAfter(Clock::duration after, Call call) {
    tarnlink::CancelToken token;
    using Result = decltype(call(tarnlink::CallOptions{}));
    std::optional<Result> result;
    Clock::time_point returned;
    std::thread worker([&] {
        result.emplace(call(tarnlink::CallOptions{.deadline = std::nullopt, .cancel = token}));
        returned = Clock::now();
    });
    std::this_thread::sleep_for(after);
    const Clock::time_point cancelled = Clock::now();
    token.Cancel();
    worker.join();
    auto latency = std::chrono::duration_cast<std::chrono::microseconds>(returned - cancelled);
    return std::pair{std::move(*result), latency};
}

void report(const char* what, std::chrono::microseconds latency) {
    std::cout << what << ": returned " << latency.count() << " us after the cancel\n";
    testing::Test::RecordProperty(what, std::to_string(latency.count()) + " us");
}

TEST(Cancel, AStalledAnswerReturnsAtOnceWhenCancelledFromAnotherThread) {
    librarytest::TarnsimService service(1, {"-fault", "start:delay=5s"});
    auto client = service.client();
    auto [started, latency] = cancelAfter(300ms, [&](const tarnlink::CallOptions& options) {
        return client->StartCompile("K64F", "mbed_blinky", options);
    });
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, ErrorKind::Cancelled) << started.error().message;
    EXPECT_EQ(started.error().message, "Post " + service.process().baseUrl() + "tasks/compiler/start/: cancelled");
    report("stalled start", latency);
    EXPECT_LT(latency, 1s);  // the aim is 100 ms; the bound leaves room for a loaded machine
}

TEST(Cancel, APassedDeadlineGivesTimeout) {
    librarytest::TarnsimService service(1, {"-fault", "start:delay=5s"});
    auto client = service.client();
    const Clock::time_point begin = Clock::now();
    auto started = client->StartCompile("K64F", "mbed_blinky", {.deadline = begin + 300ms, .cancel = std::nullopt});
    const auto took = Clock::now() - begin;
    ASSERT_FALSE(started.ok());
    EXPECT_EQ(started.error().kind, ErrorKind::Timeout) << started.error().message;
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
}

TEST(Cancel, ATokenCancelledBeforehandSendsNothing) {
    librarytest::TarnsimService service;
    auto client = service.client();
    tarnlink::CancelToken token;
    token.Cancel();
    EXPECT_TRUE(token.Cancelled());
    auto status = client->FetchStatus("t1", {.deadline = std::nullopt, .cancel = token});
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::Cancelled);
    auto late = client->FetchStatus("t1", {.deadline = Clock::now() - 1s, .cancel = std::nullopt});
    ASSERT_FALSE(late.ok());
    EXPECT_EQ(late.error().kind, ErrorKind::Timeout);
    EXPECT_EQ(service.process().log().find("/tasks/compiler/output/"), std::string::npos) << service.process().log();
}

// A compile that completed, so that its binary can be asked for.
tarnlink::Response completedTask(tarnlink::Client& client) {
    auto started = client.StartCompile("K64F", "mbed_blinky");
    EXPECT_TRUE(started.ok());
    auto status = client.FetchStatus(started.value().TaskId());
    EXPECT_TRUE(status.ok() && status.value().CompilationSuccess());
    return status.value();
}

// The binary trickles (64 bytes every 100 ms); the download is stopped
// midway. Neither the unnamed temporary file nor a named one stays, and an
// old file of the same name keeps its bytes.
TEST(Cancel, AStoppedDownloadLeavesNoFileBehind) {
    librarytest::TarnsimService service(1, {"-fault", "bin:trickle=64/100ms"});
    struct Case {
        const char* name;
        bool namedTemporary;
        bool cancel;  // else a deadline
        bool oldFile;
    } cases[] = {
        {"cancelled, unnamed temporary", false, true, false},
        {"cancelled, named temporary", true, true, false},
        {"deadline, named temporary", true, false, false},
        {"cancelled over an old file", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.namedTemporary) {
            setenv("TARNLINK_NAMED_TEMPORARY", "1", 1);
        } else {
            unsetenv("TARNLINK_NAMED_TEMPORARY");
        }
        auto client = service.client();
        const tarnlink::Response done = completedTask(*client);
        testsupport::ScratchDirectory directory;
        const auto old = directory.path() / "mbed_blinky_K64F.bin";
        if (c.oldFile) testsupport::writeFile(old, "old bytes");

        auto download = [&](const tarnlink::CallOptions& options) {
            return client->DownloadBinaryInto(done, directory.path().string(), options);
        };
        std::optional<tarnlink::Outcome<tarnlink::Downloaded>> outcome;
        if (c.cancel) {
            auto [cancelled, latency] = cancelAfter(500ms, download);
            report("trickling download", latency);
            EXPECT_LT(latency, 1s);
            outcome.emplace(std::move(cancelled));
        } else {
            outcome.emplace(download({.deadline = Clock::now() + 500ms, .cancel = std::nullopt}));
        }
        ASSERT_FALSE(outcome->ok());
        EXPECT_EQ(outcome->error().kind, c.cancel ? ErrorKind::Cancelled : ErrorKind::Timeout)
            << outcome->error().message;
        if (c.oldFile) {
            EXPECT_EQ(testsupport::entries(directory.path()), std::set<std::string>{"mbed_blinky_K64F.bin"});
            EXPECT_EQ(testsupport::readFile(old), "old bytes");
        } else {
            EXPECT_EQ(testsupport::entries(directory.path()), std::set<std::string>{});
        }
    }
    unsetenv("TARNLINK_NAMED_TEMPORARY");
}

// The compile helper's pause between polls ends at the cancel too.
TEST(Cancel, EndsTheCompileHelpersPause) {
    librarytest::TarnsimService service(5);
    auto client = service.client();
    int polls = 0;
    tarnlink::CompilePlan plan;
    plan.interval = 10s;
    plan.onStatus = [&polls](const tarnlink::Response&) { ++polls; };
    auto [compiled, latency] = cancelAfter(500ms, [&](const tarnlink::CallOptions& options) {
        return client->Compile("K64F", "mbed_blinky", plan, options);
    });
    ASSERT_FALSE(compiled.ok());
    EXPECT_EQ(compiled.error().kind, ErrorKind::Cancelled);
    EXPECT_EQ(polls, 1);
    report("compile helper's pause", latency);
    EXPECT_LT(latency, 1s);
}

}  // namespace
