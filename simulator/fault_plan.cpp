/*
 * Turns a text of scripted faults into a FaultScript, then decides request by request which of
 * them apply. Parsing splits at commas, then at colons, and sends each item down the compile or
 * the answer branch; the first problem ends it and comes back as a text. FaultPlan owns the
 * finished script and does not change it afterwards. What changes is the request counters and the
 * random generators, both under one mutex. onRequest merges the faults that fire into one outcome,
 * while compileShape only looks up a rule.
 */
#include "simulator/fault_plan.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace tarnsim {
namespace {

constexpr std::uint64_t largestCount = 1'000'000'000;
constexpr std::chrono::milliseconds longestTime = std::chrono::hours(1);
// 1048576 bytes; the trickle error in takeAnswerField spells this number out, so the two must
// change together.
constexpr std::size_t largestPiece = std::size_t{1} << 20;

// Splits at every `separator`; an empty text gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    // The parts are views into the caller's text, which has to outlive them.
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::uint64_t> wholeNumber(std::string_view text, std::uint64_t lowest, std::uint64_t highest) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that doesn't fit, so the end is checked too:
    // "5x" is refused, not read as 5. For an unsigned value it takes no sign or leading space
    // either.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    if (value < lowest || value > highest) return std::nullopt;
    return value;
}

// "500ms", "45s".
std::optional<std::chrono::milliseconds> duration(std::string_view text) {
    std::uint64_t scale = 1;
    // "ms" has to be tried before "s", since "500ms" ends with both and would otherwise leave
    // "500m", which is no number.
    if (text.ends_with("ms")) {
        text.remove_suffix(2);
    } else if (text.ends_with("s")) {
        text.remove_suffix(1);
        scale = 1000;
    } else {
        return std::nullopt;
    }
    // The limit is divided by the scale before anything is multiplied, so the product below can't
    // overflow: for seconds the highest count is 3600, and "3601s" is refused. Zero is allowed.
    const auto count = wholeNumber(text, 0, static_cast<std::uint64_t>(longestTime.count()) / scale);
    if (!count) return std::nullopt;
    return std::chrono::milliseconds(static_cast<std::int64_t>(*count * scale));
}

std::optional<double> fraction(std::string_view text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars also reads "nan" and "inf". A NaN would pass both comparisons, so it needs the
    // finite check.
    if (!std::isfinite(value) || value < 0 || value > 1) return std::nullopt;
    return value;
}

std::optional<Route> routeNamed(std::string_view name) {
    if (name == "start") return Route::Start;
    if (name == "output") return Route::Output;
    if (name == "cancel") return Route::Cancel;
    if (name == "bin") return Route::Binary;
    if (name == "repo") return Route::Repository;
    return std::nullopt;
}

struct Field {
    std::string_view key;
    std::string_view value;  // empty for a bare word
    bool bare = true;
};

Field field(std::string_view text) {
    const std::size_t equals = text.find('=');
    // Keeping `bare` apart from an empty value lets callers tell "close" from "close=", which is
    // refused. Only the first "=" splits.
    if (equals == std::string_view::npos) return {text, {}, true};
    return {text.substr(0, equals), text.substr(equals + 1), false};
}

// The reason a field of an answer fault is wrong, or empty once it is taken
// into `fault`; `actions` counts the actions seen.
std::string takeAnswerField(const Field& part, AnswerFault& fault, int& actions, bool& seedGiven) {
    const std::string key(part.key);
    auto bad = [&](const std::string& expected) { return "\"" + key + "\" needs " + expected; };
    if (part.bare) {
        if (key != "close") return "unknown word \"" + key + "\"";
        fault.action.kind = FaultAction::Kind::Close;
        ++actions;
        return {};
    }
    if (key == "nth" || key == "every") {
        const auto n = wholeNumber(part.value, 1, largestCount);
        if (!n) return bad("a whole number from 1 to " + std::to_string(largestCount));
        fault.trigger.kind = key == "nth" ? FaultTrigger::Kind::Nth : FaultTrigger::Kind::Every;
        fault.trigger.n = *n;
        return {};
    }
    if (key == "fraction") {
        const auto share = fraction(part.value);
        if (!share) return bad("a number from 0 to 1");
        fault.trigger.kind = FaultTrigger::Kind::Fraction;
        fault.trigger.fraction = *share;
        return {};
    }
    // The seed may stand before or after fraction=, so whether the two go together is left to
    // answerFault, once all parts are read.
    if (key == "seed") {
        const auto seed = wholeNumber(part.value, 0, UINT64_MAX);
        if (!seed) return bad("a whole number");
        fault.trigger.seed = *seed;
        seedGiven = true;
        return {};
    }
    // Whatever key gets this far is an action or unknown. It is counted up front, and the count is
    // taken back at the end for an unknown one.
    ++actions;
    if (key == "status") {
        const auto status = wholeNumber(part.value, 300, 599);
        if (!status) return bad("an HTTP status from 300 to 599");
        fault.action = {.kind = FaultAction::Kind::Status, .status = static_cast<int>(*status)};
        return {};
    }
    if (key == "delay") {
        const auto time = duration(part.value);
        if (!time) return bad("a duration such as 500ms or 5s, at most an hour");
        fault.action = {.kind = FaultAction::Kind::Delay, .time = *time};
        return {};
    }
    if (key == "trickle") {
        const std::size_t slash = part.value.find('/');
        // Without a slash, substr takes the whole value and the time stays empty, so "64" alone is
        // refused. "64/1s" gives 64 bytes every 1000 ms.
        const auto bytes = wholeNumber(part.value.substr(0, slash), 1, largestPiece);
        const auto time = slash == std::string_view::npos ? std::nullopt : duration(part.value.substr(slash + 1));
        if (!bytes || !time) return bad("BYTES/DURATION such as 64/1s (1 to 1048576 bytes)");
        fault.action = {.kind = FaultAction::Kind::Trickle, .time = *time, .bytes = static_cast<std::size_t>(*bytes)};
        return {};
    }
    --actions;
    return "unknown setting \"" + key + "\"";
}

