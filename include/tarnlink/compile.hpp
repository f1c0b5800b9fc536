// The compile helper: what tarnbuild does, with the caller's interval,
// limit and output (Client::Compile in tarnlink/tarnlink.hpp).
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "tarnlink/downloaded.hpp"
#include "tarnlink/records.hpp"

namespace tarnlink {

struct CompilePlan {
    // The pause after a status answer that does not report completion.
    std::chrono::milliseconds interval{3000};
    // Soft, as tarnbuild's: a poll begins only while less than this has
    // passed since the start answer; a poll in progress is not cut, and no
    // cancel request is sent. The call's deadline (CallOptions) is the hard
    // bound.
    std::chrono::milliseconds limit{30000};
    std::string output{};     // as DownloadBinary's output (empty: the service's name)
    std::string directory{};  // when non-empty and output empty: DownloadBinaryInto(directory)
    bool download = true;     // false: no download, even after a successful compile
    // Each new message, in order, as its status answer arrives.
    std::function<void(const NewMessages&)> onMessage{};
    // Each status answer, after its messages went to onMessage (optional).
    std::function<void(const Response&)> onStatus{};
};

struct CompileResult {
    Response last{};         // the last status answer (the start answer when no poll was made)
    bool completed = false;  // false: the limit passed first (the caller may CancelCompile)
    std::string taskId{};
    std::optional<Downloaded> binary{};  // set when the compile succeeded and was downloaded
    int polls = 0;                       // status requests made
};

}  // namespace tarnlink
