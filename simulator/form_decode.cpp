/*
 * Decodes form text in one pass over its pairs, unescaping each name and value on its own and
 * giving up on the whole text at the first bad escape.
 */
#include "simulator/form_decode.hpp"

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

using text::hexDigitValue;

std::optional<std::string> unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] != '%') {
            out += text[i];
        } else {
            // A digit past the end counts as -1, like a character that isn't hexadecimal, so "%4"
            // at the end is refused.
            const int high = i + 1 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) return std::nullopt;
            // "%41" gives 4 * 16 + 1 = 65, the letter A.
            out += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return out;
}

}  // namespace

std::optional<FormFields> decodeForm(std::string_view text) {
    FormFields fields;
    while (!text.empty()) {
        const std::size_t end = text.find('&');
        const std::string_view pair = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (pair.empty()) continue;
        const std::size_t equals = pair.find('=');
        // Unescaping comes after splitting, so "%26" and "%3D" end up as data and not as
        // separators.
        auto name = unescape(pair.substr(0, equals));
        auto value = unescape(equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1));
        if (!name || !value) return std::nullopt;
        fields[*name].push_back(std::move(*value));
    }
    return fields;
}

std::optional<std::string> firstValue(const FormFields& fields, const std::string& name) {
    const auto found = fields.find(name);
    if (found == fields.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

}  // namespace tarnsim
