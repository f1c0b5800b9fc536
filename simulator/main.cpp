// tarnsim: a local simulator of the online compile service's REST API
// (version 2), so tarnbuild and tarnrepo can be tried without an account on
// the real service. See man/tarnsim.1.
//
// Standard output carries what a client needs, once the server listens:
//   CA certificate: /tmp/tarnsim-Xy12Ab/ca.pem     (not with -plain)
//   API base address: https://127.0.0.1:40123/api/v2/
// Standard error carries one log line per request. SIGINT, SIGTERM or SIGHUP
// stops it at once with exit status 0, removing the CA file it made.
//
// Given a command after its options, it prints nothing on standard output
// (that belongs to the command), runs the command with the address in its
// environment, and stops with the command's exit status.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "platform/stop_signals.hpp"
#include "simulator/accounts.hpp"
#include "simulator/accounts_file.hpp"
#include "simulator/command_run.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/fault_plan.hpp"
#include "simulator/http_server.hpp"
#include "simulator/options.hpp"
#include "simulator/ready_file.hpp"
#include "simulator/repositories.hpp"
#include "simulator/routing.hpp"
#include "simulator/server_identity.hpp"

namespace {

using namespace std::chrono_literals;

// The accounts, or nullopt when a stop request came while the accounts
// file was read (it may be a pipe that never ends).
std::optional<tarnsim::Accounts> loadAccounts(const tarnsim::Settings& settings, const platform::StopSignals& signals) {
    tarnsim::Accounts accounts;
    if (!settings.user.empty()) {
        const char* password = std::getenv(settings.passwordVariable.c_str());
        if (password == nullptr || *password == '\0') {
            throw std::runtime_error("the environment variable " + settings.passwordVariable +
                                     " (named by -pass) is not set or empty");
        }
        accounts.add(settings.user, password);
    }
    if (!settings.accountsFile.empty()) {
        std::string stopRequest;
        const auto text = tarnsim::readAccountsFileUnlessStopped(settings.accountsFile, signals, stopRequest);
        if (!text) {
            logging::logLine("tarnsim: stopping on " + stopRequest);
            return std::nullopt;
        }
        accounts.addLines(*text, settings.accountsFile.string());
    }
    if (accounts.empty()) throw std::runtime_error("no account: " + settings.accountsFile.string() + " holds none");
    return accounts;
}

// The host part of an address: IPv6 addresses go between brackets, and a
// wildcard address is reached locally through the loopback address.
std::string urlHost(const std::string& listenHost) {
    if (listenHost == "0.0.0.0") return "127.0.0.1";
    if (listenHost == "::" || listenHost == "[::]") return "[::1]";
    if (listenHost.find(':') != std::string::npos && !listenHost.starts_with('[')) return "[" + listenHost + "]";
    return listenHost;
}

// "0.0.0.0:8443", "[::]:8443": an address and port as bound.
std::string socketAddress(const std::string& address, int port) {
    const bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// Stops a server when it goes out of scope.
struct ServerStop {
    tarnsim::HttpServer& server;
    ~ServerStop() { server.stop(); }
};

void printLine(const std::string& text) {
    std::fputs((text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Serves until SIGINT, SIGTERM or SIGHUP, or until the server stops by itself.
int serveUntilStopped(tarnsim::HttpServer& server, const platform::StopSignals& signals) {
    while (!server.finished()) {
        if (const std::string request = signals.wait(200ms); !request.empty()) {
            logging::logLine("tarnsim: stopping on " + request);
            server.stop();
            return 0;
        }
    }
    logging::logLine("tarnsim: the server stopped unexpectedly");
    return 1;
}

tarnsim::CompileShapeRule shapeRule(tarnsim::FaultPlan& faults, const tarnsim::Settings& settings) {
    if (settings.faults.compiles.empty()) return {};
    return [&faults](const tarnsim::CompileRequest& request) { return faults.compileShape(request); };
}

void logRunningPeak(std::size_t running) {
    logging::logLine("tarnsim: compiles running at once: " + std::to_string(running) + " (the most so far)");
}

int run(const tarnsim::Settings& settings, const platform::StopSignals& signals) {
    const auto loaded = loadAccounts(settings, signals);
    // With a command, a stop before it ran is no success.
    if (!loaded) return settings.command.empty() ? 0 : 1;
    const tarnsim::Accounts& accounts = *loaded;
    tarnsim::FaultPlan faults(settings.faults);
    // The peak of parallel compiles is part of a rehearsal: logged only
    // with scripted faults, so that the log stays a line per request.
    tarnsim::CompileTasks tasks(settings.polls, shapeRule(faults, settings),
                                settings.faults.empty() ? tarnsim::RunningPeakListener{} : logRunningPeak);
    tarnsim::Repositories repositories;
    std::optional<tarnsim::ReadyFile> readyFile;
    if (!settings.readyFile.empty()) readyFile.emplace(settings.readyFile);

    std::optional<tarnsim::ServerIdentity> identity;
    if (!settings.plain) identity.emplace(tarnsim::certificateHosts(settings.host), settings.caFile);
    tarnsim::HttpServer server(identity ? &identity->server() : nullptr);
    const int port = server.bind(settings.host, settings.port);

    const std::string scheme = settings.plain ? "http" : "https";
    const std::string origin = scheme + "://" + urlHost(settings.host) + ":" + std::to_string(port);
    tarnsim::Routes routes(accounts, tasks, repositories, origin, settings.faults.empty() ? nullptr : &faults);
    server.start(routes);
    // The server's threads use `routes`: stop them before it goes, however
    // this function is left.
    const ServerStop stopFirst{server};

    logging::logLine("tarnsim: serving " + origin + "/api/v2/ for " + std::to_string(accounts.size()) +
                     (accounts.size() == 1 ? " account" : " accounts") + "; a compile completes at status poll " +
                     std::to_string(settings.polls));
    for (const auto& fault : settings.faults.answers) logging::logLine("tarnsim: scripted fault " + fault.text);
    for (const auto& fault : settings.faults.compiles) logging::logLine("tarnsim: scripted compile " + fault.text);
    const bool command = !settings.command.empty();
    if (!server.listensOnLoopbackOnly()) {
        const std::string listening = socketAddress(server.listeningAddress(), port);
        logging::logLine("tarnsim: warning: listening on " + listening + ": other machines can reach it");
        if (!command) printLine("Listening on: " + listening);
    }
    const std::string baseUrl = origin + "/api/v2/";
    const std::filesystem::path caFile = identity ? identity->caFile() : std::filesystem::path();
    // Last: a client that has read the address may start at once.
    if (!command) {
        if (identity) printLine("CA certificate: " + caFile.string());
        printLine("API base address: " + baseUrl);
    }
    if (readyFile) readyFile->write(tarnsim::readyFileText(baseUrl, caFile));
    if (!command) return serveUntilStopped(server, signals);
    const std::map<std::string, std::string> environment = {{"TARNSIM_URL", baseUrl},
                                                            {"TARNSIM_CA_FILE", caFile.string()}};
    return tarnsim::runCommand(settings.command, environment, signals, [&server] { return server.finished(); });
}

}  // namespace

int main(int argc, char** argv) {
    const platform::StopSignals signals;
    // A client that goes away mid-answer must not end the simulator.
    platform::ignoreBrokenPipes();

    const std::string program = argc > 0 ? argv[0] : "tarnsim";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto outcome = tarnsim::parseSettings(args, program);
    if (outcome.kind == tarnsim::SettingsOutcome::Kind::VersionRequested) {
        printLine(std::string("tarnsim ") + TARN_VERSION);
        return 0;
    }
    if (outcome.kind != tarnsim::SettingsOutcome::Kind::Ready) {
        const std::string message = outcome.message.empty() ? "" : outcome.message + "\n";
        std::fputs((message + outcome.usage).c_str(), stderr);
        return 2;
    }
    try {
        return run(outcome.settings, signals);
    } catch (const std::exception& error) {
        logging::logLine(std::string("tarnsim: ") + error.what());
        return 1;
    }
}
