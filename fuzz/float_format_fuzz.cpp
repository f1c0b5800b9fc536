// Renders the 32-bit float whose bit pattern the input holds.
//
// Properties: NaN and the infinities have their fixed names; a finite value
// reads back (std::from_chars) as the very same bits, -0 included; the text
// uses the exponent form exactly when the decimal exponent is below -4 or at
// least 6, with a sign and at least two exponent digits; and it has as many
// significant digits as std::to_chars's shortest round-trip form.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/json/value_dump.hpp"

namespace {

using tarnfuzz::check;

// The shortest round-trip digits as std::to_chars gives them: their count and
// the power of ten of the first one.
struct ShortestForm {
    std::size_t digitCount = 0;
    int exponent = 0;
};

ShortestForm shortestForm(float value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    check(error == std::errc{}, "std::to_chars writes the value");
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t e = text.find('e');
    ShortestForm form;
    for (char c : text.substr(0, e)) {
        form.digitCount += c >= '0' && c <= '9' ? 1 : 0;
    }
    std::string_view exponent = text.substr(e + 1);
    if (exponent.starts_with('+')) {
        exponent.remove_prefix(1);
    }
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), form.exponent);
    return form;
}

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "e-05", "e+38": a sign, at least two digits, and the expected power.
void checkExponent(std::string_view exponent, int expected, const std::string& text) {
    check(exponent.size() >= 4 && (exponent[1] == '+' || exponent[1] == '-') && allDigits(exponent.substr(2)),
          "the exponent has a sign and at least two digits", text);
    int power = 0;
    std::from_chars(exponent.data() + 2, exponent.data() + exponent.size(), power);
    check((exponent[1] == '-' ? -power : power) == expected, "the exponent is the decimal exponent", text);
}

// Significant digits of the text before any exponent: leading zeros never
// count; trailing zeros of a whole number only place the point, while after a
// point they would be needless and are refused.
std::size_t significantDigits(std::string_view mantissa, const std::string& text) {
    const bool hasPoint = mantissa.find('.') != std::string_view::npos;
    if (hasPoint) {
        check(!mantissa.ends_with('0') && !mantissa.ends_with('.'), "no needless zeros after the point", text);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits += c;
        }
    }
    check(allDigits(digits), "the text is digits with at most one point", text);
    digits.erase(0, digits.find_first_not_of('0'));
    if (!hasPoint) {
        digits.erase(digits.find_last_not_of('0') + 1);
    }
    return digits.empty() ? 1 : digits.size();
}

void checkFinite(float value, std::uint32_t bits, const std::string& text) {
    float back = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), back);
    check(error == std::errc{} && end == text.data() + text.size(), "the text reads back whole", text);
    check(std::bit_cast<std::uint32_t>(back) == bits, "the text reads back as the same bits", text);

    const ShortestForm shortest = shortestForm(value);
    std::string_view body(text);
    if (body.starts_with('-')) {
        body.remove_prefix(1);
    }
    const std::size_t e = body.find('e');
    const bool exponentForm = shortest.exponent < -4 || shortest.exponent >= 6;
    check((e != std::string_view::npos) == exponentForm, "exponent form exactly when the exponent is < -4 or >= 6",
          text);
    if (exponentForm) {
        checkExponent(body.substr(e), shortest.exponent, text);
    }
    check(significantDigits(body.substr(0, e), text) == shortest.digitCount,
          "as many significant digits as the shortest round-trip form", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint32_t bits = 0;
    if (size > 0) {
        std::memcpy(&bits, data, size < sizeof bits ? size : sizeof bits);
    }
    const float value = std::bit_cast<float>(bits);
    const std::string text = tarnlink::formatFloat32(value);
    if (std::isnan(value)) {
        check(text == "NaN", "NaN is NaN", text);
    } else if (std::isinf(value)) {
        check(text == (value < 0 ? "-Inf" : "+Inf"), "an infinity is +Inf or -Inf", text);
    } else {
        checkFinite(value, bits, text);
    }
    return 0;
}
