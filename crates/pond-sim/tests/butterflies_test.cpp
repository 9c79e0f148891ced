// The butterflies' flight: update steps, modes, flowers, homes and views.

#include "pond_sim/butterflies.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace pond_sim::butterflies {
namespace {

using math::Vec2;
using pond_settings::types::LotusFlower;
using pond_settings::types::LotusLeaf;
using pond_settings::types::Settings;

// The pond is twice the 480 by 270 rectangle that settings positions are given in, so a spawn or
// leaf at (100, 135) lies at (200, 270) here.
constexpr double kWidth = 960;
constexpr double kHeight = 540;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

LotusLeaf leaf_at(double x, double y) {
    LotusLeaf l;
    l.x = x;
    l.y = y;
    l.radius = 20;
    return l;
}

// The offsets are added in pond units after the leaf's centre has been scaled: leaf (100, 100)
// with offset (1, -2) gives (201, 198), not (202, 196).
LotusFlower flower_on(std::size_t leaf, double dx, double dy) {
    LotusFlower f;
    f.leaf_index = leaf;
    f.offset_x = dx;
    f.offset_y = dy;
    return f;
}

// The editor's butterflies: six spawns, four shown, four flowers.
Settings editor() { return test::default_settings(); }

// Passing false makes refresh_config respawn everything and set last_time to -1, so the next
// update takes no time. Tests that need a real step first call update once to set the clock.
Butterflies spawned(const Settings& settings, double width = kWidth, double height = kHeight) {
    Butterflies all(width, height);
    all.refresh_config(settings, false);
    return all;
}

// Every butterfly far from the end of its phase.
void mid_phase(Butterflies& all) {
    // With 100 seconds to go, one step of at most 0.05 can't end the phase, so a change of mode
    // can't disturb the position, velocity or generator being checked.
    for (auto& b : all.butterflies) {
        b.mode_time = 0;
        b.mode_duration = 100;
    }
}

TEST(ButterfliesSpawn, TwoRespawnsAreIdentical) {
    const Settings settings = editor();
    ASSERT_EQ(settings.butterfly_spawns.size(), 6u);
    Butterflies a = spawned(settings);
    Butterflies b = spawned(settings);
    EXPECT_EQ(a.butterflies, b.butterflies);

    // Each butterfly's generator is its own, seeded from its index alone,
    // and has made seven draws.
    for (std::size_t i = 0; i < a.butterflies.size(); ++i) {
        // The product is taken in 64 bits and cut to 32 before the xor. For i = 1 it is
        // 0x10BD794D6, which becomes 0x0BD794D6, and the seed is then 0x95E0ED6F.
        Lcg32 own{static_cast<std::uint32_t>((i + 1) * 0x85EBCA6Bull) ^ 0x9E3779B9u};
        for (int d = 0; d < 7; ++d) own.next_u32();
        EXPECT_EQ(a.butterflies[i].rng, own) << i;
    }

    // A respawn after a while of flight starts them all over, the same way.
    for (int step = 1; step <= 300; ++step) a.update(settings, step / 30.0);
    EXPECT_NE(a.butterflies, b.butterflies);
    a.refresh_config(settings, false);
    EXPECT_EQ(a.butterflies, b.butterflies);
    EXPECT_EQ(a.last_time, -1);
}

TEST(ButterfliesSpawn, KeepMovesNothingAndAddsOrRemovesAtTheEnd) {
    Settings settings = editor();
    Butterflies all = spawned(settings);
    for (int step = 1; step <= 90; ++step) all.update(settings, step / 30.0);
    const std::vector<Butterfly> before = all.butterflies;

    settings.butterfly_spawns[0].x += 100;
    settings.butterfly_spawns[0].phase += 1;
    settings.butterfly_spawns[0].palette = 3;
    settings.butterfly_spawns.push_back({240, 135, 0.5, 2});
    all.refresh_config(settings, true);
    ASSERT_EQ(all.butterflies.size(), 7u);
    EXPECT_EQ(std::vector<Butterfly>(all.butterflies.begin(), all.butterflies.begin() + 6), before);
    // The clock stays at 90 / 30 = 3 seconds. Resetting it to -1 here would make the next update
    // take no time, and the flight would stall for a step.
    EXPECT_EQ(all.last_time, 3.0);
    // The new one is spawned as a respawn would spawn it.
    EXPECT_EQ(all.butterflies[6], spawned(settings).butterflies[6]);

    settings.butterfly_spawns.resize(5);
    all.refresh_config(settings, true);
    ASSERT_EQ(all.butterflies.size(), 5u);
    EXPECT_EQ(std::vector<Butterfly>(all.butterflies.begin(), all.butterflies.end()),
              std::vector<Butterfly>(before.begin(), before.begin() + 5));
}

TEST(ButterfliesUpdate, TheFirstUpdateAfterASpawnTakesNoTime) {
    const Settings settings = editor();
    Butterflies all = spawned(settings);
    const std::vector<Butterfly> before = all.butterflies;
    // last_time is -1 after the spawn and must be read as no previous time. Taken as a real one it
    // would give a gap of 13.5 seconds, which the cap would turn into a step of 0.05.
    all.update(settings, 12.5);
    EXPECT_EQ(all.last_time, 12.5);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(all.butterflies[i].pos, before[i].pos) << i;
        EXPECT_EQ(all.butterflies[i].vel, before[i].vel) << i;
        EXPECT_EQ(all.butterflies[i].mode_time, before[i].mode_time) << i;
    }
}

