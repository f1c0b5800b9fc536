/*
 * Ties the shared command-line options to one caller-owned struct, which must outlive parsing.
 */
#include "cli/service_options.hpp"

namespace cli {

// Registering already writes the defaults into `values`, so anything set there beforehand is lost.
void defineServiceOptions(OptionSet& options, ServiceOptions& values) {
    options.addText("userpass", &values.userpass, "", "user password");
    options.addText("pass", &values.passcode, "", "pass code");
    options.addText("user", &values.username, "", "user name");
    options.addText("url", &values.url, "", "api url");
    options.addTruth("debug", &values.debug, false, "debug mode");
}

}  // namespace cli
