// tarnci: compiles one program, or repository, for several boards at once
// on the compile service, as a CI step: limits, retries, per-board binaries,
// reports a pipeline can read, and an exit status per kind of outcome.
#include <string>
#include <thread>

#include "cli/options.hpp"
#include "logging/failure_guard.hpp"
#include "logging/log.hpp"
#include "platform/console.hpp"
#include "platform/stop_signals.hpp"
#include "tarnci/board_pool.hpp"
#include "tarnci/command_line.hpp"
#include "tarnci/credentials.hpp"
#include "tarnci/exit_status.hpp"
#include "tarnci/reporter.hpp"
#include "tarnci/run_secrets.hpp"
#include "tarnci/run_stop.hpp"
#include "tarnlink/tarnlink.hpp"
#include "tarnlink/version.hpp"

namespace {

// A usage error found after parsing: the line, the usage listing, status 2.
[[noreturn]] void usageError(const cli::OptionSet& options, const char* program, const std::string& problem) {
    std::fputs((problem + "\n" + options.usage(program)).c_str(), stderr);
    logging::exitProcess(tarnci::usageExitStatus);
}

}  // namespace

int main(int argc, char** argv) {
    logging::guardAgainstUnhandledFailures();
    platform::setUpStandardStreams();
    platform::ignoreBrokenPipes();

    tarnci::OptionValues values;
    cli::OptionSet options;
    tarnci::defineOptions(options, values);
    cli::parseOrExit(options, argc, argv);
    const tarnci::SettingsCheck check = tarnci::checkSettings(values);
    const tarnci::Settings& settings = check.settings;
    if (settings.version) {
        std::fputs("tarnci " TARNLINK_VERSION_STRING "\n", stdout);
        logging::exitProcess(0);
    }
    if (!check.problem.empty()) usageError(options, argv[0], check.problem);

    const std::string baseUrl = settings.service.url.empty() ? tarnlink::DefaultUrl() : settings.service.url;
    const tarnci::AccountOutcome account = tarnci::obtainAccount({.user = settings.service.username,
                                                                  .userpass = settings.service.userpass,
                                                                  .passcode = settings.service.passcode,
                                                                  .netrc = settings.netrc,
                                                                  .baseUrl = baseUrl});
    if (!account.account) {
        logging::logLine(account.problem);
        logging::exitProcess(tarnci::usageExitStatus);
    }

    // A client of the main thread, for the secrets hidden from every line.
    auto keeper = tarnlink::NewClient(account.account->user, account.account->password);
    if (!settings.service.url.empty()) keeper->SetUrl(settings.service.url);

    const text::SecretSet secrets = tarnci::runSecrets(*keeper, settings.prog);

    const auto deadline = std::chrono::steady_clock::now() + settings.deadline;
    tarnci::Reporter reporter(settings, secrets);
    tarnci::RunStop stop;
    // A cancelled CI job (SIGTERM), Ctrl+C or a closed terminal: the calls
    // in flight end, each board cancels its compile, and the report still
    // comes.
    const platform::StopSignals signals;
    std::jthread watcher([&signals, &stop, &reporter](std::stop_token finished) {
        while (!finished.stop_requested()) {
            if (const std::string request = signals.wait(std::chrono::milliseconds(200)); !request.empty()) {
                reporter.note("tarnci", "stopping on " + request + ": cancelling the compiles");
                stop.stop(request);
                return;
            }
        }
    });
    tarnci::RunSummary summary{.prog = secrets.hide(settings.prog)};
    summary.results = tarnci::runBoards(settings, *account.account, reporter, deadline, stop);
    watcher = {};
    summary.exitStatus = tarnci::exitStatusOf(summary.results);
    reporter.finish(summary);
    logging::exitProcess(summary.exitStatus);
}
