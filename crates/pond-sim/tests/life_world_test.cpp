// The koi's world model: its refresh cadence, the duckweed patches, the
// tiny-fish school means, the feeding signals, resolving visit targets, and
// the pad cache.

#include "pond_sim/life_world.hpp"

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <vector>

namespace pond_sim::life_world {
namespace {

using life_activities::TargetKind;
using life_activities::VisitTarget;
using math::Vec2;
using pond_settings::types::Settings;

// The pond is twice the 480 by 270 space in which the settings give positions, so a forgotten
// scaling shows up as a factor of two.
constexpr double kWidth = 960;
constexpr double kHeight = 540;
// Wall-clock time in milliseconds, apart from the simulation time t, which is in seconds.
constexpr double kNow = 1.75e12;

// One school of `count` fish, all visible to the world builder.
Settings world_settings(double count = 1) {
    Settings settings = test::default_settings();
    pond_settings::types::TinyFishSchool school;
    school.x = 240;
    school.y = 135;
    school.count = count;
    school.spread_x = 20;
    school.spread_y = 10;
    school.size_scale = 1;
    school.speed_scale = 1;
    school.swirl_direction = 1;
    settings.tiny_fish_schools = {school};
    settings.tiny_fish.visible_school_count = 1;
    // With the memory off the builder reports no feeding spot, so the feeding tests depend on
    // this.
    settings.koi_life.memory.enabled = true;
    return settings;
}

// Holds what a refresh reads, so that a test can change one input and refresh again. The builder
// works from its own settings: a test that alters them after construction must write to
// builder.settings, not to the settings field here.
struct World {
    explicit World(const Settings& settings = world_settings())
        : settings(settings), builder(settings, kWidth, kHeight), fish(settings, kWidth, kHeight) {}

    // A refresh that rebuilds everything.
    void refresh_all(double t) {
        // The flag makes the next refresh rebuild the patches and schools and read the feeding
        // signals whatever their cadence; refresh clears it again.
        builder.rebuild = true;
        builder.refresh(local, pads, fish, memory, t, kNow);
    }
    void refresh(double t) { builder.refresh(local, pads, fish, memory, t, kNow); }
    const PondWorld& model() const { return builder.world; }

