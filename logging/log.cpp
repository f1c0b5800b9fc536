#include "logging/log.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/console.hpp"
#include "text/redaction.hpp"
#include "text/visible_text.hpp"

namespace logging {
namespace {

std::string timestampPrefix() {
    std::time_t now = std::time(nullptr);
    const std::tm local = platform::localTime(now);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, length);
}

}  // namespace

void logLine(std::string_view text) {
    if (text.ends_with('\n')) text.remove_suffix(1);
    const std::string shown = text::redactPasswords(text);
    std::string line = timestampPrefix();
    line += platform::isTerminal(stderr) ? text::escapeControls(shown) : text::escapeLineBreaks(shown);
    line.push_back('\n');
    std::fflush(stdout);
    // One write for the whole line, so that lines never interleave.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void fatal(std::string_view text) {
    logLine(text);
    std::fflush(stdout);
    // No clean-up runs after a fatal log: the process ends where it failed.
    std::_Exit(1);
}

void printLine(std::string_view text) {
    std::string line = text::redactPasswords(text);
    if (platform::isTerminal(stdout)) line = text::escapeControls(line);
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    std::exit(status);  // lets LeakSanitizer check the run at exit
#else
    // Everything printed is out; the libraries' exit handlers would only
    // free what the system reclaims anyway, at a measurable cost per run.
    std::_Exit(status);
#endif
}

}  // namespace logging
