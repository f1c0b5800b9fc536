// The returning calls: every failure comes back as an error of its kind, the
// process goes on, nothing reaches a standard stream, and the log lines go
// to the client's callback with its secrets hidden.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/file_contents.hpp"
#include "support/scratch_directory.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

using fake::FakeService;
using fake::Reply;
using fake::Scheme;
using tarnlink::ErrorKind;

const std::string runningAnswer = R"({"code":200,"result":{"data":{"task_id":"t1","task_status":"running"}}})";

// The lines a client hands to its callback, each put together from its pieces.
struct Collected {
    std::vector<std::pair<tarnlink::LogLevel, std::string>> lines;

    tarnlink::LogCallback callback() {
        // The lambda keeps a pointer to this Collected, so the object must stay in place and
        // outlive every call the client may log from. A line arrives as a function that feeds its
        // pieces to a sink. Each piece is only a view, so it is appended to text at once and the
        // finished string is stored.
        return [this](tarnlink::LogLevel level, const tarnlink::LogLine& line) {
            std::string text;
            line([&text](std::string_view piece) { text.append(piece); });
            lines.emplace_back(level, std::move(text));
        };
    }
};

class ReturningCalls : public ::testing::Test {
protected:
    void SetUp() override {
        // A proxy set in the developer's environment could divert the requests away from the fake
        // service on this machine. Both spellings of each name are cleared, for the whole process.
        for (const char* name : {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}) unsetenv(name);
    }

    // Each call makes a new client aimed at the fixture's service, so settings such as the log
    // callback or debug mode do not pass from one client to the next. The password is the text the
    // logging test searches for.
    std::unique_ptr<tarnlink::Client> client() {
        auto made = tarnlink::NewClient("alice", "s3cret-pw");
        made->SetUrl(service.baseUrl());
        return made;
    }

    // Runs call with standard output and error captured; both must stay empty.
    template <class Call>
    auto silently(Call call) {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // The outcome is held in a variable so that both captures end before it is returned. What
        // the test prints afterwards then reaches the real streams.
        auto outcome = call();
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        return outcome;
    }

    // GoogleTest builds a new fixture for each test, so the routes set in one test are gone in the
    // next.
    FakeService service{Scheme::Http};
};

TEST_F(ReturningCalls, HandBackEachFailureWithItsKind) {
    struct Case {
        std::string name;
        Reply startReply;
        ErrorKind kind;
        // The HTTP status and the code inside the body are checked separately. The refused
        // platform arrives with HTTP 200 and is refused by its body's 400, while the 404 reply has
        // no service code and leaves that field at 0.
        int httpStatus;
        std::int32_t serviceCode;
        std::string message;  // empty: not checked
    } cases[] = {
        {"refused platform", Reply::json(200, R"({"code":400,"message":"Unknown platform x"})"), ErrorKind::Refused,
         200, 400, R"({"code":400,"message":"Unknown platform x"})"},
        {"status 404", Reply::text(404, "no"), ErrorKind::HttpStatus, 404, 0, ""},
        {"not JSON", Reply::json(200, "<html>"), ErrorKind::Undecodable, 200, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every round sets the same path again, so the new reply has to replace the one from the
        // round before.
        service.route("POST", "/api/v2/tasks/compiler/start/", c.startReply);
        auto made = client();
        auto started = silently([&] { return made->StartCompile("nope", "blinky"); });
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error().kind, c.kind) << tarnlink::KindName(started.error().kind);
        EXPECT_EQ(started.error().httpStatus, c.httpStatus);
        EXPECT_EQ(started.error().serviceCode, c.serviceCode);
        if (!c.message.empty()) {
            EXPECT_EQ(started.error().message, c.message);
        }
        // This holds for all the cases, including those whose exact wording is left open.
        EXPECT_FALSE(started.error().message.empty());
    }
}

