#include "cli/password.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "logging/log.hpp"
#include "platform/console.hpp"

namespace cli {
namespace {

bool isWhiteSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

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
            platform::EchoOff echoOff;
            std::fputs("userpass?\n", stdout);
            std::fflush(stdout);
            line = platform::readLine(stdin);
        }
        if (!line) logging::fatal("userpass: standard input ended before a password was read");
        userpass = firstWord(*line);
    }
    return userpass;
}

}  // namespace cli
