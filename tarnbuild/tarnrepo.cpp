// tarnrepo: creates a repository on the compile service and prints its
// address, or logs the service's per-field complaints.
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "cli/service_options.hpp"
#include "logging/failure_guard.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    // Line by line, so standard output keeps its order with standard error.
    platform::setUpStandardStreams();

    cli::ServiceOptions service;
    std::string name, description, visibility, repotype;

    cli::OptionSet options;
    cli::defineServiceOptions(options, service);
    options.addText("name", &name, "", "Repo name");
    options.addText("description", &description, "", "Repo description");
    options.addText("visibility", &visibility, "private", "public, unlisted or private");
    options.addText("type", &repotype, "prog", "prog or lib");
    cli::parseOrExit(options, argc, argv);

    std::string userpass = cli::setPassword(service.userpass, service.passcode);
    if (description.empty()) description = name;

    auto client = tarnlink::NewClient(service.username, userpass);
    client->SetDebug(service.debug);
    if (!service.url.empty()) client->SetUrl(service.url);

    auto [res, error] = client->RepositoryCreate(name, description, visibility, repotype);
    if (error) logging::fatal(error->message);

    if (res->Error) {
        for (const auto& text : res->Errors.Repotype) logging::logLine(text);
        for (const auto& text : res->Errors.Name) logging::logLine(text);
        logging::exitProcess(1);
    }
    logging::printLine(res->CreatedRepositoryUrl);
    logging::exitProcess(0);
}
