/*
 * Turns board events into output lines and, when standard error is a terminal, keeps a block of
 * live lines below them. One mutex guards the board states and the block: a method that writes
 * takes it, erases the block, writes its line and draws the block again, while a ticker thread
 * redraws it so that running times advance. finish() ends the ticker and the block before it
 * writes the report, so it belongs after the last event.
 */
#include "tarnci/reporter.hpp"

#include <cstdio>

#include "logging/log.hpp"
#include "platform/console.hpp"
#include "tarnbuild/message_render.hpp"
#include "tarnci/duration.hpp"
#include "tarnci/escaping.hpp"
#include "text/secret_set.hpp"
#include "text/visible_text.hpp"

namespace tarnci {
namespace {

using namespace std::chrono_literals;

// A live line is cut to this many bytes, so that it never wraps on a
// terminal of ordinary width and the block can be redrawn in place.
constexpr std::size_t liveLineWidth = 72;

std::string prefixed(const std::string& platform, std::string_view line) {
    return "[" + platform + "] " + std::string(line);
}

// "::warning file=main.cpp,line=12,col=9,title=K64F::unused variable"
std::string annotation(const std::string& platform, const tarnlink::NewMessages& message) {
    // Severity goes in unescaped, which holds because message() calls this only after
    // isAnnotated() has found it to be "error" or "warning".
    std::string command = "::" + message.Severity + " file=" + githubProperty(message.File);
    if (!message.Line.empty()) command += ",line=" + githubProperty(message.Line);
    if (message.Col > 0) command += ",col=" + std::to_string(message.Col);
    command += ",title=" + githubProperty(platform);
    return command + "::" + githubData(message.Message);
}

bool isAnnotated(const tarnlink::NewMessages& message) {
    return !message.Message.empty() && !message.File.empty() &&
           (message.Severity == "error" || message.Severity == "warning");
}

}  // namespace

// Both arguments are kept as references, so they must outlive the reporter.
Reporter::Reporter(const Settings& settings, const text::SecretSet& secrets)
    : settings_(settings), secrets_(secrets), order_(settings.platforms) {
    // Creates each board's entry up front, so that the first drawing shows it as "queued".
    for (const std::string& platform : order_) states_[platform];
    live_ = platform::isTerminal(stderr);
    if (!live_) return;
    // Needs no lock: the ticker does not exist yet.
    liveDraw();
    ticker_ = std::jthread([this](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Sleeps without the lock, so events are not held up. A stop request is noticed only
            // after the sleep and one more redraw.
            std::this_thread::sleep_for(250ms);
            const std::lock_guard lock(mutex_);
            liveErase();
            liveDraw();
        }
    });
}

Reporter::~Reporter() {
    // Assigning an empty jthread requests the stop and joins, so the ticker is gone before the
    // members it uses are destroyed.
    ticker_ = {};
}

void Reporter::phase(const std::string& platform, std::string_view what) {
    const std::lock_guard lock(mutex_);
    LiveState& state = states_[platform];
    // The clock restarts only when the text changes, so a board that reports "polling" again and
    // again shows the time since the first of them.
    if (state.what != what) state.since = std::chrono::steady_clock::now();
    state.what = what;
}

void Reporter::message(const std::string& platform, const tarnlink::NewMessages& message) {
    const ReportFormat format = settings_.format;
    if (format == ReportFormat::Json || format == ReportFormat::Junit) return;
    // A message without a file, or of another severity, falls through to the plain line.
    if (format == ReportFormat::Github && isAnnotated(message)) return printOut(annotation(platform, message));
    std::string line = tarnbuild::renderMessage(message, settings_.verbose);
    if (line.empty()) return;
    // Drops the last character unseen; on an empty string that would be undefined, hence the
    // return above.
    line.pop_back();
    printOut(prefixed(platform, line));
}

void Reporter::taskStatus(const std::string& platform, const std::string& status) {
    if (settings_.format == ReportFormat::Json || settings_.format == ReportFormat::Junit) return;
    printOut(prefixed(platform, status));
}

void Reporter::note(const std::string& platform, const std::string& line) {
    const std::lock_guard lock(mutex_);
    liveErase();
    logging::logLine(secrets_, prefixed(platform, line));
    liveDraw();
}

void Reporter::finished(const BoardResult& result) {
    const std::lock_guard lock(mutex_);
    LiveState& state = states_[result.platform];
    state.what = std::string(statusName(result.status)) + " in " + describeDuration(result.elapsed);
}

void Reporter::finish(const RunSummary& summary) {
    // The ticker must be joined before the lock is taken: it locks the same mutex on its way out,
    // so joining under the lock would deadlock.
    ticker_ = {};
    {
        const std::lock_guard lock(mutex_);
        liveErase();
        // From here on liveErase() and liveDraw() return at once, so nothing is drawn into the
        // report.
        live_ = false;
    }
    std::vector<std::string> lines;
    switch (settings_.format) {
        case ReportFormat::Text: lines = summaryTable(summary); break;
        case ReportFormat::Github:
            lines = githubBoardErrors(summary);
            for (std::string& row : summaryTable(summary)) lines.push_back(std::move(row));
            break;
        case ReportFormat::Json: lines = jsonReport(summary); break;
        case ReportFormat::Junit: lines = junitReport(summary); break;
    }
    for (const std::string& line : lines) logging::printLine(secrets_, line);
}

// The mutex is not recursive, so callers must not hold it.
void Reporter::printOut(const std::string& line) {
    const std::lock_guard lock(mutex_);
    liveErase();
    logging::printLine(secrets_, line);
    liveDraw();
}

void Reporter::liveErase() {
    // With no rows drawn it has to return: terminals read a count of 0 as 1 and would clear a line
    // above the block.
    if (!live_ || drawnLines_ == 0) return;
    // Up to the block's first line, then clear to the end of the screen.
    std::fprintf(stderr, "\x1b[%zuF\x1b[J", drawnLines_);
    std::fflush(stderr);
    drawnLines_ = 0;
}

void Reporter::liveDraw() {
    if (!live_) return;
    const auto now = std::chrono::steady_clock::now();
    std::string block;
    for (const std::string& platform : order_) {
        const LiveState& state = states_[platform];
        std::string line = "  " + platform + "  " + state.what;
        // Only these exact texts get a running time; a finished board's text already holds its
        // duration.
        if (state.what == "polling" || state.what == "starting" || state.what == "waiting to retry") {
            line += ' ';
            line += describeDuration(std::chrono::duration_cast<std::chrono::milliseconds>(now - state.since));
        }
        std::string shown = text::escapeControls(line);
        // The cut follows the escaping, which can lengthen a line, and precedes the line feed, so
        // each board takes one row, as drawnLines_ assumes.
        if (shown.size() > liveLineWidth) shown.resize(liveLineWidth);
        block += shown + "\n";
    }
    std::fputs(block.c_str(), stderr);
    std::fflush(stderr);
    drawnLines_ = order_.size();
}

}  // namespace tarnci