TEST(ButterfliesUpdate, StepsAreHeldToFiveHundredthsOfASecond) {
    struct Case {
        double gap, step;
    };
    // Gaps of whole binary fractions, so that t − previous t is the gap.
    for (const Case c : {Case{0.015625, 0.015625}, Case{0.05, 0.05}, Case{1, 0.05}, Case{1e9, 0.05}, Case{-1, 0}}) {
        // A gap of 1 or 1e9 is cut to 0.05, and a clock running backwards gives 0. The sum 10 +
        // 0.05 rounds to slightly above 10.05, so that case too reaches the cap and steps by
        // exactly 0.05.
        const Settings settings = editor();
        Butterflies all = spawned(settings);
        mid_phase(all);
        all.update(settings, 10);
        const std::vector<Butterfly> before = all.butterflies;
        all.update(settings, 10 + c.gap);
        const std::size_t shown = 4;
        for (std::size_t i = 0; i < shown; ++i) {
            const auto& b = all.butterflies[i];
            EXPECT_EQ(b.mode_time, before[i].mode_time + c.step) << c.gap;
            EXPECT_EQ(b.prev_pos, before[i].pos) << c.gap;
            // The position is advanced with the velocity as it stands after the update, so
            // steering comes before movement. The exact comparison also needs the butterfly not to
            // reach its margin in this step.
            EXPECT_EQ(b.pos, (Vec2{before[i].pos.x + b.vel.x * c.step, before[i].pos.y + b.vel.y * c.step})) << c.gap;
        }
    }
}

TEST(ButterfliesUpdate, OnlyTheShownButterfliesMoveAndAreViewed) {
    struct Case {
        double visible;
        std::size_t shown;
    };
    // The count is cut to a whole number and held between 0 and the number of spawns, and NaN
    // counts as 0: 3.9 shows three, 99 shows five.
    for (const Case c : {Case{3, 3}, Case{3.9, 3}, Case{0, 0}, Case{5, 5}, Case{99, 5}, Case{-2, 0}, Case{nan, 0}}) {
        Settings settings = editor();
        settings.butterfly_spawns.resize(5);
        settings.butterflies.visible_count = c.visible;
        Butterflies all = spawned(settings);
        const std::vector<Butterfly> before = all.butterflies;
        for (int step = 0; step <= 60; ++step) all.update(settings, step / 30.0);
        for (std::size_t i = 0; i < 5; ++i) {
            if (i < c.shown) {
                EXPECT_NE(all.butterflies[i].pos, before[i].pos) << c.visible << " butterfly " << i;
            } else {
                EXPECT_EQ(all.butterflies[i], before[i]) << c.visible << " butterfly " << i;
            }
        }

        // Starting with four views makes write_views shrink the list for three or none and grow it
        // for five.
        std::vector<view::ButterflyView> views(4);
        all.write_views(settings, views);
        ASSERT_EQ(views.size(), c.shown) << c.visible;
        for (std::size_t i = 0; i < c.shown; ++i) {
            const auto& b = all.butterflies[i];
            EXPECT_EQ(views[i].mode, mode_name(b.mode));
            EXPECT_EQ(views[i].prev_pos, b.prev_pos);
            EXPECT_EQ(views[i].pos, b.pos);
            EXPECT_EQ(views[i].vel, b.vel);
            EXPECT_EQ(views[i].flap_speed, b.flap_speed);
            EXPECT_EQ(views[i].phase, b.phase);
            EXPECT_EQ(views[i].palette, b.palette);
        }
    }
}

