// The exchange's redirects: which it follows for which method, where the
// Location leads, where it stops, and what a follow-up leaves behind.
#include <gtest/gtest.h>

#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using namespace exchangetest;

TEST_F(Exchange, FollowsOnlyTheRedirectsOfItsMethod) {
    struct Case {
        std::string method;
        int status;
        bool followed;
    } cases[] = {
        {"GET", 301, true},  {"GET", 302, true},  {"GET", 303, true},   {"GET", 307, true},
        {"GET", 308, false}, {"GET", 300, false}, {"GET", 304, false},  {"POST", 301, false},
        {"POST", 302, true}, {"POST", 303, true}, {"POST", 307, false}, {"POST", 308, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + std::to_string(c.status));
        FakeService service(Scheme::Http);
        service.route(c.method, "/api/v2/first", Reply{.status = c.status, .headers = {{"Location", "second"}}});
        service.route("GET", "/api/v2/second", Reply::text(200, "arrived"));

        auto outcome = tarnlink::exchange(
            connections, request(c.method, service.baseUrl() + "first", c.method == "POST" ? "a=1" : ""));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        auto requests = service.requests();
        if (!c.followed) {
            EXPECT_EQ(outcome.response->StatusCode, c.status);
            EXPECT_EQ(requests.size(), 1u);
            continue;
        }
        EXPECT_EQ(outcome.response->StatusCode, 200);
        EXPECT_EQ(bodyOf(*outcome.response), "arrived");
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_TRUE(requests[0].hasHeader("Authorization"));
        const auto& followUp = requests[1];
        EXPECT_EQ(followUp.method, "GET");
        EXPECT_EQ(followUp.path, "/api/v2/second");
        EXPECT_FALSE(followUp.hasHeader("Authorization"));
        EXPECT_FALSE(followUp.hasHeader("Content-Type"));
        EXPECT_EQ(followUp.body, "");
        EXPECT_EQ(outcome.response->Request->url, service.baseUrl() + "second");
    }
}

TEST_F(Exchange, ResolvesLocationRelativeToTheAddressJustRequested) {
    FakeService other(Scheme::Http);
    other.route("GET", "/elsewhere", Reply::text(200, "other host"));
    struct Case {
        std::string location, expectedTarget;
    } cases[] = {
        {"../v3/x?y=1", "/api/v2/v3/x?y=1"}, {"../../../x", "/x"},         {"/root", "/root"},
        {"next", "/api/v2/a/next"},          {"c?q=2", "/api/v2/a/c?q=2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.location);
        FakeService service(Scheme::Http);
        service.route("GET", "/api/v2/a/b", Reply{.status = 302, .headers = {{"Location", c.location}}});
        auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "a/b"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        auto requests = service.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].target, c.expectedTarget);
    }

    FakeService service(Scheme::Http);
    service.route("GET", "/api/v2/a", Reply{.status = 301, .headers = {{"Location", other.origin() + "/elsewhere"}}});
    auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "a"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(bodyOf(*outcome.response), "other host");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));
}

TEST_F(Exchange, StopsAtTheTenthRedirectAnswerInARow) {
    for (int redirects : {9, 10, 12}) {
        SCOPED_TRACE(redirects);
        FakeService service(Scheme::Http);
        service.routePrefix("GET", "/hop/", [redirects](const fake::RecordedRequest& r) {
            int hop = std::stoi(r.path.substr(5));
            if (hop >= redirects) return Reply::text(200, "landed");
            return Reply{.status = 302, .headers = {{"Location", "/hop/" + std::to_string(hop + 1)}}};
        });
        auto outcome = tarnlink::exchange(connections, request("GET", service.origin() + "/hop/0"));
        if (redirects <= 9) {
            ASSERT_FALSE(outcome.error) << outcome.error->message;
            EXPECT_EQ(bodyOf(*outcome.response), "landed");
            EXPECT_EQ(service.requests().size(), static_cast<std::size_t>(redirects + 1));
        } else {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->message, "Get " + service.origin() + "/hop/10: stopped after 10 redirects");
            EXPECT_EQ(service.requests().size(), 10u);
        }
    }
}

TEST_F(Exchange, RedirectWithoutLocationFails) {
    FakeService service(Scheme::Http);
    service.route("POST", "/api/v2/start", Reply{.status = 303});
    auto outcome = tarnlink::exchange(connections, request("POST", service.baseUrl() + "start", "x=1"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Post " + service.baseUrl() + "start: 303 response missing Location header");
}

TEST_F(Exchange, AFollowUpCarriesNoCredentialsFromTheAddress) {
    fake::RawServer target(fake::RawReply{okReply});
    const std::string targetHost = "127.0.0.1:" + std::to_string(target.port());
    std::size_t targetSeen = 0;
    for (const std::string& location :
         std::vector<std::string>{"next", "http://v:loc-secret@" + targetHost + "/api/v2/next"}) {
        SCOPED_TRACE(location);
        fake::RawServer server(std::vector<fake::RawReply>{
            {"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n",
             fake::RawReply::Then::KeepReading},
            {okReply}});
        const std::string base = "http://u:url-secret@127.0.0.1:" + std::to_string(server.port()) + "/api/v2/";
        auto [built, error] = tarnlink::newRequest("GET", base + "x");
        ASSERT_FALSE(error) << error->message;
        built.setHeader("Authorization", "Basic c2VjcmV0");
        auto outcome = tarnlink::exchange(connections, std::move(built));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(bodyOf(*outcome.response), "arrived");
        auto requests = server.requests();
        auto atTarget = target.requests();
        requests.insert(requests.end(), atTarget.begin() + static_cast<std::ptrdiff_t>(targetSeen), atTarget.end());
        targetSeen = atTarget.size();
        ASSERT_EQ(requests.size(), 2u) << location;
        EXPECT_NE(requests[0].find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos) << requests[0];
        EXPECT_EQ(requests[1].find("Authorization"), std::string::npos) << requests[1];
        EXPECT_TRUE(requests[1].starts_with("GET /api/v2/next HTTP/1.1\r\n")) << requests[1];
    }
}

}  // namespace
