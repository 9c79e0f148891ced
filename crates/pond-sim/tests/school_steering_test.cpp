// Steering: the weighted terms and the yield and urgency they give.

#include "pond_sim/school_steering.hpp"

#include "hand_koi.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pond_sim::school_steering {
namespace {

using koi::SwimState;

// Steers hand-built koi in a 1000 by 600 pond and reads back the direction, yield and urgency.
// Each test silences the terms it is not about, so the sign or exact value of the result shows
// what one term did: a hovering koi adds no wandering, a lone koi has no neighbours, and a koi in
// the middle is clear of the edges. Nothing is carried over from one call to the next, so the
// tests edit koi in place and steer them again.
constexpr double kWidth = 1000;
constexpr double kHeight = 600;

// Built on first use and then shared by the tests, so it must stay unchanged. A test that needs
// rocks makes its own area.
const area::Area& pond() {
    static const area::Area area({area::Rect{0, 0, kWidth, kHeight}});
    return area;
}

// Passing fish.size() as the count makes each koi in the vector a swimmer, so a test picks the
// neighbours by what it puts in the vector.
SteeringOutput steer(const std::vector<koi::Koi>& fish, std::size_t i = 0, double edge_scale = 1,
                     const pond_settings::types::Koi& settings = test::default_koi(), const area::Area& area = pond()) {
    return steering_for(fish, i, fish.size(), settings, kWidth, kHeight, 0, edge_scale, area);
}

TEST(Steering, LoneKoiFollowsItsOwnSwimming) {
    std::vector<koi::Koi> fish{test::hand_koi()};
    fish[0].swim_state = SwimState::Hover;
    auto out = steer(fish);
    EXPECT_EQ(out.direction, (math::Vec2{1, 0}));
    EXPECT_EQ(out.yield, 0);
    EXPECT_EQ(out.urgency, 0);

    fish[0].swim_state = SwimState::Glide;
    fish[0].wander_heading = 1.0;
    fish[0].wander_phase = 2.0;
    fish[0].wander_seed = 30;
    // The weights 0.65 and 0.35 add up to 1, so the wave stays within -1 to 1 and turns the koi at
    // most 0.5 rad from wander_heading. Here it is about 0.018, giving a heading near 1.009, which
    // the 1e-12 tolerance still tells apart from 1.0.
    const double wave = 0.65 * std::sin(0.47 * 2.0 + 30) + 0.35 * std::sin(1.73 * 30 + 0.19 * 2.0);
    out = steer(fish);
    EXPECT_NEAR(out.direction.x, std::cos(1.0 + 0.5 * wave), 1e-12);
    EXPECT_NEAR(out.direction.y, std::sin(1.0 + 0.5 * wave), 1e-12);

    fish[0].swim_state = SwimState::Pivot;
    fish[0].desired_heading = -2.0;
    out = steer(fish);
    EXPECT_NEAR(out.direction.x, std::cos(-2.0), 1e-12);
    EXPECT_NEAR(out.direction.y, std::sin(-2.0), 1e-12);
}

TEST(Steering, KoiInThePathIsAvoidedAndSlowsUs) {
    std::vector<koi::Koi> fish{test::hand_koi({500, 300}), test::hand_koi({520, 300})};
    fish[0].swim_state = SwimState::Hover;
    // Straight ahead (beyond the separation radius): veer to the +90° side.
    auto out = steer(fish);
    EXPECT_GT(out.direction.y, 0);
    EXPECT_GT(out.yield, 0);
    // Clearly on the +90° side: veer away from it.
    fish[1].position = {520, 303};
    out = steer(fish);
    EXPECT_LT(out.direction.y, 0);
    // Deep below: no avoidance, no yield, but still a neighbour.
    fish[1].depth = 0.5;
    // The neighbour is still at y 303, so the sign changes only because the avoidance is gone.
    out = steer(fish);
    EXPECT_EQ(out.yield, 0);
    EXPECT_GT(out.direction.y, 0); // cohesion pulls toward it
}

TEST(Steering, CollisionOffLeavesDepthOut) {
    auto settings = test::default_koi();
    settings.collision.enabled = false;
    std::vector<koi::Koi> fish{test::hand_koi({500, 300}), test::hand_koi({510, 302})};
    fish[0].swim_state = SwimState::Hover;
    // This is deeper than the 0.5 that ended the yield in the test above, so the yield found here
    // shows that depth is not consulted when collision is off.
    fish[1].depth = 0.9;
    const auto out = steer(fish, 0, 1, settings);
    // Separation pushes away from a koi 10 points ahead, whatever its depth.
    EXPECT_LT(out.direction.y, 0);
    EXPECT_GT(out.yield, 0);
}

TEST(Steering, KoiOnTopOfEachOtherIgnoreEachOther) {
    // An offset of 0.0005 gives no useful direction to push in, so the pair is skipped and the
    // result is exactly that of a lone koi.
    std::vector<koi::Koi> fish{test::hand_koi({500, 300}), test::hand_koi({500.0005, 300})};
    fish[0].swim_state = SwimState::Hover;
    const auto settings = [] {
        auto k = test::default_koi();
        k.collision.enabled = false;
        return k;
    }();
    const auto out = steer(fish, 0, 1, settings);
    EXPECT_EQ(out.direction, (math::Vec2{1, 0}));
    EXPECT_EQ(out.yield, 0);
}

TEST(Steering, EdgesPushAndTheEdgeScaleWeakensThem) {
    std::vector<koi::Koi> fish{test::hand_koi({990, 300})};
    fish[0].swim_state = SwimState::Hover;
    const auto full = steer(fish, 0, 1);
    const auto quarter = steer(fish, 0, 0.25);
    EXPECT_LT(full.direction.x, 0);
    EXPECT_GT(full.urgency, 0);
    // The urgency from the edge grows in proportion to the scale, a quarter for 0.25.
    EXPECT_FLOAT_EQ(quarter.urgency, 0.25f * full.urgency);

    auto settings = test::settings_with([](pond_settings::types::Koi& k) { k.schooling.edge_margin = 0; });
    // The margin is read from the koi's own tuning, not from the settings passed to steer, so the
    // tuning has to be rebuilt for the change to count.
    fish[0].tuning = motion_tuning::calm_tuning(settings);
    const auto none = steer(fish, 0, 1);
    EXPECT_EQ(none.urgency, 0);
    EXPECT_EQ(none.direction, (math::Vec2{1, 0}));
}

TEST(Steering, RocksPushWhateverTheEdgeScale) {
    area::Area area({area::Rect{0, 0, kWidth, kHeight}});
    // The rock lies 30 points ahead on the koi's own line, so its push is straight back. The koi
    // is 300 points or more from each edge, which lets the two urgencies match exactly.
    area.rocks.push_back({530, 300, 10});
    std::vector<koi::Koi> fish{test::hand_koi({500, 300})};
    fish[0].swim_state = SwimState::Hover;
    const auto full = steer(fish, 0, 1, test::default_koi(), area);
    const auto quarter = steer(fish, 0, 0.25, test::default_koi(), area);
    EXPECT_LT(full.direction.x, 0);
    EXPECT_GT(full.urgency, 0);
    EXPECT_EQ(full.urgency, quarter.urgency);
}

TEST(Steering, ATurnSwampsWanderingAndAFlickDominates) {
    std::vector<koi::Koi> fish{test::hand_koi({500, 300})};
    fish[0].swim_state = SwimState::Glide;
    fish[0].chase_phase = koi::ChasePhase::Turn;
    // At full blend the wandering of the Glide state leaves no trace: the direction points at the
    // target, straight toward smaller y, to within 1e-12.
    fish[0].chase_blend = 1;
    fish[0].chase_target = {500, 200};
    auto out = steer(fish);
    EXPECT_NEAR(out.direction.x, 0, 1e-12);
    EXPECT_NEAR(out.direction.y, -1, 1e-12);
    EXPECT_FLOAT_EQ(out.urgency, 4.7f);

    fish[0].flick_timer = 0.5;
    fish[0].flick_seconds = 0.5;
    fish[0].flick_heading = 0;
    out = steer(fish);
    // sum × 0.2 + 3.2 × (1, 0)
    EXPECT_NEAR(std::atan2(out.direction.y, out.direction.x), std::atan2(-0.94, 3.2), 1e-12);
    EXPECT_FLOAT_EQ(out.urgency, 7.7f);
}

TEST(Steering, OvershootingKoiPastItsTargetCarriesOn) {
    std::vector<koi::Koi> fish{test::hand_koi({500, 300})};
    fish[0].chase_phase = koi::ChasePhase::Approach;
    fish[0].chase_blend = 1;
    // The target is 100 points behind. While overshooting the koi ignores it and holds its line;
    // with the flag off it turns back.
    fish[0].chase_target = {400, 320};
    fish[0].overshooting = true;
    EXPECT_EQ(steer(fish).direction, (math::Vec2{1, 0}));
    fish[0].overshooting = false;
    EXPECT_LT(steer(fish).direction.x, 0);
}

} // namespace
} // namespace pond_sim::school_steering
