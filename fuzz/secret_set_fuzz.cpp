// Hides a known secret in arbitrary text. The input is the secret (up to its
// first line feed, at most 48 bytes) and the text.
//
// Properties: the result never holds the secret as written nor any of its
// spellings (percent-encoded in either case or twice, form-encoded,
// JSON-escaped), also when the text carries one of those spellings between
// arbitrary bytes; a text that holds the secret in no spelling (no raw copy,
// no "%", "\" or "+") comes out unchanged; the shown pieces are the text's own
// bytes in order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.hpp"
#include "text/ascii.hpp"
#include "text/secret_set.hpp"

namespace {

using tarnfuzz::check;

std::string percentEncoded(std::string_view secret, text::HexLetters letters, bool formSpace) {
    std::string out;
    for (const char c : secret) {
        if (text::isAsciiAlphanumeric(c)) {
            out.push_back(c);
        } else if (c == ' ' && formSpace) {
            out.push_back('+');
        } else {
            out.push_back('%');
            text::appendHex(out, static_cast<unsigned char>(c), 2, letters);
        }
    }
    return out;
}

std::string jsonEscaped(std::string_view secret) {
    std::string out;
    for (const char c : secret) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || c == '/') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            out += "\\u";
            text::appendHex(out, byte, 4);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

void checkHidden(const text::SecretSet& secrets, std::string_view secret, const std::string& text) {
    const std::string shown = secrets.hide(text);
    const std::string spellings[] = {
        std::string(secret),
        percentEncoded(secret, text::HexLetters::Capital, false),
        percentEncoded(secret, text::HexLetters::Small, false),
        percentEncoded(secret, text::HexLetters::Capital, true),
        percentEncoded(percentEncoded(secret, text::HexLetters::Capital, false), text::HexLetters::Capital, false),
        jsonEscaped(secret),
    };
    for (const std::string& spelling : spellings) {
        check(!contains(shown, spelling), "no spelling of the secret is shown", shown);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    if (split == std::string_view::npos) return 0;
    const std::string_view secret = input.substr(0, split);
    const std::string_view text = input.substr(split + 1);
    // "***" itself and what it could complete are out of the question.
    if (secret.size() < text::SecretSet::shortestHiddenAlone || secret.size() > 48 || contains(secret, "*")) return 0;
    text::SecretSet secrets;
    secrets.add(secret);

    std::string shownPieces;
    secrets.scan(text, [&](std::string_view piece) {
        if (piece == text::SecretSet::shown) return;
        shownPieces.append(piece);
    });
    // Each shown piece is a run of the text, in order: a subsequence of it.
    std::size_t at = 0;
    for (const char c : shownPieces) {
        at = text.find(c, at);
        check(at != std::string_view::npos, "shown pieces are the text's own bytes in order");
        ++at;
    }

    checkHidden(secrets, secret, std::string(text));
    const std::size_t middle = text.size() / 2;
    for (const std::string& spelling :
         {std::string(secret), percentEncoded(secret, text::HexLetters::Small, true), jsonEscaped(secret)}) {
        checkHidden(secrets, secret, std::string(text.substr(0, middle)) + spelling + std::string(text.substr(middle)));
    }

    const bool mayHold = contains(text, secret) || text.find_first_of("%\\+") != std::string_view::npos;
    if (!mayHold) check(secrets.hide(text) == text, "a text without the secret comes out unchanged");
    return 0;
}