// The shown butterflies fly the same paths whatever the others do.
TEST(ButterfliesUpdate, HiddenButterfliesChangeNothingForTheOthers) {
    Settings few = editor();
    few.butterflies.visible_count = 2;
    Settings all_shown = editor();
    all_shown.butterflies.visible_count = 6;
    Butterflies a = spawned(few);
    Butterflies b = spawned(all_shown);
    for (int step = 0; step <= 600; ++step) {
        a.update(few, step / 30.0);
        b.update(all_shown, step / 30.0);
    }
    EXPECT_EQ(a.butterflies[0], b.butterflies[0]);
    EXPECT_EQ(a.butterflies[1], b.butterflies[1]);
}

TEST(ButterfliesUpdate, AButterflyAtTheMarginIsPutBackAndBounces) {
    struct Case {
        Vec2 pos, vel, put;
    };
    // The editor's margin is 14.
    const Case cases[] = {
        {{kWidth - 14.5, 270}, {30, 0}, {kWidth - 14, 270}},
        {{14.5, 270}, {-30, 0}, {14, 270}},
        {{480, 14.5}, {0, -30}, {480, 14}},
        {{480, kHeight - 14.5}, {0, 30}, {480, kHeight - 14}},
    };
    // Each case crosses its bound in one step: from x 945.5 at speed 30 the butterfly reaches 947,
    // past 960 - 14 = 946. It is put at 946 and its velocity turns from 30 to -18.
    for (const Case& c : cases) {
        Settings settings = editor();
        settings.butterflies.turn_responsiveness = 0; // the velocity stays as it is
        Butterflies all = spawned(settings);
        mid_phase(all);
        auto& b = all.butterflies[0];
        b.pos = c.pos;
        b.vel = c.vel;
        b.wander_target = {480, 270};
        all.update(settings, 0);
        // The generator is copied after the step that takes no time, and mid_phase rules out a
        // phase change, so a difference below comes from the bounce choosing a new target.
        const Lcg32 before = b.rng;
        all.update(settings, 0.05);
        EXPECT_EQ(b.pos, c.put) << c.pos.x << ", " << c.pos.y;
        EXPECT_EQ(b.vel, (Vec2{c.vel.x == 0 ? 0 : -0.6 * c.vel.x, c.vel.y == 0 ? 0 : -0.6 * c.vel.y}));
        EXPECT_NE(b.wander_target, (Vec2{480, 270}));
        EXPECT_NE(b.rng, before);
    }
}

// With a home smaller than twice the margin the lower bound holds it.
TEST(ButterfliesUpdate, AnEmptyBoxHoldsTheButterflyAtItsLowerBound) {
    Settings settings = editor();
    Butterflies all = spawned(settings);
    auto& b = all.butterflies[0];
    b.has_home = true;
    // The bounds cross: the lower is 0 + 14 = 14 and the upper 0 + 20 - 14 = 6. The order in which
    // they are applied matters, because the lower one has to win.
    b.home = {0, 0, 20, 540};
    b.pos = {10, 270};
    all.update(settings, 0);
    all.update(settings, 0.05);
    EXPECT_EQ(b.pos.x, 14);
    EXPECT_EQ(b.wander_target.x, 14);
}

