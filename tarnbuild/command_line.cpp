#include "tarnbuild/command_line.hpp"

namespace tarnbuild {

void defineOptions(cli::OptionSet& options, CommandLine& values) {
    options.addText("userpass", &values.userpass, "", "user password");
    options.addText("pass", &values.passcode, "", "pass code");
    options.addText("user", &values.username, "", "user name");
    options.addText("prog", &values.prog, "mbed_blinky", "program name or Repo URL");
    options.addText("platform", &values.platform, "mbed-lpc1768", "platform");
    options.addText("o", &values.output, "", "save file name");
    options.addText("url", &values.url, "", "api url");
    options.addTruth("debug", &values.debug, false, "debug mode");
    options.addTruth("verbose", &values.verbose, false, "verbose mode");
}

}  // namespace tarnbuild
