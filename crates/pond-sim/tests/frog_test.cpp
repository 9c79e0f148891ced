// The frog: its pads, its visit from arrival to swimming off, and what
// startles it.

#include "pond_sim/frog.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace pond_sim::frog {
namespace {

using math::Vec2;
using pond_settings::types::LotusLeaf;
using pond_settings::types::Settings;
using ripple_system::RippleKind;
using ripple_system::RippleSystem;

// The pond most tests run in. It is the size at which one design unit is one pond point, so a leaf
// given at (200, 100) has its pad's centre at exactly (200, 100).
constexpr double kWidth = 480;
constexpr double kHeight = 270;
// NaN fails every ordered comparison, so it shows whether a limit is written to reject such a
// value or to let it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Sets only place and size; the other fields of the leaf keep the defaults of its type.
LotusLeaf leaf(double x, double y, double radius) {
    LotusLeaf l;
    l.x = x;
    l.y = y;
    l.radius = radius;
    return l;
}

// The editor's settings with the frog's measures pinned, on a 480 × 270
// pond, so that design space and pond points agree; pads are drawn at their
// radius, half as tall as wide.
Settings pond_with(std::vector<LotusLeaf> leaves) {
    // Measures not pinned below, such as the blink times and the startle chance, come from the
    // fixture, so a test that depends on one has to set it itself.
    Settings s = test::default_settings();
    auto& f = s.frog;
    f.enabled = true;
    f.visit_minutes = {6, 15};
    f.stay_minutes = {1, 4};
    f.size = 13;
    f.disturb_radius = 3;
    f.min_pad_radius = 12;
    f.pad_edge_margin = 30;
    f.hop_interval_seconds = {25, 70};
    f.hop_range = 70;
    f.hop_seconds = 0.5;
    f.leap_seconds = 0.42;
    f.leap_distance = 16;
    f.bump_min_strength = 0.15;
    f.bump_wobble_seconds = 0.6;
    // A splash: five touch ripples and one mouth ripple.
    s.ripples.types.touch.ripples_per_event = 5;
    s.ripples.types.touch.maximum_active = 16;
    s.ripples.types.mouth.ripples_per_event = 1;
    s.ripples.types.mouth.maximum_active = 10;
    // The count has to be read before the list is moved from below; taken afterwards it could be 0
    // and would hide every leaf.
    s.lotus.visible_leaf_count = static_cast<double>(leaves.size());
    s.lotus.radius_scale = 1;
    // With this scale a leaf of radius 20 becomes a pad with rx 20 and ry 10, the 20 and 10 that
    // appear in the expected positions further down.
    s.lotus.vertical_scale = 0.5;
    s.lotus_leaves = std::move(leaves);
    return s;
}

std::size_t alive(const RippleSystem& ripples, RippleKind kind) {
    std::size_t n = 0;
    for (const auto& r : ripples.slots) n += r.alive && r.kind == kind ? 1 : 0;
    return n;
}

// A frog with the settings and ripples it needs. Each step hands over the current `settings`, so a
// test may change them between steps and the frog meets the change on its next update.
struct Pond {
    Settings settings;
    RippleSystem ripples;
    Frog frog;

    // Members are initialised in the order they are declared, and the ripples and the frog read
    // the member `settings`, not the parameter, which has been moved from by then. `settings` must
    // therefore stay declared first. The fixed seeds make every run repeat the same draws.
    explicit Pond(Settings s)
        : settings(std::move(s)), ripples(settings.ripples, 7), frog(0x0F20C0DE, settings.frog) {}

    // Returns the point of the splash on the step in which a leap ends in the water, and nothing
    // on other steps.
    std::optional<Vec2> step(double dt = 1.0 / 30) {
        return frog.update(dt, settings, ripples, kWidth, kHeight);
    }

    // Steps until the frog is in `state` (at most a minute of frog time).
    void until(FrogState state, double dt = 1.0 / 30) {
        // The state is checked before each step, so no time passes if the frog is already there.
        // At the default step 1800 rounds make 60 s.
        for (int i = 0; i < 1800 && frog.state != state; ++i) step(dt);
        // A failed ASSERT leaves only this helper; the calling test is marked as failed but
        // carries on with its next line.
        ASSERT_EQ(frog.state, state);
    }

