// The -fault syntax and the choice of the requests a fault hits.
#include "simulator/fault_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarnsim {
namespace {

using namespace std::chrono_literals;

// A script that does not parse is recorded as a failure with its text and the parser's message,
// and an empty script comes back, so the calling test goes on. Callers that index into the result
// therefore check its size first or use at().
FaultScript parsed(const std::string& text) {
    auto script = parseFaultScript(text);
    if (const auto* problem = std::get_if<std::string>(&script)) ADD_FAILURE() << text << ": " << *problem;
    return std::get_if<FaultScript>(&script) ? std::get<FaultScript>(script) : FaultScript{};
}

TEST(FaultScript, ReadsEachKindOfFault) {
    const FaultScript script = parsed(
        "output:nth=2:status=503,start:every=3:status=500,bin:fraction=0.25:seed=7:close,"
        "repo:delay=1500ms,bin:trickle=64/2s,compile:takes=45s");
    // Six faults go in: five land in answers, in the order written, and the compile one in
    // compiles. The check has to be an ASSERT, since the indexes below would run past the end of a
    // shorter list.
    ASSERT_EQ(script.answers.size(), 5u);
    const AnswerFault& nth = script.answers[0];
    EXPECT_EQ(nth.text, "output:nth=2:status=503");
    EXPECT_EQ(nth.route, Route::Output);
    EXPECT_EQ(nth.trigger.kind, FaultTrigger::Kind::Nth);
    EXPECT_EQ(nth.trigger.n, 2u);
    EXPECT_EQ(nth.action.status, 503);
    EXPECT_EQ(script.answers[1].trigger.kind, FaultTrigger::Kind::Every);
    EXPECT_EQ(script.answers[2].trigger.kind, FaultTrigger::Kind::Fraction);
    // An exact comparison works here because 0.25 has an exact binary form.
    EXPECT_EQ(script.answers[2].trigger.fraction, 0.25);
    EXPECT_EQ(script.answers[2].trigger.seed, 7u);
    EXPECT_EQ(script.answers[2].action.kind, FaultAction::Kind::Close);
    EXPECT_EQ(script.answers[3].route, Route::Repository);
    EXPECT_EQ(script.answers[3].trigger.kind, FaultTrigger::Kind::Every);  // no WHEN: every request
    EXPECT_EQ(script.answers[3].action.time, 1500ms);
    EXPECT_EQ(script.answers[4].action.bytes, 64u);
    EXPECT_EQ(script.answers[4].action.time, 2s);
    ASSERT_EQ(script.compiles.size(), 1u);
    EXPECT_FALSE(script.compiles[0].platform);
    ASSERT_TRUE(script.compiles[0].shape.length);
    EXPECT_EQ(script.compiles[0].shape.length->duration, 45s);
    EXPECT_FALSE(script.compiles[0].shape.fails);
    // The shape is copied out because the script it comes from is a temporary that is gone after
    // this statement.
    const CompileShape never = parsed("compile:never").compiles.at(0).shape;
    // Length has two levels: a length without a duration means the compile never completes, while
    // no length at all leaves completion to the polls.
    ASSERT_TRUE(never.length);
    EXPECT_FALSE(never.length->duration);
    EXPECT_TRUE(parsed("").empty());
}

TEST(FaultScript, CompileRulesForOnePlatformWinOverTheRuleForAll) {
    const FaultScript script =
        parsed("compile:takes=2s,compile@K64F:never,compile@NRF52_DK:fails,compile@LPC1768:takes=5s:fails");
    ASSERT_EQ(script.compiles.size(), 4u);
    EXPECT_EQ(script.compiles[1].text, "compile@K64F:never");
    EXPECT_EQ(script.compiles[1].platform, "K64F");
    const FaultPlan plan(script);
    // The result of findPlatform is dereferenced unchecked, so only identifiers it knows may be
    // passed.
    auto shapeFor = [&plan](std::string_view id) {
        return plan.compileShape(CompileRequest{.program = "blinky", .platform = *findPlatform(id)});
    };
    struct Case {
        std::string_view platform;
        std::optional<std::chrono::milliseconds> length;  // nullopt: never completes
        bool fails;
    } cases[] = {
        {"K64F", std::nullopt, false},
        {"NRF52_DK", std::nullopt, true},  // no length of its own: the polls decide
        {"LPC1768", 5s, true},
        {"mbed-lpc1768", 2s, false},  // another identifier of the same board has no rule: the rule for all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform));
        const CompileShape shape = shapeFor(c.platform);
        EXPECT_EQ(shape.fails, c.fails);
        // This row cannot go through the comparison below: a nullopt in the table stands for a
        // length that never ends, and here the shape has no length at all. It also shows that a
        // platform's own rule replaces the rule for all instead of adding to it, as the 2s are not
        // taken over.
        if (c.platform == "NRF52_DK") {
            EXPECT_FALSE(shape.length);
        } else {
            ASSERT_TRUE(shape.length);
            EXPECT_EQ(shape.length->duration, c.length);
        }
    }
    // Without a rule for all, other platforms keep the polls and their outcome.
    const FaultPlan onlyOne(parsed("compile@K64F:fails"));
    // LPC1768 matches no rule in this plan, so the shape that comes back is the default one.
    const CompileShape other =
        onlyOne.compileShape(CompileRequest{.program = "blinky", .platform = *findPlatform("LPC1768")});
    EXPECT_FALSE(other.fails);
    EXPECT_FALSE(other.length);
}

// The shape a rule gives reaches the tasks: a platform's compile fails
// whatever the program, and each new highest count of compiles running at
// once is told, a completed or cancelled compile running no more.
TEST(CompileShapes, MakeOnePlatformFailAndThePeakOfRunningCompilesIsTold) {
    const FaultPlan plan(parsed("compile@K64F:fails"));
    std::vector<std::size_t> peaks;
    // The tasks call back into plan and peaks by reference, so both are declared before them and
    // outlive them. With the 1 passed here, a single poll is enough to complete a compile, which
    // the polls below rely on.
    CompileTasks tasks(
        1, [&plan](const CompileRequest& request) { return plan.compileShape(request); },
        [&peaks](std::size_t running) { peaks.push_back(running); });
    auto start = [&tasks](std::string_view platform) {
        return tasks.start("ada", CompileRequest{.program = "blinky", .platform = *findPlatform(platform)}).taskId;
    };
    const std::string k64f = start("K64F");
    const std::string lpc = start("LPC1768");
    // Nothing has been polled yet, so both compiles still run and each start set a new highest
    // count: 1, then 2.
    EXPECT_EQ(peaks, (std::vector<std::size_t>{1, 2}));
    const auto failed = tasks.poll("ada", k64f);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->complete);
    EXPECT_FALSE(failed->success);
    EXPECT_EQ(failed->status, "Failed!");
    // The poll above ended the first compile and this ends the second, which brings the running
    // count back to 0. The next two starts raise it to 1 and 2 again, neither above the peak
    // already told.
    tasks.cancel("ada", lpc);
    start("NRF52_DK");
    start("K64F");
    EXPECT_EQ(peaks, (std::vector<std::size_t>{1, 2}));  // two at most: the first two ended
    // Neither of the two compiles before this one has been polled or cancelled, so this makes
    // three at once, and 3 is appended.
    const std::string third = start("LPC1768");
    EXPECT_EQ(peaks, (std::vector<std::size_t>{1, 2, 3}));
    const auto built = tasks.poll("ada", third);
    ASSERT_TRUE(built);
    // The rule names K64F only, so the same program still builds for LPC1768.
    EXPECT_TRUE(built->success);
}

