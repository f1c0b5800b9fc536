/*
 * Makes up the whole outcome of a compile from the program's name and the platform; nothing is
 * really compiled. planCompile lets marksBroken decide first: a marked name gets planFailure's
 * messages alone, any other gets the successful messages, then a file name, the image bytes and
 * totals computed from those bytes. The message lists are fixed text in delivery order, so the
 * same request gives the same messages each time.
 */
#include "simulator/compile_plan.hpp"

#include <algorithm>

#include "simulator/binary_image.hpp"
#include "text/ascii.hpp"

namespace tarnsim {
namespace {

// Leaves line, col and text at their defaults; an empty file means the step concerns the whole
// program, as in linking.
CompilerMessage progress(std::string action, std::string file, std::string message, double percent) {
    return {.severity = "info",
            .type = "progress",
            .action = std::move(action),
            .file = std::move(file),
            .message = std::move(message),
            .percent = percent};
}

// Sets no percent, so the optional stays empty and the message can't pass for progress.
CompilerMessage diagnostic(std::string severity, std::string file, std::string line, int col, std::string message,
                           std::string text) {
    return {.severity = std::move(severity),
            .type = "cc",
            .action = "Compile",
            .file = std::move(file),
            .line = std::move(line),
            .col = col,
            .message = std::move(message),
            .text = std::move(text)};
}

// The source files are the same for every program; only the link and conversion steps show the
// name, exactly as the request gave it.
std::vector<CompilerMessage> successfulMessages(const std::string& program) {
    return {
        progress("Compile", "main.cpp", "Compile: main.cpp", 20),
        diagnostic("warning", "main.cpp", "12", 9, "unused variable 'count' [-Wunused-variable]", "    int count = 0;"),
        progress("Compile", "led.cpp", "Compile: led.cpp", 45),
        diagnostic("warning", "led.cpp", "31", 23,
                   "comparison of integer expressions of different signedness: 'int' and 'unsigned int' "
                   "[-Wsign-compare]",
                   "    for (int i = 0; i < steps; ++i) {"),
        progress("Link", "", "Link: " + program, 80),
        progress("Elf2Bin", "", "Elf2Bin: " + program, 100),
    };
}

// The list stops after compiling: with errors there is no "Link" or "Elf2Bin" step, and progress
// stays at 25.
std::vector<CompilerMessage> failedMessages() {
    return {
        progress("Compile", "main.cpp", "Compile: main.cpp", 25),
        diagnostic("error", "main.cpp", "14", 5,
                   "'DigitalOutt' was not declared in this scope; did you mean 'DigitalOut'?",
                   "    DigitalOutt led(LED1);"),
        diagnostic("error", "main.cpp", "19", 9, "'led' was not declared in this scope", "        led = !led;"),
    };
}

// The program's name as part of a file name: characters other than letters,
// digits, "_", "-" and "." become "_", so the name never holds a directory.
std::string fileNamePart(const std::string& program) {
    // Each byte is replaced by itself, so the length is kept and different names can meet: "a b"
    // and "a/b" both give "a_b".
    std::string part = program;
    std::replace_if(
        part.begin(), part.end(),
        [](char c) { return !text::isAsciiAlphanumeric(c) && c != '_' && c != '-' && c != '.'; }, '_');
    return part;
}

// Plausible totals that add up: code, read-only and read-write data make up
// the binary.
LinkTotals totalsFor(std::size_t binarySize) {
    // For 8000 bytes: rwdata 64 + 0 = 64, rodata 1000, code 8000 - 1000 - 64 = 6936, which sum to
    // 8000 again. Code takes the remainder, so it must be computed after the other two.
    const int size = static_cast<int>(binarySize);
    LinkTotals totals;
    totals.rwdata = 64 + size % 64;
    totals.rodata = size / 8;
    totals.code = size - totals.rodata - totals.rwdata;
    totals.codeincdata = totals.code + totals.rwdata;
    totals.zidata = 1024 + size % 1024;
    totals.debug = size * 9;
    return totals;
}

}  // namespace

bool marksBroken(std::string_view programName) {
    constexpr std::string_view word = "broken";
    // std::search passes the name's character first and the word's second. Only the first is
    // lowered, so `word` itself must stay in lower case.
    const auto sameLetter = [](char a, char b) { return text::toAsciiLower(a) == b; };
    const auto found = std::search(programName.begin(), programName.end(), word.begin(), word.end(), sameLetter);
    return found != programName.end();
}

CompilePlan planFailure() {
    return CompilePlan{.success = false, .messages = failedMessages()};
}

CompilePlan planCompile(const std::string& programName, const Platform& platform) {
    if (marksBroken(programName)) return planFailure();
    CompilePlan plan{.success = true, .messages = successfulMessages(programName)};
    plan.binaryName = fileNamePart(programName) + "_" + std::string(platform.target) + std::string(platform.extension);
    plan.binary = binaryImage(programName, platform.target);
    // Needs the finished binary, because the totals are derived from its size.
    plan.linkTotals = totalsFor(plan.binary.size());
    return plan;
}

}  // namespace tarnsim
