// The ball: where it pops up, how it floats, rolls, bounces, is flicked and
// bumped, ripples and leaves.

#include "pond_sim/life_ball.hpp"

#include "visitor_env.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace pond_sim::life_ball {
namespace {

using life_types::VisitorRipple;
using math::Vec2;
using test::AskedRipple;
using test::FakeEnv;

// Runs a ball against a fake pond and checks its position, speed, roll and ripples after each
// step. FakeEnv answers the ball's questions about water, pads, obstacles and banks, and records
// the ripples it asks for. Creation and pop-in are tested first; later tests use a ball put
// straight into the floating state, set its fields by hand and call `update`, mostly for a single
// step. A flick or bump changes the speed at once but queues its ripple for the next update.
// Random results are checked by replaying a second generator from the same seed, which makes the
// order of draws part of the contract.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// A thirtieth of a second, so a speed of 30 points per second moves the ball 1 point per step.
// Many expected positions below rest on that.
constexpr double kStep = 0.03333333333333333;
constexpr double kTwoPi = 2 * std::numbers::pi;

// Drag and edge pull are 0, so a speed changes only through the effect under test. Tests that need
// either one switch it on in their own copy.
BallConfig config() {
    return {.radius = 10,
            .drag = 0,
            .restitution = 0.5,
            .flick_radius = 80,
            .flick_speed = 120,
            .stay_seconds = 60,
            .edge_pull = 0};
}

// A ball floating at (x, y), still, its pop-in done.
Ball floating_at(FakeEnv& env, Vec2 at, const BallConfig& c = config()) {
    // The constructor picks a random place and asks for a ripple, so both are undone here. The
    // previous position must be moved along with the current one, or the ball would seem to have
    // jumped, and clearing the ripples lets a test count from zero.
    Ball ball(1, c, env, 17);
    ball.state = BallState::Floating;
    ball.scale = 1;
    ball.sense.position = at;
    ball.previous_position = at;
    env.ripples.clear();
    return ball;
}

TEST(Ball, PopsUpInOpenWaterWithATouchRipple) {
    FakeEnv env(480, 270);
    const std::uint32_t seed = 77;
    const Ball ball(5, config(), env, seed);
    // With nothing in the way the first try is taken.
    XorShift32 rng{seed};
    const double margin = 40;  // max(min(0.3 × 270, 4 × 10), 20)
    // The margin is kept on both sides: 480 − 2 × 40 leaves 400 across and 270 − 2 × 40 leaves 190
    // down.
    const double x = margin + rng.next_f64() * 400;
    const double y = margin + rng.next_f64() * 190;
    EXPECT_EQ(ball.sense.position, (Vec2{x, y}));
    EXPECT_EQ(ball.previous_position, ball.sense.position);
    // The draws come in the order x, y, bob phase, spin. Swapping two of them or adding one would
    // shift all later values, and the comparison of generator states below catches an extra draw
    // at the end.
    EXPECT_EQ(ball.bob_phase, kTwoPi * rng.next_f64());
    const double spin = kTwoPi * rng.next_f64();
    EXPECT_EQ(rng.state, ball.rng.state);

    // The start orientation is a spin about z followed by a tilt of 0.55 radians about x, stored
    // row by row. The matrix is compared exactly, so the cosine is first checked against this
    // literal; a maths library that rounds it differently then fails there with a clear cause.
    const double ct = 0.8525245220595057;
    const double st = std::sin(0.55);
    EXPECT_EQ(std::cos(0.55), ct);
    const Orientation expected{std::cos(spin),      -std::sin(spin),     0,   //
                               ct * std::sin(spin), ct * std::cos(spin), -st,  //
                               st * std::sin(spin), st * std::cos(spin), ct};
    EXPECT_EQ(ball.orientation, expected);

    ASSERT_EQ(env.ripples.size(), 1u);
    EXPECT_EQ(env.ripples[0].code, VisitorRipple::Touch);
    EXPECT_EQ((Vec2{env.ripples[0].x, env.ripples[0].y}), ball.sense.position);
    EXPECT_EQ(env.ripples[0].strength, 0.8);

    EXPECT_EQ(ball.state, BallState::PopIn);
    EXPECT_EQ(ball.scale, 0);
    EXPECT_EQ(ball.roll_axis, (Vec2{0, 1}));
    EXPECT_EQ(ball.sense.radius, 10);
    EXPECT_EQ(ball.sense.kind, 0);
    EXPECT_EQ(ball.sense.id, 5);
    EXPECT_EQ(ball.stay_timer, 60);
}

// No room anywhere: after 40 tries the ball sits at the frame's centre.
TEST(Ball, FortyFailedPlacementsPutItAtTheCentre) {
    struct Case {
        const char* name;
        void (*block)(FakeEnv&);
    };
    // Each case blocks the centre as well, so the fallback position is taken without any check.
    // The obstacle at 17.9 is further off than the ball's radius of 10, which shows that placement
    // asks for more room than merely not touching.
    const Case cases[] = {
        {"no water", [](FakeEnv& env) { env.water = [](double, double) { return false; }; }},
        {"obstacles", [](FakeEnv& env) {
             env.obstacles = [](bool, double, double) { return surface::Sample{17.9, 1, 0}; };
         }},
        {"one big pad", [](FakeEnv& env) { env.pad_list = {{240, 135, 400, 300}}; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv env(480, 270);
        c.block(env);
        const Ball ball(1, config(), env, 3);
        EXPECT_EQ(ball.sense.position, (Vec2{240, 135}));
        XorShift32 rng{3};
        // Each failed try uses two draws, one per coordinate, so 40 tries use 80 and the bob phase
        // is the 81st. Stopping a try after its first draw would break this.
        for (int k = 0; k < 80; ++k) rng.next_u32();
        EXPECT_EQ(ball.bob_phase, kTwoPi * rng.next_f64());
    }
}

TEST(Ball, PopsInOverHalfASecondWithAnOvershoot) {
    FakeEnv env(480, 270);
    Ball ball(1, config(), env, 3);
    double highest = 0;
    int steps = 0;
    // The bound of 40 steps ends the loop even if the ball never leaves the pop-in state, so the
    // test fails instead of hanging.
    while (ball.state == BallState::PopIn && steps < 40) {
        ball.update(env, kStep);
        highest = std::fmax(highest, ball.scale);
        ++steps;
    }
    EXPECT_GE(steps, 15);
    // Half a second is 15 steps, but the summed steps may fall just short of 0.5 through rounding,
    // which costs one more.
    EXPECT_LE(steps, 16);
    EXPECT_EQ(ball.state, BallState::Floating);
    EXPECT_EQ(ball.scale, 1);
    EXPECT_EQ(ball.state_age, 0);
    EXPECT_GT(highest, 1.05);
}

// While popping in the ball makes no movement ripples however fast it goes;
// once floating, a fast ball ripples at once.
TEST(Ball, NoMovementRipplesWhilePoppingIn) {
    // The frame is ten times the usual size to give the fast ball room, as a bounce off a side
    // would change its speed.
    FakeEnv env(4800, 2700);
    Ball ball(1, config(), env, 3);
    env.ripples.clear();
    ball.sense.velocity = {100, 0};
    // Fourteen steps are about 0.467 seconds, just under the half second that the pop-in lasts.
    for (int k = 0; k < 14; ++k) {
        ball.update(env, kStep);
        ASSERT_EQ(ball.state, BallState::PopIn);
    }
    EXPECT_TRUE(env.ripples.empty());
    // The step that ends the pop-in already ripples.
    for (int k = 0; k < 10 && ball.state == BallState::PopIn; ++k) ball.update(env, kStep);
    ASSERT_EQ(ball.state, BallState::Floating);
    ASSERT_EQ(env.ripples.size(), 1u);
    EXPECT_EQ(env.ripples[0].code, VisitorRipple::Nibble);
    EXPECT_EQ(env.ripples[0].strength, 0.6);
    EXPECT_EQ(ball.ripple_timer, 0.25);
}

TEST(Ball, ClickOnItsCentreFlicksAtFullStrength) {
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        FakeEnv env(480, 270);
        Ball ball = floating_at(env, {200, 100});
        // The generator is reset after construction because placing the ball has already used some
        // draws.
        ball.rng.state = seed;
        XorShift32 rng{seed};
        // A click on the exact centre gives no direction to push in, so the flick draws one random
        // angle and still uses the full speed of 120.
        const double a = kTwoPi * rng.next_f64();
        EXPECT_TRUE(ball.flick_from(200, 100));
        EXPECT_NEAR(ball.sense.velocity.x, 120 * std::cos(a), 1e-9);
        EXPECT_NEAR(ball.sense.velocity.y, 120 * std::sin(a), 1e-9);
        EXPECT_EQ(ball.wobble, 1);
        EXPECT_EQ(ball.queued_ripple, 0.6);
    }
}

// The push falls from full strength at the ball to 0.3 of it at the flick
// radius; beyond that, or where the distance cannot be measured, nothing.
TEST(Ball, FlickWeakensWithDistanceAndEndsAtTheRadius) {
    struct Case {
        double distance;
        bool flicked;
        double speed;
        double wobble;
    };
    // The speed factor is 1 − 0.7 × distance / 80 and the wobble 1 − 0.5 × distance / 80. At 40
    // points that gives 0.65 and 0.75, and at the radius itself 0.3 and 0.5, so the radius still
    // counts as a hit.
    const Case cases[] = {{40, true, 0.65 * 120, 0.75},
                          {80, true, 0.3 * 120, 0.5},
                          {80.001, false, 0, 0},
                          {kNaN, false, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.distance);
        FakeEnv env(480, 270);
        Ball ball = floating_at(env, {200, 100});
        const std::uint32_t state = ball.rng.state;
        // The click lies to the left of the ball, so the push goes away from it, towards positive
        // x.
        EXPECT_EQ(ball.flick_from(200 - c.distance, 100), c.flicked);
        EXPECT_NEAR(ball.sense.velocity.x, c.speed, 1e-9);
        EXPECT_EQ(ball.sense.velocity.y, 0);
        EXPECT_NEAR(ball.wobble, c.wobble, 1e-12);
        EXPECT_EQ(ball.queued_ripple, c.flicked ? 0.6 : 0);
        EXPECT_EQ(ball.rng.state, state);  // a measurable direction draws nothing
    }
}

TEST(Ball, FlickIsHeldToTheFlickSpeed) {
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    ball.sense.velocity = {100, 0};
    // From 10 points away the flick adds 0.9125 × 120 = 109.5 to the 100 the ball already has. The
    // sum of 209.5 is cut back to 120, so repeated clicks cannot build up speed.
    EXPECT_TRUE(ball.flick_from(190, 100));
    EXPECT_NEAR(math::length(ball.sense.velocity.x, ball.sense.velocity.y), 120, 1e-9);
}

// The queued ripple goes out at the start of the next update, where the
// ball is before it moves.
TEST(Ball, SendsTheQueuedRippleOnTheNextUpdate) {
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    // At 5 points the flick gives 114.75 points per second, nearly 4 points per step, enough to
    // tell the ball's place before the move from its place after it.
    ASSERT_TRUE(ball.flick_from(195, 100));
    EXPECT_TRUE(env.ripples.empty());
    ball.update(env, kStep);
    ASSERT_GE(env.ripples.size(), 1u);
    const AskedRipple& r = env.ripples[0];
    EXPECT_EQ(r.code, VisitorRipple::Nibble);
    EXPECT_GE(r.strength, 0.6);
    EXPECT_EQ((Vec2{r.x, r.y}), (Vec2{200, 100}));
    EXPECT_EQ(ball.queued_ripple, 0);
}

// A koi's bump pushes the ball and raises the queued ripple.
TEST(Ball, PopPushesAndQueuesARipple) {
    struct Case {
        double strength;
        double speed;
        double wobble;
        double queued;
    };
    // The strength is held to 0–2 and then gives 14 × s for the speed, 0.55 + 0.45 × s for the
    // wobble (at most 1) and 0.45 + 0.15 × s for the ripple. A strength of 3 counts as 2, hence 28
    // and 0.75; −1 counts as 0, which moves nothing but still wobbles and ripples.
    const Case cases[] = {{1, 14, 1, 0.6}, {0.5, 7, 0.775, 0.525}, {3, 28, 1, 0.75}, {-1, 0, 0.55, 0.45}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strength);
        FakeEnv env(480, 270);
        Ball ball = floating_at(env, {200, 100});
        // The direction has length 2 but the speeds above are those of a unit direction, so its
        // length adds nothing to the push.
        ball.pop(0, 2, c.strength);
        EXPECT_EQ(ball.sense.velocity.x, 0);
        EXPECT_NEAR(ball.sense.velocity.y, c.speed, 1e-12);
        EXPECT_NEAR(ball.wobble, c.wobble, 1e-12);
        EXPECT_NEAR(ball.queued_ripple, c.queued, 1e-12);
    }
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    // A direction this short cannot be normalised with any meaning, so the whole bump is dropped,
    // its ripple included.
    ball.pop(1e-7, 0, 1);
    EXPECT_EQ(ball.queued_ripple, 0);
    // Twenty bumps of 28 would add up to 560; the speed is held to 90.
    for (int k = 0; k < 20; ++k) ball.pop(1, 0, 2);
    EXPECT_NEAR(ball.sense.velocity.x, 90, 1e-9);
    ball.state = BallState::Gone;
    ball.pop(1, 0, 2);
    EXPECT_NEAR(ball.sense.velocity.x, 90, 1e-9);
}

// A side bounce keeps the clamped restitution's share of the speed; a
// negative drag counts as none.
TEST(Ball, BouncesOffTheSidesWithClampedRestitution) {
    struct Case {
        double restitution;
        double drag;
        double kept;
    };
    const Case cases[] = {{0.5, 0, 0.5}, {2, 0, 1}, {-1, 0, 0}, {0.5, -3, 0.5}, {kNaN, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.restitution) + " " + std::to_string(c.drag));
        FakeEnv env(480, 270);
        BallConfig cfg = config();
        cfg.restitution = c.restitution;
        cfg.drag = c.drag;
        // The ball touches the side at x = 10. One step at −30 would take it to 9.5, so it is put
        // back at 10 and its speed turned round.
        Ball ball = floating_at(env, {10.5, 100}, cfg);
        ball.sense.velocity = {-30, 0};
        ball.update(env, kStep);
        EXPECT_EQ(ball.sense.position.x, 10);
        EXPECT_EQ(ball.sense.velocity.x, 30 * c.kept);
    }
}