std::variant<AnswerFault, std::string> answerFault(Route route, const std::vector<std::string_view>& parts) {
    // Without a WHEN part the trigger keeps its defaults, Every with n = 1, which fires on every
    // request.
    AnswerFault fault{.route = route};
    int actions = 0;
    bool seedGiven = false;
    // Part 0 is the route, which addItem has already resolved.
    for (std::size_t index = 1; index < parts.size(); ++index) {
        if (std::string problem = takeAnswerField(field(parts[index]), fault, actions, seedGiven); !problem.empty()) {
            return problem;
        }
    }
    // A later action overwrites an earlier one in `fault`, so the count is what catches
    // "close:delay=5s" (two) as well as "nth=2" alone (none).
    if (actions != 1) return std::string("needs exactly one of status=, close, delay=, trickle=");
    if (seedGiven && fault.trigger.kind != FaultTrigger::Kind::Fraction) return std::string("seed= needs fraction=");
    return fault;
}

// The settings of a compile rule, after "compile" or "compile@PLATFORM".
std::variant<CompileShape, std::string> compileFault(const std::vector<std::string_view>& parts) {
    const std::string expected = "needs takes=DURATION, never or fails";
    if (parts.size() < 2) return expected;
    CompileShape shape;
    bool lengthGiven = false;
    for (std::size_t index = 1; index < parts.size(); ++index) {
        const Field part = field(parts[index]);
        // A second "fails" isn't taken here; it falls through to one of the errors below.
        if (part.bare && part.key == "fails" && !shape.fails) {
            shape.fails = true;
            continue;
        }
        if (lengthGiven) return std::string("needs at most one of takes=DURATION and never");
        if (part.bare && part.key == "never") {
            // "never" is stored as a CompileLength without a time, and takes= as one that holds
            // it.
            shape.length = CompileLength{};
        } else if (!part.bare && part.key == "takes") {
            const auto time = duration(part.value);
            if (!time) return std::string("\"takes\" needs a duration such as 500ms or 45s, at most an hour");
            shape.length = CompileLength{*time};
        } else {
            return expected;
        }
        lengthGiven = true;
    }
    return shape;
}

// "compile" or "compile@PLATFORM": the platform named, or none; an error for
// another word or an unknown platform.
std::variant<std::optional<std::string>, std::string> compileTarget(std::string_view head) {
    if (head == "compile") return std::optional<std::string>();
    const std::string_view prefix = "compile@";
    if (!head.starts_with(prefix)) return std::string("begins with start, output, cancel, bin, repo or compile");
    const std::string_view platform = head.substr(prefix.size());
    if (!findPlatform(platform)) return "unknown platform \"" + std::string(platform) + "\"";
    // The optional must be spelled out: a plain string would select the variant's other
    // alternative and be read as an error.
    return std::optional<std::string>(std::string(platform));
}

std::string addCompileFault(std::string_view item, const std::vector<std::string_view>& parts, FaultScript& script) {
    auto target = compileTarget(parts.front());
    if (auto* problem = std::get_if<std::string>(&target)) return *problem;
    auto platform = std::get<std::optional<std::string>>(target);
    for (const CompileFault& earlier : script.compiles) {
        // Two empty optionals compare equal, so a second rule for all platforms is refused like a
        // second one for the same platform. "compile:never" and a rule for one platform can stand
        // together.
        if (earlier.platform == platform)
            return std::string("a second compile fault") + (platform ? " for " + *platform : "");
    }
    auto shape = compileFault(parts);
    if (auto* problem = std::get_if<std::string>(&shape)) return *problem;
    script.compiles.push_back(
        {.text = std::string(item), .platform = std::move(platform), .shape = std::get<CompileShape>(shape)});
    return {};
}