TEST(FaultScript, RefusesWhatItCannotDoWithAReason) {
    struct Case {
        std::string text;
        std::string reason;  // part of the message
    } cases[] = {
        {"outputs:status=503", "begins with start, output"},
        {"output", "exactly one of"},
        {"output:status=503:close", "exactly one of"},
        {"output:status=200", "300 to 599"},
        {"output:status=600", "300 to 599"},
        {"output:nth=0:status=503", "from 1"},
        {"output:nth=-1:status=503", "from 1"},
        {"output:every=x:status=503", "from 1"},
        {"output:fraction=1.5:close", "from 0 to 1"},
        {"output:fraction=nan:close", "from 0 to 1"},
        {"output:seed=3:close", "seed= needs fraction="},
        {"output:delay=5:close", "duration"},
        {"output:delay=5m", "duration"},
        {"output:delay=3601s", "at most an hour"},
        {"bin:trickle=0/1s", "BYTES/DURATION"},
        {"bin:trickle=64", "BYTES/DURATION"},
        {"bin:trickle=2000000/1s", "BYTES/DURATION"},
        {"bin:slowly", "unknown word"},
        {"bin:speed=3", "unknown setting"},
        {"compile:takes=soon", "duration"},
        {"compile:sometimes", "takes=DURATION, never or fails"},
        {"compile", "takes=DURATION, never or fails"},
        {"compile:never,compile:takes=1s", "a second compile fault"},
        {"compile@K64F:fails,compile@K64F:takes=1s", "a second compile fault for K64F"},
        {"compile@k64f:fails", "unknown platform \"k64f\""},
        {"compile@:fails", "unknown platform"},
        {"compiles:fails", "begins with"},
        {"compile@K64F:never:takes=1s", "at most one of"},
        {"compile@K64F:fails:fails", "takes=DURATION, never or fails"},
        {"output:status=503,", "begins with"},
    };
    // The rows sit close to the limits: 3601s is one second over the hour, and status 200 and 600
    // lie outside 300 to 599. Platform names match by case, so k64f is unknown. A trailing comma
    // leaves an empty last fault, which is refused, although a wholly empty text parses to an
    // empty script.
    for (const auto& c : cases) {
        const auto script = parseFaultScript(c.text);
        const auto* problem = std::get_if<std::string>(&script);
        // An accepted text leaves no message to look into, so the test stops here before the
        // pointer is used.
        ASSERT_NE(problem, nullptr) << c.text;
        EXPECT_NE(problem->find(c.reason), std::string::npos) << c.text << ": " << *problem;
    }
}

