// The natural swim states and the depth model.

#include "pond_sim/school_behavior.hpp"

#include "hand_koi.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <utility>

namespace pond_sim::school_behavior {
namespace {

using koi::SwimState;
// One step of a thirtieth of a second, the step length passed to both updates under test.
constexpr double kDt = 1.0 / 30.0;

// The successors of `from` over many expiries, counted by state.
std::array<int, 5> successors(SwimState from, int expiries) {
    // A single koi serves for the whole count, so its random stream runs on from one expiry to the
    // next. A fresh koi for each pass would begin from the same state and repeat one successor.
    auto fish = test::hand_koi();
    std::array<int, 5> seen{};
    for (int k = 0; k < expiries; ++k) {
        fish.swim_state = from;
        // With elapsed time and duration both zero the state is already due, so the next update
        // has to choose a successor.
        fish.state_elapsed = 0;
        fish.state_duration = 0;
        update_natural_state(fish, kDt);
        ++seen[static_cast<std::size_t>(fish.swim_state)];
    }
    return seen;
}

TEST(SwimStates, TransitionsFollowTheTable) {
    constexpr int kExpiries = 10000;
    const auto glide = successors(SwimState::Glide, kExpiries);
    const auto coast = successors(SwimState::Coast, kExpiries);
    const auto hover = successors(SwimState::Hover, kExpiries);
    const auto burst = successors(SwimState::Burst, kExpiries);
    const auto pivot = successors(SwimState::Pivot, kExpiries);

    for (int count : glide)
        EXPECT_GT(count, 0); // Glide may follow Glide
    EXPECT_EQ(coast[static_cast<std::size_t>(SwimState::Coast)], 0);
    // Burst has a single way out, so the count equals the number of expiries.
    EXPECT_EQ(burst[static_cast<std::size_t>(SwimState::Coast)], kExpiries);
    EXPECT_EQ(hover[static_cast<std::size_t>(SwimState::Coast)], 0);
    EXPECT_EQ(hover[static_cast<std::size_t>(SwimState::Hover)], 0);
    EXPECT_EQ(pivot[static_cast<std::size_t>(SwimState::Coast)], 0);
    EXPECT_EQ(pivot[static_cast<std::size_t>(SwimState::Hover)], 0);
    EXPECT_EQ(pivot[static_cast<std::size_t>(SwimState::Pivot)], 0);
    // Burst takes 0.38 of the pivots' successors.
    EXPECT_NEAR(pivot[static_cast<std::size_t>(SwimState::Burst)] / double(kExpiries), 0.38, 0.02);
}

TEST(SwimStates, StateRunsItsDrawnTimeThenChanges) {
    auto fish = test::hand_koi();
    enter_state(fish, SwimState::Burst);
    // Read before the loop, because the koi ends it in another state with a duration of its own.
    const double duration = fish.state_duration;
    EXPECT_GE(duration, 0.32);
    EXPECT_LE(duration, 0.92);
    int steps = 0;
    while (fish.swim_state == SwimState::Burst) {
        update_natural_state(fish, kDt);
        ++steps;
    }
    EXPECT_EQ(fish.swim_state, SwimState::Coast);
    // The change falls on a whole step while the duration need not: 0.92 s is 27.6 steps, so 27 or
    // 28 passes.
    EXPECT_NEAR(steps, duration / kDt, 1.0);
}

TEST(SwimStates, EqualEndsGiveThatDurationAndZeroLastsOneStep) {
    auto settings = test::settings_with([](pond_settings::types::Koi& k) {
        // With equal ends the width of the range is zero, so whatever is drawn gives exactly 1.25.
        k.states.hover_seconds = {1.25, 1.25};
        k.states.coast_seconds = {0, 0};
    });
    auto fish = test::hand_koi_with(settings);
    enter_state(fish, SwimState::Hover);
    EXPECT_EQ(fish.state_duration, 1.25);
    enter_state(fish, SwimState::Coast);
    EXPECT_EQ(fish.state_duration, 0);
    update_natural_state(fish, kDt);
    EXPECT_NE(fish.swim_state, SwimState::Coast);
}

TEST(SwimStates, PivotTurnsWithinItsRangeEitherWay) {
    auto fish = test::hand_koi();
    int left = 0;
    for (int k = 0; k < 10000; ++k) {
        fish.heading = fish.rng.range(-std::numbers::pi, std::numbers::pi);
        // Copied after the heading was drawn and before the state is entered, so the replay below
        // starts from the same random state as enter_state.
        const XorShift32 before = fish.rng;
        enter_state(fish, SwimState::Pivot);
        const double heading = fish.desired_heading;
        // Headings are kept in the half-open range from -pi to pi, with pi itself allowed.
        EXPECT_GT(heading, -std::numbers::pi);
        EXPECT_LE(heading, std::numbers::pi);
        EXPECT_EQ(fish.wander_heading, heading);
        // The remainder undoes the wrap at pi. From heading 3.0 to -2.5 the plain difference is
        // -5.5, but the turn is +0.783.
        const double turn = std::remainder(heading - fish.heading, 2 * std::numbers::pi);
        EXPECT_GE(std::fabs(turn), 0.6 - 1e-9);
        EXPECT_LE(std::fabs(turn), 1.6 + 1e-9);
        if (turn < 0) ++left;

        // Duration, sign, then angle: three draws.
        XorShift32 replay = before;
        // The comparisons below are exact, so the order of draws and the form of this sum are both
        // fixed. A draw of 0.25 gives 0.65 s.
        const double duration = 0.5 + replay.next_f64() * (1.1 - 0.5);
        const bool negative = replay.next_f64() < 0.5;
        // The angle's value is not needed here, but its draw must be taken or the final states
        // would differ.
        replay.next_f64();
        EXPECT_EQ(fish.state_duration, duration);
        EXPECT_EQ(turn < 0, negative);
        EXPECT_EQ(fish.rng.state, replay.state);
    }
    EXPECT_NEAR(left / 10000.0, 0.5, 0.02);
}

TEST(Depth, ZeroTransitionGivesThirtyPerSecond) {
    auto settings = test::settings_with([](pond_settings::types::Koi& k) { k.depth.transition_seconds = {0, 0}; });
    auto fish = test::hand_koi_with(settings);
    // An interval of zero makes the depth draw due on this update.
    fish.depth_interval = 0;
    update_depth(fish, settings.koi, kDt);
    // The rate is 3 divided by the transition time, which counts as at least 0.1 s, so zero gives
    // 3 / 0.1 = 30.
    EXPECT_EQ(fish.depth_rate, 30);
    EXPECT_EQ(fish.depth_timer, 0);
}

TEST(Depth, ResetTakesATransitionBelowATenthAsATenth) {
    const std::pair<pond_settings::types::Pair, double> cases[] = {{{0, 0}, 30}, {{0.05, 0.05}, 30}, {{-1, -1}, 30},
                                                                   {{0.1, 0.1}, 30}, {{2, 2}, 1.5}};
    for (const auto& [seconds, rate] : cases) {
        auto settings = test::settings_with();
        settings.koi.depth.transition_seconds = seconds;
        auto fish = test::hand_koi_with(settings);
        XorShift32 draws{7};
        fish.reset(0, draws, settings.koi, 960, 540);
        EXPECT_EQ(fish.depth_rate, rate) << seconds[0];
    }
}

TEST(Depth, ChangeProbabilityPicksTheBand) {
    for (double probability : {0.0, 1.0}) {
        auto settings = test::settings_with(nullptr);
        settings.koi.depth.change_probability = probability;
        auto fish = test::hand_koi_with(settings);
        for (int draw = 1; draw <= 20; ++draw) {
            // Makes a new draw due on each pass, whatever interval the last one left.
            fish.depth_timer = fish.depth_interval;
            update_depth(fish, settings.koi, kDt);
            // Probability 0 keeps the koi in band 0. Probability 1 switches on each draw, so draw
            // 1 gives band 1, draw 2 band 0, and so on.
            const std::uint8_t band = probability == 0 ? 0 : static_cast<std::uint8_t>(draw % 2);
            ASSERT_EQ(fish.depth_band, band);
            const auto& range = band == 0 ? settings.koi.depth.shallow_range : settings.koi.depth.deep_range;
            EXPECT_GE(fish.target_depth, range[0]);
            EXPECT_LE(fish.target_depth, range[1]);
        }
    }
}

TEST(Depth, NoBandDrawDuringAChase) {
    const auto& settings = test::default_settings();
    auto fish = test::hand_koi();
    fish.chase_phase = koi::ChasePhase::Approach;
    fish.target_depth = 0.035;
    fish.depth_rate = 1.25;
    fish.depth = 0.5;
    fish.depth_interval = 1;
    // Far past the interval, so a band draw would be due if the koi were not chasing.
    fish.depth_timer = 100;
    const std::uint32_t state = fish.rng.state;
    update_depth(fish, settings.koi, kDt);
    EXPECT_EQ(fish.rng.state, state);
    // The timer still counts during the chase, although it leads to no draw.
    EXPECT_EQ(fish.depth_timer, 100 + kDt);
    EXPECT_EQ(fish.target_depth, 0.035);
    // Depth closes a share of the gap that depends on the step length: here about 0.0408 of
    // -0.465, which takes it from 0.5 to about 0.481.
    EXPECT_DOUBLE_EQ(fish.depth, 0.5 + (1 - std::exp(-kDt * 1.25)) * (0.035 - 0.5));
}

TEST(Depth, SlipAndDipHoldTheKoiDownForTheStepOnly) {
    const auto& settings = test::default_settings();
    auto fish = test::hand_koi();
    // Long enough that no band draw can replace the target or the rate set here.
    fish.depth_interval = 1000;
    fish.target_depth = 0.1;
    fish.depth_rate = 1;
    fish.depth = 0.1;
    fish.slip_timer = 1;
    update_depth(fish, settings.koi, kDt);
    // A slip replaces the target 0.1 by 0.3 but keeps the koi's own rate of 1, so this step adds
    // about 0.0066.
    EXPECT_DOUBLE_EQ(fish.depth, 0.1 + (1 - std::exp(-kDt)) * (0.3 - 0.1));

    fish.slip_timer = 0;
    fish.dip_timer = 1;
    fish.depth = 0.1;
    update_depth(fish, settings.koi, kDt);
    // A dip brings its own rate, about 3.33, as well as its own target of 0.34.
    const double rate = 3 / 0.9;
    EXPECT_DOUBLE_EQ(fish.depth, 0.1 + (1 - std::exp(-kDt * rate)) * (0.34 - 0.1));
    // The stored target and rate are untouched, so the koi goes back to them once the timers have
    // run out.
    EXPECT_EQ(fish.target_depth, 0.1);
    EXPECT_EQ(fish.depth_rate, 1);
}

} // namespace
} // namespace pond_sim::school_behavior