    // The frog sitting at the centre of the pad of leaf `leaf`, with the
    // whole stay ahead of it and no blink, look or hop due.
    void sit_on(std::size_t leaf) {
        // The pad list has to be built first, because `pad` is an index into it and not a leaf
        // number. The two differ as soon as an earlier leaf is not eligible, so the loop looks the
        // pad up by its leaf.
        frog.sync_pads(settings, kWidth, kHeight);
        frog.pad = -1;
        for (std::size_t i = 0; i < frog.pads.size(); ++i) {
            if (frog.pads[i].leaf_index == leaf) frog.pad = static_cast<std::int64_t>(i);
        }
        // Stops here when the leaf has no pad; the cast of -1 below would otherwise index far
        // beyond the list.
        ASSERT_GE(frog.pad, 0) << "leaf " << leaf << " is no pad";
        frog.state = FrogState::Sit;
        frog.sit_offset = {};
        frog.pos = frog.pads[static_cast<std::size_t>(frog.pad)].centre;
        // Counted from the frog's own clock, so the timers lie ahead however long the frog has
        // already run.
        frog.leave_at = frog.clock + 1000;
        frog.next_blink = frog.next_look = frog.next_hop = frog.clock + 1000;
    }
};

// On a 960 × 540 pond the design space is doubled; the margin (30) and the
// smallest radius (18 after the 1.5 scale) are pond points.
TEST(FrogPads, KeepVisibleLeavesLargeAndFarEnoughFromTheEdge) {
    // The rejected leaves each miss a single limit. Centres are doubled with the pond, but radii
    // are multiplied only by radius_scale: leaf 0 goes from (100, 100) to (200, 200), while its
    // radius of 20 becomes 30 and not 60.
    Settings s = pond_with({
        leaf(100, 100, 20),   // 0: kept
        leaf(100, 100, 11.9), // 1: 17.85 wide
        leaf(15, 15, 12),     // 2: exactly on the margin and the radius: kept
        leaf(14.9, 100, 20),  // 3: x 29.8
        leaf(465.1, 100, 20), // 4: x 930.2
        leaf(100, 255.1, 20), // 5: y 510.2
        leaf(nan, 100, 20),   // 6
        leaf(200, 100, nan),  // 7
        leaf(300, 200, 20),   // 8: kept
    });
    s.lotus.visible_leaf_count = 8.5; // rounds to 9: every leaf is visible
    s.lotus.radius_scale = 1.5;
    s.lotus.vertical_scale = 0.8;
    s.frog.min_pad_radius = 18;
    std::vector<FrogPad> pads;
    eligible_pads_into(s, 960, 540, std::nullopt, pads);
    std::vector<std::size_t> leaves;
    for (const auto& p : pads) leaves.push_back(p.leaf_index);
    // The pads keep the order of the leaves and carry the leaf number, since their own positions
    // in the list close up over the rejected ones.
    EXPECT_EQ(leaves, (std::vector<std::size_t>{0, 2, 8}));
    ASSERT_EQ(pads.size(), 3u);
    // The height is written as the product 30 * 0.8 because the comparison is exact and a rounded
    // literal might differ in the last bit.
    EXPECT_EQ(pads[0], (FrogPad{0, {200, 200}, 30, 30 * 0.8}));
    EXPECT_EQ(pads[2], (FrogPad{8, {600, 400}, 30, 30 * 0.8}));

    // Leaves 0 and 1 are now visible, and leaf 1 is still too small, so one pad is left. The
    // vector still held three pads, so the call has to replace its contents, not add to them.
    s.lotus.visible_leaf_count = 2.4; // rounds to 2
    eligible_pads_into(s, 960, 540, std::nullopt, pads);
    EXPECT_EQ(pads.size(), 1u);
    // A negative or NaN count hides every leaf and must also empty a list filled by an earlier
    // call.
    for (const double hidden : {-3.0, nan}) {
        s.lotus.visible_leaf_count = hidden;
        eligible_pads_into(s, 960, 540, std::nullopt, pads);
        EXPECT_TRUE(pads.empty()) << hidden;
    }
}

TEST(FrogPads, StayInsideTheHomeDisplay) {
    const Settings s = pond_with({leaf(100, 100, 20), leaf(300, 100, 20), leaf(215, 100, 20)});
    std::vector<FrogPad> pads;
    // Home is the left half (0 … 240); its margin reaches in from x 210.
    eligible_pads_into(s, kWidth, kHeight, area::Rect{0, 0, 240, 270}, pads);
    // The leaf at x 300 is outside the home area. The one at 215 is inside it but only 25 points
    // from its right side, less than the margin of 30.
    ASSERT_EQ(pads.size(), 1u);
    EXPECT_EQ(pads[0].leaf_index, 0u);
}

// Each pond holds no usable pad but one row, whose pad lies exactly on the
// limits.
TEST(FrogArrival, WithoutAUsablePadIsRetriedEveryThirtySeconds) {
    // `visible` is separate from the list so that a leaf can be present and still hidden. The rows
    // that miss a margin or the smallest radius do so by 0.1: 29.9 against 30, 450.1 against 480 -
    // 30, 240.1 against 270 - 30, 11.9 against 12.
    struct Case {
        const char* what;
        std::vector<LotusLeaf> leaves;
        double visible;
        bool arrives;
    };
    const Case cases[] = {
        {"no leaves", {}, 0, false},
        {"too narrow", {leaf(200, 100, 11.9)}, 1, false},
        {"inside the left margin", {leaf(29.9, 100, 20)}, 1, false},
        {"inside the right margin", {leaf(450.1, 100, 20)}, 1, false},
        {"inside the bottom margin", {leaf(200, 240.1, 20)}, 1, false},
        {"hidden", {leaf(200, 100, 20)}, 0, false},
        {"no radius", {leaf(200, 100, nan)}, 1, false},
        {"on the limits", {leaf(30, 240, 12)}, 1, true},
    };
    for (const Case& c : cases) {
        Pond pond(pond_with(c.leaves));
        pond.settings.lotus.visible_leaf_count = c.visible;
        pond.frog.next_arrival = 1;
        // Steps of 1/16 s add up exactly: the attempts fall at 1, 31, 61, 91.
        std::vector<double> attempts;
        // 1600 steps are 100 s, long enough for the attempt at 91 s and too short for a fifth at
        // 121 s.
        for (int i = 0; i < 1600 && !pond.frog.present(); ++i) {
            // A failed attempt shows only as a change of `next_arrival`, so the value from before
            // the step is kept for comparison.
            const double before = pond.frog.next_arrival;
            pond.step(0.0625);
            if (pond.frog.next_arrival != before) {
                attempts.push_back(pond.frog.clock);
                EXPECT_EQ(pond.frog.next_arrival, pond.frog.clock + 30) << c.what;
            }
        }
        if (c.arrives) {
            EXPECT_EQ(pond.frog.state, FrogState::Arrive) << c.what;
            // The arrival takes place on the very step that brings the clock to `next_arrival`,
            // not on the one after.
            EXPECT_EQ(pond.frog.clock, 1.0) << c.what;
        } else {
            EXPECT_FALSE(pond.frog.present()) << c.what;
            EXPECT_EQ(attempts, (std::vector<double>{1, 31, 61, 91})) << c.what;
            EXPECT_TRUE(pond.frog.pads.empty()) << c.what;
        }
    }
}

TEST(FrogArrival, JumpsFromTheRimOntoItsPadAndSits) {
    Pond pond(pond_with({leaf(200, 100, 20)}));
    // Saved before the arrival draws anything, so that the same draws can be repeated below.
    const std::uint32_t seed = pond.frog.rng.state;
    pond.frog.begin_arrival(pond.settings, kWidth, kHeight);
    ASSERT_EQ(pond.frog.state, FrogState::Arrive);

    // Replays the arrival's draws in their order: the pad, the distance from its centre, the angle
    // of the seat, the angle on the rim, the length of the stay. A draw added, dropped or moved in
    // begin_arrival shifts all the later ones and fails the comparisons.
    XorShift32 rng{seed};
    // With one pad the remainder is 0 whatever is drawn, but the draw is still used up and has to
    // be repeated here.
    EXPECT_EQ(rng.next_u32() % 1, 0u);
    // A fraction of the pad's radii, from 0.1 up to but not including 0.45, so the frog sits
    // neither at the centre nor close to the rim.
    const double r = 0.1 + 0.35 * rng.next_f64();
    const double a = 2 * std::numbers::pi * rng.next_f64();
    const double b = 2 * std::numbers::pi * rng.next_f64();
    // Stays are set in minutes and the clock runs in seconds. The clock is still at 0 here, so
    // `leave_at` equals the stay itself.
    const double stay = 60 * rng.range(pond.settings.frog.stay_minutes);
    const auto& f = pond.frog;
    EXPECT_EQ(f.pad, 0);
    // The jump starts 5% outside the rim, on an ellipse of 20 by 10. The factors are grouped this
    // way because the comparison is exact.
    EXPECT_EQ(f.jump_from, (Vec2{200 + 1.05 * (20 * std::cos(b)), 100 + 1.05 * (10 * std::sin(b))}));
    EXPECT_EQ(f.pos, f.jump_from);
    EXPECT_EQ(f.sit_offset, (Vec2{r * std::cos(a), r * std::sin(a)}));
    EXPECT_EQ(f.jump_duration, 0.5);
    EXPECT_EQ(f.leave_at, stay);
    EXPECT_EQ(f.heading, std::atan2(f.jump_to.y - f.jump_from.y, f.jump_to.x - f.jump_from.x));

    // Half-way the frog is at the top of its arc.
    for (int i = 0; i < 4; ++i) pond.step(0.0625);
    EXPECT_DOUBLE_EQ(f.lift, 1.0);
    EXPECT_EQ(f.jump_elapsed, 0.25);
    // Seven steps make 0.4375 s, so the frog is still in the air; the eighth reaches 0.5 s exactly
    // and lands it.
    for (int i = 0; i < 3; ++i) pond.step(0.0625);
    EXPECT_EQ(f.state, FrogState::Arrive);
    pond.step(0.0625);
    EXPECT_EQ(f.state, FrogState::Sit);
    EXPECT_EQ(f.lift, 0);
    // The seat is stored as fractions of the pad's rx and ry and turned into pond points on
    // landing.
    EXPECT_EQ(f.pos, (Vec2{200 + f.sit_offset.x * 20, 100 + f.sit_offset.y * 10}));
    // Landing on a pad makes one mouth ripple, as set by ripples_per_event.
    EXPECT_EQ(alive(pond.ripples, RippleKind::Mouth), 1u);
    EXPECT_GT(f.next_blink, f.clock);
    EXPECT_GT(f.next_look, f.clock);
    // 25 s is the lower end of the hop interval, which starts counting at the landing.
    EXPECT_GE(f.next_hop, f.clock + 25);
}

TEST(FrogUpdate, DisablingRemovesTheFrogAndStopsItsClock) {
    Pond pond(pond_with({leaf(200, 100, 20)}));
    pond.frog.begin_arrival(pond.settings, kWidth, kHeight);
    pond.until(FrogState::Sit);
    const double clock = pond.frog.clock;
    pond.settings.frog.enabled = false;
    pond.step();
    EXPECT_FALSE(pond.frog.present());
    // -1 stands for no bump.
    EXPECT_EQ(pond.frog.bump_time, -1);
    EXPECT_GE(pond.frog.next_arrival, clock + 6 * 60);
    // Makes an arrival due at once. If the update still handled arrivals or advanced the clock
    // while disabled, the two steps below would show it.
    pond.frog.next_arrival = 0;
    pond.step();
    pond.step();
    EXPECT_EQ(pond.frog.clock, clock);
    EXPECT_FALSE(pond.frog.present());
}

TEST(FrogUpdate, StageStepsAreHeldToATenthOfASecond) {
    struct Case {
        double step, advance;
    };
    // Negative and NaN steps count as no time, and anything above 0.1 s, infinity included, is cut
    // to 0.1 s.
    const Case cases[] = {{-1, 0}, {0, 0}, {0.05, 0.05}, {0.1, 0.1}, {0.1000001, 0.1}, {5, 0.1}, {inf, 0.1}, {nan, 0}};
    for (const Case c : cases) {
        Pond pond(pond_with({}));
        // Puts the next arrival out of reach, so that a step does nothing but move the clock.
        pond.frog.next_arrival = 1e9;
        pond.frog.clock = 10;
        pond.step(c.step);
        EXPECT_EQ(pond.frog.clock, 10 + c.advance) << c.step;
    }
}

TEST(FrogDisturb, ATapAtTheDisturbRadiusMakesASittingFrogLeave) {
    // disturbRadius 3 × size 13 = 39 points = |(15, 36)|.
    struct Case {
        Vec2 tap;
        bool leaves;
    };
    // 15² + 36² = 1521 = 39², all whole numbers, so the first two taps lie exactly on the radius
    // and show that it is included; 0.001 further out is too far. A NaN tap has no usable distance
    // and leaves the frog sitting.
    const Case cases[] = {
        {{215, 136}, true},      {{200 - 36, 100 - 15}, true}, {{215, 136.001}, false},
        {{200, 139.001}, false}, {{200, 100}, true},           {{nan, 100}, false},
    };
    for (const Case c : cases) {
        Pond pond(pond_with({leaf(200, 100, 20)}));
        pond.sit_on(0);
        pond.frog.disturb(c.tap.x, c.tap.y, pond.settings.frog, kWidth, kHeight);
        if (!c.leaves) {
            EXPECT_EQ(pond.frog.state, FrogState::Sit) << c.tap.x << ", " << c.tap.y;
            continue;
        }
        const auto& f = pond.frog;
        EXPECT_EQ(f.state, FrogState::Windup) << c.tap.x << ", " << c.tap.y;
        EXPECT_EQ(f.hop_pad, kLeaving);
        // A startled frog crouches for 0.08 s, where an ordinary wind-up takes 0.28 s.
        EXPECT_EQ(f.state_duration, 0.08);
        const Vec2 leap{f.leave_target.x - f.pos.x, f.leave_target.y - f.pos.y};
        EXPECT_NEAR(std::hypot(leap.x, leap.y), 16, 1e-9);
        // The length of the leap is checked even for a tap right on the frog; only the direction
        // is left open.
        if (c.tap == f.pos) continue; // no direction away: a random one
        // Straight away from the tap.
        const Vec2 away{f.pos.x - c.tap.x, f.pos.y - c.tap.y};
        // A cross product of zero means that the two vectors are parallel; the positive dot
        // product below rules out the opposite direction.
        EXPECT_NEAR(leap.x * away.y - leap.y * away.x, 0, 1e-9);
        EXPECT_GT(leap.x * away.x + leap.y * away.y, 0);
    }
}

TEST(FrogDisturb, ATapRestartsAWindUpAsAShortOne) {
    Pond pond(pond_with({leaf(200, 100, 20), leaf(240, 100, 20)}));
    pond.sit_on(0);
    // The second pad is 40 points away, within the range of 70, so a hop can begin.
    ASSERT_TRUE(pond.frog.begin_hop(70));
    // Lets some of the wind-up pass, so that the later check for a `state_time` of 0 proves a
    // restart.
    pond.step();
    EXPECT_EQ(pond.frog.state_duration, 0.28);
    pond.frog.disturb(195, 100, pond.settings.frog, kWidth, kHeight);
    EXPECT_EQ(pond.frog.state, FrogState::Windup);
    EXPECT_EQ(pond.frog.state_time, 0);
    EXPECT_EQ(pond.frog.state_duration, 0.08);
    // The planned hop is given up: the leaving mark replaces the target pad.
    EXPECT_EQ(pond.frog.hop_pad, kLeaving);
}

TEST(FrogDisturb, ATapInMidHopLeavesAwayFromItAfterLanding) {
    Pond pond(pond_with({leaf(200, 100, 20), leaf(240, 100, 20)}));
    pond.sit_on(0);
    ASSERT_TRUE(pond.frog.begin_hop(70));
    pond.until(FrogState::Hop);
    // One step into the hop, so that the frog is between the pads and its position now differs
    // from where it will land.
    pond.step();
    // About 11 points from the frog and off the line of the hop, so the direction away from the
    // tap is not the same here as at the landing place.
    const Vec2 tap{pond.frog.pos.x - 10, pond.frog.pos.y + 5};
    pond.frog.disturb(tap.x, tap.y, pond.settings.frog, kWidth, kHeight);
    // A frog in the air finishes its hop; the tap is only noted, to be acted on at landing.
    EXPECT_EQ(pond.frog.state, FrogState::Hop);
    EXPECT_TRUE(pond.frog.leave_pending);

    pond.until(FrogState::Windup);
    const auto& f = pond.frog;
    EXPECT_FALSE(f.leave_pending);
    EXPECT_EQ(f.pad, 1);
    EXPECT_EQ(f.state_duration, 0.08);
    EXPECT_EQ(f.hop_pad, kLeaving);
    const Vec2 leap{f.leave_target.x - f.pos.x, f.leave_target.y - f.pos.y};
    // The direction runs from the tap to the landing place. The tap's position therefore has to be
    // kept through the flight and the direction worked out on landing, not when the tap comes.
    const Vec2 away{f.pos.x - tap.x, f.pos.y - tap.y};
    EXPECT_NEAR(leap.x * away.y - leap.y * away.x, 0, 1e-9);
    EXPECT_GT(leap.x * away.x + leap.y * away.y, 0);

    // 0.08 s of wind-up: three steps of 1/30 s, then the leap.
    pond.step();
    pond.step();
    EXPECT_EQ(f.state, FrogState::Windup);
    pond.step();
    EXPECT_EQ(f.state, FrogState::Leap);
}

TEST(FrogDisturb, ReachesOnlyAFrogOnItsPadOrInTheAir) {
    // The tap hits the frog's exact position, so the state alone decides that nothing happens. A
    // leaping or swimming frog is already on its way out.
    for (const FrogState state : {FrogState::None, FrogState::Leap, FrogState::Swim}) {
        Pond pond(pond_with({leaf(200, 100, 20)}));
        pond.frog.state = state;
        pond.frog.pos = {200, 100};
        pond.frog.disturb(200, 100, pond.settings.frog, kWidth, kHeight);
        EXPECT_EQ(pond.frog.state, state);
        EXPECT_FALSE(pond.frog.leave_pending);
    }
    // An arriving frog is in the air too: the tap waits until it lands, and then it leaves without
    // sitting down first.
    Pond arriving(pond_with({leaf(200, 100, 20)}));
    arriving.frog.begin_arrival(arriving.settings, kWidth, kHeight);
    arriving.frog.disturb(arriving.frog.pos.x, arriving.frog.pos.y, arriving.settings.frog, kWidth, kHeight);
    EXPECT_TRUE(arriving.frog.leave_pending);
    arriving.until(FrogState::Windup);
    EXPECT_EQ(arriving.frog.hop_pad, kLeaving);
}

// The hop starts when the wind-up ends; with no pad at the far end the frog
// lands exactly where it aimed.
TEST(FrogHop, LastsHopSecondsPerTwentyPointsWithinOneAndTwoPointTwoTimes) {
    struct Case {
        double distance, duration;
    };
    // The duration is 0.5 s × distance / 20, with the factor held between 1 and 2.2. 10 points
    // give 0.5 and are raised to 1, so 0.5 s; 30 give 1.5, so 0.75 s; 44 give 2.2, so 1.1 s;
    // longer hops take no more time.
    for (const Case c : {Case{0, 0.5}, Case{10, 0.5}, Case{20, 0.5}, Case{30, 0.75}, Case{44, 1.1}, Case{50, 1.1},
                         Case{500, 1.1}}) {
        Pond pond(pond_with({}));
        auto& f = pond.frog;
        // Sets up by hand a wind-up that has just run out. A `hop_pad` of -1 means a hop to a bare
        // point, which is not the same as kLeaving.
        f.state = FrogState::Windup;
        f.state_duration = 0.28;
        f.state_time = 0.28;
        f.hop_pad = -1;
        f.pos = {100, 100};
        f.jump_to = {100 + c.distance, 100};
        // A step of no time lets the update change state without moving the frog, so `jump_from`
        // is still the starting point.
        pond.step(0);
        ASSERT_EQ(f.state, FrogState::Hop) << c.distance;
        EXPECT_EQ(f.jump_duration, c.duration) << c.distance;
        EXPECT_EQ(f.jump_from, (Vec2{100, 100}));
    }

    // A 50-point hop: in the air for 1.1 s, seen in steps of 1/16 s.
    Pond pond(pond_with({}));
    auto& f = pond.frog;
    f.state = FrogState::Windup;
    f.state_time = f.state_duration;
    f.hop_pad = -1;
    f.pos = {100, 100};
    f.jump_to = {150, 100};
    pond.step(0);
    int steps = 0;
    // The limit of 100 steps ends the loop if the hop never does.
    while (f.state == FrogState::Hop && steps < 100) {
        pond.step(0.0625);
        ++steps;
    }
    EXPECT_EQ(steps, 18); // 17/16 s < 1.1 s ≤ 18/16 s
    EXPECT_EQ(f.state, FrogState::Sit);
    EXPECT_EQ(f.pos, (Vec2{150, 100}));
}

TEST(FrogHop, GoesOnlyToAnotherPadInRange) {
    Pond pond(pond_with({leaf(200, 100, 20), leaf(270, 100, 20), leaf(270.5, 100, 20), leaf(100, 100, 20)}));
    pond.sit_on(0);
    // The offset is drawn anew on each call, so repeating it tries many seats. A call during a
    // wind-up just plans the hop again, with no step needed in between.
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(pond.frog.begin_hop(70));
        // The frog's own pad, at distance 0, is never chosen.
        EXPECT_EQ(pond.frog.hop_pad, 1); // 70 away: in range; 70.5 and 100 are not
        const auto& to = pond.frog.pads[1];
        EXPECT_EQ(pond.frog.jump_to, (Vec2{to.centre.x + pond.frog.hop_offset.x * to.rx,
                                           to.centre.y + pond.frog.hop_offset.y * to.ry}));
        const double r = std::hypot(pond.frog.hop_offset.x, pond.frog.hop_offset.y);
        // The offset was built from a length and an angle, so recomputing its length may fall a
        // rounding error short of 0.1.
        EXPECT_GE(r, 0.1 - 1e-12);
        EXPECT_LT(r, 0.45);
    }
    // The only other pad within reach is 70 away, so a range just below that leaves no target and
    // the call fails.
    EXPECT_FALSE(pond.frog.begin_hop(69.9));
    // A frog without a pad cannot begin a hop, however large the range.
    pond.frog.pad = -1;
    EXPECT_FALSE(pond.frog.begin_hop(1000));
}

