// The exchange's request: what its request line carries, and addresses it
// refuses before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace {

using namespace exchangetest;

TEST_F(Exchange, EscapesWhatCannotStandOnARequestLine) {
    FakeService service(Scheme::Http);
    service.routePrefix("GET", "/api/v2/", Reply::text(200, "ok"));
    auto [built, error] = tarnlink::newRequest("GET", service.baseUrl() + "task id/\xC3\xA9\"{|}?q=a b");
    ASSERT_FALSE(error) << error->message;
    auto outcome = tarnlink::exchange(connections, std::move(built));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target, "/api/v2/task%20id/%C3%A9%22%7B%7C%7D?q=a%20b");

    for (std::string control : std::vector<std::string>{"\r\nX-Injected: 1", std::string(1, '\0'), "\x7F", "\t"}) {
        auto [rejected, rejection] = tarnlink::newRequest("GET", service.baseUrl() + "t" + control);
        ASSERT_TRUE(rejection);
        EXPECT_NE(rejection->message.find("invalid control character in URL"), std::string::npos);
    }
}

TEST_F(Exchange, BuildingARequestFailsOnAnAddressThatDoesNotParse) {
    for (std::string url : {"not a url", "http://[::1/x", "://nothing", ""}) {
        auto [built, error] = tarnlink::newRequest("GET", url);
        ASSERT_TRUE(error) << url;
        EXPECT_TRUE(error->message.starts_with("parse \"" + url + "\": ")) << error->message;
    }
}

TEST_F(Exchange, AnAddressWithoutAHostGoesNowhere) {
    fake::RawServer service(fake::RawReply{okReply});
    const std::string port = std::to_string(service.port());
    for (const std::string& url :
         std::vector<std::string>{"http:/127.0.0.1:" + port + "/api/v2/x", "http:///api/v2/x", "https:///api/v2/x",
                                  "http://:" + port + "/api/v2/x", "http://u:url-secret@:" + port + "/x"}) {
        SCOPED_TRACE(url);
        auto [built, error] = tarnlink::newRequest("POST", url, "a=1");
        ASSERT_FALSE(error) << error->message;
        built.setHeader("Authorization", "Basic c2VjcmV0");
        auto outcome = tarnlink::exchange(connections, std::move(built));
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->message.starts_with("Post ")) << outcome.error->message;
        EXPECT_TRUE(outcome.error->message.ends_with(": the address has no host")) << outcome.error->message;
        // The client given that address hides its password in what it logs.
        auto client = tarnlink::NewClient("u", "client-password");
        client->SetUrl(url);
        EXPECT_EQ(client->Secrets().hide(outcome.error->message).find("url-secret"), std::string::npos);
    }
    EXPECT_EQ(service.connectionCount(), 0u);

    for (const std::string& location :
         std::vector<std::string>{"http:/127.0.0.1:" + port + "/x", "http:///x", "//", "https://:" + port + "/"}) {
        SCOPED_TRACE(location);
        fake::RawServer redirecting(
            fake::RawReply{"HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"});
        const std::string url = redirecting.baseUrl() + "x";
        auto outcome = tarnlink::exchange(connections, request("GET", url));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->message, "Get " + url + ": the redirect address has no host");
        EXPECT_EQ(redirecting.requests().size(), 1u);
    }
    EXPECT_EQ(service.connectionCount(), 0u);
}

}  // namespace