TEST_F(ReturningCalls, CarryTheBodyAndPartRecordOfAnUndecodableStart) {
    // The task_id is well formed, but task_complete is a string where a boolean belongs. Decoding
    // therefore fails on one field while the other can still be kept.
    const std::string body = R"({"code":200,"result":{"data":{"task_id":"t9","task_complete":"yes"}}})";
    service.route("POST", "/api/v2/tasks/compiler/start/", Reply::json(200, body));
    // The client is a temporary that is destroyed when the lambda returns, so the error, its body
    // and its record must not depend on it.
    auto started = silently([&] { return client()->StartCompile("K64F", "blinky"); });
    ASSERT_FALSE(started.ok());
    const tarnlink::Error& error = started.error();
    EXPECT_EQ(error.kind, ErrorKind::Undecodable);
    EXPECT_EQ(error.body, body);
    ASSERT_TRUE(error.record);
    EXPECT_EQ(error.record->TaskId(), "t9");
}

TEST_F(ReturningCalls, ReportTransportAndAddressFailures) {
    auto unreachable = tarnlink::NewClient("alice", "pw");
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without any outside network.
    unreachable->SetUrl("http://127.0.0.1:1/api/v2/");
    auto cancelled = silently([&] { return unreachable->CancelCompile("t1"); });
    ASSERT_FALSE(cancelled.ok());
    EXPECT_EQ(cancelled.error().kind, ErrorKind::Transport);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The reason after the colon comes from the failed connection and is left open.
    EXPECT_EQ(cancelled.error().message.rfind("Post http://127.0.0.1:1/api/v2/tasks/compiler/cancel/: ", 0), 0u)
        << cancelled.error().message;

    auto unparsable = tarnlink::NewClient("alice", "pw");
    // The IPv6 host lacks its closing bracket. The test expects the bad address to come back from
    // the fetch as InvalidArgument, not as a transport failure.
    unparsable->SetUrl("http://[::1/");
    auto status = silently([&] { return unparsable->FetchStatus("t1"); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::InvalidArgument);
}

TEST_F(ReturningCalls, GiveARefusedStatusWithItsRecordAndDump) {
    // A prefix route is used because the task id is the last part of the requested path.
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        Reply::json(200, R"({"code":500,"result":{"data":{"task_status":"broken"}}})"));
    auto status = silently([&] { return client()->FetchStatus("t1"); });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().kind, ErrorKind::Refused);
    EXPECT_EQ(status.error().serviceCode, 500);
    ASSERT_TRUE(status.error().record);
    EXPECT_EQ(status.error().record->TaskStatus(), "broken");
    std::string line;
    // The message is delivered in pieces, joined here before comparing. Values the reply left out
    // still take their place in the dump as empty text, false or 0, so the runs of spaces matter.
    tarnlink::WriteMessage(status.error(), [&line](std::string_view piece) { line.append(piece); });
    // The value dump the programs log for it.
    EXPECT_EQ(line, "{500 {{ broken    false false []  {0 0 0 0 0 0} 0}}}");
}

TEST_F(ReturningCalls, GoOnPastAPartlyDecodedStatusWithADiagnostic) {
    // Here task_complete is a number instead of a boolean. A start with such a mismatch is an
    // error, but a status fetch still succeeds, keeps the task_id and reports the mismatch as a
    // diagnostic.
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        Reply::json(200, R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":1}}})"));
    auto status = silently([&] { return client()->FetchStatus("t1"); });
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().TaskId(), "t1");
    ASSERT_TRUE(status.diagnostic());
    EXPECT_EQ(status.diagnostic()->kind, ErrorKind::Undecodable);
    EXPECT_FALSE(status.diagnostic()->message.empty());
}

TEST_F(ReturningCalls, ReturnARepositoryDecodedInPartWithTheDecoderError) {
    // The URL decodes, but the string under "error" does not fit, so the call returns both the
    // repository and the decoder's complaint.
    service.route("POST", "/api/v2/repo/", Reply::json(200, R"({"created_repository_url":"u","error":"no"})"));
    auto created = silently([&] { return client()->CreateRepository("n", "d", "private", "prog"); });
    ASSERT_TRUE(created.ok());
    EXPECT_EQ(created.value().CreatedRepositoryUrl, "u");
    ASSERT_TRUE(created.diagnostic());
    EXPECT_EQ(created.diagnostic()->kind, ErrorKind::Undecodable);
}

