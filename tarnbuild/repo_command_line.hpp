// tarnrepo's nine options, defined once: the five it shares with tarnbuild,
// and the four of the repository request.
#pragma once

#include <string>

#include "cli/options.hpp"
#include "cli/service_options.hpp"

namespace tarnrepo {

struct CommandLine {
    cli::ServiceOptions service;
    std::string name, description, visibility, repotype;
};

// Registers the options on `options`, bound to the members of `values`.
void defineOptions(cli::OptionSet& options, CommandLine& values);

}  // namespace tarnrepo
