// Log lines on standard error, each prefixed with the local date and time
// ("2026/12/16 15:04:05 "), as both programs and the client library write them,
// and the programs' lines on standard output.
//
// Standard output is flushed before every log line so that the two streams
// keep their order when they share one pipe or file.
//
// What a line carries goes out as received: the service's texts, bodies and
// dumps keep their bytes, line breaks included. Two things change it:
// - the secrets of the client the line is written for (text/secret_set.hpp)
//   show as "***", whichever spelling carries them;
// - on a terminal, the bytes that could drive it or hide text are escaped
//   (text/visible_text.hpp). Pipes and files get the bytes as they are.
//
// A long line is rendered and written in pieces of about 64 KiB, so that
// logging an answer near its size cap costs no copy of it. A lock keeps the
// lines of threads that log at once from interleaving.
#pragma once

#include <functional>
#include <string_view>

namespace text {
class SecretSet;
}

namespace logging {

// Hands the pieces of a line, in order, to the writer. Each piece is hidden
// on its own, so a secret must lie inside one piece: give each value whole.
using PieceSink = std::function<void(std::string_view)>;
using LineSource = std::function<void(const PieceSink&)>;

// Writes one log line: the date-time prefix, the text and a line feed. A
// text that ends with a line feed gets no second one.
void logLine(const text::SecretSet& secrets, std::string_view text);
// A log line whose text the source hands over in pieces.
void logLineFrom(const text::SecretSet& secrets, const LineSource& source);

// Writes a log line and ends the process with exit status 1 at once.
[[noreturn]] void fatal(const text::SecretSet& secrets, std::string_view text);
[[noreturn]] void fatalFrom(const text::SecretSet& secrets, const LineSource& source);

// For lines that carry no secret: the programs' own before they hold any,
// the simulator's, and the client library's, which hides its secrets itself.
void logLine(std::string_view text);
void logLineFrom(const LineSource& source);
[[noreturn]] void fatal(std::string_view text);

// Ends the process with exit status 1 after a fatal line written by other
// means, as fatal does after its own.
[[noreturn]] void endAfterFatal();

// Writes text and a line feed on standard output. A line that cannot be
// written (the reader has gone, the disk is full) ends the process with a
// fatal log.
void printLine(const text::SecretSet& secrets, std::string_view text);

// Flushes standard output and standard error, then ends the process with
// the given status.
[[noreturn]] void exitProcess(int status);

}  // namespace logging
