// Faults of the connection and of the HTTP framing: tarnbuild ends with a
// clear fatal log naming the request and exit status 1, and writes no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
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

// Runs tarnbuild against servers that break the connection or the HTTP framing at a chosen step,
// and against addresses that cannot be reached at all. The table test plays scripted replies in
// the order start, poll, download, and matches the fatal line by its beginning and by a fragment.
// The other two tests never get as far as an HTTP answer, so they look at the address quoted in
// the message and at what the listening server saw.
TEST(Faults, NetworkFaultsEndWithAFatalLog) {
    const std::string complete =
        R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,"compilation_success":true,)"
        R"("binary":"fw.bin","program":"p","task_status":"done"}}})";
    std::string gz = fake::gzipCompress(complete);
    // The number of replies tells which step fails: one reply breaks the start request, two the
    // poll, three the download. An empty messagePrefix or messageHolds accepts any line, since
    // starts_with and find both succeed on an empty string.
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
        // Declared inside the loop, so each row starts at its own first reply on a new server.
        fake::RawServer server(c.replies);
        testsupport::ScratchDirectory dir("tarnbuild-fault");
        ProgramResult result = runTarnbuild(server.baseUrl(), {}, dir.path());
        std::string line = fatalLine(result);
        EXPECT_TRUE(line.starts_with(c.messagePrefix)) << line;
        EXPECT_NE(line.find(c.messageHolds), std::string::npos) << line;
        // This matters most for the download that closes half-way: it promises 1000 bytes and
        // delivers 6, and even that partial file must not stay behind.
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "no file may be written";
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
    // Checked once after the loop, so it covers all three runs, and it counts connections, not
    // only requests.
    EXPECT_EQ(service.connectionCount(), 0u);
}

// Relies on nothing listening on port 1 of the loopback address. The text after the address is
// left open; only the prefix is fixed.
TEST(Faults, RefusedConnectionNamesTheAddress) {
    ProgramResult result = runTarnbuild("http://127.0.0.1:1/api/v2/");
    std::string line = fatalLine(result);
    EXPECT_TRUE(line.starts_with("Post http://127.0.0.1:1/api/v2/tasks/compiler/start/: ")) << line;
    EXPECT_EQ(result.stdoutText, "");
}

}  // namespace
