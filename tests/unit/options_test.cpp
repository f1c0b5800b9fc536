/*
 * Checks how command-line options are declared, parsed, listed and turned into a process exit.
 * Options are first added to a set together with the address of a variable, which receives the
 * default at once and the parsed value later. The parameterised suites feed argument lists to
 * parse and compare either the complete group of bound values or the reported outcome and message.
 * Further tests compare the usage text exactly, including its order and escaping, and the last
 * group calls the exiting wrapper with an argv laid out as main() gets it.
 */
#include "cli/options.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/case_name.hpp"

namespace {

using Outcome = cli::OptionSet::Outcome;

// The values an option set like tarnbuild's ends up with.
struct Values {
    bool debug = false;
    bool verbose = false;
    std::string o;
    std::string pass;
    // Must stay equal to the default that BuildLikeOptions registers, because the case without
    // arguments compares against a plain Values{}. The same holds for prog.
    std::string platform = "mbed-lpc1768";
    std::string prog = "mbed_blinky";
    std::string url;
    std::string user;
    std::string userpass;

    // Compares all the members, so an option that writes to another option's variable fails the
    // case even if its own value is right.
    bool operator==(const Values&) const = default;
};

// GoogleTest finds this operator by argument-dependent lookup and uses it when a comparison fails.
// Text is quoted so that an empty value can be seen.
std::ostream& operator<<(std::ostream& out, const Values& v) {
    return out << "{debug=" << v.debug << " verbose=" << v.verbose << " o=\"" << v.o << "\" pass=\"" << v.pass
               << "\" platform=\"" << v.platform << "\" prog=\"" << v.prog << "\" url=\"" << v.url << "\" user=\""
               << v.user << "\" userpass=\"" << v.userpass << "\"}";
}

// Binds every option to a member of `bound`, which starts out holding junk so
// the test also shows that the defaults are written when options are added.
class BuildLikeOptions {
public:
    BuildLikeOptions() {
        bound_.debug = true;
        bound_.platform = "junk";
        bound_.url = "junk";
        options_.addTruth("debug", &bound_.debug, false, "debug mode");
        options_.addTruth("verbose", &bound_.verbose, false, "print more");
        options_.addText("o", &bound_.o, "", "save file name");
        options_.addText("pass", &bound_.pass, "", "password");
        options_.addText("platform", &bound_.platform, "mbed-lpc1768", "platform");
        options_.addText("prog", &bound_.prog, "mbed_blinky", "program name");
        options_.addText("url", &bound_.url, "", "repository address");
        options_.addText("user", &bound_.user, "", "user name");
        options_.addText("userpass", &bound_.userpass, "", "user:password");
    }

