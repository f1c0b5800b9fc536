// The exchange's answer: the status line it takes, how its body is framed,
// decompressed and handed over (whole, or to a sink piece by piece), and the
// response record's dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include "exchange_fixture.hpp"
#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"
#include "fake_service/raw_server.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using namespace exchangetest;

TEST_F(Exchange, AsksForGzipAndHandsOverTheDecompressedBody) {
    FakeService service(Scheme::Http);
    std::string json = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
    service.route("GET", "/gz", Reply{.body = json, .gzip = true});
    // Chunks of 7 bytes cut even the 10-byte gzip header in two, so decompression has to carry its
    // state from one chunk to the next.
    service.route("GET", "/gz-chunked", Reply{.body = json, .gzip = true, .chunked = true, .chunkSize = 7});

    for (const char* path : {"/gz", "/gz-chunked"}) {
        auto outcome = tarnlink::exchange(connections, request("GET", service.origin() + path));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(bodyOf(*outcome.response), json);
        // Both headers describe the compressed bytes, so they are dropped once the body is
        // decompressed, and the length becomes -1 for unknown.
        EXPECT_EQ(outcome.response->Header.count("Content-Encoding"), 0u);
        EXPECT_EQ(outcome.response->Header.count("Content-Length"), 0u);
        EXPECT_EQ(outcome.response->ContentLength, -1);
    }
    for (const auto& received : service.requests()) EXPECT_EQ(received.header("Accept-Encoding"), "gzip");
}

TEST_F(Exchange, DecodesGzipOnlyAndHandsOtherEncodingsOverAsSent) {
    struct Case {
        std::string encoding, body;
        // Whether reading the body fails; the exchange itself succeeds in each case. An empty gzip
        // body counts as an empty body, while bytes that aren't gzip are an error.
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
        // A decompression failure shows up here and not in `outcome.error`, because status and
        // headers were fine.
        auto [bytes, error] = outcome.response->Body->readAll();
        EXPECT_EQ(error.has_value(), c.readFails);
        if (c.readFails) {
            // `rfind` with position 0 can match only at the start, so this checks the prefix:
            // method, URL, then "gzip: ".
            EXPECT_EQ(error->message.rfind("Get " + server.baseUrl() + "bin: gzip: ", 0), 0u) << error->message;
            continue;
        }
        EXPECT_EQ(bytes, c.body);
        // Only an encoding that was decoded loses its header. The others keep it, so the caller
        // can tell that the bytes are still encoded.
        EXPECT_EQ(outcome.response->Header.count("Content-Encoding"), c.encoding == "gzip" ? 0u : 1u);
    }
}

TEST_F(Exchange, LeavesTheBodyOfAnUnwantedAnswerUnread) {
    // The body never completes: reading it would wait for the silence limit.
    fake::RawServer server(fake::RawReply{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nabc",
                                          fake::RawReply::Then::StaySilent});
    // Three of the 100 promised bytes arrive and the connection then stays open, so only an
    // exchange that skips the body can return within the 5 seconds allowed below.
    auto started = std::chrono::steady_clock::now();
    auto outcome =
        tarnlink::exchange(connections, request("GET", server.baseUrl() + "x"), tarnlink::BodyPolicy::OnlyStatus200);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.response->StatusCode, 500);
    // The length comes from the header alone; no body byte had to be counted for it.
    EXPECT_EQ(outcome.response->ContentLength, 100);
}

