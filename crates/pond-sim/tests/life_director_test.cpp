// The visitor director: when the next visitor comes, and which.

#include "pond_sim/life_director.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pond_sim::life_director {
namespace {

// Steps a visitor director by hand and checks at which call it names a visitor, and which kind.
// While nobody is visiting or being greeted and the director is on, `update` draws a countdown if
// none is armed, runs it down by the step and picks a kind once it reaches 0. What lasts between
// calls sits in the director's own fields and in the generator passed in, so one extra draw would
// change everything after it. The tests replay copies of that generator to predict the results.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Equal weights and both kinds on, so neither is favoured. Passing 0 minutes gives the shortest
// wait, one second, which the later tests use to reach a visit in few steps.
DirectorConfig both_kinds(double minutes) {
    return {.ball_weight = 1.0,
            .goose_weight = 1.0,
            .minutes_between = minutes,
            .ball_enabled = true,
            .goose_enabled = true,
            .enabled = true};
}

// The countdown a fresh draw from `rng` gives.
double drawn_countdown(XorShift32 rng, double minutes) {
    // The generator is passed by value, so looking ahead here does not advance the caller's.
    const double u = rng.next_f64();
    // The factor runs from 0.75 up to just under 1.25, so 6 minutes give 270 to 450 seconds. If
    // `minutes` is NaN, fmax returns its other argument, which gives the one-second minimum.
    // Results are compared exactly, so this must round just as the director does.
    return std::fmax(minutes * 60.0 * (1.0 + 0.25 * (2.0 * u - 1.0)), 1.0);
}

TEST(VisitorDirector, DrawsTheIntervalWithinAQuarterOfMinutesBetween) {
    for (const std::uint32_t seed : {1u, 7u, 0xDEADBEEFu, 0x7A15E0F1u}) {
        SCOPED_TRACE(seed);
        VisitorDirector director;
        XorShift32 rng{seed};
        // This has to be worked out before `update`, which advances the same generator.
        const double expected = drawn_countdown(rng, 6);
        EXPECT_EQ(director.update(false, false, both_kinds(6), rng, 0.5), VisitorKind::None);
        EXPECT_TRUE(director.armed);
        // The call that draws the countdown also takes its own step off it.
        EXPECT_EQ(director.countdown, expected - 0.5);
        EXPECT_GE(expected, 270.0);
        EXPECT_LT(expected, 450.0);
        // An armed countdown only runs down: no new draw.
        const std::uint32_t state = rng.state;
        director.update(false, false, both_kinds(6), rng, 1.0);
        EXPECT_EQ(rng.state, state);
        EXPECT_EQ(director.countdown, expected - 0.5 - 1.0);
    }
}

// Zero, negative and unmeasurable intervals all wait exactly one second.
TEST(VisitorDirector, NoIntervalWaitsExactlyOneSecond) {
    for (const double minutes : {0.0, -0.0, -3.0, -1e300, kNaN, 0.001}) {
        SCOPED_TRACE(minutes);
        VisitorDirector director;
        XorShift32 rng{11};
        // A step of 0 arms the director without using up any time, so the drawn value can be read
        // as it is. Even 0.001 minutes, at most 0.075 seconds, is raised to 1.
        EXPECT_EQ(director.update(false, false, both_kinds(minutes), rng, 0), VisitorKind::None);
        EXPECT_EQ(director.countdown, 1.0);
        EXPECT_EQ(director.update(false, false, both_kinds(minutes), rng, 0.5), VisitorKind::None);
        EXPECT_EQ(director.countdown, 0.5);
        // The countdown reaches exactly 0 here, and the visitor comes in that same call, not one
        // step later.
        EXPECT_NE(director.update(false, false, both_kinds(minutes), rng, 0.5), VisitorKind::None);
    }
}

TEST(VisitorDirector, SwitchedOffLeavesTheCountdownAlone) {
    VisitorDirector director;
    XorShift32 rng{3};
    director.update(false, false, both_kinds(1), rng, 2.0);
    const double countdown = director.countdown;
    const std::uint32_t state = rng.state;

    DirectorConfig off = both_kinds(1);
    off.enabled = false;
    // A one-minute interval is at most 75 seconds, so these 100 seconds would have ended it if
    // time still ran while switched off.
    for (int k = 0; k < 100; ++k) EXPECT_EQ(director.update(false, false, off, rng, 1.0), VisitorKind::None);
    EXPECT_EQ(director.countdown, countdown);
    EXPECT_TRUE(director.armed);
    EXPECT_EQ(rng.state, state);

    // Switched on again, the old countdown runs on without a new draw.
    director.update(false, false, both_kinds(1), rng, 1.0);
    EXPECT_EQ(director.countdown, countdown - 1.0);
    EXPECT_EQ(rng.state, state);
}

TEST(VisitorDirector, GreetingHoldsTheCountdown) {
    VisitorDirector director;
    XorShift32 rng{3};
    director.update(false, false, both_kinds(1), rng, 2.0);
    const double countdown = director.countdown;
    // The second argument says that a greeting is going on. The countdown is paused, not drawn
    // again, so it carries on from the same value afterwards.
    EXPECT_EQ(director.update(false, true, both_kinds(1), rng, 30.0), VisitorKind::None);
    EXPECT_EQ(director.countdown, countdown);
}

TEST(VisitorDirector, NoEligibleKindWaitsAtZeroThenBringsTheFirstEnabled) {
    VisitorDirector director;
    XorShift32 rng{5};
    DirectorConfig none = both_kinds(0);
    none.ball_enabled = false;
    none.goose_enabled = false;
    // The wait is one second, so 0.3 remains after this step and the next one goes past the end.
    EXPECT_EQ(director.update(false, false, none, rng, 0.7), VisitorKind::None);
    EXPECT_EQ(director.update(false, false, none, rng, 0.7), VisitorKind::None);  // expired
    // The rest is held at 0 instead of going negative, and the director stays armed. It therefore
    // needs no new draw and can act as soon as a kind becomes eligible.
    EXPECT_EQ(director.countdown, 0.0);
    EXPECT_TRUE(director.armed);
    EXPECT_EQ(director.update(false, false, none, rng, 0.7), VisitorKind::None);
    EXPECT_EQ(director.countdown, 0.0);

    // A weight of 0 makes an enabled kind ineligible too.
    DirectorConfig weightless = both_kinds(0);
    weightless.ball_weight = 0;
    weightless.goose_weight = 0;
    EXPECT_EQ(director.update(false, false, weightless, rng, 0.7), VisitorKind::None);

    DirectorConfig goose = none;
    goose.goose_enabled = true;
    // Even a short step is enough, because the wait was already over. Naming a visitor clears
    // `armed`, which leaves the next interval to be drawn after the visit.
    EXPECT_EQ(director.update(false, false, goose, rng, 1.0 / 30), VisitorKind::Goose);
    EXPECT_FALSE(director.armed);
    EXPECT_EQ(director.last, VisitorKind::Goose);
}

// The first visitor is an even draw; then ball and goose take turns, and
// each visit's end draws the next interval.
TEST(VisitorDirector, VisitsAlternateWhenBothAreEligible) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 99u}) {
        SCOPED_TRACE(seed);
        VisitorDirector director;
        XorShift32 rng{seed};
        XorShift32 replay = rng;
        // The countdown uses the first draw and the choice the second, so a draw below 0.5 means
        // the ball. Later visits alternate, so only the first has to be predicted.
        replay.next_f64();  // the countdown
        const VisitorKind first = replay.next_f64() * 2.0 - 1.0 < 0 ? VisitorKind::Ball : VisitorKind::Goose;

        std::vector<VisitorKind> visits;
        const DirectorConfig config = both_kinds(0);
        // Each wait is four steps of 0.25, so six visits need far fewer than 400; the bound only
        // stops a director that never brings anyone.
        for (int step = 0; step < 400 && visits.size() < 6; ++step) {
            const VisitorKind kind = director.update(false, false, config, rng, 0.25);
            if (kind == VisitorKind::None) continue;
            visits.push_back(kind);
            // The visitor stays a while; the countdown stands still.
            for (int k = 0; k < 10; ++k) EXPECT_EQ(director.update(true, false, config, rng, 0.25), VisitorKind::None);
            EXPECT_TRUE(director.was_present);
        }
        ASSERT_EQ(visits.size(), 6u);
        EXPECT_EQ(visits[0], first);
        for (std::size_t k = 1; k < visits.size(); ++k) EXPECT_NE(visits[k], visits[k - 1]);
    }
}

