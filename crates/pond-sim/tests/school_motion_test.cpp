// Body motion: profiles, the turn, speed, tail and spine.

#include "pond_sim/school_motion.hpp"

#include "hand_koi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pond_sim::school_motion {
namespace {

using koi::ChasePhase;
using koi::SwimState;
// Each integrate or update_spine call in these tests advances a thirtieth of a second, so 30 calls
// make one second.
constexpr double kDt = 1.0 / 30.0;
constexpr double kPi = std::numbers::pi;

double share(double rate) { return 1 - std::exp(-rate * kDt); }

// Idle and Fade leave the choice to the swim state, while Turn, Approach and Arrive override it:
// Turn with Hover gives the same values as Idle with Pivot, and Arrive with Burst gives none of
// Burst's. The two Approach rows differ only in elapsed time, 0.3 and 0.6, and the later one has
// the slower response and the lighter tail.
TEST(MotionProfile, ChasePhaseFirstThenSwimState) {
    auto fish = test::hand_koi();
    const struct {
        ChasePhase phase;
        SwimState state;
        double phase_elapsed;
        double turn_radius, speed_response, tail_effort;
        // Also selects the expected multiplier, damping and top turn rate below, because in these
        // rows the uncapped profile is the one that turns harder.
        bool caps;
    } cases[] = {
        {ChasePhase::Idle, SwimState::Glide, 0, 0.6, 1.65, 0.62, true},
        {ChasePhase::Fade, SwimState::Coast, 0, 0.6, 1.05, 0.16, true},
        {ChasePhase::Idle, SwimState::Hover, 0, 0.6, 3.6, 0.05, true},
        {ChasePhase::Idle, SwimState::Burst, 0, 0.4, 6.4, 1.22, true},
        {ChasePhase::Idle, SwimState::Pivot, 0, 0.25, 4.2, 0.45, false},
        {ChasePhase::Turn, SwimState::Hover, 0, 0.25, 4.2, 0.45, false},
        {ChasePhase::Approach, SwimState::Hover, 0.3, 0.4, 6.4, 1.22, true},
        {ChasePhase::Approach, SwimState::Hover, 0.6, 0.4, 2.4, 0.62, true},
        {ChasePhase::Arrive, SwimState::Burst, 0, 0.6, 2.0, 0.2, true},
    };
    for (const auto& c : cases) {
        fish.chase_phase = c.phase;
        fish.swim_state = c.state;
        fish.phase_elapsed = c.phase_elapsed;
        const auto profile = motion_profile(fish);
        // Phase and state packed into one number, so a failure names its row as phase × 10 +
        // state.
        SCOPED_TRACE(static_cast<int>(c.phase) * 10 + static_cast<int>(c.state));
        EXPECT_EQ(profile.turn_radius, c.turn_radius);
        EXPECT_EQ(profile.speed_response, c.speed_response);
        EXPECT_EQ(profile.tail_effort, c.tail_effort);
        EXPECT_EQ(profile.caps_heading_error, c.caps);
        EXPECT_EQ(profile.turn_multiplier, c.caps ? 1 : 1.8);
        EXPECT_EQ(profile.damping, c.caps ? 3.8 : 5);
        EXPECT_EQ(profile.max_turn_rate, c.caps ? 2.4 : 3);
    }

    // A cautious approach alternates between strong and weak response. With a pulse of 1 s, 2.3
    // lies 0.3 into the third pulse and responds at 5.0, while 2.5 lies halfway through it and has
    // dropped to 1.05.
    fish.chase_phase = ChasePhase::Approach;
    fish.approach_kind = koi::ApproachKind::Cautious;
    fish.pulse_seconds = 1;
    fish.phase_elapsed = 2.3;
    EXPECT_EQ(motion_profile(fish).speed_response, 5.0);
    fish.phase_elapsed = 2.5;
    EXPECT_EQ(motion_profile(fish).speed_response, 1.05);
}

TEST(Integrate, StillKoiTurnsAtTheFinRateAboutAPointBehindItsNose) {
    auto fish = test::hand_koi({500, 300}, 0);
    fish.speed = 0;
    // Strong enough to drive the turn rate into its limit, which for a koi at rest is 0.5 rad/s,
    // so the test sees the limit and not the acceleration.
    fish.turn_strength = 50;
    for (int step = 0; step < 30; ++step) {
        const math::Vec2 before = fish.position;
        const double heading = fish.heading;
        integrate(fish, 0, 1, 0.0f, 0.0f, kDt);
        EXPECT_LE(std::fabs(fish.turn_rate), 0.5 + 1e-12);
        // The remainder brings the difference into −π to π, so a heading that wraps does not look
        // like a full turn. At 0.5 rad/s a step turns 1/60 rad, which moves the nose about 0.13.
        const double turned = std::remainder(fish.heading - heading, 2 * kPi);
        // The nose swings sideways by about Δ × yawPivot × length.
        EXPECT_NEAR(math::length(fish.position.x - before.x, fish.position.y - before.y), std::fabs(turned) * 0.3 * 26,
                    0.02);
    }
    EXPECT_NEAR(fish.turn_rate, 0.5, 1e-12);
}

TEST(Integrate, WishBehindIsDrivenByACappedErrorAtFortyPercentSpeed) {
    auto fish = test::hand_koi({500, 300}, 0);
    fish.speed = 0;
    fish.turn_rate = 0;
    fish.steering_heading = kPi;
    fish.swim_state = SwimState::Glide;
    integrate(fish, -1, 0, 20.0f, 0.0f, kDt);
    EXPECT_EQ(fish.steering_heading, kPi);
    // The error is π but counts as 1.4. Damping adds nothing on this first step because the turn
    // rate started at zero.
    EXPECT_DOUBLE_EQ(fish.turn_rate, kDt * (fish.turn_strength * 1.4));
    // The large error takes 60% off the target speed, 20 down to 8, and one step closes about
    // 0.054 of that gap, giving roughly 0.43.
    EXPECT_DOUBLE_EQ(fish.speed, share(1.65) * (20 * (1 - 0.6)));

    // An error of 0.35 rad or less keeps the target speed whole.
    auto calm = test::hand_koi({500, 300}, 0);
    calm.speed = 0;
    calm.steering_heading = 0.3;
    integrate(calm, std::cos(0.3), std::sin(0.3), 20.0f, 0.0f, kDt);
    EXPECT_DOUBLE_EQ(calm.speed, share(1.65) * 20);
}

TEST(Integrate, PivotTurnsUncappedWithItsOwnProfile) {
    auto fish = test::hand_koi({500, 300}, 0);
    fish.swim_state = SwimState::Pivot;
    fish.speed = 10;
    fish.steering_heading = kPi;
    integrate(fish, -1, 0, 10.0f, 0.0f, kDt);
    // The limit grows with speed over turning radius, the radius being a multiple of body length:
    // 10 / 6.5 + 0.5 is about 2.04 rad/s, below the profile's ceiling of 3.
    const double limit = std::fmin(10 / (0.25 * 26) + 0.5, 3.0);
    // The full error of π enters here, not 1.4. The sign is dropped because a wish exactly behind
    // may be turned to from either side.
    EXPECT_DOUBLE_EQ(std::fabs(fish.turn_rate), std::fmin(kDt * 1.8 * fish.turn_strength * kPi, limit));
    // One step from an effort of 0.6 toward the pivot's 0.45 gives about 0.579. The bound is
    // one-sided, so effort added on top of the profile passes.
    EXPECT_GE(fish.tail_effort, 0.6 + share(4.5) * (0.45 - 0.6) - 1e-12);
}

TEST(Integrate, HoverSettlesAndBurstWorksHard) {
    auto fish = test::hand_koi({500, 300}, 0);
    fish.swim_state = SwimState::Hover;
    for (int step = 0; step < 600; ++step)
        integrate(fish, 1, 0, 0.0f, 0.0f, kDt);
    EXPECT_NEAR(fish.speed, 0, 1e-9);
    EXPECT_NEAR(fish.tail_effort, 0.05, 1e-9);
    // Read only after 20 s of hovering, when the effort has settled, so that the difference over
    // one step measures the beat at a constant effort: 0.45 + 0.9 × 0.05 = 0.495 per second.
    const double phase = fish.tail_phase;
    integrate(fish, 1, 0, 0.0f, 0.0f, kDt);
    EXPECT_NEAR((fish.tail_phase - phase) / kDt, 0.45 + 0.9 * 0.05, 1e-6);

    fish.swim_state = SwimState::Burst;
    for (int step = 0; step < 300; ++step)
        integrate(fish, 1, 0, 0.0f, 0.0f, kDt);
    EXPECT_NEAR(fish.tail_effort, 1.22, 1e-9);
}

TEST(Spine, StraightenedSpineEndsOneLengthBehind) {
    for (double heading : {0.0, 0.7, -2.9, kPi}) {
        auto fish = test::hand_koi({321.5, 123.25}, heading, 26);
        fish.straighten_spine();
        const auto tail = fish.spine[koi::kSpinePoints - 1];
        EXPECT_DOUBLE_EQ(math::length(tail.x - fish.position.x, tail.y - fish.position.y), 26);
        // Straightening resets the previous pose along with the current one, so code comparing the
        // two sees no movement from the jump.
        EXPECT_EQ(fish.previous_spine, fish.spine);
        EXPECT_EQ(fish.previous_heading, fish.heading);
    }
}

// A spine curled one way far beyond its joint limits.
koi::Koi curled(const pond_settings::types::Settings& settings) {
    auto fish = test::hand_koi_with(settings, {500, 300}, 0, 26);
    for (std::size_t k = 1; k < koi::kSpinePoints; ++k) {
        // Each segment points 0.5 rad further round than the one before, and its length of 2
        // equals 26 / 13, so only the bends are out of range, not the spacing.
        const double angle = 0.5 * static_cast<double>(k);
        fish.spine[k] = {fish.spine[k - 1].x - 2 * std::cos(angle), fish.spine[k - 1].y - 2 * std::sin(angle)};
    }
    return fish;
}

TEST(Spine, BendsRelaxAndStayWithinTheirLimits) {
    for (double straightening : {0.0, 0.6, 5.0, 1000.0}) {
        auto settings = test::settings_with(nullptr);
        settings.koi.spine.straightening = straightening;
        auto fish = curled(settings);
        update_spine(fish, kDt);
        SCOPED_TRACE(straightening);
        // The spine starts beyond its limits, so the clamp brings the ratio to 1 at most and
        // straightening shrinks it further: about 0.98 at 0.6, 0.85 at 5 and practically zero at
        // 1000.
        EXPECT_LE(fish.bend_ratio, std::exp(-straightening * kDt));
        for (std::size_t k = 1; k < koi::kSpinePoints; ++k) {
            const auto a = fish.spine[k - 1];
            const auto b = fish.spine[k];
            EXPECT_NEAR(math::length(b.x - a.x, b.y - a.y), 26.0 / 13, 1e-12);
        }
        if (straightening == 0) {
            // Without straightening the clamped joints stay exactly at their limit.
            EXPECT_EQ(fish.bend_ratio, 1);
        }
        if (straightening == 1000) {
            EXPECT_LT(fish.bend_ratio, 1e-9);
        }
    }
}

TEST(Spine, CoincidentPointsContinueStraight) {
    auto fish = test::hand_koi({500, 300}, 0.5, 26);
    const auto straight = fish.spine;
    // A segment of zero length has no direction of its own. It must take the direction of the
    // segment before it, which restores the straight spine instead of bending it or producing
    // invalid numbers.
    fish.spine[5] = fish.spine[4];
    update_spine(fish, kDt);
    for (std::size_t k = 0; k < koi::kSpinePoints; ++k) {
        EXPECT_NEAR(fish.spine[k].x, straight[k].x, 1e-9);
        EXPECT_NEAR(fish.spine[k].y, straight[k].y, 1e-9);
    }
    EXPECT_NEAR(fish.bend_ratio, 0, 1e-12);
}

} // namespace
} // namespace pond_sim::school_motion
