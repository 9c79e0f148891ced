// The goose: where it comes in, how it swims, startles, dabbles, leaves and
// turns back.

#include "pond_sim/life_goose.hpp"

#include "visitor_env.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

namespace pond_sim::life_goose {
namespace {

using life_types::VisitorRipple;
using math::Vec2;
using test::FakeEnv;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLength = 40;
constexpr double kSpeed = 30;
constexpr double kStep = 0.03333333333333333;

GooseConfig config(double stay = 120) { return {.length = kLength, .speed = kSpeed, .stay_seconds = stay}; }

struct Start {
    std::size_t side;
    double f;
};

// The side and fraction the start's first attempt draws.
Start first_attempt(std::uint32_t seed) {
    XorShift32 rng{seed};
    const std::size_t side = rng.next_u32() & 3u;
    return {side, 0.2 + rng.next_f64() * 0.6000000000000001};
}

Vec2 outside(Start s, double w, double h) {
    const double out = 0.6 * kLength;
    switch (s.side) {
    case 0: return {-out, s.f * h};
    case 1: return {w + out, s.f * h};
    case 2: return {s.f * w, -out};
    default: return {s.f * w, h + out};
    }
}

// With no obstacle the first attempt is taken, 0.6 L outside a random side,
// whether every side is a bank or none is (then the sides compete alike).
TEST(Goose, StartsOutsideTheSideTheFirstAttemptDraws) {
    for (const bool banks : {true, false}) {
        for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
            SCOPED_TRACE(std::to_string(banks) + " " + std::to_string(seed));
            FakeEnv env(480, 270);
            env.banks = {banks, banks, banks, banks};
            const Goose goose(3, config(), env, seed);
            const Vec2 start = outside(first_attempt(seed), 480, 270);
            EXPECT_EQ(goose.sense.position, start);
            EXPECT_EQ(goose.previous_position, start);
            EXPECT_EQ(goose.heading, std::atan2(135 - start.y, 240 - start.x));
            EXPECT_EQ(goose.previous_heading, goose.heading);
            EXPECT_EQ(goose.speed, 0.9 * kSpeed);
            EXPECT_EQ(goose.state, GooseState::Entering);
            EXPECT_TRUE(goose.entering);
            EXPECT_EQ(goose.sense.radius, 20);
            EXPECT_EQ(goose.sense.kind, 1);
            EXPECT_EQ(goose.sense.id, 3);
            EXPECT_FALSE(goose.sense.target.has_value());
            EXPECT_EQ(goose.stay_timer, 120);
            EXPECT_EQ(goose.neck_stretch, 0.88);
            EXPECT_EQ(goose.head_size, 1.0);
            EXPECT_EQ(goose.preen_side, 1.0);
            EXPECT_TRUE(env.ripples.empty());
        }
    }
}

// Where only one side is a bank, attempts at the others are spent; when
// all six are, the default start outside that bank is taken.
TEST(Goose, OneBankTakesItsFirstAttemptOrTheDefault) {
    int defaults = 0;
    int drawn = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        FakeEnv env(480, 270);
        env.banks = {false, false, false, true};
        const Goose goose(1, config(), env, seed);

        XorShift32 rng{seed};
        std::optional<Vec2> expected;
        for (int k = 0; k < 6 && !expected; ++k) {
            const std::size_t side = rng.next_u32() & 3u;
            const double f = 0.2 + rng.next_f64() * 0.6000000000000001;
            if (side == 3) expected = outside({side, f}, 480, 270);
        }
        if (expected) {
            ++drawn;
            EXPECT_EQ(goose.sense.position, *expected);
        } else {
            ++defaults;
            EXPECT_EQ(goose.sense.position, (Vec2{240, 270 + 0.6 * kLength}));
        }
    }
    // Both ways were taken.
    EXPECT_GT(defaults, 0);
    EXPECT_GT(drawn, 0);
}

