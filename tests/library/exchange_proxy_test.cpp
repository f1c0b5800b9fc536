// The exchange through proxies from the environment: an HTTPS proxy verified
// like the service, NO_PROXY=*, and a proxy password used but never shown.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "fake_service/tunnel_proxy.hpp"
#include "support/scratch_directory.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace {

using namespace exchangetest;

// A directory where OpenSSL finds the test CA by its subject hash.
void hashCaInto(const std::filesystem::path& dir) {
    std::FILE* file = std::fopen((certDir + "/ca.pem").c_str(), "r");
    X509* ca = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    char name[16] = {};
    if (ca) std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);
    std::filesystem::copy_file(certDir + "/ca.pem", dir / name, std::filesystem::copy_options::overwrite_existing);
}

TEST_F(Exchange, VerifiesAnHttpsProxyLikeTheService) {
    const testsupport::ScratchDirectory caDir("tarn-ca-dir");
    hashCaInto(caDir.path());
    struct Case {
        std::string what, identity, certFile, certDir;
        bool trusted;
    } cases[] = {
        {"named CA file", "server", certDir + "/ca.pem", "", true},
        {"named CA directory", "server", "", caDir.path().string(), true},
        {"unrelated CA", "server", certDir + "/other_ca.pem", "", false},
        {"system store only", "server", "", "", false},
        {"certificate for another host", "wronghost", certDir + "/ca.pem", "", false},
        {"expired certificate", "expired", certDir + "/ca.pem", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::RawServer service(fake::RawReply{okReply});
        fake::TunnelProxy proxy(service.port(), certDir, c.identity);
        setenv("HTTPS_PROXY", proxy.origin().c_str(), 1);
        unsetenv("SSL_CERT_FILE");
        if (!c.certFile.empty()) setenv("SSL_CERT_FILE", c.certFile.c_str(), 1);
        if (!c.certDir.empty()) setenv("SSL_CERT_DIR", c.certDir.c_str(), 1);
        const std::string url = "http://service.test/api/v2/x";
        auto outcome = tarnlink::exchange(connections, request("GET", url));
        unsetenv("SSL_CERT_DIR");
        if (c.trusted) {
            ASSERT_FALSE(outcome.error) << outcome.error->message;
            EXPECT_EQ(bodyOf(*outcome.response), "arrived");
            ASSERT_EQ(proxy.requestHeads().size(), 1u);
            EXPECT_TRUE(proxy.requestHeads()[0].starts_with("GET " + url + " HTTP/1.1\r\n"));
            EXPECT_EQ(service.requests().size(), 1u);
            continue;
        }
        ASSERT_TRUE(outcome.error);
        EXPECT_TRUE(outcome.error->message.starts_with("Get " + url + ": ")) << outcome.error->message;
        EXPECT_TRUE(proxy.requestHeads().empty());
        EXPECT_EQ(service.connectionCount(), 0u) << "nothing may reach the service";
    }
}

TEST_F(Exchange, NoProxyStarReachesEveryHostDirectly) {
    fake::RawServer service(fake::RawReply{okReply});
    fake::TunnelProxy proxy(service.port());
    setenv("HTTPS_PROXY", proxy.origin().c_str(), 1);
    // An IPv4-mapped loopback address: reached directly only when NO_PROXY
    // says so, and still this machine either way.
    const std::string url = "http://[::ffff:127.0.0.1]:" + std::to_string(service.port()) + "/api/v2/x";
    struct Case {
        std::string variable, value;
        bool proxied;
    } cases[] = {
        {"NO_PROXY", "", true},
        {"NO_PROXY", "*", false},
        {"no_proxy", "*", false},
        {"NO_PROXY", "other.test, *", false},
        {"NO_PROXY", "other.test,.example", true},
        {"NO_PROXY", "::ffff:127.0.0.1", false},
        {"NO_PROXY", "*.test", true},
    };
    std::size_t proxiedSoFar = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable + "=" + c.value);
        setenv(c.variable.c_str(), c.value.c_str(), 1);
        auto outcome = tarnlink::exchange(connections, request("GET", url));
        unsetenv(c.variable.c_str());
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(bodyOf(*outcome.response), "arrived");
        if (c.proxied) ++proxiedSoFar;
        EXPECT_EQ(proxy.requestHeads().size(), proxiedSoFar);
    }
}

TEST_F(Exchange, ProxyPasswordIsUsedButNeverShown) {
    fake::RawServer service(fake::RawReply{okReply});
    fake::TunnelProxy proxy(service.port());
    const std::string withPassword = "http://u:proxy-secret@127.0.0.1:" + std::to_string(proxy.port());
    setenv("HTTPS_PROXY", withPassword.c_str(), 1);
    auto used = tarnlink::exchange(connections, request("GET", "http://service.test/x"));
    ASSERT_FALSE(used.error) << used.error->message;
    ASSERT_EQ(proxy.requestHeads().size(), 1u);
    EXPECT_NE(proxy.requestHeads()[0].find("Proxy-Authorization: Basic dTpwcm94eS1zZWNyZXQ=\r\n"), std::string::npos)
        << proxy.requestHeads()[0];

    for (std::string setting :
         {"http://u:proxy-secret@[::1", "u:proxy-secret@127.0.0.1:1", "http://u:proxy-secret@127.0.0.1:1",
          "socks9://u:proxy-secret@127.0.0.1:1", "http://u:proxy-secret@127.0.0.1:99999"}) {
        SCOPED_TRACE(setting);
        setenv("HTTPS_PROXY", setting.c_str(), 1);
        // The client made now knows the proxy's password and hides it in the
        // message it would log.
        auto client = tarnlink::NewClient("u", "client-password");
        auto outcome = tarnlink::exchange(connections, request("GET", "http://service.test/x"));
        ASSERT_TRUE(outcome.error);
        const std::string shown = client->Secrets().hide(outcome.error->message);
        EXPECT_TRUE(shown.starts_with("Get http://service.test/x: ")) << shown;
        EXPECT_EQ(shown.find("proxy-secret"), std::string::npos) << shown;
    }
}

}  // namespace
