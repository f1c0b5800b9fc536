// The exchange over TLS: the server verified against the CA named, and a
// handshake that never completes given up after ten seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using namespace exchangetest;

TEST_F(Exchange, VerifiesTheServerAgainstTheNamedCa) {
    FakeService service(Scheme::Https, certDir);
    service.route("GET", "/api/v2/x", Reply::text(200, "secure"));
    const std::string url = service.baseUrl() + "x";

    auto trusted = tarnlink::exchange(connections, request("GET", url));
    ASSERT_FALSE(trusted.error) << trusted.error->message;
    EXPECT_EQ(bodyOf(*trusted.response), "secure");
    // This has to be an ASSERT, because the next line reads through TLS.
    ASSERT_TRUE(trusted.response->TLS);
    EXPECT_FALSE(trusted.response->TLS->version.empty());
    // The dump must end in a space, a hexadecimal address and a closing brace, as in " 0x7f3a}".
    // The digits can differ between runs, so only their shape is matched.
    EXPECT_TRUE(std::regex_search(tarnlink::dumpReference(*trusted.response), std::regex(" 0x[0-9a-f]+\\}$")));

    // Both calls share the same connections object, so the changed CA file has to count even after
    // a successful exchange. A reused connection or a remembered CA set would let the second call
    // succeed.
    setenv("SSL_CERT_FILE", (certDir + "/other_ca.pem").c_str(), 1);
    auto untrusted = tarnlink::exchange(connections, request("GET", url));
    ASSERT_TRUE(untrusted.error);
    EXPECT_TRUE(untrusted.error->message.starts_with("Get " + url + ": ")) << untrusted.error->message;
    EXPECT_NE(untrusted.error->message.find("certificate"), std::string::npos) << untrusted.error->message;
    // The one request is the first call's: the second fails on the certificate before its GET
    // reaches the service.
    EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(Exchange, GivesUpOnATlsHandshakeAfterTenSeconds) {
    // A server that accepts the connection but never answers the handshake.
    fake::RawServer silent(fake::RawReply{"", fake::RawReply::Then::StaySilent});
    std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/api/v2/x";
    auto started = std::chrono::steady_clock::now();
    auto outcome = tarnlink::exchange(connections, request("GET", url));
    auto elapsed = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->message, "Get " + url + ": TLS handshake timeout");
    // The lower bound catches giving up too early, and the upper one leaves three seconds of slack
    // for a slow machine.
    EXPECT_GE(elapsed, 10s);
    EXPECT_LT(elapsed, 13s);
}

}  // namespace
