// The account tarnci signs in with. The password comes, in this order, from
// -userpass, from the environment variable -pass names, from the -netrc
// file's entry for the host of the API base address, and last from the
// "userpass?" prompt. The user name is -user, or the login of the netrc
// entry when -user is empty.
#pragma once

#include <optional>
#include <string>

namespace tarnci {

struct Account {
    std::string user{};
    std::string password{};
};

struct AccountRequest {
    std::string user{};
    std::string userpass{};
    std::string passcode{};  // the name of the variable holding the password
    std::string netrc{};     // the netrc file, or empty
    std::string baseUrl{};   // whose host names the netrc entry
};

struct AccountOutcome {
    std::optional<Account> account{};
    std::string problem{};  // why there is none: no line feed, no password in it
};

AccountOutcome obtainAccount(const AccountRequest& request);

// The host of an address ("https://ci:pw@Example.com:8443/api/v2/" gives
// "Example.com"), or "" when it does not parse.
std::string hostOf(const std::string& address);

}  // namespace tarnci