TEST(VisitorDirector, OnlyTheEnabledKindComesAfterAVisitOfTheOther) {
    VisitorDirector director;
    // These two fields set up a goose visit that is about to end. Taking turns would call for the
    // ball, but it is switched off, so the goose comes twice in a row.
    director.last = VisitorKind::Goose;
    director.was_present = true;
    XorShift32 rng{8};
    DirectorConfig goose_only = both_kinds(0);
    goose_only.ball_enabled = false;
    // The goose has just left: a fresh one-second countdown.
    EXPECT_EQ(director.update(false, false, goose_only, rng, 0.5), VisitorKind::None);
    EXPECT_EQ(director.countdown, 0.5);
    EXPECT_EQ(director.update(false, false, goose_only, rng, 0.5), VisitorKind::Goose);
}

TEST(VisitorDirector, WeightsShareTheFirstPick) {
    // A goose weight of 0 leaves only the ball however the draw falls.
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u, 5u, 6u}) {
        VisitorDirector director;
        XorShift32 rng{seed};
        DirectorConfig config = both_kinds(0);
        config.goose_weight = 0;
        // One step of a whole second draws the one-second wait, ends it and picks a kind, all in a
        // single call.
        EXPECT_EQ(director.update(false, false, config, rng, 1.0), VisitorKind::Ball);
    }
    // Over many seeds both kinds come first about as often.
    int balls = 0;
    // An even split would give 200 balls. The seeds are fixed, so the count is the same on each
    // run and the wide bounds are not there to absorb chance failures.
    for (std::uint32_t seed = 1; seed <= 400; ++seed) {
        VisitorDirector director;
        XorShift32 rng{seed};
        balls += director.update(false, false, both_kinds(0), rng, 1.0) == VisitorKind::Ball ? 1 : 0;
    }
    EXPECT_GT(balls, 150);
    EXPECT_LT(balls, 250);
}

