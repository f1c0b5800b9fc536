// The request log line: one line whatever the request holds.
#include <gtest/gtest.h>

#include "simulator/request_log.hpp"

namespace tarnsim {
namespace {

TEST(RequestLogLine, ShowsClientUserRequestStatusAndSize) {
    const RequestRecord record{.remoteAddress = "127.0.0.1",
                               .remotePort = 50312,
                               .user = "ada",
                               .method = "GET",
                               .target = "/api/v2/tasks/compiler/output/3f2a",
                               .version = "HTTP/1.1",
                               .status = 200,
                               .bodyBytes = 734};
    EXPECT_EQ(requestLogLine(record),
              R"(127.0.0.1:50312 ada "GET /api/v2/tasks/compiler/output/3f2a HTTP/1.1" 200 734)");
}

// A space, line break, quote or backslash inside a field would blur where that field ends, so each
// becomes \x and two hex digits: the space in the user turns into \x20. Bytes outside ASCII are
// escaped one by one, so the two bytes C3 A9 give \xc3\xa9.
TEST(RequestLogLine, EscapesWhatCouldBreakTheLine) {
    const RequestRecord record{.remoteAddress = "::1",
                               .remotePort = 1,
                               .user = "e ve\n\"x\"",
                               .method = "POST",
                               .target = "/a\\b\xC3\xA9",
                               .version = "HTTP/1.0",
                               .status = 401,
                               .bodyBytes = 0};
    EXPECT_EQ(requestLogLine(record), R"(::1:1 e\x20ve\x0a\x22x\x22 "POST /a\x5cb\xc3\xa9 HTTP/1.0" 401 0)");
}

// The dash keeps the number of fields the same when no user is known. The port is left out of the
// record and shows as 0.
TEST(RequestLogLine, ShowsADashWithoutUser) {
    RequestRecord record{.method = "GET", .target = "/", .version = "HTTP/1.1", .status = 401};
    record.remoteAddress = "127.0.0.1";
    EXPECT_EQ(requestLogLine(record), R"(127.0.0.1:0 - "GET / HTTP/1.1" 401 0)");
}

TEST(RequestLogLine, CutsALongTarget) {
    RequestRecord record{.method = "GET", .target = "/" + std::string(5000, 'a'), .version = "HTTP/1.1", .status = 414};
    record.remoteAddress = "127.0.0.1";
    // The leading slash counts towards the limit, hence one "a" fewer than loggedTargetBytes. The
    // dots come on top of it.
    EXPECT_EQ(requestLogLine(record),
              "127.0.0.1:0 - \"GET /" + std::string(loggedTargetBytes - 1, 'a') + "... HTTP/1.1\" 414 0");
}

struct PartialLineCase {
    const char* received;
    RequestLine expected;
};

// A request may stop anywhere, so parts that have not arrived stay empty. The line ends at a bare
// line feed as well as at a carriage return with one.
TEST(RequestLineOf, TakesWhatArrivedOfTheFirstLine) {
    const PartialLineCase cases[] = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n", {"GET", "/a", "HTTP/1.1"}},
        {"POST /api/v2/re", {"POST", "/api/v2/re", ""}},
        {"DELETE", {"DELETE", "", ""}},
        {"", {"", "", ""}},
        {"GET /b HTTP/1.1\nX: y", {"GET", "/b", "HTTP/1.1"}},
    };
    for (const auto& c : cases) {
        const RequestLine line = requestLineOf(c.received);
        EXPECT_EQ(line.method, c.expected.method) << c.received;
        EXPECT_EQ(line.target, c.expected.target) << c.received;
        EXPECT_EQ(line.version, c.expected.version) << c.received;
    }
    // One byte more than the log shows is enough to tell a longer target from one that just fits.
    EXPECT_EQ(requestLineOf("GET /" + std::string(100000, 'z')).target.size(), loggedTargetBytes + 1)
        << "keeps no more of a long target than the log shows";
}

}  // namespace
}  // namespace tarnsim
