/*
 * Checks the sRGB to linear conversion and the way LooksState carries its current looks toward its
 * target. A step blends current toward target by the time passed since last_time, then advances
 * the clocks and the cloud offset with the blended speeds, and also works out the koi drawing
 * order. The first step blends nothing and just sets the starting time, so most tests make one
 * step before the one they measure. start_timed_change swaps in another rate, which later steps
 * hold for a while and then put back.
 */
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pond_sim::looks {
namespace {

// Current looks all zero, target looks with distinct non-zero values.
LooksState state_with_target() {
    // Fields left out here keep their defaults in both halves, so a test that needs another speed,
    // such as wind_speed, sets it itself.
    LooksState state;
    state.target.koi_shadow_color = {1.0, 0.5, 0.25};
    state.target.clarity = 2.0;
    state.target.light_direction = {-1.0, 3.0};
    state.target.large_current_speed = 10.0;
    state.target.cloud_velocity = {4.0, -8.0};
    state.target.wind_clock = 99.0; // clocks are never blended
    state.target.cloud_offset = {5.0, 5.0};
    return state;
}

TEST(SrgbToLinear, MatchesIndependentlyComputedValues) {
    // Python: c = b / 255; c * 0.0773993808 if c < 0.04045 else
    // (c * 0.9478672986 + 0.0521327014) ** 2.4 (the constants are 1 / 12.92,
    // 1 / 1.055 and 0.055 / 1.055 of IEC 61966-2-1).
    struct Case {
        std::uint8_t channel;
        double linear;
    };
    // Channels 10 and 11 sit on either side of the threshold: 10 / 255 is about 0.0392 and takes
    // the linear branch, 11 / 255 is about 0.0431 and takes the power branch.
    const Case cases[] = {
        {0, 0.0},
        {10, 0.0030352698352941175},
        {11, 0.0033465357620980074},
        {128, 0.21586050010324417},
        {200, 0.5775804404214573},
        {255, 1.0},
    };
    for (const Case c : cases) {
        // The cast to int makes a failure print the channel as a number; a uint8_t would stream as
        // a character.
        EXPECT_DOUBLE_EQ(srgb_to_linear(c.channel), c.linear) << int(c.channel);
        // Within the rounding of those ten-digit constants: the published
        // form c / 12.92 and ((c + 0.055) / 1.055)^2.4.
        const double v = c.channel / 255.0;
        const double published = v < 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        EXPECT_NEAR(srgb_to_linear(c.channel), published, 1e-10) << int(c.channel);
    }
}

TEST(SrgbToLinear, ColoursTakeRedFromTheHighByte) {
    // The bytes are FF, 80 and 0A, so red is 255, green 128 and blue 10, and the expected values
    // are those of the table above.
    const Rgb rgb = linear_rgb(pond_settings::color::Color{0xFF800A});
    EXPECT_DOUBLE_EQ(rgb[0], 1.0);
    EXPECT_DOUBLE_EQ(rgb[1], 0.21586050010324417);
    EXPECT_DOUBLE_EQ(rgb[2], 0.0030352698352941175);
}

TEST(LooksStep, FirstStepStartsTheClocksAndBlendsNothing) {
    LooksState state = state_with_target();
    // With no earlier time to measure from, 7.5 becomes last_time and the start of the three
    // current clocks.
    state.step(0, {}, 7.5);
    EXPECT_EQ(state.last_time, 7.5);
    EXPECT_EQ(state.current.large_current_clock, 7.5);
    EXPECT_EQ(state.current.secondary_current_clock, 7.5);
    EXPECT_EQ(state.current.detail_current_clock, 7.5);
    // The wind clock is not started from the time, nor is it taken from the target's 99.
    EXPECT_EQ(state.current.wind_clock, 0.0);
    EXPECT_EQ(state.current.koi_shadow_color, (Rgb{0.0, 0.0, 0.0}));
    EXPECT_EQ(state.current.clarity, 0.0);
}

TEST(LooksStep, BlendsByTheTimePassedAndAdvancesTheClocks) {
    LooksState state = state_with_target();
    state.step(0, {}, 1.0);
    // Speeds that are compared through a clock are set equal to their targets, so the blend leaves
    // them as they are and the expected distance is simply speed times dt.
    state.current.large_current_speed = 10.0;
    state.current.wind_speed = state.target.wind_speed = 2.0;
    state.current.cloud_velocity = {4.0, -8.0};
    state.step(0, {}, 1.05);
    // Written as a subtraction because 1.05 - 1.0 in doubles is not exactly 0.05.
    const double dt = 1.05 - 1.0;
    // The share of the remaining gap closed in dt. Since current starts at zero, each blended
    // value ends at its target times f.
    const double f = 1.0 - std::exp(-dt * default_rate);
    EXPECT_DOUBLE_EQ(state.current.clarity, 2.0 * f);
    EXPECT_DOUBLE_EQ(state.current.light_direction.y, 3.0 * f);
    // Clocks use the speeds as blended in this step.
    EXPECT_DOUBLE_EQ(state.current.large_current_clock, 1.0 + 10.0 * dt);
    // No 1.0 is added here, because the wind clock started from 0 and not from the first step's
    // time.
    EXPECT_DOUBLE_EQ(state.current.wind_clock, 2.0 * dt);
    // The target's offset plays no part.
    EXPECT_DOUBLE_EQ(state.current.cloud_offset.x, 4.0 * dt);
    EXPECT_DOUBLE_EQ(state.current.cloud_offset.y, -8.0 * dt);
}

TEST(LooksStep, TimeGoingBackwardsChangesNothing) {
    LooksState state = state_with_target();
    state.step(0, {}, 5.0);
    state.current.large_current_speed = 10.0;
    const LookValues before = state.current;
    state.step(0, {}, 4.0);
    // The cast compares just the LookValues part, the same part that was copied into before.
    EXPECT_EQ(static_cast<const LookValues&>(state.current), before);
    // The earlier time is still stored, so the next step measures from 4.0 and not from 5.0.
    EXPECT_EQ(state.last_time, 4.0);
}

TEST(LooksStep, AJumpAdvancesByAtMostATenthOfASecond) {
    LooksState state;
    state.step(0, {}, 0.0);
    state.current.large_current_speed = 10.0;
    state.target.large_current_speed = 10.0;
    state.current.detail_current_speed = 3.0;
    state.target.detail_current_speed = 3.0;
    state.step(0, {}, 1.0);
    // A whole second passed but 0.1 s is counted: 10 * 0.1 gives 1.0, and 3 * 0.1 gives the
    // rounded value on the next line.
    EXPECT_DOUBLE_EQ(state.current.large_current_clock, 1.0);
    EXPECT_DOUBLE_EQ(state.current.detail_current_clock, 0.30000000000000004);
}

TEST(LooksStep, OnlyTheCloudOffsetWraps) {
    LooksState state;
    state.step(0, {}, 0.0);
    state.current.cloud_offset = {999'999.9, -999'999.9};
    state.current.cloud_velocity = {10.0, -10.0};
    state.target.cloud_velocity = {10.0, -10.0};
    state.current.wind_clock = 2e6;
    state.current.wind_speed = state.target.wind_speed = 10.0;
    state.step(0, {}, 0.1);
    // 999999.9 + 10 * 0.1 is 1000000.9, which wraps to 0.9. The negative side wraps to -0.9, so
    // the sign is kept. The tolerance covers digits lost near a million.
    EXPECT_NEAR(state.current.cloud_offset.x, 0.9, 1e-6);
    EXPECT_NEAR(state.current.cloud_offset.y, -0.9, 1e-6);
    // Already past a million before the step, yet it goes on counting without a wrap.
    EXPECT_DOUBLE_EQ(state.current.wind_clock, 2e6 + 1.0);
}

TEST(LooksStep, KeepsTheKoiDrawingOrder) {
    LooksState state;
    const std::vector<double> depths{0.1, 0.9, 0.5};
    state.step(3, depths, 0.0);
    // Indices sorted by falling depth: 0.9, 0.5, 0.1. The order is filled in even by a first step,
    // which blends nothing.
    EXPECT_EQ(state.current.order, (std::vector<std::size_t>{1, 2, 0}));
}

TEST(LooksBlend, MovesBlendedValuesOnlyAndOneJumps) {
    LooksState state = state_with_target();
    state.blend(0.5);
    EXPECT_EQ(state.current.koi_shadow_color, (Rgb{0.5, 0.25, 0.125}));
    EXPECT_EQ(state.current.cloud_velocity, (math::Vec2{2.0, -4.0}));
    // A weight of 1 must land on the target exactly, hence the plain equality below, while the
    // target's clock of 99 and offset of 5 stay out of current.
    state.blend(1.0);
    EXPECT_EQ(state.current.koi_shadow_color, state.target.koi_shadow_color);
    EXPECT_EQ(state.current.clarity, 2.0);
    EXPECT_EQ(state.current.wind_clock, 0.0);
    EXPECT_EQ(state.current.cloud_offset, (math::Vec2{0.0, 0.0}));
}

TEST(LooksTimedChange, RateHoldsForTheChangeThenReturns) {
    LooksState state;
    state.step(0, {}, 0.0);
    state.start_timed_change(0.1);
    // With this rate the blend factor over 0.1 s is 0.99, as exp(-4.605170185988092) is 0.01.
    EXPECT_DOUBLE_EQ(state.rate, 4.605170185988092 / 0.1);
    // Counted in a Python model of the hold: the step right after the start
    // is skipped, then 1/30 comes off per step; 0.1 - 3/30 is still a hair
    // above 0, so the fifth step ends it.
    for (int i = 1; i <= 4; ++i) {
        state.step(0, {}, i * 0.03333333333333333);
        EXPECT_DOUBLE_EQ(state.rate, 46.05170185988092) << i;
    }
    state.step(0, {}, 5 * 0.03333333333333333);
    EXPECT_EQ(state.rate, default_rate);
    EXPECT_LE(state.hold, 0.0);
}

TEST(LooksTimedChange, TimesBelowOneStepCountAsOneStep) {
    // Used as they are, these times would give an infinite, a negative, a NaN and a very steep
    // rate; all are replaced by one step of 1/30 s.
    for (double seconds : {0.0, -2.0, std::nan(""), 0.01}) {
        LooksState state = state_with_target();
        state.step(0, {}, 0.0);
        state.start_timed_change(seconds);
        EXPECT_DOUBLE_EQ(state.rate, 4.605170185988092 / 0.03333333333333333) << seconds;
        EXPECT_EQ(state.hold, 0.03333333333333333) << seconds;
        state.step(0, {}, 0.05);
        EXPECT_TRUE(std::isfinite(state.current.clarity)) << seconds;
        // 0.05 s at a rate of about 138 closes some 99.9 percent of the gap, so clarity is close
        // to 2.
        EXPECT_GT(state.current.clarity, 1.9) << seconds;
    }
}

TEST(LooksStep, NoTimePassingBlendsNothingEvenAtAnInfiniteRate) {
    LooksState state = state_with_target();
    state.step(0, {}, 1.0);
    // Infinity times a dt of zero is NaN, so a step in which no time passes has to skip the blend
    // or clarity would turn NaN.
    state.rate = INFINITY;
    state.step(0, {}, 1.0);
    EXPECT_EQ(state.current.clarity, 0.0);
    state.step(0, {}, 0.5); // backwards: no time passes either
    EXPECT_EQ(state.current.clarity, 0.0);
    // last_time went back to 0.5, so 0.1 s passes here; exp(-infinity) is 0, the factor is 1 and
    // clarity reaches its target at once.
    state.step(0, {}, 0.6);
    EXPECT_EQ(state.current.clarity, 2.0);
}

TEST(Looks, StartsWithRoomForTheWholeSchool) {
    const Looks looks;
    EXPECT_TRUE(looks.order.empty());
    EXPECT_GE(looks.order.capacity(), 48u);
    // Copying a std::vector need not carry spare capacity over, so the room is checked again after
    // a LooksState is built from a Looks.
    EXPECT_GE(LooksState(looks).current.order.capacity(), 48u);
}

} // namespace
} // namespace pond_sim::looks
