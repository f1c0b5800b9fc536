// Decoding of a large status answer: tarnlink's decoder filling a Response,
// against a well-known JSON library building a DOM of the same text.
//
// The argument is the number of messages; 20000 makes an answer of about
// 4 MiB. Throughput is in bytes of JSON text per second. Each benchmark first
// checks that its decoding really holds every message, and fails otherwise.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "bench/answers.hpp"
#include "tarnlink/json_decode.hpp"
#include "tarnlink/records.hpp"

namespace {

std::string largeAnswer(const benchmark::State& state) {
    return bench::statusAnswerJson(
        {.taskId = "bench-1", .firstMessage = 0, .messageCount = static_cast<std::size_t>(state.range(0))});
}

void reportSize(benchmark::State& state, const std::string& text) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.counters["text_bytes"] = static_cast<double>(text.size());
}

void DecodeIntoResponse(benchmark::State& state) {
    const std::string text = largeAnswer(state);
    {
        tarnlink::Response check;
        const auto error = tarnlink::decodeJson(text, check);
        if (error || check.Result.Data.NewMessages.size() != static_cast<std::size_t>(state.range(0))) {
            state.SkipWithError(error ? error->c_str() : "decoded the wrong number of messages");
            return;
        }
    }
    for (auto _ : state) {
        tarnlink::Response response;
        benchmark::DoNotOptimize(tarnlink::decodeJson(text, response));
        benchmark::DoNotOptimize(response);
    }
    reportSize(state, text);
}

void ParseIntoDom(benchmark::State& state) {
    const std::string text = largeAnswer(state);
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
