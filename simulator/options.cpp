/*
 * Turns the argument list into a SettingsOutcome: Settings to run with, or the reason not to.
 * Parsing binds some options straight to Settings and the rest to local strings, which are
 * converted and checked before they are copied in. Help, a syntax error and the version request
 * return early, in that order, so none of them depends on valid option values. After that the
 * first failed check supplies the message, and an empty message at the end is what makes the
 * outcome Ready.
 */
#include "simulator/options.hpp"

#include <charconv>
#include <optional>
#include <utility>
#include <variant>

#include "cli/options.hpp"

namespace tarnsim {
namespace {

constexpr int highestPort = 65535;
constexpr int mostPolls = 100;

// Accepts the text only if all of it is one decimal number within both bounds, the bounds
// included. "80x" fails because parsing stops at the x, before the end of the text. The error test
// matters by itself: for "" and for "99999999999" std::from_chars leaves value at 0 with end at
// the end of the text, so without that test both would pass as port 0.
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < lowest || value > highest) {
        return std::nullopt;
    }
    return value;
}

// For -port 70000 this gives: invalid value "70000" for -port: not a whole number from 0 to 65535.
std::string outOfRange(const std::string& name, const std::string& value, int lowest, int highest) {
    return "invalid value \"" + value + "\" for -" + name + ": not a whole number from " + std::to_string(lowest) +
           " to " + std::to_string(highest);
}

// The checks that need more than one option; empty when all is well.
std::string accountProblem(const Settings& settings) {
    // Each half of the pair is tested without the other first, so the last test can look at the
    // user alone: by then user and passwordVariable are both set or both empty. Giving the pair
    // together with an accounts file is accepted.
    if (!settings.user.empty() && settings.passwordVariable.empty()) {
        return "-user needs -pass, the name of the environment variable that holds the password";
    }
    if (settings.user.empty() && !settings.passwordVariable.empty()) return "-pass needs -user";
    if (settings.user.empty() && settings.accountsFile.empty()) {
        return "no account: give -user and -pass, or -accounts FILE";
    }
    return {};
}

}  // namespace

// Failures are reported through the outcome's kind and message. On Error the settings may be
// partly or even wholly filled in, so callers must look at kind before using them.
SettingsOutcome parseSettings(const std::vector<std::string>& args, std::string_view program) {
    SettingsOutcome outcome;
    Settings& settings = outcome.settings;
    // These values need conversion or a check before they fit their Settings field. Port and polls
    // stay text so that a bad number can be quoted back as typed; their defaults "0" and "3" pass
    // through the same range checks.
    std::string port, polls, caFile, accountsFile, readyFile, faults;
    bool version = false;

    cli::OptionSet options;
    options.addText("host", &settings.host, "127.0.0.1", "address to listen on");
    options.addText("port", &port, "0", "port to listen on; 0 picks a free one");
    options.addTruth("plain", &settings.plain, false, "serve plain HTTP instead of HTTPS");
    options.addText("ca-file", &caFile, "",
                    "file to write the CA certificate to (default: ca.pem in a new temporary directory)");
    options.addText("user", &settings.user, "", "user name of the account");
    options.addText("pass", &settings.passwordVariable, "",
                    "name of the environment variable that holds the account's password");
    options.addText("accounts", &accountsFile, "", "file of accounts, one user:password per line");
    options.addText("polls", &polls, "3", "status polls a compile takes to complete");
    options.addText("ready-file", &readyFile, "",
                    "file to write the base address and CA file to once listening (written whole, by renaming)");
    options.addText("fault", &faults, "",
                    "scripted faults, comma-separated: ROUTE[:nth=N|:every=N|:fraction=F[:seed=S]]:ACTION "
                    "(status=CODE, close, delay=TIME, trickle=BYTES/TIME) or compile[@PLATFORM]:takes=TIME|never[:fails] "
                    "or compile[@PLATFORM]:fails");
    options.addTruth("version", &version, false, "print the version and exit");

    const auto parsed = options.parse(args);
    // Filled in before the first return, so every outcome carries the usage listing, whatever its
    // kind.
    outcome.usage = options.usage(program);
    if (parsed.outcome == cli::OptionSet::Outcome::HelpRequested) {
        outcome.kind = SettingsOutcome::Kind::HelpRequested;
        return outcome;
    }
    // Error is assumed from here on, so a branch below only has to set a message; the kind changes
    // for a version request or when no message was set.
    outcome.kind = SettingsOutcome::Kind::Error;
    if (parsed.outcome == cli::OptionSet::Outcome::Error) {
        outcome.message = parsed.message;
        return outcome;
    }
    if (version) {
        outcome.kind = SettingsOutcome::Kind::VersionRequested;
        return outcome;
    }
    // Holds either the parsed script or a string describing what is wrong with it; the chain below
    // tells them apart with std::get_if.
    auto script = parseFaultScript(faults);
    const auto portNumber = wholeNumber(port, 0, highestPort);
    const auto pollCount = wholeNumber(polls, 1, mostPolls);
    // Only the first problem found is reported. The final branch is reached once all the others
    // have been ruled out, which is what makes dereferencing both numbers and taking the
    // FaultScript out of the variant valid there.
    if (!portNumber) {
        outcome.message = outOfRange("port", port, 0, highestPort);
    } else if (!pollCount) {
        outcome.message = outOfRange("polls", polls, 1, mostPolls);
    } else if (settings.host.empty()) {
        outcome.message = "-host is empty";
    } else if (settings.plain && !caFile.empty()) {
        outcome.message = "-ca-file has no use with -plain";
    } else if (const auto* problem = std::get_if<std::string>(&script)) {
        outcome.message = "invalid value for -fault: " + *problem;
    } else {
        settings.faults = std::move(std::get<FaultScript>(script));
        settings.readyFile = readyFile;
        // The words from the first unparsed one onward become the command; if the options use up
        // all the arguments, the range is empty and so is the command.
        settings.command.assign(args.begin() + static_cast<std::ptrdiff_t>(parsed.firstUnparsed), args.end());
        settings.port = *portNumber;
        settings.polls = *pollCount;
        settings.caFile = caFile;
        settings.accountsFile = accountsFile;
        // Must follow the accountsFile assignment, since the check reads it from settings. A
        // complaint here leaves the kind at Error although the settings are filled in.
        outcome.message = accountProblem(settings);
    }
    if (outcome.message.empty()) outcome.kind = SettingsOutcome::Kind::Ready;
    return outcome;
}

}  // namespace tarnsim
