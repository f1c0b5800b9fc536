// Self-tests of the fake service, driven by the server library's own client
// and, where the exact bytes on the wire matter, by a raw socket exchange.
#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"

#include "platform/file.hpp"
#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cstdint>
#include <future>
#include <stdexcept>

namespace fake {
namespace {

using namespace std::chrono_literals;

// Exercises the fake by registering replies on it, sending requests over real loopback
// connections, and comparing what the client gets back with what was scripted and what the fake
// recorded. Each test starts its own service, so routes, recorded requests and connection indexes
// begin empty, and a route goes in before the request that needs it. Where framing matters,
// rawExchange collects the bytes, RawAnswer splits them, and unchunk and then gunzip undo the
// encodings in that order. Later tests cover body files, delays, shutdown and TLS, the last with
// certificates from certDir.
const std::filesystem::path certDir = TARN_TEST_CERT_DIR;

// Sends `request` on a fresh connection and returns everything received
// until the server closes it (the request should say "Connection: close").
std::string rawExchange(int port, const std::string& request) {
    platform::File socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port and address both go into the structure in network byte order.
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::connect(socket.descriptor(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the fake service");
    }
    ::send(socket.descriptor(), request.data(), request.size(), MSG_NOSIGNAL);
    std::string received;
    char buffer[4096];
    // recv returns 0 when the server closes and a negative value on an error. Both end the loop,
    // so a broken connection yields the bytes received up to then instead of an exception.
    for (ssize_t n; (n = ::recv(socket.descriptor(), buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, static_cast<std::size_t>(n));
    }
    return received;
}

// An answer split into its head (status line and headers) and its body.
struct RawAnswer {
    std::string head;
    std::string body;

    // Splits at the first blank line. The head keeps the CRLF of its last header because
    // hasHeaderLine looks for one after the line: "HTTP/1.1 200 OK\r\nA: b\r\n\r\nhi" gives a head
    // ending in "A: b\r\n" and the body "hi".
    explicit RawAnswer(const std::string& text) {
        const auto end = text.find("\r\n\r\n");
        head = text.substr(0, end + 2);
        body = end == std::string::npos ? "" : text.substr(end + 4);
    }
    // The CRLF on both sides makes this match whole lines only, so "Content-Length: 5" is not
    // found in "Content-Length: 50". The comparison is case-sensitive.
    bool hasHeaderLine(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
    // Matches the name with whatever value follows the colon. Like hasHeaderLine it is
    // case-sensitive, so false means that the header is absent in this spelling.
    bool hasHeaderNamed(const std::string& name) const { return head.find("\r\n" + name + ":") != std::string::npos; }
};

// Decodes a chunked body; returns the payload and the size of each chunk.
std::pair<std::string, std::vector<std::size_t>> unchunk(const std::string& framed) {
    std::string payload;
    std::vector<std::size_t> sizes;
    // Start of the next chunk's size line. For "3\r\nabc\r\n0\r\n\r\n" the first line ends at 1,
    // the data is the three bytes from 3, and `at` moves to 1 + 2 + 3 + 2 = 8, where the closing
    // "0" stands.
    std::size_t at = 0;
    while (true) {
        const auto lineEnd = framed.find("\r\n", at);
        if (lineEnd == std::string::npos) {
            throw std::runtime_error("chunk size line without end");
        }
        // Chunk sizes are hexadecimal, so "400" means 1024 bytes. stoul throws if the line does
        // not start with a number.
        const std::size_t size = std::stoul(framed.substr(at, lineEnd - at), nullptr, 16);
        // A zero size ends the body. Comparing everything from here on with two CRLFs also rejects
        // trailer fields and stray bytes after the body.
        if (size == 0) {
            EXPECT_EQ(framed.substr(lineEnd), "\r\n\r\n") << "the last chunk must end the body";
            return {payload, sizes};
        }
        sizes.push_back(size);
        payload += framed.substr(lineEnd + 2, size);
        // A wrong terminator is reported but parsing goes on. A body cut short still ends the
        // loop, because substr throws when it starts past the end and a missing size line throws
        // at the top.
        EXPECT_EQ(framed.substr(lineEnd + 2 + size, 2), "\r\n");
        at = lineEnd + 2 + size + 2;
    }
}

// Decodes one gzip member and throws unless it is complete. Bytes after the end of that member are
// ignored.
std::string gunzip(const std::string& compressed) {
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib accept the gzip format only, so a zlib or
    // raw deflate stream fails here instead of passing as gzip.
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        throw std::runtime_error("inflateInit2 failed");
    }
    // zlib declares its input pointer non-const by default, but inflate only reads from it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    char buffer[4096];
    int status = Z_OK;
    // Each round offers an empty buffer and appends the part that inflate filled. A truncated
    // input leaves the loop too: once no progress is possible, inflate returns an error status
    // instead of Z_OK.
    while (status == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
    }
    // Runs before the status check so that the throw below does not leak zlib's state.
    inflateEnd(&stream);
    if (status != Z_STREAM_END) {
        throw std::runtime_error("not a complete gzip stream");
    }
    return out;
}

// Makes exactly `size` bytes of compressible text. Each line carries its own offset, so lost,
// repeated or reordered pieces show up in a comparison: the first line is 12 bytes long and the
// second therefore says 12. Size 0 gives an empty string.
std::string repeatedText(std::size_t size) {
    std::string text;
    while (text.size() < size) {
        text += "{\"line\": " + std::to_string(text.size()) + "}\n";
    }
    text.resize(size);
    return text;
}

// A plain HTTP fake and a keep-alive client for it; the client is declared
// last so that it closes its connection before the fake stops.
class FakeServiceTest : public ::testing::Test {
protected:
    // Must stay above the client, whose initializer calls service.origin(): members are built in
    // the order of their declaration.
    FakeService service{Scheme::Http};
    httplib::Client client{service.origin()};

    // Without this the client would open a new connection for each request, and the tests that
    // compare connection indexes would fail.
    void SetUp() override { client.set_keep_alive(true); }

    // Takes the method as data so that a table of cases can drive it. The Content-Type is set only
    // when there is a body to describe.
    httplib::Result send(const std::string& method, const std::string& target, std::string body = {}) {
        httplib::Request request;
        request.method = method;
        request.path = target;
        request.body = std::move(body);
        if (!request.body.empty()) {
            request.set_header("Content-Type", "application/x-www-form-urlencoded");
        }
        return client.send(request);
    }
};

TEST_F(FakeServiceTest, AddressesNameTheLoopbackPort) {
    // The system picks the port, so only its range can be checked here; the addresses below are
    // then derived from it.
    EXPECT_GT(service.port(), 0);
    EXPECT_EQ(service.origin(), "http://127.0.0.1:" + std::to_string(service.port()));
    EXPECT_EQ(service.baseUrl(), service.origin() + "/api/v2/");
}

TEST_F(FakeServiceTest, RoutesByMethodExactPathAndLongestPrefix) {
    service.route("GET", "/api/v2/exact", Reply::text(200, "exact"));
    service.route("POST", "/api/v2/exact", Reply::text(200, "post"));
    service.routePrefix("GET", "/api/v2/tasks/", Reply::text(200, "short prefix"));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", Reply::text(200, "long prefix"));
    service.route("GET", "/api/v2/tasks/pinned", Reply::text(200, "exact beats prefix"));
    service.route("GET", "/api/v2/replaced", Reply::text(200, "old"));
    service.route("GET", "/api/v2/replaced", Reply::text(200, "new"));

    // The targets overlap on purpose. The output path matches both prefixes and must get the
    // longer one, "/api/v2/tasks/compiler/start" matches only the short one, and
    // "/api/v2/exact/more" gets 404 because an exact route does not act as a prefix. A query plays
    // no part in the lookup.
    struct Case {
        const char* method;
        const char* target;
        int status;
        const char* body;
    };
    const Case cases[] = {
        {"GET", "/api/v2/exact", 200, "exact"},
        {"GET", "/api/v2/exact?x=1", 200, "exact"},
        {"GET", "/api/v2/exact/more", 404, "fake service: no route for GET /api/v2/exact/more\n"},
        {"POST", "/api/v2/exact", 200, "post"},
        {"PUT", "/api/v2/exact", 404, "fake service: no route for PUT /api/v2/exact\n"},
        {"GET", "/api/v2/tasks/compiler/output/abc-123", 200, "long prefix"},
        {"GET", "/api/v2/tasks/compiler/output/", 200, "long prefix"},
        {"GET", "/api/v2/tasks/compiler/start", 200, "short prefix"},
        {"GET", "/api/v2/tasks/pinned", 200, "exact beats prefix"},
        {"GET", "/api/v2/replaced", 200, "new"},
        {"GET", "/unknown", 404, "fake service: no route for GET /unknown\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        // The comparison goes through std::string because comparing two char pointers would
        // compare addresses instead of text.
        const auto result = send(c.method, c.target, c.method == std::string("GET") ? "" : "a=1");
        // A false result means that no HTTP answer arrived, and then there is no response to look
        // at, so the test has to stop here. A 404 still counts as a true result.
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, c.status);
        EXPECT_EQ(result->body, c.body);
    }
}

TEST_F(FakeServiceTest, RecordsEveryDetailOfARequest) {
    service.route("POST", "/api/v2/tasks/compiler/start/", Reply::json(200, "{}"));
    // Longer than the server library's 8 KiB limit for form bodies read its
    // default way.
    const std::string body = "platform=K64F&code=" + std::string(20000, 'x') + "&clean=on";
    // The lower-case name is looked up below as "Authorization", and the repeated header shows
    // that both values are kept in order.
    const httplib::Headers headers = {
        {"authorization", "Basic dXNlcjpwdw=="},
        {"X-Repeat", "first"},
        {"X-Repeat", "second"},
    };
    const auto result =
        client.Post("/api/v2/tasks/compiler/start/?a=1&b=%2Fx%20y", headers, body, "application/x-www-form-urlencoded");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    ASSERT_EQ(result->status, 200);

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1U);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "POST");
    // The escapes %2F and %20 must come through undecoded in both target and query. Path, "?" and
    // query joined together give the target again.
    EXPECT_EQ(request.target, "/api/v2/tasks/compiler/start/?a=1&b=%2Fx%20y");
    EXPECT_EQ(request.path, "/api/v2/tasks/compiler/start/");
    EXPECT_EQ(request.query, "a=1&b=%2Fx%20y");
    EXPECT_EQ(request.version, "HTTP/1.1");
    // The body is 19 + 20000 + 9 = 20028 bytes long, well past the 8192 bytes of the limit
    // mentioned above.
    EXPECT_EQ(request.body, body);
    EXPECT_EQ(request.header("Authorization"), "Basic dXNlcjpwdw==");
    EXPECT_EQ(request.header("CONTENT-TYPE"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.header("content-length"), std::to_string(body.size()));
    EXPECT_EQ(request.headerValues("x-repeat"), (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(request.hasHeader("Host"));
    EXPECT_FALSE(request.hasHeader("X-Absent"));
    // An absent header yields nullopt, which keeps it apart from a header sent with an empty
    // value.
    EXPECT_EQ(request.header("X-Absent"), std::nullopt);
    // The server library's own bookkeeping entries are not received headers.
    EXPECT_FALSE(request.hasHeader("REMOTE_ADDR"));
    EXPECT_FALSE(request.hasHeader("LOCAL_PORT"));
}

TEST_F(FakeServiceTest, HandlerSeesTheRecordedRequest) {
    // The handler runs on a server thread, so it works from its argument alone and shares no state
    // with the test. Each part of the request it echoes is then visible in the expected body.
    service.routePrefix("PUT", "/echo/", [](const RecordedRequest& request) {
        return Reply::text(201, request.method + " " + request.query + " " + request.body + " " +
                                    request.header("X-Tag").value_or("none"));
    });
    const auto result = client.Put("/echo/1?q=2", {{"X-Tag", "t"}}, "payload", "text/plain");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 201);
    EXPECT_EQ(result->body, "PUT q=2 payload t");
}

TEST_F(FakeServiceTest, ThrowingHandlerAnswers500WithTheMessage) {
    // The explicit return type is needed: a lambda that only throws would be deduced to return
    // void and could not be converted to a Handler.
    service.route("GET", "/throws", [](const RecordedRequest&) -> Reply { throw std::runtime_error("boom"); });
    const auto result = client.Get("/throws");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 500);
    EXPECT_EQ(result->body, "fake service: the handler threw: boom\n");
}

TEST_F(FakeServiceTest, SendsStatusReasonAndRepeatedHeadersAsScripted) {
    service.route("GET", "/teapot",
                  Reply{.status = 418,
                        .headers = {{"X-Repeat", "one"}, {"Content-Type", "application/json"}, {"X-Repeat", "two"}},
                        .body = "{}"});
    const auto result = client.Get("/teapot");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->status, 418);
    // The Reply sets only the number, so the reason phrase has to be derived from the status code.
    EXPECT_EQ(result->reason, "I'm a teapot");
    ASSERT_EQ(result->get_header_value_count("X-Repeat"), 2U);
    EXPECT_EQ(result->get_header_value("X-Repeat", 0), "one");
    EXPECT_EQ(result->get_header_value("X-Repeat", 1), "two");
    // Sending a body must not add a second Content-Type next to the scripted one.
    EXPECT_EQ(result->get_header_value_count("Content-Type"), 1U);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(result->body, "{}");
}

TEST_F(FakeServiceTest, RefusesFramingHeadersInReplyHeaders) {
    // The lower-case entry checks that the refusal does not depend on the spelling of the name.
    const char* framing[] = {"Content-Length", "transfer-encoding", "Connection"};
    for (const char* name : framing) {
        SCOPED_TRACE(name);
        // "hello" is 5 bytes long, so even a correct Content-Length is refused: the name decides,
        // not the value. Registering the path again in each round works because the latest route
        // wins.
        service.route("GET", "/bad", Reply{.status = 200, .headers = {{name, "5"}}, .body = "hello"});
        const auto result = client.Get("/bad");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 500);
        EXPECT_NE(result->body.find(name), std::string::npos) << result->body;
    }
}

TEST_F(FakeServiceTest, ReplySequenceServesInOrderThenRepeatsTheLast) {
    service.route("GET", "/poll",
                  replySequence({Reply::text(200, "one"), Reply::text(202, "two"), Reply::text(200, "last")}));
    // Four requests meet three replies, so the fourth must get "last" again. The 202 in the middle
    // shows that the status moves along with the body.
    const std::pair<int, const char*> expected[] = {{200, "one"}, {202, "two"}, {200, "last"}, {200, "last"}};
    for (const auto& [status, body] : expected) {
        const auto result = client.Get("/poll");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, status);
        EXPECT_EQ(result->body, body);
    }
    // The empty list is rejected when the handler is made, not when the first request arrives.
    EXPECT_THROW(replySequence({}), std::invalid_argument);
}

