// The passwords in addresses show as stars in every log line, and the
// credentials never follow a redirect to another host.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/raw_server.hpp"
#include "fault_run.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using namespace faulttest;

// Checks that secrets stay where they belong, in the logs and on the wire. The first test puts
// passwords into the base address or the proxy setting, runs tarnbuild with -debug and looks for
// the starred form in the log. The second lets one service redirect to another and compares the
// Authorization headers that each of them received.
TEST(SecretHiding, PasswordsInAddressesAreShownAsStars) {
    // The run fails the test by itself if a password shows (RunOptions).
    fake::RawServer service(RawReply{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"});
    const std::string hostPort = "127.0.0.1:" + std::to_string(service.port());
    // Only the first row reaches the service. The others fail earlier, on a missing host, an
    // unclosed bracket in the proxy address or a proxy port above 65535, because error messages
    // quote addresses too.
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
        // Searches the whole log, since the masked address may stand in a debug line and not in
        // the fatal one.
        EXPECT_NE(result.stderrText.find(c.shown), std::string::npos) << result.stderrText;
    }
}

TEST(SecretHiding, CredentialsDoNotFollowARedirectToAnotherHost) {
    fake::FakeService other(fake::Scheme::Http);
    other.route("GET", "/elsewhere/start/", fake::Reply::json(200, startJson));
    other.route("GET", "/elsewhere/poll", fake::Reply::json(200, R"({"code":503})"));
    fake::FakeService service(fake::Scheme::Http);
    // A 302 turns the POST into a GET, which is why the other service has only GET routes. The 307
    // below keeps the method, and the poll is a GET already.
    service.route("POST", "/api/v2/tasks/compiler/start/",
                  fake::Reply{.status = 302, .headers = {{"Location", other.origin() + "/elsewhere/start/"}}});
    service.routePrefix("GET", "/api/v2/tasks/compiler/output/",
                        fake::Reply{.status = 307, .headers = {{"Location", other.origin() + "/elsewhere/poll"}}});

    ProgramResult result = runTarnbuild(service.baseUrl());
    // The 503 record comes from the other service's poll answer, so both redirects were really
    // followed.
    EXPECT_EQ(fatalLine(result), "{503 {{     false false []  {0 0 0 0 0 0} 0}}}");
    auto received = other.requests();
    ASSERT_EQ(received.size(), 2u);
    for (const auto& request : received) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
    }
    // The counterpart to the check above: the first service does get the credentials, so their
    // absence at the other one is due to the redirect.
    for (const auto& request : service.requests()) EXPECT_TRUE(request.hasHeader("Authorization"));
}

}  // namespace
