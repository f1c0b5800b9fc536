// Faults of the network and the disk: tarnbuild ends with a clear fatal log
// and exit status 1, never hangs past its limits and never reports a broken
// download as good.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"
#include "fake_service/raw_server.hpp"
#include "fake_service/tunnel_proxy.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/temporary_directory.hpp"

namespace {

using fake::RawReply;
using testsupport::ProgramResult;
using testsupport::RunOptions;
using Then = fake::RawReply::Then;

// Puts tarnbuild in front of broken peers, proxies, certificates and output paths, and judges it
// from outside: exit status, log lines, files left behind, requests received and peak memory. Most
// tests walk a table, starting a fresh server and a fresh child process per row. A raw server
// plays scripted bytes where the HTTP itself is broken, while the routed fake service answers
// properly formed requests. The shared helpers start the program, at normal speed or with its
// clock sped up, and pick out the last log line, which names the cause. The password here goes
// both to the program and to the runner as the secret.
const std::string password = "fault-pw";
// The least a start answer needs for the run to go on to polling. Its id ends up in the poll
// address, so the stalled-server rows that expect output/t1 depend on this value.
const std::string startJson = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";

std::string httpAnswer(const std::string& body, const std::string& extraHeaders = "") {
    // The length is counted from the body, so the answer is complete as HTTP and a fault can lie
    // just in the content. Extra headers are spliced in as they are, so a caller must end each of
    // them with CRLF.
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Runs tarnbuild; with `unprivileged`, as the user "nobody" when the tests
// run as root, so that file permissions apply to it.
ProgramResult runTarnbuild(const std::string& baseUrl, std::vector<std::string> extra = {},
                           const std::filesystem::path& dir = {}, bool unprivileged = false) {
    std::vector<std::string> args = {"-user", "u", "-userpass", password, "-url", baseUrl};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.secret = password;
    options.workingDirectory = dir;
    // Longer than the 60 s silence limit the program keeps, so a run that waits that limit out
    // still ends by itself instead of being reported as timed out.
    options.timeout = std::chrono::seconds(90);
    if (unprivileged && geteuid() == 0) {
        // Everything goes in front of the arguments already gathered: setpriv reads its own
        // options first, then the program's path, and hands the rest on. Clearing the groups
        // matters because root's supplementary groups could still grant access to files.
        args.insert(args.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups", TARNBUILD_PATH});
        return testsupport::runProgram("/usr/bin/setpriv", args, options);
    }
    return testsupport::runProgram(TARNBUILD_PATH, args, options);
}

// The last log line, after checking that the run failed cleanly.
std::string fatalLine(const ProgramResult& result) {
    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_FALSE(result.timedOut);
    auto lines = testsupport::logLines(result.stderrText);
    // A run that logged nothing gives an empty string, since back() on an empty vector is
    // undefined. The callers' comparisons then fail with a readable message instead of a crash.
    return lines.empty() ? std::string() : lines.back();
}

TEST(Faults, NetworkFaultsEndWithAFatalLog) {
    // A finished, successful poll answer that names a binary, which is what makes the program go
    // on to the download. The half-way download row needs it to reach its third exchange.
    const std::string complete =
        R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,"compilation_success":true,)"
        R"("binary":"fw.bin","program":"p","task_status":"done"}}})";
    // One row sends just the first half of these bytes under a matching Content-Length. The HTTP
    // body is then whole but the gzip stream lacks its end, so the fault must be found by the
    // decompressor and not by the transfer.
    std::string gz = fake::gzipCompress(complete);
    // Replies are used up in order, so the position of the broken one picks the exchange that
    // fails. The short bodies are short by plain arithmetic: 11 bytes arrive of a declared 500, 6
    // of 1000, and the chunk announces hex 40, which is 64 bytes, but brings 12.
    struct Case {
        std::string what;
        std::vector<RawReply> replies;  // start, poll, download
        std::string messagePrefix;      // the fatal log begins with it
        std::string messageHolds;
    } cases[] = {
        {"closes before the status line", {{""}}, "Post ", "Empty reply"},
        {"malformed status line", {{"HTTP/1.1 OK\r\n\r\n"}}, "Post ", ""},
        {"not HTTP at all", {{"SSH-2.0-OpenSSH_9.2\r\n"}}, "Post ", ""},
        {"status code with a fourth digit", {{"HTTP/1.1 2000 OK\r\nContent-Length: 2\r\n\r\n{}"}}, "Post ", ""},
        {"status code with a letter", {{"HTTP/1.1 20x OK\r\nContent-Length: 2\r\n\r\n{}"}}, "Post ", ""},
        {"protocol without minor version", {{"HTTP/2 200\r\nContent-Length: 2\r\n\r\n{}"}}, "Post ", "HTTP/2"},
        {"poll answer with a malformed status line",
         {{httpAnswer(startJson), Then::KeepReading}, {"HTTP/1.1 200OK\r\nContent-Length: 2\r\n\r\n{}"}},
         "Get ",
         "200OK"},
        {"body shorter than its length",
         {{httpAnswer(startJson), Then::KeepReading}, {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n{\"code\":200"}},
         "",
         "transfer closed"},
        {"broken chunked body",
         {{httpAnswer(startJson), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n40\r\n{\"code\":200,"}},
         "",
         ""},
        {"corrupt gzip body",
         {{httpAnswer(startJson), Then::KeepReading},
          {httpAnswer("this is not gzip at all", "Content-Encoding: gzip\r\n")}},
         "Get ",
         ": gzip: "},
        {"truncated gzip body",
         {{httpAnswer(startJson), Then::KeepReading},
          {httpAnswer(gz.substr(0, gz.size() / 2), "Content-Encoding: gzip\r\n")}},
         "Get ",
         ": gzip: unexpected EOF"},
        {"error answer whose body never ends",
         {{"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 100\r\n\r\nabc", Then::StaySilent}},
         "&{500 Internal Server Error 500 HTTP/1.1 1 1 map[Content-Length:[100]] 0x",
         " 100 [] false map[] 0x"},
        {"download closes half-way",
         {{httpAnswer(startJson), Then::KeepReading},
          {httpAnswer(complete), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nELF..."}},
         "",
         "transfer closed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Started anew for each row, because the script of replies is consumed from its first
        // entry by one run.
        fake::RawServer server(c.replies);
        testsupport::TemporaryDirectory dir("tarnbuild-fault");
        ProgramResult result = runTarnbuild(server.baseUrl(), {}, dir.path());
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with(c.messagePrefix)) << line;
        // An empty expectation passes here and in the prefix check, as an empty string is found at
        // position 0 of any text. Rows leave a field empty where they don't pin down the wording.
        EXPECT_NE(line.find(c.messageHolds), std::string::npos) << line;
        // The directory is the program's working directory, where a download would land by
        // default. For the row that breaks off after 6 of 1000 bytes this rules out a partial file
        // as well.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file may be written";
    }
}

// Runs tarnbuild under faketime, its clocks and pauses sped up `speed` times,
// so that the exchange's real time limits pass in seconds.
ProgramResult runSpedUp(const std::string& speed, const std::string& baseUrl, std::vector<std::string> extra = {}) {
    // The value "+0 x10" means no offset and a clock running ten times as fast, so a 60 s limit
    // passes in 6 real seconds. The program's path must come after faketime's own options and
    // before the program's arguments.
    std::vector<std::string> args = {"-f", "+0 x" + speed, TARNBUILD_PATH, "-userpass", password, "-url", baseUrl};
    args.insert(args.end(), extra.begin(), extra.end());
    RunOptions options;
    options.secret = password;
    // Counted by the test process, whose clock is not sped up. At x10 it leaves the program 600 of
    // its own seconds, at x60 an hour, both beyond the limits under test.
    options.timeout = std::chrono::seconds(60);
    // faketime preloads its library; a sanitizer build must accept that.
    options.environment = {{"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return testsupport::runProgram("/usr/bin/faketime", args, options);
}

TEST(Faults, AnOutputThatIsADeviceGetsTheBytesStraight) {
    // Nothing to compare with: /dev/null is written, even with nothing.
    struct Case {
        // The body of the download. The empty one checks that a write of zero bytes still succeeds
        // and still gets its log line.
        std::string binary;
        std::vector<std::string> logLines;
    } cases[] = {
        {"", {"/dev/null 0 bytes"}},
        {"abc", {"/dev/null 3 bytes"}},
    };
    for (const auto& c : cases) {
        fake::FakeService service(fake::Scheme::Http);
        service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
        // Matched by prefix because the poll address goes on with the task id, as in output/t1,
        // while the start and download addresses are matched whole.
        service.routePrefix(
            "GET", "/api/v2/tasks/compiler/output/",
            fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_complete":true,)"
                                   R"("compilation_success":true,"binary":"fw.bin","task_id":"t1"}}})"));
        service.route("GET", "/api/v2/tasks/compiler/bin/", fake::Reply{.body = c.binary});
        ProgramResult result = runTarnbuild(service.baseUrl(), {"-o", "/dev/null"});
        EXPECT_EQ(result.exitStatus, 0) << result.describe() << result.stderrText;
        EXPECT_EQ(testsupport::logLines(result.stderrText), c.logLines);
    }
}

// The time of a log line, from its date-time prefix, in seconds.
std::time_t loggedAt(const std::string& rawLine) {
    // Zeroed first because strptime fills in just the fields its format names, and timegm reads
    // others too.
    std::tm parsed{};
    if (strptime(rawLine.c_str(), "%Y/%m/%d %H:%M:%S ", &parsed) == nullptr) ADD_FAILURE() << rawLine;
    // Reads the text as UTC whatever zone the test machine is in. The result is used for
    // differences between two lines of one run, so the true zone of the log doesn't matter.
    return timegm(&parsed);
}

// Seconds from the debug line that names `address` (written as its request
// leaves) to the last log line, by the program's own clock.
long secondsFromRequestToEnd(const ProgramResult& result, const std::string& address) {
    auto raw = testsupport::lines(result.stderrText);
    // Searched from the end, so if the address was logged more than once, the latest request
    // counts as the start.
    for (auto line = raw.rbegin(); line != raw.rend(); ++line) {
        // The leading space makes the address a whole word at the end of the line. The last line
        // of the log is the fatal one, so the difference is the time from sending the request to
        // giving up.
        if (line->ends_with(" " + address)) return static_cast<long>(loggedAt(raw.back()) - loggedAt(*line));
    }
    ADD_FAILURE() << "no debug line for " << address << " in\n" << result.stderrText;
    // Below every limit the callers compare with, so their lower-bound checks fail too and the
    // value can't pass for a measured time.
    return -1;
}

TEST(Faults, AStalledServerMeetsTheTimeLimits) {
    struct Case {
        std::string what;
        std::vector<RawReply> replies;
        bool overTls;
        std::string request;  // the exchange that stalls: "Post start/" or "Get output/t1"
        std::string cause;
        // Measured on the program's sped-up clock. In the trickle row four pieces leave 500 ms
        // apart in real time, which is 5 s at x10. The last comes 3 * 5 = 15 s after the first,
        // and the silence limit starts again with each piece received, so the run ends after 15 +
        // 60 = 75 s.
        long limitSeconds;
    } cases[] = {
        {"silent before the status line",
         {{"", Then::StaySilent}},
         false,
         "Post tasks/compiler/start/",
         "nothing received for 60 s",
         60},
        {"headers, then silence",
         {{httpAnswer(startJson), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"co", Then::StaySilent}},
         false,
         "Get tasks/compiler/output/t1",
         "nothing received for 60 s",
         60},
        {"a trickle that stops",
         {{httpAnswer(startJson), Then::KeepReading},
          {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", Then::StaySilent, "x", 4, std::chrono::milliseconds(500)}},
         false,
         "Get tasks/compiler/output/t1",
         "nothing received for 60 s",
         60 + 3 * 5},
        {"never completes the TLS handshake",
         {{"", Then::StaySilent}},
         true,
         "Post tasks/compiler/start/",
         "TLS handshake timeout",
         10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::RawServer server(c.replies);
        // The server sends raw bytes and knows no TLS, so the https address is put together by
        // hand around its port. The client's opening handshake message then gets no answer.
        std::string base =
            c.overTls ? "https://127.0.0.1:" + std::to_string(server.port()) + "/api/v2/" : server.baseUrl();
        // Splits the row's request at its first space: "Post tasks/compiler/start/" gives the
        // method "Post", and what follows position 5 is appended to the base address.
        const std::string method = c.request.substr(0, c.request.find(' '));
        const std::string address = base + c.request.substr(method.size() + 1);
        // The debug flag is needed for the timing below, which starts at the debug line that names
        // the address.
        ProgramResult result = runSpedUp("10", base, {"-debug"});
        EXPECT_EQ(fatalLine(result), method + " " + address + ": " + c.cause);
        // Within a second of the limit; whole seconds in the log lines add one.
        long took = secondsFromRequestToEnd(result, address);
        EXPECT_GE(took, c.limitSeconds);
        EXPECT_LE(took, c.limitSeconds + 2);
    }
}

TEST(Faults, TheWholeExchangeLimitCoversItsRedirects) {
    // Each hop is a redirect whose body trickles in for about 150 s, so no
    // silence limit trips, yet nine follow-ups would take 25 minutes.
    const RawReply slowRedirect{"HTTP/1.1 302 Found\r\nLocation: /api/v2/next\r\nContent-Length: 6\r\n\r\n",
                                Then::KeepReading, "x", 6, std::chrono::milliseconds(500)};
    // Given as a single reply instead of a list, since the test needs the same redirect again on
    // hop after hop.
    fake::RawServer server(slowRedirect);
    const std::string address = server.baseUrl() + "tasks/compiler/start/";
    ProgramResult result = runSpedUp("60", server.baseUrl(), {"-debug"});
    const std::string line = fatalLine(result);
    // The failure names the request's method and the address that was being asked.
    EXPECT_TRUE(line == "Post " + address + ": exchange not done within 10 min, redirects included" ||
                line == "Post " + server.baseUrl() + "next: exchange not done within 10 min, redirects included")
        << line;
    // Timed from the first address, not from the redirect's target, because the limit has to cover
    // the hops together. Timing from the latest hop would give about 150 s at most and fail the
    // lower bound.
    long took = secondsFromRequestToEnd(result, address);
    EXPECT_GE(took, 600);
    EXPECT_LE(took, 605);
    // At about 150 s a hop, 600 s leaves room for roughly four requests. Asking for three allows
    // some slack and still shows that the time was not spent on a single answer.
    EXPECT_GE(server.requests().size(), 3u) << "redirects were followed";
}

// A gzip member whose body is `size` zero bytes: about a thousandth of that
// on the wire.
std::string gzipBomb(std::size_t size) {
    // One block of 1 MiB is fed again and again, so the test does not hold the full size in
    // memory. For 1 GiB the loop runs 1024 times.
    const std::string zeros(std::size_t{1} << 20, '\0');
    fake::GzipWriter writer;
    for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
        // The view is cut to what is still owed, so a size that is no multiple of 1 MiB gets a
        // shorter last piece. A size of zero skips the loop and leaves an empty member.
        writer.write(std::string_view(zeros).substr(0, size - fed));
    }
    return writer.finish();
}

// An answer of 5 million empty messages: 15 MB of JSON, 15 KB gzipped.
std::string manyEmptyMessagesGzipped() {
    // The first message is already in this opening text, which is why the loop counts from 1: it
    // adds 4,999,999 more of three bytes each, comma included.
    std::string json = R"({"code":200,"result":{"data":{"new_messages":[{})";
    for (int i = 1; i < 5'000'000; ++i) json += ",{}";
    return fake::gzipCompress(json + "]}}}");
}

TEST(Faults, HostileAnswersEndAtTheMemoryCaps) {
    // Holds no length and no transfer encoding, so each row chooses how its body is delimited and
    // thereby which path the cap has to work on.
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    auto withLength = [&head](const std::string& headers, const std::string& body) {
        // The length is that of the bytes sent, so for a gzip row it is the compressed size, far
        // under the cap. The limit can then be hit only while decompressing.
        return head + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string bodyCap = "answer body exceeds the 64 MiB limit";
    // Generous bounds from the caps: a body may take 1.5 times its cap while
    // it grows, plus one network piece decompressed (16 MiB at most); records
    // 2.5 times theirs (their last growth, and what the allocator keeps of
    // earlier growth), beside the 15 MB body; the program itself about 10 MiB.
    const long bodyPeakMib = 64 * 3 / 2 + 16 + 20;
    // Comes to 320 + 15 + 20 = 355 MiB, against 96 + 16 + 20 = 132 MiB for a body. A change of
    // either cap in the program has to be carried over to these figures and to the expected
    // messages.
    const long recordsPeakMib = 128 * 5 / 2 + 15 + 20;
    struct Case {
        std::string what;
        std::function<RawReply()> reply;  // made when needed, so the test holds one at a time
        std::string cause;
        long peakMib;
    } cases[] = {
        {"gzip bomb, 1 GiB of zeros",
         [&] { return RawReply{withLength("Content-Encoding: gzip\r\n", gzipBomb(std::size_t{1} << 30))}; }, bodyCap,
         bodyPeakMib},
        {"endless chunked body",
         [&] {
             // The repeated piece is one whole chunk with its framing: hex 10000 is 65,536, the
             // number of filler bytes. The stream therefore stays valid however often it repeats,
             // and no total size is announced.
             return RawReply{head + "Transfer-Encoding: chunked\r\n\r\n", Then::Close,
                             "10000\r\n" + std::string(0x10000, 'x') + "\r\n"};
         },
         bodyCap, bodyPeakMib},
        {"endless body delimited by the connection's end",
         [&] {
             // With neither a length nor chunks, an HTTP/1.1 body runs until the connection
             // closes. Nothing in the headers warns of its size, so the cap has to be noticed from
             // the bytes counted on arrival.
             return RawReply{head + "Connection: close\r\n\r\n", Then::Close, std::string(0x10000, 'x')};
         },
         bodyCap, bodyPeakMib},
        {"a length past the cap, refused before the body arrives",
         [&] {
             // The announced length alone must cause the refusal. The bound of 40 MiB for this row
             // lies below the 64 MiB cap, so a program that first collected a capful of body would
             // fail it.
             return RawReply{head + "Content-Length: 100000000000\r\n\r\n", Then::Close, std::string(0x10000, 'x')};
         },
         bodyCap, 20 + 20},
        {"5 million empty messages in a small gzip answer",
         [&] { return RawReply{withLength("Content-Encoding: gzip\r\n", manyEmptyMessagesGzipped())}; },
         "answer's records exceed the 128 MiB limit", recordsPeakMib},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake::RawServer server(c.reply());
        testsupport::TemporaryDirectory dir("tarnbuild-fault");
        ProgramResult result = runTarnbuild(server.baseUrl(), {}, dir.path());
        EXPECT_EQ(fatalLine(result), "Post " + server.baseUrl() + "tasks/compiler/start/: " + c.cause);
        // One line in total: the cap ends the run at once, with no second message from a later
        // step.
        EXPECT_EQ(testsupport::logLines(result.stderrText).size(), 1u) << result.stderrText;
        EXPECT_EQ(result.stdoutText, "");
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
        // The runner reports KiB and the table holds MiB, hence the factor of 1024.
        EXPECT_LT(result.peakMemoryKib, c.peakMib * 1024) << "peak " << result.peakMemoryKib << " KiB";
#endif
        std::cout << c.what << ": peak memory " << result.peakMemoryKib << " KiB\n";
    }
}

// A file of `prefix`, `count` bytes `fill` and `suffix`, written piece by
// piece: the test process never holds it, and a child's peak memory, as
// measured, includes its parent's.
std::filesystem::path answerFile(const std::filesystem::path& dir, const std::string& name, const std::string& prefix,
                                 std::size_t count, char fill, const std::string& suffix) {
    const std::filesystem::path path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out << prefix;
    const std::string block(1u << 20, fill);
    for (std::size_t done = 0; done < count; done += block.size()) {
        // The last block is cut to the bytes still missing, so the filler comes to exactly the
        // count asked for, even when that is no multiple of 1 MiB.
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), count - done)));
    }
    out << suffix;
    // The stream closes as the function returns, which flushes it, so the file is complete before
    // a service starts to serve it.
    return path;
}

// Rendering a log line (hiding the secrets, escaping, writing) adds at most
// 32 MiB to what the same answer costs without the line: each pair runs an
// answer near the body cap once so that it is logged and once so that it is
// not.
TEST(Faults, RenderingALogLineAddsLittleMemory) {
    testsupport::TemporaryDirectory dir("tarnbuild-render");
    // 60 MiB, just under the 64 MiB body cap. The answers are accepted as bodies, and the memory
    // compared is close to the largest a log line can cause.
    const std::size_t size = 60u << 20;
    const std::string start = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
    const std::string failedStatus =
        R"({"code":200,"result":{"data":{"task_complete":true,"compilation_success":false,"task_status":"failed"}}})";
    // Spaces after the closing brace are legal JSON whitespace, so this answer decodes normally
    // and gives the cost of a big start body that nobody logs.
    const auto paddedStart = answerFile(dir.path(), "padded", start, size, ' ', "");
    // A vertical tab is not JSON whitespace, so a body of the same size fails to decode and ends
    // up in the log line, with each byte needing an escape.
    const auto verticalTabs = answerFile(dir.path(), "tabs", "", size, '\v', "");
    // Carries its 60 MiB in a field that is not printed when a compilation fails. The next file
    // puts the same amount into the status text under code 500, where the fatal dump prints it.
    const auto hugeProgram = answerFile(
        dir.path(), "program",
        R"({"code":200,"result":{"data":{"task_complete":true,"compilation_success":false,"task_status":"failed","program":")",
        size, 'x', R"("}}})");
    const auto hugeStatus =
        answerFile(dir.path(), "status", R"({"code":500,"result":{"data":{"task_status":")", size, 'x', R"("}}})");
    struct Run {
        std::filesystem::path startBody;  // empty: the small start answer
        std::filesystem::path statusBody;
        std::vector<std::string> args;
    };
    struct Case {
        std::string what;
        Run unlogged, logged;
    } cases[] = {
        {"an undecodable start answer in a log line", {paddedStart, {}, {}}, {verticalTabs, {}, {}}},
        {"a body in a debug line", {paddedStart, {}, {}}, {paddedStart, {}, {"-debug"}}},
        {"a status text in a fatal value dump", {{}, hugeProgram, {}}, {{}, hugeStatus, {}}},
    };
    // Runs one answer against a service of its own and gives back the child's peak. An empty path
    // selects a small built-in answer, so a row enlarges just one of the two exchanges.
    auto peakOf = [&](const Run& run) {
        fake::FakeService service(fake::Scheme::Http);
        service.route("POST", "/api/v2/tasks/compiler/start/",
                      run.startBody.empty()
                          ? fake::Reply::json(200, start)
                          : fake::Reply{.headers = {{"Content-Type", "application/json"}}, .bodyFile = run.startBody});
        service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                            run.statusBody.empty() ? fake::Reply::json(200, failedStatus)
                                                   : fake::Reply{.headers = {{"Content-Type", "application/json"}},
                                                                 .bodyFile = run.statusBody});
        ProgramResult result = runTarnbuild(service.baseUrl(), run.args, dir.path());
        // Holds for logged and unlogged runs alike: those that get past the start answer end in a
        // failed compilation or a refusal. The status thus can't tell the two apart, and the
        // memory figures do the work.
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        EXPECT_FALSE(result.timedOut);
        return result.peakMemoryKib;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long unlogged = peakOf(c.unlogged);
        const long logged = peakOf(c.logged);
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
        // Both runs carry a body of about the same size, so what holding and decoding it costs
        // appears on both sides and the difference is left to the log line.
        EXPECT_LT(logged, unlogged + 32 * 1024) << "peak " << logged << " KiB logged, " << unlogged << " KiB not";
#endif
        std::cout << c.what << ": peak memory " << logged << " KiB logged, " << unlogged << " KiB not\n";
    }
}

#ifndef TARN_SANITIZED  // the sanitizers reserve far more address space than any limit here allows
TEST(Faults, AnAllocationThatFailsIsOneFatalLog) {
    // An answer within the body cap, with the address space limited below
    // what holding and decoding it takes.
    const std::string body = R"({"code":200,"result":{"data":{"task_id":")" + std::string(48 << 20, 'x') + "\"}}}";
    fake::RawServer server(RawReply{httpAnswer(body)});
    RunOptions options;
    options.secret = password;
    // prlimit sets the limit on itself and then becomes the program, so the limit binds the child
    // and not the test process.
    ProgramResult result = testsupport::runProgram(
        "/usr/bin/prlimit",
        {"--as=" + std::to_string(100 << 20), TARNBUILD_PATH, "-userpass", password, "-url", server.baseUrl()},
        options);
    EXPECT_EQ(fatalLine(result), "out of memory");
    EXPECT_EQ(testsupport::logLines(result.stderrText).size(), 1u) << result.stderrText;
    EXPECT_EQ(result.stdoutText, "");
}
#endif

