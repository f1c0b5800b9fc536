#include "text/redaction.hpp"

#include <span>

#include "text/ascii.hpp"

namespace text {
namespace {

// How an address is spelled in a text we log: as it stands; inside a JSON
// string, whose slashes may be escaped as "\/"; or form-encoded, as a field
// value of a request's query or body. Each spelling has its own marks for
// the scheme's end, the password's colon, the userinfo's "@" and the
// authority's end. Percent escapes match in either case.
struct AddressSpelling {
    std::string_view separator;
    std::string_view colon;
    std::string_view at;
    std::span<const std::string_view> ends;
};

constexpr std::string_view rawEnds[] = {"/", "?", "#", "\r", "\n"};
constexpr std::string_view jsonEnds[] = {"\\/", "/", "?", "#", "\r", "\n"};
constexpr std::string_view formEnds[] = {"%2F", "%3F", "%23", "&", "/", "?", "#", "\r", "\n"};

constexpr AddressSpelling addressSpellings[] = {
    {"://", ":", "@", rawEnds},
    {":\\/\\/", ":", "@", jsonEnds},
    {"%3A%2F%2F", "%3A", "%40", formEnds},
};

std::size_t findMark(std::string_view text, std::string_view mark, std::size_t from = 0) {
    for (std::size_t at = text.find(mark.front(), from); at != std::string_view::npos;
         at = text.find(mark.front(), at + 1)) {
        if (startsWithIgnoringAsciiCase(text.substr(at), mark)) return at;
    }
    return std::string_view::npos;
}

std::size_t findLastMark(std::string_view text, std::string_view mark) {
    std::size_t last = std::string_view::npos;
    for (std::size_t at = findMark(text, mark); at != std::string_view::npos; at = findMark(text, mark, at + 1)) {
        last = at;
    }
    return last;
}

// Where the authority that begins at `start` ends: at the first of `ends`,
// or at the end of the text.
std::size_t authorityEnd(std::string_view text, std::size_t start, std::span<const std::string_view> ends) {
    for (std::size_t at = start; at < text.size(); ++at) {
        for (std::string_view mark : ends) {
            if (startsWithIgnoringAsciiCase(text.substr(at), mark)) return at;
        }
    }
    return text.size();
}

std::string redactSpelling(std::string_view text, const AddressSpelling& spelling) {
    std::string out;
    for (;;) {
        std::size_t marker = findMark(text, spelling.separator);
        if (marker == std::string_view::npos) break;
        std::size_t start = marker + spelling.separator.size();
        // The authority runs to the path, query or fragment, or to the end
        // of the line; any "@" before that ends a userinfo. White space does
        // not end it (a password written raw may hold a space), and taking
        // the last "@" errs towards hiding too much, never too little.
        std::size_t end = authorityEnd(text, start, spelling.ends);
        std::string_view authority = text.substr(start, end - start);
        std::size_t at = findLastMark(authority, spelling.at);
        std::size_t colon = at == std::string_view::npos ? at : findMark(authority.substr(0, at), spelling.colon);
        if (colon != std::string_view::npos && colon + spelling.colon.size() < at) {
            out.append(text.substr(0, start + colon + spelling.colon.size())).append("***");
            text.remove_prefix(start + at);
        } else {
            out.append(text.substr(0, end));
            text.remove_prefix(end);
        }
    }
    return out.append(text);
}

}  // namespace

std::string redactPasswords(std::string_view text) {
    std::string out(text);
    for (const AddressSpelling& spelling : addressSpellings) out = redactSpelling(out, spelling);
    return out;
}

std::string redactAddress(std::string_view text, std::string_view address) {
    if (address.empty()) return redactPasswords(text);
    bool hasScheme = address.find("://") != std::string_view::npos;
    std::string redacted =
        hasScheme ? redactPasswords(address) : redactPasswords("x://" + std::string(address)).substr(4);
    std::string out;
    for (std::size_t found; (found = text.find(address)) != std::string_view::npos;) {
        out.append(text.substr(0, found)).append(redacted);
        text.remove_prefix(found + address.size());
    }
    return redactPasswords(out.append(text));
}

}  // namespace text
