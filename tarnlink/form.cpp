/*
 * Collects form fields as a list of values per name and writes them as name=value pairs joined by
 * '&', with both halves escaped. Pairs come out sorted by name, and the values of one name keep
 * the order they were added in.
 */
#include "tarnlink/form.hpp"

#include "tarnlink/text_dump.hpp"

namespace tarnlink {
namespace {

bool staysAsIs(unsigned char byte) {
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
           (byte >= '0' && byte <= '9') || byte == '-' || byte == '_' || byte == '.' ||
           byte == '~';
}

}  // namespace

// Turns "a b+é" into "a+b%2B%C3%A9": a literal '+' is escaped, so it cannot be confused with a
// space.
std::string formEscape(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        // Where char is signed, bytes above 0x7F would be negative and index before the start of
        // hex.
        auto byte = static_cast<unsigned char>(c);
        if (staysAsIs(byte)) {
            escaped.push_back(c);
        } else if (byte == ' ') {
            escaped.push_back('+');
        } else {
            escaped.push_back('%');
            escaped.push_back(hex[byte >> 4]);
            escaped.push_back(hex[byte & 0x0F]);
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
            if (!encoded.empty()) encoded.push_back('&');
            encoded += formEscape(name);
            encoded.push_back('=');
            encoded += formEscape(value);
        }
    }
    return encoded;
}

std::string FormFields::dump() const { return dumpTextListMap(fields_); }

}  // namespace tarnlink
