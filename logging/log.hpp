// Log lines on standard error, each prefixed with the local date and time
// ("2026/12/16 15:04:05 "), as both programs and the client library write them.
//
// Standard output is flushed before every log line so that the two streams
// keep their order when they share one pipe or file.
#pragma once

#include <string_view>

namespace logging {

// Writes one log line: the date-time prefix, the text and a line feed.
void logLine(std::string_view text);

// Writes a log line and ends the process with exit status 1 at once.
[[noreturn]] void fatal(std::string_view text);

// Flushes standard output and standard error, then ends the process with
// the given status.
[[noreturn]] void exitProcess(int status);

}  // namespace logging