TEST(ButterfliesFlowers, PositionsOfTheVisibleFlowers) {
    Settings s = editor();
    s.lotus_leaves = {leaf_at(100, 100), leaf_at(200, 50), leaf_at(300, 200)};
    s.lotus_flowers = {
        flower_on(0, 1, -2), // visible 0
        flower_on(5, 0, 0),  // no such leaf
        flower_on(2, 0, 0),  // leaf 2 hidden below
        flower_on(1, 3, 4),  // visible 1
        flower_on(0, 0, 0),  // beyond visibleFlowerCount
    };
    s.lotus.visible_leaf_count = 2;
    s.lotus.visible_flower_count = 4.9; // the first four entries
    EXPECT_EQ(Butterflies::flower_position(0, s, kWidth, kHeight), (Vec2{200 + 1, 200 - 2}));
    // Visible flowers are numbered after the skipped entries are left out, so entry 3 is number 1.
    // An index past the end wraps round: 7 mod 2 = 1.
    EXPECT_EQ(Butterflies::flower_position(1, s, kWidth, kHeight), (Vec2{400 + 3, 100 + 4}));
    EXPECT_EQ(Butterflies::flower_position(7, s, kWidth, kHeight), (Vec2{400 + 3, 100 + 4}));

    // The leaf count is compared with the index without being cut first, so 2 < 2.5 shows leaf 2.
    // Entry 2 then becomes visible flower 1, ahead of the one on leaf 1.
    s.lotus.visible_leaf_count = 2.5; // leaf 2 now counts: below 2.5
    EXPECT_EQ(Butterflies::flower_position(1, s, kWidth, kHeight), (Vec2{600, 400}));

    // With no visible flower there is no count to wrap the index by, and the answer falls back to
    // the pond's centre.
    for (const double none : {0.0, nan}) {
        s.lotus.visible_flower_count = none;
        EXPECT_EQ(Butterflies::flower_position(0, s, kWidth, kHeight), (Vec2{480, 270})) << none;
    }
}

// One flower and a sure visit: wander, approach, orbit, rest, wander again,
// in that order and no other.
TEST(ButterfliesFlowers, AVisitGoesRoundTheModesInOrder) {
    Settings s = editor();
    s.lotus_leaves = {leaf_at(240, 135)};
    s.lotus_flowers = {flower_on(0, 0, 0)};
    s.lotus.visible_leaf_count = 1;
    s.lotus.visible_flower_count = 1;
    s.butterflies.flower_visit_chance = 1;
    s.butterflies.visible_count = 1;
    Butterflies all = spawned(s);
    std::vector<Mode> modes{all.butterflies[0].mode};
    double closest_orbit = 1e9;
    for (int step = 0; step <= 30 * 120; ++step) {
        all.update(s, step / 30.0);
        const auto& b = all.butterflies[0];
        // Repeats are left out, so each neighbouring pair in the list is a change seen between
        // updates. A mode skipped over would show up as a pair not allowed below.
        if (b.mode != modes.back()) modes.push_back(b.mode);
        if (b.mode == Mode::Orbit) closest_orbit = std::min(closest_orbit, std::hypot(b.pos.x - 480, b.pos.y - 270));
    }
    ASSERT_GE(modes.size(), 5u);
    for (std::size_t i = 0; i + 1 < modes.size(); ++i) {
        const Mode from = modes[i];
        const Mode to = modes[i + 1];
        const bool allowed = (from == Mode::Wander && to == Mode::Approach) ||
                             (from == Mode::Approach && (to == Mode::Orbit || to == Mode::Wander)) ||
                             (from == Mode::Orbit && to == Mode::Rest) || (from == Mode::Rest && to == Mode::Wander);
        EXPECT_TRUE(allowed) << static_cast<int>(from) << " -> " << static_cast<int>(to);
    }
    // Five entries can also be reached by approaches that give up, so a completed visit needs this
    // check of its own.
    EXPECT_NE(std::find(modes.begin(), modes.end(), Mode::Rest), modes.end());
    EXPECT_LT(closest_orbit, 20);
}

TEST(ButterfliesFlowers, AnApproachThatNeverArrivesGivesUpAfterEightSeconds) {
    Settings s = editor();
    s.butterflies.flower_arrival_radius = 0; // nothing is closer than 0
    s.butterflies.visible_count = 1;
    Butterflies all = spawned(s);
    auto& b = all.butterflies[0];
    all.update(s, 0);
    b.mode = Mode::Approach;
    b.mode_time = 0;
    b.mode_duration = 8;
    // Steps of 1/32 second are exact in binary and below the 0.05 cap, so mode_time adds up
    // without rounding: 255 steps give 7.96875, and the next reaches exactly 8.
    for (int step = 1; step < 256; ++step) all.update(s, step / 32.0);
    EXPECT_EQ(b.mode, Mode::Approach);
    all.update(s, 8);
    EXPECT_EQ(b.mode, Mode::Wander);
    EXPECT_EQ(b.mode_time, 0);
}