// Which of the first `count` requests of `route` a plan hits.
std::vector<int> hits(FaultPlan& plan, Route route, int count) {
    std::vector<int> hit;
    for (int request = 1; request <= count; ++request) {
        // Asking the plan is what counts a request, so a second call with the same plan and route
        // carries on from where the first stopped. Numbering starts at 1 to match nth=.
        if (!plan.onRequest(route).fired.empty()) hit.push_back(request);
    }
    return hit;
}

TEST(FaultPlan, CountsTheRequestsOfEachRouteApart) {
    FaultPlan plan(parsed("output:nth=3:status=503,bin:every=2:close,start:status=500"));
    // The repository route has no fault, and its four requests must not move the other counters.
    // With the seven binary ones, eleven requests precede the output route, yet nth=3 still hits
    // that route's own third.
    EXPECT_EQ(hits(plan, Route::Repository, 4), std::vector<int>{});
    EXPECT_EQ(hits(plan, Route::Binary, 7), (std::vector<int>{2, 4, 6}));
    EXPECT_EQ(hits(plan, Route::Output, 6), std::vector<int>{3});
    EXPECT_EQ(hits(plan, Route::Start, 3), (std::vector<int>{1, 2, 3}));
}

TEST(FaultPlan, AFractionRepeatsWithItsSeedAndHitsAboutThatShare) {
    FaultPlan first(parsed("output:fraction=0.3:seed=42:status=502"));
    FaultPlan again(parsed("output:fraction=0.3:seed=42:status=502"));
    FaultPlan other(parsed("output:fraction=0.3:seed=43:status=502"));
    const auto hit = hits(first, Route::Output, 1000);
    EXPECT_EQ(hits(again, Route::Output, 1000), hit);
    EXPECT_NE(hits(other, Route::Output, 1000), hit);
    // Of 1000 requests at 0.3 about 300 should be hit, with a standard deviation near 14.5, so the
    // bounds lie about four deviations away. The seed is fixed, so the count does not change from
    // run to run.
    EXPECT_GT(hit.size(), 240u);
    EXPECT_LT(hit.size(), 360u);
    // Both ends of the range must hold for any draw: 0 hits nothing and 1 hits everything, here
    // without a seed given.
    FaultPlan never(parsed("output:fraction=0:status=502"));
    FaultPlan always(parsed("output:fraction=1:status=502"));
    EXPECT_TRUE(hits(never, Route::Output, 100).empty());
    EXPECT_EQ(hits(always, Route::Output, 100).size(), 100u);
}

TEST(FaultPlan, FaultsOnOneRequestCombine) {
    FaultPlan plan(parsed("output:delay=1s,output:delay=500ms,output:nth=1:status=504,output:trickle=8/10ms"));
    const FaultOutcome outcome = plan.onRequest(Route::Output);
    EXPECT_EQ(outcome.status, 504);
    // Delays add up, 1000 ms and 500 ms, instead of the last one winning.
    EXPECT_EQ(outcome.pacing.delay, 1500ms);
    EXPECT_EQ(outcome.pacing.trickleBytes, 8u);
    EXPECT_EQ(outcome.pacing.trickleEvery, 10ms);
    EXPECT_FALSE(outcome.pacing.cutMidway);
    // Each fault that applied is listed, including both delays that were merged into one pause.
    EXPECT_EQ(outcome.fired.size(), 4u);
    // This is the route's second request, so nth=1 no longer applies and no status is forced.
    EXPECT_FALSE(plan.onRequest(Route::Output).status);
}

}  // namespace
}  // namespace tarnsim
