#include "platform/console.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <atomic>
#include <iterator>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// The console's input mode before echo went off, for the handler that
// restores it when the user interrupts the prompt.
DWORD savedInputMode = 0;
std::atomic<bool> echoIsOff{false};

void restoreInputMode() {
    if (echoIsOff.exchange(false)) SetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), savedInputMode);
}

// Runs on a thread of its own at Ctrl+C, Ctrl+Break or the console's close;
// FALSE lets the default handling end the process afterwards.
BOOL WINAPI restoreOnInterruption(DWORD) {
    restoreInputMode();
    return FALSE;
}

// The line end that echo would have shown, on the console itself even when
// standard output goes elsewhere.
void endLineOnConsole() {
    HANDLE console =
        CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(console, "\r\n", 2, &written, nullptr);
    CloseHandle(console);
}

// A line typed at the console, in UTF-16 whatever its code page. A read
// that fails (Ctrl+C) ends the input; so does Ctrl+Z, as in the C library.
std::optional<std::string> readConsoleLine(HANDLE console) {
    std::wstring line;
    wchar_t buffer[256];
    bool ended = false;
    while (line.empty() || line.back() != L'\n') {
        DWORD count = 0;
        if (!ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &count, nullptr) || count == 0) {
            ended = true;
            break;
        }
        line.append(buffer, count);
    }
    const std::size_t endOfFile = line.find(L'\x1a');
    if (endOfFile != std::wstring::npos) {
        line.erase(endOfFile);
        ended = true;
    }
    if (!line.empty() && line.back() == L'\n') line.pop_back();
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    if (ended && line.empty()) return std::nullopt;
    return windows::utf8(line);
}

}  // namespace

std::optional<std::string> readLine(std::FILE* stream) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
    DWORD mode = 0;
    // From a pipe or a file standard input is in text mode: "\r\n" arrives as "\n".
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return readLineAsIs(stream);
    return readConsoleLine(handle);
}

bool isTerminal(std::FILE* stream) {
    return ::_isatty(::_fileno(stream)) != 0;
}

EchoOff::EchoOff() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &mode)) return;
    active_ = true;
    savedInputMode = mode;
    echoIsOff = true;
    SetConsoleCtrlHandler(restoreOnInterruption, TRUE);
    SetConsoleMode(input, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
}

EchoOff::~EchoOff() {
    if (!active_) return;
    restoreInputMode();
    SetConsoleCtrlHandler(restoreOnInterruption, FALSE);
    endLineOnConsole();
}

// _IOLBF is full buffering in the Windows C library: unbuffered instead,
// and every writer flushes after its line.
void setUpStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    std::setvbuf(stdout, nullptr, _IONBF, 0);
}

std::tm localTime(std::time_t moment) {
    std::tm local{};
    localtime_s(&local, &moment);
    return local;
}

}  // namespace platform
