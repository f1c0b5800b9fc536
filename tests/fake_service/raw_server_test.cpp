// Self-tests of RawServer, driven by the server library's own client.
#include "fake_service/raw_server.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <future>
#include <stdexcept>

namespace fake {
namespace {

using namespace std::chrono_literals;
using Then = RawReply::Then;

httplib::Client clientFor(const RawServer& server) {
    httplib::Client client(server.origin());
    // Bounds the wait for data, so a missing answer fails a test instead of hanging it.
    client.set_read_timeout(5s);
    return client;
}

struct BrokenAnswerCase {
    const char* name;
    const char* bytes;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const BrokenAnswerCase& c, std::ostream* out) {
    *out << c.name;
}

class BrokenAnswerTest : public ::testing::TestWithParam<BrokenAnswerCase> {};

TEST_P(BrokenAnswerTest, ClientGetsAnErrorAndTheRequestIsRecorded) {
    // Close ends the stream after the bytes, so even the case that sends nothing fails by end of
    // stream and not by the read timeout.
    RawServer server(RawReply{GetParam().bytes, Then::Close});
    auto client = clientFor(server);
    const auto result = client.Get("/api/v2/x?y=1");
    // The message is evaluated only when the expectation fails, that is, when there is a response
    // to read the status from.
    EXPECT_FALSE(result) << "status " << result->status;

    // No wait is needed: the server records a request before it sends or closes anything, so the
    // record exists once Get has returned.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1U);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(requests[0].rfind("GET /api/v2/x?y=1 HTTP/1.1\r\n", 0), 0U) << requests[0];
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\n")) << requests[0];
}

// TruncatedBody promises 100 bytes and delivers 9. The last argument turns each case's name into
// the test's suffix, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Answers, BrokenAnswerTest,
    ::testing::Values(BrokenAnswerCase{"TruncatedBody", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"},
                      BrokenAnswerCase{"MalformedStatusLine", "HTTP/1.1 two hundred\r\nContent-Length: 0\r\n\r\n"},
                      BrokenAnswerCase{"NotHttp", "hello\r\n\r\n"}, BrokenAnswerCase{"Nothing", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RawServerTest, RepliesInOrderWithCustomReasonPhrasesOnOneConnection) {
    RawServer server({
        {"HTTP/1.1 418 Teapot Here\r\nContent-Length: 3\r\n\r\ntea", Then::KeepReading},
        {"HTTP/1.1 200 Fine Thanks\r\nContent-Length: 2\r\n\r\nok", Then::KeepReading},
    });
    auto client = clientFor(server);
    client.set_keep_alive(true);
    // Three requests meet two scripted replies, so the third row checks that the last reply
    // repeats.
    const std::tuple<int, const char*, const char*> expected[] = {
        {418, "Teapot Here", "tea"},
        {200, "Fine Thanks", "ok"},
        {200, "Fine Thanks", "ok"},
    };
    for (const auto& [status, reason, body] : expected) {
        const auto result = client.Get("/r");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(result->reason, reason);
        EXPECT_EQ(result->body, body);
    }
    EXPECT_EQ(server.requests().size(), 3U);
    // Holds only if both sides keep the connection: the client by keep-alive, the server by
    // KeepReading.
    EXPECT_EQ(server.connectionCount(), 1U);
}

// Sends two bodies of different length over one connection, so a miscounted first body would also
// spoil the second request's text. A 204 has no body, so the client does not wait for one.
TEST(RawServerTest, RecordsTheRequestBodyByContentLength) {
    RawServer server(RawReply{"HTTP/1.1 204 No Content\r\n\r\n", Then::KeepReading});
    auto client = clientFor(server);
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Post("/form", "a=1&b=2", "application/x-www-form-urlencoded"));
    ASSERT_TRUE(client.Post("/form", "c=3", "application/x-www-form-urlencoded"));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_TRUE(requests[0].ends_with("\r\n\r\na=1&b=2")) << requests[0];
    EXPECT_TRUE(requests[1].ends_with("\r\n\r\nc=3")) << requests[1];
    EXPECT_NE(requests[0].find("Content-Length: 7\r\n"), std::string::npos) << requests[0];
}

TEST(RawServerTest, SilentServerNeverAnswersAndStopsPromptly) {
    // Held by pointer so the test can destroy the server while a client is still waiting.
    auto server = std::make_unique<RawServer>(RawReply{"", Then::StaySilent});
    auto client = clientFor(*server);
    client.set_read_timeout(300ms);
    const auto started = std::chrono::steady_clock::now();
    const auto result = client.Get("/wait");
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error(), httplib::Error::Read);
    // Shows that the read ran into its timeout and was not ended early by a closed connection.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
    EXPECT_TRUE(server->waitForRequests(1, 1s));

    // A second client still holds its connection open while the server goes.
    httplib::Client holder = clientFor(*server);
    // Far longer than the 2 s limit below, so a quick stop cannot be owed to this client giving up
    // first.
    holder.set_read_timeout(10s);
    // Get blocks, so it runs on another thread. `holder` is declared before `held`, whose
    // destructor waits for the call, so the client outlives it even if an assertion returns early.
    auto held = std::async(std::launch::async, [&holder] { return holder.Get("/hold"); });
    // Once the second request is recorded, the connection is known to be in use when the server is
    // destroyed.
    ASSERT_TRUE(server->waitForRequests(2, 2s));
    const auto stopping = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 2s);
    // The held request ends without a response, because the stopping server closes its connection.
    EXPECT_FALSE(held.get());
}

TEST(RawServerTest, WaitForRequestsTimesOutWithoutTraffic) {
    const RawServer server(RawReply{"", Then::Close});
    EXPECT_FALSE(server.waitForRequests(1, 50ms));
    EXPECT_EQ(server.connectionCount(), 0U);
    EXPECT_EQ(server.origin(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.baseUrl(), server.origin() + "/api/v2/");
}

TEST(RawServerTest, NeedsAReply) {
    // The constructor throws before it starts its thread, so there is nothing to stop or join.
    EXPECT_THROW(RawServer(std::vector<RawReply>{}), std::invalid_argument);
}

}  // namespace
}  // namespace fake
