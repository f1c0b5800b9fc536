/*
 * Takes one compile from the start request to the end of the process, over a single client. Failed
 * calls and the time limit leave through logging calls that end the process, so the code after
 * each check relies on success.
 */
#include "tarnbuild/compile_run.hpp"

#include <thread>

#include "logging/log.hpp"
#include "tarnbuild/message_render.hpp"
#include "text/secret_set.hpp"

namespace tarnbuild {
namespace {

// A rendered message is one line with its line feed, or nothing.
void printMessage(const text::SecretSet& secrets, const tarnlink::NewMessages& message, bool verbose) {
    std::string line = renderMessage(message, verbose);
    if (line.empty()) return;
    line.pop_back();
    logging::printLine(secrets, line);
}

}  // namespace

void compileRun(tarnlink::Client& client, const CompileRequest& request) {
    using Clock = std::chrono::steady_clock;
    const text::SecretSet& secrets = client.Secrets();

    auto [started, startError] = client.CompileStart(request.platform, request.prog);
    if (startError) logging::fatal(secrets, startError->message);
    const std::string taskId = started->TaskId();
    // Taken after the start answer, so the time spent starting the task does not count towards the
    // limit.
    const Clock::time_point startMoment = Clock::now();

    std::unique_ptr<tarnlink::Response> current;
    // If calls took no time, polls would begin at 0, 3 and so on up to 27 seconds, and the check
    // at 30 would exit with status 1.
    for (;;) {
        // Exactly the limit counts as expired; the task is left to run.
        if (Clock::now() - startMoment >= timeLimit) logging::exitProcess(1);

        auto [answer, statusError] = client.CompileStatus(taskId);
        if (statusError) logging::fatal(secrets, statusError->message);
        current = std::move(answer);
        for (const auto& message : current->Result.Data.NewMessages) {
            printMessage(secrets, message, request.verbose);
        }
        if (current->TaskComplete()) break;
        std::this_thread::sleep_for(pollPause);
    }

    logging::printLine(secrets, current->TaskStatus());
    if (!current->CompilationSuccess()) logging::exitProcess(1);
    client.CompileDownload(*current, request.output);
    logging::exitProcess(0);
}

}  // namespace tarnbuild
