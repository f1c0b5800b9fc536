// The client's authenticated exchange, in-process against the fake service:
// credentials, addresses, debug lines, the fatal log of a non-200 answer,
// and connection reuse across operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>

#include "fake_service/fake_service.hpp"
#include "support/log_lines.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using fake::FakeService;
using fake::Reply;
using fake::Scheme;
using ::testing::ExitedWithCode;

const std::string certDir = TARN_TEST_CERT_DIR;
const std::string statusAnswer = R"({"code":200,"result":{"data":{"task_id":"t1","task_status":"running"}}})";
// Matches the debug line for a 200 answer. Addresses, header map and body length differ between
// answers and stay open; status and protocol are fixed.
const std::string dumpPattern =
    R"(&\{200 OK 200 HTTP/1\.1 1 1 map\[.*\] 0x[0-9a-f]+ \d+ \[\] false map\[\] 0x[0-9a-f]+ <nil>\})";

class Client : public ::testing::Test {
protected:
    // Runs before each test on a new fixture object, so every test starts with its own service and
    // an empty request list.
    void SetUp() override {
        // Each death test runs in a fresh process, with its own fake service.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // A proxy set in the developer's environment would otherwise take the requests meant for
        // the local service.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) unsetenv(name);
        // Makes the test CA the trusted one, which the HTTPS service in the connection reuse test
        // needs.
        setenv("SSL_CERT_FILE", (certDir + "/ca.pem").c_str(), 1);
        service.route("POST", "/api/v2/tasks/compiler/cancel/", Reply::text(200, "ignored"));
        // A prefix route, because the task id is the last part of the path.
        service.routePrefix("GET", "/api/v2/tasks/compiler/output/", Reply::json(200, statusAnswer));
    }

    std::unique_ptr<tarnlink::Client> client(const std::string& user = "alice", const std::string& pass = "s3cret") {
        auto made = tarnlink::NewClient(user, pass);
        made->SetUrl(service.baseUrl());
        return made;
    }

    FakeService service{Scheme::Http};
};

// The host is a build-time macro, joined to the literals around it by the preprocessor's string
// concatenation.
TEST_F(Client, StartsWithTheDefaultBaseAddress) {
    EXPECT_EQ(tarnlink::DefaultUrl(), "https://" TARN_API_HOST "/api/v2/");
}

// The expected header is Base64 of user, colon and password. The colon stays when a part is empty,
// so two empty strings still give "Og==", and a non-ASCII name goes in as its UTF-8 bytes.
TEST_F(Client, SendsBasicCredentialsOnEveryRequest) {
    struct Case {
        std::string user, pass, header;
    } cases[] = {
        {"alice", "s3cret", "Basic YWxpY2U6czNjcmV0"},
        {"", "s3cret", "Basic OnMzY3JldA=="},
        {"", "", "Basic Og=="},
        {"J\xC3\xB6rg", "p w", "Basic SsO2cmc6cCB3"},
    };
    for (const auto& c : cases) {
        auto made = client(c.user, c.pass);
        // The space and the ampersand are there to test form encoding: "t 1&x" must arrive as
        // "t+1%26x".
        EXPECT_FALSE(made->CompileCancel("t 1&x"));
        auto [status, error] = made->CompileStatus("t1");
        EXPECT_FALSE(error);
    }
    auto requests = service.requests();
    // Each case sends a cancel and then a status request, so case i owns requests 2i and 2i+1.
    ASSERT_EQ(requests.size(), 2 * std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        for (const auto& received : {requests[2 * i], requests[2 * i + 1]}) {
            EXPECT_EQ(received.headerValues("Authorization"), std::vector<std::string>{cases[i].header});
        }
    }
    const auto& cancel = requests[0];
    EXPECT_EQ(cancel.body, "task_id=t+1%26x");
    EXPECT_EQ(cancel.header("Content-Type"), "application/x-www-form-urlencoded");
    const auto& status = requests[1];
    EXPECT_EQ(status.target, "/api/v2/tasks/compiler/output/t1");
    EXPECT_EQ(status.body, "");
    // A GET without a body must not announce a content type.
    EXPECT_FALSE(status.hasHeader("Content-Type"));
}

TEST_F(Client, JoinsBaseAddressAndEndpointAsTheyStand) {
    FakeService other(Scheme::Http);
    other.route("POST", "/v2tasks/compiler/cancel/", Reply::text(200, ""));
    auto made = tarnlink::NewClient("alice", "s3cret");
    // The base has no trailing slash on purpose. The client adds none, so "/v2" and
    // "tasks/compiler/cancel/" become "/v2tasks/compiler/cancel/".
    made->SetUrl(other.origin() + "/v2");
    EXPECT_FALSE(made->CompileCancel("t1"));
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].target, "/v2tasks/compiler/cancel/");
    EXPECT_EQ(other.requests()[0].header("Authorization"), "Basic YWxpY2U6czNjcmV0");
    // SetUrl must redirect the whole exchange, so the fixture's own service sees nothing.
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(Client, WritesNoLogLinesWithoutDebug) {
    auto made = client();
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(made->CompileCancel("t1"));
    auto [status, error] = made->CompileStatus("t1");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Shows that the silent call did get and parse its answer, and did not just skip the work.
    EXPECT_EQ(status->TaskStatus(), "running");
}

