// The exchange's failures: what their messages name (the method and the
// address, quoted so that the client can hide its password), and an option
// libcurl refuses.
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST_F(Exchange, ReportsTransportFailuresWithMethodAndAddress) {
    fake::RawServer garbage(fake::RawReply{"this is not HTTP\r\n\r\n"});
    struct Case {
        std::string method, url, causeContains;
    } cases[] = {
        {"POST", "http://127.0.0.1:1/api/v2/repo/", "onnect"},
        {"GET", "ftp://127.0.0.1/file", "unsupported protocol scheme \"ftp\""},
        {"GET", garbage.baseUrl() + "x", ""},
    };
    for (const auto& c : cases) {
        auto outcome = tarnlink::exchange(connections, request(c.method, c.url));
        ASSERT_TRUE(outcome.error) << c.url;
        std::string prefix = (c.method == "GET" ? "Get " : "Post ") + c.url + ": ";
        EXPECT_TRUE(outcome.error->message.starts_with(prefix)) << outcome.error->message;
        EXPECT_GT(outcome.error->message.size(), prefix.size());
        EXPECT_NE(outcome.error->message.find(c.causeContains), std::string::npos) << outcome.error->message;
    }
}

// An option that libcurl refuses (here a text past its 8,000,000-byte limit,
// from the environment) stops the exchange before anything is sent; the
// failure names the option and libcurl's reason.
TEST_F(Exchange, AnOptionLibcurlRefusesStopsTheExchange) {
    const std::string tooLong(8'000'001, 'a');
    struct Case {
        const char* variable;
        std::string option;
    } cases[] = {
        {"SSL_CERT_FILE", "CURLOPT_CAINFO"},
        {"SSL_CERT_DIR", "CURLOPT_CAPATH"},
        {"HTTPS_PROXY", "CURLOPT_PROXY"},
        {"NO_PROXY", "CURLOPT_NOPROXY"},
    };
    FakeService service(Scheme::Http);
    service.route("GET", "/api/v2/x", Reply{.status = 200, .body = "answered"});
    for (const auto& c : cases) {
        SetUp();
        setenv(c.variable, tooLong.c_str(), 1);
        auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
        ASSERT_TRUE(outcome.error) << c.variable;
        EXPECT_EQ(outcome.error->message, "Get " + service.baseUrl() + "x: cannot set " + c.option +
                                              ": A libcurl function was given a bad argument");
    }
    SetUp();
    EXPECT_EQ(service.requestCount(), 0u);
    auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(bodyOf(*outcome.response), "answered");
}

TEST_F(Exchange, FailureMessagesQuoteTheAddressForTheClientToHideItsPassword) {
    // The exchange names the address as given; the client whose address it
    // is knows the password and hides it in every line it writes.
    fake::RawServer service(fake::RawReply{"HTTP/1.1 302 Found\r\nContent-Length: 0\r\n\r\n"});
    const std::string origin = "127.0.0.1:" + std::to_string(service.port());
    auto client = tarnlink::NewClient("u", "client-password");
    client->SetUrl("http://u:url-secret@" + origin + "/");
    auto outcome = tarnlink::exchange(connections, request("GET", "http://u:url-secret@" + origin + "/x"));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(client->Secrets().hide(outcome.error->message),
              "Get http://u:***@" + origin + "/x: 302 response missing Location header");
    ASSERT_EQ(service.requests().size(), 1u);

    client->SetUrl("http://u:url#secret@[::1/");
    auto [built, error] = tarnlink::newRequest("GET", "http://u:url#secret@[::1/x");
    ASSERT_TRUE(error);
    EXPECT_TRUE(client->Secrets().hide(error->message).starts_with("parse \"http://u:***@[::1/x\": "))
        << error->message;
}

}  // namespace
