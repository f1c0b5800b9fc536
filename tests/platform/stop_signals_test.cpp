// The stop requests: a signal that arrives is named by the next wait, in
// whichever thread it lands; no signal means an empty answer after the time
// limit; afterwards the signals are handled as before.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "platform/stop_signals.hpp"

namespace {

using namespace std::chrono_literals;

TEST(StopSignals, NameTheSignalThatCame) {
    struct Case {
        int signal;
        const char* name;
    } cases[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::StopSignals signals;
        // From another thread, as a signal may land in any of a server's.
        std::thread([&] { ::raise(c.signal); }).join();
        EXPECT_EQ(signals.wait(5s), c.name);
        EXPECT_EQ(signals.wait(10ms), "");  // taken once
    }
}

TEST(StopSignals, WaitingWithoutASignalEndsAtTheLimit) {
    platform::StopSignals signals;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(signals.wait(100ms), "");
    EXPECT_GE(std::chrono::steady_clock::now() - start, 90ms);
}

TEST(StopSignals, GiveTheSignalsBackTheirHandlingWhenGone) {
    struct sigaction before {};
    sigaction(SIGTERM, nullptr, &before);
    { platform::StopSignals signals; }
    struct sigaction after {};
    sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