// Every start blocked by an obstacle: the last candidate computed is taken.
TEST(Goose, BlockedStartsTakeTheLastCandidate) {
    FakeEnv env(480, 270);
    env.obstacles = [](bool, double, double) { return surface::Sample{0, 1, 0}; };
    const std::uint32_t seed = 9;
    const Goose goose(1, config(), env, seed);
    XorShift32 rng{seed};
    Start last{};
    for (int k = 0; k < 6; ++k) {
        last.side = rng.next_u32() & 3u;
        last.f = 0.2 + rng.next_f64() * 0.6000000000000001;
    }
    EXPECT_EQ(goose.sense.position, outside(last, 480, 270));
}

// Water only right of x = 100: a start on the right bank is in water at
// once and ends the search; a left start would have to walk inwards.
TEST(Goose, PrefersAStartRightAtOpenWater) {
    int checked = 0;
    for (std::uint32_t seed = 1; seed <= 50; ++seed) {
        FakeEnv env(480, 270);
        env.banks = {true, true, false, false};
        env.water = [](double x, double) { return x >= 100; };
        XorShift32 rng{seed};
        std::optional<Start> right;
        bool left_first = false;
        for (int k = 0; k < 6 && !right; ++k) {
            const std::size_t side = rng.next_u32() & 3u;
            const double f = 0.2 + rng.next_f64() * 0.6000000000000001;
            if (side == 1) right = Start{side, f};
            left_first = left_first || side == 0;
        }
        if (!right || !left_first) continue;
        SCOPED_TRACE(seed);
        ++checked;
        const Goose goose(1, config(), env, seed);
        EXPECT_EQ(goose.sense.position, outside(*right, 480, 270));
    }
    EXPECT_GT(checked, 0);
}

Goose cruising_goose(FakeEnv& env, std::uint32_t seed = 4) {
    Goose goose(1, config(), env, seed);
    goose.sense.position = {240, 135};
    goose.entering = false;
    goose.begin_state(env, GooseState::Cruising);
    return goose;
}

// With no time only the previous copies are taken.
TEST(Goose, NoTimeOnlyTakesThePreviousCopies) {
    for (const double dt : {0.0, -1.0, kNaN}) {
        SCOPED_TRACE(dt);
        FakeEnv env(480, 270);
        Goose goose(1, config(), env, 6);
        for (int k = 0; k < 20; ++k) goose.update(env, kStep);
        const Vec2 position = goose.sense.position;
        const std::uint32_t state = goose.rng.state;
        const double life = goose.life_time;
        const auto bends = goose.neck_bends;
        const std::size_t ripples = env.ripples.size();
        env.frame_width = 999;  // not even the frame is read

        goose.update(env, dt);
        EXPECT_EQ(goose.previous_position, position);
        EXPECT_EQ(goose.sense.position, position);
        EXPECT_EQ(goose.previous_heading, goose.heading);
        EXPECT_EQ(goose.previous_neck_bends, bends);
        EXPECT_EQ(goose.previous_neck_stretch, goose.neck_stretch);
        EXPECT_EQ(goose.previous_head_size, goose.head_size);
        EXPECT_EQ(goose.previous_paddle_phase, goose.paddle_phase);
        EXPECT_EQ(goose.previous_paddle_intensity, goose.paddle_intensity);
        EXPECT_EQ(goose.rng.state, state);
        EXPECT_EQ(goose.life_time, life);
        EXPECT_EQ(goose.frame_width, 480);
        EXPECT_EQ(env.ripples.size(), ripples);
    }
}

TEST(Goose, LongStepsCountAsATenthOfASecond) {
    FakeEnv env_a(480, 270);
    FakeEnv env_b(480, 270);
    Goose a(1, config(), env_a, 6);
    Goose b(1, config(), env_b, 6);
    for (int k = 0; k < 30; ++k) {
        a.update(env_a, 5.0);
        b.update(env_b, 0.1);
    }
    EXPECT_EQ(a.sense.position, b.sense.position);
    EXPECT_EQ(a.heading, b.heading);
    EXPECT_EQ(a.life_time, b.life_time);
    EXPECT_EQ(a.rng.state, b.rng.state);
    EXPECT_EQ(a.state, b.state);
}

