#include "tarnlink/exchange/url.hpp"

#include <curl/curl.h>

#include <memory>
#include <string_view>

#include "platform/c_handle.hpp"
#include "text/ascii.hpp"

namespace tarnlink {
namespace {

using UrlHandle = platform::CHandle<CURLU, curl_url_cleanup>;
using CurlText = platform::CHandle<char, curl_free>;

// Accepts schemes libcurl does not know, so that the exchange, not the parser,
// reports an unsupported one.
constexpr unsigned int parseFlags = CURLU_NON_SUPPORT_SCHEME;

std::pair<UrlHandle, CURLUcode> parse(const std::string& url) {
    UrlHandle handle(curl_url());
    if (!handle) return {nullptr, CURLUE_OUT_OF_MEMORY};
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), parseFlags);
    return {std::move(handle), code};
}

std::string part(CURLU* handle, CURLUPart which) {
    char* text = nullptr;
    if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return {};
    CurlText owned(text);
    return owned.get();
}

// The scheme at the start of `reference` (ALPHA *(ALPHA / DIGIT / "+" / "-"
// / ".") before a ":"), in lower case; "" when it has none.
std::string schemeOf(std::string_view reference) {
    std::size_t colon = reference.find(':');
    if (colon == std::string_view::npos || colon == 0 || !text::isAsciiLetter(reference[0])) return {};
    std::string scheme;
    for (char c : reference.substr(0, colon)) {
        if (!text::isAsciiAlphanumeric(c) && c != '+' && c != '-' && c != '.') return {};
        scheme += text::toAsciiLower(c);
    }
    return scheme;
}

// The host of an authority: without the userinfo (up to the last "@") and
// the port; an IP literal keeps its brackets.
std::string_view hostOf(std::string_view authority) {
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.rfind(':'));
}

}  // namespace

bool lacksHost(std::string_view reference) {
    std::string scheme = schemeOf(reference);
    if (!scheme.empty()) {
        if (scheme != "http" && scheme != "https") return false;  // refused for its scheme instead
        reference.remove_prefix(scheme.size() + 1);
        if (!reference.starts_with("//")) return true;
    } else if (!reference.starts_with("//")) {
        return false;  // a path: the host is the base address's
    }
    reference.remove_prefix(2);
    return hostOf(reference.substr(0, reference.find_first_of("/?#"))).empty();
}

std::pair<std::string, std::optional<Error>> requestAddress(const std::string& url) {
    static constexpr std::string_view unsafe = " \"<>\\^`{|}";
    auto failure = [&url](const std::string& reason) {
        return std::pair<std::string, std::optional<Error>>{std::string(), Error{"parse \"" + url + "\": " + reason, ErrorKind::InvalidArgument}};
    };
    std::string escaped;
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return failure("invalid control character in URL");
        if (byte >= 0x80 || unsafe.find(c) != std::string_view::npos) {
            escaped += '%';
            text::appendHex(escaped, byte, 2, text::HexLetters::Capital);
        } else {
            escaped += c;
        }
    }
    // Well formed but without a host: the exchange refuses it, naming the
    // request, before anything is sent.
    if (lacksHost(escaped)) return {std::move(escaped), std::nullopt};
    auto [handle, code] = parse(escaped);
    if (code != CURLUE_OK) return failure(curl_url_strerror(code));
    return {std::move(escaped), std::nullopt};
}

std::string urlScheme(const std::string& url) {
    auto [handle, code] = parse(url);
    return code == CURLUE_OK ? part(handle.get(), CURLUPART_SCHEME) : std::string();
}

std::pair<std::string, std::optional<Error>> resolveReference(const std::string& base, const std::string& reference) {
    auto [handle, code] = parse(base);
    if (code == CURLUE_OK) code = curl_url_set(handle.get(), CURLUPART_URL, reference.c_str(), parseFlags);
    if (code == CURLUE_OK) {
        // A follow-up carries no credentials: neither the base address's
        // userinfo, which a relative reference would inherit, nor one the
        // Location brings (libcurl would send either as Basic auth).
        curl_url_set(handle.get(), CURLUPART_USER, nullptr, 0);
        curl_url_set(handle.get(), CURLUPART_PASSWORD, nullptr, 0);
        curl_url_set(handle.get(), CURLUPART_OPTIONS, nullptr, 0);
    }
    if (code != CURLUE_OK) {
        return {std::string(),
                Error{"failed to parse Location header \"" + reference + "\": " + curl_url_strerror(code), ErrorKind::Transport}};
    }
    std::string resolved = part(handle.get(), CURLUPART_URL);
    // The parser decodes a percent-encoded host ("%7f"), so a control
    // character can appear only now; such an address must not go further.
    for (char c : resolved) {
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) {
            return {std::string(),
                    Error{"failed to parse Location header \"" + reference + "\": invalid control character in URL",
                          ErrorKind::Transport}};
        }
    }
    return {std::move(resolved), std::nullopt};
}

}  // namespace tarnlink
