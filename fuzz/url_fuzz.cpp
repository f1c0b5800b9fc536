// Parses arbitrary addresses and resolves arbitrary references (a redirect's
// Location) against them. The input is the base address, a line feed, and
// the reference.
//
// Properties: no crash, leak or undefined behaviour; an address accepted for
// a request line holds no control character, space or byte outside ASCII,
// has a scheme (or lacks a host, for the exchange to refuse), and is
// accepted unchanged a second time; a reference
// resolved against an http or https base is an absolute address with a
// scheme, no control character, space or byte outside ASCII, that the
// request-line check accepts as an address that fits a request line, and a
// reference without a scheme of its own
// keeps the base's scheme, and carries no user name or password; the
// password written in an address's userinfo is found, and a client's secret
// set made from it hides it wherever the address is quoted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/exchange/url.hpp"
#include "text/ascii.hpp"
#include "text/secret_set.hpp"

namespace {

using tarnfuzz::check;

bool holdsControlOrSpace(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7F) return true;
    }
    return false;
}

bool onRequestLine(std::string_view address) {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) return false;
    }
    return true;
}

// Whether the reference starts with `scheme` and a colon, in any letter case.
bool namesScheme(std::string_view reference, std::string_view scheme) {
    return reference.size() > scheme.size() && reference[scheme.size()] == ':' &&
           text::startsWithIgnoringAsciiCase(reference, scheme);
}

void checkRequestAddress(const std::string& url) {
    const auto [address, error] = tarnlink::requestAddress(url);
    if (error) {
        check(address.empty(), "a refused address gives no text", url);
        return;
    }
    check(onRequestLine(address), "a request address fits a request line", address);
    // One without a host is let through to the exchange, which refuses it
    // by name before anything is sent; every other one parses with a scheme.
    check(tarnlink::lacksHost(address) || !tarnlink::urlScheme(address).empty(), "a request address has a scheme",
          address);
    const auto [again, againError] = tarnlink::requestAddress(address);
    check(!againError && again == address, "a request address is accepted unchanged", address);
}

// The password of an address's userinfo is found, also when the address
// does not parse, and hidden wherever the address is quoted.
void checkHiddenPassword(std::string_view password) {
    if (password.size() < text::SecretSet::shortestHiddenAlone ||
        password.find_first_of("@*\r\n") != std::string_view::npos) {
        return;
    }
    const std::string prefix = "Get http://u:";
    const std::string address = "http://u:" + std::string(password) + "@h/x";
    bool found = false;
    // A secret is hidden wherever it stands, so the text before the
    // password stays only when no secret already begins inside it (a
    // password "http" hides the scheme too).
    bool startsInPrefix = false;
    text::SecretSet secrets;
    for (const auto& credentials : text::credentialsInAddress(address)) {
        found = found || credentials.password == password;
        secrets.add(credentials.password);
        const std::string quoted = prefix + std::string(password);
        startsInPrefix = startsInPrefix || quoted.find(credentials.password) < prefix.size();
    }
    check(found, "the password of the userinfo is found", address);
    const std::string shown = secrets.hide("Get " + address + ": cause");
    check(shown.find(password) == std::string::npos, "the password is hidden where the address is quoted", shown);
    check(startsInPrefix || shown.starts_with(prefix), "the text before the password stays", shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::size_t split = text.find('\n');
    const std::string given(text.substr(0, split));
    const std::string reference = split == std::string_view::npos ? std::string() : std::string(text.substr(split + 1));

    checkRequestAddress(given);
    checkHiddenPassword(text.substr(0, 64));
    const auto [base, baseError] = tarnlink::requestAddress(given);
    if (baseError) return 0;
    const std::string baseScheme = tarnlink::urlScheme(base);
    if (baseScheme != "http" && baseScheme != "https") return 0;
    const auto [resolved, error] = tarnlink::resolveReference(base, reference);
    if (error) {
        check(error->message.find('\n') == std::string::npos || reference.find('\n') != std::string::npos,
              "the error is one line unless the reference holds a line feed", error->message);
        return 0;
    }
    check(!holdsControlOrSpace(resolved), "a resolved reference holds no control character or space", resolved);
    const std::string scheme = tarnlink::urlScheme(resolved);
    check(!scheme.empty(), "a resolved reference is absolute", resolved);
    if (scheme != baseScheme)
        check(namesScheme(reference, scheme), "only a reference that names a scheme changes it", resolved);
    const std::size_t authority = resolved.find("://");
    const std::size_t authorityEnd = resolved.find_first_of("/?#", authority + 3);
    check(resolved.substr(authority + 3, authorityEnd - authority - 3).find('@') == std::string::npos,
          "a resolved reference carries no user name or password", resolved);
    const auto [address, addressError] = tarnlink::requestAddress(resolved);
    check(!addressError && onRequestLine(address), "a resolved reference goes on a request line", resolved);
    return 0;
}