TEST(Faults, ACertificateThatDoesNotCheckOutStopsTheRunBeforeAnyRequest) {
    const std::string certDir = TARN_TEST_CERT_DIR;
    struct Case {
        // The certificate the service presents, the CA file the program is told to trust, and a
        // word the cause must hold. Each row breaks one thing: the issuer, the validity period, or
        // the name, where the message has to quote the host that was asked for.
        std::string identity, trusted, causeHolds;
    } cases[] = {
        {"server", "other_ca.pem", "certificate"},
        {"expired", "ca.pem", "expired"},
        {"wronghost", "ca.pem", "127.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + " trusting " + c.trusted);
        fake::FakeService service(fake::Scheme::Https, certDir, c.identity);
        service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
        RunOptions options;
        options.secret = password;
        options.environment = {{"SSL_CERT_FILE", certDir + "/" + c.trusted}};
        ProgramResult result = testsupport::runProgram(
            TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", service.baseUrl()}, options);
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with("Post " + service.baseUrl() + "tasks/compiler/start/: ")) << line;
        EXPECT_NE(line.find(c.causeHolds), std::string::npos) << line;
        // The route for the start request is in place and would have answered, so a count of zero
        // shows that the program stopped during the handshake.
        EXPECT_EQ(service.requestCount(), 0u) << "no request, and so no credentials, may arrive";
    }
}

TEST(Faults, AnHttpsProxyThatDoesNotCheckOutStopsTheRunBeforeAnyRequest) {
    const std::string certDir = TARN_TEST_CERT_DIR;
    struct Case {
        std::string identity, trusted;
        // The first row is the control: with the right CA the same setup must get through,
        // otherwise the refusals below could come from a proxy that doesn't work at all.
        bool passes;
    } cases[] = {
        {"server", "ca.pem", true},
        {"server", "other_ca.pem", false},
        {"wronghost", "ca.pem", false},
        {"server", "", false},  // the system store knows no test CA
    };
    // Names under .test are reserved and resolve nowhere, so a request that reaches the service
    // can only have come through the proxy.
    const std::string baseUrl = "http://service.test/api/v2/";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.identity + " trusting " + c.trusted);
        // Even the run that passes is made to end soon: the start succeeds, then the poll answers
        // code 503, which is fatal. That lets the passing and failing rows share the same check of
        // the exit status.
        fake::RawServer service(std::vector<RawReply>{{httpAnswer(startJson), Then::KeepReading},
                                                      {httpAnswer(R"({"code":503})"), Then::KeepReading}});
        fake::TunnelProxy proxy(service.port(), certDir, c.identity);
        RunOptions options;
        options.secret = password;
        options.environment = {{"HTTPS_PROXY", proxy.origin()}};
        // With an empty name the variable stays unset instead of being set to a path without a
        // file, so the program falls back to the system's certificates.
        if (!c.trusted.empty()) options.environment["SSL_CERT_FILE"] = certDir + "/" + c.trusted;
        ProgramResult result =
            testsupport::runProgram(TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", baseUrl}, options);
        std::string line = fatalLine(result);
        if (c.passes) {
            EXPECT_EQ(line, "{503 {{     false false []  {0 0 0 0 0 0} 0}}}");
            // Start and poll both came through the tunnel, so the proxy was used for the whole run
            // and not for the first request alone.
            EXPECT_EQ(service.requests().size(), 2u);
            continue;
        }
        EXPECT_TRUE(line.starts_with("Post " + baseUrl + "tasks/compiler/start/: ")) << line;
        // Counts connections rather than requests, which is stricter: the proxy must not even have
        // been asked successfully to open the tunnel.
        EXPECT_EQ(service.connectionCount(), 0u) << "no request, and so no credentials, may arrive";
    }
}

