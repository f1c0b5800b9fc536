/*
 * Cuts text at line feeds and, for logs, strips a leading timestamp from each line, reporting a
 * test failure for lines that lack one.
 */
#include "support/log_lines.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace testsupport {

std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    while (!text.empty()) {
        const auto end = text.find('\n');
        result.emplace_back(text.substr(0, end));
        // Without a line feed the rest was the last line, so everything is removed and the loop
        // ends.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return result;
}

std::vector<std::string> logLines(std::string_view stderrText) {
    const std::regex prefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    std::vector<std::string> result;
    for (auto& line : lines(stderrText)) {
        std::smatch match;
        if (std::regex_search(line, match, prefix)) {
            // Only the leading match goes; a second timestamp stays in the text.
            result.push_back(match.suffix());
        } else {
            ADD_FAILURE() << "log line without the date and time prefix: \"" << line << "\"";
            result.push_back(std::move(line));
        }
    }
    return result;
}

}  // namespace testsupport