TEST_F(FakeServiceTest, KeepAliveRequestsShareOneConnectionIndex) {
    service.route("GET", "/a", Reply::text(200, "a"));
    ASSERT_TRUE(client.Get("/a"));
    ASSERT_TRUE(client.Get("/a"));
    {
        // The inner scope ends this client, and with it its connection, before the first client
        // sends again.
        httplib::Client second(service.origin());
        ASSERT_TRUE(second.Get("/a"));
    }
    ASSERT_TRUE(client.Get("/a"));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 4U);
    // The last request returns to index 0 after index 1 was used, so the index identifies the
    // connection and is not a running number of requests.
    EXPECT_EQ(requests[0].connection, 0U);
    EXPECT_EQ(requests[1].connection, 0U);
    EXPECT_EQ(requests[2].connection, 1U);
    EXPECT_EQ(requests[3].connection, 0U);
    EXPECT_EQ(service.connectionCount(), 2U);
}

TEST_F(FakeServiceTest, CloseConnectionEndsTheConnectionAfterTheAnswer) {
    service.route("GET", "/close", Reply{.status = 200, .body = "bye", .closeConnection = true});
    // A 204 answer has no body, so this covers closing when nothing follows the headers.
    service.route("GET", "/empty-close", Reply{.status = 204, .closeConnection = true});
    service.route("GET", "/stay", Reply::text(200, "hi"));

    const char* targets[] = {"/close", "/stay", "/empty-close", "/stay", "/stay"};
    for (const char* target : targets) {
        const auto result = client.Get(target);
        ASSERT_TRUE(result) << target << ": " << httplib::to_string(result.error());
    }
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 5U);
    // "/close" ends connection 0, so "/stay" opens connection 1. "/empty-close" ends that one, and
    // the last two requests share connection 2, which makes three connections in all.
    const std::size_t expectedConnections[] = {0, 1, 1, 2, 2};
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].connection, expectedConnections[i]) << requests[i].target << " #" << i;
    }
    EXPECT_EQ(service.connectionCount(), 3U);
}

