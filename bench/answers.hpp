// JSON texts of the compile service's answers, made up for the benchmarks:
// the bench server sends them, and the decoding benchmark decodes them.
//
// Messages are numbered; message i always has the same content, a mix of
// progress lines, warnings and errors of the size and shape a real compile
// produces (about 210 bytes each), with escapes in some texts.
#pragma once

#include <cstddef>
#include <string>

namespace bench {

// One status answer ("GET tasks/compiler/output/ID").
struct StatusAnswer {
    std::string taskId;
    std::size_t firstMessage = 0;  // number of the first new message
    std::size_t messageCount = 0;
    bool complete = false;  // a completed, successful task naming its binary
};

std::string statusAnswerJson(const StatusAnswer& answer);

// The answer to "POST tasks/compiler/start/".
std::string startAnswerJson(const std::string& taskId);

// The answer to "POST repo/" that created a repository.
std::string repositoryAnswerJson();

// The names a completed answer gives for the binary and the program.
inline constexpr const char* binaryName = "bench_program_LPC1768.bin";
inline constexpr const char* programName = "bench_program";

}  // namespace bench
