// Option parsing for tarnbuild and tarnrepo; see options.hpp for the rules.
// The messages and the usage listing are fixed texts: scripts match them
// byte for byte, so their wording and quoting never change.
#include "cli/options.hpp"

#include "text/ascii.hpp"
#include "text/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

namespace cli {
namespace {

// ---- Quoting a default value for the usage listing ------------------------

using text::appendHex;
using text::DecodedRune;
using text::decodeUtf8;

// Non-ASCII code points shown escaped rather than as they are, so a listing
// never hides or reorders text: C1 controls, spaces other than U+0020,
// line/paragraph separators, common format characters and the
// non-characters at the end of the basic plane.
bool isPrintableNonAscii(char32_t c) {
    struct Range {
        char32_t first;
        char32_t last;
    };
    static constexpr Range hidden[] = {
        {0x0080, 0x00A0}, {0x00AD, 0x00AD}, {0x061C, 0x061C}, {0x1680, 0x1680},    {0x180E, 0x180E},
        {0x2000, 0x200F}, {0x2028, 0x202F}, {0x205F, 0x206F}, {0x3000, 0x3000},    {0xD800, 0xF8FF},
        {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xFFFE, 0xFFFF}, {0xF0000, 0x10FFFF},
    };
    for (const Range& range : hidden) {
        if (c >= range.first && c <= range.last) return false;
    }
    return true;
}

void appendAsciiEscaped(std::string& out, char c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\a': out += "\\a"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\v': out += "\\v"; return;
        default: break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20U || byte == 0x7FU) {
        out += "\\x";
        appendHex(out, byte, 2);
    } else {
        out += c;
    }
}

std::string quote(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        const DecodedRune rune = decodeUtf8(text);
        if (rune.length == 0) {
            out += "\\x";
            appendHex(out, static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (rune.length == 1) {
            appendAsciiEscaped(out, text[0]);
        } else if (isPrintableNonAscii(rune.codePoint)) {
            out += text.substr(0, rune.length);
        } else if (rune.codePoint < 0x10000) {
            out += "\\u";
            appendHex(out, rune.codePoint, 4);
        } else {
            out += "\\U";
            appendHex(out, rune.codePoint, 8);
        }
        text.remove_prefix(rune.length);
    }
    out += '"';
    return out;
}

// ---- Reading one argument ---------------------------------------------------

enum class ArgumentKind { Stop, StopAfterThis, BadSyntax, Option };

struct Argument {
    ArgumentKind kind = ArgumentKind::Stop;
    std::string name;
    std::optional<std::string> attachedValue;
};

Argument classify(const std::string& arg) {
    if (arg.size() < 2 || arg[0] != '-') return {ArgumentKind::Stop, {}, {}};
    if (arg == "--") return {ArgumentKind::StopAfterThis, {}, {}};
    const std::size_t dashes = arg[1] == '-' ? 2 : 1;
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
        return {ArgumentKind::BadSyntax, {}, {}};
    }
    // Searching from the second character keeps "=" out of the name's start,
    // which the syntax check above has already rejected.
    const std::size_t equals = name.find('=', 1);
    if (equals == std::string::npos) return {ArgumentKind::Option, std::move(name), {}};
    std::string value = name.substr(equals + 1);
    name.resize(equals);
    return {ArgumentKind::Option, std::move(name), std::move(value)};
}

std::optional<bool> parseTruthValue(std::string_view text) {
    for (std::string_view yes : {"1", "t", "T", "TRUE", "true", "True"}) {
        if (text == yes) return true;
    }
    for (std::string_view no : {"0", "f", "F", "FALSE", "false", "False"}) {
        if (text == no) return false;
    }
    return std::nullopt;
}

OptionSet::ParseResult failure(std::string message) {
    return {OptionSet::Outcome::Error, std::move(message)};
}

}  // namespace

void OptionSet::addText(std::string name, std::string* value, std::string defaultValue, std::string help) {
    if (options_.contains(name)) throw std::logic_error("option defined twice: " + name);
    *value = defaultValue;
    options_.emplace(std::move(name), Option{true, value, nullptr, std::move(defaultValue), std::move(help)});
}

void OptionSet::addTruth(std::string name, bool* value, bool defaultValue, std::string help) {
    if (options_.contains(name)) throw std::logic_error("option defined twice: " + name);
    *value = defaultValue;
    // A true default is remembered as text so usage() can show it; false shows nothing.
    options_.emplace(std::move(name), Option{false, nullptr, value, defaultValue ? "true" : "", std::move(help)});
}

OptionSet::ParseResult OptionSet::parse(const std::vector<std::string>& args) {
    for (std::size_t next = 0; next < args.size();) {
        const std::string& arg = args[next++];
        Argument parsed = classify(arg);
        switch (parsed.kind) {
            case ArgumentKind::Stop: return {Outcome::Parsed, {}, next - 1};
            case ArgumentKind::StopAfterThis: return {Outcome::Parsed, {}, next};
            case ArgumentKind::BadSyntax: return failure("bad flag syntax: " + arg);
            case ArgumentKind::Option: break;
        }
        const auto found = options_.find(parsed.name);
        if (found == options_.end()) {
            if (parsed.name == "h" || parsed.name == "help") return {Outcome::HelpRequested, {}};
            return failure("flag provided but not defined: -" + parsed.name);
        }
        const Option& option = found->second;
        if (!option.isText) {
            const std::optional<bool> truth = parsed.attachedValue ? parseTruthValue(*parsed.attachedValue) : true;
            if (!truth) {
                return failure("invalid boolean value " + quote(*parsed.attachedValue) + " for -" + parsed.name +
                               ": parse error");
            }
            *option.truth = *truth;
        } else if (parsed.attachedValue) {
            *option.text = std::move(*parsed.attachedValue);
        } else if (next < args.size()) {
            // The next argument is the value whatever it looks like, even "--".
            *option.text = args[next++];
        } else {
            return failure("flag needs an argument: -" + parsed.name);
        }
    }
    return {Outcome::Parsed, {}, args.size()};
}

std::string OptionSet::usage(std::string_view program) const {
    std::string out = "Usage of ";
    out += program;
    out += ":\n";
    for (const auto& [name, option] : options_) {
        out += "  -" + name + (option.isText ? " string" : "") + "\n    \t" + option.help;
        if (!option.defaultText.empty()) {
            // Truth defaults are shown bare ("true"); text defaults are quoted.
            out += " (default " + (option.isText ? quote(option.defaultText) : option.defaultText) + ")";
        }
        out += "\n";
    }
    return out;
}

void parseOrExit(OptionSet& options, int argc, char** argv) {
    const std::string program = argc > 0 ? argv[0] : "";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    const OptionSet::ParseResult result = options.parse(args);
    if (result.outcome == OptionSet::Outcome::Parsed) return;
    std::string report;
    if (result.outcome == OptionSet::Outcome::Error) report = result.message + "\n";
    report += options.usage(program);
    // Anything already printed to standard output must come first when both
    // streams share one pipe; standard error itself is unbuffered.
    std::fflush(stdout);
    std::fputs(report.c_str(), stderr);
    std::exit(2);
}

}  // namespace cli
