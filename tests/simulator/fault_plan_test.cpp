// The -fault syntax and the choice of the requests a fault hits.
#include "simulator/fault_plan.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace tarnsim {
namespace {

using namespace std::chrono_literals;

FaultScript parsed(const std::string& text) {
    auto script = parseFaultScript(text);
    if (const auto* problem = std::get_if<std::string>(&script)) ADD_FAILURE() << text << ": " << *problem;
    return std::get_if<FaultScript>(&script) ? std::get<FaultScript>(script) : FaultScript{};
}

TEST(FaultScript, ReadsEachKindOfFault) {
    const FaultScript script = parsed(
        "output:nth=2:status=503,start:every=3:status=500,bin:fraction=0.25:seed=7:close,"
        "repo:delay=1500ms,bin:trickle=64/2s,compile:takes=45s");
    ASSERT_EQ(script.answers.size(), 5u);
    const AnswerFault& nth = script.answers[0];
    EXPECT_EQ(nth.text, "output:nth=2:status=503");
    EXPECT_EQ(nth.route, Route::Output);
    EXPECT_EQ(nth.trigger.kind, FaultTrigger::Kind::Nth);
    EXPECT_EQ(nth.trigger.n, 2u);
    EXPECT_EQ(nth.action.status, 503);
    EXPECT_EQ(script.answers[1].trigger.kind, FaultTrigger::Kind::Every);
    EXPECT_EQ(script.answers[2].trigger.kind, FaultTrigger::Kind::Fraction);
    EXPECT_EQ(script.answers[2].trigger.fraction, 0.25);
    EXPECT_EQ(script.answers[2].trigger.seed, 7u);
    EXPECT_EQ(script.answers[2].action.kind, FaultAction::Kind::Close);
    EXPECT_EQ(script.answers[3].route, Route::Repository);
    EXPECT_EQ(script.answers[3].trigger.kind, FaultTrigger::Kind::Every);  // no WHEN: every request
    EXPECT_EQ(script.answers[3].action.time, 1500ms);
    EXPECT_EQ(script.answers[4].action.bytes, 64u);
    EXPECT_EQ(script.answers[4].action.time, 2s);
    ASSERT_TRUE(script.compileLength);
    EXPECT_EQ(script.compileLength->duration, 45s);
    EXPECT_FALSE(parsed("compile:never").compileLength->duration);
    EXPECT_TRUE(parsed("").empty());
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
        {"compile:sometimes", "takes=DURATION or never"},
        {"compile:never,compile:takes=1s", "a second compile fault"},
        {"output:status=503,", "begins with"},
    };
    for (const auto& c : cases) {
        const auto script = parseFaultScript(c.text);
        const auto* problem = std::get_if<std::string>(&script);
        ASSERT_NE(problem, nullptr) << c.text;
        EXPECT_NE(problem->find(c.reason), std::string::npos) << c.text << ": " << *problem;
    }
}

// Which of the first `count` requests of `route` a plan hits.
std::vector<int> hits(FaultPlan& plan, Route route, int count) {
    std::vector<int> hit;
    for (int request = 1; request <= count; ++request) {
        if (!plan.onRequest(route).fired.empty()) hit.push_back(request);
    }
    return hit;
}

TEST(FaultPlan, CountsTheRequestsOfEachRouteApart) {
    FaultPlan plan(parsed("output:nth=3:status=503,bin:every=2:close,start:status=500"));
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
    EXPECT_GT(hit.size(), 240u);
    EXPECT_LT(hit.size(), 360u);
    FaultPlan never(parsed("output:fraction=0:status=502"));
    FaultPlan always(parsed("output:fraction=1:status=502"));
    EXPECT_TRUE(hits(never, Route::Output, 100).empty());
    EXPECT_EQ(hits(always, Route::Output, 100).size(), 100u);
}

TEST(FaultPlan, FaultsOnOneRequestCombine) {
    FaultPlan plan(parsed("output:delay=1s,output:delay=500ms,output:nth=1:status=504,output:trickle=8/10ms"));
    const FaultOutcome outcome = plan.onRequest(Route::Output);
    EXPECT_EQ(outcome.status, 504);
    EXPECT_EQ(outcome.pacing.delay, 1500ms);
    EXPECT_EQ(outcome.pacing.trickleBytes, 8u);
    EXPECT_EQ(outcome.pacing.trickleEvery, 10ms);
    EXPECT_FALSE(outcome.pacing.cutMidway);
    EXPECT_EQ(outcome.fired.size(), 4u);
    EXPECT_FALSE(plan.onRequest(Route::Output).status);
}

}  // namespace
}  // namespace tarnsim
