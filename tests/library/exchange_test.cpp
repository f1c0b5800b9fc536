// The HTTP exchange against the fake service: redirects, decompression,
// framing, the response record's dump, TLS trust, failures and reuse.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"
#include "fake_service/raw_server.hpp"
#include "fake_service/tunnel_proxy.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::Scheme;
using tarnlink::HttpRequest;

const std::string certDir = TARN_TEST_CERT_DIR;

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_DIR"}) {
            unsetenv(name);
        }
        setenv("SSL_CERT_FILE", (certDir + "/ca.pem").c_str(), 1);
    }

    static HttpRequest request(const std::string& method, const std::string& url, std::string body = {}) {
        auto [built, error] = tarnlink::newRequest(method, url, std::move(body));
        EXPECT_FALSE(error) << error->message;
        built.setHeader("Authorization", "Basic c2VjcmV0");
        if (method == "POST") built.setHeader("Content-Type", "application/x-www-form-urlencoded");
        return built;
    }

    static std::string bodyOf(tarnlink::HttpResponse& response) {
        auto [bytes, error] = response.Body->readAll();
        EXPECT_FALSE(error) << error->message;
        return bytes;
    }

    // One client's connections: its exchanges share them.
    tarnlink::Connections connections;
};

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

TEST_F(Exchange, AsksForGzipAndHandsOverTheDecompressedBody) {
    FakeService service(Scheme::Http);
    std::string json = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
    service.route("GET", "/gz", Reply{.body = json, .gzip = true});
    service.route("GET", "/gz-chunked", Reply{.body = json, .gzip = true, .chunked = true, .chunkSize = 7});

    for (const char* path : {"/gz", "/gz-chunked"}) {
        auto outcome = tarnlink::exchange(connections, request("GET", service.origin() + path));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(bodyOf(*outcome.response), json);
        EXPECT_EQ(outcome.response->Header.count("Content-Encoding"), 0u);
        EXPECT_EQ(outcome.response->Header.count("Content-Length"), 0u);
        EXPECT_EQ(outcome.response->ContentLength, -1);
    }
    for (const auto& received : service.requests()) EXPECT_EQ(received.header("Accept-Encoding"), "gzip");
}

TEST_F(Exchange, DecodesGzipOnlyAndHandsOtherEncodingsOverAsSent) {
    struct Case {
        std::string encoding, body;
        bool readFails;
    } cases[] = {
        {"br", "RAWBYTES", false},
        {"deflate", "RAWBYTES", false},
        {"zstd", "(\xB5/\xFD raw", false},
        {"gzip", "not gzip at all", true},
        {"gzip", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding + " " + c.body);
        fake::RawServer server(fake::RawReply{"HTTP/1.1 200 OK\r\nContent-Encoding: " + c.encoding +
                                              "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" +
                                              c.body});
        auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "bin"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        auto [bytes, error] = outcome.response->Body->readAll();
        EXPECT_EQ(error.has_value(), c.readFails);
        if (c.readFails) {
            EXPECT_EQ(error->message.rfind("Get " + server.baseUrl() + "bin: gzip: ", 0), 0u) << error->message;
            continue;
        }
        EXPECT_EQ(bytes, c.body);
        EXPECT_EQ(outcome.response->Header.count("Content-Encoding"), c.encoding == "gzip" ? 0u : 1u);
    }
}

TEST_F(Exchange, LeavesTheBodyOfAnUnwantedAnswerUnread) {
    // The body never completes: reading it would wait for the silence limit.
    fake::RawServer server(fake::RawReply{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nabc",
                                          fake::RawReply::Then::StaySilent});
    auto started = std::chrono::steady_clock::now();
    auto outcome =
        tarnlink::exchange(connections, request("GET", server.baseUrl() + "x"), tarnlink::BodyPolicy::OnlyStatus200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.response->StatusCode, 500);
    EXPECT_EQ(outcome.response->ContentLength, 100);
}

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