TEST_F(FakeServiceTest, CloseConnectionClosesEvenForAClientThatIgnoresTheHeader) {
    service.route("GET", "/close", Reply{.status = 200, .body = "bye", .closeConnection = true});
    // No "Connection: close" in the request: the server alone ends the
    // exchange, so the read below only finishes if it really closes.
    const RawAnswer answer(rawExchange(service.port(), "GET /close HTTP/1.1\r\nHost: x\r\n\r\n"));
    EXPECT_TRUE(answer.hasHeaderLine("Connection: close")) << answer.head;
    EXPECT_EQ(answer.body, "bye");
}

// One way of sending a body. The name becomes part of the test's name, so it must be unique and
// consist of letters, digits or underscores.
struct EncodingCase {
    const char* name;
    bool gzip;
    bool chunked;
    // Upper limit for the payload bytes of one chunk; 0 asks for the whole body as a single chunk.
    std::size_t chunkSize;
    std::size_t bodySize;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const EncodingCase& c, std::ostream* out) {
    *out << c.name;
}

class EncodingTest : public ::testing::TestWithParam<EncodingCase> {
protected:
    FakeService service{Scheme::Http};
};

// The request below offers gzip and br, so the server library would compress
// JSON on its own if the fake let it.
TEST_P(EncodingTest, BodyGoesOutExactlyAsScripted) {
    const EncodingCase& c = GetParam();
    const std::string body = repeatedText(c.bodySize);
    service.route("GET", "/data",
                  Reply{.status = 200,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = body,
                        .gzip = c.gzip,
                        .chunked = c.chunked,
                        .chunkSize = c.chunkSize});

    const RawAnswer answer(rawExchange(
        service.port(), "GET /data HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\nConnection: close\r\n\r\n"));
    // The status line with its CRLF is 17 bytes long. Stopping here keeps an error answer from
    // producing a trail of failed header checks.
    ASSERT_EQ(answer.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    EXPECT_EQ(answer.hasHeaderLine("Content-Encoding: gzip"), c.gzip) << answer.head;
    // The line check above covers the value gzip; this one also catches a Content-Encoding with
    // another value, such as br.
    EXPECT_EQ(answer.hasHeaderNamed("Content-Encoding"), c.gzip) << answer.head;
    EXPECT_EQ(answer.hasHeaderLine("Transfer-Encoding: chunked"), c.chunked) << answer.head;
    // The answer must carry one kind of framing: either a length or chunks, not both and not
    // neither.
    EXPECT_EQ(answer.hasHeaderNamed("Content-Length"), !c.chunked) << answer.head;

    std::string payload = answer.body;
    if (c.chunked) {
        // Compression happens before chunking, so the chunks have to be joined before gunzip can
        // read them. The sizes therefore count compressed bytes in the gzip case.
        const auto [unchunked, sizes] = unchunk(answer.body);
        payload = unchunked;
        const std::size_t limit = c.chunkSize == 0 ? payload.size() : c.chunkSize;
        for (std::size_t size : sizes) {
            EXPECT_LE(size, limit);
        }
        // Division rounding up: 3000 bytes in chunks of 1024 give (3000 + 1023) / 1024 = 3, and
        // 100 bytes in chunks of 7 give 106 / 7 = 15. An empty payload has no data chunks, and
        // treating it apart also avoids dividing by a limit of 0.
        EXPECT_EQ(sizes.size(), payload.empty() ? 0 : (payload.size() + limit - 1) / limit);
    } else {
        EXPECT_TRUE(answer.hasHeaderLine("Content-Length: " + std::to_string(payload.size()))) << answer.head;
    }
    EXPECT_EQ(c.gzip ? gunzip(payload) : payload, body);
}

// Runs the same cases through a client that undoes chunking and compression itself, so only the
// final body can be compared.
TEST_P(EncodingTest, TheServerLibrarysClientDecodesIt) {
    const EncodingCase& c = GetParam();
    const std::string body = repeatedText(c.bodySize);
    service.route("GET", "/data",
                  Reply{.status = 200, .body = body, .gzip = c.gzip, .chunked = c.chunked, .chunkSize = c.chunkSize});
    httplib::Client client(service.origin());
    const auto result = client.Get("/data");
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->body, body);
}

