// The shell completions in completions/, asked by bash, zsh and fish the way
// a tab asks them: each offers exactly the options of the program's usage
// listing, takes the next word as a value after a text option and not after
// a truth option, and offers the right values: tarnsim's platforms, the words
// of -visibility and -type, the environment's variable names for -pass, and
// file names only where a file is wanted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "simulator/platforms.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"

namespace {

namespace fs = std::filesystem;
using Words = std::set<std::string>;

enum class Shell { Bash, Zsh, Fish };

std::string shellName(Shell shell) {
    switch (shell) {
        case Shell::Bash: return "bash";
        case Shell::Zsh: return "zsh";
        case Shell::Fish: return "fish";
    }
    return {};
}

const std::map<std::string, std::string> programPaths = {
    {"tarnbuild", TARNBUILD_PATH}, {"tarnrepo", TARNREPO_PATH}, {"tarnsim", TARNSIM_PATH}, {"tarnci", TARNCI_PATH}};

// Option name -> whether it takes a value (a text option), from the program's
// usage listing: "  -name string" for text options, "  -name" for truth ones.
std::map<std::string, bool> usageOptions(const std::string& program) {
    const auto result = testsupport::runProgram(programPaths.at(program), {"-h"});
    EXPECT_EQ(result.exitStatus, 2) << result.describe();
    std::map<std::string, bool> options;
    for (const auto& line : testsupport::lines(result.stderrText)) {
        if (!line.starts_with("  -")) continue;
        const auto entry = line.substr(3);
        const auto space = entry.find(' ');
        options[entry.substr(0, space)] = space != std::string::npos && entry.substr(space) == " string";
    }
    EXPECT_FALSE(options.empty()) << result.stderrText;
    return options;
}

Words dashed(const std::map<std::string, bool>& options) {
    Words names;
    for (const auto& [name, takesValue] : options) names.insert("-" + name);
    return names;
}

// The words of a command line as bash hands them to a completion function:
// split at spaces, with each "=" a word of its own.
std::vector<std::string> bashWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    const auto flush = [&] {
        words.push_back(word);
        word.clear();
    };
    for (const char c : line) {
        if (c == ' ') {
            flush();
        } else if (c == '=') {
            if (!word.empty()) flush();
            words.push_back("=");
        } else {
            word += c;
        }
    }
    if (!word.empty() || line.ends_with(' ')) flush();
    return words;
}

// The programs' directories first, then the system's: fish loads the
// completion of a program only when the program is found.
std::string searchPath() {
    std::string path;
    for (const auto& [program, file] : programPaths) path += fs::path(file).parent_path().string() + ":";
    return path + "/usr/bin:/bin";
}

// Runs the shells in a directory that holds one file, fixture.bin, with a
// home of their own and one variable of note in the environment.
class Completer {
public:
    Completer() { std::ofstream(work_.path() / "fixture.bin") << "x"; }

    Words offered(Shell shell, const std::string& line) const {
        testsupport::RunOptions options;
        options.environment = {
            {"PATH", searchPath()}, {"HOME", home_.path().string()}, {"TERM", "vt100"}, {"TARN_COMPLETION_PROBE", "1"}};
        options.workingDirectory = work_.path();
        options.timeout = std::chrono::seconds(20);
        const auto result = testsupport::runProgram(shellPath(shell), arguments(shell, line), options);
        EXPECT_EQ(result.exitStatus, 0) << shellName(shell) << ": " << result.describe() << "\n" << result.stderrText;
        EXPECT_EQ(result.stderrText, "") << shellName(shell);
        return candidates(result.stdoutText, line);
    }

private:
    static std::string shellPath(Shell shell) {
        switch (shell) {
            case Shell::Bash: return BASH_PATH;
            case Shell::Zsh: return ZSH_PATH;
            case Shell::Fish: return FISH_PATH;
        }
        return {};
    }

