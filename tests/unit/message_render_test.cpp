// How the compile run prints one compiler message, and the prompt's word.
#include <gtest/gtest.h>

#include "cli/password.hpp"
#include "tarnbuild/message_render.hpp"

namespace {

// All five parameters are strings, so swapped arguments still compile; the order is severity,
// type, file, line, text. Action and Text get fixed words that no expected output contains, so
// printing either one would fail a case.
tarnlink::NewMessages message(std::string severity, std::string type, std::string file, std::string line,
                              std::string text) {
    tarnlink::NewMessages m;
    m.Severity = std::move(severity);
    m.Type = std::move(type);
    m.File = std::move(file);
    m.Line = std::move(line);
    m.Message = std::move(text);
    m.Action = "compile";
    m.Text = "ignored";
    return m;
}

// An empty text wins over everything and prints nothing, even for an error. An exact "warning" or
// "error" severity comes before the type: "error" with type "Error" gives "a.c:3: error:boom",
// while "info" with "Error" gives the bare text. Other messages print only when verbose, and a
// line without a file is dropped, so "7" does not show.
TEST(RenderMessage, FollowsTheFirstMatchingRule) {
    struct Case {
        const char* what;
        tarnlink::NewMessages message;
        std::string plain, verbose;
    } cases[] = {
        {"warning", message("warning", "", "main.cpp", "12", "unused x"), "main.cpp:12: warning:unused x\n",
         "main.cpp:12: warning:unused x\n"},
        {"error", message("error", "Error", "a.c", "3", "boom"), "a.c:3: error:boom\n", "a.c:3: error:boom\n"},
        {"empty message prints nothing", message("error", "Error", "a.c", "3", ""), "", ""},
        {"no file or line", message("warning", "", "", "", "w"), ":: warning:w\n", ":: warning:w\n"},
        {"severity is case-sensitive", message("Error", "", "a.c", "1", "m"), "", "a.c: m\n"},
        {"severity ERROR", message("ERROR", "", "", "", "m"), "", "m\n"},
        {"type Error prints bare text", message("info", "Error", "a.c", "1", "linker failed"), "linker failed\n",
         "linker failed\n"},
        {"type is case-sensitive", message("", "error", "", "", "m"), "", "m\n"},
        {"other message with a file", message("info", "progress", "b.cpp", "", "compiling"), "", "b.cpp: compiling\n"},
        {"other message without a file", message("", "", "", "7", "linking"), "", "linking\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnbuild::renderMessage(c.message, false), c.plain) << c.what;
        EXPECT_EQ(tarnbuild::renderMessage(c.message, true), c.verbose) << c.what << " (verbose)";
    }
}

// Leading white space is skipped and the word ends at the next white space, so a line of white
// space alone gives an empty word. The two bytes of the UTF-8 letter must not split "p\xC3\xA4ss".
TEST(FirstWord, TakesTheFirstRunOfNonWhiteSpace) {
    struct Case {
        std::string line, word;
    } cases[] = {
        {"secret", "secret"}, {"  secret  ", "secret"},       {"two words", "two"}, {"\tx\ty", "x"}, {"", ""},
        {" \t \r", ""},       {"p\xC3\xA4ss", "p\xC3\xA4ss"},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::firstWord(c.line), c.word) << c.line;
}

}  // namespace
