// Per-call bounds of the returning calls: a deadline and a cancel token.
//
//   tarnlink::CancelToken stop;
//   tarnlink::CallOptions options{.deadline = std::chrono::steady_clock::now() + 20s, .cancel = stop};
//   std::thread worker([&] { auto status = client->FetchStatus(taskId, options); ... });
//   stop.Cancel();   // from any thread: the call returns with ErrorKind::Cancelled
//
// A call that passes its deadline returns ErrorKind::Timeout; one whose
// token is cancelled, before or while it runs, returns ErrorKind::Cancelled
// within about a hundred milliseconds, the transfer in progress woken
// through libcurl at once and its connection closed. A cancelled or timed
// out download leaves no file, temporary or partial, behind.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

namespace tarnlink {

struct CancelState;

// A copyable handle; copies share one flag, so a token handed to several
// calls (on several clients and threads) cancels them all. Once cancelled it
// stays cancelled: a later call with it returns Cancelled at once.
class CancelToken {
public:
    CancelToken();

    // Any thread, any time: marks the token cancelled and wakes the calls
    // that use it now. Never blocks on the calls.
    void Cancel() const;
    bool Cancelled() const;

private:
    friend const std::shared_ptr<CancelState>& stateOf(const CancelToken& token);
    std::shared_ptr<CancelState> state_;
};

struct CallOptions {
    // A hard bound on the whole call: past it the call returns Timeout.
    std::optional<std::chrono::steady_clock::time_point> deadline{};
    // Cancelled: the call returns Cancelled.
    std::optional<CancelToken> cancel{};
};

}  // namespace tarnlink
