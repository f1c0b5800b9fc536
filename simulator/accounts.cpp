/*
 * Keeps a map from user names to passwords and checks the value of an Authorization header against
 * it. Accounts enter through add(), directly or line by line from a file's text, and its rules
 * keep out names that Basic credentials could not carry. On a request, the header value is
 * stripped of its scheme, decoded from Base64 and split into name and password. authenticate()
 * then compares these with the map, while claimedUser() stops after the split and returns the name
 * unchecked.
 */
#include "simulator/accounts.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

struct Credentials {
    std::string user;
    std::string password;
};

// The six-bit value of a Base64 digit, or -1 for other characters, including a "=" that stands
// before the final padding.
int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard Base64 with padding; nullopt for anything else.
std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two padding characters count; a third is looked up as a digit and makes the text
    // invalid.
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
    std::string out;
    unsigned group = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool isPadding = i >= text.size() - padding;
        const int value = isPadding ? 0 : base64Value(text[i]);
        if (value < 0) return std::nullopt;
        // Four digits of six bits fill three bytes. For "QQ==" the values 16, 16, 0, 0 make
        // 0x410000, so the bytes are 0x41, 0, 0, and dropping two for the padding leaves "A".
        group = group << 6 | static_cast<unsigned>(value);
        if (i % 4 == 3) {
            out += static_cast<char>(group >> 16 & 0xFF);
            out += static_cast<char>(group >> 8 & 0xFF);
            out += static_cast<char>(group & 0xFF);
            group = 0;
        }
    }
    out.resize(out.size() - padding);
    return out;
}

std::optional<Credentials> basicCredentials(std::string_view authorization) {
    constexpr std::string_view scheme = "Basic ";
    if (!text::startsWithIgnoringAsciiCase(authorization, scheme)) return std::nullopt;
    const auto decoded = base64Decode(authorization.substr(scheme.size()));
    if (!decoded) return std::nullopt;
    // The first colon ends the name, so a password may hold colons itself: "ann:b:c" is user "ann"
    // with password "b:c".
    const std::size_t colon = decoded->find(':');
    if (colon == std::string::npos) return std::nullopt;
    return Credentials{decoded->substr(0, colon), decoded->substr(colon + 1)};
}

bool sameSecret(const std::string& a, const std::string& b) {
    // Constant time for equal lengths, so the answer time tells nothing
    // about how much of a guess was right.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The cast matters where char is signed: the bytes of a non-ASCII UTF-8 name would otherwise be
// negative and count as below 0x20.
bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

}  // namespace

void Accounts::add(const std::string& user, const std::string& password) {
    if (user.empty()) throw std::invalid_argument("an account needs a user name");
    if (user.find(':') != std::string::npos || hasControlCharacter(user)) {
        throw std::invalid_argument("the user name \"" + user + "\" holds a \":\" or a control character");
    }
    if (password.empty()) throw std::invalid_argument("the account \"" + user + "\" has an empty password");
    // Reached only after all checks, so a refused call leaves an existing account as it was.
    passwords_[user] = password;
}

void Accounts::addLines(const std::string& text, const std::string& source) {
    std::istringstream lines(text);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        // A file with Windows line ends leaves a carriage return here, which would become part of
        // the password.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        const std::string where = source + ":" + std::to_string(number) + ": ";
        if (colon == std::string::npos) throw std::runtime_error(where + "expected \"user:password\"");
        try {
            // Accounts from earlier lines stay in the map when a later line throws.
            add(line.substr(0, colon), line.substr(colon + 1));
        } catch (const std::invalid_argument& error) {
            throw std::runtime_error(where + error.what());
        }
    }
}

std::optional<std::string> Accounts::authenticate(std::string_view authorization) const {
    const auto credentials = basicCredentials(authorization);
    if (!credentials) return std::nullopt;
    const auto account = passwords_.find(credentials->user);
    // An unknown user and a wrong password give the same result, so the caller cannot tell them
    // apart.
    if (account == passwords_.end() || !sameSecret(account->second, credentials->password)) return std::nullopt;
    return credentials->user;
}

std::optional<std::string> claimedUser(std::string_view authorization) {
    auto credentials = basicCredentials(authorization);
    if (!credentials) return std::nullopt;
    return std::move(credentials->user);
}

}  // namespace tarnsim
