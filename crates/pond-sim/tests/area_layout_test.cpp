// Laying a one-screen scene out over several displays.

#include "pond_sim/area.hpp"

#include "pond_settings/types.hpp"

#include <gtest/gtest.h>

#include <numbers>
#include <vector>

namespace pond_sim::area {
namespace {

using pond_settings::types::ButterflySpawn;
using pond_settings::types::DuckweedPatch;
using pond_settings::types::LotusFlower;
using pond_settings::types::LotusLeaf;
using pond_settings::types::Settings;
using pond_settings::types::TinyFishSchool;

constexpr double pi = std::numbers::pi;

LotusLeaf leaf(double x, double y, double radius, double angle = 0.0, double phase = 0.0) {
    LotusLeaf l;
    l.x = x;
    l.y = y;
    l.radius = radius;
    l.angle = angle;
    l.phase = phase;
    l.palette = 2;
    return l;
}

LotusFlower flower(std::size_t leaf_index, double offset_x, double offset_y, double rotation) {
    LotusFlower f;
    f.leaf_index = leaf_index;
    f.radius = 6.0;
    f.offset_x = offset_x;
    f.offset_y = offset_y;
    f.rotation = rotation;
    f.palette = 1;
    return f;
}

DuckweedPatch patch(double x, double y, double phase) {
    DuckweedPatch p;
    p.x = x;
    p.y = y;
    p.radius = 20.0;
    p.count = 12.0;
    p.phase = phase;
    return p;
}

TinyFishSchool school(double x, double y, double heading, double swirl) {
    TinyFishSchool s;
    s.x = x;
    s.y = y;
    s.count = 9.0;
    s.heading = heading;
    s.swirl_direction = swirl;
    s.spread_x = 30.0;
    return s;
}

ButterflySpawn spawn(double x, double y) {
    ButterflySpawn s;
    s.x = x;
    s.y = y;
    s.phase = 0.25;
    s.palette = 3;
    return s;
}

// Everything visible that the lists hold.
Settings scene() {
    Settings s;
    s.lotus.visible_leaf_count = 100;
    s.lotus.visible_flower_count = 100;
    s.duckweed.visible_patch_count = 100;
    s.tiny_fish.visible_school_count = 100;
    s.koi.initial_count = 10;
    return s;
}

// Two 1920 × 1080 displays side by side.
Area equal_pair() { return Area({{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}); }

TEST(AreaLayOut, LeafNearTheSeamIsDroppedOnBothDisplaysWithItsFlowers) {
    // The heavy pad on the right makes the scene lean right: the left
    // display's copy is mirrored (its open edge is on the right), the right
    // one's is not.
    Settings s = scene();
    s.lotus_leaves = {leaf(10, 135, 5), leaf(400, 135, 40)};
    s.lotus_flowers = {flower(0, 1, 1, 0.5), flower(1, 3, 4, 0.5)};
    const Area area({{0, 0, 1920, 1080}, {1920, 0, 1440, 1080}});
    const Settings out = area.lay_out(s);

    ASSERT_EQ(out.lotus_leaves.size(), 2u);
    // Left copy, mirrored: x 480 - 400 = 80 of 480 on 1920 points.
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].x, 320.0 * 480.0 / 3360.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].y, 135.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].angle, pi);
    // Right copy, as designed: 400 of 480 on 1440 points after 1920.
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].x, (1920.0 + 1200.0) * 480.0 / 3360.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].angle, 0.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].phase, 1.7);

    ASSERT_EQ(out.lotus_flowers.size(), 2u);
    EXPECT_EQ(out.lotus_flowers[0].leaf_index, 0u);
    EXPECT_EQ(out.lotus_flowers[0].offset_x, -3.0);
    EXPECT_EQ(out.lotus_flowers[0].offset_y, 4.0);
    EXPECT_EQ(out.lotus_flowers[0].rotation, -0.5);
    EXPECT_EQ(out.lotus_flowers[1].leaf_index, 1u);
    EXPECT_EQ(out.lotus_flowers[1].offset_x, 3.0);
    EXPECT_EQ(out.lotus_flowers[1].rotation, 0.5);
    EXPECT_EQ(out.lotus_flowers[1].palette, 1u);

    EXPECT_EQ(out.lotus.visible_leaf_count, 2.0);
    EXPECT_EQ(out.lotus.visible_flower_count, 2.0);
}

