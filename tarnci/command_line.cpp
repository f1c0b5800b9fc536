/*
 * Declares the command line's options and turns their raw text into checked settings.
 * defineOptions binds each option to a field of OptionValues; once those are filled, checkSettings
 * parses and range-checks them into a Settings. Problems travel as strings, where an empty one
 * means success, and the first one found ends the checking. When a problem is set, the settings
 * beside it may be only partly filled and are not to be used.
 */
#include "tarnci/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include "tarnci/duration.hpp"

namespace tarnci {
namespace {

constexpr int mostJobs = 32;
constexpr int mostRetries = 10;

// Keeps empty items, so that checkPlatforms can refuse them: "a,,b" gives "a", "" and "b", a
// trailing comma gives a last empty item, and an empty text gives one empty item rather than none.
std::vector<std::string> splitList(const std::string& text) {
    std::vector<std::string> items;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t comma = text.find(',', begin);
        items.push_back(text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        if (comma == std::string::npos) return items;
        begin = comma + 1;
    }
}

// The bounds are inclusive. The value is read as an int first, so "-1" parses and then fails the
// range, while a number too large for an int fails in from_chars.
std::optional<int> wholeNumber(const std::string& text, int lowest, int highest) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character it cannot use and still reports success, so the end
    // has to be compared too: "4x" would otherwise pass as 4. It skips no white space and takes no
    // plus sign, so " 4" and "+4" are refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

std::optional<ReportFormat> formatNamed(const std::string& name) {
    if (name == "text") return ReportFormat::Text;
    if (name == "json") return ReportFormat::Json;
    if (name == "github") return ReportFormat::Github;
    if (name == "junit") return ReportFormat::Junit;
    return std::nullopt;
}

std::string invalid(const std::string& option, const std::string& value, const std::string& expected) {
    return "invalid value \"" + value + "\" for -" + option + ": " + expected;
}

// Takes a duration option into `into`; the problem, or "".
std::string takeDuration(const std::string& option, const std::string& value, std::chrono::milliseconds& into,
                         std::chrono::milliseconds shortest) {
    const auto parsed = parseDuration(value);
    // parseDuration has already applied the upper limit of a day, so only the lower one is tested
    // here. On a refusal `into` keeps its former value.
    if (!parsed || *parsed < shortest) {
        return invalid(
            option, value,
            "a duration such as 500ms, 45s, 10m or 2h, at least " + describeDuration(shortest) + " and at most a day");
    }
    into = *parsed;
    return {};
}

std::string checkPlatforms(const std::string& list, std::vector<std::string>& into) {
    std::set<std::string> seen;
    for (std::string& platform : splitList(list)) {
        if (!usableAsDirectoryName(platform)) {
            return invalid("platforms", platform,
                           "each board must be a name that can be a directory (no \"/\", \"\\\", \":\" or control "
                           "character, not empty, \".\" or \"..\")");
        }
        // The set takes a copy, so `platform` is still whole for the message here and for the move
        // below. Names are compared exactly: "A" and "a" count as two boards.
        if (!seen.insert(platform).second) return invalid("platforms", platform, "a board given twice");
        into.push_back(std::move(platform));
    }
    return {};
}

}  // namespace

void defineOptions(cli::OptionSet& options, OptionValues& values) {
    cli::defineServiceOptions(options, values.service);
    options.addText("netrc", &values.netrc, "", "netrc file with the password for the host of the api url");
    options.addText("prog", &values.prog, "mbed_blinky", "program name or Repo URL");
    options.addText("platforms", &values.platforms, "mbed-lpc1768", "boards to compile for, comma-separated");
    options.addText("out-dir", &values.outputDirectory, ".", "directory for the binaries, one subdirectory per board");
    // Numbers and durations are bound as text, so that checkSettings can quote a bad one as it was
    // typed. The ranges in these help texts repeat mostJobs and mostRetries by hand and must be
    // changed along with them, and the defaults must pass the same checks as typed values.
    options.addText("jobs", &values.jobs, "4", "compiles at once (1 to 32)");
    options.addText("limit", &values.limit, "10m", "time limit of one compile; then it is cancelled");
    options.addText("interval", &values.interval, "3s", "pause between status polls");
    options.addText("deadline", &values.deadline, "30m", "time limit of the whole run");
    options.addText("retries", &values.retries, "3", "retries of a request after a transient failure (0 to 10)");
    options.addText("backoff", &values.backoff, "1s", "wait before the first retry, doubled for each further one");
    options.addText("format", &values.format, "text", "report: text, json, github or junit");
    options.addTruth("verbose", &values.verbose, false, "verbose mode");
    options.addTruth("version", &values.version, false, "print the version and exit");
}

bool usableAsDirectoryName(const std::string& platform) {
    if (platform.empty() || platform == "." || platform == "..") return false;
    return std::none_of(platform.begin(), platform.end(), [](char c) {
        // Where char is signed, the bytes of a non-ASCII UTF-8 name are negative and would count
        // as below 0x20; as unsigned values they are 0x80 or more and pass.
        const auto byte = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f;
    });
}

SettingsCheck checkSettings(const OptionValues& values) {
    SettingsCheck check;
    Settings& settings = check.settings;
    settings.service = values.service;
    settings.netrc = values.netrc;
    settings.prog = values.prog;
    settings.outputDirectory = values.outputDirectory;
    settings.verbose = values.verbose;
    settings.version = values.version;
    // Asking for the version skips the checks below, so it works even beside an invalid option.
    // The jobs, limits, format and boards then hold only their initial values.
    if (settings.version) return check;

    using std::chrono::milliseconds;
    const auto jobs = wholeNumber(values.jobs, 1, mostJobs);
    const auto retries = wholeNumber(values.retries, 0, mostRetries);
    const auto format = formatNamed(values.format);
    std::string& problem = check.problem;
    if (!jobs) {
        problem = invalid("jobs", values.jobs, "a whole number from 1 to " + std::to_string(mostJobs));
    } else if (!retries) {
        problem = invalid("retries", values.retries, "a whole number from 0 to " + std::to_string(mostRetries));
    } else if (!format) {
        problem = invalid("format", values.format, "text, json, github or junit");
    } else if (values.outputDirectory.empty()) {
        problem = "-out-dir is empty";
    } else {
        settings.jobs = *jobs;
        settings.retries = *retries;
        settings.format = *format;
        // From here each check runs only while `problem` is empty, so a later success cannot wipe
        // out an earlier message. The limit and the deadline must be at least 1 ms, whereas an
        // interval or a backoff of 0 is accepted and means no pause.
        problem = takeDuration("limit", values.limit, settings.limit, milliseconds(1));
        if (problem.empty()) problem = takeDuration("interval", values.interval, settings.interval, milliseconds(0));
        if (problem.empty()) problem = takeDuration("deadline", values.deadline, settings.deadline, milliseconds(1));
        if (problem.empty()) problem = takeDuration("backoff", values.backoff, settings.backoff, milliseconds(0));
        if (problem.empty()) problem = checkPlatforms(values.platforms, settings.platforms);
    }
    return check;
}

}  // namespace tarnci