// Swims in, cruises, and after its stay leaves over the nearest bank,
// gone 0.6 L beyond it; it paddles ripples on the way.
TEST(Goose, VisitsFromArrivalToGone) {
    FakeEnv env(480, 270);
    Goose goose(1, config(20), env, 12);
    bool cruised = false;
    bool left = false;
    Vec2 last;
    int steps = 0;
    for (; steps < 30 * 200 && !goose.gone(); ++steps) {
        last = goose.sense.position;
        goose.update(env, kStep);
        cruised = cruised || goose.state == GooseState::Cruising;
        left = left || goose.state == GooseState::Leaving;
        ASSERT_TRUE(std::isfinite(goose.sense.position.x) && std::isfinite(goose.sense.position.y));
    }
    EXPECT_TRUE(cruised);
    EXPECT_TRUE(left);
    ASSERT_TRUE(goose.gone());
    const double out = 0.6 * kLength;
    EXPECT_TRUE(last.x < -out || last.y < -out || last.x > 480 + out || last.y > 270 + out);
    EXPECT_EQ(goose.speed, 0);
    EXPECT_EQ(goose.sense.velocity, (Vec2{}));
    ASSERT_FALSE(env.ripples.empty());
    for (const auto& r : env.ripples) {
        EXPECT_EQ(r.code, VisitorRipple::Goose);
        EXPECT_GE(r.strength, 0.3);
        EXPECT_LE(r.strength, 0.8);
    }
    // Gone stays gone.
    const Vec2 where = goose.sense.position;
    goose.update(env, kStep);
    EXPECT_EQ(goose.sense.position, where);
}

// A click near an entering goose makes it flee and honk, but it stays
// Entering; a click farther than 1.5 L, or one that cannot be measured,
// does nothing.
TEST(Goose, ClickNearAnEnteringGooseStartsTheFleeOnly) {
    struct Case {
        double distance;
        bool startled;
    };
    const Case cases[] = {{0, true}, {30, true}, {1.5 * kLength, true}, {1.5 * kLength + 0.01, false},
                          {kNaN, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        FakeEnv env(480, 270);
        Goose goose(1, config(), env, 2);
        goose.dip = 0.5;
        const Vec2 p = goose.sense.position;
        EXPECT_EQ(goose.disturb(p.x + c.distance, p.y), c.startled);
        EXPECT_EQ(goose.state, GooseState::Entering);
        EXPECT_EQ(goose.flee_timer, c.startled ? 3.5 : 0);
        EXPECT_EQ(goose.honk_timer, c.startled ? 0.6 : 0);
        EXPECT_EQ(goose.dip, c.startled ? 0 : 0.5);
    }
}

TEST(Goose, ClickNearACruisingGooseStartlesIt) {
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env);
    goose.state_time = 4;
    EXPECT_TRUE(goose.disturb(250, 140));
    EXPECT_EQ(goose.state, GooseState::Startled);
    EXPECT_EQ(goose.state_time, 0);
    EXPECT_EQ(goose.state_duration, 0.6);
    EXPECT_EQ(goose.disturbance, (Vec2{250, 140}));

    // It honks for 0.6 s, then cruises again; the flee lasts 3.5 s.
    bool honked = false;
    int steps = 0;
    while (goose.state == GooseState::Startled && steps < 30) {
        goose.update(env, kStep);
        honked = honked || goose.bill_open > 0.5;
        ++steps;
    }
    EXPECT_TRUE(honked);
    EXPECT_GE(steps, 18);
    EXPECT_LE(steps, 19);
    EXPECT_EQ(goose.state, GooseState::Cruising);
    EXPECT_GT(goose.flee_timer, 0);

    goose.state = GooseState::Gone;
    EXPECT_FALSE(goose.disturb(250, 140));
}