// The empty bodies are edge cases of their own: gzip still produces a header and trailer for no
// input, while a chunked empty body consists of the closing chunk alone.
INSTANTIATE_TEST_SUITE_P(Bodies, EncodingTest,
                         ::testing::Values(EncodingCase{"Plain", false, false, 0, 3000},
                                           EncodingCase{"Empty", false, false, 0, 0},
                                           EncodingCase{"Gzip", true, false, 0, 3000},
                                           EncodingCase{"GzipEmpty", true, false, 0, 0},
                                           EncodingCase{"Chunked", false, true, 1024, 3000},
                                           EncodingCase{"ChunkedSmallPieces", false, true, 7, 100},
                                           EncodingCase{"ChunkedOnePiece", false, true, 0, 3000},
                                           EncodingCase{"ChunkedEmpty", false, true, 1024, 0},
                                           EncodingCase{"GzipChunked", true, true, 16, 3000}),
                         [](const auto& info) { return std::string(info.param.name); });

// Pieces of every size, and bytes that do not compress, so the output
// overflows the writer's buffer several times over.
TEST(GzipWriterTest, PiecesReadBackAsOneBody) {
    std::string noise(300 * 1024, '\0');
    // A fixed seed gives the same bytes in every run. Unsigned arithmetic wraps at 32 bits by
    // definition, and the top byte is taken because the low bits of such a generator repeat after
    // short periods. The first state is 1015568748, whose top byte is 60.
    std::uint32_t state = 1;
    for (char& c : noise) {
        state = state * 1664525U + 1013904223U;
        c = static_cast<char>(state >> 24);
    }
    fake::GzipWriter writer;
    std::string whole;
    // The empty piece comes first to show that it neither ends nor damages the stream.
    for (const std::string& piece : {std::string(), std::string("a"), noise, std::string(100000, 'z'), noise}) {
        writer.write(piece);
        whole += piece;
    }
    const std::string member = writer.finish();
    // The saving has to come from the run of z. The two noise blocks do not shrink, and the second
    // cannot refer back to the first, which lies further back than deflate's 32 KiB window.
    EXPECT_LT(member.size(), whole.size());
    EXPECT_EQ(gunzip(member), whole);
    // finish closes the stream for good, so a later write is an error instead of being dropped or
    // starting a second member.
    EXPECT_THROW(writer.write("more"), std::logic_error);
    EXPECT_EQ(gunzip(fake::gzipCompress("")), "");
}

