// tarnsim under abuse, on loopback, bounded in count and time: slow and idle
// connections, a request flood, every bound of a request (a row each),
// too many connections from one address, and stop signals while all that
// is open.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "raw_client.hpp"
#include "simulator_fixture.hpp"
#include "support/case_name.hpp"
#include "tarnlink/operations/base64.hpp"

namespace simulatortest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Opens raw TCP connections to a running tarnsim and checks that it keeps serving others, refuses
// requests beyond its bounds and stops promptly. Tests start the simulator first, with -plain
// where HTTP is to travel unencrypted, and keep their connections in local variables for as long
// as the load is needed. Results are judged by the answer's status and often by the log too, which
// is awaited because a line may be written after the client has its answer. Two tables, of refused
// requests and of stop signals, each run through one test body.
const std::string credentials = "Authorization: Basic " + tarnlink::base64Encode(userName + ":" + password) + "\r\n";

// The first bytes of a TLS ClientHello: a handshake record that never ends.
const std::string clientHelloStart("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11);

// Names a task that does not exist and carries credentials, so 404 is the expected answer and a
// 401 would mean the login failed.
std::string statusRequest(const std::string& connection = "keep-alive") {
    return "GET /api/v2/tasks/compiler/output/none HTTP/1.1\r\nHost: 127.0.0.1\r\n" + credentials +
           "Connection: " + connection + "\r\n\r\n";
}

class Abuse : public SimulatorTest {
protected:
    // Needs a started simulator, whose base URL holds the port; the helpers below depend on it
    // too.
    int port() { return portOf(simulator().baseUrl()); }

    // Opens `count` connections that say nothing, or only part of a request
    // (over TLS: part of a handshake).
    std::vector<std::unique_ptr<RawConnection>> openSlowConnections(int count, const std::string& partial) {
        // Even indices stay silent and odd ones send `partial`, so a count of 200 gives 100 of
        // each. Callers rely on this order. The returned vector owns the connections.
        std::vector<std::unique_ptr<RawConnection>> open;
        for (int i = 0; i < count; ++i) {
            open.push_back(std::make_unique<RawConnection>(port()));
            if (i % 2 == 1) open.back()->send(partial);
        }
        return open;
    }

    // The time one authenticated request on a fresh plain connection takes
    // to be answered (its answer must be the 404 of an unknown task).
    std::chrono::milliseconds timeOneRequest() {
        // The clock starts before the connection is made, so a delay in accepting counts as much
        // as one in answering.
        const auto start = Clock::now();
        RawConnection client(port());
        EXPECT_TRUE(client.send(statusRequest("close")));
        const auto answer = client.readAnswer(5s);
        const auto taken = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_TRUE(answer.has_value());
        EXPECT_EQ(statusOf(answer.value_or("")), 404) << answer.value_or("(no answer)");
        return taken;
    }
};

TEST_F(Abuse, SlowAndIdleConnectionsDoNotHoldUpAnotherClient) {
    startSimulator(1, {"-plain"});
    // The head breaks off inside a header value, so each later "a" only lengthens X-Slow and never
    // completes the request.
    const auto slow = openSlowConnections(200, "GET /api/v2/tasks/compiler/output/x HTTP/1.1\r\nX-Slow: ");
    for (int round = 0; round < 3; ++round) {
        EXPECT_LT(timeOneRequest(), 1s) << "round " << round;
        for (int i = 1; i < 200; i += 2) slow[static_cast<std::size_t>(i)]->send("a");  // trickle on
    }
}

TEST_F(Abuse, TrickledHandshakesDoNotHoldUpAClientOverTls) {
    startSimulator(1);
    const auto slow = openSlowConnections(200, clientHelloStart);
    const auto start = Clock::now();
    const auto run = tarnrepo({"-name", "during_slow_handshakes"});
    EXPECT_EQ(run.exitStatus, 0) << run.stderrText;
    // Unfinished handshakes are closed after five seconds, so a run that takes less cannot have
    // waited for them to expire.
    EXPECT_LT(Clock::now() - start, 5s) << "served while every slow handshake is still open";
}

TEST_F(Abuse, AnUnfinishedHandshakeIsClosedAfterTheHandshakeTime) {
    startSimulator(1);
    // Both connections open together and so run out of time almost together: the first wait takes
    // up nearly all of it, and one more second is enough for the other. The bytes sent must not
    // extend the time.
    RawConnection idle(port());
    RawConnection trickling(port());
    ASSERT_TRUE(trickling.send(clientHelloStart));
    // Five seconds, with room for a loaded machine.
    EXPECT_TRUE(idle.closedWithin(9s));
    EXPECT_TRUE(trickling.closedWithin(1s));
}

TEST_F(Abuse, AnUnfinishedRequestIsClosedAfterTheRequestTimeAndLogged408) {
    startSimulator(1, {"-plain"});
    RawConnection slow(port());
    // The request line is complete although the head is not, which is why the log can show method
    // and target beside the 408. The user is "-", as no credentials came.
    ASSERT_TRUE(slow.send("GET /api/v2/slow HTTP/1.1\r\nX-Slow: "));
    EXPECT_TRUE(slow.closedWithin(14s));  // ten seconds, with room
    const std::string log =
        simulator().waitForLog([](const std::string& text) { return text.find("408") != std::string::npos; });
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(127\.0\.0\.1:\d+ - "GET /api/v2/slow HTTP/1\.1" 408 \d+)")))
        << log;
}

TEST_F(Abuse, AFloodOfRequestsDoesNotHoldUpAnotherClient) {
    startSimulator(1, {"-plain"});
    // Pipelined requests that are never read: their connections stall on
    // full socket buffers, as a client that stops reading would make them.
    std::string burst;
    // Each request is 39 bytes, so a burst is 19,500 bytes and the eight connections together
    // queue 4,000 requests. None has credentials, hence the 401 expected below.
    for (int i = 0; i < 500; ++i) burst += "GET /api/v2/flood HTTP/1.1\r\nHost: x\r\n\r\n";
    std::vector<std::unique_ptr<RawConnection>> flood;
    for (int i = 0; i < 8; ++i) {
        flood.push_back(std::make_unique<RawConnection>(port()));
        ASSERT_TRUE(flood.back()->send(burst));
    }
    EXPECT_LT(timeOneRequest(), 1s);
    // Read only after the other client was timed, so that the flood's answers were still unread
    // during the measurement.
    const auto first = flood.front()->readAnswer(5s);
    EXPECT_EQ(statusOf(first.value_or("")), 401) << "the flood is answered too";
}

struct RefusedCase {
    const char* name;
    std::string request;
    int status;
    // Goes into a larger regular expression as it is, so dots and other special characters need a
    // backslash. It covers the text between the quotes of the log line.
    std::string loggedRequestLine;  // pattern
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusedCase.
void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

// Leaves out the blank line: callers add it to end the head or the trailers, or omit it to keep
// the head open. 150 lines are only 2,290 bytes, so that case tests the number of lines and not
// the size of the head.
std::string headerLines(int count) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "X-Field-" + std::to_string(i) + ": 1\r\n";
    return lines;
}

// Ends the head, so whatever a caller appends is chunked body. extraFields must be empty or whole
// lines ending in CR LF.
std::string chunkedRepo(const std::string& extraFields) {
    return "POST /api/v2/repo/ HTTP/1.1\r\n" + extraFields +
           "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n";
}

class RefusedHead : public Abuse, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedHead, IsRefusedAndLogged) {
    startSimulator(1, {"-plain"});
    RawConnection client(port());
    // The result is not checked, because the server may refuse and close before a long request,
    // such as the 1 MiB chunk extension, is fully written.
    client.send(GetParam().request);
    const auto answer = client.readAnswer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(statusOf(*answer), GetParam().status) << *answer;
    EXPECT_NE(answer->find("Connection: close"), std::string::npos) << *answer;
    // Waits for a logged request with whatever status, so that a wrong one fails in the comparison
    // below, with the log shown.
    const std::string log = simulator().waitForLog(
        [](const std::string& text) { return std::regex_search(text, std::regex(R"(" \d{3} \d+)")); });
    // Accepts either user, so the table does not fix whether the credentials had been read when
    // the refusal came.
    const std::regex expected(R"(127\.0\.0\.1:\d+ (-|ada) ")" + GetParam().loggedRequestLine + "\" " +
                              std::to_string(GetParam().status) + R"( \d+\n)");
    EXPECT_TRUE(std::regex_search(log, expected)) << log;
}

// At 20,008 characters this target outgrows the whole head, so the request line never ends within
// it and is logged without a version. The next, of 9,008, breaks the target's own bound and keeps
// its version. Both are logged cut to 1,024 characters, the 8 of "/api/v2/" and 1,016 more, then
// three dots.
const std::string longTarget = "/api/v2/" + std::string(20000, 'a');
const std::string targetPastItsBound = "/api/v2/" + std::string(9000, 'b');

// Two cases must be refused on an announced size alone, as no body follows: a Content-Length of 1
// GiB, and a chunk size of hexadecimal 10001, which is 65,537 bytes or one more than 64 KiB.
INSTANTIATE_TEST_SUITE_P(
    Heads, RefusedHead,
    testing::Values(
        RefusedCase{"RequestLineBeyondTheHeadBound", "GET " + longTarget + " HTTP/1.1\r\n\r\n", 414,
                    R"(GET /api/v2/a{1016}\.\.\. )"},
        RefusedCase{"TargetBeyondItsBound", "GET " + targetPastItsBound + " HTTP/1.1\r\n\r\n", 414,
                    R"(GET /api/v2/b{1016}\.\.\. HTTP/1\.1)"},
        RefusedCase{"TooManyHeaderLines", "GET /api/v2/x HTTP/1.1\r\n" + headerLines(150) + "\r\n", 431,
                    R"(GET /api/v2/x HTTP/1\.1)"},
        RefusedCase{"HeadBeyondItsBound",
                    "GET /api/v2/x HTTP/1.1\r\n" + credentials + "X-Big: " + std::string(17000, 'c') + "\r\n\r\n", 431,
                    R"(GET /api/v2/x HTTP/1\.1)"},
        RefusedCase{"EndlessHeaderLines", "GET /api/v2/y HTTP/1.1\r\n" + headerLines(3000), 431,
                    R"(GET /api/v2/y HTTP/1\.1)"},
        RefusedCase{"MalformedRequestLine", "G@T /api/v2/x HTTP/1.1\r\n\r\n", 400, R"(G@T /api/v2/x HTTP/1\.1)"},
        RefusedCase{"DeclaredBodyBeyondItsBound",
                    "POST /api/v2/repo/ HTTP/1.1\r\n" + credentials + "Content-Length: 1073741824\r\n\r\n", 413,
                    R"(POST /api/v2/repo/ HTTP/1\.1)"},
        RefusedCase{"HeadOf16400Bytes", "GET /api/v2/x HTTP/1.1\r\nX-Big: " + std::string(16400 - 30, 'c') + "\r\n\r\n",
                    431, R"(GET /api/v2/x HTTP/1\.1)"},
        RefusedCase{"FieldBeyondItsBound", "GET /api/v2/x HTTP/1.1\r\nX-Big: " + std::string(8200, 'f') + "\r\n\r\n",
                    431, R"(GET /api/v2/x HTTP/1\.1)"},
        RefusedCase{"TrailerOf64KiBWithoutCredentials",
                    chunkedRepo("") + "0\r\nX-Trailer: " + std::string(65536, 't') + "\r\n\r\n", 431,
                    R"(POST /api/v2/repo/ HTTP/1\.1)"},
        RefusedCase{"TooManyTrailers", chunkedRepo(credentials) + "0\r\n" + headerLines(21) + "\r\n", 431,
                    R"(POST /api/v2/repo/ HTTP/1\.1)"},
        RefusedCase{"ChunkExtensionOf1MiB", chunkedRepo(credentials) + "1;" + std::string(1 << 20, 'e'), 400,
                    R"(POST /api/v2/repo/ HTTP/1\.1)"},
        RefusedCase{"ChunkSizeBeyondTheBodyBound", chunkedRepo(credentials) + "10001\r\n", 413,
                    R"(POST /api/v2/repo/ HTTP/1\.1)"},
        RefusedCase{"UnknownExpectation", "POST /api/v2/repo/ HTTP/1.1\r\nExpect: 200-ok\r\nContent-Length: 1\r\n\r\nx",
                    417, R"(POST /api/v2/repo/ HTTP/1\.1)"}),
    testsupport::CaseName{});

TEST_F(Abuse, AChunkedBodyIsRefusedAtItsBoundNotAtItsEnd) {
    startSimulator(1, {"-plain"});
    RawConnection client(port());
    ASSERT_TRUE(client.send("POST /api/v2/repo/ HTTP/1.1\r\n" + credentials +
                            "Content-Type: application/x-www-form-urlencoded\r\nTransfer-Encoding: chunked\r\n\r\n"));
    // The size line is hexadecimal: 1000 announces the 4,096 bytes that follow. Sixteen chunks
    // make 64 KiB, so the seventeenth passes the bound. The closing chunk of size 0 is never sent.
    const std::string chunk = "1000\r\n" + std::string(4096, 'n') + "\r\n";
    // At most 4 KiB a millisecond, up to 64 MiB; the answer must come long
    // before that, once the body passes 64 KiB.
    std::size_t sent = 0;
    while (sent < (64u << 20) && !client.readable(1ms) && client.send(chunk)) sent += 4096;
    // The loop may have ended on a readable socket, a failed send or the 64 MiB limit; having an
    // answer here is what counts.
    const auto answer = client.readAnswer(5s);
    ASSERT_TRUE(answer.has_value()) << "after " << sent << " bytes of body";
    EXPECT_EQ(statusOf(*answer), 413) << *answer;
    // The distance from 64 KiB to 8 MiB leaves room for chunks that were already in socket buffers
    // or were sent while the answer was on its way.
    EXPECT_LT(sent, 8u << 20) << "refused once the bound was passed, not at the body's end";
    const std::string log =
        simulator().waitForLog([](const std::string& text) { return text.find(" 413 ") != std::string::npos; });
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(127\.0\.0\.1:\d+ ada "POST /api/v2/repo/ HTTP/1\.1" 413 \d+)")))
        << log;
}

TEST_F(Abuse, AFullShareMakesRoomByClosingItsLongestStalledConnection) {
    startSimulator(1, {"-plain"});
    // The oldest first, then the rest of the address's share of 256, half
    // of them silent as the oldest is, half with part of a head.
    RawConnection oldest(port());
    // Puts a clear gap between the oldest connection and the rest, so that which one stalled
    // longest does not hang on scheduling.
    std::this_thread::sleep_for(100ms);
    auto held = openSlowConnections(255, "GET / HTTP/1.1\r\n");
    // Past a newcomer's grace, when silence counts as stalled.
    std::this_thread::sleep_for(1100ms);
    // A newcomer is served at once; of the slowest (the silent ones), the
    // one stalled longest made room.
    EXPECT_LT(timeOneRequest(), 1s);
    EXPECT_TRUE(oldest.closedWithin(3s));
    EXPECT_TRUE(std::regex_search(
        simulator().waitForLog([](const std::string& text) { return text.find("make room") != std::string::npos; }),
        std::regex(R"(tarnsim: closed 1 connection that made the least progress, to make room for new ones )"
                   R"(\(the last: 127\.0\.0\.1:\d+\))")))
        << simulator().log();
    // The last entry has index 254, so it is silent like `oldest` and differs only in having
    // stalled for less time. The 100 ms give a wrong close time to show.
    EXPECT_FALSE(held.back()->closedWithin(100ms)) << "the others stay";
}

TEST_F(Abuse, ExpectContinueGetsItsInterimAnswerBeforeTheBody) {
    startSimulator(1, {"-plain"});
    const std::string body = "name=expected&description=d&visibility=public&repotype=prog";
    // Stops short of the blank line, so that each exchange below can add credentials or end the
    // head without them.
    const std::string head =
        "POST /api/v2/repo/ HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n";
    RawConnection client(port());
    ASSERT_TRUE(client.send(head + credentials + "\r\n"));
    const auto interim = client.readAnswer(5s);
    ASSERT_TRUE(interim.has_value());
    // Compared whole: nothing but the interim answer may arrive before the body is sent.
    EXPECT_EQ(*interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(client.send(body));
    const auto answer = client.readAnswer(5s);
    EXPECT_EQ(statusOf(answer.value_or("")), 200) << answer.value_or("(none)");
    EXPECT_NE(answer.value_or("").find("/users/ada/code/expected/"), std::string::npos);

    // Without credentials the head decides: 401 at once, no body read.
    RawConnection stranger(port());
    ASSERT_TRUE(stranger.send(head + "\r\n"));
    const auto refused = stranger.readAnswer(5s);
    EXPECT_EQ(statusOf(refused.value_or("")), 401) << refused.value_or("(none)");
    EXPECT_NE(refused.value_or("").find("Connection: close"), std::string::npos);
}

TEST_F(Abuse, APlainRequestToTheTlsPortIsAnsweredAndLogged) {
    startSimulator(1);
    RawConnection client(port());
    ASSERT_TRUE(client.send("GET /api/v2/tasks/compiler/output/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    const auto answer = client.readAnswer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(statusOf(*answer), 400) << *answer;
    EXPECT_NE(answer->find("https://"), std::string::npos) << *answer;
    const std::string log =
        simulator().waitForLog([](const std::string& text) { return text.find(" 400 ") != std::string::npos; });
    EXPECT_TRUE(std::regex_search(
        log, std::regex(R"(127\.0\.0\.1:\d+ - "GET /api/v2/tasks/compiler/output/x HTTP/1\.1" 400 \d+)")))
        << log;
}

TEST_F(Abuse, TheRepositoryAddressIgnoresTheHostHeader) {
    startSimulator(1, {"-plain"});
    RawConnection client(port());
    const std::string body = "name=hosted&description=d&visibility=public&repotype=prog";
    // The false host would show up in the repository's address if that were built from the
    // request.
    ASSERT_TRUE(client.send("POST /api/v2/repo/ HTTP/1.1\r\nHost: evil.example:666\r\n" + credentials +
                            "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    const auto answer = client.readAnswer(5s);
    ASSERT_TRUE(answer.has_value());
    EXPECT_NE(answer->find(simulator().origin() + "/users/ada/code/hosted/"), std::string::npos) << *answer;
    EXPECT_EQ(answer->find("evil"), std::string::npos) << *answer;
}

struct SignalCase {
    const char* name;
    int signal;
};

void PrintTo(const SignalCase& c, std::ostream* out) {
    *out << c.name;
}

class StopUnderLoad : public Abuse, public testing::WithParamInterface<SignalCase> {};

TEST_P(StopUnderLoad, StopsWithinTwoSecondsAndRemovesTheCaFile) {
    startSimulator(1);
    // Taken before the stop, while the simulator still runs. The check is on the directory, so
    // removing only the file would not pass.
    const fs::path caDirectory = fs::path(simulator().caFile()).parent_path();
    // Unfinished handshakes may last five seconds, longer than the two allowed here, so the stop
    // has to cut them short instead of waiting for them.
    const auto slow = openSlowConnections(100, clientHelloStart);
    RawConnection plainOnTls(port());
    plainOnTls.send("GET / HTTP/1.1\r\nX-Slow: ");
    const auto start = Clock::now();
    EXPECT_EQ(simulator().stop(GetParam().signal, 2s), 0) << "exit status 0, not killed after 2 s";
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_FALSE(fs::exists(caDirectory)) << caDirectory;
}

// By default each of these signals ends a process without any cleanup, so exit status 0 and the
// missing directory show that tarnsim handles all three.
INSTANTIATE_TEST_SUITE_P(Signals, StopUnderLoad,
                         testing::Values(SignalCase{"Interrupt", SIGINT}, SignalCase{"Terminate", SIGTERM},
                                         SignalCase{"HangUp", SIGHUP}),
                         testsupport::CaseName{});

}  // namespace
}  // namespace simulatortest
