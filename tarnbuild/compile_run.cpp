#include "tarnbuild/compile_run.hpp"

#include <cstdio>
#include <thread>

#include "logging/log.hpp"
#include "tarnbuild/message_render.hpp"

namespace tarnbuild {
namespace {

void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void compileRun(tarnlink::Client& client, const CompileRequest& request) {
    using Clock = std::chrono::steady_clock;

    auto [started, startError] = client.CompileStart(request.platform, request.prog);
    if (startError) logging::fatal(startError->message);
    const std::string taskId = started->TaskId();
    const Clock::time_point startMoment = Clock::now();

    std::unique_ptr<tarnlink::Response> current;
    for (;;) {
        // Exactly the limit counts as expired; the task is left to run.
        if (Clock::now() - startMoment >= timeLimit) logging::exitProcess(1);

        auto [answer, statusError] = client.CompileStatus(taskId);
        if (statusError) logging::fatal(statusError->message);
        current = std::move(answer);
        for (const auto& message : current->Result.Data.NewMessages) {
            printLine(renderMessage(message, request.verbose));
        }
        if (current->TaskComplete()) break;
        std::this_thread::sleep_for(pollPause);
    }

    printLine(current->TaskStatus() + "\n");
    if (!current->CompilationSuccess()) logging::exitProcess(1);
    client.CompileDownload(*current, request.output);
    logging::exitProcess(0);
}

}  // namespace tarnbuild
