// Log lines on standard error, each prefixed with the local date and time
// ("2026/12/16 15:04:05 "), as both programs and the client library write them,
// and the programs' lines on standard output.
//
// Standard output is flushed before every log line so that the two streams
// keep their order when they share one pipe or file.
//
// No line shows the password of an address (text/redaction.hpp): a
// repository address given on the command line, or echoed by the service,
// appears with "***" in its place.
//
// Values that come from the service are shown so that they cannot take over
// a terminal or forge a line (text/visible_text.hpp): a log line has its line
// breaks escaped wherever it goes, and on a terminal every control character
// but tab is escaped too. Output that is not a terminal gets the bytes as
// they are, apart from the log lines' line breaks.
#pragma once

#include <string_view>

namespace logging {

// Writes one log line: the date-time prefix, the text and a line feed. One
// line feed at the end of the text ends the line; any other line break in it
// is escaped.
void logLine(std::string_view text);

// Writes a log line and ends the process with exit status 1 at once.
[[noreturn]] void fatal(std::string_view text);

// Writes text and a line feed on standard output; on a terminal the text's
// control characters are escaped.
void printLine(std::string_view text);

// Flushes standard output and standard error, then ends the process with
// the given status.
[[noreturn]] void exitProcess(int status);

}  // namespace logging
