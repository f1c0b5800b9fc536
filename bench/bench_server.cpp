// bench_server: the compile service's stand-in for the benchmarks (bench/run).
//
//   bench_server -certs DIR -binary FILE -user NAME -pass VARIABLE [-polls N]
//
// Serves the simulator's routes over TLS with the certificate in DIR
// (server.pem, server.key) for one account, NAME with the password in the
// environment variable VARIABLE (see SimulatedService); a compile task
// completes at its Nth status poll (default 1) and its binary is FILE. Prints
// its base address on the first line of standard output and logs each
// request on standard error; stops on SIGINT, SIGTERM or SIGHUP.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/simulated_service.hpp"
#include "cli/options.hpp"
#include "platform/stop_signals.hpp"

namespace {

using namespace std::chrono_literals;

// A whole number from 1 to 100, as the simulator takes it; exits with status 2 otherwise.
int pollsOption(const std::string& text) {
    std::size_t used = 0;
    int value = 0;
    try {
        value = std::stoi(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || value < 1 || value > 100) {
        std::fprintf(stderr, "bench_server: -polls: not a whole number from 1 to 100: %s\n", text.c_str());
        std::exit(2);
    }
    return value;
}

bench::ServiceSettings parseSettings(int argc, char** argv) {
    std::string certDir, binary, polls, user, passwordVariable;
    cli::OptionSet options;
    options.addText("certs", &certDir, "", "directory holding server.pem and server.key");
    options.addText("binary", &binary, "", "file sent as the binary of every successful compile");
    options.addText("polls", &polls, "1", "the status poll at which a compile task completes");
    options.addText("user", &user, "", "user name of the account");
    options.addText("pass", &passwordVariable, "", "name of the environment variable holding its password");
    cli::parseOrExit(options, argc, argv);
    const char* password = passwordVariable.empty() ? nullptr : std::getenv(passwordVariable.c_str());
    if (certDir.empty() || binary.empty() || user.empty() || password == nullptr || *password == '\0') {
        std::fprintf(stderr, "bench_server: -certs, -binary, -user and -pass (a variable that is set) are required\n");
        std::exit(2);
    }
    return {.certDir = certDir,
            .binaryFile = binary,
            .pollsToComplete = pollsOption(polls),
            .user = user,
            .password = password};
}

}  // namespace

int main(int argc, char** argv) {
    const bench::ServiceSettings settings = parseSettings(argc, argv);
    // Before the service starts, so that a stop request from the moment it
    // serves is noted and the service stops cleanly.
    const platform::StopSignals signals;
    // A client that goes away mid-answer must not end the server.
    platform::ignoreBrokenPipes();
    try {
        bench::SimulatedService service(settings);
        std::printf("%s\n", service.baseUrl().c_str());
        std::fflush(stdout);
        while (signals.wait(200ms).empty()) service.forgetRecordedRequests();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