TEST_F(Exchange, DumpsTheResponseRecord) {
    fake::RawServer server(std::vector<fake::RawReply>{
        {"HTTP/1.1 418 Teapot Here\r\nx-custom-THING: a\r\nX-Custom-Thing: b\r\nContent-Length: 2\r\n\r\nhi",
         fake::RawReply::Then::KeepReading},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", fake::RawReply::Then::KeepReading},
        {"HTTP/1.1 200 OK\r\nZ-Last: z\r\nA-First: a\r\n  folded part\r\nContent-Length: 1\r\n\r\n!"},
    });
    struct Case {
        std::string pattern, body;
    } cases[] = {
        {R"(&\{418 Teapot Here 418 HTTP/1\.1 1 1 map\[Content-Length:\[2\] X-Custom-Thing:\[a b\]\] 0x[0-9a-f]+ 2 \[\] false map\[\] 0x[0-9a-f]+ <nil>\})",
         "hi"},
        {R"(&\{200 OK 200 HTTP/1\.1 1 1 map\[Connection:\[close\]\] 0x[0-9a-f]+ -1 \[chunked\] true map\[\] 0x[0-9a-f]+ <nil>\})",
         "ok"},
        {R"(&\{200 OK 200 HTTP/1\.0 1 0 map\[Content-Length:\[0\]\] 0x[0-9a-f]+ 0 \[\] true map\[\] 0x[0-9a-f]+ <nil>\})",
         ""},
        {R"(&\{200 OK 200 HTTP/1\.1 1 1 map\[A-First:\[a folded part\] Content-Length:\[1\] Z-Last:\[z\]\] 0x[0-9a-f]+ 1 \[\] false map\[\] 0x[0-9a-f]+ <nil>\})",
         "!"},
    };
    for (const auto& c : cases) {
        auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "x"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        std::string dump = tarnlink::dumpReference(*outcome.response);
        EXPECT_TRUE(std::regex_match(dump, std::regex(c.pattern))) << dump;
        EXPECT_EQ(bodyOf(*outcome.response), c.body);
    }
}

