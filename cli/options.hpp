// Command-line option parsing shared by both programs.
//
// Options take one or two dashes; text options take "=value" or the next
// argument (even one starting with a dash); truth options take only "=value".
// Parsing stops at the first non-option, a lone "-", or after "--". The last
// occurrence of an option wins. Errors and -h/-help print the message and the
// usage listing to standard error; the caller exits with status 2.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

class OptionSet {
public:
    // Registers an option; `value` receives the default now and the parsed
    // value later, so it must outlive parse().
    void addText(std::string name, std::string* value, std::string defaultValue, std::string help);
    void addTruth(std::string name, bool* value, bool defaultValue, std::string help);

    enum class Outcome { Parsed, HelpRequested, Error };
    struct ParseResult {
        Outcome outcome = Outcome::Parsed;
        std::string message;  // the error line, without line feed (empty unless Error)
        // Parsed: the index of the first argument after the options (past a
        // "--"), which the programs ignore and tarnsim may run as a command.
        std::size_t firstUnparsed = 0;
    };

    // Parses args (without the program path). Writes nothing.
    ParseResult parse(const std::vector<std::string>& args);

    // "Usage of PROGRAM:" and two lines per option, sorted by name.
    std::string usage(std::string_view program) const;

private:
    struct Option {
        bool isText = true;
        std::string* text = nullptr;
        bool* truth = nullptr;
        std::string defaultText;
        std::string help;
    };
    std::map<std::string, Option> options_;
};

// Parses argv; on an error or a help request writes the message (if any) and
// the usage listing to standard error and exits with status 2.
void parseOrExit(OptionSet& options, int argc, char** argv);

}  // namespace cli
