// How the service's text is shown on a terminal.
#include "text/visible_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.hpp"

namespace {

struct Case {
    std::string what, value, onTerminal;
};

class VisibleText : public testing::TestWithParam<Case> {};

TEST_P(VisibleText, EscapesOnlyWhatCouldDriveTheTerminalOrHideText) {
    EXPECT_EQ(text::escapeControls(GetParam().value), GetParam().onTerminal);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VisibleText,
    testing::Values(Case{"plain text and tab pass", "main.cpp:12:\twarning", "main.cpp:12:\twarning"},
                    Case{"line feed passes", "first\nsecond\n", "first\nsecond\n"},
                    Case{"a backslash is kept", "C:\\src\\x1b", "C:\\src\\x1b"},
                    Case{"window title sequence", "\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
                    Case{"clear screen", "\x1b[2J\x1b[H", "\\x1b[2J\\x1b[H"},
                    Case{"carriage return overwrites", "ok\rFAILED", "ok\\rFAILED"},
                    Case{"vertical tab and form feed", "a\vb\fc", "a\\x0bb\\x0cc"},
                    Case{"NUL, backspace and DEL", std::string("a\0b\bc\x7f", 6), "a\\x00b\\x08c\\x7f"},
                    Case{"C1 CSI as UTF-8",
                         "\xc2\x9b"
                         "31m",
                         "\\u009b31m"},
                    Case{"NEL", "a\xc2\x85z", "a\\u0085z"},
                    Case{"line and paragraph separators", "a\xe2\x80\xa8z\xe2\x80\xa9", "a\\u2028z\\u2029"},
                    Case{"right-to-left override and its neighbours", "a\xe2\x80\xaa\xe2\x80\xaez\xe2\x80\xa9",
                         "a\\u202a\\u202ez\\u2029"},
                    Case{"isolates U+2066..U+2069", "\xe2\x81\xa6x\xe2\x81\xa9", "\\u2066x\\u2069"},
                    Case{"U+202F and U+2065 pass", "\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\xaf\xe2\x81\xa5"},
                    Case{"raw C1 byte, not UTF-8",
                         "a\x9b"
                         "31m",
                         "a\\x9b31m"},
                    Case{"invalid and truncated UTF-8", "\xff\xc3", "\\xff\\xc3"},
                    Case{"overlong ESC", "\xc0\x9b", "\\xc0\\x9b"},
                    Case{"accents and other scripts pass", "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x94\xa5",
                         "caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x94\xa5"},
                    Case{"U+00A0 right after the C1 range passes", "\xc2\xa0", "\xc2\xa0"}, Case{"empty", "", ""}),
    testsupport::CaseNameFromWords<&Case::what>{});

}  // namespace
