// tarnrepo: creates a repository on the compile service and prints its
// address, or logs the service's per-field complaints.
#include <string>

#include "cli/options.hpp"
#include "cli/password.hpp"
#include "logging/failure_guard.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "tarnlink/tarnlink.hpp"

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    // Line by line, so standard output keeps its order with standard error.
    platform::lineBufferStandardOutput();

    std::string username, passcode, userpass, name, description, visibility, repotype, url;
    bool debug = false;

    cli::OptionSet options;
    options.addText("user", &username, "", "user name");
    options.addText("pass", &passcode, "", "pass code");
    options.addText("userpass", &userpass, "", "user password");
    options.addText("name", &name, "", "Repo name");
    options.addText("description", &description, "", "Repo description");
    options.addText("visibility", &visibility, "private", "public, unlisted or private");
    options.addText("type", &repotype, "prog", "prog or lib");
    options.addText("url", &url, "", "api url");
    options.addTruth("debug", &debug, false, "debug mode");
    cli::parseOrExit(options, argc, argv);

    userpass = cli::setPassword(userpass, passcode);
    if (description.empty()) description = name;

    auto client = tarnlink::NewClient(username, userpass);
    client->SetDebug(debug);
    if (!url.empty()) client->SetUrl(url);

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