// Adds one comma-separated item to `script`; the error names the item.
std::string addItem(std::string_view item, FaultScript& script) {
    const auto parts = split(item, ':');
    const std::string quoted = "fault \"" + std::string(item) + "\": ";
    // Tested by prefix to let "compile@PLATFORM" in; a word such as "compiler" gets here too and
    // is refused by compileTarget.
    if (parts.front().starts_with("compile")) {
        const std::string problem = addCompileFault(item, parts, script);
        // An empty text means success, so it must go back without the prefix.
        return problem.empty() ? problem : quoted + problem;
    }
    const auto route = routeNamed(parts.front());
    if (!route) return quoted + "begins with start, output, cancel, bin, repo or compile";
    auto fault = answerFault(*route, parts);
    if (auto* problem = std::get_if<std::string>(&fault)) return quoted + *problem;
    // answerFault sees only the split parts, so the item as written is added here; onRequest later
    // lists it in `fired`.
    std::get<AnswerFault>(fault).text = std::string(item);
    script.answers.push_back(std::move(std::get<AnswerFault>(fault)));
    return {};
}

}  // namespace

std::variant<FaultScript, std::string> parseFaultScript(std::string_view text) {
    FaultScript script;
    // split would make one empty item of an empty text, and addItem would refuse it. For the same
    // reason a trailing comma is an error.
    if (text.empty()) return script;
    for (const std::string_view item : split(text, ',')) {
        if (std::string problem = addItem(item, script); !problem.empty()) return problem;
    }
    return script;
}

FaultPlan::FaultPlan(FaultScript script) : script_(std::move(script)) {
    generators_.reserve(script_.answers.size());
    // Each answer fault gets a generator, even one that never draws, so that one index serves both
    // vectors.
    for (const AnswerFault& fault : script_.answers) generators_.emplace_back(fault.trigger.seed);
}

FaultOutcome FaultPlan::onRequest(Route route) {
    const std::lock_guard lock(mutex_);
    // Raised before use, so the first request of a route is number 1, as nth= counts.
    const std::uint64_t number = ++counts_[static_cast<std::size_t>(route)];
    FaultOutcome outcome;
    for (std::size_t index = 0; index < script_.answers.size(); ++index) {
        const AnswerFault& fault = script_.answers[index];
        // The route is compared first, so requests of other routes don't use up a fault's random
        // draws.
        if (fault.route != route || !triggers(index, number)) continue;
        outcome.fired.push_back(fault.text);
        const FaultAction& action = fault.action;
        switch (action.kind) {
            // When several faults fire together, the last status or trickle in script order wins,
            // while delays add up: 500ms and 1s wait 1500 ms.
            case FaultAction::Kind::Status: outcome.status = action.status; break;
            case FaultAction::Kind::Close: outcome.pacing.cutMidway = true; break;
            case FaultAction::Kind::Delay: outcome.pacing.delay += action.time; break;
            case FaultAction::Kind::Trickle:
                outcome.pacing.trickleBytes = action.bytes;
                outcome.pacing.trickleEvery = action.time;
                break;
        }
    }
    return outcome;
}

// Call it with mutex_ held, since a draw advances the fault's generator.
bool FaultPlan::triggers(std::size_t faultIndex, std::uint64_t requestNumber) {
    const FaultTrigger& trigger = script_.answers[faultIndex].trigger;
    switch (trigger.kind) {
        // With n = 3 this fires on requests 3, 6, 9. The parser refuses n = 0, which would divide
        // by zero here.
        case FaultTrigger::Kind::Every: return requestNumber % trigger.n == 0;
        case FaultTrigger::Kind::Nth: return requestNumber == trigger.n;
        case FaultTrigger::Kind::Fraction: break;
    }
    // One draw per request of the route, so the Kth request's fate depends
    // on the seed and K alone.
    std::uniform_real_distribution<double> draw(0.0, 1.0);
    // Draws lie from 0 up to but not including 1, so fraction 0 never fires and 1 fires on each
    // request.
    return draw(generators_[faultIndex]) < trigger.fraction;
}

// Takes no lock, as it reads only script_, which stays as constructed.
CompileShape FaultPlan::compileShape(const CompileRequest& request) const {
    const CompileFault* everyPlatform = nullptr;
    for (const CompileFault& fault : script_.compiles) {
        if (!fault.platform) everyPlatform = &fault;
        // An empty optional never equals an id, so the general rule can't match here. It is only
        // remembered, and a platform rule wins wherever it stands in the list.
        if (fault.platform == request.platform.id) return fault.shape;
    }
    return everyPlatform ? everyPlatform->shape : CompileShape{};
}

}  // namespace tarnsim