    Settings settings;
    WorldBuilder builder;
    tiny_fish::TinyFishSchools fish;
    feeding_memory::FeedingMemory memory;
    // Close to the {0, 18, 10} at which feed_three_times records, so usual_feeding_time reads 1.
    // Tests switch to {0, 20, 0} to bring it to 0.
    sim::LocalTime local{0, 18, 15};
    std::vector<pads::Pad> pads;
};

TEST(PondWorld, StartsEmptyWithRoomForItsLists) {
    const auto world = PondWorld::default_();
    EXPECT_FALSE(world.feeding_spot);
    EXPECT_EQ(world.spot_strength, 0);
    EXPECT_EQ(world.usual_feeding_time, 0);
    EXPECT_TRUE(world.pads.empty());
    // The lists reserve their maximum at the start, so filling them up to it needs no further
    // allocation.
    EXPECT_EQ(world.patches.capacity(), kMaxPatches);
    EXPECT_EQ(world.schools.capacity(), kMaxSchools);
    EXPECT_EQ(world.senses.capacity(), kMaxSenses);
    EXPECT_EQ(world.weights, (std::array<double, 6>{1, 1, 1, 1, 1, 1}));
}

TEST(WorldBuilder, AOneFishSchoolHasRadiusEight) {
    World world;
    world.refresh(0.5);
    ASSERT_EQ(world.model().schools.size(), 1u);
    const auto& school = world.model().schools[0];
    EXPECT_EQ(school.index, 0u);
    EXPECT_EQ(school.mean, world.fish.fish[0].pos);
    // A single fish has a spread of 0, which would give a radius of 0; the school still gets 8.
    EXPECT_EQ(school.radius, 8);
    // A velocity needs two means at different times, and this is the first.
    EXPECT_EQ(school.velocity, (Vec2{}));
    EXPECT_FALSE(school.active);
}

TEST(WorldBuilder, ASchoolsRadiusGrowsWithItsSpread) {
    World world(world_settings(2));
    // The mean is 110 and both fish lie 10 from it, which gives the spread of 10 used below.
    world.fish.fish[0].pos = {100, 50};
    world.fish.fish[1].pos = {120, 50};
    world.fish.schools[0].active = true;
    world.refresh(0.5);
    const auto& school = world.model().schools[0];
    EXPECT_EQ(school.mean, (Vec2{110, 50}));
    EXPECT_EQ(school.radius, 15); // 1.5 × the spread of 10
    EXPECT_TRUE(school.active);
}

TEST(WorldBuilder, SchoolVelocityIsSmoothedFromItsMovingMean) {
    World world;
    auto& fish = world.fish.fish[0];
    fish.pos = {200, 100};
    world.refresh_all(1);
    EXPECT_EQ(world.model().schools[0].velocity, (Vec2{})); // first sighting
    fish.pos = {210, 100};
    world.refresh_all(1.5);
    // The mean moved 10 in 0.5 s, a raw velocity of 20. The smoothing goes half way from the old 0
    // to it, which gives 10.
    EXPECT_EQ(world.model().schools[0].velocity, (Vec2{10, 0}));
    fish.pos = {220, 100};
    world.refresh_all(2);
    // The raw velocity is 20 again, and half way from 10 to 20 is 15.
    EXPECT_EQ(world.model().schools[0].velocity, (Vec2{15, 0}));
}

TEST(WorldBuilder, SchoolMeansTakenTwoSecondsApartGiveNoVelocity) {
    // The gap must be above 0 and below 2 s. A gap of 0 would divide by zero, a negative one means
    // that time ran back, and after 2 s or more the old mean is too old to use.
    const std::pair<double, bool> cases[] = {{1.99, true}, {2.0, false}, {5.0, false}, {0, false}, {-0.5, false}};
    for (const auto& [gap, moving] : cases) {
        World world;
        auto& fish = world.fish.fish[0];
        fish.pos = {200, 100};
        world.refresh_all(10);
        fish.pos = {210, 100};
        world.refresh_all(10 + gap);
        EXPECT_EQ(world.model().schools[0].velocity.x > 0, moving) << gap;
        // The new mean is recorded even when it gave no velocity, so the next one is measured from
        // here and not from the stale mean.
        EXPECT_EQ(world.builder.tracks[0].taken_at, 10 + gap) << gap;
    }
}

TEST(WorldBuilder, SchoolsBeyondTheVisibleCountOrWithoutFishAreLeftOut) {
    auto settings = world_settings(3);
    // Pushing back an element of the same vector is allowed by the standard library, even when the
    // vector has to grow.
    settings.tiny_fish_schools.push_back(settings.tiny_fish_schools[0]);
    settings.tiny_fish_schools.push_back(settings.tiny_fish_schools[0]);
    settings.tiny_fish_schools[1].count = 0;
    // 2.9 counts as two, so schools 0 and 1 are considered; school 1 has no fish, which leaves one
    // entry.
    settings.tiny_fish.visible_school_count = 2.9;
    World world(settings);
    world.refresh(0);
    ASSERT_EQ(world.model().schools.size(), 1u);
    EXPECT_EQ(world.model().schools[0].index, 0u);

    // The huge count is held to the three schools there are.
    world.builder.settings.tiny_fish.visible_school_count = 1e9;
    // A plain second refresh would keep the old school list, which is rebuilt at every eighth
    // refresh.
    world.refresh_all(0.1);
    ASSERT_EQ(world.model().schools.size(), 2u);
    // index is the school's place in the settings, not in this list: the empty school 1 leaves a
    // gap, so the second entry has index 2.
    EXPECT_EQ(world.model().schools[1].index, 2u);
}

TEST(WorldBuilder, DuckweedPatchesDriftWithTime) {
    auto settings = world_settings();
    // The fraction is dropped, so 2.7 of the three patches makes two.
    settings.duckweed.visible_patch_count = 2.7;
    settings.duckweed.drift_x = 3;
    settings.duckweed.drift_y = 2;
    settings.duckweed_patches.resize(3);
    settings.duckweed_patches[1].x = 120;
    settings.duckweed_patches[1].y = 54;
    settings.duckweed_patches[1].radius = 20;
    settings.duckweed_patches[1].phase = 0.5;
    World world(settings);
    world.refresh(2);
    ASSERT_EQ(world.model().patches.size(), 2u);
    const auto& patch = world.model().patches[1];
    EXPECT_EQ(patch.index, 1u);
    // The settings position is scaled to the pond and a slow sine drift is added: 120 becomes 240,
    // plus sin(0.7) × 3, about 241.93.
    EXPECT_EQ(patch.x, 120.0 / 480 * kWidth + std::sin(0.5 + 0.1 * 2) * 3);
    // The drift in y has its own phase factor and rate: 54 becomes 108, plus cos(0.96) × 2, about
    // 109.15.
    EXPECT_EQ(patch.y, 54.0 / 270 * kHeight + std::cos(1.4 * 0.5 + 0.13 * 2) * 2);
    // The 20 of the settings comes out as 16, four fifths of it at this pond size.
    EXPECT_EQ(patch.radius, 16);
}

TEST(WorldBuilder, PatchCountHoldsToTheListTheSettingAndThirtyTwo) {
    // Each row gives the visible count, the entries in the list and the patches expected. Negative
    // and NaN counts give none. 1e300 has to be held to a limit before it becomes an integer,
    // because converting a double beyond the integer's range is undefined in C++.
    const std::tuple<double, std::size_t, std::size_t> cases[] = {
        {-1, 40, 0}, {NAN, 40, 0}, {5, 3, 3}, {40, 40, 32}, {1e300, 2, 2}, {0.99, 5, 0},
    };
    for (const auto& [visible, entries, expected] : cases) {
        auto settings = world_settings();
        settings.duckweed.visible_patch_count = visible;
        settings.duckweed_patches.resize(entries);
        World world(settings);
        world.refresh(0);
        EXPECT_EQ(world.model().patches.size(), expected) << visible << " of " << entries;
    }
}

TEST(WorldBuilder, RebuildsPatchesEverySixthAndSchoolsEveryEighthRefresh) {
    auto settings = world_settings();
    settings.duckweed.visible_patch_count = 1;
    // The drift makes a rebuilt patch land on a new x; with no drift in x the loop could not see a
    // rebuild.
    settings.duckweed.drift_x = 3;
    settings.duckweed_patches.resize(1);
    World world(settings);
    std::vector<int> patch_rebuilds;
    std::vector<int> school_rebuilds;
    // NaN differs from every number, so the first refresh, k = 0, is recorded as a rebuild of
    // both.
    double patch_x = NAN;
    double school_x = NAN;
    // Refreshes 0 to 24 take in both meeting points of the two cadences, 0 and 24.
    for (int k = 0; k < 25; ++k) {
        // The fish moves at each step, so a mean that stays the same shows that the schools were
        // not rebuilt.
        world.fish.fish[0].pos.x = 100 + k;
        world.refresh(0.1 * k);
        if (world.model().patches[0].x != patch_x) patch_rebuilds.push_back(k);
        if (world.model().schools[0].mean.x != school_x) school_rebuilds.push_back(k);
        patch_x = world.model().patches[0].x;
        school_x = world.model().schools[0].mean.x;
        // The times are brought up to date at each refresh, also when the lists are kept.
        EXPECT_EQ(world.model().time, 0.1 * k);
        EXPECT_EQ(world.model().now, kNow);
    }
    EXPECT_EQ(patch_rebuilds, (std::vector<int>{0, 6, 12, 18, 24}));
    EXPECT_EQ(school_rebuilds, (std::vector<int>{0, 8, 16, 24}));
    EXPECT_EQ(world.builder.refreshes, 25u);

    // A rebuild request brings both at once, and is cleared.
    world.fish.fish[0].pos.x = 7;
    // This is refresh 25, a multiple of neither 6 nor 8, so a new mean can only come from the
    // request.
    world.refresh_all(3);
    EXPECT_EQ(world.model().schools[0].mean.x, 7);
    EXPECT_FALSE(world.builder.rebuild);
}

TEST(WorldBuilder, CopiesThePadList) {
    World world;
    world.pads = {{0, 10, 20, 5, 3}, {1, 50, 60, 7, 4}};
    world.refresh(0);
    EXPECT_EQ(world.model().pads, world.pads);
}

// Three feedings at (0.5, 0.25) a few minutes apart: a known spot.
void feed_three_times(feeding_memory::FeedingMemory& memory) {
    pond_settings::types::KoiLifeMemory settings = test::default_settings().koi_life.memory;
    for (int i = 0; i < 3; ++i) {
        // The feedings lie 600, 400 and 200 seconds before kNow. The position is given as
        // fractions of the pond, so {0.5, 0.25} becomes {480, 135} here.
        memory.record_feed({0, 18, 10}, settings, 0.5, 0.25, kNow - 600'000 + i * 200'000.0);
    }
}

TEST(WorldBuilder, ReadsTheFeedingSignalsEveryFourSeconds) {
    World world;
    feed_three_times(world.memory);
    world.refresh(1.0 / 30);
    EXPECT_FALSE(world.model().feeding_spot); // not yet: the last reading was at 0

    // The reading is due once 4 s have passed since the last one, and exactly 4 is enough.
    world.refresh(4);
    ASSERT_TRUE(world.model().feeding_spot);
    EXPECT_NEAR(world.model().feeding_spot->x, 0.5 * kWidth, 1e-9);
    EXPECT_NEAR(world.model().feeding_spot->y, 0.25 * kHeight, 1e-9);
    EXPECT_NEAR(world.model().spot_strength, 3, 0.01);
    EXPECT_EQ(world.model().usual_feeding_time, 1);
    EXPECT_EQ(world.builder.feeding_refreshed_at, 4);

    // Unread until 4 s later, or at once when asked or when time runs back.
    world.local = {0, 20, 0};
    // The local time has changed, but 3.99 s after the reading at 4 the old signal still stands.
    world.refresh(7.99);
    EXPECT_EQ(world.model().usual_feeding_time, 1);
    world.refresh(8);
    EXPECT_EQ(world.model().usual_feeding_time, 0);
    world.local = {0, 18, 15};
    // A t of 7 lies before the last reading at 8. Without this case a clock that was set back
    // would hold the signals until it caught up.
    world.refresh(7);
    EXPECT_EQ(world.model().usual_feeding_time, 1);
    world.local = {0, 20, 0};
    // Half a second after the last reading, so the rebuild request alone brings the new one.
    world.refresh_all(7.5);
    EXPECT_EQ(world.model().usual_feeding_time, 0);
}

TEST(WorldBuilder, WithTheMemoryOffTheKoiKnowNoSpot) {
    World world;
    feed_three_times(world.memory);
    world.refresh_all(1);
    ASSERT_TRUE(world.model().feeding_spot);
    const auto kept = world.memory.weights;

    world.builder.settings.koi_life.memory.enabled = false;
    // The request is needed here: a plain refresh one second after the last reading would keep the
    // old spot.
    world.refresh_all(2);
    EXPECT_FALSE(world.model().feeding_spot);
    EXPECT_EQ(world.model().spot_strength, 0);
    EXPECT_EQ(world.model().usual_feeding_time, 0);
    EXPECT_EQ(world.memory.weights, kept); // kept, only not read

    VisitTarget target;
    target.kind = TargetKind::FeedingSpot;
    Vec2 position{1, 2};
    Vec2 anchor{3, 4};
    // A target that cannot be resolved returns false and leaves position and anchor as they were,
    // so a caller keeps its last values.
    EXPECT_FALSE(resolve_target(target, world.model(), {}, position, anchor, true, NAN, kWidth, kHeight));
    EXPECT_EQ(position, (Vec2{1, 2}));
    EXPECT_EQ(anchor, (Vec2{3, 4}));
}

// A world with one of everything a target can name.
PondWorld stocked_world() {
    auto world = PondWorld::default_();
    world.feeding_spot = Vec2{300, 200};
    world.patches = {{0, 50, 60, 10}, {1, 70, 80, 12}};
    // The indices 3 and 5 differ from the places 0 and 1 in the list, so a lookup by place instead
    // of index would fail.
    world.schools = {{3, {400, 300}, {3, 4}, 10, true}, {5, {600, 100}, {1, 1}, 8, false}};
    life_visitors::VisitorSense ball;
    ball.id = 9;
    ball.position = {500, 250};
    ball.velocity = {2, -1};
    ball.heading = 0.5;
    life_visitors::VisitorSense frog;
    // A negative id is valid for a visitor, whereas patches and pellets do not resolve with -1.
    frog.id = -2;
    frog.position = {100, 400};
    frog.heading = 2;
    frog.kind = 2;
    world.senses = {ball, frog};
    return world;
}

// One row of the table: what the target asks for, then what resolve_target must give back. In rows
// with found false the expected anchor and position are not used, but velocity and heading still
// are.
struct ResolveCase {
    const char* name;
    TargetKind kind;
    std::int64_t id;
    Vec2 point;
    Vec2 offset;
    // Whether position includes the offset. The slot rows apply their turned offset even when this
    // is false.
    bool with_offset;
    // The angle by which a slot's offset is turned; NaN means that the visitor's own heading is
    // used.
    double angle;
    bool found;
    // The bare place of the thing, without offset and not held inside the pond; position is what
    // is adjusted.
    Vec2 anchor;
    Vec2 position;
    Vec2 velocity;
    // A swimming school faces along its velocity, atan2(4, 3) for {3, 4}. A drifting one gives the
    // direction from the offset back to the school: {0, 10} gives atan2(-10, -0), straight up. A
    // slot takes the angle it was given, or else the visitor's heading.
    double heading;
};

TEST(ResolveTarget, FindsTheAnchorOfEveryKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Points are held 4 inside the edges: {0, 0} gives {4, 4} and a far point gives {956, 536},
    // which is 960 - 4 and 540 - 4. The slot turned by the ball's heading of 0.5 moves its offset
    // {10, 0} to about {8.78, 4.79}, while a given angle of 0 leaves it at {10, 0}.
    const ResolveCase cases[] = {
        {"point at the corner", TargetKind::Point, -1, {0, 0}, {}, false, nan, true, {0, 0}, {4, 4}, {}, 0},
        {"point beyond the far corner", TargetKind::Point, -1, {1e9, 1e9}, {}, false, nan, true, {1e9, 1e9},
         {956, 536}, {}, 0},
        {"point with its offset", TargetKind::Point, -1, {100, 50}, {10, -5}, true, nan, true, {100, 50},
         {110, 45}, {}, 0},
        {"point, offset not asked for", TargetKind::Point, -1, {100, 50}, {10, -5}, false, nan, true, {100, 50},
         {100, 50}, {}, 0},
        {"feeding spot", TargetKind::FeedingSpot, -1, {}, {}, false, nan, true, {300, 200}, {300, 200}, {}, 0},
        {"patch 1", TargetKind::DuckweedPatch, 1, {}, {}, false, nan, true, {70, 80}, {70, 80}, {}, 0},
        {"patch 2", TargetKind::DuckweedPatch, 2, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"patch -1", TargetKind::DuckweedPatch, -1, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"pellet 7", TargetKind::Pellet, 7, {}, {}, false, nan, true, {30, 40}, {30, 40}, {}, 0},
        {"pellet 8", TargetKind::Pellet, 8, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"pellet -1", TargetKind::Pellet, -1, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"ball", TargetKind::Visitor, 9, {}, {5, 5}, true, nan, true, {500, 250}, {505, 255}, {2, -1}, 0.5},
        {"frog", TargetKind::Visitor, -2, {}, {}, false, nan, true, {100, 400}, {100, 400}, {}, 2},
        {"visitor 4", TargetKind::Visitor, 4, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"school 3, swimming", TargetKind::FishSchool, 3, {}, {}, false, nan, true, {400, 300}, {400, 300}, {3, 4},
         std::atan2(4.0, 3.0)},
        {"school 5, drifting", TargetKind::FishSchool, 5, {}, {0, 10}, false, nan, true, {600, 100}, {600, 100},
         {1, 1}, std::atan2(-10.0, -0.0)},
        {"school 0", TargetKind::FishSchool, 0, {}, {}, false, nan, false, {}, {}, {}, 0},
        {"slot turned by the ball", TargetKind::VisitorSlot, 9, {}, {10, 0}, false, nan, true, {500, 250},
         {500 + 10 * std::cos(0.5), 250 + 10 * std::sin(0.5)}, {2, -1}, 0.5},
        {"slot turned by an angle", TargetKind::VisitorSlot, 9, {}, {10, 0}, false, 0, true, {500, 250},
         {510, 250}, {2, -1}, 0},
        {"slot of no visitor", TargetKind::VisitorSlot, 1, {}, {10, 0}, false, 0, false, {}, {}, {}, 0},
    };
    const auto world = stocked_world();
    std::vector<food::FoodPellet> pellets(2);
    // The ids differ from the places in the vector, so pellets must be found by id.
    pellets[0].id = 6;
    pellets[0].position = {10, 20};
    pellets[1].id = 7;
    pellets[1].position = {30, 40};
    for (const auto& c : cases) {
        VisitTarget target;
        target.kind = c.kind;
        target.id = c.id;
        target.point = c.point;
        target.offset = c.offset;
        // These leftovers must be overwritten: a target that stands still, or is not found, ends
        // with zero velocity and heading.
        target.velocity = {9, 9};
        target.heading = 9;
        // No row expects this value, so a write to the outputs of a failed lookup is seen.
        const Vec2 untouched{-7, -7};
        Vec2 position = untouched;
        Vec2 anchor = untouched;
        const bool found =
            resolve_target(target, world, pellets, position, anchor, c.with_offset, c.angle, kWidth, kHeight);
        EXPECT_EQ(found, c.found) << c.name;
        EXPECT_EQ(anchor, c.found ? c.anchor : untouched) << c.name;
        EXPECT_NEAR(position.x, c.found ? c.position.x : untouched.x, 1e-12) << c.name;
        EXPECT_NEAR(position.y, c.found ? c.position.y : untouched.y, 1e-12) << c.name;
        EXPECT_EQ(target.velocity, c.velocity) << c.name;
        EXPECT_EQ(target.heading, c.heading) << c.name;
        EXPECT_EQ(target.offset, c.offset) << c.name; // the target keeps its own offset
    }
}

TEST(PadCache, ScalesTheVisibleLeavesToThePond) {
    auto settings = test::default_settings();
    auto& lotus = settings.lotus;
    // A count of 2.5 makes three pads, unlike the patch count, where 2.7 makes two.
    lotus.visible_leaf_count = 2.5;
    lotus.radius_scale = 1.5;
    lotus.vertical_scale = 0.6;
    settings.lotus_leaves.resize(4);
    settings.lotus_leaves[2].x = 240;
    settings.lotus_leaves[2].y = 27;
    settings.lotus_leaves[2].radius = 10;
    pads::PadCache cache;
    cache.sync(settings.lotus_leaves, lotus, kWidth, kHeight);
    ASSERT_EQ(cache.pads.size(), 3u);
    // The position scales with the pond: 240 becomes 480 and 27 becomes 54. The radius is 10 ×
    // 1.5, and the vertical radius is that times 0.6.
    EXPECT_EQ(cache.pads[2], (pads::Pad{2, 480, 54, 15, 15 * 0.6}));

    // The key is one sum over the cache's inputs. It is compared exactly, and adding doubles in
    // another order can round differently, so keep the terms in this order.
    double key = 4099 * 2.5 + 2029 * 0.6 + 1013 * 1.5 + 17 * kHeight + 31 * kWidth;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& leaf = settings.lotus_leaves[i];
        // The factor i + 1 makes a leaf's share depend on its place, so swapping two different
        // leaves normally changes the key.
        key += static_cast<double>(i + 1) * (7 * leaf.x + 13 * leaf.y + 29 * leaf.radius);
    }
    // The 4 matches the full length of the leaf list, while the loop above covers just the three
    // visible leaves.
    key += 8191 * 4;
    EXPECT_EQ(cache.key, key);

