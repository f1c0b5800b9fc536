// Decodes the input, when it is one JSON number, as a 32-bit float member
// ("time_taken") of a status answer.
//
// Properties: the value is bit for bit the one the C++ library's
// std::from_chars gives for the same text (the correctly rounded float, -0
// included); a number that rounds beyond the largest float is refused with a
// type mismatch; one too small for a float becomes zero with the number's
// sign.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/json/json_decode.hpp"
#include "tarnlink/json/json_scanner.hpp"
#include "tarnlink/records.hpp"

namespace {

using tarnfuzz::check;

// The text alone is a JSON number (not a string, literal or container).
bool isJsonNumber(std::string_view text) {
    if (text.empty() || (text.front() != '-' && (text.front() < '0' || text.front() > '9'))) return false;
    return text.find_first_not_of("0123456789+-.eE") == std::string_view::npos && !tarnlink::checkJsonSyntax(text);
}

// Whether a JSON number that no float holds is too large (not too small),
// judged from its text: the power of ten of its first significant digit.
bool overflows(std::string_view text) {
    if (text.front() == '-') text.remove_prefix(1);
    long long exponent = 0;
    if (const std::size_t at = text.find_first_of("eE"); at != std::string_view::npos) {
        std::string_view digits = text.substr(at + 1);
        const bool negative = digits.front() == '-';
        if (digits.front() == '-' || digits.front() == '+') digits.remove_prefix(1);
        for (char digit : digits) exponent = std::min(exponent * 10 + (digit - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
        text = text.substr(0, at);
    }
    const std::size_t dot = text.find('.');
    const std::string_view integral = text.substr(0, dot);
    long long leading = static_cast<long long>(integral.size()) - 1;
    if (integral == "0") {
        const std::size_t firstNonZero = dot == std::string_view::npos ? dot : text.find_first_not_of('0', dot + 1);
        if (firstNonZero == std::string_view::npos) return false;  // zero
        leading = -static_cast<long long>(firstNonZero - dot);
    }
    return leading + exponent >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!isJsonNumber(text)) return 0;

    tarnlink::Response response;
    const auto error =
        tarnlink::decodeJson(R"({"result":{"data":{"time_taken":)" + std::string(text) + "}}}", response);
    const float decoded = response.Result.Data.TimeTaken;

    float expected = 0;
    const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), expected);
    check(end == text.data() + text.size(), "from_chars reads the whole JSON number", text);
    if (status == std::errc{}) {
        check(!error, "a float in range decodes", error.value_or(""));
        check(std::bit_cast<std::uint32_t>(decoded) == std::bit_cast<std::uint32_t>(expected),
              "the same bits as std::from_chars", text);
    } else if (overflows(text)) {
        check(error && error->starts_with("json: cannot unmarshal number"), "a float too large is refused", text);
    } else {
        check(!error, "a float too small decodes", error.value_or(""));
        check(decoded == 0 && std::signbit(decoded) == text.starts_with('-'), "a float too small is a signed zero",
              text);
    }
    return 0;
}