// A disturbance right at the goose: it flees along its own heading.
TEST(Goose, DisturbanceAtItsOwnPositionFleesAhead) {
    FakeEnv env(480, 270);
    env.banks = {false, false, false, false};
    Goose goose(1, config(), env, 2);
    const double heading = goose.heading;
    ASSERT_TRUE(goose.disturb(goose.sense.position.x, goose.sense.position.y));
    goose.update(env, kStep);
    EXPECT_NEAR(goose.heading, heading, 1e-12);
    EXPECT_NEAR(goose.turn_rate, 0, 1e-9);
    // Towards 1.8 times its swimming speed.
    EXPECT_GT(goose.speed, 0.9 * kSpeed);
}

TEST(Goose, DabblingDipsTheBillWithARipple) {
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env, 8);
    goose.begin_state(env, GooseState::Dabbling);
    env.ripples.clear();
    int steps = 0;
    while (!goose.dipped && steps < 60) {
        goose.update(env, kStep);
        ++steps;
    }
    ASSERT_TRUE(goose.dipped);
    ASSERT_EQ(env.ripples.size(), 1u);
    const auto& r = env.ripples[0];
    EXPECT_EQ(r.code, VisitorRipple::Goose);
    EXPECT_EQ(r.strength, 0.6);
    EXPECT_EQ((Vec2{r.x, r.y}), goose.dip_point);
    EXPECT_EQ(goose.sense.target, goose.dip_point);
    // About a head and neck ahead of the body.
    const double reach = math::length(goose.dip_point.x - goose.sense.position.x,
                                      goose.dip_point.y - goose.sense.position.y);
    EXPECT_GT(reach, 0.3 * kLength);
    EXPECT_LT(reach, 0.6 * kLength);

    // The sensed dip point fades after 10 s.
    goose.state = GooseState::Drifting;
    goose.state_duration = 1e9;
    goose.stay_timer = 1e9;
    for (int k = 0; k < 30 * 11; ++k) goose.update(env, kStep);
    EXPECT_FALSE(goose.sense.target.has_value());
    EXPECT_EQ(goose.sense.target_age, 0);
}

TEST(Goose, BillTipFollowsTheNeckModel) {
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env);
    goose.heading = 0;
    goose.neck_bends = {0, 0, 0};
    goose.neck_stretch = 1;
    goose.head_size = 1;
    // 0.13 L, three 0.07 L segments, and a 0.125 L head, straight ahead.
    const Vec2 tip = goose.bill_tip();
    EXPECT_NEAR(tip.x, 240 + (0.13 + 0.21 + 0.125) * kLength, 1e-12);
    EXPECT_NEAR(tip.y, 135, 1e-12);
    goose.heading = std::numbers::pi / 2;
    goose.neck_bends = {std::numbers::pi / 2, 0, 0};
    // Ahead is +y, and the whole neck turns to −x.
    const Vec2 turned = goose.bill_tip();
    EXPECT_NEAR(turned.x, 240 - (0.21 + 0.125) * kLength, 1e-12);
    EXPECT_NEAR(turned.y, 135 + 0.13 * kLength, 1e-12);
}

struct BankCase {
    std::array<bool, 4> walls;
    Vec2 at;
    std::size_t side;
};

TEST(NearestBank, IsTheNearestRealBankWithTiesInSideOrder) {
    const BankCase cases[] = {
        {{true, true, true, true}, {10, 100}, 0},
        {{true, true, true, true}, {470, 100}, 1},
        {{true, true, true, true}, {200, 5}, 2},
        {{true, true, true, true}, {200, 265}, 3},
        {{false, true, true, true}, {10, 100}, 2},      // left is open
        {{false, false, false, true}, {10, 5}, 3},      // only the bottom is a bank
        {{false, false, false, false}, {10, 100}, 0},   // no bank: all sides compete
        {{false, false, false, false}, {240, 265}, 3},
        {{true, true, true, true}, {135, 135}, 0},      // left and top tie: left
        {{true, true, true, true}, {240, 135}, 2},      // top and bottom tie: top
        {{true, true, true, true}, {345, 135}, 1},      // right and top tie: right
        {{true, true, true, true}, {-50, 135}, 0},      // beyond a side
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        EXPECT_EQ(nearest_bank(c.walls, c.at.x, c.at.y, 480, 270), c.side);
    }
}

