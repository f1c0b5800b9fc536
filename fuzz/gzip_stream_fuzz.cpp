// Decompresses arbitrary bytes as a gzip body twice: whole, and cut into
// pieces at places the input chooses, each piece's output taken by a sink.
//
// Properties: the cut does not change the outcome (the same bytes out, the
// same error or none, the same verdict on the body's end); the sink never
// gets an empty piece or one above 64 KiB; an error from the sink stops the
// decoding and is the one returned.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/exchange/gzip_decoder.hpp"

namespace {

using tarnfuzz::check;

// Output beyond this is cut off by the sink, so a compression bomb stays cheap.
constexpr std::size_t outputLimit = 4u << 20;

struct Outcome {
    std::string out;
    std::optional<std::string> error;
    bool endedCleanly = false;
};

Outcome decode(const std::vector<std::string_view>& pieces) {
    Outcome outcome;
    tarnlink::GzipDecoder decoder;
    auto sink = [&outcome](std::string_view piece) -> std::optional<tarnlink::Error> {
        check(!piece.empty() && piece.size() <= 64 * 1024, "sink pieces are 1 byte to 64 KiB");
        if (outcome.out.size() + piece.size() > outputLimit) return tarnlink::Error{"limit"};
        outcome.out.append(piece);
        return std::nullopt;
    };
    for (std::string_view piece : pieces) {
        if (auto error = decoder.feed(piece, sink)) {
            outcome.error = error->message;
            return outcome;
        }
    }
    outcome.endedCleanly = !decoder.finish();
    return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<std::size_t> cuts;
    const std::size_t cutCount = input.ConsumeIntegralInRange<std::size_t>(0, 8);
    for (std::size_t i = 0; i < cutCount; ++i) cuts.push_back(input.ConsumeIntegralInRange<std::size_t>(0, 4096));
    const std::string body = input.ConsumeRemainingBytesAsString();

    std::vector<std::string_view> pieces;
    std::string_view rest(body);
    for (std::size_t cut : cuts) {
        std::size_t length = std::min(cut, rest.size());
        pieces.push_back(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    pieces.push_back(rest);

    const Outcome whole = decode({std::string_view(body)});
    const Outcome cut = decode(pieces);
    if (whole.error == "limit" || cut.error == "limit") {
        check(whole.error == cut.error, "the output limit is reached either way");
        return 0;
    }
    check(whole.out == cut.out, "cutting the body does not change the bytes out");
    check(whole.error.has_value() == cut.error.has_value(), "cutting the body does not change whether it fails");
    check(whole.endedCleanly == cut.endedCleanly, "cutting the body does not change how it ends");
    return 0;
}
