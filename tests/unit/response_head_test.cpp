// The reader of an answer's head: the status line check (what is refused,
// what is taken), the close flag and folded header lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tarnlink/exchange/response_head.hpp"

namespace {

using tarnlink::ResponseHeadReader;

// Feeds the lines of a head as the HTTP client hands them over.
ResponseHeadReader readHead(const std::string& head) {
    ResponseHeadReader reader;
    std::size_t start = 0;
    while (start < head.size()) {
        std::size_t end = head.find('\n', start);
        end = end == std::string::npos ? head.size() : end + 1;
        reader.readLine(std::string_view(head).substr(start, end - start));
        start = end;
    }
    return reader;
}

TEST(ResponseHead, RefusesAMalformedStatusLine) {
    struct Case {
        std::string statusLine, malformed;
    } cases[] = {
        {"HTTP/1.1 2000 OK", R"(malformed HTTP status code "2000")"},
        {"HTTP/1.1 20x OK", R"(malformed HTTP status code "20x")"},
        {"HTTP/1.1 20 OK", R"(malformed HTTP status code "20")"},
        {"HTTP/1.1 200OK", R"(malformed HTTP status code "200OK")"},
        {"HTTP/1.1 -200 OK", R"(malformed HTTP status code "-200")"},
        {"HTTP/1.1 +20 OK", R"(malformed HTTP status code "+20")"},
        {"HTTP/1.1  200 OK", R"(malformed HTTP status code "")"},
        {"HTTP/1.1\t200 OK", "malformed HTTP version \"HTTP/1.1\\x09200\""},
        {"HTTP/1.1", R"(malformed HTTP status code "")"},
        {"HTTP/2 200", R"(malformed HTTP version "HTTP/2")"},
        {"HTTP/1.10 200 OK", R"(malformed HTTP version "HTTP/1.10")"},
        {"HTTP/x.1 200 OK", R"(malformed HTTP version "HTTP/x.1")"},
        {"HTTP/1,1 200 OK", R"(malformed HTTP version "HTTP/1,1")"},
        {"HTTP/11 200 OK", R"(malformed HTTP version "HTTP/11")"},
        {"HTTP/1.1 \x1b]0;x\x07 OK", R"(malformed HTTP status code "\x1b]0;x\x07")"},
        {"HTTP/1.1 " + std::string(100, '9'), R"(malformed HTTP status code ")" + std::string(40, '9') + R"(...")"},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 2000 OK", R"(malformed HTTP status code "2000")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        ResponseHeadReader reader = readHead(c.statusLine + "\r\nContent-Length: 2\r\n\r\n");
        EXPECT_EQ(reader.malformed(), c.malformed);
        EXPECT_FALSE(reader.complete());
    }
}

TEST(ResponseHead, TakesAStrictlyFormedStatusLine) {
    struct Case {
        std::string statusLine, status, proto;
        int code, major, minor;
    } cases[] = {
        {"HTTP/1.1 200 OK", "200 OK", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.1 200", "200", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.1 200 ", "200", "HTTP/1.1", 200, 1, 1},
        {"HTTP/1.0 503 Busy  now", "503 Busy  now", "HTTP/1.0", 503, 1, 0},
        {"HTTP/1.1 999 Odd", "999 Odd", "HTTP/1.1", 999, 1, 1},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Made", "201 Made", "HTTP/1.1", 201, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statusLine);
        ResponseHeadReader reader = readHead(c.statusLine + "\r\nContent-Length: 2\r\n\r\n");
        EXPECT_EQ(reader.malformed(), "");
        ASSERT_TRUE(reader.complete());
        const auto& response = reader.response();
        EXPECT_EQ(response.Status, c.status);
        EXPECT_EQ(response.StatusCode, c.code);
        EXPECT_EQ(response.Proto, c.proto);
        EXPECT_EQ(response.ProtoMajor, c.major);
        EXPECT_EQ(response.ProtoMinor, c.minor);
    }
}

TEST(ResponseHead, ALineLikeAStatusLineAmongTheHeadersIsNoNewAnswer) {
    ResponseHeadReader reader = readHead("HTTP/1.1 200 OK\r\nHTTP/1.1 2000 Bad\r\nContent-Length: 2\r\n\r\n");
    EXPECT_EQ(reader.malformed(), "");
    ASSERT_TRUE(reader.complete());
    EXPECT_EQ(reader.response().StatusCode, 200);
}

TEST(ResponseHead, CloseIsSetWhenOnlyTheConnectionsEndDelimitsTheBody) {
    struct Case {
        std::string head;
        bool close;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", true},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n", true},
        {"HTTP/1.1 500 Oops\r\n", true},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 3\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n", false},
        {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n", false},
        {"HTTP/1.1 204 No Content\r\n", false},
        {"HTTP/1.1 304 Not Modified\r\n", false},
        {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nConnection: close\r\n", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n", true},
        {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\nConnection: keep-alive\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.head);
        ResponseHeadReader reader = readHead(c.head + "\r\n");
        ASSERT_TRUE(reader.complete());
        EXPECT_EQ(reader.takeResponse()->Close, c.close);
    }
}

struct FoldCase {
    const char* name;
    std::vector<std::string> lines;
    std::string contentLength;
    std::int64_t length;
};

TEST(ResponseHeadReader, AFoldedValueHasNoSpaceAtEitherEnd) {
    const FoldCase cases[] = {
        {"fold after an empty value", {"HTTP/1.1 200 OK\r\n", "Content-Length:\r\n", " 1\r\n", "\r\n"}, "1", 1},
        {"empty fold", {"HTTP/1.1 200 OK\r\n", "Content-Length: 12\r\n", " \t\r\n", "\r\n"}, "12", 12},
        {"two folds", {"HTTP/1.1 200 OK\r\n", "Content-Length: 1\r\n", "\t2\r\n", " 3\r\n", "\r\n"}, "1 2 3", -1},
    };
    for (const auto& c : cases) {
        tarnlink::ResponseHeadReader reader;
        for (const auto& line : c.lines) reader.readLine(line);
        ASSERT_TRUE(reader.complete()) << c.name;
        const auto response = reader.takeResponse();
        EXPECT_EQ(response->Header.at("Content-Length"), std::vector<std::string>{c.contentLength}) << c.name;
        EXPECT_EQ(response->ContentLength, c.length) << c.name;
    }
}

}  // namespace