    std::vector<std::string> arguments(Shell shell, const std::string& line) const {
        const std::string drivers = TARN_SHELL_DRIVERS_DIR;
        switch (shell) {
            case Shell::Bash: {
                std::vector<std::string> args = {"--norc", "--noprofile", drivers + "/bash_offers.bash",
                                                 std::string(TARN_COMPLETIONS_DIR) + "/tarn.bash"};
                const auto words = bashWords(line);
                args.insert(args.end(), words.begin(), words.end());
                return args;
            }
            case Shell::Zsh: return {"-f", drivers + "/zsh_offers.zsh", TARN_COMPLETIONS_DIR, TARN_ZSH_DUMP, line};
            case Shell::Fish:
                // fish finds PROGRAM.fish through its completion path, as it would
                // once installed.
                return {"--no-config",        "-c", "set -p fish_complete_path $argv[1]; complete -C $argv[2]", "--",
                        TARN_COMPLETIONS_DIR, line};
        }
        return {};
    }

    // One candidate a line; fish adds a tab and a description. A value
    // completed after "-name=" may come back with that prefix.
    static Words candidates(const std::string& output, const std::string& line) {
        const auto lastWord = line.substr(line.rfind(' ') + 1);
        const auto equals = lastWord.find('=');
        Words words;
        for (auto word : testsupport::lines(output)) {
            word = word.substr(0, word.find('\t'));
            if (equals != std::string::npos && word.starts_with(lastWord.substr(0, equals + 1))) {
                word = word.substr(equals + 1);
            }
            if (!word.empty()) words.insert(word);
        }
        return words;
    }

    testsupport::ScratchDirectory work_{"tarn-completion-work"};
    testsupport::ScratchDirectory home_{"tarn-completion-home"};
};

const Completer& completer() {
    static const Completer instance;
    return instance;
}

class ProgramCompletion : public ::testing::TestWithParam<std::tuple<Shell, std::string>> {};

TEST_P(ProgramCompletion, OffersExactlyTheOptionsOfTheUsageListing) {
    const auto [shell, program] = GetParam();
    EXPECT_EQ(completer().offered(shell, program + " -"), dashed(usageOptions(program)));
}