    lotus.visible_leaf_count = -3;
    cache.sync(settings.lotus_leaves, lotus, kWidth, kHeight);
    EXPECT_TRUE(cache.pads.empty());
}

TEST(PadCache, RebuildsOnlyWhenItsInputsChange) {
    auto settings = test::default_settings();
    // The checks below index pads 0 and 1, so the test stops here when there are too few leaves.
    ASSERT_GE(settings.lotus_leaves.size(), 2u);
    pads::PadCache cache;
    cache.sync(settings.lotus_leaves, settings.lotus, kWidth, kHeight);
    ASSERT_FALSE(cache.pads.empty());
    const auto* storage = cache.pads.data();
    const auto built = cache.pads;

    // Nothing changed: the list stays as it is, even when tampered with.
    cache.pads[0].x = -1;
    // Had sync rebuilt the list, the -1 would have been replaced by the leaf's real position.
    cache.sync(settings.lotus_leaves, settings.lotus, kWidth, kHeight);
    EXPECT_EQ(cache.pads.data(), storage);
    EXPECT_EQ(cache.pads[0].x, -1);

    // A leaf moved: rebuilt.
    settings.lotus_leaves[0].x += 10;
    // Moving the first leaf by 10 raises the key by 1 × 7 × 10 = 70, which triggers the rebuild.
    cache.sync(settings.lotus_leaves, settings.lotus, kWidth, kHeight);
    EXPECT_DOUBLE_EQ(cache.pads[0].x, built[0].x + 10.0 / 480 * kWidth);
    EXPECT_EQ(cache.pads[1], built[1]);

    // A resize: rebuilt.
    cache.sync(settings.lotus_leaves, settings.lotus, kWidth, kHeight / 2);
    EXPECT_DOUBLE_EQ(cache.pads[1].y, built[1].y / 2);
}

TEST(WorldBuilder, TheSchoolStepRefreshesTheWorldAndMovesTheSmallFish) {
    auto school = school::School::new_seeded(test::default_settings(), 7, 1280, 720);
    school.now_ms = kNow;
    school.local_time = {0, 18, 15};
    feed_three_times(school.feeding_memory);
    // The step ends at 1/30 s, long before the first reading is due at 4 s, so the feeding signals
    // need this request.
    school.world.rebuild = true;
    // A copy taken before the step, to compare the moved fish with.
    const auto spawned = school.tiny_fish.fish;
    school.update(1.0 / 30, 1.0 / 30);

    const auto& world = school.world.world;
    EXPECT_EQ(world.time, 1.0 / 30);
    EXPECT_EQ(world.now, kNow);
    EXPECT_EQ(world.schools.size(), std::min<std::size_t>(school.tiny_fish.schools.size(), 3));
    ASSERT_TRUE(world.feeding_spot);
    // The fraction 0.5 of this pond's width of 1280.
    EXPECT_NEAR(world.feeding_spot->x, 640, 1e-9);
    EXPECT_EQ(world.usual_feeding_time, 1);
    EXPECT_EQ(school.tiny_fish.step, 1u);
    EXPECT_NE(school.tiny_fish.fish[0].pos, spawned[0].pos);
    // The step keeps the position from before the move in prev_pos.
    EXPECT_EQ(school.tiny_fish.fish[0].prev_pos, spawned[0].pos);
}

} // namespace
} // namespace pond_sim::life_world
