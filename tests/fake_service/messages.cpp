/*
 * Searches a recorded request's headers and builds ready-made replies. The lookups scan the list
 * from the front and share one case-blind name comparison, so they agree on what matches.
 */
#include "fake_service/messages.hpp"

#include "text/ascii.hpp"

namespace fake {

bool sameHeaderName(std::string_view a, std::string_view b) {
    return text::equalsIgnoringAsciiCase(a, b);
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return header(name).has_value();
}

// Returns a copy of the first match. A header that was sent with an empty value gives an empty
// string, not nullopt, which is why hasHeader can rely on this.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [headerName, value] : headers) {
        if (sameHeaderName(headerName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::vector<std::string> RecordedRequest::headerValues(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [headerName, value] : headers) {
        if (sameHeaderName(headerName, name)) {
            values.push_back(value);
        }
    }
    return values;
}

Reply Reply::json(int status, std::string body) {
    return Reply{.status = status, .headers = {{"Content-Type", "application/json"}}, .body = std::move(body)};
}

Reply Reply::text(int status, std::string body) {
    return Reply{.status = status, .headers = {{"Content-Type", "text/plain; charset=utf-8"}}, .body = std::move(body)};
}

}  // namespace fake
