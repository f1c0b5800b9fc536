/*
 * Binds tarnbuild's command-line options, with their defaults and help texts, to the caller's
 * CommandLine by address, so that object must stay alive through parsing.
 */
#include "tarnbuild/command_line.hpp"

namespace tarnbuild {

void defineOptions(cli::OptionSet& options, CommandLine& values) {
    cli::defineServiceOptions(options, values.service);
    options.addText("prog", &values.prog, "mbed_blinky", "program name or Repo URL");
    options.addText("platform", &values.platform, "mbed-lpc1768", "platform");
    options.addText("o", &values.output, "", "save file name");
    options.addTruth("verbose", &values.verbose, false, "verbose mode");
}

}  // namespace tarnbuild
