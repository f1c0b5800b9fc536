// tarnci's options: the five every program of ours takes (account, base
// address, debug mode), the password file, what to compile and for which
// boards, where the binaries go, the limits, the retries and the report.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/options.hpp"
#include "cli/service_options.hpp"

namespace tarnci {

enum class ReportFormat { Text, Json, Github, Junit };

struct Settings {
    cli::ServiceOptions service{};
    std::string netrc{};  // a netrc file to take the password from; empty: none
    std::string prog{};
    std::vector<std::string> platforms{};
    std::string outputDirectory{};
    int jobs = 4;
    std::chrono::milliseconds limit{};     // per compile, from its start
    std::chrono::milliseconds interval{};  // between status polls
    std::chrono::milliseconds deadline{};  // the whole run, from the start of the first compile
    int retries = 3;                       // per request, after its first try
    std::chrono::milliseconds backoff{};   // the wait before the first retry; doubled for each further one
    ReportFormat format = ReportFormat::Text;
    bool verbose = false;
    bool version = false;
};

// The raw option values, bound to the option set.
struct OptionValues {
    cli::ServiceOptions service{};
    std::string netrc, prog, platforms, outputDirectory, jobs, limit, interval, deadline, retries, backoff, format{};
    bool verbose = false;
    bool version = false;
};

void defineOptions(cli::OptionSet& options, OptionValues& values);

// The settings the values give, or the reason they are unusable (a usage
// error: one line, without line feed).
struct SettingsCheck {
    Settings settings;
    std::string problem{};
};
SettingsCheck checkSettings(const OptionValues& values);

// Whether `platform` can name a board's directory: not empty, not "." or
// "..", no slash, backslash, colon or control character.
bool usableAsDirectoryName(const std::string& platform);

}  // namespace tarnci
