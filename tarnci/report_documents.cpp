/*
 * Renders a finished run as a text table, a JSON document, a JUnit document or GitHub error
 * commands. Each public function reads the same RunSummary, leaves it unchanged and returns a list
 * of lines without a closing line feed, so that writing them out is left to the caller. The
 * results keep their order throughout. Text from the service is escaped at the point where it is
 * put into a JSON, XML or GitHub line, not earlier, so the helpers that choose a text return it
 * raw.
 */
#include "tarnci/report_documents.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "tarnbuild/message_render.hpp"
#include "tarnci/duration.hpp"
#include "tarnci/escaping.hpp"
#include "tarnci/exit_status.hpp"
#include "tarnlink/version.hpp"

namespace tarnci {
namespace {

// Counts bytes, not characters. A text as wide as the column or wider is neither cut nor followed
// by a space, so a width has to leave room for the gap.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

// Gives a bare decimal with milliseconds, 1234 ms as "1.234", which fits both a JSON number and a
// JUnit time attribute.
std::string seconds(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

// "2026-12-17T15:04:05.123Z"
std::string utcTime(std::chrono::system_clock::time_point moment) {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch());
    // The moment is split into whole seconds for the calendar fields and a rest for the fraction:
    // 1500 ms gives 1 and ".500". A time point left unset comes out as 1970-01-01T00:00:00.000Z.
    const std::time_t whole = static_cast<std::time_t>(sinceEpoch.count() / 1000);
    std::tm utc{};
    gmtime_r(&whole, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    // strftime has no field for milliseconds, so they are written from its terminator onwards. Its
    // return value leaves the terminator out, which makes `text + length` the right place.
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(sinceEpoch.count() % 1000));
    return text;
}

std::string binaryColumn(const BoardResult& result) {
    // The task's status is not used here: a failed board without an error text shows "-", although
    // failureText would give its status in the other reports.
    if (!result.binary) return result.error.empty() ? "-" : result.error;
    return result.binary->path + " (" + std::to_string(result.binary->size) + " bytes)";
}

// The text a failed board's report gives: the error, or the task's status.
std::string failureText(const BoardResult& result) {
    // The error comes first because it is set when no status answer explains the outcome. Both may
    // be empty, which leaves the reports with just the status name.
    if (!result.error.empty()) return result.error;
    return result.taskStatus;
}

std::string jsonMessage(const tarnlink::NewMessages& message) {
    // The line number is written as a JSON string, not as a number, so a reader of the report has
    // to convert it.
    return "{\"severity\": " + jsonString(message.Severity) + ", \"type\": " + jsonString(message.Type) +
           ", \"file\": " + jsonString(message.File) + ", \"line\": " + jsonString(message.Line) +
           ", \"message\": " + jsonString(message.Message) + "}";
}

std::string jsonRetry(const Retry& retry) {
    return "{\"request\": " + jsonString(retry.request) + ", \"retry\": " + std::to_string(retry.retry) +
           ", \"wait_seconds\": " + seconds(retry.wait) + ", \"reason\": " + jsonString(retry.reason) + "}";
}

// Writes one named array of a board, with an item on each line. `render` must return a complete
// JSON value, and `last` tells whether the array closes its object, since JSON allows no comma
// after a final member.
template <class Item, class Render>
void jsonList(std::vector<std::string>& lines, const std::string& key, const std::vector<Item>& items,
              const Render& render, bool last) {
    // An empty list is written as "[]" on one line; the key stays, so readers find it for each
    // board.
    if (items.empty()) {
        lines.push_back("      \"" + key + "\": []" + (last ? "" : ","));
        return;
    }
    lines.push_back("      \"" + key + "\": [");
    for (std::size_t index = 0; index < items.size(); ++index) {
        lines.push_back("        " + render(items[index]) + (index + 1 < items.size() ? "," : ""));
    }
    lines.push_back(std::string("      ]") + (last ? "" : ","));
}

void jsonBoard(std::vector<std::string>& lines, const BoardResult& result, bool last) {
    lines.push_back("    {");
    // Always ends with a comma, so it can only write fields that something else follows. The two
    // lists at the end supply that; a new field belongs before them. The value must already be
    // valid JSON, quotes included.
    auto field = [&lines](const std::string& key, const std::string& value) {
        lines.push_back("      \"" + key + "\": " + value + ",");
    };
    field("platform", jsonString(result.platform));
    field("status", jsonString(statusName(result.status)));
    field("exit_status", std::to_string(exitStatusOf(result.status)));
    field("task_id", jsonString(result.taskId));
    field("task_status", jsonString(result.taskStatus));
    field("completed", result.completed ? "true" : "false");
    if (result.binary) {
        const BinaryFile& binary = *result.binary;
        field("binary", "{\"path\": " + jsonString(binary.path) + ", \"name\": " + jsonString(binary.name) +
                            ", \"size\": " + std::to_string(binary.size) +
                            ", \"sha256\": " + jsonString(binary.sha256) + "}");
    } else {
        field("binary", "null");
    }
    field("started_at", jsonString(utcTime(result.started)));
    field("finished_at", jsonString(utcTime(result.finished)));
    field("seconds", seconds(result.elapsed));
    field("polls", std::to_string(result.polls));
    field("cancelled", result.cancelled ? "true" : "false");
    // No error is written as null, not as an empty string, so a reader can test for its presence.
    field("error", result.error.empty() ? "null" : jsonString(result.error));
    jsonList(lines, "retries", result.retries, jsonRetry, false);
    // The last member of the board's object, hence `true`. If another member is added after it,
    // that flag must move along.
    jsonList(lines, "messages", result.messages, jsonMessage, true);
    lines.push_back(std::string("    }") + (last ? "" : ","));
}

// The compiler's lines of a board, as tarnbuild prints them, for JUnit's
// system-out.
std::string renderedMessages(const BoardResult& result) {
    std::string text;
    for (const auto& message : result.messages) text += tarnbuild::renderMessage(message, true);
    if (!result.taskStatus.empty()) text += result.taskStatus + "\n";
    return text;
}

void junitCase(std::vector<std::string>& lines, const std::string& suite, const BoardResult& result) {
    lines.push_back("    <testcase classname=\"" + xmlText(suite, true) + "\" name=\"" +
                    xmlText(result.platform, true) + "\" time=\"" + seconds(result.elapsed) + "\">");
    // Escaped once here as an attribute, so line breaks in an error survive as character
    // references. A compile that failed with the task status "Error" gives "failed: Error".
    const std::string message = xmlText(std::string(statusName(result.status)) + ": " + failureText(result), true);
    switch (result.status) {
        case BoardStatus::Built: break;
        case BoardStatus::Failed:
            lines.push_back("      <failure message=\"" + message + "\" type=\"compile failed\"/>");
            break;
        // Takes in TimedOut, ServiceFailure and AuthRefused. The failure and error counts in
        // junitReport split the statuses the same way, and the two must be changed together.
        default:
            lines.push_back("      <error message=\"" + message + "\" type=\"" +
                            xmlText(statusName(result.status), true) + "\"/>");
            break;
    }
    // Written for a built board too, so its warnings are kept. This is element content, where line
    // feeds stay as they are, so this one entry may span several lines of output.
    lines.push_back("      <system-out>" + xmlText(renderedMessages(result), false) + "</system-out>");
    lines.push_back("    </testcase>");
}

}  // namespace

std::vector<std::string> summaryTable(const RunSummary& summary) {
    // The width of the heading "BOARD", below which the column does not shrink. With the gap of 2
    // added, a longest name of 12 bytes gives a column of 14.
    std::size_t boardWidth = 5;
    for (const auto& result : summary.results) boardWidth = std::max(boardWidth, result.platform.size());
    boardWidth += 2;
    std::vector<std::string> lines;
    lines.push_back(padded("BOARD", boardWidth) + padded("RESULT", 17) + padded("TIME", 9) + padded("POLLS", 7) +
                    padded("RETRIES", 9) + "BINARY");
    for (const auto& result : summary.results) {
        // These widths repeat the ones of the heading line and must match them. The result
        // column's 17 leaves a gap of 2 after "service failure", which has 15 characters.
        lines.push_back(padded(result.platform, boardWidth) + padded(std::string(statusName(result.status)), 17) +
                        padded(describeDuration(result.elapsed), 9) + padded(std::to_string(result.polls), 7) +
                        padded(std::to_string(result.retries.size()), 9) + binaryColumn(result));
    }
    return lines;
}

std::vector<std::string> jsonReport(const RunSummary& summary) {
    std::vector<std::string> lines;
    lines.push_back("{");
    lines.push_back("  \"tarnci\": " + jsonString(TARNLINK_VERSION_STRING) + ",");
    lines.push_back("  \"program\": " + jsonString(summary.prog) + ",");
    lines.push_back("  \"exit_status\": " + std::to_string(summary.exitStatus) + ",");
    lines.push_back("  \"boards\": [");
    // Runs by index because jsonBoard has to know the last board, which gets no comma. Without
    // results the array is simply left empty.
    for (std::size_t index = 0; index < summary.results.size(); ++index) {
        jsonBoard(lines, summary.results[index], index + 1 == summary.results.size());
    }
    lines.push_back("  ]");
    lines.push_back("}");
    return lines;
}

std::vector<std::string> junitReport(const RunSummary& summary) {
    // Kept unescaped, because it is escaped at each place of use; doing it here as well would turn
    // "&" into "&amp;amp;".
    const std::string suite = "tarnci." + summary.prog;
    std::size_t failures = 0, errors = 0;
    std::chrono::milliseconds longest{};
    for (const auto& result : summary.results) {
        // A comparison adds 1 or 0. Built boards go into neither count, so one built, one failed
        // and one timed out give tests 3, failures 1 and errors 1.
        failures += result.status == BoardStatus::Failed;
        errors += result.status != BoardStatus::Built && result.status != BoardStatus::Failed;
        // The suite's time is that of its slowest board, not the sum, as boards may be compiled
        // side by side: 30 s and 50 s give "50.000".
        longest = std::max(longest, result.elapsed);
    }
    const std::string counts = "tests=\"" + std::to_string(summary.results.size()) + "\" failures=\"" +
                               std::to_string(failures) + "\" errors=\"" + std::to_string(errors) + "\"";
    std::vector<std::string> lines;
    lines.push_back("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // The outer element carries the same counts as the single suite within it, so both are filled
    // from one text.
    lines.push_back("<testsuites name=\"tarnci\" " + counts + ">");
    lines.push_back("  <testsuite name=\"" + xmlText(suite, true) + "\" " + counts + " time=\"" + seconds(longest) +
                    "\">");
    for (const auto& result : summary.results) junitCase(lines, suite, result);
    lines.push_back("  </testsuite>");
    lines.push_back("</testsuites>");
    return lines;
}

std::vector<std::string> githubBoardErrors(const RunSummary& summary) {
    std::vector<std::string> lines;
    for (const auto& result : summary.results) {
        // Built boards give no command, so a fully successful run returns an empty list.
        if (result.status == BoardStatus::Built) continue;
        // The title is a property and needs the stricter encoding; after the second "::" only line
        // breaks and percent signs matter. An error of two lines thus stays one command, with
        // "%0A" between them.
        lines.push_back(
            "::error title=" + githubProperty("tarnci " + result.platform) + "::" +
            githubData(result.platform + " " + std::string(statusName(result.status)) + ": " + failureText(result)));
    }
    return lines;
}

}  // namespace tarnci
