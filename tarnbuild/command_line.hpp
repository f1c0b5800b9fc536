// tarnbuild's nine options, defined once for the program and its tests: the
// five it shares with tarnrepo, and the four of the compile run.
#pragma once

#include <string>

#include "cli/options.hpp"
#include "cli/service_options.hpp"

namespace tarnbuild {

struct CommandLine {
    cli::ServiceOptions service;
    std::string prog, platform, output;
    bool verbose = false;
};

// Registers the options on `options`, bound to the members of `values`.
void defineOptions(cli::OptionSet& options, CommandLine& values);

}  // namespace tarnbuild
