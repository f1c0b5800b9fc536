/*
 * Gathers request fields in a map of value lists and joins them into one form body, escaping names
 * and values alike so that a bare "&" or "=" is always a separator.
 */
#include "tarnlink/operations/form.hpp"

#include "tarnlink/exchange/text_dump.hpp"
#include "text/ascii.hpp"

namespace tarnlink {
namespace {

bool staysAsIs(char c) {
    return text::isAsciiAlphanumeric(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string formEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        if (staysAsIs(c)) {
            escaped.push_back(c);
        } else if (c == ' ') {
            // A literal plus fails staysAsIs and becomes "%2B", so the two stay distinct.
            escaped.push_back('+');
        } else {
            escaped.push_back('%');
            // The cast keeps bytes from 0x80 up from going negative where char is signed: 0xC3
            // gives "%C3".
            text::appendHex(escaped, static_cast<unsigned char>(c), 2, text::HexLetters::Capital);
        }
    }
    return escaped;
}

void FormFields::add(const std::string& name, std::string value) {
    fields_[name].push_back(std::move(value));
}

std::string FormFields::encode() const {
    // std::map orders std::string keys by their bytes as unsigned values.
    std::string encoded;
    for (const auto& [name, values] : fields_) {
        for (const auto& value : values) {
            // Even an empty name and value leave "=", so only the first pair finds encoded empty.
            if (!encoded.empty()) encoded.push_back('&');
            encoded += formEscape(name);
            encoded.push_back('=');
            encoded += formEscape(value);
        }
    }
    return encoded;
}

std::string FormFields::dump() const {
    return dumpTextListMap(fields_);
}

}  // namespace tarnlink
