// tarnsim: a local simulator of the online compile service's REST API
// (version 2), so tarnbuild and tarnrepo can be tried without an account on
// the real service. See man/tarnsim.1.
//
// Standard output carries what a client needs, once the server listens:
//   CA certificate: /tmp/tarnsim-Xy12Ab/ca.pem     (not with -plain)
//   API base address: https://127.0.0.1:40123/api/v2/
// Standard error carries one log line per request. SIGINT, SIGTERM or SIGHUP
// stops it at once with exit status 0, removing the CA file it made.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/log.hpp"
#include "platform/stop_signals.hpp"
#include "simulator/accounts.hpp"
#include "simulator/accounts_file.hpp"
#include "simulator/compile_tasks.hpp"
#include "simulator/http_server.hpp"
#include "simulator/options.hpp"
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

int run(const tarnsim::Settings& settings, const platform::StopSignals& signals) {
    const auto loaded = loadAccounts(settings, signals);
    if (!loaded) return 0;
    const tarnsim::Accounts& accounts = *loaded;
    tarnsim::CompileTasks tasks(settings.polls);
    tarnsim::Repositories repositories;

    std::optional<tarnsim::ServerIdentity> identity;
    if (!settings.plain) identity.emplace(tarnsim::certificateHosts(settings.host), settings.caFile);
    tarnsim::HttpServer server(identity ? &identity->server() : nullptr);
    const int port = server.bind(settings.host, settings.port);

    const std::string scheme = settings.plain ? "http" : "https";
    const std::string origin = scheme + "://" + urlHost(settings.host) + ":" + std::to_string(port);
    tarnsim::Routes routes(accounts, tasks, repositories, origin);
    server.start(routes);
    // The server's threads use `routes`: stop them before it goes, however
    // this function is left.
    const ServerStop stopFirst{server};

    logging::logLine("tarnsim: serving " + origin + "/api/v2/ for " + std::to_string(accounts.size()) +
                     (accounts.size() == 1 ? " account" : " accounts") + "; a compile completes at status poll " +
                     std::to_string(settings.polls));
    if (!server.listensOnLoopbackOnly()) {
        const std::string listening = socketAddress(server.listeningAddress(), port);
        logging::logLine("tarnsim: warning: listening on " + listening + ": other machines can reach it");
        printLine("Listening on: " + listening);
    }
    // Last: a client that has read the address may start at once.
    if (identity) printLine("CA certificate: " + identity->caFile().string());
    printLine("API base address: " + origin + "/api/v2/");
    return serveUntilStopped(server, signals);
}

}  // namespace

int main(int argc, char** argv) {
    const platform::StopSignals signals;
    // A client that goes away mid-answer must not end the simulator.
    platform::ignoreBrokenPipes();

    const std::string program = argc > 0 ? argv[0] : "tarnsim";
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto outcome = tarnsim::parseSettings(args, program);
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
