// Spawning the small fish and the butterflies.

#include "pond_sim/butterflies.hpp"
#include "pond_sim/tiny_fish.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace pond_sim {
namespace {

using pond_settings::types::Settings;

// The position is in settings coordinates and is scaled to the pond, while the spreads go into the
// school's radius unscaled.
pond_settings::types::TinyFishSchool school_at(double x, double y, double count) {
    pond_settings::types::TinyFishSchool placement;
    placement.x = x;
    placement.y = y;
    placement.count = count;
    placement.heading = 0.5;
    placement.spread_x = 20;
    placement.spread_y = 12;
    placement.palette = 2;
    placement.size_scale = 1.1;
    placement.speed_scale = 0.9;
    placement.swirl_direction = 1;
    return placement;
}

Settings fish_settings(std::vector<pond_settings::types::TinyFishSchool> schools) {
    Settings settings;
    settings.tiny_fish.body_length = {5, 8};
    settings.tiny_fish.body_width_ratio = {0.2, 0.3};
    settings.tiny_fish.cruise_speed = {10, 16};
    settings.tiny_fish_schools = std::move(schools);
    return settings;
}

TEST(TinyFishSchools, SpawnsTheSameFishEveryTime) {
    auto settings = fish_settings({school_at(100, 80, 12), school_at(300, 200, 7)});
    tiny_fish::TinyFishSchools a(settings, 960, 540);
    tiny_fish::TinyFishSchools b(settings, 960, 540);
    // The constructor has already spawned the fish, so this is a second spawn. It has to restart
    // the generator: carrying on from the first would give other fish and another final state.
    a.reset();
    ASSERT_EQ(a.fish.size(), 19u);
    ASSERT_EQ(b.fish.size(), 19u);
    for (std::size_t i = 0; i < a.fish.size(); ++i) {
        EXPECT_EQ(a.fish[i].pos, b.fish[i].pos);
        EXPECT_EQ(a.fish[i].vel, b.fish[i].vel);
        EXPECT_EQ(a.fish[i].length, b.fish[i].length);
    }
    EXPECT_EQ(a.rng.state, b.rng.state);
    EXPECT_EQ(a.neighbours.size(), 19u * 7);
    EXPECT_EQ(a.heading_x.size(), 19u);
}

TEST(TinyFishSchools, LaysEachSchoolOutAsAFormation) {
    tiny_fish::TinyFishSchools schools(fish_settings({school_at(240, 135, 12)}), 960, 540);
    const auto& school = schools.schools[0];
    EXPECT_EQ(school.centre, (math::Vec2{480, 270}));
    // The radius is 0.95 times the geometric mean of the spreads: the root of 20 * 12 is about
    // 15.49, giving about 14.72. Unlike the centre it isn't doubled with the pond.
    EXPECT_EQ(school.radius, 0.95 * std::sqrt(20.0 * 12.0));
    EXPECT_EQ(school.outer_radius, school.radius * 1.57 * 1.1);
    EXPECT_TRUE(school.regroup);
    EXPECT_FALSE(school.active);
    double cruise = 0;
    for (const auto& fish : schools.fish) {
        EXPECT_EQ(fish.school, 0u);
        EXPECT_EQ(fish.palette, 2u);
        EXPECT_EQ(fish.flee_delay, -1);
        EXPECT_EQ(fish.target_pellet, -1);
        EXPECT_GE(fish.slot_radius, 0.25);
        EXPECT_LT(fish.slot_radius, 1.15 + 1e-12);
        EXPECT_GE(fish.length, 1.1 * 5);
        EXPECT_LE(fish.length, 1.1 * 8);
        EXPECT_EQ(fish.prev_pos, fish.pos);
        // Within the slot ring plus the orbit about it.
        const double reach = std::hypot(fish.pos.x - 480, fish.pos.y - 270);
        // A fish's slot lies up to 1.15 radii from the centre and its orbit adds up to 0.42, so
        // none may start beyond 1.57 * 14.72, about 23.1.
        EXPECT_LE(reach, (1.15 + 0.42) * school.radius + 1e-9);
        cruise += fish.cruise_speed;
    }
    EXPECT_DOUBLE_EQ(school.mean_cruise, cruise / 12);
    EXPECT_EQ(school.velocity.x, 0.38 * school.mean_cruise * std::cos(0.5));
}

TEST(TinyFishSchools, ANegativeSpreadGathersTheSchoolAtItsCentre) {
    auto placement = school_at(240, 135, 5);
    // The product of the spreads is -240, whose square root would be NaN. The radius must come out
    // as 0, and since slots and orbits scale with it, the fish all land on the centre.
    placement.spread_x = -20;
    tiny_fish::TinyFishSchools schools(fish_settings({placement}), 960, 540);
    EXPECT_EQ(schools.schools[0].radius, 0.0);
    EXPECT_EQ(schools.schools[0].outer_radius, 0.0);
    for (const auto& fish : schools.fish) EXPECT_EQ(fish.pos, (math::Vec2{480, 270}));
}

TEST(TinyFishSchools, CountsWholeFishAndHoldsThePondLimit) {
    // Counts lose their fraction, so 2.9 gives two fish, and a negative or NaN count gives an
    // empty school that keeps its place in the list.
    tiny_fish::TinyFishSchools few(fish_settings({school_at(1, 1, 2.9), school_at(1, 1, -1), school_at(1, 1, NAN)}),
                                   480, 270);
    EXPECT_EQ(few.schools[0].fish_count, 2u);
    EXPECT_EQ(few.schools[1].fish_count, 0u);
    EXPECT_EQ(few.schools[2].fish_count, 0u);
    // An empty school has no speeds to average, so its mean is 0 and not the NaN of 0 / 0.
    EXPECT_EQ(few.schools[1].mean_cruise, 0);

    // The first school's 30000 fish leave 32767 - 30000 = 2767 places, so the second is cut short.
    // Its fish follow in the shared list from index 30000.
    tiny_fish::TinyFishSchools many(fish_settings({school_at(1, 1, 30000), school_at(1, 1, 5000)}), 480, 270);
    EXPECT_EQ(many.fish.size(), 32767u);
    EXPECT_EQ(many.schools[1].fish_count, 2767u);
    EXPECT_EQ(many.schools[1].first_fish, 30000u);
}

Settings butterfly_settings() {
    Settings settings;
    auto& b = settings.butterflies;
    b.minimum_speed = 12;
    b.maximum_speed = 20;
    b.wander_duration = {3, 6};
    b.flap_speed = {6, 9};
    b.curved_flight_frequency = {0.2, 0.5};
    b.wander_target_turn_range = 1.2;
    b.wander_target_distance = {40, 90};
    b.edge_margin = 30;
    b.flower_orbit_radius = {8, 14};
    b.flower_orbit_speed = {1.5, 2.5};
    // The second spawn becomes (940, 520) and the third (20, 20), both nearer an edge than the
    // margin of 30, yet their wander targets have to lie inside the bounds checked below.
    settings.butterfly_spawns = {{240, 135, 0.3, 1}, {470, 260, 2.0, 0}, {10, 10, -1.0, 3}};
    return settings;
}

TEST(Butterflies, SpawnsOnePerEntryFromItsOwnGenerator) {
    auto settings = butterfly_settings();
    butterflies::Butterflies all(960, 540);
    all.refresh_config(settings, false);
    ASSERT_EQ(all.butterflies.size(), 3u);
    EXPECT_EQ(all.last_time, -1);

    const auto& first = all.butterflies[0];
    butterflies::Lcg32 own{0x85EBCA6Bu ^ 0x9E3779B9u};
    // The draws are used in a fixed order: u[0] sets the wander duration, u[1] the cruise speed
    // and u[6] how far into its phase the butterfly starts. Swapping two in the spawn code changes
    // these values but not the final state.
    double u[7];
    for (double& draw : u) draw = own.next_f64();
    EXPECT_EQ(first.rng.state, own.state);
    EXPECT_EQ(first.pos, (math::Vec2{480, 270}));
    EXPECT_EQ(first.vel, (math::Vec2{12 * std::cos(0.3), 12 * std::sin(0.3)}));
    EXPECT_EQ(first.mode_duration, 3 + u[0] * 3);
    EXPECT_EQ(first.mode_time, u[6] * first.mode_duration);
    EXPECT_EQ(first.cruise_speed, 12 + u[1] * 8);
    EXPECT_EQ(first.orbit_dir, 1);
    EXPECT_EQ(all.butterflies[1].orbit_dir, -1);
    EXPECT_EQ(first.speed_phase, 1.73 * 0.3);
    EXPECT_EQ(first.palette, 1u);
    EXPECT_FALSE(first.has_home);
    for (const auto& b : all.butterflies) {
        EXPECT_GE(b.wander_target.x, 30);
        EXPECT_LE(b.wander_target.x, 930);
        EXPECT_GE(b.wander_target.y, 30);
        EXPECT_LE(b.wander_target.y, 510);
    }
}

TEST(Butterflies, KeepLeavesExistingButterfliesAsTheyAre) {
    auto settings = butterfly_settings();
    butterflies::Butterflies all(960, 540);
    all.refresh_config(settings, false);
    // Neither this position nor the clock value below is what a respawn gives, so kept state can
    // be told from fresh: entry 0 would return to (480, 270) and the clock to -1.
    all.butterflies[0].pos = {1, 2};
    all.last_time = 4;
    settings.butterfly_spawns.push_back({100, 100, 0, 0});
    all.refresh_config(settings, true);
    ASSERT_EQ(all.butterflies.size(), 4u);
    EXPECT_EQ(all.butterflies[0].pos, (math::Vec2{1, 2}));
    EXPECT_EQ(all.last_time, 4);
    EXPECT_EQ(all.butterflies[3].pos, (math::Vec2{200, 200}));

    settings.butterfly_spawns.resize(1);
    all.refresh_config(settings, false);
    ASSERT_EQ(all.butterflies.size(), 1u);
    EXPECT_EQ(all.butterflies[0].pos, (math::Vec2{480, 270}));
    EXPECT_EQ(all.last_time, -1);
}

} // namespace
} // namespace pond_sim