TEST(Ball, BouncesOffPadsAndObstacles) {
    FakeEnv env(480, 270);
    env.pad_list = {{300, 100, 40, 20}};
    // The pad's left edge, grown by the radius of 10, lies at 300 − 40 − 10 = 250. A step of 2
    // points carries the ball to 251, just inside.
    Ball ball = floating_at(env, {249, 100});
    ball.sense.velocity = {60, 0};
    ball.update(env, kStep);
    // Held at the pad grown by the radius, and sent back at half the speed.
    EXPECT_NEAR(ball.sense.position.x, 250, 1e-9);
    EXPECT_NEAR(ball.sense.velocity.x, -30, 1e-9);

    FakeEnv rocky(480, 270);
    // The fake answers only when `full` is set, so this bounce shows that a floating ball asks the
    // full obstacle query.
    rocky.obstacles = [](bool full, double x, double) -> std::optional<surface::Sample> {
        if (!full || x < 200) return std::nullopt;
        return surface::Sample{4, 0, -1};  // an obstacle below, 4 points away
    };
    Ball other = floating_at(rocky, {220, 100});
    other.sense.velocity = {0, 30};
    other.update(rocky, kStep);
    // The ball moves down 1 point, finds the obstacle 4 away where it needs 10, and is pushed 6
    // back along the normal. The speed of 30 turns into −15 through the restitution of 0.5.
    EXPECT_NEAR(other.sense.position.y, 100 + 1 - 6, 1e-9);
    EXPECT_NEAR(other.sense.velocity.y, -15, 1e-9);
}