TEST_F(ReturningCalls, SendTheirLogLinesToTheCallbackWithSecretsHidden) {
    // The service echoes the client's own password as the task status, which gives the masking
    // something to hide in a response body.
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        Reply::json(200, R"({"code":200,"result":{"data":{"task_status":"echo s3cret-pw"}}})"));
    auto made = client();
    Collected collected;
    made->SetLog(collected.callback());
    auto quiet = silently([&] { return made->FetchStatus("t1"); });
    ASSERT_TRUE(quiet.ok());
    // Without debug mode a successful fetch logs nothing, even with a callback set.
    EXPECT_TRUE(collected.lines.empty());

    made->SetDebug(true);
    auto status = silently([&] { return made->FetchStatus("t1"); });
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(status.value().TaskStatus(), "echo s3cret-pw");  // the record is as sent
    ASSERT_EQ(collected.lines.size(), 3u);                     // address, head dump, body
    EXPECT_EQ(collected.lines[0].second, service.baseUrl() + "tasks/compiler/output/t1");
    EXPECT_EQ(collected.lines[2].second, R"({"code":200,"result":{"data":{"task_status":"echo ***"}}})");
    // The head dump, lines[1], is not compared word for word above, so this search is what checks
    // it for the password.
    for (const auto& [level, text] : collected.lines) {
        EXPECT_EQ(level, tarnlink::LogLevel::Debug);
        EXPECT_EQ(text.find("s3cret-pw"), std::string::npos) << text;
    }
}

TEST_F(ReturningCalls, DownloadReturnsTheNameChosenAndLogsItToTheCallback) {
    testsupport::ScratchDirectory directory;
    // An empty target name makes the download write into the working directory, so that is moved
    // to the scratch directory first.
    std::filesystem::current_path(directory.path());
    service.routePrefix("GET", "/api/v2/tasks/compiler/bin/", Reply{.body = "firmware"});
    tarnlink::Response done;
    // Only the last part of this path becomes the file name: "builds/K64F.bin" is saved as
    // "K64F.bin".
    done.Result.Data.Binary = "builds/K64F.bin";
    auto made = client();
    Collected collected;
    made->SetLog(collected.callback());

    auto first = silently([&] { return made->DownloadBinary(done, ""); });
    ASSERT_TRUE(first.ok()) << first.error().message;
    EXPECT_EQ(first.value().name, "K64F.bin");
    // The body "firmware" is 8 bytes long, the same count the log line gives.
    EXPECT_EQ(first.value().size, 8u);
    EXPECT_TRUE(first.value().written);
    EXPECT_EQ(testsupport::readFile(directory.path() / "K64F.bin"), "firmware");
    ASSERT_EQ(collected.lines.size(), 1u);
    EXPECT_EQ(collected.lines[0], std::make_pair(tarnlink::LogLevel::Info, std::string("K64F.bin 8 bytes")));

    // K64F.bin now exists, so the repeated call succeeds without writing and adds no second log
    // line.
    auto again = silently([&] { return made->DownloadBinary(done, ""); });
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again.value().written);
    EXPECT_EQ(collected.lines.size(), 1u);

    // The parent directories do not exist. The call must fail without creating them or leaving a
    // partial file, which the listing below confirms.
    auto refused = silently([&] { return made->DownloadBinary(done, (directory.path() / "no/such/dir/x.bin").string()); });
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ErrorKind::File);
    EXPECT_EQ(testsupport::entries(directory.path()), std::set<std::string>{"K64F.bin"});
    // The process leaves the scratch directory before directory goes out of scope, so later code
    // does not run from a folder that may be gone.
    std::filesystem::current_path("/");
}

TEST(Version, MatchesTheProjectVersion) {
    EXPECT_EQ(tarnlink::Version(), TARNLINK_VERSION_STRING);
    // Wrapping one side in std::string compares the characters; two plain C strings would be
    // compared by address.
    EXPECT_EQ(std::string(TARNLINK_VERSION_STRING), TARN_PROJECT_VERSION);
    // Version 1.2.3, for example, gives 10000 + 200 + 3 = 10203. The numbers keep version order
    // only while minor and patch stay below 100.
    EXPECT_EQ(TARNLINK_VERSION,
              TARNLINK_VERSION_MAJOR * 10000 + TARNLINK_VERSION_MINOR * 100 + TARNLINK_VERSION_PATCH);
}

}  // namespace