// A whole pond's worth of visits: the frog comes, hops, leaves and comes
// back; it never starts a hop in the last 3 s of its stay, splashes once per
// visit and stays inside the pond.
TEST(FrogVisit, HopsAroundAndLeavesAgainAndAgain) {
    Settings s = pond_with({leaf(100, 80, 20), leaf(150, 90, 18), leaf(200, 120, 22), leaf(250, 100, 16),
                            leaf(300, 150, 20), leaf(350, 180, 20), leaf(420, 200, 25)});
    // These are minutes: waits of 3 to 12 s and stays of 30 to 90 s, so that many visits fit into
    // the run.
    s.frog.visit_minutes = {0.05, 0.2};
    s.frog.stay_minutes = {0.5, 1.5};
    s.frog.hop_interval_seconds = {1, 3};
    s.frog.blink_seconds = {0.5, 1};
    s.frog.look_around_seconds = {0.5, 1};
    Pond pond(s);
    int splashes = 0;
    int arrivals = 0;
    int hops = 0;
    FrogState last = pond.frog.state;
    // 20 minutes at 30 steps a second. A visit with its wait lasts under two minutes, so the
    // minimum of 5 arrivals below leaves plenty of room.
    for (int i = 0; i < 30 * 60 * 20; ++i) {
        // A reference to the live frog: after the step below it shows the new state, while `last`
        // still holds the one before.
        const auto& f = pond.frog;
        if (const auto splash = pond.step()) {
            ++splashes;
            EXPECT_EQ(*splash, f.leave_target);
            EXPECT_EQ(f.pos, f.leave_target);
        }
        if (last == FrogState::None && f.state == FrogState::Arrive) ++arrivals;
        // `hop_pad` tells a hop from a departure, as both begin by going from sitting to winding
        // up.
        if (last == FrogState::Sit && f.state == FrogState::Windup && f.hop_pad >= 0) {
            ++hops;
            ASSERT_GT(f.leave_at - f.clock, 3);
        }
        if (f.present()) {
            ASSERT_TRUE(std::isfinite(f.pos.x) && std::isfinite(f.pos.y));
            ASSERT_GE(f.pos.x, 0);
            ASSERT_LE(f.pos.x, kWidth);
            ASSERT_GE(f.pos.y, 0);
            ASSERT_LE(f.pos.y, kHeight);
            ASSERT_LE(f.blink_until, f.clock + 0.14);
        }
        last = f.state;
    }
    EXPECT_GE(arrivals, 5);
    EXPECT_GE(hops, 10);
    // The last visit may still be under way when the loop ends, so there can be one splash fewer
    // than arrivals.
    EXPECT_GE(splashes, arrivals - 1);
    EXPECT_LE(splashes, arrivals);
}