TEST(Ball, EdgePullActsOnlyInTheOuterFifth) {
    struct Case {
        double x;
        double dv;
    };
    // Frame 480 wide: the pull starts 0.6 × 240 from the middle.
    const Case cases[] = {{240, 0}, {384, 0}, {420, -50 * 0.31640625}, {470, -50 * 0.9697084780092593},
                          {30, 50 * 0.76806640625}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        FakeEnv env(480, 270);
        BallConfig cfg = config();
        cfg.edge_pull = 50 * 30;  // 50 points per second in one step at the side
        Ball ball = floating_at(env, {c.x, 135}, cfg);
        ball.update(env, kStep);
        // u = (x − 240) / 240; e = (|u| − 0.6) / 0.4; pull × e²(3 − 2e) × dt.
        EXPECT_NEAR(ball.sense.velocity.x, c.dv, 1e-9);
        EXPECT_EQ(ball.sense.velocity.y, 0);
    }
}

TEST(Ball, RollsAsItMoves) {
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    ball.sense.velocity = {30, 0};
    const Orientation before = ball.orientation;
    ball.update(env, kStep);
    // The axis lies across the direction of travel, (−dy, dx), and the angle is the distance over
    // the radius: 1 / 10. Negative zero compares equal to zero, so its sign is not tested.
    EXPECT_EQ(ball.roll_axis, (Vec2{-0.0, 1}));
    EXPECT_NEAR(ball.pending_roll, 1.0 / 10, 1e-12);
    EXPECT_EQ(ball.roll_total, ball.pending_roll);
    EXPECT_EQ(ball.orientation, before);  // applied at the next update
    EXPECT_EQ(ball.sense.heading, 0);

    // The roll from the step before is applied first and the new one measured afterwards, so a
    // ball that has just stopped still turns once more.
    ball.sense.velocity = {0, 0};
    ball.update(env, kStep);
    EXPECT_NE(ball.orientation, before);
    // A ball that barely moves does not roll and keeps its axis.
    EXPECT_EQ(ball.pending_roll, 0);
    EXPECT_EQ(ball.roll_axis, (Vec2{-0.0, 1}));
    ball.sense.velocity = {0, 0.0002};  // under 1e-5 points in a step
    ball.update(env, kStep);
    EXPECT_EQ(ball.pending_roll, 0);
    EXPECT_EQ(ball.roll_axis, (Vec2{-0.0, 1}));
}