TEST_F(Exchange, RefusesAStatusLineThatIsNotStrictlyFormed) {
    for (std::string statusLine :
         {"HTTP/1.1 2000 OK", "HTTP/1.1 20x OK", "HTTP/1.1 20 OK", "HTTP/1.1 200OK", "HTTP/1.1  200 OK", "HTTP/2 200",
          "HTTP/1.10 200 OK", "HTTP/x.1 200 OK", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2000 OK"}) {
        SCOPED_TRACE(statusLine);
        fake::RawServer server(fake::RawReply{statusLine + "\r\nContent-Length: 2\r\n\r\n{}"});
        for (std::string method : {"GET", "POST"}) {
            const std::string url = server.baseUrl() + "x";
            auto outcome = tarnlink::exchange(connections, request(method, url, "a=1"));
            ASSERT_TRUE(outcome.error) << outcome.response->Status;
            const std::string prefix = (method == "GET" ? "Get " : "Post ") + url + ": ";
            EXPECT_TRUE(outcome.error->message.starts_with(prefix)) << outcome.error->message;
            EXPECT_GT(outcome.error->message.size(), prefix.size());
        }
    }
}

TEST_F(Exchange, TakesAStrictlyFormedStatusLine) {
    struct Case {
        std::string statusLine, status, proto;
        int code, major, minor;
    } cases[] = {
        {"HTTP/1.1 200 OK", "200 OK", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.1 200", "200", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.1 200 ", "200", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.0 200 Fine  by me", "200 Fine  by me", "HTTP/1.0", 200, 1, 0},
        {"HTTP/1.1 418 I'm a teapot", "418 I'm a teapot", "HTTP/1.1", 418, 1, 1},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made", "201 Made", "HTTP/1.1", 201, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        fake::RawServer server(fake::RawReply{c.statusLine + "\r\nContent-Length: 2\r\n\r\n{}"});
        auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "x"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(outcome.response->Status, c.status);
        EXPECT_EQ(outcome.response->StatusCode, c.code);
        EXPECT_EQ(outcome.response->Proto, c.proto);
        EXPECT_EQ(outcome.response->ProtoMajor, c.major);
        EXPECT_EQ(outcome.response->ProtoMinor, c.minor);
        EXPECT_EQ(bodyOf(*outcome.response), "{}");
    }
}

TEST_F(Exchange, MarksABodyEndedByTheConnectionClosingAsClose) {
    struct Case {
        std::string what, reply;
        bool close;
        std::string body;
    } cases[] = {
        {"no length, not chunked", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, "until the end"},
        {"gzip, no length", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" + fake::gzipCompress("zipped"), true,
         "zipped"},
        {"other transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n\r\nraw", true, "raw"},
        {"with length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, "abc"},
        {"gzip with length",
         "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
             std::to_string(fake::gzipCompress("zipped").size()) + "\r\n\r\n" + fake::gzipCompress("zipped"),
         false, "zipped"},
        {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", false, "abc"},
        {"bodiless 204", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
        {"bodiless 304", "HTTP/1.1 304 Not Modified\r\n\r\n", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::RawServer server(fake::RawReply{c.reply});
        auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "x"));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(outcome.response->Close, c.close);
        EXPECT_EQ(bodyOf(*outcome.response), c.body);
    }
}

TEST_F(Exchange, VerifiesTheServerAgainstTheNamedCa) {
    FakeService service(Scheme::Https, certDir);
    service.route("GET", "/api/v2/x", Reply::text(200, "secure"));
    const std::string url = service.baseUrl() + "x";

    auto trusted = tarnlink::exchange(connections, request("GET", url));
    ASSERT_FALSE(trusted.error) << trusted.error->message;
    EXPECT_EQ(bodyOf(*trusted.response), "secure");
    ASSERT_TRUE(trusted.response->TLS);
    EXPECT_FALSE(trusted.response->TLS->version.empty());
    EXPECT_TRUE(std::regex_search(tarnlink::dumpReference(*trusted.response), std::regex(" 0x[0-9a-f]+\\}$")));

    setenv("SSL_CERT_FILE", (certDir + "/other_ca.pem").c_str(), 1);
    auto untrusted = tarnlink::exchange(connections, request("GET", url));
    ASSERT_TRUE(untrusted.error);
    EXPECT_TRUE(untrusted.error->message.starts_with("Get " + url + ": ")) << untrusted.error->message;
    EXPECT_NE(untrusted.error->message.find("certificate"), std::string::npos) << untrusted.error->message;
    EXPECT_EQ(service.requests().size(), 1u);
}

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

TEST_F(Exchange, KeepsABodyFailureForTheReader) {
    fake::RawServer server(fake::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
    auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "bin"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.response->StatusCode, 200);
    auto [bytes, error] = outcome.response->Body->readAll();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.empty());
}

TEST_F(Exchange, BuildingARequestFailsOnAnAddressThatDoesNotParse) {
    for (std::string url : {"not a url", "http://[::1/x", "://nothing", ""}) {
        auto [built, error] = tarnlink::newRequest("GET", url);
        ASSERT_TRUE(error) << url;
        EXPECT_TRUE(error->message.starts_with("parse \"" + url + "\": ")) << error->message;
    }
}

TEST_F(Exchange, ReusesOneConnectionForConsecutiveRequests) {
    for (Scheme scheme : {Scheme::Http, Scheme::Https}) {
        FakeService service(scheme, certDir);
        service.route("GET", "/api/v2/x", Reply::text(200, "again"));
        service.route("POST", "/api/v2/y", Reply::json(200, "{}"));
        for (int i = 0; i < 3; ++i) {
            auto get = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
            ASSERT_FALSE(get.error) << get.error->message;
            auto post = tarnlink::exchange(connections, request("POST", service.baseUrl() + "y", "a=b"));
            ASSERT_FALSE(post.error) << post.error->message;
        }
        EXPECT_EQ(service.requests().size(), 6u);
        for (const auto& received : service.requests()) EXPECT_EQ(received.connection, 0u);
        EXPECT_EQ(service.connectionCount(), 1u);
    }
}

TEST_F(Exchange, KeepsItsSocketsFromChildProcesses) {
    // libcurl makes its sockets inheritable; a program that uses the library
    // and starts another must not hand the connection on.
    FakeService service(Scheme::Http);
    const int port = service.port();
    std::atomic<int> sockets{0};
    std::atomic<int> inheritable{0};
    service.route("GET", "/api/v2/x", [&](const fake::RecordedRequest&) {
        // While the request is served, the client's end of its connection is
        // the socket in this process whose peer is the service's port.
        const long openMax = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
        for (int descriptor = 0; descriptor < openMax; ++descriptor) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            if (::getpeername(descriptor, reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
                peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
                continue;
            }
            ++sockets;
            if (!(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC)) ++inheritable;
        }
        return Reply::text(200, "seen");
    });
    auto outcome = tarnlink::exchange(connections, request("GET", service.baseUrl() + "x"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(bodyOf(*outcome.response), "seen");
    EXPECT_EQ(sockets.load(), 1);
    EXPECT_EQ(inheritable.load(), 0);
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
    EXPECT_GE(elapsed, 10s);
    EXPECT_LT(elapsed, 13s);
}

// A body sink takes a 200 answer's body in pieces of bounded size, in order
// and decompressed, and the answer holds none of it; other answers keep
// their bodies.
TEST_F(Exchange, HandsTheBodyOfASuccessToItsSinkPieceByPiece) {
    std::string big;  // compresses about a thousandfold: small input pieces inflate hugely
    for (int i = 0; big.size() < (4u << 20); ++i) big += "firmware block " + std::to_string(i % 7) + "\n";
    FakeService service(Scheme::Http);
    service.route("GET", "/api/v2/plain", Reply{.body = big});
    service.route("GET", "/api/v2/gz", Reply{.body = big, .gzip = true});
    service.route("GET", "/api/v2/gz-chunked", Reply{.body = big, .gzip = true, .chunked = true, .chunkSize = 7});
    service.route("GET", "/api/v2/moved", Reply{.status = 302, .headers = {{"Location", "gz"}}, .body = "moved"});
    service.route("GET", "/api/v2/missing", Reply::text(404, "no such binary"));
    struct Case {
        std::string path;
        int status;
        std::string sunk, kept;
    } cases[] = {
        {"plain", 200, big, ""},
        {"gz", 200, big, ""},
        {"gz-chunked", 200, big, ""},
        {"moved", 200, big, ""},
        {"missing", 404, "", "no such binary"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        std::string sunk;
        std::size_t largestPiece = 0;
        HttpRequest sent = request("GET", service.baseUrl() + c.path);
        sent.bodySink = [&](std::string_view piece) -> std::optional<tarnlink::Error> {
            sunk.append(piece);
            largestPiece = std::max(largestPiece, piece.size());
            return std::nullopt;
        };
        auto outcome = tarnlink::exchange(connections, std::move(sent));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(outcome.response->StatusCode, c.status);
        EXPECT_TRUE(sunk == c.sunk) << sunk.size() << " bytes sunk";
        EXPECT_LE(largestPiece, 64u * 1024);
        EXPECT_EQ(bodyOf(*outcome.response), c.kept);
    }
}

TEST_F(Exchange, ASinkErrorStopsTheTransferAndBecomesTheBodyFailure) {
    FakeService service(Scheme::Http);
    service.route("GET", "/api/v2/big", Reply{.body = std::string(8u << 20, 'x')});
    int calls = 0;
    HttpRequest sent = request("GET", service.baseUrl() + "big");
    sent.bodySink = [&calls](std::string_view) -> std::optional<tarnlink::Error> {
        ++calls;
        return tarnlink::Error{"no room for it"};
    };
    auto outcome = tarnlink::exchange(connections, std::move(sent));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    auto [bytes, error] = outcome.response->Body->readAll();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "no room for it");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(bytes, "");
}

}  // namespace

namespace {

const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived";

// A directory where OpenSSL finds the test CA by its subject hash.
std::filesystem::path hashedCaDirectory() {
    const auto dir = std::filesystem::temp_directory_path() / ("tarn-ca-dir-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    std::FILE* file = std::fopen((certDir + "/ca.pem").c_str(), "r");
    X509* ca = file ? PEM_read_X509(file, nullptr, nullptr, nullptr) : nullptr;
    if (file) std::fclose(file);
    char name[16] = {};
    if (ca) std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(ca));
    X509_free(ca);
    std::filesystem::copy_file(certDir + "/ca.pem", dir / name, std::filesystem::copy_options::overwrite_existing);
    return dir;
}

}  // namespace

TEST_F(Exchange, VerifiesAnHttpsProxyLikeTheService) {
    const auto caDir = hashedCaDirectory();
    struct Case {
        std::string what, identity, certFile, certDir;
        bool trusted;
    } cases[] = {
        {"named CA file", "server", certDir + "/ca.pem", "", true},
        {"named CA directory", "server", "", caDir.string(), true},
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
    std::filesystem::remove_all(caDir);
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