TEST(FrogLeave, TowardTheEdgeLandsTwoPointsInside) {
    // Each tap is 10 points from the frog on the side away from the edge, driving it outwards. The
    // full leap of 16 would go too far: from x 470 it would reach 486 and is held to 480 - 2 =
    // 478; with the home area ending at 240, 235 + 16 = 251 is held to 238.
    struct Case {
        Vec2 from;
        Vec2 tap;
        std::optional<area::Rect> home;
        Vec2 lands;
    };
    const Case cases[] = {
        {{470, 135}, {460, 135}, std::nullopt, {478, 135}},
        {{10, 135}, {20, 135}, std::nullopt, {2, 135}},
        {{240, 5}, {240, 15}, std::nullopt, {240, 2}},
        {{240, 260}, {240, 250}, std::nullopt, {240, 268}},
        {{235, 135}, {225, 135}, area::Rect{0, 0, 240, 270}, {238, 135}},
    };
    for (const Case& c : cases) {
        Pond pond(pond_with({}));
        pond.frog.home = c.home;
        pond.frog.state = FrogState::Sit;
        pond.frog.pos = c.from;
        pond.frog.leave_at = 1000;
        // The clock starts at 0, so none of these timers can run out before the leap is over.
        pond.frog.next_blink = pond.frog.next_look = pond.frog.next_hop = 1000;
        pond.frog.disturb(c.tap.x, c.tap.y, pond.settings.frog, kWidth, kHeight);
        std::optional<Vec2> splash;
        // Stops at the first splash. Wind-up and leap take 0.08 + 0.42 = 0.5 s, well within these
        // 2 s.
        for (int i = 0; i < 60 && !splash; ++i) splash = pond.step();
        ASSERT_TRUE(splash) << c.from.x << ", " << c.from.y;
        EXPECT_EQ(*splash, c.lands) << c.from.x << ", " << c.from.y;
        EXPECT_EQ(pond.frog.state, FrogState::Swim);
        EXPECT_EQ(alive(pond.ripples, RippleKind::Touch), 5u);
        EXPECT_EQ(alive(pond.ripples, RippleKind::Mouth), 1u);
    }
}