// Takes the dot product of each pair of columns and returns the largest gap from 1 for a column
// with itself or 0 for two different ones. A perfect rotation gives 0.
double orthonormal_error(const Orientation& r) {
    double worst = 0;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double dot = 0;
            for (int k = 0; k < 3; ++k) dot += r[3 * k + i] * r[3 * k + j];
            worst = std::fmax(worst, std::abs(dot - (i == j ? 1.0 : 0.0)));
        }
    }
    return worst;
}

TEST(RotateOrientation, StaysOrthonormalAfterTenThousandRolls) {
    FakeEnv env(480, 270);
    const Ball ball(1, config(), env, 5);
    Orientation r = ball.orientation;
    XorShift32 rng{12345};
    for (int k = 0; k < 10000; ++k) {
        const double a = kTwoPi * rng.next_f64();
        const double angle = (rng.next_f64() - 0.5) * 2;
        // The axis has length 3 on purpose of the check: the function must normalise it. Over
        // 10,000 turns small rounding errors would add up and skew the matrix unless it is kept
        // orthonormal along the way.
        rotate_orientation(r, std::cos(a) * 3, std::sin(a) * 3, angle);
    }
    EXPECT_LT(orthonormal_error(r), 1e-9);
    // A mirrored matrix also has perpendicular unit columns, so the determinant of +1 is needed to
    // tell a rotation from a reflection.
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_NEAR(det, 1, 1e-9);
}

