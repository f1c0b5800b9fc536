#include "platform/console.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

// The terminal's settings while echo is off, for the signal handler that
// restores them when the user interrupts the prompt.
struct termios savedTerminal;
volatile sig_atomic_t terminalSaved = 0;

constexpr int interruptions[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr int interruptionCount = sizeof interruptions / sizeof interruptions[0];
struct sigaction previousHandling[interruptionCount];

void restoreTerminalAndReraise(int signalNumber) {
    if (terminalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

}  // namespace

bool isTerminal(std::FILE* stream) {
    return ::isatty(::fileno(stream)) == 1;
}

EchoOff::EchoOff() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0) return;
    terminalSaved = 1;
    active_ = true;
    struct sigaction action {};
    action.sa_handler = restoreTerminalAndReraise;
    sigemptyset(&action.sa_mask);
    // A signal the process ignores (nohup, `trap '' HUP`) stays ignored: it
    // would end the prompt, and the program with it, where it ended nothing.
    for (int i = 0; i < interruptionCount; ++i) {
        sigaction(interruptions[i], nullptr, &previousHandling[i]);
        if (previousHandling[i].sa_handler != SIG_IGN) sigaction(interruptions[i], &action, nullptr);
    }
    struct termios quiet = savedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter key still ends the line on screen
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
}

EchoOff::~EchoOff() {
    if (!active_) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    terminalSaved = 0;
    for (int i = 0; i < interruptionCount; ++i) sigaction(interruptions[i], &previousHandling[i], nullptr);
}

std::optional<std::string> readLine(std::FILE* stream) {
    return readLineAsIs(stream);
}

void setUpStandardStreams() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

std::tm localTime(std::time_t moment) {
    std::tm local{};
    localtime_r(&moment, &local);
    return local;
}

}  // namespace platform