// A visit brought from outside the director clears `armed`; when that
// visitor leaves, a fresh countdown is drawn.
TEST(VisitorDirector, ADepartureDrawsAFreshCountdown) {
    VisitorDirector director;
    XorShift32 rng{21};
    director.update(false, false, both_kinds(2), rng, 1.0);
    director.armed = false;  // summoned by hand
    // The director only notes that somebody is there and draws nothing, so the countdown predicted
    // after this call still matches the generator.
    director.update(true, false, both_kinds(2), rng, 1.0);
    const double expected = drawn_countdown(rng, 2);
    EXPECT_EQ(director.update(false, false, both_kinds(2), rng, 1.0), VisitorKind::None);
    EXPECT_EQ(director.countdown, expected - 1.0);
    EXPECT_TRUE(director.armed);
    EXPECT_FALSE(director.was_present);
}

TEST(VisitorDirector, ADepartureWhileSwitchedOffWaitsToDraw) {
    VisitorDirector director;
    XorShift32 rng{21};
    director.update(true, false, both_kinds(2), rng, 1.0);
    DirectorConfig off = both_kinds(2);
    off.enabled = false;
    const std::uint32_t state = rng.state;
    // The departure is noted even while switched off, but the draw is put off. With `armed` still
    // false, the first update after switching on draws the interval and starts it.
    EXPECT_EQ(director.update(false, false, off, rng, 1.0), VisitorKind::None);
    EXPECT_FALSE(director.armed);
    EXPECT_FALSE(director.was_present);
    EXPECT_EQ(rng.state, state);
    const double expected = drawn_countdown(rng, 2);
    director.update(false, false, both_kinds(2), rng, 1.0);
    EXPECT_EQ(director.countdown, expected - 1.0);
}

} // namespace
} // namespace pond_sim::life_director
