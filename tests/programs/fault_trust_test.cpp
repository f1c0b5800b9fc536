// A certificate or an HTTPS proxy that does not check out: tarnbuild stops
// before any request leaves, so no credentials are sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "fake_service/tunnel_proxy.hpp"
#include "fault_run.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using namespace faulttest;

// Runs tarnbuild with a server or proxy certificate and a chosen set of trusted CAs, then compares
// both ends: the fatal line on one side, what the server or proxy recorded on the other.
// SSL_CERT_FILE selects the trust for a run and HTTPS_PROXY puts the proxy in the path. The first
// test fails the handshake with the service itself, the second with a proxy in front of it, and
// the third follows the default address as far as the proxy.
TEST(Faults, ACertificateThatDoesNotCheckOutStopsTheRunBeforeAnyRequest) {
    const std::string certDir = TARN_TEST_CERT_DIR;
    struct Case {
        std::string identity, trusted, causeHolds;
    } cases[] = {
        {"server", "other_ca.pem", "certificate"},
        {"expired", "ca.pem", "expired"},
        {"wronghost", "ca.pem", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + " trusting " + c.trusted);
        fake::FakeService service(fake::Scheme::Https, certDir, c.identity);
        // A working route is in place, so a run that wrongly accepted the certificate would get a
        // usable start answer and move past the Post that the fatal line must name.
        service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
        RunOptions options;
        options.secret = password;
        options.environment = {{"SSL_CERT_FILE", certDir + "/" + c.trusted}};
        ProgramResult result = testsupport::runProgram(
            TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", service.baseUrl()}, options);
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with("Post " + service.baseUrl() + "tasks/compiler/start/: ")) << line;
        EXPECT_NE(line.find(c.causeHolds), std::string::npos) << line;
        EXPECT_EQ(service.requestCount(), 0u) << "no request, and so no credentials, may arrive";
    }
}

TEST(Faults, AnHttpsProxyThatDoesNotCheckOutStopsTheRunBeforeAnyRequest) {
    const std::string certDir = TARN_TEST_CERT_DIR;
    struct Case {
        std::string identity, trusted;
        bool passes;
    } cases[] = {
        {"server", "ca.pem", true},
        {"server", "other_ca.pem", false},
        {"wronghost", "ca.pem", false},
        {"server", "", false},  // the system store knows no test CA
    };
    // The .test domain is reserved and does not resolve, so the request can reach the service only
    // through the proxy, which is given the service's port.
    const std::string baseUrl = "http://service.test/api/v2/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + " trusting " + c.trusted);
        // Two replies are enough for the passing row: a start answer, then a poll answer with code
        // 503 that ends the run. That gives the two requests counted below.
        fake::RawServer service(std::vector<RawReply>{{httpAnswer(startJson), Then::KeepReading},
                                                      {httpAnswer(R"({"code":503})"), Then::KeepReading}});
        fake::TunnelProxy proxy(service.port(), certDir, c.identity);
        RunOptions options;
        options.secret = password;
        options.environment = {{"HTTPS_PROXY", proxy.origin()}};
        // A row without a CA file leaves the variable out altogether instead of setting it to the
        // bare directory path.
        if (!c.trusted.empty()) options.environment["SSL_CERT_FILE"] = certDir + "/" + c.trusted;
        ProgramResult result =
            testsupport::runProgram(TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", baseUrl}, options);
        std::string line = fatalLine(result);
        // The passing row is the control: it shows that the proxy setup works, so the missing
        // connections in the other rows come from the trust check.
        if (c.passes) {
            EXPECT_EQ(line, "{503 {{     false false []  {0 0 0 0 0 0} 0}}}");
            EXPECT_EQ(service.requests().size(), 2u);
            continue;
        }
        EXPECT_TRUE(line.starts_with("Post " + baseUrl + "tasks/compiler/start/: ")) << line;
        EXPECT_EQ(service.connectionCount(), 0u) << "no request, and so no credentials, may arrive";
    }
}

// No -url is passed, so the fatal line shows the built-in address. Both runs end with the same
// prefix; only the heads the proxy recorded tell them apart, one CONNECT with ca.pem and none with
// other_ca.pem.
TEST(Faults, AnHttpsProxyCarriesTheTunnelToTheDefaultAddress) {
    // The proxy finds nothing listening behind it and answers 502, so no
    // request leaves this machine.
    const std::string certDir = TARN_TEST_CERT_DIR;
    for (std::string trusted : {"ca.pem", "other_ca.pem"}) {
        SCOPED_TRACE(trusted);
        fake::TunnelProxy proxy(1, certDir);
        RunOptions options;
        options.secret = password;
        options.environment = {{"HTTPS_PROXY", proxy.origin()}, {"SSL_CERT_FILE", certDir + "/" + trusted}};
        ProgramResult result = testsupport::runProgram(TARNBUILD_PATH, {"-user", "u", "-userpass", password}, options);
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with("Post https://os.mbed.com/api/v2/tasks/compiler/start/: ")) << line;
        const auto heads = proxy.requestHeads();
        if (trusted == "ca.pem") {
            ASSERT_EQ(heads.size(), 1u);
            EXPECT_TRUE(heads[0].starts_with("CONNECT os.mbed.com:443 HTTP/1.1\r\n")) << heads[0];
            // The proxy sees the CONNECT head in the clear, so the service's credentials must not
            // be in it. The search also catches a Proxy-Authorization header.
            EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];
        } else {
            EXPECT_TRUE(heads.empty()) << "an untrusted proxy gets nothing";
        }
    }
}

}  // namespace
