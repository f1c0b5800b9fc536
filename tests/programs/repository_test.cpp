// tarnrepo against the fake service: the request it sends, how it reports
// the answer, its debug lines, its command line and its password prompt.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"

namespace {

using testsupport::ProgramResult;
using testsupport::RunOptions;

// Runs the tarnrepo program against a local fake service and compares the form it posts, its
// standard output, its log lines and its exit status. The fixture holds one service per test: a
// test sets the reply with answer(), starts the program through run() or directly, then reads the
// recorded requests. Those requests add up over all runs within a test, so a test that counts them
// either uses a new service per case or allows for the earlier runs.
const std::string repoPath = "/api/v2/repo/";
const std::string password = "repo-s3cret";
const std::string createdAnswer =
    R"({"error":false,"created_repository_url":"https://os.mbed.com/users/alice/code/demo/"})";

class Tarnrepo : public ::testing::Test {
protected:
    // Tests call this again inside their loops and rely on the newest reply being the one served.
    void answer(fake::Reply reply) { service.route("POST", repoPath, std::move(reply)); }

    // Runs tarnrepo with credentials, the fake's address and `args`.
    ProgramResult run(std::vector<std::string> args, std::optional<std::string> stdinText = std::nullopt,
                      bool withPassword = true) {
        std::vector<std::string> all = {"-user", "alice", "-url", service.baseUrl()};
        // Without -userpass the program has to ask for the password on standard input, which is
        // what the end-of-input check needs.
        if (withPassword) all.insert(all.end(), {"-userpass", password});
        all.insert(all.end(), args.begin(), args.end());
        RunOptions options;
        options.secret = password;
        options.stdinText = std::move(stdinText);
        return testsupport::runProgram(TARNREPO_PATH, all, options);
    }

    std::string onlyBody() const {
        auto requests = service.requests();
        if (requests.size() != 1) {
            ADD_FAILURE() << requests.size() << " requests";
            return {};
        }
        return requests[0].body;
    }

    // GoogleTest builds a new fixture for each test, so neither routes nor recorded requests carry
    // over from one test to the next.
    fake::FakeService service{fake::Scheme::Http};
};

// The fields go out in alphabetical order, whatever the order of the flags. A description that is
// missing or empty takes the name: "-name demo -description=" still sends description=demo. An
// empty -visibility= or -type= is sent empty and does not fall back to private or prog. Values are
// form-encoded byte by byte, so a space becomes +, a slash %2F and the two UTF-8 bytes of an
// accented letter two escapes.
TEST_F(Tarnrepo, SendsTheFourFieldsInNameOrder) {
    struct Case {
        std::vector<std::string> args;
        std::string body;
    } cases[] = {
        {{}, "description=&name=&repotype=prog&visibility=private"},
        {{"-name", "demo"}, "description=demo&name=demo&repotype=prog&visibility=private"},
        {{"-name", "demo", "-description="}, "description=demo&name=demo&repotype=prog&visibility=private"},
        {{"-name", "n", "-description", "d", "-visibility", "public", "-type", "lib"},
         "description=d&name=n&repotype=lib&visibility=public"},
        {{"-name=", "-description=", "-visibility=", "-type="}, "description=&name=&repotype=&visibility="},
        {{"-name", "my repo&x=1", "-description", "50% /path \xC3\xA9", "-visibility", "secret", "-type", "app"},
         "description=50%25+%2Fpath+%C3%A9&name=my+repo%26x%3D1&repotype=app&visibility=secret"},
    };
    for (const auto& c : cases) {
        // A new service for each row keeps the count at exactly one request, so requests[0]
        // belongs to this row.
        fake::FakeService fresh(fake::Scheme::Http);
        fresh.route("POST", repoPath, fake::Reply::json(200, createdAnswer));
        std::vector<std::string> args = {"-userpass", password, "-url", fresh.baseUrl()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options;
        options.secret = password;
        ProgramResult result = testsupport::runProgram(TARNREPO_PATH, args, options);
        EXPECT_EQ(result.exitStatus, 0) << result.describe() << result.stderrText;
        auto requests = fresh.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].target, repoPath);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
        // No -user is passed here, unlike in run(), so the Basic credentials are made from an
        // empty user name and the password.
        EXPECT_EQ(requests[0].header("Authorization"), "Basic OnJlcG8tczNjcmV0");
    }
}

