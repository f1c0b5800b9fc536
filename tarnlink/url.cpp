/*
 * Checks, escapes and resolves addresses with libcurl's URL parser. Parsing goes through parse,
 * which builds a new handle for each call, so calls share no state, and owning pointers release
 * the handles and the strings libcurl hands out. requestAddress rewrites the bytes itself and uses
 * the parser only as a check, while resolveReference returns text the parser composed.
 */
#include "tarnlink/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

namespace tarnlink {
namespace {

struct UrlDeleter {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Accepts schemes libcurl does not know, so that the exchange, not the parser,
// reports an unsupported one.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME;

std::pair<UrlHandle, CURLUcode> parse(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle) return {nullptr, CURLUE_OUT_OF_MEMORY};
    // On a parse error the handle is still returned beside the code, so callers must test the code
    // before they read any part.
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), parseFlags);
    return {std::move(handle), code};
}

std::string part(CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
    std::unique_ptr<char, CurlTextDeleter> owned(text);
    return owned.get();
}

}  // namespace

std::pair<std::string, std::optional<Error>> requestAddress(const std::string& url) {
    static constexpr char hex[] = "0123456789ABCDEF";
    // '%' is not listed, so an escape already present survives: "%20" stays "%20" and does not
    // become "%2520".
    static constexpr std::string_view unsafe = " \"<>\\^`{|}";
    auto failure = [&url](const std::string& reason) {
        return std::pair<std::string, std::optional<Error>>{std::string(), Error{"parse \"" + url + "\": " + reason}};
    };
    std::string escaped;
    for (char c : url) {
        // Plain char may be signed; without the cast a byte such as 0xC3 would be negative and the
        // shift below would give a wrong index. As 195 it yields "%C3".
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return failure("invalid control character in URL");
        if (byte >= 0x80 || unsafe.find(c) != std::string_view::npos) {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    // Only the verdict is used; the caller gets the escaped text, not the parser's rewritten form.
    auto [handle, code] = parse(escaped);
    if (code != CURLUE_OK) return failure(curl_url_strerror(code));
    return {std::move(escaped), std::nullopt};
}

std::string urlScheme(const std::string& url) {
    auto [handle, code] = parse(url);
    return code == CURLUE_OK ? part(handle.get(), CURLUPART_SCHEME) : std::string();
}

std::pair<std::string, std::optional<Error>> resolveReference(const std::string& base,
                                                              const std::string& reference) {
    auto [handle, code] = parse(base);
    if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), parseFlags);
    if (code != CURLUE_OK) {
        return {std::string(), Error{"failed to parse Location header \"" + reference + "\": " +
                                     curl_url_strerror(code)}};
    }
    std::string resolved = part(handle.get(), CURLUPART_URL);
    // The parser decodes a percent-encoded host ("%7f"), so a control
    // character can appear only now; such an address must not go further.
    for (char c : resolved) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return {std::string(), Error{"failed to parse Location header \"" + reference +
                                         "\": invalid control character in URL"}};
        }
    }
    return {std::move(resolved), std::nullopt};
}

}  // namespace tarnlink
