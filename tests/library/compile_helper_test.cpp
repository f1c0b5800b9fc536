// The compile helper against tarnsim: polls until complete at the caller's
// interval, hands each message over in order as it arrives, downloads where
// the plan says; its limit is soft (no cancel request, the task left
// running) and the call's deadline hard.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "simulator/binary_image.hpp"
#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"
#include "tarnsim_service.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using tarnlink::ErrorKind;

TEST(CompileHelper, PollsUntilCompleteAndDownloadsToTheOutputGiven) {
    librarytest::TarnsimService service(3);
    auto client = service.client();
    testsupport::ScratchDirectory directory;
    std::vector<std::string> events;  // messages and status answers, in the order they came
    tarnlink::CompilePlan plan;
    plan.interval = 10ms;
    plan.output = (directory.path() / "firmware.bin").string();
    plan.onMessage = [&events](const tarnlink::NewMessages& message) {
        events.push_back("message " + message.Message);
    };
    plan.onStatus = [&events](const tarnlink::Response& status) {
        events.push_back("status " + std::string(status.TaskComplete() ? "complete" : "running"));
    };

    auto result = client->Compile("K64F", "mbed_blinky", plan);
    ASSERT_TRUE(result.ok()) << result.error().message;
    const tarnlink::CompileResult& compiled = result.value();
    EXPECT_TRUE(compiled.completed);
    EXPECT_EQ(compiled.polls, 3);
    EXPECT_FALSE(compiled.taskId.empty());
    EXPECT_TRUE(compiled.last.CompilationSuccess());
    ASSERT_TRUE(compiled.binary);
    EXPECT_EQ(compiled.binary->name, plan.output);
    EXPECT_TRUE(compiled.binary->written);
    EXPECT_EQ(testsupport::readFile(plan.output), tarnsim::binaryImage("mbed_blinky", "K64F"));
    // Each status answer comes after its own messages; the last says complete.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "status complete");
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("status"); }),
              3);
    EXPECT_GT(
        std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("message"); }), 0);
}

TEST(CompileHelper, AFailedCompileIsCompletedWithoutDownload) {
    librarytest::TarnsimService service(1);
    auto client = service.client();
    testsupport::ScratchDirectory directory;
    tarnlink::CompilePlan plan;
    plan.interval = 10ms;
    plan.directory = directory.path().string();
    auto result = client->Compile("K64F", "blinky_broken", plan);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result.value().completed);
    EXPECT_FALSE(result.value().last.CompilationSuccess());
    EXPECT_FALSE(result.value().binary);
    EXPECT_EQ(testsupport::entries(directory.path()), std::set<std::string>{});
}

TEST(CompileHelper, NoDownloadWhenThePlanSaysSo) {
    librarytest::TarnsimService service(1);
    auto client = service.client();
    tarnlink::CompilePlan plan;
    plan.download = false;
    auto result = client->Compile("K64F", "mbed_blinky", plan);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_TRUE(result.value().completed);
    EXPECT_TRUE(result.value().last.CompilationSuccess());
    EXPECT_FALSE(result.value().binary);
    EXPECT_EQ(service.process()
                  .waitForLog([](const std::string& log) { return log.find("/output/") != std::string::npos; })
                  .find("/bin/"),
              std::string::npos);
}

// The limit only keeps a new poll from starting: the poll under way when it
// passes (slowed to 600 ms here) is answered and counted, and no cancel
// request goes to the service.
TEST(CompileHelper, TheLimitIsSoftAndSendsNoCancel) {
    librarytest::TarnsimService service(1, {"-fault", "compile:never,output:delay=600ms"});
    auto client = service.client();
    tarnlink::CompilePlan plan;
    plan.interval = 10ms;
    plan.limit = 300ms;
    const Clock::time_point begin = Clock::now();
    auto result = client->Compile("K64F", "mbed_blinky", plan);
    const auto took = Clock::now() - begin;
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_FALSE(result.value().completed);
    EXPECT_EQ(result.value().polls, 1);
    EXPECT_FALSE(result.value().last.TaskComplete());
    EXPECT_EQ(result.value().last.TaskId(), result.value().taskId);
    EXPECT_GE(took, 600ms);
    const std::string log = service.process().waitForLog(
        [](const std::string& text) { return text.find("/output/") != std::string::npos; });
    EXPECT_EQ(log.find("/cancel/"), std::string::npos) << log;
}

// The deadline is hard: it cuts the poll under way.
TEST(CompileHelper, TheDeadlineCutsAPollUnderWay) {
    librarytest::TarnsimService service(1, {"-fault", "output:delay=5s"});
    auto client = service.client();
    tarnlink::CompilePlan plan;
    const Clock::time_point begin = Clock::now();
    auto result = client->Compile("K64F", "mbed_blinky", plan, {.deadline = begin + 500ms, .cancel = std::nullopt});
    const auto took = Clock::now() - begin;
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    EXPECT_LT(took, 3s);
}

TEST(CompileHelper, ARefusedBoardComesBackAsRefused) {
    librarytest::TarnsimService service(1);
    auto client = service.client();
    auto result = client->Compile("NO_SUCH_BOARD", "mbed_blinky", tarnlink::CompilePlan{});
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, ErrorKind::Refused);
    EXPECT_EQ(result.error().serviceCode, 400);
    EXPECT_NE(result.error().message.find("Unknown platform"), std::string::npos) << result.error().message;
}

}  // namespace