TEST(FrogLeave, AtTheEndOfTheStayLeapsStraightOutOfThePadAndSwimsOff) {
    Pond pond(pond_with({leaf(200, 100, 20)}));
    pond.sit_on(0);
    auto& f = pond.frog;
    // The offset is scaled by rx 20 and ry 10 to give the place (6, 4), but the way out follows
    // the offset itself, as if the pad were a full circle: (0.3, 0.4) × 20 = (6, 8), or (0.6, 0.8)
    // at length 1.
    f.sit_offset = {0.3, 0.4}; // (6, 4) from the centre; straight out is (6, 8)
    // Falls within the next step of 1/30 s, so that single step ends the stay.
    f.leave_at = f.clock + 0.01;
    pond.step();
    ASSERT_EQ(f.state, FrogState::Windup);
    EXPECT_EQ(f.state_duration, 0.28);
    // sit_on had put the frog at the pad's centre; the step moves it to the place its offset
    // gives.
    EXPECT_EQ(f.pos, (Vec2{206, 104}));
    EXPECT_NEAR(f.leave_target.x, 206 + 16 * 0.6, 1e-12);
    EXPECT_NEAR(f.leave_target.y, 104 + 16 * 0.8, 1e-12);

    std::optional<Vec2> splash;
    for (int i = 0; i < 60 && !splash; ++i) splash = pond.step();
    ASSERT_TRUE(splash);
    // The frog swims on in the direction of its leap.
    EXPECT_NEAR(f.swim_dir.x, 0.6, 1e-12);
    EXPECT_NEAR(f.swim_dir.y, 0.8, 1e-12);
    // 5 points a second for 0.9 s, and it is gone until its next visit.
    const Vec2 at = f.pos;
    pond.step(0.0625);
    EXPECT_NEAR(f.pos.x - at.x, 5 * 0.0625 * 0.6, 1e-12);
    EXPECT_NEAR(f.pos.y - at.y, 5 * 0.0625 * 0.8, 1e-12);
    // With the step before, 14 steps of 1/16 s make 0.875 s, just short of 0.9 s; the fifteenth
    // ends the swim.
    for (int i = 0; i < 13; ++i) pond.step(0.0625);
    EXPECT_EQ(f.state, FrogState::Swim);
    EXPECT_EQ(f.state_time, 0.875);
    pond.step(0.0625);
    EXPECT_FALSE(f.present());
    EXPECT_GE(f.next_arrival, f.clock + 6 * 60);
    EXPECT_LE(f.next_arrival, f.clock + 15 * 60);
}