TEST(Goose, LeavesTowardsThePointBeyondTheNearestBank) {
    FakeEnv env(480, 270);
    env.banks = {true, true, false, true};
    Goose goose = cruising_goose(env);
    goose.sense.position = {200, 30};  // the top is open: the left bank is nearest
    goose.sense.target = Vec2{1, 1};
    goose.honk_timer = 0.3;
    goose.leave();
    EXPECT_EQ(goose.state, GooseState::Leaving);
    EXPECT_EQ(goose.exit_target, (Vec2{-0.9 * kLength, 30}));
    EXPECT_EQ(goose.honk_timer, 0);
    EXPECT_FALSE(goose.sense.target.has_value());
    // Asked again, nothing changes.
    goose.sense.position = {470, 30};
    goose.leave();
    EXPECT_EQ(goose.exit_target, (Vec2{-0.9 * kLength, 30}));
}

TEST(Goose, StayRunningOutSendsItAway) {
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env);
    goose.stay_timer = 0.02;
    goose.update(env, kStep);
    EXPECT_EQ(goose.state, GooseState::Leaving);
}

// Summoned again while leaving: back to Entering when already outside the
// frame, to Cruising when still inside; a new stay either way.
TEST(Goose, SummonedWhileLeavingTurnsBack) {
    struct Case {
        Vec2 at;
        GooseState state;
    };
    // Judged against the frame of the summons, 600 × 300.
    const Case cases[] = {{{-5, 100}, GooseState::Entering},
                          {{100, 305}, GooseState::Entering},
                          {{0, 100}, GooseState::Cruising},
                          {{590, 290}, GooseState::Cruising}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at.x) + ", " + std::to_string(c.at.y));
        FakeEnv env(480, 270);
        Goose goose = cruising_goose(env);
        goose.leave();
        goose.sense.position = c.at;
        goose.entering = false;
        goose.state_time = 12;
        FakeEnv bigger(600, 300);
        goose.refresh(bigger, {.length = 50, .speed = 20, .stay_seconds = 77});
        EXPECT_EQ(goose.state, c.state);
        EXPECT_EQ(goose.state_time, 0);
        EXPECT_EQ(goose.stay_timer, 77);
        EXPECT_EQ(goose.sense.radius, 25);
        EXPECT_EQ(goose.frame_width, 600);
        EXPECT_EQ(goose.entering, c.state == GooseState::Entering);
    }
    // Other states are kept.
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env);
    goose.begin_state(env, GooseState::Preening);
    goose.refresh(env, config(5));
    EXPECT_EQ(goose.state, GooseState::Preening);
    EXPECT_EQ(goose.stay_timer, 5);
}

TEST(Goose, EnteringIsForcedInsideAfterThirtySeconds) {
    FakeEnv env(480, 270);
    Goose goose(1, {.length = kLength, .speed = 0, .stay_seconds = 100}, env, 3);
    goose.speed = 0;
    for (int k = 0; k < 30 * 31 && goose.state == GooseState::Entering; ++k) goose.update(env, kStep);
    EXPECT_EQ(goose.state, GooseState::Cruising);
    const double m = 0.3 * kLength;
    EXPECT_GE(goose.sense.position.x, m);
    EXPECT_LE(goose.sense.position.x, 480 - m);
    EXPECT_GE(goose.sense.position.y, m);
    EXPECT_LE(goose.sense.position.y, 270 - m);
}

TEST(Goose, GoalsAvoidPadsAndDryLand) {
    FakeEnv env(480, 270);
    env.pad_list = {{240, 135, 100, 60}};
    env.water = [](double x, double) { return x < 300; };
    Goose goose = cruising_goose(env);
    for (int k = 0; k < 50; ++k) {
        goose.pick_goal(env);
        const double a = (goose.goal.x - 240) / (100 + 0.4 * kLength);
        const double b = (goose.goal.y - 135) / (60 + 0.4 * kLength);
        EXPECT_GT(a * a + b * b, 1);
        EXPECT_LT(goose.goal.x, 300);
    }
    // No water anywhere: the frame's centre.
    env.water = [](double, double) { return false; };
    goose.pick_goal(env);
    EXPECT_EQ(goose.goal, (Vec2{240, 135}));
}

