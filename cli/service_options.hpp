// The five options both programs take, defined once so that their names,
// help texts and kinds are the same in tarnbuild and tarnrepo: the account
// (-user, -userpass, -pass), the API base address (-url) and the debug mode
// (-debug).
#pragma once

#include <string>

#include "cli/options.hpp"

namespace cli {

struct ServiceOptions {
    std::string username;
    std::string userpass;
    std::string passcode;  // the name of the environment variable holding the password
    std::string url;
    bool debug = false;
};

// Registers the five options on `options`, bound to the members of `values`.
void defineServiceOptions(OptionSet& options, ServiceOptions& values);

}  // namespace cli
