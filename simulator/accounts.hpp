// The accounts the simulator accepts, and the check of a request's Basic
// credentials against them.
//
// Accounts come only from settings (a user name with a password taken from
// an environment variable, or a file); there is no built-in account.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarnsim {

class Accounts {
public:
    // Adds or replaces an account. Throws std::invalid_argument when the user
    // name is empty or holds a ":" or a control character (Basic credentials
    // could not carry it), or when the password is empty.
    void add(const std::string& user, const std::string& password);

    // Adds the accounts of a file's `text`: one "user:password" per line,
    // split at the first ":"; blank lines and lines starting with "#" are
    // skipped. Throws std::runtime_error naming `source` and the line of the
    // first bad line.
    void addLines(const std::string& text, const std::string& source);

    bool empty() const { return passwords_.empty(); }
    std::size_t size() const { return passwords_.size(); }

    // The user whose name and password an "Authorization" header value
    // ("Basic " and the Base64 of "user:password") carries, when they match
    // an account; nullopt for anything else.
    std::optional<std::string> authenticate(std::string_view authorization) const;

private:
    std::map<std::string, std::string> passwords_;
};

// The user name an "Authorization: Basic" value claims, checked or not, for
// the request log; nullopt when the value is not Basic credentials.
std::optional<std::string> claimedUser(std::string_view authorization);

}  // namespace tarnsim
