// Splits program output into lines for checks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The lines of `text` without their line feeds. A final line without a line
// feed counts; the empty piece after a final line feed does not.
std::vector<std::string> lines(std::string_view text);

// The lines of a program's standard error with the log prefix, the local date
// and time "YYYY/MM/DD HH:MM:SS ", removed. A line without that prefix adds a
// test failure (ADD_FAILURE) naming it and is returned unchanged.
std::vector<std::string> logLines(std::string_view stderrText);

}  // namespace testsupport