TEST(Goose, KeepsOffThePads) {
    FakeEnv env(480, 270);
    env.pad_list = {{240, 135, 30, 20}};
    Goose goose = cruising_goose(env);
    goose.sense.position = {245, 135};  // inside the pad
    goose.update(env, kStep);
    const double grow = 0.28 * kLength;
    const double a = (goose.sense.position.x - 240) / (30 + grow);
    const double b = (goose.sense.position.y - 135) / (20 + grow);
    EXPECT_NEAR(a * a + b * b, 1, 1e-12);
}

TEST(Goose, ResizeScalesItsPoints) {
    FakeEnv env(480, 270);
    Goose goose = cruising_goose(env);
    goose.dip_point = {100, 50};
    goose.sense.target = goose.dip_point;
    goose.disturbance = {10, 20};
    goose.exit_target = {-36, 40};
    const Vec2 goal = goose.goal;
    goose.resize(2, 0.5);
    EXPECT_EQ(goose.sense.position, (Vec2{480, 67.5}));
    EXPECT_EQ(goose.goal, (Vec2{goal.x * 2, goal.y * 0.5}));
    EXPECT_EQ(goose.dip_point, (Vec2{200, 25}));
    EXPECT_EQ(goose.sense.target, (Vec2{200, 25}));
    EXPECT_EQ(goose.disturbance, (Vec2{20, 10}));
    EXPECT_EQ(goose.exit_target, (Vec2{-72, 20}));
    EXPECT_EQ(goose.frame_width, 960);
    EXPECT_EQ(goose.frame_height, 135);
    EXPECT_EQ(goose.sense.heading, goose.heading);
    EXPECT_EQ(goose.sense.velocity, (Vec2{goose.speed * std::cos(goose.heading), goose.speed * std::sin(goose.heading)}));
}

// A goal within 12 points ends the cruise at the next step with a new draw,
// unless the goose is fleeing: then the draw waits.
TEST(Goose, ReachedGoalDrawsTheNextStateUnlessFleeing) {
    for (const bool fleeing : {false, true}) {
        SCOPED_TRACE(fleeing);
        FakeEnv env(480, 270);
        Goose goose = cruising_goose(env);
        goose.goal = {goose.sense.position.x + 11, goose.sense.position.y};
        goose.state_duration = 100;
        goose.state_time = 5;
        if (fleeing) {
            goose.disturbance = {0, 0};
            goose.flee_timer = 2;
        }
        goose.update(env, kStep);
        if (fleeing) {
            EXPECT_EQ(goose.state, GooseState::Cruising);
            EXPECT_EQ(goose.state_time, 5 + kStep);
        } else {
            EXPECT_EQ(goose.state_time, 0);  // a new state has begun
        }
    }
}

// Preening goes on for 3.5-5.5 s, dabbling 3.2-4.6 s, drifting 3-6 s,
// cruising 8-16 s.
TEST(Goose, StatesDrawTheirDurations) {
    struct Case {
        GooseState state;
        double low;
        double high;
    };
    const Case cases[] = {{GooseState::Cruising, 8, 16},
                          {GooseState::Drifting, 3, 6},
                          {GooseState::Preening, 3.5, 5.5},
                          {GooseState::Dabbling, 3.2, 4.6},
                          {GooseState::Startled, 0.6, 0.6}};
    for (const auto& c : cases) {
        FakeEnv env(480, 270);
        Goose goose = cruising_goose(env);
        for (int k = 0; k < 40; ++k) {
            goose.begin_state(env, c.state);
            EXPECT_EQ(goose.state, c.state);
            EXPECT_GE(goose.state_duration, c.low);
            EXPECT_LE(goose.state_duration, c.high);
        }
    }
}

} // namespace
} // namespace pond_sim::life_goose
