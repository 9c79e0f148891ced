// Building a school from the settings and one seed.

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

namespace pond_sim::school {
namespace {

// Builds schools from settings and a seed, and checks that the result repeats exactly and starts
// at rest. The koi, frog, visitors, life and ripples each have a generator seeded from the
// school's seed and a salt of their own, so draws made for one do not shift another. The tests
// replay such a generator by hand and compare its final state, which makes one draw more or less
// show up. The frog's visit range is fixed at 8 to 20 minutes here because the expected arrival is
// worked out from it.
pond_settings::types::Settings pond_settings_for_test() {
    auto settings = test::settings_with();
    settings.frog.visit_minutes = {8, 20};
    return settings;
}

// The comparisons are exact, and they use EXPECT so that one run reports each field that differs.
// The generator state shows that both koi used up the same draws. A field added to Koi goes
// unchecked until it is listed here.
void expect_same_koi(const koi::Koi& a, const koi::Koi& b) {
    EXPECT_TRUE(a.tuning.identical(b.tuning));
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.position, b.position);
    EXPECT_EQ(a.velocity, b.velocity);
    EXPECT_EQ(a.spine, b.spine);
    EXPECT_EQ(a.previous_spine, b.previous_spine);
    EXPECT_EQ(a.heading, b.heading);
    EXPECT_EQ(a.speed, b.speed);
    EXPECT_EQ(a.cruise_speed, b.cruise_speed);
    EXPECT_EQ(a.burst_speed, b.burst_speed);
    EXPECT_EQ(a.turn_strength, b.turn_strength);
    EXPECT_EQ(a.length, b.length);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.tail_phase, b.tail_phase);
    EXPECT_EQ(a.wander_seed, b.wander_seed);
    EXPECT_EQ(a.temperament, b.temperament);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.depth_rate, b.depth_rate);
    EXPECT_EQ(a.depth_interval, b.depth_interval);
    EXPECT_EQ(a.depth_timer, b.depth_timer);
    EXPECT_EQ(a.gulp_timer, b.gulp_timer);
    EXPECT_EQ(a.state_duration, b.state_duration);
    EXPECT_EQ(a.state_elapsed, b.state_elapsed);
    EXPECT_EQ(a.swim_state, b.swim_state);
    EXPECT_EQ(a.rng.state, b.rng.state);
}

TEST(SchoolNewSeeded, SameSeedGivesTheSameSchool) {
    const auto settings = pond_settings_for_test();
    School a = School::new_seeded(settings, 525, 1280, 720);
    School b = School::new_seeded(settings, 525, 1280, 720);
    // The size is asserted first because the loop indexes both lists by it.
    ASSERT_EQ(a.core.koi.size(), 48u);
    for (std::size_t i = 0; i < a.core.koi.size(); ++i) expect_same_koi(a.core.koi[i], b.core.koi[i]);
    EXPECT_EQ(a.core.rng.state, b.core.rng.state);
    EXPECT_EQ(a.frog.next_arrival, b.frog.next_arrival);
    EXPECT_EQ(a.frog.rng.state, b.frog.rng.state);
    EXPECT_EQ(a.visitors.seed_rng.state, b.visitors.seed_rng.state);
    EXPECT_EQ(a.visitor_rng.state, b.visitor_rng.state);
    EXPECT_EQ(a.life_rng.state, b.life_rng.state);

    School c = School::new_seeded(settings, 526, 1280, 720);
    EXPECT_NE(a.core.koi[0].position, c.core.koi[0].position);
}

