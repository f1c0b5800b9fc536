// tarnbuild: compiles a program, or a repository, on the compile service and
// downloads the built binary.
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "logging/failure_guard.hpp"
#include "platform/console.hpp"
#include "tarnbuild/command_line.hpp"
#include "tarnbuild/compile_run.hpp"
#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    // Line by line, so standard output keeps its order with standard error.
    platform::setUpStandardStreams();

    tarnbuild::CommandLine values;
    cli::OptionSet options;
    tarnbuild::defineOptions(options, values);
    cli::parseOrExit(options, argc, argv);

    const cli::ServiceOptions& service = values.service;
    std::string userpass = cli::setPassword(service.userpass, service.passcode);

    auto client = tarnlink::NewClient(service.username, userpass);
    client->SetDebug(service.debug);
    if (!service.url.empty()) client->SetUrl(service.url);

    tarnbuild::compileRun(*client, {values.platform, values.prog, values.output, values.verbose});
}