TEST(AreaLayOut, EqualDisplaysDoubleTheListsWithShiftedPhases) {
    Settings s = scene();
    s.lotus_leaves = {leaf(300, 100, 30, 0.25, 0.5)};
    s.duckweed_patches = {patch(200, 200, 1.0), patch(10, 135, 0.0)}; // the second sits on the seam
    s.tiny_fish_schools = {school(240, 60, 0.5, 1.0)};
    s.butterfly_spawns = {spawn(120, 135)};
    const Settings out = equal_pair().lay_out(s);

    ASSERT_EQ(out.lotus_leaves.size(), 2u);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].phase, 0.5);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].phase, 0.5 + 1.7);
    EXPECT_EQ(out.lotus_leaves[1].palette, 2u);
    EXPECT_EQ(out.lotus_leaves[1].radius, 30.0);

    // Leans right: the left copy is mirrored, the right one is not.
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].x, 180.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].x, 240.0 + 300.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].angle, pi - 0.25);

    // The patch at design x 10 lands 40 points from the seam on both
    // displays: on the left one through the mirror.
    ASSERT_EQ(out.duckweed_patches.size(), 2u);
    EXPECT_DOUBLE_EQ(out.duckweed_patches[0].x, 280.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.duckweed_patches[0].phase, 1.0);
    EXPECT_DOUBLE_EQ(out.duckweed_patches[1].x, 240.0 + 200.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.duckweed_patches[1].phase, 1.0 + 1.7);
    EXPECT_EQ(out.duckweed_patches[1].count, 12.0);
    EXPECT_EQ(out.duckweed.visible_patch_count, 2.0);

    ASSERT_EQ(out.tiny_fish_schools.size(), 2u);
    EXPECT_DOUBLE_EQ(out.tiny_fish_schools[0].heading, pi - 0.5);
    EXPECT_EQ(out.tiny_fish_schools[0].swirl_direction, -1.0);
    EXPECT_DOUBLE_EQ(out.tiny_fish_schools[1].heading, 0.5);
    EXPECT_EQ(out.tiny_fish_schools[1].swirl_direction, 1.0);
    EXPECT_EQ(out.tiny_fish_schools[1].spread_x, 30.0);
    EXPECT_EQ(out.tiny_fish.visible_school_count, 2.0);

    ASSERT_EQ(out.butterfly_spawns.size(), 2u);
    EXPECT_DOUBLE_EQ(out.butterfly_spawns[0].x, 360.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.butterfly_spawns[1].x, 240.0 + 120.0 / 2.0);
    EXPECT_EQ(out.butterfly_spawns[1].phase, 0.25);
    EXPECT_EQ(out.butterfly_spawns[1].palette, 3u);
}

TEST(AreaLayOut, SceneWithoutWeightMirrorsTowardTheMoreOpenLeftEdge) {
    // No leaves: leans neither way, so a display mirrors only when its left
    // (top) edge is more open than its right (bottom) one.
    Settings s = scene();
    s.butterfly_spawns = {spawn(120, 135)};
    const Settings out = equal_pair().lay_out(s);
    ASSERT_EQ(out.butterfly_spawns.size(), 2u);
    EXPECT_DOUBLE_EQ(out.butterfly_spawns[0].x, 120.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.butterfly_spawns[1].x, 240.0 + 360.0 / 2.0);
}

TEST(AreaLayOut, StackedDisplaysMirrorVertically) {
    // One display above another; the scene leans down, so the upper copy,
    // open at its bottom, is mirrored in y.
    Settings s = scene();
    s.lotus_leaves = {leaf(240, 200, 30, 0.5)};
    s.tiny_fish_schools = {school(100, 100, 0.5, 1.0)};
    const Area area({{0, 0, 1920, 1080}, {0, 1080, 1920, 1080}});
    const Settings out = area.lay_out(s);
    ASSERT_EQ(out.lotus_leaves.size(), 2u);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].y, 70.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[0].angle, -0.5);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].y, 135.0 + 200.0 / 2.0);
    EXPECT_DOUBLE_EQ(out.lotus_leaves[1].angle, 0.5);
    ASSERT_EQ(out.tiny_fish_schools.size(), 2u);
    EXPECT_DOUBLE_EQ(out.tiny_fish_schools[0].heading, -0.5);
    EXPECT_EQ(out.tiny_fish_schools[0].swirl_direction, -1.0);
}

TEST(AreaLayOut, OnlyTheVisibleItemsAreLaidOut) {
    Settings s = scene();
    s.lotus_leaves = {leaf(300, 100, 30), leaf(320, 120, 30), leaf(340, 140, 30)};
    s.lotus_flowers = {flower(0, 0, 0, 0), flower(2, 0, 0, 0), flower(7, 0, 0, 0)};
    s.lotus.visible_leaf_count = 1.5; // rounds to 2
    s.lotus.visible_flower_count = 2;
    s.duckweed_patches = {patch(200, 200, 0)};
    s.duckweed.visible_patch_count = -3;
    s.tiny_fish_schools = {school(200, 100, 0, 1)};
    s.tiny_fish.visible_school_count = 0.4;
    const Settings out = equal_pair().lay_out(s);
    EXPECT_EQ(out.lotus_leaves.size(), 4u);
    // The second flower's leaf is beyond the visible two.
    ASSERT_EQ(out.lotus_flowers.size(), 2u);
    EXPECT_EQ(out.lotus_flowers[0].leaf_index, 0u);
    EXPECT_EQ(out.lotus_flowers[1].leaf_index, 2u);
    EXPECT_TRUE(out.duckweed_patches.empty());
    EXPECT_EQ(out.duckweed.visible_patch_count, 0.0);
    EXPECT_TRUE(out.tiny_fish_schools.empty());
}

TEST(AreaLayOut, MoreWaterHoldsMoreKoiUpToTheSchoolsLimit) {
    struct Case {
        double initial, expected;
    };
    for (const Case c : {Case{10, 15}, Case{40, 48}, Case{3, 5}, Case{0, 0}}) {
        Settings s = scene();
        s.koi.initial_count = c.initial;
        EXPECT_EQ(equal_pair().lay_out(s).koi.initial_count, c.expected) << c.initial;
    }
    // A smaller second display adds less.
    Settings s = scene();
    s.koi.initial_count = 10;
    const Area small({{0, 0, 1000, 1000}, {1000, 0, 500, 500}});
    EXPECT_EQ(small.lay_out(s).koi.initial_count, 11.0); // 10 × 1.125 = 11.25
}

TEST(AreaLayOut, EverythingElseIsKept) {
    Settings s = scene();
    s.water.clarity = 0.7;
    s.frog.enabled = true;
    const Settings out = equal_pair().lay_out(s);
    EXPECT_EQ(out.water, s.water);
    EXPECT_EQ(out.frog, s.frog);
    EXPECT_EQ(out.lotus.radius_scale, s.lotus.radius_scale);
}

} // namespace
} // namespace pond_sim::area
