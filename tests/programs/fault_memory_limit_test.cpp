// Hostile or huge answers: tarnbuild ends at its memory caps with one fatal
// log, an allocation that fails is one fatal log too, and a huge answer that
// fits the caps is decoded and printed in bounded memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"
#include "fake_service/raw_server.hpp"
#include "fault_run.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

using namespace faulttest;

// A gzip member whose body is `size` zero bytes: about a thousandth of that
// on the wire.
std::string gzipBomb(std::size_t size) {
    const std::string zeros(std::size_t{1} << 20, '\0');
    fake::GzipWriter writer;
    for (std::size_t fed = 0; fed < size; fed += zeros.size()) {
        writer.write(std::string_view(zeros).substr(0, size - fed));
    }
    return writer.finish();
}

// An answer of 5 million empty messages: 15 MB of JSON, 15 KB gzipped.
std::string manyEmptyMessagesGzipped() {
    std::string json = R"({"code":200,"result":{"data":{"new_messages":[{})";
    for (int i = 1; i < 5'000'000; ++i) json += ",{}";
    return fake::gzipCompress(json + "]}}}");
}

TEST(Faults, HostileAnswersEndAtTheMemoryCaps) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    auto withLength = [&head](const std::string& headers, const std::string& body) {
        return head + headers + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    const std::string bodyCap = "answer body exceeds the 64 MiB limit";
    // Generous bounds from the caps: a body may take 1.5 times its cap while
    // it grows, plus one network piece decompressed (16 MiB at most); records
    // 2.5 times theirs (their last growth, and what the allocator keeps of
    // earlier growth), beside the 15 MB body; the program itself about 10 MiB.
    const long bodyPeakMib = 64 * 3 / 2 + 16 + 20;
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
             return RawReply{head + "Transfer-Encoding: chunked\r\n\r\n", Then::Close,
                             "10000\r\n" + std::string(0x10000, 'x') + "\r\n"};
         },
         bodyCap, bodyPeakMib},
        {"endless body delimited by the connection's end",
         [&] {
             return RawReply{head + "Connection: close\r\n\r\n", Then::Close, std::string(0x10000, 'x')};
         },
         bodyCap, bodyPeakMib},
        {"a length past the cap, refused before the body arrives",
         [&] {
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
        testsupport::ScratchDirectory dir("tarnbuild-fault");
        ProgramResult result = runTarnbuild(server.baseUrl(), {}, dir.path());
        EXPECT_EQ(fatalLine(result), "Post " + server.baseUrl() + "tasks/compiler/start/: " + c.cause);
        EXPECT_EQ(testsupport::logLines(result.stderrText).size(), 1u) << result.stderrText;
        EXPECT_EQ(result.stdoutText, "");
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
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
        out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), count - done)));
    }
    out << suffix;
    return path;
}

// Rendering a log line (hiding the secrets, escaping, writing) adds at most
// 32 MiB to what the same answer costs without the line: each pair runs an
// answer near the body cap once so that it is logged and once so that it is
// not.
TEST(Faults, RenderingALogLineAddsLittleMemory) {
    testsupport::ScratchDirectory dir("tarnbuild-render");
    const std::size_t size = 60u << 20;
    const std::string start = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
    const std::string failedStatus =
        R"({"code":200,"result":{"data":{"task_complete":true,"compilation_success":false,"task_status":"failed"}}})";
    const auto paddedStart = answerFile(dir.path(), "padded", start, size, ' ', "");
    const auto verticalTabs = answerFile(dir.path(), "tabs", "", size, '\v', "");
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
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        EXPECT_FALSE(result.timedOut);
        return result.peakMemoryKib;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const long unlogged = peakOf(c.unlogged);
        const long logged = peakOf(c.logged);
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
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
    ProgramResult result = testsupport::runProgram(
        "/usr/bin/prlimit",
        {"--as=" + std::to_string(100 << 20), TARNBUILD_PATH, "-userpass", password, "-url", server.baseUrl()},
        options);
    EXPECT_EQ(fatalLine(result), "out of memory");
    EXPECT_EQ(testsupport::logLines(result.stderrText).size(), 1u) << result.stderrText;
    EXPECT_EQ(result.stdoutText, "");
}
#endif

TEST(Faults, AHugeStatusAnswerIsDecodedAndPrintedInBoundedMemory) {
    constexpr int messageCount = 100000;
    std::string messages;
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
    ASSERT_GT(answer.size(), 20u << 20);

    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, answer));
    ProgramResult result = runTarnbuild(service.baseUrl());

    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_TRUE(result.stdoutText == expected + "failed\n")
        << "stdout differs; " << result.stdoutText.size() << " bytes";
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