TEST(FrogPadsRebuilt, APadGoneDuringAHopLeavesTheFrogSittingWhereItLanded) {
    Pond pond(pond_with({leaf(200, 100, 20), leaf(240, 100, 20)}));
    pond.sit_on(0);
    ASSERT_TRUE(pond.frog.begin_hop(70));
    pond.until(FrogState::Hop);
    // Nothing tells the frog of the change; the next update has to notice it and rebuild the pads.
    pond.settings.lotus.visible_leaf_count = 1; // leaf 1, the target, goes
    pond.step();
    EXPECT_EQ(pond.frog.hop_pad, -1);
    // Counted before the landing, so that the equal count afterwards shows that landing without a
    // pad makes no ripple.
    const std::size_t mouths = alive(pond.ripples, RippleKind::Mouth);
    pond.until(FrogState::Sit);
    const Vec2 landed = pond.frog.pos;
    // With its pad gone, the frog keeps the landing point it aimed at when it set off.
    EXPECT_EQ(landed, pond.frog.jump_to);
    EXPECT_EQ(pond.frog.pad, -1);
    EXPECT_EQ(alive(pond.ripples, RippleKind::Mouth), mouths);

    // It stays there, without a pad, hopping nowhere, until its stay ends.
    pond.frog.next_hop = pond.frog.clock;
    for (int i = 0; i < 90; ++i) pond.step();
    EXPECT_EQ(pond.frog.state, FrogState::Sit);
    EXPECT_EQ(pond.frog.pos, landed);
    // 3 s after the failed attempt the next is still at least 7 s away, so the hop is put off and
    // not tried again on every step.
    EXPECT_GE(pond.frog.next_hop, pond.frog.clock + 7);
    pond.frog.leave_at = pond.frog.clock;
    pond.step();
    EXPECT_EQ(pond.frog.state, FrogState::Windup);
    EXPECT_EQ(pond.frog.hop_pad, kLeaving);
}

