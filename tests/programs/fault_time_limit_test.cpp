// A server that stalls: tarnbuild meets its silence, handshake and whole
// exchange limits (run under faketime, so that they pass in seconds) and
// ends with a fatal log naming the limit.
#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "fault_run.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using namespace faulttest;

// Runs tarnbuild under faketime, its clocks and pauses sped up `speed` times,
// so that the exchange's real time limits pass in seconds.
ProgramResult runSpedUp(const std::string& speed, const std::string& baseUrl, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-f", "+0 x" + speed, TARNBUILD_PATH, "-userpass", password, "-url", baseUrl};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.secret = password;
    options.timeout = std::chrono::seconds(60);
    // faketime preloads its library; a sanitizer build must accept that.
    options.environment = {{"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return testsupport::runProgram("/usr/bin/faketime", args, options);
}

// The time of a log line, from its date-time prefix, in seconds.
std::time_t loggedAt(const std::string& rawLine) {
    std::tm parsed{};
    if (strptime(rawLine.c_str(), "%Y/%m/%d %H:%M:%S ", &parsed) == nullptr) ADD_FAILURE() << rawLine;
    return timegm(&parsed);
}

// Seconds from the debug line that names `address` (written as its request
// leaves) to the last log line, by the program's own clock.
long secondsFromRequestToEnd(const ProgramResult& result, const std::string& address) {
    auto raw = testsupport::lines(result.stderrText);
    for (auto line = raw.rbegin(); line != raw.rend(); ++line) {
        if (line->ends_with(" " + address)) return static_cast<long>(loggedAt(raw.back()) - loggedAt(*line));
    }
    ADD_FAILURE() << "no debug line for " << address << " in\n" << result.stderrText;
    return -1;
}

TEST(Faults, AStalledServerMeetsTheTimeLimits) {
    struct Case {
        std::string what;
        std::vector<RawReply> replies;
        bool overTls;
        std::string request;  // the exchange that stalls: "Post start/" or "Get output/t1"
        std::string cause;
        long limitSeconds;
    } cases[] = {
        {"silent before the status line",
         {{"", Then::StaySilent}},
         false,
         "Post tasks/compiler/start/",
         "nothing received for 60 s",
         60},
        {"headers, then silence",
         {{httpAnswer(startJson), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"co", Then::StaySilent}},
         false,
         "Get tasks/compiler/output/t1",
         "nothing received for 60 s",
         60},
        {"a trickle that stops",
         {{httpAnswer(startJson), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", Then::StaySilent, "x", 4, std::chrono::milliseconds(500)}},
         false,
         "Get tasks/compiler/output/t1",
         "nothing received for 60 s",
         60 + 3 * 5},
        {"never completes the TLS handshake",
         {{"", Then::StaySilent}},
         true,
         "Post tasks/compiler/start/",
         "TLS handshake timeout",
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::RawServer server(c.replies);
        std::string base =
            c.overTls ? "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v2/" : server.baseUrl();
        const std::string method = c.request.substr(0, c.request.find(' '));
        const std::string address = base + c.request.substr(method.size() + 1);
        ProgramResult result = runSpedUp("10", base, {"-debug"});
        EXPECT_EQ(fatalLine(result), method + " " + address + ": " + c.cause);
        // Within a second of the limit; whole seconds in the log lines add one.
        long took = secondsFromRequestToEnd(result, address);
        EXPECT_GE(took, c.limitSeconds);
        EXPECT_LE(took, c.limitSeconds + 2);
    }
}

TEST(Faults, TheWholeExchangeLimitCoversItsRedirects) {
    // Each hop is a redirect whose body trickles in for about 150 s, so no
    // silence limit trips, yet nine follow-ups would take 25 minutes.
    const RawReply slowRedirect{"HTTP/1.1 302 Found\r\nLocation: /api/v2/next\r\nContent-Length: 6\r\n\r\n",
                                Then::KeepReading, "x", 6, std::chrono::milliseconds(500)};
    fake::RawServer server(slowRedirect);
    const std::string address = server.baseUrl() + "tasks/compiler/start/";
    ProgramResult result = runSpedUp("60", server.baseUrl(), {"-debug"});
    const std::string line = fatalLine(result);
    // The failure names the request's method and the address that was being asked.
    EXPECT_TRUE(line == "Post " + address + ": exchange not done within 10 min, redirects included" ||
                line == "Post " + server.baseUrl() + "next: exchange not done within 10 min, redirects included")
        << line;
    long took = secondsFromRequestToEnd(result, address);
    EXPECT_GE(took, 600);
    EXPECT_LE(took, 605);
    EXPECT_GE(server.requests().size(), 3u) << "redirects were followed";
}

}  // namespace