    cli::OptionSet& options() { return options_; }
    const Values& values() const { return bound_; }

private:
    // The option set writes through pointers into this member, so a copy of the whole object would
    // still change the original's values.
    Values bound_;
    cli::OptionSet options_;
};

// Starts from the defaults, so a case states just what its arguments change. A plain function
// pointer accepts only lambdas without captures.
Values with(void (*change)(Values&)) {
    Values v;
    change(v);
    return v;
}

struct AcceptedCase {
    // Goes into the generated test name, where GoogleTest requires unique names made of letters,
    // digits and underscores.
    const char* label;
    std::vector<std::string> args;
    Values expected;
};

std::ostream& operator<<(std::ostream& out, const AcceptedCase& c) {
    return out << c.label;
}

class AcceptedArguments : public testing::TestWithParam<AcceptedCase> {};

TEST_P(AcceptedArguments, SetsTheExpectedValues) {
    BuildLikeOptions fixture;
    // The list holds the arguments alone, without a program name in front; a leading "./tarnbuild"
    // would be a non-option and stop the parse at once.
    const cli::OptionSet::ParseResult result = fixture.options().parse(GetParam().args);
    EXPECT_EQ(result.outcome, Outcome::Parsed);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(fixture.values(), GetParam().expected);
}

// Cases that stop early still count as Parsed: whatever follows the stopping argument is left
// unread and is not reported.
INSTANTIATE_TEST_SUITE_P(
    Options, AcceptedArguments,
    testing::Values(
        AcceptedCase{"nothing_keeps_defaults", {}, Values{}},
        AcceptedCase{"one_dash", {"-prog", "p1", "-debug"}, with([](Values& v) {
                         v.prog = "p1";
                         v.debug = true;
                     })},
        AcceptedCase{"two_dashes", {"--prog", "p1", "--verbose", "--user", "me"}, with([](Values& v) {
                         v.prog = "p1";
                         v.verbose = true;
                         v.user = "me";
                     })},
        AcceptedCase{"attached_values", {"-prog=p1", "--user=me", "-userpass=a:b=c"}, with([](Values& v) {
                         v.prog = "p1";
                         v.user = "me";
                         // The value begins after the first equals sign, so "-userpass=a:b=c"
                         // splits into the name userpass and the value "a:b=c".
                         v.userpass = "a:b=c";
                     })},
        AcceptedCase{
            "next_argument_starting_with_a_dash", {"-pass", "-secret", "--o", "--x", "-url", "-"}, with([](Values& v) {
                // A text option without an attached value takes the next argument whatever it
                // looks like, so "-secret", "--x" and "-" are values here and not options.
                v.pass = "-secret";
                v.o = "--x";
                v.url = "-";
            })},
        AcceptedCase{"truth_option_never_takes_the_next_argument", {"-debug", "false", "-verbose"}, with([](Values& v) {
                         // The word "false" is not consumed by -debug. It is a non-option, so it
                         // also ends the parse, and -verbose keeps its default.
                         v.debug = true;
                     })},
        AcceptedCase{"truth_option_attached_false", {"-debug", "-debug=false"}, Values{}},
        AcceptedCase{"truth_option_attached_spellings",
                     {"-debug=T", "--verbose=1", "-verbose=True", "-debug=0", "-debug=TRUE"},
                     with([](Values& v) {
                         // The three -debug arguments are applied in turn, T, 0, TRUE, giving
                         // true, false, true; the last one decides.
                         v.debug = true;
                         v.verbose = true;
                     })},
        AcceptedCase{"truth_option_false_spellings", {"-debug", "-verbose", "-debug=f", "-verbose=FALSE"}, Values{}},
        AcceptedCase{"last_occurrence_wins", {"-prog", "a", "-prog", "b"}, with([](Values& v) { v.prog = "b"; })},
        AcceptedCase{"stops_at_a_non_option", {"-prog", "a", "extra", "-prog", "b", "-nosuch"}, with([](Values& v) {
                         // "extra" ends the parse, so prog is not changed to "b" and the undefined
                         // -nosuch raises no error.
                         v.prog = "a";
                     })},
        AcceptedCase{"stops_at_a_lone_dash", {"-debug", "-", "-verbose"}, with([](Values& v) { v.debug = true; })},
        AcceptedCase{"stops_at_an_empty_argument", {"-debug", "", "-verbose"}, with([](Values& v) { v.debug = true; })},
        AcceptedCase{"double_dash_is_consumed_and_stops", {"-verbose", "--", "-debug", "---bad"}, with([](Values& v) {
                         // If "--" did not end the options, -debug would be set and "---bad" would
                         // be a syntax error.
                         v.verbose = true;
                     })},
        AcceptedCase{"text_option_takes_double_dash_as_value", {"-o", "--", "-debug"}, with([](Values& v) {
                         // The same "--" is a plain value when a text option is waiting for one,
                         // so the parse goes on and reaches -debug.
                         v.o = "--";
                         v.debug = true;
                     })},
        AcceptedCase{"empty_attached_value", {"-url=", "--platform="}, with([](Values& v) {
                         v.url = "";
                         // An attached empty value counts as given: it replaces "mbed-lpc1768" and
                         // does not fall back to the default.
                         v.platform = "";
                     })},
        AcceptedCase{"empty_next_argument_as_value", {"-prog", "", "-debug"}, with([](Values& v) {
                         // An empty argument is accepted as the value of -prog, although in the
                         // place of an option it would stop the parse.
                         v.prog = "";
                         v.debug = true;
                     })},
        AcceptedCase{
            "equals_inside_a_value_from_the_next_argument", {"-user", "a=b"}, with([](Values& v) { v.user = "a=b"; })}),
    testsupport::CaseNameFrom<&AcceptedCase::label>{});

struct RejectedCase {
    const char* label;
    std::vector<std::string> args;
    Outcome outcome;
    // Compared in full, so wording and quoting matter. It is empty for a help request, which
    // carries no error.
    std::string message;
};

std::ostream& operator<<(std::ostream& out, const RejectedCase& c) {
    return out << c.label;
}

class RejectedArguments : public testing::TestWithParam<RejectedCase> {};

// The bound values are not compared, so these cases fix nothing about what an option in front of
// the failing argument leaves behind, such as -debug in {"-debug", "---"}.
TEST_P(RejectedArguments, ReportsTheOutcomeAndMessage) {
    BuildLikeOptions fixture;
    const cli::OptionSet::ParseResult result = fixture.options().parse(GetParam().args);
    EXPECT_EQ(result.outcome, GetParam().outcome);
    EXPECT_EQ(result.message, GetParam().message);
}

// A syntax error repeats the argument as typed, but messages about a named option show one dash
// even when two were given: "--nosuch=1" is reported as "-nosuch". A rejected truth value is
// quoted and escaped, so a line feed becomes \n and the byte 0xff becomes \xff. Help ends the
// parse before the later -nosuch is seen, but "-prog -h" consumes -h as a value, and there -nosuch
// is reached.
INSTANTIATE_TEST_SUITE_P(
    Options, RejectedArguments,
    testing::Values(
        RejectedCase{"three_dashes", {"---x"}, Outcome::Error, "bad flag syntax: ---x"},
        RejectedCase{"one_dash_equals", {"-=v"}, Outcome::Error, "bad flag syntax: -=v"},
        RejectedCase{"two_dashes_equals", {"--=v"}, Outcome::Error, "bad flag syntax: --=v"},
        RejectedCase{"bad_syntax_after_options", {"-debug", "---"}, Outcome::Error, "bad flag syntax: ---"},
        RejectedCase{"undefined", {"-nosuch"}, Outcome::Error, "flag provided but not defined: -nosuch"},
        RejectedCase{"undefined_with_value_and_two_dashes",
                     {"--nosuch=1"},
                     Outcome::Error,
                     "flag provided but not defined: -nosuch"},
        RejectedCase{"names_are_case_sensitive", {"-Debug"}, Outcome::Error, "flag provided but not defined: -Debug"},
        RejectedCase{"invalid_truth_value",
                     {"-debug=yes"},
                     Outcome::Error,
                     "invalid boolean value \"yes\" for -debug: parse error"},
        RejectedCase{"empty_truth_value",
                     {"--verbose="},
                     Outcome::Error,
                     "invalid boolean value \"\" for -verbose: parse error"},
        RejectedCase{"truth_value_is_quoted",
                     {"-debug=a\"b\\c\n\x01\xff"},
                     Outcome::Error,
                     "invalid boolean value \"a\\\"b\\\\c\\n\\x01\\xff\" for -debug: parse error"},
        RejectedCase{
            "text_option_last_without_value", {"-prog", "a", "--url"}, Outcome::Error, "flag needs an argument: -url"},
        RejectedCase{"h", {"-h"}, Outcome::HelpRequested, ""},
        RejectedCase{"help", {"-help"}, Outcome::HelpRequested, ""},
        RejectedCase{"help_two_dashes", {"--help"}, Outcome::HelpRequested, ""},
        RejectedCase{"h_two_dashes", {"--h"}, Outcome::HelpRequested, ""},
        RejectedCase{"h_with_value", {"-h=1"}, Outcome::HelpRequested, ""},
        RejectedCase{"help_after_options", {"-debug", "-help", "-nosuch"}, Outcome::HelpRequested, ""},
        RejectedCase{"help_as_a_value_is_not_a_request",
                     {"-prog", "-h", "-nosuch"},
                     Outcome::Error,
                     "flag provided but not defined: -nosuch"}),
    testsupport::CaseNameFrom<&RejectedCase::label>{});

TEST(OptionsParse, EveryTruthSpellingSetsItsValue) {
    struct Spelling {
        const char* text;
        bool meaning;
    };
    const Spelling spellings[] = {
        {"1", true},  {"t", true},  {"T", true},  {"TRUE", true},   {"true", true},   {"True", true},
        {"0", false}, {"f", false}, {"F", false}, {"FALSE", false}, {"false", false}, {"False", false},
    };
    for (const Spelling& spelling : spellings) {
        // Both the variable and the registered default begin as the opposite of the expected
        // value, so only the parsed spelling can make the check pass.
        bool debug = !spelling.meaning;
        cli::OptionSet options;
        options.addTruth("debug", &debug, !spelling.meaning, "debug mode");
        const std::string arg = std::string("-debug=") + spelling.text;
        EXPECT_EQ(options.parse({arg}).outcome, Outcome::Parsed) << arg;
        EXPECT_EQ(debug, spelling.meaning) << arg;
    }
    // Spellings are matched exactly: mixed case such as "tRUE", other numbers and surrounding
    // spaces are all refused.
    for (const char* wrong : {"yes", "tRUE", "2", " true", "true "}) {
        bool debug = false;
        cli::OptionSet options;
        options.addTruth("debug", &debug, false, "debug mode");
        EXPECT_EQ(options.parse({std::string("-debug=") + wrong}).outcome, Outcome::Error) << wrong;
    }
}

// Only a name without a definition of its own asks for help. Defining "help" leaves "h" undefined,
// so -h still gives HelpRequested on the same set.
TEST(OptionsParse, DefinedHelpOptionTakesPrecedenceOverTheHelpRequest) {
    bool help = false;
    cli::OptionSet options;
    options.addTruth("help", &help, false, "show help");
    EXPECT_EQ(options.parse({"-help"}).outcome, Outcome::Parsed);
    EXPECT_TRUE(help);
    EXPECT_EQ(options.parse({"-h"}).outcome, Outcome::HelpRequested);
}

// The clash is found while adding, before any parse, and depends on the name alone: the two calls
// have different target variables.
TEST(OptionsParse, DefiningAnOptionTwiceIsRejected) {
    std::string first;
    std::string second;
    cli::OptionSet options;
    options.addText("prog", &first, "", "program");
    EXPECT_THROW(options.addText("prog", &second, "", "program"), std::logic_error);
}

// Options are added as platform, o, debug and must be listed as debug, o, platform. Text options
// show the word "string" after the name, and a default that is empty or false is left out. Each
// help text stands on its own line after four spaces and a tab.
TEST(OptionsUsage, ListsOptionsSortedByNameWithDefaults) {
    bool debug = false;
    std::string o;
    std::string platform;
    cli::OptionSet options;
    options.addText("platform", &platform, "mbed-lpc1768", "platform");
    options.addText("o", &o, "", "save file name");
    options.addTruth("debug", &debug, false, "debug mode");
    EXPECT_EQ(options.usage("./tarnbuild"),
              "Usage of ./tarnbuild:\n"
              "  -debug\n"
              "    \tdebug mode\n"
              "  -o string\n"
              "    \tsave file name\n"
              "  -platform string\n"
              "    \tplatform (default \"mbed-lpc1768\")\n");
}

// In byte order 'A' (0x41) comes before 'b' (0x62) and 'z' (0x7a), whatever order the options were
// added in. The program name is printed as passed, path included.
TEST(OptionsUsage, SortsByByteOrderAndShowsATrueDefaultUnquoted) {
    bool zeta = false;
    bool Alpha = false;
    std::string beta;
    cli::OptionSet options;
    options.addTruth("zeta", &zeta, true, "last");
    options.addText("beta", &beta, "", "middle");
    options.addTruth("Alpha", &Alpha, false, "upper case sorts first");
    EXPECT_EQ(options.usage("/usr/bin/tarnrepo"),
              "Usage of /usr/bin/tarnrepo:\n"
              "  -Alpha\n"
              "    \tupper case sorts first\n"
              "  -beta string\n"
              "    \tmiddle\n"
              "  -zeta\n"
              "    \tlast (default true)\n");
}

struct QuotedDefaultCase {
    const char* label;
    std::string defaultValue;
    // Includes the surrounding quotes, since the test inserts it straight after "default ".
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const QuotedDefaultCase& c) {
    return out << c.label;
}

class QuotedDefaults : public testing::TestWithParam<QuotedDefaultCase> {};

TEST_P(QuotedDefaults, ShowsTheDefaultQuotedAndEscaped) {
    std::string value;
    cli::OptionSet options;
    options.addText("x", &value, GetParam().defaultValue, "help");
    // Escaping belongs to the usage text alone; the variable must receive the default byte for
    // byte.
    EXPECT_EQ(value, GetParam().defaultValue);
    EXPECT_EQ(options.usage("p"), "Usage of p:\n  -x string\n    \thelp (default " + GetParam().shown + ")\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, QuotedDefaults,
    testing::Values(QuotedDefaultCase{"quote_backslash_tab", "a\"b\\c\td", R"("a\"b\\c\td")"},
                    QuotedDefaultCase{"named_controls", "\a\b\f\n\r\v", R"("\a\b\f\n\r\v")"},
                    QuotedDefaultCase{"other_controls", std::string("\0\x1f\x7f", 3), R"("\x00\x1f\x7f")"},
                    QuotedDefaultCase{"printable_utf8_kept", "gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80",
                                      "\"gr\xc3\xbc\xc3\x9f \xe2\x82\xac \xf0\x9f\x98\x80\""},
                    QuotedDefaultCase{"invalid_utf8_bytes", "a\xff\xc3", R"("a\xff\xc3")"},
                    QuotedDefaultCase{"overlong_and_surrogate_encodings", "\xc0\xaf\xed\xa0\x80",
                                      R"("\xc0\xaf\xed\xa0\x80")"},
                    QuotedDefaultCase{"non_printable_code_points", "\xc2\x85\xc2\xa0\xe2\x80\x8b\xf3\xb0\x80\x80",
                                      R"("\u0085\u00a0\u200b\U000f0000")"}),
    testsupport::CaseNameFrom<&QuotedDefaultCase::label>{});

// parseOrExit needs a writable argv, as main() receives it.
class ArgvFixture {
public:
    explicit ArgvFixture(std::vector<std::string> args) : storage_(std::move(args)) {
        // Pointers are taken only after storage_ has its final contents. Adding or reassigning a
        // string later could move the characters and leave a pointer dangling.
        for (std::string& arg : storage_) pointers_.push_back(arg.data());
        // The language guarantees main() a null pointer at argv[argc], so the list ends with one
        // that argc() does not count.
        pointers_.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(storage_.size()); }
    char** argv() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    // Points into storage_, so a copied fixture would refer to the strings of the original.
    std::vector<char*> pointers_;
};

class ParseOrExit : public testing::Test {
protected:
    ParseOrExit() {
        options_.addTruth("debug", &debug_, false, "debug mode");
        options_.addText("prog", &prog_, "mbed_blinky", "program name");
    }

    // Bound by address in the constructor body, which runs after the members are initialised, so
    // the defaults written there are the ones that remain.
    bool debug_ = false;
    std::string prog_;
    cli::OptionSet options_;
};

// The first argv entry must be skipped as the program name: parsed as an argument it would end the
// parse, and neither option would be set.
TEST_F(ParseOrExit, ReturnsWithValuesSetWhenParsingSucceeds) {
    ArgvFixture args({"./tarnbuild", "-debug", "--prog", "p1"});
    cli::parseOrExit(options_, args.argc(), args.argv());
    EXPECT_TRUE(debug_);
    EXPECT_EQ(prog_, "p1");
}

// EXPECT_EXIT runs the call in a child process and matches its stderr against a regular
// expression, hence the escaped dot and parentheses. The pattern is anchored at both ends, so
// nothing may come before the message or after the usage text.
TEST_F(ParseOrExit, ErrorWritesMessageAndUsageThenExitsWithTwo) {
    ArgvFixture args({"./tarnbuild", "-nosuch"});
    EXPECT_EXIT(cli::parseOrExit(options_, args.argc(), args.argv()), testing::ExitedWithCode(2),
                "^flag provided but not defined: -nosuch\n"
                "Usage of \\./tarnbuild:\n"
                "  -debug\n"
                "    \tdebug mode\n"
                "  -prog string\n"
                "    \tprogram name \\(default \"mbed_blinky\"\\)\n$");
}

// The anchor at the start shows that no error message precedes the usage text. The end is left
// open, so only the first option is checked here.
TEST_F(ParseOrExit, HelpWritesUsageAloneThenExitsWithTwo) {
    ArgvFixture args({"bin/tarnrepo", "--help"});
    EXPECT_EXIT(cli::parseOrExit(options_, args.argc(), args.argv()), testing::ExitedWithCode(2),
                "^Usage of bin/tarnrepo:\n  -debug\n");
}

}  // namespace
