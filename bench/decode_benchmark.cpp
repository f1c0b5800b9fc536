// Decoding of a large status answer: tarnlink's decoder filling a Response,
// against a well-known JSON library building a DOM of the same text.
//
// The answer is a running task's, written by the simulator's answer writer;
// only its many messages are made here, since the simulator's compiles
// report a handful. The argument is the number of messages; 20000 makes an
// answer of about 4 MiB. Throughput is in bytes of JSON text per second.
// Each benchmark first checks that its decoding holds every message, and
// fails otherwise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simulator/answers.hpp"
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/records.hpp"

namespace {

// "module_07/sensor_driver_5": one of 97 x 13 source files.
std::string sourceFile(std::size_t i) {
    char name[64];
    std::snprintf(name, sizeof name, "source/drivers/module_%02zu/sensor_driver_%zu", i % 97, i % 13);
    return name;
}

// Message i of a long compile: two progress lines, then a warning or an
// error naming a source position, in turn; the size and shape of a real
// compile's messages (about 200 bytes of JSON each), some with characters
// the writer escapes (quotes, tabs, line feeds) and one that is not ASCII.
tarnsim::CompilerMessage compileMessage(std::size_t i) {
    const std::string file = sourceFile(i);
    const double percent = static_cast<double>(i % 1000) / 10.0;
    const std::string line = std::to_string(10 + i % 900);
    const int col = static_cast<int>(1 + i % 80);
    const std::string number = std::to_string(i);
    switch (i % 4) {
        case 0:
            return {.severity = "info",
                    .type = "progress",
                    .action = "Compile",
                    .file = file + ".cpp",
                    .message = "Compile: " + file + ".cpp",
                    .percent = percent};
        case 1:
            return {.severity = "info",
                    .type = "progress",
                    .action = "Link",
                    .message = "Link: bench_program \xE2\x80\x94 object " + number + " of many",
                    .text = "linking object files and libraries for the target board",
                    .percent = percent};
        case 2:
            return {.severity = "warning",
                    .type = "cc",
                    .action = "Compile",
                    .file = file + ".cpp",
                    .line = line,
                    .col = col,
                    .message = "unused variable 'scratch_" + number + "' [-Wunused-variable]",
                    .text = "  int scratch;\n"};
        default:
            return {.severity = "error",
                    .type = "cc",
                    .action = "Compile",
                    .file = file + ".hpp",
                    .line = line,
                    .col = col,
                    .message = "expected ';' before \"return\" in state " + number,
                    .text = "\treturn value\n"};
    }
}

std::vector<tarnsim::CompilerMessage> compileMessages(std::size_t count) {
    std::vector<tarnsim::CompilerMessage> messages;
    messages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) messages.push_back(compileMessage(i));
    return messages;
}

std::string statusAnswer(std::vector<tarnsim::CompilerMessage> messages) {
    return tarnsim::taskAnswer({.taskId = "5f0c3a9e1b7d4c2a8e6f9b0d1c3e5a7f",
                                .program = "bench_program",
                                .status = "running",
                                .newMessages = std::move(messages),
                                .startedAt = "2024-05-01T10:00:00Z"});
}

bool sameMessage(const tarnlink::NewMessages& decoded, const tarnsim::CompilerMessage& written) {
    return decoded.Severity == written.severity && decoded.Type == written.type && decoded.Action == written.action &&
           decoded.File == written.file && decoded.Line == written.line && decoded.Col == written.col &&
           decoded.Message == written.message && decoded.Text == written.text &&
           decoded.Percent == static_cast<float>(written.percent.value_or(0));
}

// Why the decoded answer is not the written one; empty when it is.
std::string decodingProblem(const std::string& text, const std::vector<tarnsim::CompilerMessage>& written) {
    tarnlink::Response response;
    if (const auto error = tarnlink::decodeJson(text, response)) return *error;
    const auto& decoded = response.Result.Data.NewMessages;
    if (decoded.size() != written.size()) return "decoded the wrong number of messages";
    for (std::size_t i = 0; i < decoded.size(); ++i) {
        if (!sameMessage(decoded[i], written[i])) return "message " + std::to_string(i) + " decoded differently";
    }
    return {};
}

void reportSize(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void DecodeIntoResponse(benchmark::State& state) {
    const auto messages = compileMessages(static_cast<std::size_t>(state.range(0)));
    const std::string text = statusAnswer(messages);
    if (const std::string problem = decodingProblem(text, messages); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    for (auto _ : state) {
        tarnlink::Response response;
        benchmark::DoNotOptimize(tarnlink::decodeJson(text, response));
        benchmark::DoNotOptimize(response);
    }
    reportSize(state, text);
}

void ParseIntoDom(benchmark::State& state) {
    const std::string text = statusAnswer(compileMessages(static_cast<std::size_t>(state.range(0))));
    const auto check = nlohmann::json::parse(text);
    if (check["result"]["data"]["new_messages"].size() != static_cast<std::size_t>(state.range(0))) {
        state.SkipWithError("parsed the wrong number of messages");
        return;
    }
    for (auto _ : state) {
        auto dom = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(dom);
    }
    reportSize(state, text);
}

BENCHMARK(DecodeIntoResponse)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseIntoDom)->Arg(200)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
