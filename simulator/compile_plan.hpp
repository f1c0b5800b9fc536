// What a simulated compile produces: its messages in order, whether it
// succeeds, and on success the binary with its name and link totals.
//
// The rule for failures: a program (or repository) whose name holds the word
// "broken", in any letter case ("blinky_broken", "Broken-Demo"), fails with
// two compiler errors in main.cpp. Every other program compiles, with two
// warnings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/platforms.hpp"

namespace tarnsim {

// One element of a status answer's "new_messages".
struct CompilerMessage {
    std::string severity{};  // "info", "warning" or "error"
    std::string type{};      // "progress" for progress, "cc" for the compiler's own
    std::string action{};    // "Compile", "Link", "Elf2Bin"
    std::string file{};
    std::string line{};  // a number, written as text
    int col = 0;
    std::string message{};
    std::string text{};               // the source line a compiler message is about
    std::optional<double> percent{};  // progress messages only
};

struct LinkTotals {
    int code = 0;
    int codeincdata = 0;
    int rodata = 0;
    int rwdata = 0;
    int zidata = 0;
    int debug = 0;
};

struct CompilePlan {
    bool success = false;
    std::vector<CompilerMessage> messages{};
    // On success only:
    std::string binaryName{};  // "<program>_<target><extension>"
    std::string binary{};      // the bytes, from binaryImage
    LinkTotals linkTotals{};
};

// True when `programName` marks a compile that fails.
bool marksBroken(std::string_view programName);

CompilePlan planCompile(const std::string& programName, const Platform& platform);
// The failing compile, whatever the program (for a rule that makes one
// platform's compiles fail).
CompilePlan planFailure();

}  // namespace tarnsim
