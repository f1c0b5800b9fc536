// The user's password: from the -userpass value, else from the environment
// variable that -pass names, else typed at the "userpass?" prompt.
#pragma once

#include <optional>
#include <string>

namespace cli {

// Returns a password that is never empty. The prompt repeats while a line
// holds no word; the first word of a line is the password. When standard input
// ends or fails first, ends the process with a fatal log. On a terminal the
// typed password is not echoed.
std::string setPassword(std::string userpass, const std::string& passcode);

// The password the value of -userpass or the variable -pass names gives: the
// former when not empty, else the variable's value; "" when neither has one.
std::string givenPassword(std::string userpass, const std::string& passcode);

// Prompts until a line holds a word and returns that word; nullopt when
// standard input ends or fails first. On a terminal the typed password is
// not echoed.
std::optional<std::string> promptForPassword();

// The first run of non-white-space characters of line, or "".
std::string firstWord(const std::string& line);

}  // namespace cli
