// tarnci's parts on their own: the netrc reader, durations, the escapes of
// the report formats, which failures are retried, and the exit status of a
// mix of outcomes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnci/command_line.hpp"
#include "tarnci/credentials.hpp"
#include "tarnci/duration.hpp"
#include "tarnci/escaping.hpp"
#include "tarnci/exit_status.hpp"
#include "tarnci/netrc.hpp"
#include "tarnci/retry_policy.hpp"

namespace tarnci {
namespace {

using namespace std::chrono_literals;

TEST(Netrc, FindsTheEntryForTheHostAndLogin) {
    const std::string file =
        "# CI credentials\n"
        "machine other.example login bob password wrong\n"
        "machine OS.MBED.COM\n  login ada\n  password \"p w\\\"x\"  # quoted, with a space and a quote\n"
        "machine os.mbed.com login eve password second\n"
        "macdef init\ncd /\nmachine os.mbed.com login mallory password frommacro\n\n"
        "default login anon password fallback\n";
    const NetrcParse parsed = parseNetrc(file);
    ASSERT_EQ(parsed.problem, "");
    struct Case {
        std::string host, user, login, password;
    } cases[] = {
        {"os.mbed.com", "", "ada", "p w\"x"},         // the first entry of the host, any case
        {"os.mbed.com", "eve", "eve", "second"},      // the one with the login asked for
        {"os.mbed.com", "mallory", "", ""},           // the macro's body is not an entry
        {"unknown.example", "", "anon", "fallback"},  // the default entry
        {"other.example", "", "bob", "wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host + " " + c.user);
        const auto entry = findNetrcEntry(parsed.entries, c.host, c.user);
        if (c.login.empty()) {
            EXPECT_FALSE(entry);
            continue;
        }
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->login, c.login);
        EXPECT_EQ(entry->password, c.password);
    }
}

TEST(Netrc, AProblemNeverQuotesAToken) {
    for (const std::string file : {"password s3cret-token\n", "machine h login ada passwd s3cret-token\n",
                                   "machine h password \"s3cret-token", "machine h password"}) {
        SCOPED_TRACE(file);
        const NetrcParse parsed = parseNetrc(file);
        EXPECT_NE(parsed.problem, "");
        EXPECT_EQ(parsed.problem.find("s3cret"), std::string::npos) << parsed.problem;
        EXPECT_TRUE(parsed.entries.empty());
    }
}

TEST(Credentials, TheHostOfTheBaseAddress) {
    EXPECT_EQ(hostOf("https://ci:pw@Example.com:8443/api/v2/"), "Example.com");
    EXPECT_EQ(hostOf("https://127.0.0.1:4000/api/v2/"), "127.0.0.1");
    EXPECT_EQ(hostOf("not an address"), "");
}

TEST(Duration, ReadsTheUnitsAndRefusesTheRest) {
    EXPECT_EQ(parseDuration("500ms"), 500ms);
    EXPECT_EQ(parseDuration("45s"), 45s);
    EXPECT_EQ(parseDuration("10m"), 10min);
    EXPECT_EQ(parseDuration("2h"), 2h);
    EXPECT_EQ(parseDuration("0s"), 0ms);
    EXPECT_EQ(parseDuration("24h"), 24h);
    for (const char* bad : {"", "s", "10", "1.5s", "-1s", "25h", "10 s", "1d", "5sec", "99999999999999999999ms"}) {
        EXPECT_FALSE(parseDuration(bad)) << bad;
    }
    EXPECT_EQ(describeDuration(4250ms), "4.2s");
    EXPECT_EQ(describeDuration(65s), "1m05s");
}

TEST(Escaping, GithubDataAndPropertiesCannotEndTheirCommand) {
    EXPECT_EQ(githubData("50% done\r\n::error::injected"), "50%25 done%0D%0A::error::injected");
    EXPECT_EQ(githubProperty("C:\\src\\a,b.cpp\n::x"), "C%3A\\src\\a%2Cb.cpp%0A%3A%3Ax");
}

TEST(Escaping, JsonIsWellFormedUtf8WithItsControlsEscaped) {
    EXPECT_EQ(jsonString("a\"b\\c\n\x01\x7f"), "\"a\\\"b\\\\c\\n\\u0001\\u007f\"");
    EXPECT_EQ(jsonString("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \\ufffd\"");
}

TEST(Escaping, XmlHoldsOnlyWhatXmlMayHold) {
    EXPECT_EQ(xmlText("<a href=\"x\">&'</a>", false), "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
    EXPECT_EQ(xmlText("a\x01"
                      "b\tc\n\xFF",
                      false),
              "a\xEF\xBF\xBD"
              "b\tc\n\xEF\xBF\xBD");
    EXPECT_EQ(xmlText("a\tb\n", true), "a&#9;b&#10;");
}

TEST(Retries, OnlyTransientFailuresAreTriedAgain) {
    using tarnlink::Error;
    using tarnlink::ErrorKind;
    struct Case {
        ErrorKind kind;
        int status;
        bool transient;
    } cases[] = {
        {ErrorKind::Transport, 0, true},     {ErrorKind::Tls, 0, true},           {ErrorKind::Timeout, 0, true},
        {ErrorKind::HttpStatus, 502, true},  {ErrorKind::HttpStatus, 503, true},  {ErrorKind::HttpStatus, 504, true},
        {ErrorKind::HttpStatus, 500, false}, {ErrorKind::HttpStatus, 401, false}, {ErrorKind::HttpStatus, 403, false},
        {ErrorKind::HttpStatus, 429, false}, {ErrorKind::Refused, 0, false},      {ErrorKind::Undecodable, 0, false},
        {ErrorKind::File, 0, false},         {ErrorKind::Cancelled, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isTransient(Error{"x", c.kind, c.status}), c.transient)
            << tarnlink::KindName(c.kind) << " " << c.status;
    }
}

TEST(Retries, TheBackoffDoublesWithJitterAndACap) {
    Backoff backoff(1000ms, 7);
    for (int retry = 1; retry <= 4; ++retry) {
        const auto full = 1000ms * (1 << (retry - 1));
        const auto wait = backoff.waitBefore(retry);
        EXPECT_GE(wait, full / 2) << retry;
        EXPECT_LE(wait, full) << retry;
    }
    EXPECT_LE(backoff.waitBefore(30), 60s);
    // Two seeds draw different waits: boards that failed together part.
    Backoff other(1000ms, 8);
    Backoff again(1000ms, 7);
    EXPECT_NE(other.waitBefore(3), again.waitBefore(3));
}

TEST(ExitStatus, TheWorstBoardDecides) {
    auto results = [](std::vector<BoardStatus> statuses) {
        std::vector<BoardResult> list;
        for (const BoardStatus status : statuses) list.push_back(BoardResult{.status = status});
        return list;
    };
    using enum BoardStatus;
    EXPECT_EQ(exitStatusOf(results({})), 0);
    EXPECT_EQ(exitStatusOf(results({Built, Built})), 0);
    EXPECT_EQ(exitStatusOf(results({Built, Failed})), 1);
    EXPECT_EQ(exitStatusOf(results({Failed, TimedOut, Built})), 3);
    EXPECT_EQ(exitStatusOf(results({TimedOut, ServiceFailure, Failed})), 5);
    EXPECT_EQ(exitStatusOf(results({ServiceFailure, AuthRefused, TimedOut})), 4);
}

TEST(Boards, ANameMustBeUsableAsADirectory) {
    for (const char* good : {"K64F", "mbed-lpc1768", "NUCLEO_F401RE", "a.b"}) EXPECT_TRUE(usableAsDirectoryName(good));
    for (const char* bad : {"", ".", "..", "../x", "a/b", "a\\b", "C:", "a\nb", "a\x7f"}) {
        EXPECT_FALSE(usableAsDirectoryName(bad)) << bad;
    }
}

}  // namespace
}  // namespace tarnci
