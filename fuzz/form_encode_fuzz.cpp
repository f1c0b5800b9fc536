// Builds a form field list from arbitrary bytes, encodes it and decodes the
// encoding again with an independent decoder.
//
// Properties: the decoding gives back exactly the fields added, names in
// ascending byte order and each name's values in the order added; the
// encoding holds only [A-Za-z0-9-_.~+%=&], and every '%' starts "%XX" with
// two capital hex digits.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/operations/form.hpp"
#include "text/ascii.hpp"

namespace {

using tarnfuzz::check;
using text::hexDigitValue;
using Field = std::pair<std::string, std::string>;

bool isCapitalHexDigit(char c) {
    return hexDigitValue(c) >= 0 && !text::isAsciiLower(c);
}

bool isEncodingByte(char c) {
    return text::isAsciiAlphanumeric(c) || std::string_view("-_.~+%=&").find(c) != std::string_view::npos;
}

void checkAlphabet(std::string_view encoded) {
    for (std::size_t at = 0; at < encoded.size(); ++at) {
        check(isEncodingByte(encoded[at]), "encoding holds only [A-Za-z0-9-_.~+%=&]", encoded);
        if (encoded[at] == '%') {
            check(at + 2 < encoded.size() && isCapitalHexDigit(encoded[at + 1]) && isCapitalHexDigit(encoded[at + 2]),
                  "every '%' is followed by two capital hex digits", encoded);
        }
    }
}

// '+' is a space, "%XX" one byte, anything else itself.
std::string unescape(std::string_view text) {
    std::string bytes;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '+') {
            bytes += ' ';
        } else if (text[at] == '%') {
            bytes += static_cast<char>(hexDigitValue(text[at + 1]) * 16 + hexDigitValue(text[at + 2]));
            at += 2;
        } else {
            bytes += text[at];
        }
    }
    return bytes;
}

// Splits on '&', then each pair on its first '='. A pair without '=' is not
// something encode() can write, so it fails the decoding.
std::optional<std::vector<Field>> decodeForm(std::string_view encoded) {
    std::vector<Field> fields;
    if (encoded.empty()) {
        return fields;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = std::min(encoded.find('&', start), encoded.size());
        const std::string_view pair = encoded.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos) {
            return std::nullopt;
        }
        fields.emplace_back(unescape(pair.substr(0, equals)), unescape(pair.substr(equals + 1)));
        if (end == encoded.size()) {
            return fields;
        }
        start = end + 1;
    }
}

bool byteLess(const std::string& left, const std::string& right) {
    return std::lexicographical_compare(left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
        return static_cast<unsigned char>(a) < static_cast<unsigned char>(b);
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    std::vector<Field> added;
    tarnlink::FormFields fields;
    while (input.remaining_bytes() > 0) {
        std::string name = input.ConsumeRandomLengthString();
        std::string value = input.ConsumeRandomLengthString();
        fields.add(name, value);
        added.emplace_back(std::move(name), std::move(value));
    }
    const std::string encoded = fields.encode();
    checkAlphabet(encoded);

    // Names in byte order; the stable sort keeps each name's values in the
    // order they were added.
    std::stable_sort(added.begin(), added.end(),
                     [](const Field& left, const Field& right) { return byteLess(left.first, right.first); });
    const auto decoded = decodeForm(encoded);
    check(decoded.has_value(), "every pair of the encoding holds '='", encoded);
    check(*decoded == added, "decoding the encoding gives back the fields in order", encoded);
    return 0;
}