TEST(FrogPadsRebuilt, APadGoneUnderASittingFrogMakesItLeaveAtOnce) {
    Pond pond(pond_with({leaf(200, 100, 20), leaf(240, 100, 20)}));
    pond.sit_on(1);
    pond.settings.lotus.visible_leaf_count = 1;
    // Losing the pad under it startles a sitting frog into the short 0.08 s wind-up on the same
    // step, unlike one that lost its target in the air and may stay on.
    pond.step();
    EXPECT_EQ(pond.frog.pad, -1);
    EXPECT_EQ(pond.frog.state, FrogState::Windup);
    EXPECT_EQ(pond.frog.state_duration, 0.08);
    EXPECT_EQ(pond.frog.hop_pad, kLeaving);
}

// Leaves 0 (narrow, far off), 1 (the target) and 2 (the start): raising or
// lowering minPadRadius takes leaf 0 out of the pad list or puts it back,
// so every index shifts while the frog is winding up or in the air.
TEST(FrogPadsRebuilt, AListRebuiltMidHopLandsTheFrogOnThePadItAimedAt) {
    struct Case {
        const char* what;
        double min_before, min_after;
        FrogState rebuilt_in;
    };
    const Case cases[] = {
        {"pad dropped before both, in the air", 12, 15, FrogState::Hop},
        {"pad added before both, in the air", 15, 12, FrogState::Hop},
        {"pad dropped before both, winding up", 12, 15, FrogState::Windup},
        {"pad added before both, winding up", 15, 12, FrogState::Windup},
    };
    for (const Case& c : cases) {
        // Leaf 0 has radius 13, so it is a pad at a minimum of 12 but not at 15. Going from 12 to
        // 15 moves the target from index 1 to 0 and the start from 2 to 1; going from 15 to 12
        // does the reverse.
        Pond pond(pond_with({leaf(100, 135, 13), leaf(200, 135, 20), leaf(240, 135, 20)}));
        pond.settings.frog.min_pad_radius = c.min_before;
        pond.sit_on(2);
        ASSERT_TRUE(pond.frog.begin_hop(70)) << c.what;
        // The seat is drawn when the hop begins and must outlast the rebuild, as it fixes the
        // landing place checked at the end.
        const Vec2 offset = pond.frog.hop_offset;
        if (c.rebuilt_in == FrogState::Hop) pond.until(FrogState::Hop);
        pond.settings.frog.min_pad_radius = c.min_after;
        pond.step();
        ASSERT_GE(pond.frog.hop_pad, 0) << c.what;
        // Both indices have to be carried over by leaf number; if they were kept as they are, they
        // would point to another pad or past the end of the list.
        EXPECT_EQ(pond.frog.pads[static_cast<std::size_t>(pond.frog.hop_pad)].leaf_index, 1u) << c.what;
        EXPECT_EQ(pond.frog.pads[static_cast<std::size_t>(pond.frog.pad)].leaf_index, 2u) << c.what;
        pond.until(FrogState::Sit);
        ASSERT_GE(pond.frog.pad, 0) << c.what;
        EXPECT_EQ(pond.frog.pads[static_cast<std::size_t>(pond.frog.pad)].leaf_index, 1u) << c.what;
        EXPECT_EQ(pond.frog.pos, (Vec2{200 + offset.x * 20, 135 + offset.y * 10})) << c.what;
    }
}

TEST(FrogBump, ReachesOnlyASittingFrogOnTheBumpedLeaf) {
    struct Case {
        const char* what;
        FrogState state;
        std::size_t leaf;
        double strength;
        bool enabled;
        bool reached;
    };
    // 0.15 is the smallest bump that counts and is itself included; a NaN strength counts as too
    // weak.
    const Case cases[] = {
        {"sitting on it", FrogState::Sit, 1, 0.15, true, true},
        {"another leaf", FrogState::Sit, 0, 1, true, false},
        {"too weak", FrogState::Sit, 1, 0.1499, true, false},
        {"no strength", FrogState::Sit, 1, nan, true, false},
        {"winding up", FrogState::Windup, 1, 1, true, false},
        {"disabled", FrogState::Sit, 1, 1, false, false},
    };
    for (const Case& c : cases) {
        Pond pond(pond_with({leaf(100, 100, 20), leaf(200, 100, 20)}));
        // With no chance of a startle, a bump that reaches the frog only makes it wobble, so its
        // state has to stay as it was.
        pond.settings.frog.bump_startle_chance = 0;
        pond.settings.frog.enabled = c.enabled;
        pond.sit_on(1);
        pond.frog.clock = 42;
        // Must come after sit_on, which sets the state to sitting.
        pond.frog.state = c.state;
        const bool reached = pond.frog.bump_pad(c.leaf, Vec2{190, 100}, pond.settings.frog, c.strength, kWidth,
                                                kHeight);
        EXPECT_EQ(reached, c.reached) << c.what;
        EXPECT_EQ(pond.frog.state, c.state) << c.what;
        // The time of a bump is the frog's clock at that moment, here 42, and stays -1 when the
        // bump is ignored.
        EXPECT_EQ(pond.frog.bump_time, c.reached ? 42 : -1) << c.what;
        if (c.reached) {
            EXPECT_EQ(pond.frog.wobble_duration, 0.6);
            EXPECT_EQ(pond.frog.bump_strength, 0.15);
        }
    }
}

