// tarnbuild: compiles a program, or a repository, on the compile service and
// downloads the built binary.
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "logging/failure_guard.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/removal_on_signal.hpp"
#include "platform/stop_signals.hpp"
#include "tarnbuild/command_line.hpp"
#include "tarnbuild/compile_run.hpp"
#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    // Line by line, so standard output keeps its order with standard error.
    platform::setUpStandardStreams();
    // A reader of standard output or of -o that goes away is a write error
    // (one log line, exit status 1), not a silent end.
    platform::ignoreBrokenPipes();
    // An interrupted download leaves no named temporary file behind.
    platform::removeNotedFilesOnSignals();

    tarnbuild::CommandLine values;
    cli::OptionSet options;
    tarnbuild::defineOptions(options, values);
    cli::parseOrExit(options, argc, argv);

    const cli::ServiceOptions& service = values.service;
    std::string userpass = cli::setPassword(service.userpass, service.passcode);

    auto client = tarnlink::NewClient(service.username, userpass);
    client->SetDebug(service.debug);
    // The library's lines, its secrets already hidden, on standard error as
    // every other log line.
    client->SetLog([](tarnlink::LogLevel, const tarnlink::LogLine& line) { logging::logLineFrom(line); });
    if (!service.url.empty()) client->SetUrl(service.url);

    tarnbuild::compileRun(*client, {values.platform, values.prog, values.output, values.verbose});
}
