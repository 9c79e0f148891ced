/*
 * Checks the fixed pool of ripples that touches, koi, the goose kind and rain share. Both emit and
 * update first fit the pool to the settings they are given; emit then fills slots for one event,
 * while update ages the ripples, ends those past their lifetime and lets rain fall when rain_level
 * is above zero. When no slot is free, or a kind has reached its own maximum, a ripple already in
 * the pool may be replaced, and which one depends on the kinds involved. Tests often write slots
 * directly to set up such a state.
 */
#include "pond_sim/ripple_system.hpp"

#include "pond_settings/types_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace pond_sim::ripple_system {
namespace {

using pond_settings::types::Ripples;
using pond_settings::types::RippleType;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// Far outside the range of the integer types; converting it to one without a bound first is
// undefined in C++.
constexpr double huge = 1e300;

RippleType kind_settings(double maximum_active, double per_event) {
    RippleType t;
    t.maximum_active = maximum_active;
    t.ripples_per_event = per_event;
    // The gap between the ripples of one burst. A falloff of 1.0 below keeps them equally strong
    // unless a test changes it.
    t.interval_seconds = 0.1;
    t.initial_strength = 1.0;
    t.strength_falloff = 1.0;
    t.lifetime = 2.0;
    return t;
}

// A pool of `slots` with one ripple per event of every kind, up to 16 alive
// of each, and no rain limits.
Ripples settings(double slots) {
    Ripples r;
    r.maximum_instances = slots;
    r.types.touch = kind_settings(16, 1);
    r.types.rain = kind_settings(16, 1);
    r.types.mouth = kind_settings(16, 1);
    r.types.nibble = kind_settings(16, 1);
    r.types.goose = kind_settings(16, 1);
    r.rain_emitter.drops_per_second = 10.0;
    // Without variation, the wait between drops at full rain is exactly 1 / 10 s, so tests can
    // predict drop_timer.
    r.rain_emitter.frequency_variation = 0.0;
    r.rain_emitter.maximum_drops_per_frame = 40.0;
    r.rain_emitter.edge_margin = 10.0;
    return r;
}

Ripple alive(RippleKind kind, double age) {
    return Ripple{.x = 0, .y = 0, .age = age, .strength = 1, .kind = kind, .alive = true, .ambient = false};
}

std::vector<RippleKind> kinds(const RippleSystem& system) {
    std::vector<RippleKind> out;
    // Reads every slot, dead ones too, so it suits pools in which each slot is in use.
    for (const Ripple& r : system.slots) out.push_back(r.kind);
    return out;
}

TEST(RipplePool, SizeIsAtLeastOneAndHeldToTheEditorsBound) {
    struct Case {
        double setting;
        std::size_t size;
    };
    // Fractions are cut off, so 64.7 gives 64. Zero, negative and NaN settings still give one
    // slot, and the top is 1024 even for infinity.
    const Case cases[] = {{0.0, 1},     {-5.0, 1},     {nan, 1},     {1.0, 1},
                          {64.7, 64},   {1024.0, 1024}, {1e12, 1024}, {std::numeric_limits<double>::infinity(), 1024}};
    for (const Case c : cases) {
        EXPECT_EQ(pool_size(settings(c.setting)), c.size) << c.setting;
        EXPECT_EQ(RippleSystem(settings(c.setting), 1).slots.size(), c.size) << c.setting;
    }
}

TEST(RipplePool, EveryOperationRefitsThePool) {
    RippleSystem system(settings(4), 1);
    // Sits in the last slot so that shrinking to two slots drops it; growing to six later must not
    // bring it back.
    system.slots[3] = alive(RippleKind::Touch, 0.5);
    system.update(settings(2), 100, 100, 0.0);
    EXPECT_EQ(system.slots.size(), 2u);
    system.emit(settings(6), RippleKind::Mouth, false, 1, 2, 1);
    ASSERT_EQ(system.slots.size(), 6u);
    // The first free slot is used, and slots added by the growth start as default ripples.
    EXPECT_EQ(system.slots[0].kind, RippleKind::Mouth);
    EXPECT_EQ(system.slots[5], Ripple{});
}

TEST(RippleEmit, BurstStartsLaterAndWeaker) {
    Ripples r = settings(8);
    r.types.touch = kind_settings(16, 3);
    r.types.touch.initial_strength = 2.0;
    r.types.touch.strength_falloff = 0.5;
    RippleSystem system(r, 1);
    system.emit(r, RippleKind::Touch, true, 30, 40, 1.5);
    // A negative age is a delay: each further ripple starts one interval of 0.1 s later.
    const double ages[] = {0.0, -0.1, -0.2};
    // The initial strength 2.0 times the event's 1.5 gives 3.0, and each further ripple is
    // multiplied by the falloff 0.5.
    const double strengths[] = {3.0, 1.5, 0.75};
    for (std::size_t i = 0; i < 3; ++i) {
        const Ripple& s = system.slots[i];
        EXPECT_TRUE(s.alive);
        EXPECT_TRUE(s.ambient);
        EXPECT_EQ(s.kind, RippleKind::Touch);
        EXPECT_EQ(s.x, 30.0);
        EXPECT_EQ(s.y, 40.0);
        EXPECT_DOUBLE_EQ(s.age, ages[i]);
        EXPECT_DOUBLE_EQ(s.strength, strengths[i]);
    }
    EXPECT_FALSE(system.slots[3].alive);
}

TEST(RippleEmit, EventSizeIsTheSmallerLimit) {
    struct Case {
        double maximum_active, per_event;
        std::size_t made;
    };
    // A limit of 2.5 gives three ripples, as 0, 1 and 2 lie below it. NaN is not treated alike on
    // both sides: as the event size it leaves the maximum in force, as the maximum it allows
    // nothing.
    const Case cases[] = {
        {2, 5, 2}, {5, 2, 2}, {0, 5, 0}, {5, 0, 0}, {5, -1, 0}, {3, nan, 3}, {nan, 3, 0}, {2.5, 9, 3},
    };
    for (const Case c : cases) {
        Ripples r = settings(16);
        r.types.nibble = kind_settings(c.maximum_active, c.per_event);
        RippleSystem system(r, 1);
        system.emit(r, RippleKind::Nibble, false, 0, 0, 1);
        std::size_t made = 0;
        for (const Ripple& s : system.slots) made += s.alive ? 1 : 0;
        EXPECT_EQ(made, c.made) << c.maximum_active << " / " << c.per_event;
    }
}

TEST(RippleEmit, AKindAtItsMaximumReusesItsOldest) {
    Ripples r = settings(4);
    r.types.touch = kind_settings(3, 1);
    RippleSystem system(r, 1);
    // Four ripples for a setting of four slots, so the refit in emit neither drops one nor adds a
    // free slot.
    system.slots = {alive(RippleKind::Touch, 1.0), alive(RippleKind::Rain, 0.5), alive(RippleKind::Rain, 0.7),
                    alive(RippleKind::Touch, 2.0)};
    // Two touches, below the maximum of 3, and no free slot: the oldest rain
    // drop goes first.
    system.emit(r, RippleKind::Touch, false, 0, 0, 1);
    EXPECT_EQ(kinds(system), (std::vector{RippleKind::Touch, RippleKind::Rain, RippleKind::Touch, RippleKind::Touch}));
    // Slot 2 was the older rain drop, 0.7 against 0.5; age 0 marks the new ripple.
    EXPECT_EQ(system.slots[2].age, 0.0);
    // Three touches now: the oldest touch is reused, not the rain.
    system.emit(r, RippleKind::Touch, false, 0, 0, 1);
    EXPECT_EQ(kinds(system), (std::vector{RippleKind::Touch, RippleKind::Rain, RippleKind::Touch, RippleKind::Touch}));
    EXPECT_EQ(system.slots[3].age, 0.0);
    // The touch of age 1.0 stays because the one in slot 3, at 2.0, was older.
    EXPECT_EQ(system.slots[0].age, 1.0);
}

TEST(RippleEmit, AKindAtItsMaximumIgnoresFreeSlots) {
    Ripples r = settings(4);
    r.types.mouth = kind_settings(1, 1);
    RippleSystem system(r, 1);
    // Slot 0 stays free on purpose: with a maximum of 1 the new mouth ripple must replace this one
    // and not add a second.
    system.slots[1] = alive(RippleKind::Mouth, 0.3);
    system.emit(r, RippleKind::Mouth, false, 7, 7, 1);
    EXPECT_EQ(system.slots[1].x, 7.0);
    EXPECT_FALSE(system.slots[0].alive);
}

TEST(RippleEmit, FullPoolStealsByClass) {
    using K = RippleKind;
    struct Case {
        K emitting;
        std::vector<Ripple> pool;
        int taken; // -1: nothing emitted
    };
    // Class comes before age, and age decides within a class. In the second row the goose at 0.2
    // goes before the nibble at 0.1, although mouth and touch are older. In the fourth, two
    // touches tie at 9 and the earlier slot is taken.
    const Case cases[] = {
        // A click takes rain, then nibble or goose, then mouth, then touch.
        {K::Touch, {alive(K::Mouth, 1), alive(K::Goose, 0.1), alive(K::Rain, 0), alive(K::Touch, 9)}, 2},
        {K::Touch, {alive(K::Mouth, 1), alive(K::Nibble, 0.1), alive(K::Goose, 0.2), alive(K::Touch, 9)}, 2},
        {K::Touch, {alive(K::Touch, 5), alive(K::Mouth, 1), alive(K::Touch, 9)}, 1},
        {K::Touch, {alive(K::Touch, 5), alive(K::Touch, 9), alive(K::Touch, 9)}, 1},
        // Rain replaces only rain.
        {K::Rain, {alive(K::Rain, 0.1), alive(K::Rain, 0.4), alive(K::Touch, 9)}, 1},
        {K::Rain, {alive(K::Touch, 1), alive(K::Mouth, 1), alive(K::Nibble, 1), alive(K::Goose, 1)}, -1},
        // The koi's own ripples never displace a click.
        {K::Mouth, {alive(K::Touch, 1), alive(K::Mouth, 0.5), alive(K::Touch, 2)}, 1},
        {K::Mouth, {alive(K::Touch, 1), alive(K::Touch, 2)}, -1},
        {K::Nibble, {alive(K::Mouth, 3), alive(K::Goose, 0.5), alive(K::Touch, 2)}, 1},
        {K::Goose, {alive(K::Mouth, 3), alive(K::Touch, 2)}, -1},
    };
    for (std::size_t n = 0; n < std::size(cases); ++n) {
        const Case& c = cases[n];
        // The setting equals the number of ripples given, so there is no free slot, and the
        // maximum of 16 per kind is not reached.
        const Ripples r = settings(static_cast<double>(c.pool.size()));
        RippleSystem system(r, 1);
        system.slots = c.pool;
        system.emit(r, c.emitting, false, 0, 0, 1);
        for (std::size_t i = 0; i < c.pool.size(); ++i) {
            if (static_cast<int>(i) == c.taken) {
                EXPECT_EQ(system.slots[i].kind, c.emitting) << "case " << n;
                EXPECT_EQ(system.slots[i].age, 0.0) << "case " << n;
            } else {
                EXPECT_EQ(system.slots[i], c.pool[i]) << "case " << n << " slot " << i;
            }
        }
    }
}

TEST(RippleEmit, HugeBurstsEnd) {
    Ripples r = settings(huge);
    // Both limits are 1e300, so counting up to them would never finish; the work has to be bounded
    // by the pool.
    r.types.touch = kind_settings(huge, huge);
    RippleSystem system(r, 1);
    system.emit(r, RippleKind::Touch, false, 0, 0, 1);
    ASSERT_EQ(system.slots.size(), max_pool_size);
    for (const Ripple& s : system.slots) EXPECT_TRUE(s.alive);
}

TEST(RippleUpdate, AgesAndEndsRipplesPastTheirLifetime) {
    Ripples r = settings(3);
    r.types.goose.lifetime = 1.0;
    RippleSystem system(r, 1);
    system.slots[0] = alive(RippleKind::Goose, 0.9);
    system.slots[1] = alive(RippleKind::Touch, 0.9);
    system.slots[1].x = 12.0;
    // Both reach 1.1, which is past the goose's lifetime of 1.0 but within the touch's 2.0.
    system.update(r, 100, 100, 0.2);
    EXPECT_FALSE(system.slots[0].alive);
    // An ended ripple keeps its last values; just the alive flag is cleared.
    EXPECT_DOUBLE_EQ(system.slots[0].age, 1.1);
    EXPECT_TRUE(system.slots[1].alive);
    EXPECT_DOUBLE_EQ(system.slots[1].age, 1.1);
    // A dead slot does not age, or it would no longer equal a default ripple.
    EXPECT_EQ(system.slots[2], Ripple{});
}

std::size_t rain_count(const RippleSystem& system) {
    std::size_t n = 0;
    for (const Ripple& s : system.slots) n += s.alive && s.kind == RippleKind::Rain ? 1 : 0;
    return n;
}

TEST(RippleRain, DropsFallInsideTheMarginsInDrawOrder) {
    Ripples r = settings(64);
    RippleSystem system(r, 0xF00D5EEDu);
    system.rain_level = 1.0;
    system.update(r, 200, 100, 0.03333333333333333);
    // 10 drops a second with no variation: one drop, then 0.1 s to wait.
    ASSERT_EQ(rain_count(system), 1u);
    // A second generator with the same seed replays the draws, so x must be drawn before y and
    // nothing may be drawn ahead of them.
    XorShift32 rng{0xF00D5EEDu};
    // A draw from 0 to 1 is scaled to the width less both margins and shifted by one margin,
    // giving 10 to 190 across and 10 to 90 down.
    const double x = rng.next_f64() * (200 - 20) + 10;
    const double y = rng.next_f64() * (100 - 20) + 10;
    EXPECT_EQ(system.slots[0].x, x);
    EXPECT_EQ(system.slots[0].y, y);
    EXPECT_EQ(system.slots[0].strength, 1.0);
    EXPECT_FALSE(system.slots[0].ambient);
    // The timer loses the step's time, then gains the wait of 0.1 s for the drop that fell,
    // leaving about 0.067 s.
    EXPECT_DOUBLE_EQ(system.drop_timer, -0.03333333333333333 + 0.1);
}

TEST(RippleRain, ManyDropsAStepUpToTheLimit) {
    Ripples r = settings(64);
    r.rain_emitter.drops_per_second = 1000.0; // 34 drops are due in a step
    // Raised from 16, or the kind's own maximum would hide the count of 34.
    r.types.rain = kind_settings(64, 1);
    // A drop is due each 0.001 s, so 34 waits are needed to bring the timer from -0.0333 above
    // zero. The limit 40 lets them all through, 5 cuts them short, and 0 and NaN stop them.
    for (const auto& [limit, made] : {std::pair{40.0, 34u}, std::pair{5.0, 5u}, std::pair{0.0, 0u}, std::pair{nan, 0u}}) {
        r.rain_emitter.maximum_drops_per_frame = limit;
        RippleSystem system(r, 7);
        system.rain_level = 1.0;
        system.update(r, 200, 100, 0.03333333333333333);
        EXPECT_EQ(rain_count(system), made) << limit;
    }
}

TEST(RippleRain, LightRainIsNoSparserThanLevelPointTwelve) {
    Ripples r = settings(64);
    RippleSystem system(r, 7);
    system.rain_level = 0.01;
    system.update(r, 200, 100, 0.0);
    // The wait is divided by 0.12 and not by the level of 0.01, giving about 0.83 s instead of 10
    // s. The step has no length, so the timer holds nothing but that wait.
    EXPECT_DOUBLE_EQ(system.drop_timer, 0.1 / 0.12);
}

TEST(RippleRain, NoRainAtLevelZeroOrIntoAPoolOfOtherKinds) {
    Ripples r = settings(2);
    RippleSystem dry(r, 7);
    dry.drop_timer = -5.0;
    dry.update(r, 200, 100, 1.0);
    EXPECT_EQ(rain_count(dry), 0u);
    // Without rain the timer stands still even though a second passes and drops are overdue.
    EXPECT_EQ(dry.drop_timer, -5.0);

    RippleSystem full(r, 7);
    full.slots = {alive(RippleKind::Touch, 0), alive(RippleKind::Mouth, 0)};
    full.rain_level = 1.0;
    full.update(r, 200, 100, 0.1);
    // Drops are due but may replace only rain, so the touch and the mouth ripple both stay.
    EXPECT_EQ(kinds(full), (std::vector{RippleKind::Touch, RippleKind::Mouth}));
}

TEST(RippleKindName, NamesEveryKind) {
    EXPECT_EQ(kind_name(RippleKind::Touch), "touch");
    EXPECT_EQ(kind_name(RippleKind::Rain), "rain");
    EXPECT_EQ(kind_name(RippleKind::Mouth), "mouth");
    EXPECT_EQ(kind_name(RippleKind::Nibble), "nibble");
    EXPECT_EQ(kind_name(RippleKind::Goose), "goose");
}

} // namespace
} // namespace pond_sim::ripple_system
