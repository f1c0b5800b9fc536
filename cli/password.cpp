#include "cli/password.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "logging/log.hpp"

namespace cli {
namespace {

// The terminal's settings while echo is off, for the signal handler that
// restores them when the user interrupts the prompt.
struct termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

void restoreTerminalAndReraise(int signalNumber) {
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Turns echo off on a terminal for its lifetime; does nothing otherwise.
class EchoOff {
public:
    EchoOff() {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
        terminalSaved = 1;
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (int i = 0; i < signalCount; ++i) sigaction(signals[i], &action, &previous_[i]);
        struct termios quiet = savedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter key still ends the line on screen
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;
    ~EchoOff() {
        if (!terminalSaved) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        terminalSaved = 0;
        for (int i = 0; i < signalCount; ++i) sigaction(signals[i], &previous_[i], nullptr);
    }

private:
    static constexpr int signalCount = 4;
    static constexpr int signals[signalCount] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    struct sigaction previous_[signalCount] {};
};

// One line of standard input without its line feed; nothing at end of input.
std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
        int c = std::fgetc(stdin);
        if (c == EOF) {
            if (line.empty() || std::ferror(stdin)) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool namesVariable(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && name.find('\0') == std::string::npos;
}

}  // namespace

std::string firstWord(const std::string& line) {
    std::size_t begin = 0;
    while (begin < line.size() && isWhiteSpace(line[begin])) ++begin;
    std::size_t end = begin;
    while (end < line.size() && !isWhiteSpace(line[end])) ++end;
    return line.substr(begin, end - begin);
}

std::string setPassword(std::string userpass, const std::string& passcode) {
    // A name that is empty or holds "=" names no variable; getenv would
    // otherwise match the tail of another variable's "NAME=value" entry.
    if (userpass.empty() && namesVariable(passcode)) {
        const char* value = std::getenv(passcode.c_str());
        userpass = value ? value : "";
    }
    while (userpass.empty()) {
        std::optional<std::string> line;
        {
            // Echo goes off before the prompt shows, so nothing typed after
            // it can appear on the screen.
            EchoOff echoOff;
            std::fputs("userpass?\n", stdout);
            std::fflush(stdout);
            line = readLine();
        }
        if (!line) logging::fatal("userpass: standard input ended before a password was read");
        userpass = firstWord(*line);
    }
    return userpass;
}

}  // namespace cli
