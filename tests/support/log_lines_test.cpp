/*
 * Checks line splitting on its edge cases and prefix removal on both well-formed and malformed log
 * lines. The malformed ones are expected to raise a test failure, which is caught and examined
 * instead of failing this test.
 */
#include "support/log_lines.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

namespace testsupport {
namespace {

using Lines = std::vector<std::string>;

TEST(LinesTest, SplitsAtLineFeeds) {
    struct Case {
        const char* text;
        Lines expected;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\n", {"one"}},
        {"one\ntwo", {"one", "two"}},
        {"one\n\ntwo\n", {"one", "", "two"}},
        {"\n", {""}},
        {"a\r\n", {"a\r"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lines(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(LogLinesTest, StripsTheDateAndTimePrefix) {
    // The second line keeps its second timestamp, and the third, with nothing after its prefix,
    // becomes an empty string.
    const std::string text =
        "2024/01/02 03:04:05 Compile task started\n"
        "2024/12/31 23:59:59 2024/12/31 23:59:59 twice\n"
        "1999/09/09 09:09:09 \n";
    EXPECT_EQ(logLines(text), (Lines{"Compile task started", "2024/12/31 23:59:59 twice", ""}));
}

TEST(LogLinesTest, LineWithoutThePrefixFailsTheTest) {
    const char* unprefixed[] = {
        "Usage of tarnbuild:",
        "2024/01/02 03:04:05",  // no space after the time
        "2024-01-02 03:04:05 dashes",    "24/01/02 03:04:05 short year",
        " 2024/01/02 03:04:05 indented", "2024/01/02 3:04:05 one-digit hour",
    };
    for (const char* line : unprefixed) {
        const std::string text = std::string("2024/01/02 03:04:05 fine\n") + line + "\n";
        Lines result;
        // Passes only if the statement adds exactly one non-fatal failure whose message contains
        // `line`; the well-formed line before it must therefore add none.
        EXPECT_NONFATAL_FAILURE(result = logLines(text), line);
        EXPECT_EQ(result, (Lines{"fine", line})) << "an unprefixed line is kept as it is";
    }
}

}  // namespace
}  // namespace testsupport
