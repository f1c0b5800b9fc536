// How values from the service are shown on a terminal and in log lines.
#include "text/visible_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "text/ascii.hpp"

namespace {

struct Case {
    std::string what, value, onTerminal, inLogLine;
};

class VisibleText : public testing::TestWithParam<Case> {};

TEST_P(VisibleText, EscapesWhatCouldActOnTheScreenOrTheLog) {
    EXPECT_EQ(text::escapeControls(GetParam().value), GetParam().onTerminal);
    EXPECT_EQ(text::escapeLineBreaks(GetParam().value), GetParam().inLogLine);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    testing::Values(
        Case{"plain text and tab pass", "main.cpp:12:\twarning", "main.cpp:12:\twarning", "main.cpp:12:\twarning"},
        Case{"a backslash is kept", "C:\\src\\x1b", "C:\\src\\x1b", "C:\\src\\x1b"},
        Case{"window title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07", "\x1b]0;owned\x07"},
        Case{"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H", "\x1b[2J\x1b[H"},
        Case{"forged log line", "done\n2026/01/01 00:00:00 fake", "done\\n2026/01/01 00:00:00 fake",
             "done\\n2026/01/01 00:00:00 fake"},
        Case{"carriage return overwrites", "ok\rFAILED", "ok\\rFAILED", "ok\\rFAILED"},
        Case{"vertical tab and form feed", "a\vb\fc", "a\\x0bb\\x0cc", "a\\x0bb\\x0cc"},
        Case{"NUL, backspace and DEL", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\\x7f",
             std::string("a\0b\bc\x7f", 6)},
        Case{"C1 CSI as UTF-8",
             "\xc2\x9b"
             "31m",
             "\\u009b31m",
             "\xc2\x9b"
             "31m"},
        Case{"NEL is a line break", "a\xc2\x85z", "a\\u0085z", "a\\u0085z"},
        Case{"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029", "a\\u2028z\\u2029"},
        Case{"raw C1 byte, not UTF-8",
             "a\x9b"
             "31m",
             "a\\x9b31m",
             "a\x9b"
             "31m"},
        Case{"invalid and truncated UTF-8", "\xff\xc3", "\\xff\\xc3", "\xff\xc3"},
        Case{"overlong ESC", "\xc0\x9b", "\\xc0\\x9b", "\xc0\x9b"},
        Case{"accents and other scripts pass", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x94\xa5",
             "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x94\xa5", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x94\xa5"},
        Case{"U+00A0 right after the C1 range passes", "\xc2\xa0", "\xc2\xa0", "\xc2\xa0"}, Case{"empty", "", "", ""}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name;
        for (char c : info.param.what) name += text::isAsciiAlphanumeric(c) ? c : '_';
        return name;
    });

}  // namespace