TEST(RotateOrientation, TurnsAboutTheAxisAndSkipsNothing) {
    // A quarter turn about +x takes the y row into z.
    Orientation r{1, 0, 0, 0, 1, 0, 0, 0, 1};
    rotate_orientation(r, 2, 0, std::numbers::pi / 2);
    const Orientation quarter{1, 0, 0, 0, 0, 0, 0, 1, 0};
    for (int k = 0; k < 9; ++k) {
        // Index 5 is row 1, column 2, where the quarter turn has its −1. It is checked apart from
        // `quarter`, which holds 0 in that place.
        if (k == 5) {
            EXPECT_NEAR(r[k], -1, 1e-15);
        } else {
            EXPECT_NEAR(r[k], quarter[k], 1e-15);
        }
    }
    // No angle, or no axis to speak of: unchanged.
    const Orientation kept = r;
    rotate_orientation(r, 1, 0, 0);
    rotate_orientation(r, 1e-10, 0, 1);
    EXPECT_EQ(r, kept);
}

TEST(Ball, StayRunningOutSendsItOverTheNearestBank) {
    FakeEnv env(480, 270);
    env.banks = {false, true, true, true};
    // The left side is only 20 points away but has no bank, so it is passed over for the bottom,
    // 70 away. The target keeps the ball's x and lies 30 points below the frame.
    Ball ball = floating_at(env, {20, 200});  // the left side is open: bottom is nearest
    ball.walls = env.banks;
    // Less than one step of stay is left, so the next update already sends the ball off.
    ball.stay_timer = 0.01;
    ball.update(env, kStep);
    ASSERT_EQ(ball.state, BallState::Leaving);
    EXPECT_EQ(ball.exit_target, (Vec2{20, 270 + 30}));

    int steps = 0;
    Vec2 last = ball.sense.position;
    // The bound of 61 seconds is longer than the minute after which a leaving ball gives up, so
    // the loop ends either way; the position checks afterwards show that it really crossed the
    // side.
    while (!ball.gone() && steps < 30 * 61) {
        ball.update(env, kStep);
        if (!ball.gone()) last = ball.sense.position;
        ++steps;
        ASSERT_LE(math::length(ball.sense.velocity.x, ball.sense.velocity.y), 16 + 1e-9);
    }
    ASSERT_TRUE(ball.gone());
    EXPECT_GT(ball.sense.position.y, 270 + 12);
    EXPECT_GT(last.y, 270);  // it crossed the bottom side, which a floating ball cannot
    EXPECT_EQ(ball.sense.velocity, (Vec2{}));
}

