// Scripted faults, so that a team can rehearse what its CI must survive: an
// error status, a connection dropped mid-answer, a slow answer, a trickling
// download, a compile slower than the programs' time limit. None is active
// unless -fault names it. The option's value is a comma-separated list:
//
//   ROUTE[:WHEN]:ACTION      a fault in the answers of one endpoint
//   compile[@PLATFORM]:SHAPE how compiles go: every compile, or only those
//                            for one platform (a rule for the platform wins)
//
//   SHAPE    takes=DURATION  the compile completes DURATION after its start
//            never           the compile never completes
//            fails           the compile fails with compiler errors, whatever
//                            the program; with takes= or never, or alone
//
//   ROUTE    start, output, cancel, bin or repo
//   WHEN     nth=N         only the Nth request of the route (from 1)
//            every=N       the Nth, 2Nth, 3Nth, ... request
//            fraction=F    each request with probability F (0 to 1), drawn
//                          from a generator seeded with seed=S (default 1),
//                          so a run with the same requests repeats its faults
//            (none)        every request
//   ACTION   status=CODE   answer with that status (300 to 599) and a JSON error
//            close         send the head and half the body, then close
//            delay=DURATION            wait that long before answering
//            trickle=BYTES/DURATION    send BYTES at a time, DURATION apart
//   DURATION a whole number with "ms" or "s": 500ms, 45s (at most one hour)
//
// Requests of a route are counted whatever their credentials, since the
// fault stands for the service's front end failing, before any account
// check.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "simulator/answer_pacing.hpp"
#include "simulator/compile_tasks.hpp"

namespace tarnsim {

// The five endpoints, as faults name them.
enum class Route { Start, Output, Cancel, Binary, Repository };
inline constexpr std::size_t routeCount = 5;

struct FaultTrigger {
    enum class Kind { Every, Nth, Fraction } kind = Kind::Every;
    std::uint64_t n = 1;  // Every, Nth
    double fraction = 0;  // Fraction
    std::uint64_t seed = 1;
};

struct FaultAction {
    enum class Kind { Status, Close, Delay, Trickle } kind = Kind::Status;
    int status = 0;                     // Status
    std::chrono::milliseconds time{0};  // Delay; Trickle: between pieces
    std::size_t bytes = 0;              // Trickle: bytes per piece
};

struct AnswerFault {
    std::string text{};  // as written, for the log
    Route route = Route::Start;
    FaultTrigger trigger{};
    FaultAction action{};
};

// How the compiles of one platform, or of all, go.
struct CompileFault {
    std::string text{};                     // as written, for the log
    std::optional<std::string> platform{};  // none: every platform without a rule of its own
    CompileShape shape{};
};

struct FaultScript {
    std::vector<AnswerFault> answers{};
    std::vector<CompileFault> compiles{};

    bool empty() const { return answers.empty() && compiles.empty(); }
};

// Reads the value of -fault; the error says which item is wrong and why.
std::variant<FaultScript, std::string> parseFaultScript(std::string_view text);

// What the faults make of one request.
struct FaultOutcome {
    std::optional<int> status{};  // answer with this status instead
    AnswerPacing pacing{};
    std::vector<std::string> fired{};  // the faults that apply, as written
};

// A script in action: counts the requests of each route and decides which
// faults apply to each. Thread-safe.
class FaultPlan {
public:
    explicit FaultPlan(FaultScript script);

    // Counts one request of `route` and returns the faults for it.
    FaultOutcome onRequest(Route route);

    // How the compile of `request` goes: the rule for its platform, else the
    // rule for every platform, else as many polls as set and the program's
    // own outcome.
    CompileShape compileShape(const CompileRequest& request) const;

private:
    bool triggers(std::size_t faultIndex, std::uint64_t requestNumber);

    FaultScript script_;
    std::mutex mutex_;
    std::array<std::uint64_t, routeCount> counts_{};
    std::vector<std::mt19937_64> generators_;  // one per answer fault
};

}  // namespace tarnsim
