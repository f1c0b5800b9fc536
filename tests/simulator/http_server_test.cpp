// The HTTP server in this process, with a handler that fails as no real one
// should: a failure in one connection ends that connection alone.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "raw_client.hpp"
#include "simulator/http_server.hpp"

namespace simulatortest {
namespace {

using namespace std::chrono_literals;

// Throws what no handler catches for "/boom"; answers 200 otherwise.
class FailingHandler : public tarnsim::RequestHandler {
public:
    std::optional<tarnsim::ServiceReply> answerBeforeBody(const tarnsim::ServiceRequest&) override {
        return std::nullopt;
    }
    tarnsim::ServiceReply answer(const tarnsim::ServiceRequest& request) override {
        if (request.target == "/boom") throw 42;  // not even a std::exception
        if (request.target == "/fail") throw std::length_error("field value too large");
        return tarnsim::ServiceReply{.status = 200, .body = "fine " + request.target};
    }
};

TEST(HttpServer, AConnectionWhoseHandlerThrowsHarmsNoOther) {
    FailingHandler handler;
    tarnsim::HttpServer server(nullptr);
    const int port = server.bind("127.0.0.1", 0);
    server.start(handler);

    // Another client is mid-request when the failure comes.
    RawConnection other(port);
    ASSERT_TRUE(other.send("GET /other HTTP/1.1\r\nHost: x\r\n"));

    RawConnection failing(port);
    ASSERT_TRUE(failing.send("GET /boom HTTP/1.1\r\n\r\n"));
    const auto failed = failing.readAnswer(5s);
    ASSERT_TRUE(failed.has_value()) << "answered while nothing of an answer was sent";
    EXPECT_EQ(statusOf(*failed), 500) << *failed;
    EXPECT_TRUE(failing.closedWithin(5s));

    ASSERT_TRUE(other.send("\r\n"));
    const auto answer = other.readAnswer(5s);
    ASSERT_TRUE(answer.has_value()) << "the other client's exchange goes on";
    EXPECT_EQ(statusOf(*answer), 200);
    EXPECT_NE(answer->find("fine /other"), std::string::npos) << *answer;

    // A standard exception is the routes' own failure: a 500 on a
    // connection that stays open.
    ASSERT_TRUE(other.send("GET /fail HTTP/1.1\r\n\r\nGET /again HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(statusOf(other.readAnswer(5s).value_or("")), 500);
    EXPECT_EQ(statusOf(other.readAnswer(5s).value_or("")), 200);

    RawConnection later(port);
    ASSERT_TRUE(later.send("GET /later HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(statusOf(later.readAnswer(5s).value_or("")), 200);
    EXPECT_FALSE(server.finished());
}

}  // namespace
}  // namespace simulatortest