INSTANTIATE_TEST_SUITE_P(Shells, ProgramCompletion,
                         ::testing::Combine(::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                                            ::testing::Values("tarnbuild", "tarnrepo", "tarnsim", "tarnci")),
                         [](const auto& info) {
                             return shellName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// After a text option the next word is its value, even one that begins with
// a dash, so no option is offered; after a truth option the options go on.
// fish offers options for any word that begins with a dash; FishKinds checks
// its declarations instead.
class OptionKinds : public ::testing::TestWithParam<std::tuple<Shell, std::string>> {};

TEST_P(OptionKinds, TakeAValueAfterTextOptionsOnly) {
    const auto [shell, program] = GetParam();
    const auto options = usageOptions(program);
    for (const auto& [name, takesValue] : options) {
        SCOPED_TRACE(program + " -" + name);
        const auto offered = completer().offered(shell, program + " -" + name + " -");
        if (takesValue) {
            EXPECT_EQ(offered, Words{});
        } else {
            auto others = dashed(options);
            others.erase("-" + name);  // zsh leaves out an option already given
            EXPECT_TRUE(std::includes(offered.begin(), offered.end(), others.begin(), others.end()))
                << offered.size() << " offered";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, OptionKinds,
                         ::testing::Combine(::testing::Values(Shell::Bash, Shell::Zsh),
                                            ::testing::Values("tarnbuild", "tarnrepo", "tarnsim", "tarnci")),
                         [](const auto& info) {
                             return shellName(std::get<0>(info.param)) + "_" + std::get<1>(info.param);
                         });

// fish's file declares each option with -x or -r when it takes a value.
TEST(FishKinds, MatchTheUsageListings) {
    for (const auto& [program, path] : programPaths) {
        SCOPED_TRACE(program);
        std::ifstream file(fs::path(TARN_COMPLETIONS_DIR) / (program + ".fish"));
        ASSERT_TRUE(file) << "no " << program << ".fish";
        std::map<std::string, bool> declared;
        for (std::string line; std::getline(file, line);) {
            std::istringstream words(line);
            std::vector<std::string> tokens{std::istream_iterator<std::string>(words), {}};
            const auto option = std::find(tokens.begin(), tokens.end(), "-o");
            if (tokens.empty() || tokens[0] != "complete" || option == tokens.end() || option + 1 == tokens.end()) {
                continue;
            }
            declared[*(option + 1)] = std::find(tokens.begin(), tokens.end(), "-x") != tokens.end() ||
                                      std::find(tokens.begin(), tokens.end(), "-r") != tokens.end();
        }
        EXPECT_EQ(declared, usageOptions(program));
    }
}

Words platforms(const std::string& prefix = "") {
    Words names;
    for (const auto& platform : tarnsim::knownPlatforms()) {
        if (platform.id.starts_with(prefix)) names.insert(std::string(platform.id));
    }
    return names;
}

struct ValueCase {
    std::string line;
    Words expected;
    std::set<Shell> shells = {Shell::Bash, Shell::Zsh, Shell::Fish};
};

// fish offers options for any word that begins with a dash, and neither fish
// nor zsh knows that a lone "-" ends the options.
const std::set<Shell> bashAndZsh = {Shell::Bash, Shell::Zsh};
const std::set<Shell> bashOnly = {Shell::Bash};

const std::vector<ValueCase> valueCases = {
    {"tarnbuild -platform ", platforms()},
    {"tarnbuild -platform=N", platforms("N")},
    {"tarnbuild -verbose -platform K", platforms("K")},
    {"tarnbuild --platform K", platforms("K"), bashAndZsh},
    {"tarnrepo -visibility ", {"public", "unlisted", "private"}},
    {"tarnrepo -type ", {"prog", "lib"}},
    {"tarnbuild -pass TARN_COMPLETION_P", {"TARN_COMPLETION_PROBE"}},
    {"tarnrepo -pass TARN_COMPLETION_P", {"TARN_COMPLETION_PROBE"}},
    {"tarnsim -pass TARN_COMPLETION_P", {"TARN_COMPLETION_PROBE"}},
    {"tarnci -pass TARN_COMPLETION_P", {"TARN_COMPLETION_PROBE"}},
    {"tarnci -platforms K", platforms("K")},
    {"tarnci -format ", {"text", "json", "github", "junit"}},
    {"tarnci -netrc fix", {"fixture.bin"}},
    {"tarnci -jobs fix", {}},
    {"tarnbuild -o fix", {"fixture.bin"}},
    {"tarnbuild -o=fix", {"fixture.bin"}},
    {"tarnsim -accounts fix", {"fixture.bin"}},
    {"tarnsim -ca-file fix", {"fixture.bin"}},
    // Free text: no file names.
    {"tarnbuild -prog fix", {}},
    {"tarnrepo -name fix", {}},
    {"tarnsim -polls fix", {}},
    // The options end at the first other word, at "--" and at "-".
    {"tarnbuild -debug fix", {}},
    {"tarnbuild mbed_blinky -", {}, bashAndZsh},
    {"tarnrepo -- -", {}, bashAndZsh},
    {"tarnsim - -", {}, bashOnly},
};

class ValueCompletion : public ::testing::TestWithParam<Shell> {};

TEST_P(ValueCompletion, OffersTheValuesOfEachOption) {
    for (const auto& valueCase : valueCases) {
        if (!valueCase.shells.contains(GetParam())) continue;
        SCOPED_TRACE(valueCase.line);
        EXPECT_EQ(completer().offered(GetParam(), valueCase.line), valueCase.expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Shells, ValueCompletion, ::testing::Values(Shell::Bash, Shell::Zsh, Shell::Fish),
                         [](const auto& info) { return shellName(info.param); });

}  // namespace
