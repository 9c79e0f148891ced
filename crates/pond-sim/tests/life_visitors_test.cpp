// The visitor system: the visitors' slots and frame, and the pond's
// environment as a visitor sees it.

#include "pond_sim/life_visitors.hpp"

#include "pond_sim/life_ball.hpp"
#include "pond_sim/life_goose.hpp"
#include "pond_sim/school.hpp"
#include "settings_fixture.hpp"
#include "visitor_env.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace pond_sim::life_visitors {
namespace {

using life_ball::Ball;
using life_goose::Goose;
using math::Vec2;
using test::FakeEnv;
using Visitors = VisitorSystem<Ball, Goose>;

// The points are overwritten after both visitors are built, because the constructors get an
// environment and a seed and may place the visitors elsewhere. The values differ from one another,
// so a shift that skips or mixes up a point shows in the expectations.
Visitors with_both(Vec2 offset) {
    Visitors system(7);
    system.offset = offset;
    FakeEnv env(480, 270);
    system.ball.emplace(1, life_ball::BallConfig{.radius = 10, .stay_seconds = 60}, env, 3);
    system.goose.emplace(2, life_goose::GooseConfig{.length = 40, .speed = 30, .stay_seconds = 60}, env, 4);
    auto& ball = *system.ball;
    ball.sense.position = {100, 50};
    ball.previous_position = {99, 49};
    ball.exit_target = {-30, 50};
    auto& goose = *system.goose;
    goose.sense.position = {200, 60};
    goose.previous_position = {201, 61};
    goose.goal = {300, 70};
    goose.disturbance = {10, 20};
    goose.exit_target = {520, 60};
    goose.dip_point = {210, 65};
    // The sensed target equals dip_point on purpose: shift_all is expected to move the target
    // along with the dip point.
    goose.sense.target = Vec2{210, 65};
    return system;
}

TEST(VisitorSystem, StartsWithNoVisitor) {
    const Visitors system(9);
    EXPECT_FALSE(system.ball.has_value());
    EXPECT_FALSE(system.goose.has_value());
    EXPECT_FALSE(system.ball_live());
    EXPECT_FALSE(system.goose_live());
    EXPECT_EQ(system.next_id, 1u);
    EXPECT_EQ(system.offset, (Vec2{}));
    // The seed becomes the generator's state unchanged, so a given seed replays the same sequence
    // of visitor seeds.
    EXPECT_EQ(system.seed_rng.state, 9u);
    EXPECT_GE(system.senses.capacity(), 2u);
}

TEST(VisitorSystem, ShiftAllMovesEveryKeptPointByTheOffset) {
    Visitors system = with_both({480, 20});
    // A sign of -1 subtracts the offset {480, 20}: the ball at {100, 50} lands on {-380, 30}.
    system.shift_all(-1);
    const auto& ball = *system.ball;
    const auto& goose = *system.goose;
    EXPECT_EQ(ball.sense.position, (Vec2{-380, 30}));
    EXPECT_EQ(ball.previous_position, (Vec2{-381, 29}));
    EXPECT_EQ(ball.exit_target, (Vec2{-510, 30}));
    EXPECT_EQ(goose.sense.position, (Vec2{-280, 40}));
    EXPECT_EQ(goose.previous_position, (Vec2{-279, 41}));
    EXPECT_EQ(goose.goal, (Vec2{-180, 50}));
    EXPECT_EQ(goose.disturbance, (Vec2{-470, 0}));
    EXPECT_EQ(goose.exit_target, (Vec2{40, 40}));
    EXPECT_EQ(goose.dip_point, (Vec2{-270, 45}));
    EXPECT_EQ(goose.sense.target, (Vec2{-270, 45}));

    // Adding the offset back restores the exact start, since these whole numbers lose nothing in
    // doubles.
    system.shift_all(+1);
    EXPECT_EQ(system.ball->sense.position, (Vec2{100, 50}));
    EXPECT_EQ(system.goose->sense.target, (Vec2{210, 65}));

    // Without a sensed dip point none appears.
    system.goose->sense.target.reset();
    // The dip point itself is still moved here; an absent target must stay absent and not be
    // filled from it.
    system.shift_all(-1);
    EXPECT_FALSE(system.goose->sense.target.has_value());
}

TEST(VisitorSystem, ShiftAllDoesNothingAtTheOrigin) {
    Visitors system = with_both({});
    // Even with a zero offset, a shift that copied the dip point into the target would turn {1, 2}
    // into {210, 65}.
    system.goose->sense.target = Vec2{1, 2};  // not the dip point: left alone too
    system.shift_all(-1);
    EXPECT_EQ(system.ball->sense.position, (Vec2{100, 50}));
    EXPECT_EQ(system.goose->goal, (Vec2{300, 70}));
    EXPECT_EQ(system.goose->sense.target, (Vec2{1, 2}));
    // No visitors, no trouble.
    Visitors empty(1);
    // The offset is non-zero so that the shift has a reason to look at the visitors, and both
    // slots are empty.
    empty.offset = {5, 5};
    empty.shift_all(-1);
}

TEST(VisitorSystem, GoneVisitorsAreNotLive) {
    Visitors system = with_both({});
    EXPECT_TRUE(system.ball_live());
    EXPECT_TRUE(system.goose_live());
    // Gone leaves the slot filled, so has_value() is not enough to tell whether a visitor still
    // counts; ball_live() also looks at the state.
    system.ball->state = life_ball::BallState::Gone;
    system.goose->state = life_goose::GooseState::Gone;
    EXPECT_FALSE(system.ball_live());
    EXPECT_FALSE(system.goose_live());
}

TEST(VisitorSystem, SeedsAreTheSourcesOutputsAndNeverZero) {
    Visitors system(0x600D5EED);
    XorShift32 replay{0x600D5EED};
    // Comparing with a second generator shows that a call takes exactly one draw; an extra draw
    // would shift the later seeds.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(system.next_seed(), replay.next_u32());
    Visitors stuck(1);
    // A xorshift generator in state 0 stays there and yields 0, so next_seed must put 1 in its
    // place.
    stuck.seed_rng.state = 0;
    EXPECT_EQ(stuck.next_seed(), 1u);
}

TEST(VisitorSystem, CollectSensesTakesTheLiveVisitorsBallFirst) {
    Visitors system = with_both({});
    // If collecting appended to the old list, the size below would be 3 instead of 2.
    system.senses.push_back({});  // stale
    system.collect_senses();
    ASSERT_EQ(system.senses.size(), 2u);
    EXPECT_EQ(system.senses[0], system.ball->sense);
    EXPECT_EQ(system.senses[1], system.goose->sense);

    // With the ball gone the goose moves up to index 0, so a place in senses does not identify a
    // visitor.
    system.ball->state = life_ball::BallState::Gone;
    system.collect_senses();
    ASSERT_EQ(system.senses.size(), 1u);
    EXPECT_EQ(system.senses[0], system.goose->sense);

    system.goose.reset();
    system.collect_senses();
    EXPECT_TRUE(system.senses.empty());
}

// Every alive ambient ripple counts against the visitors' budget, whatever
// its kind; ripples that are not ambient do not.
TEST(PondEnvRipple, CountsEveryAliveAmbientRipple) {
    struct Case {
        std::size_t ambient;
        std::size_t plain;
        double slots;
        bool made;
    };
    // A ripple is made when the alive ambient ones plus the new one fit the budget: 3 + 1 fits 4,
    // 4 + 1 does not, and 0 + 1 does not fit 0.99. The nine plain ripples change nothing.
    const Case cases[] = {{0, 0, 1, true},  {0, 0, 0.99, false}, {3, 0, 4, true},
                          {4, 0, 4, false}, {0, 9, 1, true},     {3, 9, 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.ambient) + " " + std::to_string(c.plain) + " " + std::to_string(c.slots));
        auto settings = test::settings_with();
        // The fullest case uses 13 of the 64 slots, so a refusal cannot come from lack of room.
        settings.ripples.maximum_instances = 64;
        settings.ripples.types.nibble.maximum_active = 1;
        settings.ripples.types.nibble.ripples_per_event = 1;
        settings.koi_life.ripples.ambient_slots = c.slots;
        auto school = school::School::new_seeded(settings, 5, 480, 270);
        auto& slots = school.ripples.slots;
        slots.resize(64);
        // k runs on through both loops: with 3 ambient and 9 plain ripples they take slots 0 to 2
        // and 3 to 11, and the dead one goes in slot 12.
        std::size_t k = 0;
        for (std::size_t n = 0; n < c.ambient; ++n, ++k) {
            slots[k] = {.x = 1, .y = 1, .age = 0, .strength = 1, .kind = ripple_system::RippleKind::Mouth,
                        .alive = true, .ambient = true};
        }
        for (std::size_t n = 0; n < c.plain; ++n, ++k) {
            slots[k] = {.x = 1, .y = 1, .age = 0, .strength = 1, .kind = ripple_system::RippleKind::Touch,
                        .alive = true, .ambient = false};
        }
        // A dead ambient slot counts for nothing.
        slots[k] = {.x = 1, .y = 1, .age = 0, .strength = 1, .kind = ripple_system::RippleKind::Mouth,
                    .alive = false, .ambient = true};
        auto env = school.visitor_env();
        env.ripple(life_types::VisitorRipple::Nibble, 50, 60, 0.5);
        std::size_t nibbles = 0;
        // The prepared ripples are of kinds Mouth and Touch, so a Nibble found here comes from the
        // call above.
        for (const auto& r : slots) nibbles += r.alive && r.kind == ripple_system::RippleKind::Nibble ? 1 : 0;
        EXPECT_EQ(nibbles, c.made ? 1u : 0u);
    }
}

} // namespace
} // namespace pond_sim::life_visitors