TEST(Ball, LeavingGivesUpAfterAMinute) {
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    ball.leave();
    // With the target at the ball's own place it never crosses a side, which leaves the time limit
    // as its one way to go. The first loop runs 59 seconds, the second just past 60.
    ball.exit_target = {200, 100};  // never out of the frame
    for (int k = 0; k < 30 * 59 && !ball.gone(); ++k) ball.update(env, kStep);
    EXPECT_FALSE(ball.gone());
    for (int k = 0; k < 32 && !ball.gone(); ++k) ball.update(env, kStep);
    EXPECT_TRUE(ball.gone());
    EXPECT_GT(ball.leave_time, 60);
}

TEST(Ball, LeavingSlidesRoundObstacles) {
    FakeEnv env(480, 270);
    // This fake answers only when `full` is not set, the reverse of the bounce test: a leaving
    // ball asks the other obstacle query.
    env.obstacles = [](bool full, double, double) -> std::optional<surface::Sample> {
        if (full) return std::nullopt;
        return surface::Sample{6, -1, 0};  // a rock to the right, 6 points away
    };
    Ball ball = floating_at(env, {200, 100});
    ball.leave();
    ball.exit_target = {1000, 100};
    // The 10 points into the rock are removed and the 1 along it stays. The push of 4 has the same
    // sign as that sideways motion, so the two add up to 5.
    ball.sense.velocity = {10, 1};
    ball.update(env, kStep);
    // Pushed back to the radius, the inward speed dropped, and a sideways
    // push of 4 along its slide.
    EXPECT_NEAR(ball.sense.velocity.x, 0, 1e-12);
    EXPECT_NEAR(ball.sense.velocity.y, 1 + 4, 1e-12);
}

