// The compile helper: start, poll until complete or the soft limit, hand
// each message over as it arrives, download a successful build.
#include "tarnlink/exchange/cancel_state.hpp"
#include "tarnlink/operations/client_log.hpp"
#include "tarnlink/operations/operation.hpp"
#include "tarnlink/output/download_place.hpp"
#include "tarnlink/tarnlink.hpp"

namespace tarnlink {

// Reaching the limit is no failure: the result comes back without completed being set, holding the
// task id and the last answer, so the caller can go on polling.
Outcome<CompileResult> Client::compile(const std::string& platform, const std::string& prog, const CompilePlan& plan,
                                       const ClientLog& log, const CallOptions& options) {
    using Clock = std::chrono::steady_clock;
    const CallBounds bounds(options);
    auto started = startCompile(platform, prog, log, options);
    if (!started) return std::move(started).error();

    CompileResult result;
    // Read before the next line moves the response out of started.
    result.taskId = started.value().TaskId();
    result.last = std::move(started).value();
    std::optional<Error> diagnostic;
    // Taken after the start was answered, so that request does not count. The limit is tested only
    // before a poll: with a 10 s limit, a 4 s interval and quick answers, polls run at 0, 4 and 8
    // s and the loop ends at 12 s. A zero limit polls not at all.
    const Clock::time_point startMoment = Clock::now();
    for (;;) {
        // Exactly the limit counts as passed; the task is left to run.
        if (Clock::now() - startMoment >= plan.limit) return {std::move(result), std::move(diagnostic)};

        auto status = fetchStatus(result.taskId, log, options);
        ++result.polls;
        // The first diagnostic is kept, and taken before the failure check so that a refused
        // status still carries it.
        if (status.diagnostic() && !diagnostic) diagnostic = status.diagnostic();
        if (!status) return {std::move(status).error(), std::move(diagnostic)};
        result.last = std::move(status).value();
        if (plan.onMessage) {
            for (const NewMessages& message : result.last.Result.Data.NewMessages) plan.onMessage(message);
        }
        if (plan.onStatus) plan.onStatus(result.last);
        if (result.last.TaskComplete()) break;
        if (std::optional<Error> stop = bounds.pause(plan.interval)) return {std::move(*stop), std::move(diagnostic)};
    }

    result.completed = true;
    // A failed build is still a completed result, returned without a binary.
    if (!result.last.CompilationSuccess() || !plan.download) return {std::move(result), std::move(diagnostic)};
    // A given output wins; the directory is then left out.
    const DownloadPlace place{.output = plan.output, .directory = plan.output.empty() ? plan.directory : std::string()};
    auto binary = downloadBinary(result.last, place, log, options);
    if (!binary) return {std::move(binary).error(), std::move(diagnostic)};
    result.binary = std::move(binary).value();
    return {std::move(result), std::move(diagnostic)};
}

Outcome<CompileResult> Client::Compile(const std::string& platform, const std::string& prog, const CompilePlan& plan,
                                       const CallOptions& options) {
    return guarded<CompileResult>([&] { return compile(platform, prog, plan, callLog(), options); });
}

}  // namespace tarnlink
