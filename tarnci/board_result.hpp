// What tarnci learns about one board's compile, for the reports.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tarnlink/records.hpp"

namespace tarnci {

// From best to worst; the worst over the boards decides the exit status
// (exit_status.hpp).
enum class BoardStatus {
    Built,           // compiled, and the binary is in the board's directory
    Failed,          // the compile completed without success, or the service refused it
    TimedOut,        // the compile's limit or the run's deadline passed first
    ServiceFailure,  // no usable answer, after the retries allowed
    AuthRefused,     // the service refused the credentials (HTTP 401 or 403)
};

// "built", "failed", "timed out", "service failure", "auth refused".
std::string_view statusName(BoardStatus status);

// A request that failed in a way that may pass, tried again.
struct Retry {
    std::string request{};  // "start", "status", "cancel", "download"
    int retry = 0;          // 1 for the first retry
    std::string reason{};   // the failure, secrets hidden
    std::chrono::milliseconds wait{};
};

struct BinaryFile {
    std::string path{};  // as written: the output directory, the board, the service's name
    std::string name{};  // the service's name for it
    std::uint64_t size = 0;
    std::string sha256{};  // lower-case hexadecimal
};

struct BoardResult {
    std::string platform{};
    BoardStatus status = BoardStatus::ServiceFailure;
    std::string taskId{};
    std::string taskStatus{};                       // the last status answer's, as sent
    bool completed = false;                         // a status answer reported the task complete
    std::vector<tarnlink::NewMessages> messages{};  // in order of arrival, secrets hidden
    std::optional<BinaryFile> binary{};
    std::chrono::system_clock::time_point started{};   // the start request went out
    std::chrono::system_clock::time_point finished{};  // the board's work ended
    std::chrono::milliseconds elapsed{};
    int polls = 0;
    std::vector<Retry> retries{};
    bool cancelled = false;  // timed out, and the service took the cancel request
    std::string error{};     // why it did not build, when no status answer says it; secrets hidden
};

}  // namespace tarnci