TEST(FrogBump, AHardBumpStartlesTheFrogIntoAHopOrAway) {
    int hops = 0;
    int leaves = 0;
    // The draws decide between a hop and a departure, so many seeds are tried and both have to
    // occur. They start at 1 because an xorshift generator with a state of 0 yields nothing but
    // zeros.
    for (std::uint32_t seed = 1; seed <= 40; ++seed) {
        Pond pond(pond_with({leaf(200, 100, 20), leaf(240, 100, 20)}));
        pond.frog.rng.state = seed;
        pond.settings.frog.bump_startle_chance = 1; // strength 1.5 beats every draw
        pond.sit_on(0);
        EXPECT_TRUE(pond.frog.bump_pad(0, Vec2{190, 100}, pond.settings.frog, 7, kWidth, kHeight));
        // The strength of 7 is cut to 1.5.
        EXPECT_EQ(pond.frog.bump_strength, 1.5);
        // sit_on had put the next hop 1000 s ahead; a time this near shows that the startle set it
        // anew.
        EXPECT_LT(pond.frog.next_hop, pond.frog.clock + 71);
        ASSERT_EQ(pond.frog.state, FrogState::Windup);
        // A startled hop keeps the ordinary 0.28 s wind-up; only a departure uses the short one.
        if (pond.frog.hop_pad == 1) {
            ++hops;
            EXPECT_EQ(pond.frog.state_duration, 0.28);
        } else {
            ++leaves;
            EXPECT_EQ(pond.frog.hop_pad, kLeaving);
            EXPECT_EQ(pond.frog.state_duration, 0.08);
            EXPECT_GT(pond.frog.leave_target.x, pond.frog.pos.x); // away from the bump at x 190
        }
    }
    EXPECT_GT(hops, 0);
    EXPECT_GT(leaves, 0);

    // No other pad to hop to and no point given: away from the pad's centre.
    Pond alone(pond_with({leaf(200, 100, 20)}));
    alone.settings.frog.bump_startle_chance = 1;
    alone.sit_on(0);
    // Moves the frog 10 points to the right of the centre, so that there is a direction away from
    // it: 210 + 16 = 226. No step may come between, as it would set the position again from the
    // offset.
    alone.frog.pos = {210, 100};
    EXPECT_TRUE(alone.frog.bump_pad(0, std::nullopt, alone.settings.frog, 2, kWidth, kHeight));
    EXPECT_EQ(alone.frog.hop_pad, kLeaving);
    EXPECT_EQ(alone.frog.leave_target, (Vec2{226, 100}));
}

TEST(FrogRefresh, MarksThePadsStaleAndSchedulesAnAbsentOrDisabledFrog) {
    struct Case {
        const char* what;
        bool present;
        bool enabled;
        bool rescheduled;
    };
    const Case cases[] = {
        {"enabled and present", true, true, false},
        {"enabled and absent", false, true, true},
        {"disabled and present", true, false, true},
        {"disabled and absent", false, false, true},
    };
    for (const Case& c : cases) {
        Pond pond(pond_with({leaf(200, 100, 20)}));
        pond.sit_on(0);
        pond.frog.clock = 100;
        pond.frog.bump_time = 99;
        pond.frog.leave_pending = true;
        pond.frog.next_arrival = 5;
        if (!c.present) pond.frog.state = FrogState::None;
        pond.settings.frog.enabled = c.enabled;
        // A copy taken before the call repeats the draw for the next arrival, which has to be the
        // first one that refresh makes.
        XorShift32 rng = pond.frog.rng;
        pond.frog.refresh(pond.settings.frog);
        EXPECT_FALSE(pond.frog.pads_valid) << c.what;
        EXPECT_EQ(pond.frog.present(), c.present && c.enabled) << c.what;
        // The generator is used only in the rows that expect a new time; a present, enabled frog
        // keeps the 5 set above.
        EXPECT_EQ(pond.frog.next_arrival, c.rescheduled ? 100 + 60 * rng.range(6, 15) : 5) << c.what;
        if (c.present && !c.enabled) {
            // Taking away a present frog also clears its bump and any waiting departure, so
            // neither carries over into the next visit.
            EXPECT_EQ(pond.frog.bump_time, -1) << c.what;
            EXPECT_FALSE(pond.frog.leave_pending) << c.what;
        }
    }
}

TEST(FrogView, IsWrittenOnlyWhileTheFrogIsInThePond) {
    Pond pond(pond_with({leaf(200, 100, 20)}));
    view::FrogView view;
    // A marker value: it must still be there after a call that finds no frog and returns false.
    view.lift = 7;
    EXPECT_FALSE(pond.frog.write_view(view));
    EXPECT_EQ(view.lift, 7);

    // The address of the view's text. Finding it unchanged after each write shows that the state
    // name is put into the same memory and not into a new block.
    const char* room = view.state.data();
    pond.frog.begin_arrival(pond.settings, kWidth, kHeight);
    // Moves the frog, so that its previous and current positions differ and a mix-up between them
    // would show.
    pond.step(0.1);
    // The bump and blink values are set by hand to differ from one another, so a field copied into
    // the wrong place would be noticed.
    pond.frog.bump_time = 3;
    pond.frog.wobble_duration = 0.6;
    pond.frog.bump_strength = 0.7;
    pond.frog.blink_until = 2;
    ASSERT_TRUE(pond.frog.write_view(view));
    const auto& f = pond.frog;
    EXPECT_EQ(view.state, "arrive");
    EXPECT_EQ(view.state.data(), room);
    EXPECT_EQ(view.prev_pos, f.prev_pos);
    EXPECT_EQ(view.pos, f.pos);
    EXPECT_NE(view.pos, view.prev_pos);
    EXPECT_EQ(view.lift, f.lift);
    EXPECT_EQ(view.heading, f.heading);
    EXPECT_EQ(view.clock, f.clock);
    EXPECT_EQ(view.state_time, f.state_time);
    EXPECT_EQ(view.jump_elapsed, f.jump_elapsed);
    EXPECT_EQ(view.jump_duration, f.jump_duration);
    EXPECT_EQ(view.state_duration, f.state_duration);
    EXPECT_EQ(view.blink_until, 2);
    EXPECT_EQ(view.bump_time, 3);
    EXPECT_EQ(view.wobble_duration, 0.6);
    EXPECT_EQ(view.bump_strength, 0.7);

    for (const FrogState state : {FrogState::Sit, FrogState::Windup, FrogState::Hop, FrogState::Leap,
                                  FrogState::Swim}) {
        // Only the state is changed, which is enough to check that the name of each state the frog
        // can be present in fits into the same buffer.
        pond.frog.state = state;
        ASSERT_TRUE(pond.frog.write_view(view));
        EXPECT_EQ(view.state, state_name(state));
        EXPECT_EQ(view.state.data(), room);
    }
}

} // namespace
} // namespace pond_sim::frog
