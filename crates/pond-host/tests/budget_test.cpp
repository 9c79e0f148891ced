// The frame budget: its rates from the preference, its calm/call/food
// states, the statistics it counts and the report line.

#include "pond_host/budget.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace pond_host::budget {
namespace {

using pond_settings::prefs::FrameBudget;

constexpr double never = std::numeric_limits<double>::infinity(); // seconds since a call that never came

// The rates are measured, 1500 / 60, 600 / 30 and 900 / 30, while the numbers in calm(20) and
// lively(30) are simply the arguments of line. The lively share is of time, 30 / 60, not of
// frames, which would give 60%.
TEST(BudgetStats, TheExampleGivesTheDocumentedLine) {
    Stats stats;
    stats.total_time = 60;
    stats.frames = 1500;
    stats.calm_time = 30;
    stats.calm_frames = 600;
    stats.lively_time = 30;
    stats.lively_frames = 900;
    stats.call_time = 12;
    stats.food_time = 18;
    EXPECT_EQ(stats.line(20, 30),
              "budget 60.0s: 1500 frames (25.0 fps) | calm(20) 30.0s 600 frames (20.0 fps) | lively(30) 30.0s 900 "
              "frames (30.0 fps) | lively share 50% | reasons: call=12.0s food=18.0s");
}

TEST(BudgetStats, ReasonsListOnlyWhatHappened) {
    Stats stats;
    stats.total_time = 61.25;
    stats.frames = 1225;
    stats.calm_time = 61.25;
    stats.calm_frames = 1225;
    // 61.25 is exact in binary, so one decimal is a tie and goes to the even digit, 61.2. No
    // lively time prints as a rate of 0.0 instead of dividing by zero.
    EXPECT_EQ(stats.line(20, 30), "budget 61.2s: 1225 frames (20.0 fps) | calm(20) 61.2s 1225 frames (20.0 fps) | "
                                  "lively(30) 0.0s 0 frames (0.0 fps) | lively share 0% | reasons: none");
    // A reason is listed when its time is above zero, even if it then prints as 0.0s.
    stats.food_time = 0.04;
    EXPECT_TRUE(stats.line(20, 30).ends_with("| lively share 0% | reasons: food=0.0s"));
    stats.food_time = 0;
    stats.call_time = 1.0;
    EXPECT_TRUE(stats.line(20, 30).ends_with("| reasons: call=1.0s"));
}

TEST(BudgetStats, NoTimeGivesZeroRatesAndFramesWithoutDrawableAreAdded) {
    Stats stats;
    stats.frames = 3;
    // These are part of the three frames, not extra ones; the note is left out when there are
    // none.
    stats.frames_without_drawable = 3;
    EXPECT_EQ(stats.line(1, 1), "budget 0.0s: 3 frames (0.0 fps) | calm(1) 0.0s 0 frames (0.0 fps) | lively(1) 0.0s "
                                "0 frames (0.0 fps) | lively share 0% | reasons: none | 3 of those had no drawable");
}

TEST(BudgetRates, FollowThePreference) {
    struct Case {
        FrameBudget preference;
        Rates rates;
    };
    // Each row is calm rate, lively rate and cap. A zero counts as 1, also for the cap; the cap
    // limits the lively rate, and calm never exceeds lively. So 60, 30 with cap 10 gives 10 and
    // 10, and 20, 0 with cap 45 gives 1 and 1.
    const Case cases[] = {
        {{20, 30, std::nullopt}, {20, 30}}, {{0, 0, std::nullopt}, {1, 1}},  {{40, 30, std::nullopt}, {30, 30}},
        {{20, 60, 0}, {1, 1}},              {{20, 60, 45}, {20, 45}},       {{20, 30, 90}, {20, 30}},
        {{0, 30, 25}, {1, 25}},             {{20, 0, 45}, {1, 1}},          {{60, 30, 10}, {10, 10}},
    };
    for (const auto& c : cases) {
        // 999 stands for no cap in the failure message.
        EXPECT_EQ(Rates::from(c.preference), c.rates)
            << c.preference.calm_fps << " " << c.preference.lively_fps << " " << c.preference.cap.value_or(999);
    }
}

TEST(Budget, StartsCalmAtTheCalmRate) {
    Budget budget(FrameBudget{}, std::nullopt);
    EXPECT_EQ(budget.state, State::Calm);
    EXPECT_EQ(budget.fps(std::nullopt), 20u);
    EXPECT_EQ(budget.report_period, 60.0);
    // Minus infinity makes the last lively moment endlessly long ago, so a new budget has no quiet
    // seconds to wait out.
    EXPECT_EQ(budget.last_lively, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(Budget(FrameBudget{}, 5.0).report_period, 5.0);
}

TEST(Budget, ACallOrFoodMakesItLivelyUntilTwoQuietSeconds) {
    Budget budget(FrameBudget{}, std::nullopt);
    // The arguments are the time, the seconds since the last call and whether there is food.
    budget.update(10.0, 0.0, false);
    EXPECT_EQ(budget.state, State::Call);
    EXPECT_EQ(budget.fps(std::nullopt), 30u);
    budget.update(12.9, 2.9, true); // the call still counts over food
    EXPECT_EQ(budget.state, State::Call);
    budget.update(13.0, 3.0, true); // the call window has passed: food
    EXPECT_EQ(budget.state, State::Food);
    // With neither call nor food the state keeps its last reason. The quiet time runs from 13.0,
    // the last update that had one: 14.99 is 1.99 s later and still lively, 15.0 is exactly 2 s
    // and calm.
    budget.update(14.0, 4.0, false);
    EXPECT_EQ(budget.state, State::Food);
    budget.update(14.99, 4.99, false);
    EXPECT_EQ(budget.state, State::Food);
    budget.update(15.0, 5.0, false); // two seconds after the last lively moment
    EXPECT_EQ(budget.state, State::Calm);
    EXPECT_EQ(budget.fps(std::nullopt), 20u);
    EXPECT_EQ(budget.last_lively, 13.0);
    budget.update(16.0, never, false);
    EXPECT_EQ(budget.state, State::Calm);
}

// Zero means no fixed rate here, unlike a zero in the preference, which becomes 1.
TEST(Budget, AFixedRateOfZeroLeavesTheBudgetsRates) {
    Budget budget(FrameBudget{}, std::nullopt);
    EXPECT_EQ(budget.fps(0), 20u);
    budget.update(1.0, 0.0, false);
    EXPECT_EQ(budget.fps(0), 30u);
}

// A fixed rate replaces only what fps returns. The first half second is counted as calm and the
// second as a call, because update ran before each count.
TEST(Budget, AFixedRateHoldsInEveryStateAndTheStatisticsStillCount) {
    Budget budget(FrameBudget{}, std::nullopt);
    budget.count(0.0, true);
    budget.update(0.5, never, false);
    budget.count(0.5, true);
    EXPECT_EQ(budget.fps(45), 45u);
    budget.update(1.0, 0.0, false);
    budget.count(1.0, true);
    EXPECT_EQ(budget.fps(45), 45u);
    EXPECT_EQ(budget.stats.calm_time, 0.5);
    EXPECT_EQ(budget.stats.lively_time, 0.5);
    EXPECT_EQ(budget.stats.call_time, 0.5);
}

// Each count charges the time since the previous one to the state at that moment: 0.25 s calm,
// 0.25 s call, then 1.0 s food. The callback that goes back adds a fourth frame, and a third
// lively one, but no time. All times are multiples of a quarter, so exact comparison holds.
TEST(Budget, CountsFromTheSecondCallbackByState) {
    Budget budget(FrameBudget{}, std::nullopt);
    budget.count(100.0, true); // only sets the start
    EXPECT_EQ(budget.stats, Stats{});
    budget.count(100.25, false);
    budget.update(100.5, 0.0, false);
    budget.count(100.5, true);
    budget.update(101.5, 10.0, true);
    budget.count(101.5, true);
    budget.count(101.0, true); // a timestamp going back counts no time
    EXPECT_EQ(budget.stats.total_time, 1.5);
    EXPECT_EQ(budget.stats.frames, 4u);
    EXPECT_EQ(budget.stats.calm_time, 0.25);
    EXPECT_EQ(budget.stats.calm_frames, 1u);
    EXPECT_EQ(budget.stats.lively_time, 1.25);
    EXPECT_EQ(budget.stats.lively_frames, 3u);
    EXPECT_EQ(budget.stats.call_time, 0.25);
    EXPECT_EQ(budget.stats.food_time, 1.0);
    EXPECT_EQ(budget.stats.frames_without_drawable, 1u);
}

TEST(Budget, ReportsOncePerPeriodOfTickingTimeAndStartsAgain) {
    Budget budget(FrameBudget{}, 1.0);
    double t = 0;
    budget.count(t, true);
    int reports = 0;
    for (int i = 1; i <= 100; ++i) {
        // Quarter seconds add up without rounding error, so each period ends on exactly the fourth
        // callback.
        t += 0.25;
        budget.count(t, true);
        // A report clears the statistics but not the time of the last callback. Otherwise the next
        // callback would only set the start again, and later reports would need five callbacks
        // instead of four.
        auto line = budget.report();
        ASSERT_EQ(line.has_value(), i % 4 == 0) << i;
        if (!line) continue;
        ++reports;
        EXPECT_EQ(*line, "budget 1.0s: 4 frames (4.0 fps) | calm(20) 1.0s 4 frames (4.0 fps) | lively(30) 0.0s 0 "
                         "frames (0.0 fps) | lively share 0% | reasons: none");
        EXPECT_EQ(budget.stats, Stats{});
    }
    EXPECT_EQ(reports, 25);
}

} // namespace
} // namespace pond_host::budget