// Larger than one piece of the file's sending and not a multiple of it, so
// the last piece is a short one.
TEST_F(FakeServiceTest, BodyFileGoesOutWholeToEveryAnswerUncompressed) {
    const testsupport::ScratchDirectory directory;
    const std::string body = repeatedText(600 * 1024 + 3);
    testsupport::writeFile(directory.path() / "body", body);
    service.route("GET", "/big",
                  Reply{.status = 200,
                        .headers = {{"Content-Type", "application/octet-stream"}},
                        .bodyFile = directory.path() / "body"});
    // The second round checks that an answer starts at the beginning of the file and not where the
    // previous one stopped.
    for (int answer = 0; answer < 2; ++answer) {
        SCOPED_TRACE(answer);
        const RawAnswer raw(rawExchange(
            service.port(), "GET /big HTTP/1.1\r\nHost: x\r\nAccept-Encoding: gzip, br\r\nConnection: close\r\n\r\n"));
        ASSERT_EQ(raw.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
        EXPECT_TRUE(raw.hasHeaderLine("Content-Length: " + std::to_string(body.size()))) << raw.head;
        EXPECT_TRUE(raw.hasHeaderLine("Content-Type: application/octet-stream")) << raw.head;
        EXPECT_FALSE(raw.hasHeaderNamed("Content-Encoding")) << raw.head;
        EXPECT_FALSE(raw.hasHeaderNamed("Transfer-Encoding")) << raw.head;
        // Compares inside EXPECT_TRUE so that a failure prints the size and not two texts of 600
        // KiB.
        EXPECT_TRUE(raw.body == body) << "the body differs; " << raw.body.size() << " bytes";
    }
}

TEST_F(FakeServiceTest, EmptyBodyFileIsAnEmptyBody) {
    const testsupport::ScratchDirectory directory;
    testsupport::writeFile(directory.path() / "empty", "");
    service.route("GET", "/none", Reply{.status = 200, .bodyFile = directory.path() / "empty"});
    const RawAnswer raw(rawExchange(service.port(), "GET /none HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_EQ(raw.head.substr(0, 17), "HTTP/1.1 200 OK\r\n");
    // The length must be stated even when it is zero, since it tells the client that the answer is
    // complete.
    EXPECT_TRUE(raw.hasHeaderLine("Content-Length: 0")) << raw.head;
    EXPECT_EQ(raw.body, "");
}

TEST_F(FakeServiceTest, RefusesABodyFileWithOtherBodySettingsOrUnreadable) {
    const testsupport::ScratchDirectory directory;
    const auto file = directory.path() / "body";
    testsupport::writeFile(file, "from the file");
    // The first four replies each combine bodyFile with one other setting, so a failure points to
    // that setting. In the last two the path itself is the problem; a directory is listed
    // separately because opening one for reading can succeed and only reading it fails.
    const std::pair<const char*, Reply> cases[] = {
        {"body", Reply{.body = "own", .bodyFile = file}},
        {"gzip", Reply{.gzip = true, .bodyFile = file}},
        {"chunked", Reply{.chunked = true, .bodyFile = file}},
        {"closeConnection", Reply{.closeConnection = true, .bodyFile = file}},
        {"missing file", Reply{.bodyFile = directory.path() / "absent"}},
        {"directory", Reply{.bodyFile = directory.path()}},
    };
    for (const auto& [name, reply] : cases) {
        SCOPED_TRACE(name);
        service.route("GET", "/bad", reply);
        const auto result = client.Get("/bad");
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->status, 500);
        // Looking for the field's name makes sure that the 500 comes from this check and not from
        // some other error.
        EXPECT_NE(result->body.find("bodyFile"), std::string::npos) << result->body;
    }
}

TEST_F(FakeServiceTest, DelayedReplyIsRecordedBeforeItIsSent) {
    service.route("GET", "/slow", Reply{.status = 200, .body = "late", .delay = 400ms});
    const auto started = std::chrono::steady_clock::now();
    // The client blocks for the whole delay, so it runs on another thread while this one watches
    // the fake. Nothing else uses the client until get() returns.
    auto answer = std::async(std::launch::async, [this] { return client.Get("/slow"); });

    EXPECT_TRUE(service.waitForRequests(1, 2s));
    // Polls without waiting. With std::launch::async the status "timeout" means that the request
    // is still in progress.
    EXPECT_EQ(answer.wait_for(0s), std::future_status::timeout) << "answered before the delay";
    const auto result = answer.get();
    ASSERT_TRUE(result) << httplib::to_string(result.error());
    EXPECT_EQ(result->body, "late");
    // The clock was started before the request was sent, so the elapsed time covers the full delay
    // and cannot come out too short.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 400ms);
}

TEST(FakeServiceWaitTest, WaitForRequestsTimesOutWhenNothingArrives) {
    const FakeService service(Scheme::Http);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(service.waitForRequests(1, 100ms));
    // The wait must last its full time when no request comes; a wake-up without one must not end
    // it early.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 100ms);
    EXPECT_EQ(service.requestCount(), 0U);
    EXPECT_EQ(service.connectionCount(), 0U);
}

TEST(FakeServiceStopTest, DestructionCutsALongDelayShort) {
    // Held by pointer so that the test can destroy the service at a chosen moment while a request
    // is pending.
    auto service = std::make_unique<FakeService>(Scheme::Http);
    service->route("GET", "/never", Reply{.status = 200, .body = "x", .delay = 60s});
    httplib::Client client(service->origin());
    // Longer than the 3 s allowed below, so neither this timeout nor the 60 s delay can end the
    // exchange in time; only the destructor can.
    client.set_read_timeout(30s);
    auto answer = std::async(std::launch::async, [&client] { return client.Get("/never"); });
    // The request must be inside the fake before it is destroyed, otherwise no delay would be
    // running that could be cut short.
    ASSERT_TRUE(service->waitForRequests(1, 2s));

    const auto started = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // Whether the client got an answer or an error is left open; only its return matters.
    answer.get();  // the client must not hang either
}

// One client's view of the server: the host it connects to and checks the certificate against, the
// CA file in certDir it relies on, and whether the exchange should succeed.
struct TlsCase {
    const char* name;
    const char* host;
    const char* caFile;
    bool trusted;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TlsCase& c, std::ostream* out) {
    *out << c.name;
}

class TlsTest : public ::testing::TestWithParam<TlsCase> {
protected:
    FakeService service{Scheme::Https, certDir};
};

TEST_P(TlsTest, ServesOnlyClientsTrustingTheTestCa) {
    const TlsCase& c = GetParam();
    service.route("GET", "/api/v2/ping", Reply::text(200, "pong"));
    EXPECT_EQ(service.origin(), "https://127.0.0.1:" + std::to_string(service.port()));

    // The client also compares the certificate with the host it was given, so the address case and
    // the name case together require a certificate that covers both.
    httplib::SSLClient client(c.host, service.port());
    client.set_ca_cert_path((certDir / c.caFile).string());
    client.enable_server_certificate_verification(true);
    const auto result = client.Get("/api/v2/ping");
    if (c.trusted) {
        ASSERT_TRUE(result) << httplib::to_string(result.error());
        EXPECT_EQ(result->body, "pong");
        EXPECT_EQ(service.requestCount(), 1U);
    } else {
        EXPECT_FALSE(result);
        // The specific error tells a rejected certificate from a server that could not be reached,
        // which would also give a false result.
        EXPECT_EQ(result.error(), httplib::Error::SSLServerVerification);
        EXPECT_EQ(service.requestCount(), 0U);
    }
    // Holds for both outcomes, because the TCP connection is accepted before the TLS handshake
    // begins.
    EXPECT_EQ(service.connectionCount(), 1U);
}

// "OtherCa" uses the same host as "ByAddress", so the CA file is the only reason for its different
// outcome.
INSTANTIATE_TEST_SUITE_P(Clients, TlsTest,
                         ::testing::Values(TlsCase{"ByAddress", "127.0.0.1", "ca.pem", true},
                                           TlsCase{"ByName", "localhost", "ca.pem", true},
                                           TlsCase{"OtherCa", "127.0.0.1", "other_ca.pem", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TlsConnectionTest, RefusedHandshakeCountsAsConnectionButTakesNoIndex) {
    FakeService service(Scheme::Https, certDir);
    service.route("GET", "/a", Reply::text(200, "a"));
    {
        // Limited to this block so that the refused connection is over before the second client
        // connects.
        httplib::SSLClient untrusting("127.0.0.1", service.port());
        untrusting.set_ca_cert_path((certDir / "other_ca.pem").string());
        untrusting.enable_server_certificate_verification(true);
        EXPECT_FALSE(untrusting.Get("/a"));
    }
    httplib::SSLClient client("127.0.0.1", service.port());
    client.set_ca_cert_path((certDir / "ca.pem").string());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    ASSERT_TRUE(client.Get("/a"));
    ASSERT_TRUE(client.Get("/a"));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2U);
    // This client's connection is the second one accepted, yet its index is 0. An index therefore
    // cannot be taken as a position among the connections that connectionCount counts.
    EXPECT_EQ(requests[0].connection, 0U);
    EXPECT_EQ(requests[1].connection, 0U);
    EXPECT_EQ(service.connectionCount(), 2U);
}

// One handshake per client connection, none resumed (each client is new).
// A client that refuses the certificate may count as well: under TLS 1.3 the
// server has finished its side before the client says no.
TEST(TlsConnectionTest, CountsHandshakes) {
    FakeService service(Scheme::Https, certDir);
    service.route("GET", "/a", Reply::text(200, "a"));
    // Each round builds a new client that has no earlier session to offer, which is why no
    // handshake can be a resumed one.
    for (int client = 0; client < 2; ++client) {
        httplib::SSLClient trusting("127.0.0.1", service.port());
        trusting.set_ca_cert_path((certDir / "ca.pem").string());
        trusting.enable_server_certificate_verification(true);
        ASSERT_TRUE(trusting.Get("/a"));
    }
    ASSERT_TRUE(service.waitForRequests(2, 2s));
    const auto counts = service.tlsCounts();
    EXPECT_EQ(counts.handshakes, 2);
    EXPECT_EQ(counts.resumed, 0);

    const FakeService plain(Scheme::Http);
    EXPECT_EQ(plain.tlsCounts().handshakes, 0);
}

TEST(TlsConnectionTest, MissingCertificatesAreReported) {
    // The constructor itself throws, so no half-started service remains and no destructor runs.
    EXPECT_THROW(FakeService(Scheme::Https, certDir / "absent"), std::runtime_error);
}

}  // namespace
}  // namespace fake