TEST_F(Exchange, DumpsTheResponseRecord) {
    // The replies are served one per request in this order, so they must line up with `cases`
    // below.
    fake::RawServer server(std::vector<fake::RawReply>{
        {"HTTP/1.1 418 Teapot Here\r\nx-custom-THING: a\r\nX-Custom-Thing: b\r\nContent-Length: 2\r\n\r\nhi",
         fake::RawReply::Then::KeepReading},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n2\r\nok\r\n0\r\n\r\n"},
        {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", fake::RawReply::Then::KeepReading},
        {"HTTP/1.1 200 OK\r\nZ-Last: z\r\nA-First: a\r\n  folded part\r\nContent-Length: 1\r\n\r\n!"},
    });
    struct Case {
        // The dump prints pointers, hence the `0x[0-9a-f]+` parts. The cases show that header
        // names are put in one spelling and sorted, that repeated headers are joined in order of
        // arrival (`[a b]`), and that a folded line is attached with one space. Transfer-Encoding
        // leaves the map for its own field, with length -1. The true or false after it is Close:
        // true for `Connection: close` and for the plain HTTP/1.0 answer.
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
        // `regex_match` has to cover the whole dump, so extra text before or after the record
        // fails too.
        EXPECT_TRUE(std::regex_match(dump, std::regex(c.pattern))) << dump;
        EXPECT_EQ(bodyOf(*outcome.response), c.body);
    }
}

TEST_F(Exchange, RefusesAStatusLineThatIsNotStrictlyFormed) {
    // Each entry breaks one rule: a code of other than three digits, a missing or doubled space,
    // or a version that isn't one digit, a dot and one digit. The last puts a valid interim 100
    // before the bad line, so the final status line is checked as well as the first.
    for (std::string statusLine :
         {"HTTP/1.1 2000 OK", "HTTP/1.1 20x OK", "HTTP/1.1 20 OK", "HTTP/1.1 200OK", "HTTP/1.1  200 OK", "HTTP/2 200",
          "HTTP/1.10 200 OK", "HTTP/x.1 200 OK", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2000 OK"}) {
        SCOPED_TRACE(statusLine);
        fake::RawServer server(fake::RawReply{statusLine + "\r\nContent-Length: 2\r\n\r\n{}"});
        // Both methods, because the error's prefix is built from the method: "Get " or "Post ",
        // then the URL.
        for (std::string method : {"GET", "POST"}) {
            const std::string url = server.baseUrl() + "x";
            auto outcome = tarnlink::exchange(connections, request(method, url, "a=1"));
            // The streamed status is evaluated only if the assertion fails, which is when there is
            // no error and a response is there to print.
            ASSERT_TRUE(outcome.error) << outcome.response->Status;
            const std::string prefix = (method == "GET" ? "Get " : "Post ") + url + ": ";
            EXPECT_TRUE(outcome.error->message.starts_with(prefix)) << outcome.error->message;
            // Something must follow the prefix, so the error also gives a reason.
            EXPECT_GT(outcome.error->message.size(), prefix.size());
        }
    }
}

TEST_F(Exchange, TakesAStrictlyFormedStatusLine) {
    struct Case {
        // `status` is the code and reason as sent, without the version. A missing reason or a lone
        // trailing space leaves just "200", while the double space inside "200 Fine  by me" is
        // kept. After an interim 100 the final 201 is the one reported.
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
        // True when only the end of the connection marks the end of the body. A length or chunked
        // framing makes it false, and so does a 204 or 304, which has no body to delimit. For gzip
        // the framing of the compressed bytes decides, although the decompressed length is unknown
        // either way.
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

TEST_F(Exchange, KeepsABodyFailureForTheReader) {
    // Ten bytes are promised and three sent before the connection ends. The status line and
    // headers are complete, so the exchange reports 200 and the shortfall comes out of `readAll`.
    fake::RawServer server(fake::RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc"});
    auto outcome = tarnlink::exchange(connections, request("GET", server.baseUrl() + "bin"));
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    EXPECT_EQ(outcome.response->StatusCode, 200);
    auto [bytes, error] = outcome.response->Body->readAll();
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->message.empty());
}

// A body sink takes a 200 answer's body in pieces of bounded size, in order
// and decompressed, and the answer holds none of it; other answers keep
// their bodies.
TEST_F(Exchange, HandsTheBodyOfASuccessToItsSinkPieceByPiece) {
    std::string big;  // compresses about a thousandfold: small input pieces inflate hugely
    // Each line is 17 bytes, so the loop stops at 246724 lines, 4 bytes above 4 MiB. The changing
    // digit makes lost or swapped pieces likelier to show in the comparison.
    for (int i = 0; big.size() < (4u << 20); ++i) big += "firmware block " + std::to_string(i % 7) + "\n";
    FakeService service(Scheme::Http);
    service.route("GET", "/api/v2/plain", Reply{.body = big});
    service.route("GET", "/api/v2/gz", Reply{.body = big, .gzip = true});
    service.route("GET", "/api/v2/gz-chunked", Reply{.body = big, .gzip = true, .chunked = true, .chunkSize = 7});
    // The relative "gz" resolves against this path to /api/v2/gz. The redirect's own body,
    // "moved", must not reach the sink, or `sunk` would differ from `big`.
    service.route("GET", "/api/v2/moved", Reply{.status = 302, .headers = {{"Location", "gz"}}, .body = "moved"});
    service.route("GET", "/api/v2/missing", Reply::text(404, "no such binary"));
    struct Case {
        std::string path;
        int status;
        // `sunk` is what the sink must have received and `kept` what the response's body still
        // holds; one of the two is empty in each case.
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
        // Returning nothing lets the transfer go on; an error would stop it. The lambda holds
        // references to this round's locals, which outlive the exchange call.
        sent.bodySink = [&](std::string_view piece) -> std::optional<tarnlink::Error> {
            sunk.append(piece);
            largestPiece = std::max(largestPiece, piece.size());
            return std::nullopt;
        };
        auto outcome = tarnlink::exchange(connections, std::move(sent));
        ASSERT_FALSE(outcome.error) << outcome.error->message;
        EXPECT_EQ(outcome.response->StatusCode, c.status);
        // Compared with `==` inside EXPECT_TRUE so that a mismatch prints a size and not megabytes
        // of text.
        EXPECT_TRUE(sunk == c.sunk) << sunk.size() << " bytes sunk";
        // The bound matters most for the gzip cases, where a small piece of input can inflate to
        // far more than 64 KiB and has to be split before it is handed over.
        EXPECT_LE(largestPiece, 64u * 1024);
        EXPECT_EQ(bodyOf(*outcome.response), c.kept);
    }
}

TEST_F(Exchange, ASinkErrorStopsTheTransferAndBecomesTheBodyFailure) {
    FakeService service(Scheme::Http);
    // At 8 MiB the body is far larger than one piece, so a transfer that went on after the refusal
    // would call the sink again and raise `calls` above 1.
    service.route("GET", "/api/v2/big", Reply{.body = std::string(8u << 20, 'x')});
    int calls = 0;
    HttpRequest sent = request("GET", service.baseUrl() + "big");
    sent.bodySink = [&calls](std::string_view) -> std::optional<tarnlink::Error> {
        ++calls;
        return tarnlink::Error{"no room for it"};
    };
    auto outcome = tarnlink::exchange(connections, std::move(sent));
    // The status had arrived before the sink refused, so the exchange itself still succeeds and
    // the sink's error waits in the body.
    ASSERT_FALSE(outcome.error) << outcome.error->message;
    auto [bytes, error] = outcome.response->Body->readAll();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "no room for it");
    EXPECT_EQ(calls, 1);
    // Nothing is kept for the reader, not even the piece the sink refused.
    EXPECT_EQ(bytes, "");
}

}  // namespace