TEST(Faults, AnHttpsProxyCarriesTheTunnelToTheDefaultAddress) {
    // The proxy finds nothing listening behind it and answers 502, so no
    // request leaves this machine.
    const std::string certDir = TARN_TEST_CERT_DIR;
    for (std::string trusted : {"ca.pem", "other_ca.pem"}) {
        SCOPED_TRACE(trusted);
        // Port 1 is where the proxy tries to connect on behalf of the client, whatever host the
        // client names.
        fake::TunnelProxy proxy(1, certDir);
        RunOptions options;
        options.secret = password;
        options.environment = {{"HTTPS_PROXY", proxy.origin()}, {"SSL_CERT_FILE", certDir + "/" + trusted}};
        // No -url is given, so the program uses its built-in address, which the expected message
        // then spells out.
        ProgramResult result = testsupport::runProgram(TARNBUILD_PATH, {"-user", "u", "-userpass", password}, options);
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with("Post https://os.mbed.com/api/v2/tasks/compiler/start/: ")) << line;
        const auto heads = proxy.requestHeads();
        if (trusted == "ca.pem") {
            // Asserted, not just expected, because the lines below index the first head.
            ASSERT_EQ(heads.size(), 1u);
            EXPECT_TRUE(heads[0].starts_with("CONNECT os.mbed.com:443 HTTP/1.1\r\n")) << heads[0];
            // The proxy reads the CONNECT head in clear. The service's credentials belong inside
            // the tunnel and must not be in it.
            EXPECT_EQ(heads[0].find("Authorization"), std::string::npos) << heads[0];
        } else {
            EXPECT_TRUE(heads.empty()) << "an untrusted proxy gets nothing";
        }
    }
}

