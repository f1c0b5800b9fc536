// The service's texts reach standard output and the log lines exactly as
// sent, through pipes and files; only the secrets the user gave are hidden,
// in whatever spelling the service echoes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using testsupport::ProgramResult;

const std::string startPath = "/api/v2/tasks/compiler/start/";
const std::string statusPrefix = "/api/v2/tasks/compiler/output/";
const std::string startJson = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";

// A status answer that completes without success (so nothing is downloaded)
// with the given JSON-encoded messages and status text.
std::string finishedJson(const std::string& messages, const std::string& status) {
    return R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,"compilation_success":false,)"
           R"("task_status":")" +
           status + R"(","new_messages":[)" + messages + "]}}}";
}

std::string errorMessage(const std::string& text) {
    return R"({"type":"Error","message":")" + text + R"("})";
}

ProgramResult runTarnbuild(const fake::FakeService& service, const std::string& userpass,
                           std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"-user", "ada", "-userpass", userpass, "-url", service.baseUrl()};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::RunOptions options;
    options.secret = userpass.size() >= 4 ? userpass : std::string();
    return testsupport::runProgram(TARNBUILD_PATH, args, options);
}

bool anyLineContains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& line : lines) {
        if (line.find(part) != std::string::npos) return true;
    }
    return false;
}

TEST(ExactOutput, AddressesAndAtSignsFromTheServicePassUnchanged) {
    // Nothing here is a secret of the user's: every byte is printed as sent.
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", startPath, fake::Reply::json(200, startJson));
    service.routePrefix(
        "GET", statusPrefix,
        fake::Reply::json(
            200, finishedJson(errorMessage("connect to tcp://10.0.0.1:5000 failed; ask admin@example.com") + "," +
                                  errorMessage("fetch https://bot:their-token@example.com/o/r") + "," +
                                  errorMessage("mirror https:\\/\\/x:y@m.example\\/r @ 5"),
                              "failed: see http://a:b@c/log @ 12:00")));

    const ProgramResult result = runTarnbuild(service, "user-password");

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText,
              "connect to tcp://10.0.0.1:5000 failed; ask admin@example.com\n"
              "fetch https://bot:their-token@example.com/o/r\n"
              "mirror https://x:y@m.example/r @ 5\n"
              "failed: see http://a:b@c/log @ 12:00\n");
    EXPECT_EQ(result.stderrText, "");
}

TEST(ExactOutput, TheUsersPasswordEchoedByTheServiceIsHiddenAndTheRestStays) {
    // The service hands the password back as written, percent-encoded,
    // form-encoded and with JSON escapes, and the Basic token of the
    // credentials; standard output and the debug log show "***" there.
    const std::string userpass = "s3cret pass/word";
    const std::string token = "YWRhOnMzY3JldCBwYXNzL3dvcmQ=";  // "ada:" + userpass
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", startPath, fake::Reply::json(200, startJson));
    service.routePrefix(
        "GET", statusPrefix,
        fake::Reply::json(200, finishedJson(errorMessage("bad password s3cret pass/word, try again") + "," +
                                                errorMessage("query p=s3cret+pass%2Fword&x=1") + "," +
                                                errorMessage("json s3cret\\u0020pass\\/word end") + "," +
                                                errorMessage("header Basic " + token + " end"),
                                            "failed for s3cret%20pass%2fword!")));

    const ProgramResult result = runTarnbuild(service, userpass, {"-debug"});

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText,
              "bad password ***, try again\n"
              "query p=***&x=1\n"
              "json *** end\n"
              "header Basic *** end\n"
              "failed for ***!\n");
    const auto log = testsupport::logLines(result.stderrText);
    EXPECT_TRUE(anyLineContains(log, R"("message":"json *** end"})")) << result.stderrText;
    EXPECT_TRUE(anyLineContains(log, R"("task_status":"failed for ***!")")) << result.stderrText;
    EXPECT_EQ(result.stderrText.find(token), std::string::npos) << result.stderrText;
}

TEST(ExactOutput, AVeryShortPasswordIsNotCutOutOfTheServicesText) {
    // Hiding "pw" would take the letters out of every word that holds them.
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", startPath, fake::Reply::json(200, startJson));
    service.routePrefix("GET", statusPrefix, fake::Reply::json(200, finishedJson(errorMessage("pwm pin"), "pw")));

    const ProgramResult result = runTarnbuild(service, "pw");

    EXPECT_EQ(result.stdoutText, "pwm pin\npw\n");
}

TEST(ExactOutput, APrettyPrintedBodyIsLoggedAsReceived) {
    // Many services answer with indented JSON over several lines; the debug
    // line carries it so, and a body that ends with a line feed gets no
    // second one.
    const std::string body = "{\n  \"code\": 200,\n  \"result\": {\n    \"data\": {\"task_id\": \"t1\"}\n  }\n}\n";
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", startPath, fake::Reply::json(200, body));
    service.routePrefix("GET", statusPrefix, fake::Reply::json(200, finishedJson("", "failed")));

    const ProgramResult result = runTarnbuild(service, "user-password", {"-debug"});

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    const std::size_t at = result.stderrText.find("{\n  \"code\"");
    ASSERT_NE(at, std::string::npos) << result.stderrText;
    ASSERT_GE(at, 20u);
    EXPECT_EQ(testsupport::logLines(result.stderrText.substr(at - 20, 21) + "\n"), std::vector<std::string>{"{"});
    EXPECT_EQ(result.stderrText.substr(at, body.size()), body);
    // The next log line starts right after the body's own line feed.
    EXPECT_EQ(result.stderrText.substr(at + body.size(), 2), "20") << result.stderrText;
}

TEST(ExactOutput, ARepositoryAddressIsPrintedExactlyAsSent) {
    // tarnrepo prints the address the service sent, user and password of the
    // service's own making included, so that it can be used as printed.
    const std::string address = "https://bot:their-token@example.com/o/new%20repo?x=1#top";
    fake::FakeService service(fake::Scheme::Http);
    service.route("POST", "/api/v2/repo/",
                  fake::Reply::json(200, R"({"error":false,"created_repository_url":")" + address + R"("})"));
    testsupport::RunOptions options;
    options.secret = "repo-user-password";
    const ProgramResult result = testsupport::runProgram(
        TARNREPO_PATH, {"-userpass", "repo-user-password", "-name", "new repo", "-url", service.baseUrl()}, options);

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.stdoutText, address + "\n");
}

}  // namespace