TEST(Ball, SummonedWhileLeavingFloatsAgain) {
    FakeEnv env(480, 270);
    Ball ball = floating_at(env, {200, 100});
    ball.leave();
    // The ball is outside the frame on two sides. The new frame and radius must be taken over
    // before it is clamped: 280 − 12 = 268, where the old values would give 260.
    ball.sense.position = {-20, 300};
    ball.state_age = 4;
    FakeEnv bigger(500, 280);
    BallConfig cfg = config();
    cfg.radius = 12;
    cfg.stay_seconds = 33;
    ball.refresh(bigger, cfg);
    EXPECT_EQ(ball.state, BallState::Floating);
    EXPECT_EQ(ball.state_age, 0);
    EXPECT_EQ(ball.stay_timer, 33);
    EXPECT_EQ(ball.sense.radius, 12);
    EXPECT_EQ(ball.frame_width, 500);
    EXPECT_EQ(ball.sense.position, (Vec2{12, 268}));
    EXPECT_EQ(ball.previous_position, ball.sense.position);
    // The ball is sent towards the middle with a twentieth of the distance as its speed, here
    // (11.9, −6.4), so it does not rest against the side it was brought back to.
    EXPECT_EQ(ball.sense.velocity, (Vec2{0.05 * (250 - 12), 0.05 * (140 - 268)}));

    // Inside the frame nothing moves.
    Ball inside = floating_at(env, {200, 100});
    inside.sense.velocity = {3, 4};
    inside.refresh(env, config());
    EXPECT_EQ(inside.sense.position, (Vec2{200, 100}));
    EXPECT_EQ(inside.sense.velocity, (Vec2{3, 4}));
}

TEST(Ball, NoTimeTakesOnlyThePreviousCopiesAndTheLastRoll) {
    // NaN fails every comparison, so it must be handled like a step of zero; otherwise it would
    // spread into the position and stay there.
    for (const double dt : {0.0, -1.0, kNaN}) {
        SCOPED_TRACE(dt);
        FakeEnv env(480, 270);
        Ball ball = floating_at(env, {200, 100});
        ball.sense.velocity = {30, 0};
        // A normal step first leaves a roll waiting and moves the ball away from its previous
        // position, so the empty step has something to settle. The queued ripple set afterwards
        // has to wait until time really passes.
        ball.update(env, kStep);
        const Vec2 p = ball.sense.position;
        ball.queued_ripple = 0.7;
        env.ripples.clear();
        ball.update(env, dt);
        EXPECT_EQ(ball.previous_position, p);
        EXPECT_EQ(ball.sense.position, p);
        EXPECT_EQ(ball.pending_roll, 0);
        EXPECT_EQ(ball.queued_ripple, 0.7);
        EXPECT_TRUE(env.ripples.empty());
    }
}

} // namespace
} // namespace pond_sim::life_ball
