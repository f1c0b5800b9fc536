#include "tarnci/board_compile.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "tarnci/duration.hpp"
#include "tarnci/file_digest.hpp"
#include "tarnci/retry_policy.hpp"

namespace tarnci {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How long a cancel request may take once the limit has passed, or the run
// was stopped: the task should not keep running for nothing, and the run
// should still end soon.
constexpr milliseconds cancelAllowance{10'000};

// The run of one board: the plan, the client and what has been learnt.
class BoardRun {
public:
    BoardRun(tarnlink::Client& client, const BoardPlan& plan, const RunStop& stop, BoardObserver& observer)
        : client_(client), plan_(plan), stop_(stop), observer_(observer), backoff_(plan.backoff, plan.jitterSeed) {
        result_.platform = plan.platform;
    }

    BoardResult run() {
        const Clock::time_point began = Clock::now();
        result_.started = std::chrono::system_clock::now();
        compile();
        result_.elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - began);
        result_.finished = std::chrono::system_clock::now();
        return std::move(result_);
    }

private:
    void compile() {
        observer_.phase(plan_.platform, "starting");
        auto started = withRetries<tarnlink::Response>("start", plan_.deadline, [&](const auto& options) {
            return client_.StartCompile(plan_.platform, plan_.prog, options);
        });
        if (!started) return endAfter(started.error(), "start", plan_.deadline);
        result_.taskId = started.value().TaskId();
        // The limit counts from the start answer, as tarnbuild's does.
        const Clock::time_point limitEnd = std::min(Clock::now() + plan_.limit, plan_.deadline);

        // A poll at once, then one every interval; the last pause is cut
        // short at the limit, and a poll there tells whether the task is
        // still running before it is cancelled.
        std::optional<tarnlink::Response> last;
        for (;;) {
            observer_.phase(plan_.platform, "polling");
            auto status = withRetries<tarnlink::Response>(
                "status", limitEnd, [&](const auto& options) { return client_.FetchStatus(result_.taskId, options); });
            if (!status) return endAfter(status.error(), "status", limitEnd);
            ++result_.polls;
            for (tarnlink::NewMessages message : status.value().Result.Data.NewMessages) {
                hide(message);
                observer_.message(plan_.platform, message);
                result_.messages.push_back(std::move(message));
            }
            last = std::move(status).value();
            if (last->TaskComplete()) break;
            const auto remaining = limitEnd - Clock::now();
            if (remaining <= Clock::duration::zero()) return timeOut();
            if (!stop_.pause(std::min<Clock::duration>(plan_.interval, remaining))) return stopped();
        }

        result_.completed = true;
        result_.taskStatus = client_.HideSecrets(last->TaskStatus());
        observer_.taskStatus(plan_.platform, result_.taskStatus);
        if (!last->CompilationSuccess()) {
            result_.status = BoardStatus::Failed;
            return;
        }
        download(*last);
    }

    void download(const tarnlink::Response& last) {
        observer_.phase(plan_.platform, "downloading");
        std::error_code failure;
        std::filesystem::create_directories(plan_.directory, failure);
        if (failure) {
            return failWith(tarnlink::Error{"make directory " + plan_.directory + ": " + failure.message(),
                                            tarnlink::ErrorKind::File},
                            "download");
        }
        auto downloaded = withRetries<tarnlink::Downloaded>("download", plan_.deadline, [&](const auto& options) {
            return client_.DownloadBinaryInto(last, plan_.directory, options);
        });
        if (!downloaded) return endAfter(downloaded.error(), "download", plan_.deadline);
        const std::string& path = downloaded.value().name;
        result_.binary = BinaryFile{.path = client_.HideSecrets(path),
                                    .name = client_.HideSecrets(std::filesystem::path(path).filename().string()),
                                    .size = downloaded.value().size,
                                    .sha256 = fileSha256(path)};
        result_.status = BoardStatus::Built;
    }

    // A failed call: the limit or deadline it served passed, the run was
    // stopped, or it failed for good.
    void endAfter(const tarnlink::Error& error, const std::string& request, Clock::time_point until) {
        if (error.kind == tarnlink::ErrorKind::Cancelled && stop_.stopped()) return stopped();
        if (error.kind == tarnlink::ErrorKind::Timeout && Clock::now() >= until) {
            if (request == "status") return timeOut();
            result_.status = BoardStatus::TimedOut;
            result_.error = request + ": cut short by the run's deadline";
            observer_.note(plan_.platform, "timed out: " + result_.error);
            return;
        }
        failWith(error, request);
    }

    // The limit passed with the task still running: it is cancelled on the
    // service so that it stops taking the account's compile capacity.
    void timeOut() {
        result_.status = BoardStatus::TimedOut;
        cancelTask("no result within " + describeDuration(plan_.limit));
        observer_.note(plan_.platform, "timed out: " + result_.error);
    }

    // The run was asked to stop: the task is cancelled, and the board counts
    // as timed out.
    void stopped() {
        result_.status = BoardStatus::TimedOut;
        const std::string why = "stopped by " + stop_.why();
        if (result_.taskId.empty()) {
            result_.error = why;
        } else {
            cancelTask(why);
        }
        observer_.note(plan_.platform, result_.error);
    }

    void cancelTask(const std::string& why) {
        observer_.phase(plan_.platform, "cancelling");
        // Without the run's token: cancelling must still go out when the
        // run is stopping.
        const tarnlink::CallOptions options{.deadline = Clock::now() + cancelAllowance};
        auto cancelled = client_.CancelCompile(result_.taskId, options);
        result_.cancelled = cancelled.ok();
        result_.error = why + (cancelled ? "; the compile was cancelled"
                                         : "; cancelling it failed: " + describe(cancelled.error()));
    }

    void failWith(const tarnlink::Error& error, const std::string& request) {
        const bool credentials =
            error.kind == tarnlink::ErrorKind::HttpStatus && (error.httpStatus == 401 || error.httpStatus == 403);
        if (credentials) {
            result_.status = BoardStatus::AuthRefused;
        } else if (error.kind == tarnlink::ErrorKind::Refused) {
            result_.status = BoardStatus::Failed;
        } else {
            result_.status = BoardStatus::ServiceFailure;
        }
        result_.error = request + ": " + describe(error);
        observer_.note(plan_.platform, result_.error);
    }

    // The error's line, secrets hidden: its message, or the dump of the
    // refused record.
    std::string describe(const tarnlink::Error& error) const {
        std::string line;
        tarnlink::WriteMessage(error, [&line](std::string_view piece) { line.append(piece); });
        return client_.HideSecrets(line);
    }

    void hide(tarnlink::NewMessages& message) const {
        for (std::string* text : {&message.Severity, &message.Message, &message.Type, &message.File, &message.Line,
                                  &message.Action, &message.Text}) {
            *text = client_.HideSecrets(*text);
        }
    }

    // Makes the call, bounded by `until` and the run's token, and again
    // after each transient failure while retries are left and the wait ends
    // before `until`.
    template <class T, class Call>
    tarnlink::Outcome<T> withRetries(const std::string& request, Clock::time_point until, const Call& call) {
        const tarnlink::CallOptions options{.deadline = until, .cancel = stop_.token()};
        for (int retry = 1;; ++retry) {
            tarnlink::Outcome<T> outcome = call(options);
            if (outcome || !isTransient(outcome.error()) || retry > plan_.retries) return outcome;
            const milliseconds wait = backoff_.waitBefore(retry);
            if (Clock::now() + wait >= until) return outcome;
            Retry record{.request = request, .retry = retry, .reason = describe(outcome.error()), .wait = wait};
            observer_.note(plan_.platform, "retrying " + request + " (" + std::to_string(retry) + " of " +
                                               std::to_string(plan_.retries) + ") in " + describeDuration(wait) +
                                               " after: " + record.reason);
            result_.retries.push_back(std::move(record));
            observer_.phase(plan_.platform, "waiting to retry");
            if (!stop_.pause(wait)) return tarnlink::Error{"stopped", tarnlink::ErrorKind::Cancelled};
        }
    }

    tarnlink::Client& client_;
    const BoardPlan& plan_;
    const RunStop& stop_;
    BoardObserver& observer_;
    Backoff backoff_;
    BoardResult result_;
};

}  // namespace

BoardResult compileBoard(tarnlink::Client& client, const BoardPlan& plan, const RunStop& stop,
                         BoardObserver& observer) {
    BoardResult result = BoardRun(client, plan, stop, observer).run();
    observer.finished(result);
    return result;
}

}  // namespace tarnci
