/*
 * Renders records as space-separated text, with lists in square brackets and records in braces.
 * The dumpValue overloads all enter render, which is chosen by type and calls itself for members
 * and elements until it reaches a plain value. Floats take a path of their own: formatFloat32 gets
 * digits and a power of ten from shortestDigits, then picks one of two layouts. No state is kept
 * between calls.
 */
#include "tarnlink/value_dump.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tarnlink/record_fields.hpp"

namespace tarnlink {

namespace {

// Shortest round-trip digits of a finite value, split into the significant
// digits (no dot) and the power of ten of the first one.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};

// Lets std::to_chars find the digits and takes its text apart: 33.3f is written as "3.33e+01" and
// becomes digits "333" with exponent 1. Expects a finite value, since "inf" and "nan" have no such
// form.
DecimalDigits shortestDigits(float value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    std::string_view text(buffer, error == std::errc{} ? static_cast<std::size_t>(end - buffer) : 0);
    DecimalDigits result;
    if (text.starts_with('-')) {
        result.negative = true;
        text.remove_prefix(1);
    }
    const std::size_t exponentAt = text.find('e');
    for (char c : text.substr(0, exponentAt)) {
        if (c != '.') {
            result.digits += c;
        }
    }
    std::string_view exponent = text.substr(exponentAt + 1);
    // std::from_chars accepts a minus sign but not a plus; with the plus left in, parsing would
    // fail and the exponent would stay 0.
    if (exponent.starts_with('+')) {
        exponent.remove_prefix(1);
    }
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), result.exponent);
    return result;
}

// "d.ddde+XX": at least two exponent digits, sign always written.
std::string exponentLayout(const DecimalDigits& number) {
    std::string text = number.digits.substr(0, 1);
    if (number.digits.size() > 1) {
        text += '.';
        text.append(number.digits, 1);
    }
    text += number.exponent < 0 ? "e-" : "e+";
    const int magnitude = std::abs(number.exponent);
    if (magnitude < 10) {
        text += '0';
    }
    return text + std::to_string(magnitude);
}

// Plain positional digits: "100000", "33.3", "0.0001".
std::string positionalLayout(const DecimalDigits& number) {
    const std::string& digits = number.digits;
    std::string text;
    if (number.exponent < 0) {
        text = "0.";
        // The first digit stands at place -exponent after the dot, so 0.0001 with exponent -4
        // needs three zeros before its "1".
        text.append(static_cast<std::size_t>(-number.exponent - 1), '0');
        return text + digits;
    }
    // Exponent 1 means two digits before the dot, so "333" becomes "33.3". With exponent 5 and the
    // single digit "1", five zeros are appended instead, giving "100000".
    const auto integralLength = static_cast<std::size_t>(number.exponent) + 1;
    if (digits.size() <= integralLength) {
        return digits + std::string(integralLength - digits.size(), '0');
    }
    text.append(digits, 0, integralLength);
    text += '.';
    text.append(digits, integralLength);
    return text;
}

// Strings go in without quotes or escapes, so one that contains a space looks like two items in
// the dump.
std::string render(const std::string& value) {
    return value;
}

std::string render(bool value) {
    return value ? "true" : "false";
}

std::string render(std::int32_t value) {
    return std::to_string(value);
}

std::string render(float value) {
    return formatFloat32(value);
}

// Renderings joined by single spaces between the given brackets.
std::string joined(char open, const std::vector<std::string>& parts, char close) {
    std::string text(1, open);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            text += ' ';
        }
        text += parts[i];
    }
    return text + close;
}

// Declared ahead of the record template, whose members may be lists: for a
// std::vector<std::string>, argument-dependent lookup searches only std, so this overload must
// already be visible there.
template <class Element>
std::string render(const std::vector<Element>& list);

// A record's members in declaration order, as its description lists them.
template <DescribedRecord Record>
std::string render(const Record& value) {
    std::vector<std::string> parts;
    parts.reserve(fieldCount<Record>);
    forEachField<Record>([&](const auto& each) { parts.push_back(render(value.*each.member)); });
    return joined('{', parts, '}');
}

template <class Element>
std::string render(const std::vector<Element>& list) {
    std::vector<std::string> parts;
    parts.reserve(list.size());
    for (const Element& element : list) {
        parts.push_back(render(element));
    }
    return joined('[', parts, ']');
}

}  // namespace

// %g layout of the shortest round-trip digits: exponent form when the
// decimal exponent is below -4 or at least 6.
std::string formatFloat32(float value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-Inf" : "+Inf";
    }
    const DecimalDigits number = shortestDigits(value);
    // 100000 has exponent 5 and stays positional, while 1000000 becomes "1e+06"; 0.0001 stays
    // positional, while 0.00001 becomes "1e-05".
    const bool exponentForm = number.exponent < -4 || number.exponent >= 6;
    // The sign comes from the digits, not from a comparison with zero, so negative zero prints as
    // "-0".
    std::string text = number.negative ? "-" : "";
    text += exponentForm ? exponentLayout(number) : positionalLayout(number);
    return text;
}

std::string dumpValue(const NewMessages& value) {
    return render(value);
}

std::string dumpValue(const LinkTotals& value) {
    return render(value);
}

std::string dumpValue(const Data& value) {
    return render(value);
}

std::string dumpValue(const Result& value) {
    return render(value);
}

std::string dumpValue(const Response& value) {
    return render(value);
}

std::string dumpValue(const Errors& value) {
    return render(value);
}

std::string dumpValue(const RepoResponse& value) {
    return render(value);
}

}  // namespace tarnlink