TEST(ButterfliesHomes, EachKeepsToTheDisplayItStartedOn) {
    Settings s = editor();
    s.butterfly_spawns = {{100, 135, 0, 0}, {300, 135, 0, 0}, {470, 260, 0, 0}};
    Butterflies all = spawned(s);
    // Displays 0 … 480 and 480 … 960 wide, the second 500 tall: the third
    // butterfly (940, 520) is on neither and keeps to the first.
    all.set_homes(area::Area({{0, 0, 480, 540}, {480, 0, 480, 500}}));
    ASSERT_EQ(all.homes.size(), 2u);
    EXPECT_EQ(all.butterflies[0].home, (area::Rect{0, 0, 480, 540}));
    EXPECT_EQ(all.butterflies[1].home, (area::Rect{480, 0, 480, 500}));
    // The fallback differs from display_of, which takes the nearest display: (940, 520) is 20
    // below the second display but gets the first.
    EXPECT_EQ(all.butterflies[2].home, (area::Rect{0, 0, 480, 540}));
    for (const auto& b : all.butterflies) EXPECT_TRUE(b.has_home);

    // A respawn takes the homes it finds.
    all.refresh_config(s, false);
    EXPECT_EQ(all.butterflies[1].home, (area::Rect{480, 0, 480, 500}));

    for (int step = 0; step <= 30 * 60; ++step) {
        all.update(s, step / 30.0);
        // The third butterfly is left out because it starts at x 940, far outside its home of 0 to
        // 480.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto& b = all.butterflies[i];
            ASSERT_GE(b.pos.x, b.home.x + 14 - 1e-9) << i;
            ASSERT_LE(b.pos.x, b.home.x + b.home.width - 14 + 1e-9) << i;
        }
    }

    // With a single display the stored homes are cleared as well as the flags, so a later respawn
    // can't pick up an old display.
    all.set_homes(area::Area({{0, 0, 960, 540}}));
    EXPECT_TRUE(all.homes.empty());
    for (const auto& b : all.butterflies) EXPECT_FALSE(b.has_home);
}

// The only flower lies on the other display: a finished wander phase turns
// into a new wander phase, not a visit.
TEST(ButterfliesHomes, AFlowerOnAnotherDisplayIsNotVisited) {
    for (const bool two_displays : {false, true}) {
        Settings s = editor();
        s.lotus_leaves = {leaf_at(360, 135)}; // x 720: the second display
        s.lotus_flowers = {flower_on(0, 0, 0)};
        s.lotus.visible_leaf_count = 1;
        s.lotus.visible_flower_count = 1;
        s.butterflies.flower_visit_chance = 1;
        s.butterfly_spawns = {{100, 135, 0, 0}};
        Butterflies all(kWidth, kHeight);
        if (two_displays) all.set_homes(area::Area({{0, 0, 480, 540}, {480, 0, 480, 540}}));
        all.refresh_config(s, false);
        auto& b = all.butterflies[0];
        all.update(s, 0);
        // The phase is over at the next real step. With a visit chance of 1, luck plays no part,
        // and the flower's display alone decides between a visit and more wandering.
        b.mode_time = b.mode_duration;
        all.update(s, 0.02);
        EXPECT_EQ(b.mode, two_displays ? Mode::Wander : Mode::Approach) << two_displays;
    }
}

TEST(ButterflyViews, ReuseTheirNameRoom) {
    Settings s = editor();
    Butterflies all = spawned(s);
    std::vector<view::ButterflyView> views;
    all.write_views(s, views);
    ASSERT_EQ(views.size(), 4u);
    std::vector<const char*> rooms;
    // The addresses hold as long as views keeps its four elements in place, so the loop must not
    // change the number shown. A differing address later would mean the name had been given new
    // storage.
    for (const auto& v : views) rooms.push_back(v.mode.data());
    for (const Mode mode : {Mode::Approach, Mode::Orbit, Mode::Rest, Mode::Wander}) {
        for (auto& b : all.butterflies) b.mode = mode;
        all.write_views(s, views);
        for (std::size_t i = 0; i < views.size(); ++i) {
            EXPECT_EQ(views[i].mode, mode_name(mode));
            EXPECT_EQ(views[i].mode.data(), rooms[i]);
        }
    }
}

} // namespace
} // namespace pond_sim::butterflies
