// The natural, chase, trail and desired speeds.

#include "pond_sim/school_speed.hpp"

#include "hand_koi.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pond_sim::school_speed {
namespace {

using koi::ChasePhase;
using koi::SwimState;

// Works out speeds for one hand-built koi, with no simulation step: each case writes the fields a
// rule reads and compares the returned speed. The natural speed follows from the swim state. The
// desired speed starts from it, is cut by yield, held up by a flick and blended toward the chase
// speed by chase_blend. Chase and trail speeds also depend on where chase_target lies and on the
// target's motion. A field set for one check stays in force for the later checks of the same test.
TEST(NaturalSpeed, EachStateHasItsSpeed) {
    auto fish = test::hand_koi();
    const struct {
        SwimState state;
        double speed;
    } cases[] = {
        {SwimState::Glide, fish.cruise_speed},
        {SwimState::Coast, fish.cruise_speed * 0.3},
        {SwimState::Hover, 0},
        {SwimState::Burst, fish.burst_speed * 1.08},
        {SwimState::Pivot, fish.cruise_speed * 0.55},
    };
    // The comparison is exact, so the expected products use the same factors as the function. The
    // state's number is printed because the loop hides which case failed.
    for (const auto& c : cases) {
        fish.swim_state = c.state;
        EXPECT_EQ(natural_speed_for(fish), c.speed) << static_cast<int>(c.state);
    }
}

TEST(DesiredSpeed, YieldSlowsAndAFlickHoldsItUp) {
    auto fish = test::hand_koi();
    fish.swim_state = SwimState::Glide;
    const TargetMotion still;
    EXPECT_EQ(desired_speed_for(fish, still, 0.0f), fish.cruise_speed);
    // yieldSpeed 0.4 with a yield of 1: 60 % of the natural speed.
    EXPECT_DOUBLE_EQ(desired_speed_for(fish, still, 1.0f), 0.6 * fish.cruise_speed);

    fish.swim_state = SwimState::Hover;
    EXPECT_EQ(desired_speed_for(fish, still, 0.0f), 0);
    // The flick is a floor, not an addition: hovering gives 0, yet the result is 0.9 of cruise
    // even at full yield, while a burst that is already faster keeps its own speed.
    fish.flick_timer = 0.2;
    EXPECT_EQ(desired_speed_for(fish, still, 1.0f), 0.9 * fish.cruise_speed);
    fish.swim_state = SwimState::Burst;
    EXPECT_EQ(desired_speed_for(fish, still, 0.0f), fish.burst_speed * 1.08);
}

TEST(DesiredSpeed, ChaseBlendEasesFromNaturalToChaseSpeed) {
    auto fish = test::hand_koi();
    // Hover makes the natural part 0, so what is left is the chase part: blend 0.5 must give
    // exactly half the turn speed.
    fish.swim_state = SwimState::Hover;
    fish.chase_phase = ChasePhase::Turn;
    const TargetMotion still;
    const double turn_speed = fish.cruise_speed * 0.55;
    fish.chase_blend = 0;
    EXPECT_EQ(desired_speed_for(fish, still, 0.0f), 0);
    fish.chase_blend = 1;
    EXPECT_EQ(desired_speed_for(fish, still, 0.0f), turn_speed);
    fish.chase_blend = 0.5;
    EXPECT_DOUBLE_EQ(desired_speed_for(fish, still, 0.0f), turn_speed * 0.5);
}

TEST(ChaseSpeed, ApproachRunsThenEasesToTheInvestigateSpeed) {
    auto fish = test::hand_koi();
    fish.chase_phase = ChasePhase::Approach;
    fish.chase_speed_factor = 2;
    const TargetMotion still;
    const double investigate = 0.35 * fish.cruise_speed;
    const double arrive = 1.1 * fish.length; // default arriveRadius
    fish.chase_target = {fish.position.x + 500, fish.position.y};
    EXPECT_EQ(chase_speed_for(fish, still), fish.burst_speed * 2);
    fish.chase_target = {fish.position.x + arrive, fish.position.y};
    EXPECT_DOUBLE_EQ(chase_speed_for(fish, still), investigate);
    // The distance is still the arrive radius, where the koi had just eased to the investigate
    // speed. Overshooting switches that easing off.
    fish.overshooting = true;
    EXPECT_EQ(chase_speed_for(fish, still), fish.burst_speed * 2);
}

TEST(ChaseSpeed, CautiousPulsesNoFasterThanEveryFiftyMilliseconds) {
    auto fish = test::hand_koi();
    fish.chase_phase = ChasePhase::Approach;
    fish.approach_kind = koi::ApproachKind::Cautious;
    fish.chase_speed_factor = 1;
    fish.pulse_seconds = 0.01;
    fish.chase_target = {fish.position.x + 500, fish.position.y};
    const TargetMotion still;
    // With the pulse held at 0.05 s, 0.26 s is 0.01 s into a pulse (20 %), so the kick is on. At
    // 0.28 s it is 0.03 s in (60 %), and the speed is back at the investigate speed.
    fish.phase_elapsed = 0.25 + 0.01; // within the first 40 % of a 0.05 s pulse
    const double kick = chase_speed_for(fish, still);
    EXPECT_GT(kick, 0.35 * fish.cruise_speed);
    fish.phase_elapsed = 0.25 + 0.03;
    EXPECT_DOUBLE_EQ(chase_speed_for(fish, still), 0.35 * fish.cruise_speed);
}

TEST(TrailSpeed, OrdinaryTargetsNeverPassEighteen) {
    auto fish = test::hand_koi();
    fish.chase_target = {fish.position.x + 5000, fish.position.y + 3000};
    TargetMotion target{{40, -30}, 0.5, life_activities::TargetKind::Visitor};
    EXPECT_EQ(trail_speed(fish, target), 18);
    // A resting target 5000 points behind, along its own heading, gives 0 and not a negative
    // speed.
    fish.chase_target = {fish.position.x - 5000, fish.position.y};
    target.heading = 0;
    target.velocity = {};
    EXPECT_EQ(trail_speed(fish, target), 0);

    target.kind = life_activities::TargetKind::VisitorSlot;
    fish.chase_target = {fish.position.x + 5000, fish.position.y};
    EXPECT_EQ(trail_speed(fish, target), std::fmin(1.5 * fish.cruise_speed, 0.85 * fish.burst_speed));
}

TEST(SpeedDeathTest, BrokenStatesStop) {
    auto fish = test::hand_koi();
    fish.swim_state = static_cast<SwimState>(7);
    EXPECT_DEATH(natural_speed_for(fish), "^unknown SwimState 7\n");
    // A valid swim state is put back first, so the second death can come only from the broken
    // phase.
    fish.swim_state = SwimState::Glide;
    fish.chase_phase = static_cast<ChasePhase>(9);
    EXPECT_DEATH(chase_speed_for(fish, {}), "^unknown ChasePhase 9\n");
}

} // namespace
} // namespace pond_sim::school_speed