TEST_F(Client, WritesTheAddressAndTheAnswerInDebugMode) {
    auto made = client();
    made->SetDebug(true);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(made->CompileCancel("t1"));
    auto lines = testsupport::logLines(::testing::internal::GetCapturedStderr());
    // One line for the address before sending, then one for the answer, in that order.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], service.baseUrl() + "tasks/compiler/cancel/");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(dumpPattern))) << lines[1];
    EXPECT_NE(lines[1].find("Content-Type:[text/plain; charset=utf-8]"), std::string::npos) << lines[1];
}

TEST_F(Client, EndsTheProcessOnAnAnswerOtherThan200) {
    // The test relies on this route taking the place of the one that SetUp gave the same path. The
    // body is 12 bytes long, the length that the pattern below expects twice.
    service.route("POST", "/api/v2/tasks/compiler/cancel/", Reply::text(404, "no such task"));
    const std::string dump404 =
        R"(&\{404 Not Found 404 HTTP/1\.1 1 1 map\[.*Content-Length:\[12\].*\] 0x[0-9a-f]+ 12 \[\] false map\[\] 0x[0-9a-f]+ <nil>\})";
    const std::string prefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    // The pattern is anchored at both ends, so the fatal line must be the only output when debug
    // is off.
    EXPECT_EXIT(client()->CompileCancel("t1"), ExitedWithCode(1), "^" + prefix + dump404 + "\n$");

    auto debugClient = [this] {
        auto made = client();
        made->SetDebug(true);
        made->CompileCancel("t1");
    };
    // Debug mode prints the address and the answer, and the fatal log then prints the answer
    // again, hence the dump twice. The port is left open because the death test's child process
    // starts its own service.
    EXPECT_EXIT(debugClient(), ExitedWithCode(1),
                "^" + prefix + "http://127\\.0\\.0\\.1:[0-9]+/api/v2/tasks/compiler/cancel/\n" + prefix + dump404 +
                    "\n" + prefix + dump404 + "\n$");
}

TEST_F(Client, EndsTheProcessWhenNoAnswerArrives) {
    auto refused = [] {
        auto made = tarnlink::NewClient("alice", "s3cret");
        made->SetDebug(true);
        // The test counts on nothing listening on port 1, so that the connection fails and no
        // answer exists to dump.
        made->SetUrl("http://127.0.0.1:1/api/v2/");
        made->CompileCancel("t1");
    };
    const std::string prefix = "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} ";
    // The reason after the address comes from the system, so any text on that one line will do.
    EXPECT_EXIT(refused(), ExitedWithCode(1),
                "^" + prefix + "http://127\\.0\\.0\\.1:1/api/v2/tasks/compiler/cancel/\n" + prefix +
                    "Post http://127\\.0\\.0\\.1:1/api/v2/tasks/compiler/cancel/: [^\n]+\n$");

    auto unparsable = [] {
        auto made = tarnlink::NewClient("alice", "s3cret");
        // The bracket of the IPv6 host is never closed, so the joined address fails to parse
        // before any connection is tried. Without debug, the parse error is the only line.
        made->SetUrl("http://[::1/");
        made->CompileStatus("t1");
    };
    EXPECT_EXIT(unparsable(), ExitedWithCode(1),
                "^" + prefix + "parse \"http://\\[::1/tasks/compiler/output/t1\": [^\n]+\n$");
}

// A 302 turns the POST into a GET. The start answer can only hold "t1" if the redirect was
// followed, as the first reply has no body.
TEST_F(Client, FollowsAPostRedirectWithoutCredentials) {
    service.route("POST", "/api/v2/tasks/compiler/start/",
                  Reply{.status = 302, .headers = {{"Location", "/api/v2/moved"}}});
    service.route("GET", "/api/v2/moved", Reply::json(200, statusAnswer));
    auto [start, error] = client()->CompileStart("mbed-lpc1768", "mbed_blinky");
    EXPECT_FALSE(error);
    EXPECT_EQ(start->TaskId(), "t1");
    auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_TRUE(requests[0].hasHeader("Authorization"));
    EXPECT_EQ(requests[1].method, "GET");
    // The credentials belong to the first request alone, even though the redirect stays on the
    // same host.
    EXPECT_FALSE(requests[1].hasHeader("Authorization"));
}

// HTTP/1.1 can reuse a connection only once the previous answer is read to its end, so the replies
// mix plain, gzip and empty bodies.
TEST_F(Client, ReusesOneConnectionAcrossOperations) {
    FakeService secure(Scheme::Https, certDir);
    secure.route("POST", "/api/v2/tasks/compiler/start/", Reply::json(200, statusAnswer));
    secure.routePrefix("GET", "/api/v2/tasks/compiler/output/", Reply{.body = statusAnswer, .gzip = true});
    secure.route("POST", "/api/v2/tasks/compiler/cancel/", Reply::text(200, ""));
    auto made = tarnlink::NewClient("alice", "s3cret");
    made->SetUrl(secure.baseUrl());

    auto [start, startError] = made->CompileStart("mbed-lpc1768", "mbed_blinky");
    for (int i = 0; i < 10; ++i) {
        auto [status, error] = made->CompileStatus(start->TaskId());
        EXPECT_EQ(status->TaskId(), "t1");
    }
    EXPECT_FALSE(made->CompileCancel("t1"));
    // One start, ten status requests and one cancel make 12, all over a single connection.
    EXPECT_EQ(secure.requests().size(), 12u);
    EXPECT_EQ(secure.connectionCount(), 1u);
}

}  // namespace
