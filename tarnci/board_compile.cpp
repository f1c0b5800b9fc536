#include "tarnci/board_compile.hpp"

#include <algorithm>
#include <thread>

#include "tarnci/binary_file.hpp"
#include "tarnci/duration.hpp"
#include "tarnci/retry_policy.hpp"

namespace tarnci {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The run of one board: the plan, the client and what has been learnt.
class BoardRun {
public:
    BoardRun(tarnlink::Client& client, ServiceCalls& calls, const BoardPlan& plan, BoardObserver& observer)
        : client_(client), calls_(calls), plan_(plan), observer_(observer), backoff_(plan.backoff, plan.jitterSeed) {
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
        auto started = withRetries<tarnlink::Response>("start", plan_.deadline, [&] {
            return client_.StartCompile(plan_.platform, plan_.prog);
        });
        if (!started) return failWith(started.error(), "start");
        result_.taskId = started.value().TaskId();
        // The limit counts from the start answer, as tarnbuild's does.
        const Clock::time_point limitEnd = std::min(Clock::now() + plan_.limit, plan_.deadline);

        // A poll at once, then one every interval; the last pause is cut
        // short at the limit, and a poll there tells whether the task is
        // still running before it is cancelled.
        std::optional<tarnlink::Response> last;
        for (;;) {
            observer_.phase(plan_.platform, "polling");
            auto status = withRetries<tarnlink::Response>("status", limitEnd, [&] {
                return client_.FetchStatus(result_.taskId);
            });
            if (!status) return failWith(status.error(), "status");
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
            std::this_thread::sleep_for(std::min<Clock::duration>(plan_.interval, remaining));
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
        auto [place, refusal] = placeBinary(plan_.directory, last.Result.Data.Binary);
        if (refusal) return failWith(*refusal, "download");
        auto downloaded = withRetries<tarnlink::Downloaded>("download", plan_.deadline, [&] {
            return client_.DownloadBinary(last, place->path);
        });
        if (!downloaded) return failWith(downloaded.error(), "download");
        result_.binary = BinaryFile{.path = place->path,
                                    .name = place->name,
                                    .size = downloaded.value().size,
                                    .sha256 = fileSha256(place->path)};
        result_.status = BoardStatus::Built;
    }

    // The limit passed with the task still running: it is cancelled on the
    // service so that it stops taking the account's compile capacity.
    void timeOut() {
        observer_.phase(plan_.platform, "cancelling");
        result_.status = BoardStatus::TimedOut;
        // Cancelling is worth a few retries even after the deadline.
        const Clock::time_point cancelEnd = Clock::now() + std::max(plan_.backoff * 4, milliseconds(2000));
        auto cancelled = withRetries<tarnlink::CancelSent>("cancel", cancelEnd, [&] {
            return client_.CancelCompile(result_.taskId);
        });
        result_.cancelled = cancelled.ok();
        result_.error = "no result within " + describeDuration(plan_.limit) +
                        (cancelled ? "; the compile was cancelled"
                                   : "; cancelling it failed: " + client_.HideSecrets(cancelled.error().message));
        observer_.note(plan_.platform, "timed out: " + result_.error);
    }

    void failWith(const tarnlink::Error& error, const std::string& request) {
        const bool credentials = error.kind == tarnlink::ErrorKind::HttpStatus &&
                                 (error.httpStatus == 401 || error.httpStatus == 403);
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
        if (error.kind == tarnlink::ErrorKind::HttpStatus && line.find(std::to_string(error.httpStatus)) == std::string::npos) {
            line = "HTTP status " + std::to_string(error.httpStatus) + ": " + line;
        }
        return client_.HideSecrets(line);
    }

    void hide(tarnlink::NewMessages& message) const {
        for (std::string* text : {&message.Severity, &message.Message, &message.Type, &message.File, &message.Line,
                                  &message.Action, &message.Text}) {
            *text = client_.HideSecrets(*text);
        }
    }

    // Makes the call, and again after each transient failure while retries
    // are left and the wait ends before `until`.
    template <class T, class Call>
    tarnlink::Outcome<T> withRetries(const std::string& request, Clock::time_point until, const Call& call) {
        for (int retry = 1;; ++retry) {
            tarnlink::Outcome<T> outcome = calls_(call);
            if (outcome || !isTransient(outcome.error()) || retry > plan_.retries) return outcome;
            const milliseconds wait = backoff_.waitBefore(retry);
            if (Clock::now() + wait >= until) return outcome;
            Retry record{.request = request, .retry = retry, .reason = describe(outcome.error()), .wait = wait};
            observer_.note(plan_.platform, "retrying " + request + " (" + std::to_string(retry) + " of " +
                                               std::to_string(plan_.retries) + ") in " + describeDuration(wait) +
                                               " after: " + record.reason);
            result_.retries.push_back(std::move(record));
            observer_.phase(plan_.platform, "waiting to retry");
            std::this_thread::sleep_for(wait);
        }
    }

    tarnlink::Client& client_;
    ServiceCalls& calls_;
    const BoardPlan& plan_;
    BoardObserver& observer_;
    Backoff backoff_;
    BoardResult result_;
};

}  // namespace

BoardResult compileBoard(tarnlink::Client& client, ServiceCalls& calls, const BoardPlan& plan,
                         BoardObserver& observer) {
    BoardResult result = BoardRun(client, calls, plan, observer).run();
    observer.finished(result);
    return result;
}

}  // namespace tarnci
