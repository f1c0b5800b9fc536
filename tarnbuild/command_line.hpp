// tarnbuild's nine options, defined once for the program and its tests.
#pragma once

#include <string>

#include "cli/options.hpp"

namespace tarnbuild {

struct CommandLine {
    std::string userpass, passcode, username, prog, platform, output, url;
    bool debug = false;
    bool verbose = false;
};

// Registers the options on `options`, bound to the members of `values`.
void defineOptions(cli::OptionSet& options, CommandLine& values);

}  // namespace tarnbuild
