/*
 * Turns response records into one-line text by handing pieces to a sink in output order. dumpValue
 * gathers the pieces in a string through render, while dumpValueTo passes the caller's sink
 * straight on; both go through the same put overloads, which recurse through records and lists
 * down to strings, truth values, integers and floats. Floats go through formatFloat32, which takes
 * the shortest digits apart and lays them out again. Nothing is kept between calls.
 */
#include "tarnlink/json/value_dump.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tarnlink/json/record_fields.hpp"

namespace tarnlink {

namespace {

// Shortest round-trip digits of a finite value, split into the significant
// digits (no dot) and the power of ten of the first one.
struct DecimalDigits {
    bool negative = false;
    std::string digits;
    // For 33.3 the digits are "333" and this is 1, meaning 3.33 times ten to the power 1.
    int exponent = 0;
};

DecimalDigits shortestDigits(float value) {
    char buffer[32];
    // A finite value gives text such as "3.33e+01", which the splitting below relies on. Infinity
    // would give "inf" without an exponent, so formatFloat32 deals with it and NaN before calling
    // here.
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
    // from_chars accepts a minus but no plus sign; with the plus left in, "+01" would fail to
    // parse and the exponent would stay 0.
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
        // Exponent -4 with the digit "1" puts three zeros after the point, giving "0.0001".
        text.append(static_cast<std::size_t>(-number.exponent - 1), '0');
        return text + digits;
    }
    // For 33.3 the exponent 1 makes two integral digits, so "333" splits into "33" and "3". For
    // 100000 the single digit "1" is padded with five zeros and gets no point.
    const auto integralLength = static_cast<std::size_t>(number.exponent) + 1;
    if (digits.size() <= integralLength) {
        return digits + std::string(integralLength - digits.size(), '0');
    }
    text.append(digits, 0, integralLength);
    text += '.';
    text.append(digits, integralLength);
    return text;
}

void put(const DumpSink& sink, const std::string& value) {
    sink(value);
}

void put(const DumpSink& sink, bool value) {
    sink(value ? "true" : "false");
}

// The sink receives a view of a temporary that dies with this statement, so a sink has to use or
// copy the bytes before it returns. The float overload works the same way.
void put(const DumpSink& sink, std::int32_t value) {
    sink(std::to_string(value));
}

void put(const DumpSink& sink, float value) {
    sink(formatFloat32(value));
}

// Declared ahead because the record overload calls it for list members, and the list overload in
// turn calls put for its elements.
template <class Element>
void put(const DumpSink& sink, const std::vector<Element>& list);

// A record's members in declaration order, as its description lists them,
// separated by single spaces between braces.
template <DescribedRecord Record>
void put(const DumpSink& sink, const Record& value) {
    sink("{");
    bool first = true;
    forEachField<Record>([&](const auto& each) {
        // The separator precedes each member but the first, even around empty texts: a record of
        // two empty strings gives "{ }".
        if (!first) sink(" ");
        first = false;
        put(sink, value.*each.member);
    });
    sink("}");
}

template <class Element>
void put(const DumpSink& sink, const std::vector<Element>& list) {
    sink("[");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) sink(" ");
        put(sink, list[i]);
    }
    sink("]");
}

template <class Value>
std::string render(const Value& value) {
    std::string text;
    put([&text](std::string_view piece) { text.append(piece); }, value);
    return text;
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
    // 100000 has exponent 5 and stays positional, 1000000 has 6 and becomes "1e+06". Zero has the
    // digit "0" and exponent 0, so it prints as "0", or "-0" when its sign bit is set.
    const bool exponentForm = number.exponent < -4 || number.exponent >= 6;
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

// An empty sink throws std::bad_function_call at the first piece, the opening brace.
void dumpValueTo(const Response& value, const DumpSink& sink) {
    put(sink, value);
}

void dumpValueTo(const RepoResponse& value, const DumpSink& sink) {
    put(sink, value);
}

}  // namespace tarnlink
