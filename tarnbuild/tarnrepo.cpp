// tarnrepo: creates a repository on the compile service and prints its
// address, or logs the service's per-field complaints.
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "logging/failure_guard.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/stop_signals.hpp"
#include "tarnbuild/repo_command_line.hpp"
#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    // Line by line, so standard output keeps its order with standard error.
    platform::setUpStandardStreams();
    // A reader of standard output or of -o that goes away is a write error
    // (one log line, exit status 1), not a silent end.
    platform::ignoreBrokenPipes();

    tarnrepo::CommandLine values;
    cli::OptionSet options;
    tarnrepo::defineOptions(options, values);
    cli::parseOrExit(options, argc, argv);
    const cli::ServiceOptions& service = values.service;

    std::string userpass = cli::setPassword(service.userpass, service.passcode);
    if (values.description.empty()) values.description = values.name;

    auto client = tarnlink::NewClient(service.username, userpass);
    client->SetDebug(service.debug);
    // The library's lines, its secrets already hidden, on standard error as
    // every other log line.
    client->SetLog([](tarnlink::LogLevel, const tarnlink::LogLine& line) { logging::logLineFrom(line); });
    if (!service.url.empty()) client->SetUrl(service.url);

    const text::SecretSet& secrets = client->Secrets();
    auto [res, error] = client->RepositoryCreate(values.name, values.description, values.visibility, values.repotype);
    if (error) logging::fatal(secrets, error->message);

    if (res->Error) {
        for (const auto& text : res->Errors.Repotype) logging::logLine(secrets, text);
        for (const auto& text : res->Errors.Name) logging::logLine(secrets, text);
        logging::exitProcess(1);
    }
    // The address exactly as the service sent it, unless it holds one of our
    // secrets.
    logging::printLine(secrets, res->CreatedRepositoryUrl);
    logging::exitProcess(0);
}