TEST(SchoolNewSeeded, SeedsEveryStateFromItsSalt) {
    const auto settings = pond_settings_for_test();
    for (std::uint32_t seed : {0u, 1u, 12345u}) {
        School school = School::new_seeded(settings, seed, 480, 270);
        XorShift32 core{seed_for(seed, 0xC0FFEE)};
        // Building the koi takes 48 * 19 = 912 draws. Giving a koi one more random trait changes
        // the 19, and with it each later draw of this generator.
        for (int i = 0; i < 48 * 19; ++i) core.next_u32();
        EXPECT_EQ(school.core.rng.state, core.state);
        // The stored seed is the value before any draw, while the generator's state has moved on.
        EXPECT_EQ(school.core.seed, seed_for(seed, 0xC0FFEE));
        // These generators have not been drawn from yet, so their states are still the seeds
        // themselves.
        EXPECT_EQ(school.visitors.seed_rng.state, seed_for(seed, 0x600D5EED));
        EXPECT_EQ(school.visitor_rng.state, seed_for(seed, 0x7A15E0F1));
        EXPECT_EQ(school.life_rng.state, seed_for(seed, 0x11FE5EED));
        EXPECT_EQ(school.ripples.rng.state, seed_for(seed, kRippleSalt));

        XorShift32 frog{seed_for(seed, 0x0F20C0DE)};
        const double u = frog.next_f64();
        EXPECT_EQ(school.frog.rng.state, frog.state);
        // One draw picks the minutes and 60 turns them into seconds: u = 0.5 gives 60 * 14 = 840
        // s.
        EXPECT_EQ(school.frog.next_arrival, 60 * (8 + u * 12));
    }
    // Seed 0 leaves the bare salt. That must not be zero, since a xorshift generator with state 0
    // yields 0 for ever.
    EXPECT_EQ(School::new_seeded(settings, 0, 480, 270).core.seed, 0xC0FFEEu);
}

TEST(SchoolNewSeeded, StartsEverythingElseAtRest) {
    School school = School::new_seeded(pond_settings_for_test(), 9, 640, 400);
    EXPECT_EQ(school.stage_time, -1.0);
    EXPECT_FALSE(school.looks.has_value());
    EXPECT_EQ(school.ripples.slots.size(), ripple_system::pool_size(pond_settings_for_test().ripples));
    for (const auto& slot : school.ripples.slots) EXPECT_FALSE(slot.alive);
    EXPECT_TRUE(school.food.pellets.empty());
    // The room is reserved up front, so the first 96 pellets can be added without moving the list.
    EXPECT_GE(school.food.pellets.capacity(), 96u);
    EXPECT_EQ(school.food.next_id, 1u);
    // The food generator starts from a constant, whatever seed the school is given.
    EXPECT_EQ(school.food.rng.state, 0xF00D5EEDu);
    EXPECT_TRUE(school.surface.rocks.empty());
    EXPECT_TRUE(school.surface_map.empty());
    EXPECT_EQ(school.core.area.rects, (std::vector<area::Rect>{{0, 0, 640, 400}}));
    EXPECT_EQ(school.play_centre, (math::Vec2{320, 200}));
    EXPECT_FALSE(school.pad_bumps_on);
    EXPECT_FALSE(school.creatures_on);
    EXPECT_EQ(school.clock, 0);
    EXPECT_EQ(school.frog.state, frog::FrogState::None);
    EXPECT_EQ(school.frog.pad, -1);
    EXPECT_EQ(school.frog.bump_time, -1);
    EXPECT_TRUE(school.visitors.senses.empty());
    EXPECT_EQ(school.visitors.next_id, 1u);
    EXPECT_FALSE(school.world.world.feeding_spot.has_value());
    EXPECT_EQ(school.world.world.weights[5], 1.0);
    ASSERT_EQ(school.life.size(), 48u);
    EXPECT_EQ(school.life[1].favourite, life_interests::Interest::RestUnderPad);
    EXPECT_EQ(school.life[1].second_favourite, life_interests::Interest::HerdFish);
    // Each koi's phase is its index times 2.399963, about 112.8 for the last one, so no two koi
    // start on the same phase.
    EXPECT_EQ(school.life[47].phase, 47 * 2.399963);
}

TEST(VisitorSense, HoldsTheFrogsNegativeId) {
    life_visitors::VisitorSense frog;
    // The id has to be a signed type: an unsigned one would turn -2 into a large positive number,
    // and the frog could no longer be told from visitors, whose ids count up from 1.
    frog.id = -2;
    EXPECT_LT(frog.id, 0);
}

} // namespace
} // namespace pond_sim::school
