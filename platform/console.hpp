// The console: whether a stream is a terminal, the password prompt's echo,
// standard output's buffering, and the local time of the log lines.
#pragma once

#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

namespace platform {

bool isTerminal(std::FILE* stream);

// Turns the echo of typed characters off on the terminal of standard input
// for its lifetime, and back on when the user interrupts the program (Ctrl+C,
// a hang-up) before that. Does nothing when standard input is no terminal.
// The Enter key still ends the line on screen.
class EchoOff {
public:
    EchoOff();
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    bool active_ = false;
};

// One line of `stream` without its line feed; nothing when the input ends
// before the line has a character. From a Windows console the line is read
// as UTF-16 and handed back in UTF-8, so that what is typed arrives as it
// would on the command line whatever the console's code page; from a file
// or a pipe the bytes come as they are.
std::optional<std::string> readLine(std::FILE* stream);

// One line of `stream` as readLine reads it from a file or a pipe: its bytes
// as the C library hands them over.
std::optional<std::string> readLineAsIs(std::FILE* stream);

// Sets up standard output and standard error for the programs. Standard
// output goes out line by line even into a pipe, so that its lines and the
// log lines on standard error keep their order. Where the C library has no
// line buffering (it takes _IOLBF for full buffering) output stays
// unbuffered, which every writer's flush after its line makes equivalent.
// Both streams carry the bytes as written: no "\r" is added before "\n",
// so output and logs are the same on every system.
void setUpStandardStreams();

// The local calendar time of `moment`.
std::tm localTime(std::time_t moment);

}  // namespace platform
