#include "cli/password.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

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

std::string givenPassword(std::string userpass, const std::string& passcode) {
    // A name that is empty or holds "=" names no variable; getenv would
    // otherwise match the tail of another variable's "NAME=value" entry.
    if (userpass.empty() && namesVariable(passcode)) {
        const char* value = std::getenv(passcode.c_str());
        userpass = value ? value : "";
    }
    return userpass;
}

std::optional<std::string> promptForPassword() {
    std::string userpass;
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
        if (!line) return std::nullopt;
        userpass = firstWord(*line);
    }
    return userpass;
}

std::string setPassword(std::string userpass, const std::string& passcode) {
    userpass = givenPassword(std::move(userpass), passcode);
    if (!userpass.empty()) return userpass;
    auto typed = promptForPassword();
    if (!typed) logging::fatal("userpass: standard input ended before a password was read");
    return *typed;
}

}  // namespace cli
