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
    platform::lineBufferStandardOutput();

    tarnbuild::CommandLine values;
    cli::OptionSet options;
    tarnbuild::defineOptions(options, values);
    cli::parseOrExit(options, argc, argv);

    std::string userpass = cli::setPassword(values.userpass, values.passcode);

    auto client = tarnlink::NewClient(values.username, userpass);
    client->SetDebug(values.debug);
    if (!values.url.empty()) client->SetUrl(values.url);

    tarnbuild::compileRun(*client, {values.platform, values.prog, values.output, values.verbose});
}