// The error member alone decides the outcome. Error texts next to "error":false are ignored, an
// answer without error counts as created, and "error":true with empty lists still exits with 1
// though nothing is logged. On a refusal the repotype text is expected before the name texts,
// although the answer lists name first. The address is printed as decoded, outer spaces included,
// with a newline after it; without an address only the newline appears.
TEST_F(Tarnrepo, ReportsTheOutcome) {
    struct Case {
        std::string what, answer, stdoutText;
        std::vector<std::string> logLines;
        int exitStatus;
    } cases[] = {
        {"created", createdAnswer, "https://os.mbed.com/users/alice/code/demo/\n", {}, 0},
        {"refused with texts in both lists",
         R"({"error":true,"errors":{"name":["name taken","name too long"],"repotype":["bad type"]}})",
         "",
         {"bad type", "name taken", "name too long"},
         1},
        {"refused with empty lists", R"({"error":true,"errors":{"name":[],"repotype":[]}})", "", {}, 1},
        {"created despite error texts",
         R"({"error":false,"created_repository_url":"https://x/r/","errors":{"name":["ignored"]}})",
         "https://x/r/\n",
         {},
         0},
        {"created without an address", R"({"error":false})", "\n", {}, 0},
        {"address kept exactly", R"({"created_repository_url":" a b\u00e9 "})", " a b\xC3\xA9 \n", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answer(fake::Reply::json(200, c.answer));
        ProgramResult result = run({"-name", "demo"});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.describe();
        EXPECT_EQ(result.stdoutText, c.stdoutText);
        EXPECT_EQ(testsupport::logLines(result.stderrText), c.logLines);
    }
}

// The last body is valid JSON with a string where a list belongs. It is fatal as well, so the
// refusal it announces is not reported as one. The wording of the message is left open; there must
// be one line and it must not be empty.
TEST_F(Tarnrepo, EndsWithAFatalLogWhenTheAnswerDoesNotDecode) {
    for (std::string body : {"<html>busy</html>", "", R"({"error":true,"errors":{"name":"not a list"}})"}) {
        SCOPED_TRACE(body);
        answer(fake::Reply::text(200, body));
        ProgramResult result = run({"-name", "demo"});
        EXPECT_EQ(result.exitStatus, 1) << result.describe();
        EXPECT_EQ(result.stdoutText, "");
        auto lines = testsupport::logLines(result.stderrText);
        ASSERT_EQ(lines.size(), 1u) << result.stderrText;
        EXPECT_FALSE(lines[0].empty());
    }
}

TEST_F(Tarnrepo, EndsWithTheResponseDumpOnAnAnswerOtherThan200) {
    answer(fake::Reply::text(403, "forbidden"));
    ProgramResult result = run({"-name", "demo"});
    EXPECT_EQ(result.exitStatus, 1) << result.describe();
    EXPECT_EQ(result.stdoutText, "");
    auto lines = testsupport::logLines(result.stderrText);
    ASSERT_EQ(lines.size(), 1u) << result.stderrText;
    // The hexadecimal values change from run to run, hence a pattern and not a fixed text. The 9
    // is the length of "forbidden". regex_match has to cover the whole line, so nothing may
    // precede or follow the dump.
    EXPECT_TRUE(std::regex_match(
        lines[0],
        std::regex(
            R"(&\{403 Forbidden 403 HTTP/1\.1 1 1 map\[.*\] 0x[0-9a-f]+ 9 \[\] false map\[\] 0x[0-9a-f]+ <nil>\})")))
        << lines[0];
}

TEST_F(Tarnrepo, WritesTheDebugLinesInOrder) {
    // The length is left as \d+ because the two bodies below differ in size.
    const std::string dumpPattern =
        R"(&\{200 OK 200 HTTP/1\.1 1 1 map\[.*\] 0x[0-9a-f]+ \d+ \[\] false map\[\] 0x[0-9a-f]+ <nil>\})";
    struct Case {
        std::string body, recordLine;
        int exitStatus;
    } cases[] = {
        {createdAnswer, "https://os.mbed.com/users/alice/code/demo/ {[] []} false", 0},
        {"not json", " {[] []} false", 1},
    };
    for (const auto& c : cases) {
        answer(fake::Reply::text(200, c.body));
        ProgramResult result = run({"-name", "demo", "-type", "lib", "-debug"});
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.describe();
        auto lines = testsupport::logLines(result.stderrText);
        ASSERT_GE(lines.size(), 5u) << result.stderrText;
        EXPECT_EQ(lines[0], "map[description:[demo] name:[demo] repotype:[lib] visibility:[private]]");
        EXPECT_EQ(lines[1], service.baseUrl() + "repo/");
        EXPECT_TRUE(std::regex_match(lines[2], std::regex(dumpPattern))) << lines[2];
        EXPECT_EQ(lines[3], c.body);
        // The record prints the address, the two error lists and the error flag. With a body that
        // does not decode the address stays empty, so the line starts with a brace and a space: "{
        // {[] []} false}".
        EXPECT_EQ(lines[4], "{" + c.recordLine + "}");
        // The sixth line of the failing case is the fatal one; a successful run logs nothing after
        // the record.
        EXPECT_EQ(lines.size(), c.exitStatus == 0 ? 5u : 6u);
    }
}

// The listing goes to standard error and the exit status is 2, even when help was asked for. It
// starts with the program's path as it was run, lists the flags alphabetically and shows a default
// only for -type and -visibility. A wrong flag puts one line with the reason in front of the same
// listing.
TEST_F(Tarnrepo, PrintsItsUsageListing) {
    const std::string usage = std::string("Usage of ") + TARNREPO_PATH +
                              ":\n"
                              "  -debug\n    \tdebug mode\n"
                              "  -description string\n    \tRepo description\n"
                              "  -name string\n    \tRepo name\n"
                              "  -pass string\n    \tpass code\n"
                              "  -type string\n    \tprog or lib (default \"prog\")\n"
                              "  -url string\n    \tapi url\n"
                              "  -user string\n    \tuser name\n"
                              "  -userpass string\n    \tuser password\n"
                              "  -visibility string\n    \tpublic, unlisted or private (default \"private\")\n";
    struct Case {
        std::vector<std::string> args;
        std::string stderrText;
    } cases[] = {
        {{"-h"}, usage},
        {{"--help"}, usage},
        {{"-prog", "x"}, "flag provided but not defined: -prog\n" + usage},
        {{"-name"}, "flag needs an argument: -name\n" + usage},
        {{"-debug=yes"}, "invalid boolean value \"yes\" for -debug: parse error\n" + usage},
    };
    for (const auto& c : cases) {
        // The input holds a password, so a run that got past its flags would not wait for one but
        // print its prompt, and standard output must stay empty.
        ProgramResult result = testsupport::runProgram(TARNREPO_PATH, c.args, {.stdinText = "pw\n"});
        EXPECT_EQ(result.exitStatus, 2) << result.describe();
        EXPECT_EQ(result.stdoutText, "");
        EXPECT_EQ(result.stderrText, c.stderrText);
    }
}

// The rows cover the three sources: the -userpass flag, the environment variable that -pass names,
// and standard input when that variable is not set. The authorization column tells which one was
// used. In the last row two blank lines come before one with text, so the prompt appears three
// times.
TEST_F(Tarnrepo, TakesThePasswordFromTheSameSourcesAsTarnbuild) {
    answer(fake::Reply::json(200, createdAnswer));
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> environment;
        std::optional<std::string> stdinText;
        std::string stdoutText, authorization;
    } cases[] = {
        {{"-userpass", "a", "-pass", "PW"}, {{"PW", "b"}}, std::nullopt, "", "Basic YWxpY2U6YQ=="},
        {{"-pass", "PW"}, {{"PW", " b c "}}, std::nullopt, "", "Basic YWxpY2U6IGIgYyA="},
        {{"-pass", "UNSET"}, {}, "\n  \nword rest\n", "userpass?\nuserpass?\nuserpass?\n", "Basic YWxpY2U6d29yZA=="},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"-user", "alice", "-url", service.baseUrl(), "-name", "demo"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunOptions options{.environment = c.environment, .stdinText = c.stdinText, .secret = " b c "};
        ProgramResult result = testsupport::runProgram(TARNREPO_PATH, args, options);
        EXPECT_EQ(result.exitStatus, 0) << result.describe() << result.stderrText;
        EXPECT_EQ(result.stdoutText, c.stdoutText + "https://os.mbed.com/users/alice/code/demo/\n");
        ASSERT_FALSE(service.requests().empty());
        // The service keeps the requests of earlier rows, so the last one is this row's; the
        // assertion above guards back() against an empty list.
        EXPECT_EQ(service.requests().back().header("Authorization"), c.authorization);
    }

    // One blank line and then the end of the input: the first prompt gets the blank line, the
    // second finds nothing left, and the run ends with a fatal log.
    ProgramResult ended = run({"-name", "demo"}, "\n", /*withPassword=*/false);
    EXPECT_EQ(ended.exitStatus, 1) << ended.describe();
    EXPECT_EQ(ended.stdoutText, "userpass?\nuserpass?\n");
    auto lines = testsupport::logLines(ended.stderrText);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("standard input ended"), std::string::npos) << lines[0];
    // Still the three requests of the rows above, so the run without a password sent none.
    EXPECT_EQ(service.requests().size(), 3u);
}

}  // namespace
