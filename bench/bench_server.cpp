// bench_server: the compile service's stand-in for the benchmarks (bench/run).
//
//   bench_server -certs DIR -binary FILE [-polls N] [-messages M]
//
// Serves the routes of BenchService over TLS with the certificate in DIR
// (server.pem, server.key); FILE is the binary it sends; a compile task
// reports completion at its Nth poll (default 1), each earlier answer
// carrying M new messages (default 2). Prints its base address on the first
// line of standard output and logs each request on standard error; stops on
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "bench/bench_service.hpp"
#include "cli/options.hpp"

namespace {

// A whole non-negative number; exits with status 2 otherwise.
std::size_t countOption(const std::string& name, const std::string& text) {
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size() || text.front() == '-') {
        std::fprintf(stderr, "bench_server: -%s: not a count: %s\n", name.c_str(), text.c_str());
        std::exit(2);
    }
    return value;
}

bench::ServiceSettings parseSettings(int argc, char** argv) {
    std::string certDir, binary, polls, messages;
    cli::OptionSet options;
    options.addText("certs", &certDir, "", "directory holding server.pem and server.key");
    options.addText("binary", &binary, "", "file sent as the compiled binary");
    options.addText("polls", &polls, "1", "the poll at which a compile task completes");
    options.addText("messages", &messages, "2", "new messages in each status answer before the last");
    cli::parseOrExit(options, argc, argv);
    if (certDir.empty() || binary.empty()) {
        std::fprintf(stderr, "bench_server: -certs and -binary are required\n");
        std::exit(2);
    }
    return {.certDir = certDir,
            .binaryFile = binary,
            .pollsToComplete = countOption("polls", polls),
            .messagesPerPoll = countOption("messages", messages)};
}

// SIGINT and SIGTERM are blocked in every thread (the server's threads
// inherit the mask) and taken here synchronously: no handler, no flag.
sigset_t stopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

}  // namespace

int main(int argc, char** argv) {
    const bench::ServiceSettings settings = parseSettings(argc, argv);
    const sigset_t signals = stopSignals();
    try {
        bench::BenchService service(settings);
        std::printf("%s\n", service.baseUrl().c_str());
        std::fflush(stdout);
        int received = 0;
        sigwait(&signals, &received);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_server: %s\n", error.what());
        return 1;
    }
    return 0;
}
