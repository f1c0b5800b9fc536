// Parses argument lists made from arbitrary bytes (split on NUL into a program
// path and its arguments, as argv arrives) with tarnbuild's nine options.
//
// Properties: no crash or undefined behaviour; only an error carries a
// message, and it is one of the four forms, naming an argument or option that
// fits it; the usage listing always starts "Usage of PROGRAM:".
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "cli/options.hpp"
#include "fuzz/fuzz_check.hpp"
#include "tarnbuild/command_line.hpp"

namespace {

using tarnfuzz::check;
using Outcome = cli::OptionSet::Outcome;

constexpr std::string_view textOptions[] = {"userpass", "pass", "user", "prog", "platform", "o", "url"};
constexpr std::string_view truthOptions[] = {"debug", "verbose"};

// tarnbuild's own options, bound to their values.
struct BuildOptions {
    tarnbuild::CommandLine values;
    cli::OptionSet options;

    BuildOptions() { tarnbuild::defineOptions(options, values); }
};

template <std::size_t N>
bool isOneOf(std::string_view name, const std::string_view (&names)[N]) {
    for (std::string_view candidate : names) {
        if (name == candidate) {
            return true;
        }
    }
    return false;
}

bool isDefined(std::string_view name) {
    return isOneOf(name, textOptions) || isOneOf(name, truthOptions);
}

std::vector<std::string> splitOnNul(std::string_view bytes) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t end = bytes.find('\0'); end != std::string_view::npos; end = bytes.find('\0', start)) {
        args.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    args.emplace_back(bytes.substr(start));
    return args;
}

bool hasArgument(const std::vector<std::string>& args, std::string_view arg) {
    for (const std::string& candidate : args) {
        if (candidate == arg) {
            return true;
        }
    }
    return false;
}

// Each form must name what it complains about, and that must fit the form.
void checkErrorMessage(const std::vector<std::string>& args, std::string_view message) {
    constexpr std::string_view undefinedOption = "flag provided but not defined: -";
    constexpr std::string_view badSyntax = "bad flag syntax: ";
    constexpr std::string_view noArgument = "flag needs an argument: -";
    constexpr std::string_view badTruth = "invalid boolean value ";
    const std::string text(message);
    if (message.starts_with(undefinedOption)) {
        const std::string_view name = message.substr(undefinedOption.size());
        check(!name.empty() && !isDefined(name) && name != "h" && name != "help",
              "an undefined option is named as such", text);
    } else if (message.starts_with(badSyntax)) {
        const std::string_view arg = message.substr(badSyntax.size());
        check(arg.starts_with('-') && hasArgument(args, arg), "bad syntax names an argument given", text);
    } else if (message.starts_with(noArgument)) {
        const std::string_view name = message.substr(noArgument.size());
        const bool givenLast =
            !args.empty() && (args.back() == "-" + std::string(name) || args.back() == "--" + std::string(name));
        check(isOneOf(name, textOptions) && givenLast, "a missing value is a text option's, given last", text);
    } else {
        check(message.starts_with(badTruth) &&
                  (message.ends_with(" for -debug: parse error") || message.ends_with(" for -verbose: parse error")),
              "an error message is one of the four forms", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Like argv: the program path first, then the arguments.
    const std::vector<std::string> argv = splitOnNul({reinterpret_cast<const char*>(data), size});
    const std::string& program = argv.front();
    const std::vector<std::string> args(argv.begin() + 1, argv.end());
    BuildOptions build;
    const cli::OptionSet::ParseResult result = build.options.parse(args);
    if (result.outcome == Outcome::Error) {
        checkErrorMessage(args, result.message);
    } else {
        check(result.message.empty(), "only an error carries a message", result.message);
    }

    const std::string usage = build.options.usage(program);
    check(usage.starts_with("Usage of " + program + ":\n"), "usage starts with its heading", usage);
    return 0;
}
