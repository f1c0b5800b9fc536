// The HTTP layer apart from sockets: every bound of a request, exactly at
// and just past it, the framings, "Expect: 100-continue" and pipelining.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/http_session.hpp"
#include "support/case_name.hpp"

namespace tarnsim {
namespace {

// Answers 200 with the body it got; without credentials, the head alone
// earns a 401.
class EchoHandler : public RequestHandler {
public:
    // A reply from here settles the request on its head alone; nullopt lets it go on to its body.
    // The bound cases and the pipelining test send no Authorization and still expect 200, so they
    // rely on the session not asking this for a request without an Expect field.
    std::optional<ServiceReply> answerBeforeBody(const ServiceRequest& head) override {
        if (head.authorization.empty()) return ServiceReply{.status = 401, .body = "who?"};
        return std::nullopt;
    }
    ServiceReply answer(const ServiceRequest& request) override {
        // Counts only the requests that get this far, so a 401 given from the head leaves it at 0.
        ++answered;
        // An empty body still leaves the space after the target, so "GET /1" is answered with "GET
        // /1 ".
        return ServiceReply{.status = 200, .body = request.method + " " + request.target + " " + request.body};
    }
    int answered = 0;
};

struct Exchange {
    // Everything the session gave during one call of converse, in order, interim 100 answers
    // included.
    std::vector<HttpSession::Output> outputs;
    bool waiting = false;  // the session wants more input at the end
};

// Feeds `bytes` in pieces of `piece` bytes, collecting what the session says.
Exchange converse(HttpSession& session, const std::string& bytes, std::size_t piece = 1000) {
    Exchange result;
    std::size_t at = 0;
    // The session is drained before each piece of input, so answers that one piece sets off are
    // collected before the next is fed, and those to the last piece are collected before the loop
    // ends.
    while (true) {
        while (auto output = session.next()) result.outputs.push_back(std::move(*output));
        // Input that is left when the session has no more room is dropped, as it is after an
        // answer that closes the connection.
        if (at == bytes.size() || session.room() == 0) break;
        // Neither the bytes left nor the room can be zero after the check above, so with a `piece`
        // above zero every round moves on and the loop ends.
        const std::size_t taken = std::min({piece, bytes.size() - at, session.room()});
        session.receive(std::string_view(bytes).substr(at, taken));
        at += taken;
    }
    // The session outlives this call, so a test can go on with the same exchange by calling
    // converse again.
    result.waiting = session.stage() != HttpSession::Stage::Closing;
    return result;
}

std::string statusLine(const HttpSession::Output& output) {
    return output.bytes.substr(0, output.bytes.find("\r\n"));
}

std::string bodyOf(const HttpSession::Output& output) {
    // Needs an output with a blank line after its head; the 4 skips that "\r\n\r\n".
    return output.bytes.substr(output.bytes.find("\r\n\r\n") + 4);
}

// EchoHandler only looks whether the field is empty, so the value itself does not matter. The line
// carries its own CRLF and can be put straight after a request line.
const std::string auth = "Authorization: Basic YWRhOnB3\r\n";

// A request whose head is exactly `size` bytes, padded in one field.
std::string headOfSize(std::size_t size) {
    const std::string start = "GET /x HTTP/1.1\r\nX-Pad: ";
    const std::string end = "\r\n\r\n";
    std::string head = start;
    // Several fields, each within the field bound, fill the head.
    std::size_t left = size - start.size() - end.size();
    // Each round adds 7000 bytes of padding and 9 of "\r\nX-Pad: " and takes the same 7009 from
    // `left`, so the total stays exact. For 16384, start and end take 24 and 4 bytes, which leaves
    // 16356, then 9347, then 2338 for the last field. That field has at most 8000 bytes of
    // padding, or 8007 with its name, below the field bound of 8192. `size` must be at least 28,
    // or the unsigned subtraction above wraps.
    while (left > 8000) {
        head += std::string(7000, 'p') + "\r\nX-Pad: ";
        left -= 7000 + 9;
    }
    return head + std::string(left, 'p') + end;
}

// Adds only the head: the caller writes the size lines, the CRLF after each chunk, the last chunk
// and the blank line that ends the trailers.
std::string chunked(const std::string& chunks) {
    return "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks;
}

// Gives the lines T0, T1 and so on without a closing blank line, so they serve as trailers and, in
// the cases of a hundred fields, as header fields too.
std::string trailers(int count, std::size_t valueBytes) {
    std::string lines;
    for (int i = 0; i < count; ++i) lines += "T" + std::to_string(i) + ": " + std::string(valueBytes, 'v') + "\r\n";
    return lines;
}

struct BoundCase {
    const char* name;
    std::string request;
    // Compared with the first output only, without its CRLF.
    std::string statusLine;
};

void PrintTo(const BoundCase& c, std::ostream* out) {
    *out << c.name;
}

class Bounds : public testing::TestWithParam<BoundCase> {};

TEST_P(Bounds, AnswerAtTheBoundAndRefusePastIt) {
    EchoHandler handler;
    // The default limits: the sizes in the table are written out as numbers, so changing a default
    // means changing the cases beside its bound.
    const ServerLimits limits;
    // In small pieces too: a bound must not depend on how the bytes come.
    for (const std::size_t piece : {std::size_t{100000}, std::size_t{7}}) {
        // Each piece size needs its own session, because a refusal closes the one it happens in.
        HttpSession fresh(handler, limits, "127.0.0.1", 1);
        const Exchange result = converse(fresh, GetParam().request, piece);
        ASSERT_FALSE(result.outputs.empty()) << "piece " << piece;
        EXPECT_EQ(statusLine(result.outputs.front()), GetParam().statusLine) << "piece " << piece;
        // Any expected status but 200 counts as a refusal, which must end the connection; an
        // answer at the bound must keep it open.
        const bool refused = GetParam().statusLine.find(" 200 ") == std::string::npos;
        EXPECT_EQ(result.outputs.front().close, refused);
        // The client must be told of the close in the head whenever the connection is going to
        // close, and only then, so the field is held to the same value as the flag.
        EXPECT_EQ(result.outputs.front().bytes.find("Connection: close") != std::string::npos, refused);
    }
}

// Sizes are met to the byte: "X: " and 8189 bytes make a field of 8192, and "/" with 8191 a target
// of 8192. Bodies past the bound are refused on their announcement, before any of the excess
// arrives: the chunks 8000 and 8001 are hexadecimal for 32768 and 32769, together 65537. The chunk
// size of 18 digits is more than 64 bits hold and must give 413, not wrap to a small number. The
// endless extension never sends a CRLF, so its refusal cannot wait for the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, Bounds,
    testing::Values(
        BoundCase{"HeadOfExactly16384Bytes", headOfSize(16384), "HTTP/1.1 200 OK"},
        BoundCase{"HeadOf16385Bytes", headOfSize(16385), "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"HeadOf16400Bytes", headOfSize(16400), "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"RequestLineFillingTheHead", "GET /" + std::string(17000, 'a') + " HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 414 URI Too Long"},
        BoundCase{"TargetOf8192Bytes", "GET /" + std::string(8191, 't') + " HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK"},
        BoundCase{"TargetOf8193Bytes", "GET /" + std::string(8192, 't') + " HTTP/1.1\r\n\r\n",
                  "HTTP/1.1 414 URI Too Long"},
        BoundCase{"FieldOf8192Bytes", "GET / HTTP/1.1\r\nX: " + std::string(8189, 'f') + "\r\n\r\n", "HTTP/1.1 200 OK"},
        BoundCase{"FieldOf8193Bytes", "GET / HTTP/1.1\r\nX: " + std::string(8190, 'f') + "\r\n\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"HundredFields", "GET / HTTP/1.1\r\n" + trailers(100, 1) + "\r\n", "HTTP/1.1 200 OK"},
        BoundCase{"HundredAndOneFields", "GET / HTTP/1.1\r\n" + trailers(101, 1) + "\r\n",
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"BodyOf65536Bytes", "POST / HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + std::string(65536, 'b'),
                  "HTTP/1.1 200 OK"},
        BoundCase{"DeclaredBodyOf65537Bytes", "POST / HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
                  "HTTP/1.1 413 Payload Too Large"},
        BoundCase{
            "ChunkedBodyOf65536Bytes",
            chunked("8000\r\n" + std::string(32768, 'c') + "\r\n8000\r\n" + std::string(32768, 'c') + "\r\n0\r\n\r\n"),
            "HTTP/1.1 200 OK"},
        BoundCase{"ChunkedBodyPastItsBound", chunked("8000\r\n" + std::string(32768, 'c') + "\r\n8001\r\n"),
                  "HTTP/1.1 413 Payload Too Large"},
        BoundCase{"ChunkSizeOfSixtyFourBits", chunked("ffffffffffffffffff\r\n"), "HTTP/1.1 413 Payload Too Large"},
        BoundCase{"ChunkLineOf256Bytes", chunked("1;" + std::string(253, 'e') + "\r\nx\r\n0\r\n\r\n"),
                  "HTTP/1.1 200 OK"},
        BoundCase{"ChunkLineOf257Bytes", chunked("1;" + std::string(255, 'e') + "\r\nx\r\n0\r\n\r\n"),
                  "HTTP/1.1 400 Bad Request"},
        BoundCase{"EndlessChunkExtension", chunked("1;" + std::string(300000, 'e')), "HTTP/1.1 400 Bad Request"},
        BoundCase{"TwentyTrailers", chunked("0\r\n" + trailers(20, 10) + "\r\n"), "HTTP/1.1 200 OK"},
        BoundCase{"TwentyOneTrailers", chunked("0\r\n" + trailers(21, 10) + "\r\n"),
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"TrailersPastTheirBytes", chunked("0\r\n" + trailers(2, 2100) + "\r\n"),
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"ATrailerOf64KiB", chunked("0\r\nX: " + std::string(65536, 'v') + "\r\n\r\n"),
                  "HTTP/1.1 431 Request Header Fields Too Large"},
        BoundCase{"AMalformedTrailer", chunked("0\r\nno colon\r\n\r\n"), "HTTP/1.1 400 Bad Request"},
        BoundCase{"AChunkWithoutItsEnd", chunked("1\r\nxy\r\n"), "HTTP/1.1 400 Bad Request"},
        BoundCase{"AnotherTransferCoding", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
                  "HTTP/1.1 400 Bad Request"},
        BoundCase{"ChunkedWithAContentLength",
                  "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n0\r\n\r\n",
                  "HTTP/1.1 400 Bad Request"},
        BoundCase{"AnotherVersion", "GET / HTTP/1.2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        BoundCase{"AnUnknownExpectation", "POST / HTTP/1.1\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx",
                  "HTTP/1.1 417 Expectation Failed"}),
    testsupport::CaseName{});

TEST(HttpSession, DecodesChunksWithExtensionsAndTrailers) {
    EchoHandler handler;
    const ServerLimits limits;
    HttpSession session(handler, limits, "127.0.0.1", 1);
    // Pieces of 3 bytes split size lines, data and CRLFs across calls, so the decoder has to keep
    // its place between them. The second chunk also has a space before its semicolon, and its 6
    // bytes include the leading space of " world".
    const Exchange result = converse(session, chunked("5;a=b\r\nhello\r\n6 ; c\r\n world\r\n0\r\nT: 1\r\n\r\n"), 3);
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(bodyOf(result.outputs[0]), "POST /c hello world");
    EXPECT_TRUE(result.waiting) << "kept alive";
}

TEST(HttpSession, AnswersPipelinedRequestsInOrder) {
    EchoHandler handler;
    const ServerLimits limits;
    HttpSession session(handler, limits, "127.0.0.1", 1);
    // All four requests fit in one piece, so the session has to find each boundary itself: only
    // Content-Length tells that "ok" ends where "GET /3" begins.
    const Exchange result = converse(session,
                                     "GET /1 HTTP/1.1\r\n\r\nPOST /2 HTTP/1.1\r\nContent-Length: 2\r\n\r\nokGET /3 "
                                     "HTTP/1.0\r\n\r\nGET /4 HTTP/1.1\r\n\r\n");
    ASSERT_EQ(result.outputs.size(), 3u) << "HTTP/1.0 without keep-alive ends the connection";
    EXPECT_EQ(bodyOf(result.outputs[0]), "GET /1 ");
    EXPECT_EQ(bodyOf(result.outputs[1]), "POST /2 ok");
    EXPECT_EQ(statusLine(result.outputs[2]), "HTTP/1.0 200 OK");
    EXPECT_TRUE(result.outputs[2].close);
    // The fourth request never reaches the handler, since the session was closing after the third.
    EXPECT_EQ(handler.answered, 3);
}

TEST(HttpSession, ContinuesBeforeTheBodyWhenAsked) {
    EchoHandler handler;
    const ServerLimits limits;
    HttpSession session(handler, limits, "127.0.0.1", 1);
    Exchange result =
        converse(session, "POST /e HTTP/1.1\r\n" + auth + "Expect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    // The body has not been sent yet, so the interim answer is all there can be.
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(result.outputs[0].bytes, "HTTP/1.1 100 Continue\r\n\r\n");
    // An interim answer does not finish the request, so it must not add a line to the request log.
    EXPECT_TRUE(result.outputs[0].logLine.empty());
    result = converse(session, "body");
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(bodyOf(result.outputs[0]), "POST /e body");
}

TEST(HttpSession, RefusesBeforeTheBodyWhatTheHeadDecides) {
    EchoHandler handler;
    const ServerLimits limits;
    HttpSession session(handler, limits, "127.0.0.1", 1);
    // No Authorization here, so answerBeforeBody gives its 401 and no 100 Continue goes out before
    // it.
    const Exchange result = converse(session, "POST /e HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    ASSERT_EQ(result.outputs.size(), 1u);
    EXPECT_EQ(statusLine(result.outputs[0]), "HTTP/1.1 401 Unauthorized");
    EXPECT_TRUE(result.outputs[0].close) << "the body may follow or not: the connection ends";
    EXPECT_EQ(handler.answered, 0);

    // The first session is closing and takes no further request.
    HttpSession tooLarge(handler, limits, "127.0.0.1", 1);
    // With credentials the handler has no objection to the head, so the refusal can only come from
    // the 70000 bytes declared, past the bound of 65536. The single output shows that the client
    // was not invited to send them.
    const Exchange refused =
        converse(tooLarge, "POST /e HTTP/1.1\r\n" + auth + "Expect: 100-continue\r\nContent-Length: 70000\r\n\r\n");
    ASSERT_EQ(refused.outputs.size(), 1u);
    EXPECT_EQ(statusLine(refused.outputs[0]), "HTTP/1.1 413 Payload Too Large");
}

TEST(HttpSession, LogsATimedOutRequestOnlyWhenOneWasUnderWay) {
    EchoHandler handler;
    const ServerLimits limits;
    // The address and port given here open the session's log lines.
    HttpSession session(handler, limits, "10.1.2.3", 7);
    EXPECT_EQ(session.timedOut(), "");
    converse(session, "GET /1 HTTP/1.1\r\n\r\n");
    EXPECT_EQ(session.stage(), HttpSession::Stage::Idle);
    EXPECT_EQ(session.timedOut(), "") << "idle between requests";
    // The head breaks off inside a field name, but the request line is complete, and so the log
    // line can quote it.
    converse(session, "GET /slow HTTP/1.1\r\nX-");
    EXPECT_EQ(session.stage(), HttpSession::Stage::Requesting);
    // The last number counts the body bytes sent, none here.
    EXPECT_EQ(session.timedOut(), "10.1.2.3:7 - \"GET /slow HTTP/1.1\" 408 0");
}

// Answers every request with a fixed reply, as a scripted fault makes it.
class FixedHandler : public RequestHandler {
public:
    explicit FixedHandler(ServiceReply reply) : reply_(std::move(reply)) {}
    std::optional<ServiceReply> answerBeforeBody(const ServiceRequest&) override { return std::nullopt; }
    // Returns a copy, so each of several requests on a connection gets the same reply and the same
    // pacing.
    ServiceReply answer(const ServiceRequest&) override { return reply_; }

private:
    ServiceReply reply_;
};

// A cut answer states the body's whole length, holds half of it, ends the
// connection (kept alive or not) and logs the bytes sent; a paced one is
// whole and carries its pacing to the connection, its head marked off.
TEST(HttpSession, CutsAndPacesTheAnswersOfScriptedFaults) {
    // `body` is the part of the ten bytes that the output must hold, and `close` says whether the
    // connection ends after it.
    struct Case {
        const char* name;
        AnswerPacing pacing;
        std::string body;  // sent of "0123456789"
        bool close;
    } cases[] = {
        {"cut", AnswerPacing{.cutMidway = true}, "01234", true},
        {"delayed", AnswerPacing{.delay = std::chrono::milliseconds(5)}, "0123456789", false},
        {"trickled", AnswerPacing{.trickleBytes = 3, .trickleEvery = std::chrono::milliseconds(1)}, "0123456789",
         false},
    };
    const ServerLimits limits;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FixedHandler handler(ServiceReply{.body = "0123456789", .pacing = c.pacing});
        HttpSession session(handler, limits, "10.1.2.3", 7);
        // The second request shows whether the connection lives on: a cut answer ends it with one
        // output, while the other two cases answer both requests.
        const Exchange result = converse(session, "GET /x HTTP/1.1\r\n\r\nGET /y HTTP/1.1\r\n\r\n");
        ASSERT_EQ(result.outputs.size(), c.close ? 1u : 2u);
        const HttpSession::Output& output = result.outputs[0];
        // Stated as 10 even when 5 bytes follow, which is how a client can tell that the answer
        // was cut.
        EXPECT_NE(output.bytes.find("Content-Length: 10\r\n"), std::string::npos) << output.bytes;
        EXPECT_EQ(bodyOf(output), c.body);
        // headBytes must mark the exact start of the body, so the split it gives is checked
        // against the one bodyOf finds by searching for the blank line.
        EXPECT_EQ(output.bytes.substr(output.headBytes), c.body);
        EXPECT_EQ(output.close, c.close);
        EXPECT_EQ(output.pacing.cutMidway, c.pacing.cutMidway);
        EXPECT_EQ(output.pacing.delay, c.pacing.delay);
        EXPECT_EQ(output.pacing.trickleBytes, c.pacing.trickleBytes);
        // The log tells what was sent and not what was promised: 5 for the cut answer, 10 for the
        // others.
        EXPECT_EQ(output.logLine, "10.1.2.3:7 - \"GET /x HTTP/1.1\" 200 " + std::to_string(c.body.size()));
        EXPECT_EQ(session.stage() == HttpSession::Stage::Closing, c.close);
    }
}

}  // namespace
}  // namespace tarnsim