TEST(Faults, AnAddressWithoutAHostSendsNothing) {
    fake::RawServer service(RawReply{httpAnswer(startJson)});
    const std::string port = std::to_string(service.port());
    for (const std::string& url : std::vector<std::string>{"http:/127.0.0.1:" + port + "/api/v2/", "http:///api/v2/",
                                                           "https://:" + port + "/api/v2/"}) {
        SCOPED_TRACE(url);
        ProgramResult result = runTarnbuild(url, {"-debug"});
        EXPECT_EQ(fatalLine(result), "Post " + url + "tasks/compiler/start/: the address has no host");
        EXPECT_EQ(result.stdoutText, "");
    }
    // Checked once after the loop, so it covers the three addresses together.
    EXPECT_EQ(service.connectionCount(), 0u);
}

TEST(Faults, PasswordsInAddressesAreShownAsStars) {
    // The run fails the test by itself if a password shows (RunOptions).
    fake::RawServer service(RawReply{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
    const std::string hostPort = "127.0.0.1:" + std::to_string(service.port());
    struct Case {
        std::string what, url;
        std::map<std::string, std::string> environment;
        std::string shown;  // a log line holds it
    } cases[] = {
        {"base address",
         "http://u:url-secret@" + hostPort + "/api/v2/",
         {},
         "http://u:***@" + hostPort + "/api/v2/tasks/compiler/start/"},
        {"base address without host",
         "http://u:url-secret@:1/api/v2/",
         {},
         "Post http://u:***@:1/api/v2/tasks/compiler/start/: the address has no host"},
        {"proxy quoted by libcurl",
         "http://service.test/api/v2/",
         {{"HTTPS_PROXY", "http://u:proxy-secret@[::1"}},
         "'http://u:***@[::1'"},
        {"proxy without scheme",
         "http://service.test/api/v2/",
         {{"http_proxy", "u:proxy-secret@127.0.0.1:99999"}},
         "Post http://service.test/api/v2/tasks/compiler/start/: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunOptions options;
        options.secret = password;
        options.environment = c.environment;
        ProgramResult result = testsupport::runProgram(
            TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", c.url, "-debug"}, options);
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        // Looks through the whole of stderr and not just the fatal line, since the address may
        // stand in a debug line instead.
        EXPECT_NE(result.stderrText.find(c.shown), std::string::npos) << result.stderrText;
    }
}

TEST(Faults, RefusedConnectionNamesTheAddress) {
    // Port 1 is expected to have no listener, so the connection is refused at once and no server
    // is needed.
    ProgramResult result = runTarnbuild("http://127.0.0.1:1/api/v2/");
    std::string line = fatalLine(result);
    EXPECT_TRUE(line.starts_with("Post http://127.0.0.1:1/api/v2/tasks/compiler/start/: ")) << line;
    EXPECT_EQ(result.stdoutText, "");
}

TEST(Faults, CredentialsDoNotFollowARedirectToAnotherHost) {
    fake::FakeService other(fake::Scheme::Http);
    // Routed for GET although the program starts with a POST: a client following a 302 commonly
    // turns a POST into a GET. The 307 used for the poll keeps the method, which is GET already.
    other.route("GET", "/elsewhere/start/", fake::Reply::json(200, startJson));
    other.route("GET", "/elsewhere/poll", fake::Reply::json(200, R"({"code":503})"));
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/",
                  fake::Reply{.status = 302, .headers = {{"Location", other.origin() + "/elsewhere/start/"}}});
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        fake::Reply{.status = 307, .headers = {{"Location", other.origin() + "/elsewhere/poll"}}});

    ProgramResult result = runTarnbuild(service.baseUrl());
    EXPECT_EQ(fatalLine(result), "{503 {{     false false []  {0 0 0 0 0 0} 0}}}");
    auto received = other.requests();
    // Asserted first because the loop below would pass on an empty list without having checked
    // anything.
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
    }
    // The counterpart of the check above: the first service did get the credentials, so their
    // absence at the other one is due to the redirect and not to their never being sent.
    for (const auto& request : service.requests()) EXPECT_TRUE(request.hasHeader("Authorization"));
}

TEST(Faults, DiskFaultsEndWithAFatalLogThatNamesTheCause) {
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        fake::Reply::json(200, R"({"code":200,"result":{"data":{"task_complete":true,)"
                                               R"("compilation_success":true,"binary":"fw.bin","task_id":"t1"}}})"));
    service.route("GET", "/api/v2/tasks/compiler/bin/", fake::Reply{.body = "firmware bytes"});
    struct Case {
        // /dev/full opens normally and fails on the write, so that row tests the write path. The
        // other three fail on opening, as their messages show.
        std::string output, message;
        bool readOnlyDirectory;
    } cases[] = {
        {"/dev/full", "write /dev/full: No space left on device", false},
        {"fw.bin", "open fw.bin: Permission denied", true},
        {"missing-dir/fw.bin", "open missing-dir/fw.bin: No such file or directory", false},
        {".", "open .: Is a directory", false},
    };
    for (const auto& c : cases) {
        testsupport::TemporaryDirectory dir("tarnbuild-fault");
        // Takes the write permission away from everyone. Root would ignore this, which is why the
        // same flag also asks for the run to drop its privileges.
        if (c.readOnlyDirectory) std::filesystem::permissions(dir.path(), std::filesystem::perms(0555));
        ProgramResult result = runTarnbuild(service.baseUrl(), {"-o", c.output}, dir.path(), c.readOnlyDirectory);
        // The status text is printed before the output file is opened. These answers have no
        // task_status, so the line is empty and just its newline appears.
        EXPECT_EQ(result.stdoutText, "\n");
        std::string line = fatalLine(result);
        EXPECT_EQ(line, c.message);
        // No file may remain after a failure. The relative names in the table resolve in this
        // directory, since it is the child's working directory.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
}

TEST(Faults, AHugeStatusAnswerIsDecodedAndPrintedInBoundedMemory) {
    constexpr int messageCount = 100000;
    std::string messages;
    // Grows in step with the answer, so the two agree in order and number. Message 7, for example,
    // must print as "src/module_7.cpp:7: warning:unused variable 'v7' [-Wunused-variable]".
    std::string expected;
    for (int i = 0; i < messageCount; ++i) {
        if (i > 0) messages += ',';
        std::string n = std::to_string(i);
        messages += R"({"severity":"warning","type":"cc","file":"src/module_)" + n + R"(.cpp","line":")" + n +
                    R"(","col":3,"percent":12.5,"action":"Compile","text":"padding text for a realistic size",)"
                    R"("message":"unused variable 'v)" +
                    n + R"(' [-Wunused-variable]"})";
        expected += "src/module_" + n + ".cpp:" + n + ": warning:unused variable 'v" + n + "' [-Wunused-variable]\n";
    }
    const std::string answer = R"({"code":200,"result":{"data":{"task_complete":true,"compilation_success":false,)"
                               R"("task_status":"failed","task_id":"t1","new_messages":[)" +
                               messages + "]}}}";
    // Guards the test's own premise: if the messages were shortened below an average of about 210
    // bytes, the answer would no longer be huge and the memory bound would prove little.
    ASSERT_GT(answer.size(), 20u << 20);

    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, answer));
    ProgramResult result = runTarnbuild(service.baseUrl());

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    // Compared inside EXPECT_TRUE so that a mismatch reports a size. EXPECT_EQ would print
    // megabytes of text. The status comes last, after the messages.
    EXPECT_TRUE(result.stdoutText == expected + "failed\n")
        << "stdout differs; " << result.stdoutText.size() << " bytes";
    // A failed compilation is an ordinary result: it exits with 1 like a fault but, unlike one,
    // logs nothing.
    EXPECT_EQ(result.stderrText, "");
    const long answerKib = static_cast<long>(answer.size() / 1024);
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
    // The answer, its decoded records (about twice its size for messages like
    // these) and the growth of the message list.
    EXPECT_LT(result.peakMemoryKib, 6 * answerKib)
        << "peak " << result.peakMemoryKib << " KiB for a " << answerKib << " KiB answer";
#endif
    std::cout << "peak memory " << result.peakMemoryKib << " KiB for a " << answerKib << " KiB answer\n";
}

}  // namespace
