#include "pond_sim/area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace pond_sim::area {
namespace {

using math::Vec2;

Area single() { return Area({{0.0, 0.0, 1920.0, 1080.0}}); }

// A wide display and a smaller one to its right, top edges aligned.
Area side_by_side() { return Area({{100.0, 50.0, 1920.0, 1080.0}, {2020.0, 50.0, 1440.0, 900.0}}); }

void expect_vec(Vec2 actual, Vec2 expected, double tolerance = 1e-12) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
}

TEST(AreaNew, NoDisplaysGiveTheDesignRectangle) {
    const Area area;
    EXPECT_EQ(area.rects, (std::vector<Rect>{{0.0, 0.0, 480.0, 270.0}}));
    EXPECT_EQ(area.size, (math::Size{480.0, 270.0}));
    ASSERT_EQ(area.spans.size(), 1u);
    EXPECT_EQ(area.spans[0], EdgeSpans{});
    EXPECT_TRUE(area.rocks.empty());
}

TEST(AreaNew, ShiftsDisplaysAndOpensTheSharedEdge) {
    const Area area = side_by_side();
    EXPECT_EQ(area.rects, (std::vector<Rect>{{0.0, 0.0, 1920.0, 1080.0}, {1920.0, 0.0, 1440.0, 900.0}}));
    EXPECT_EQ(area.size, (math::Size{3360.0, 1080.0}));
    ASSERT_EQ(area.spans.size(), 2u);
    EXPECT_EQ(area.spans[0], (EdgeSpans{{}, {{0.0, 900.0}}, {}, {}}));
    EXPECT_EQ(area.spans[1], (EdgeSpans{{{0.0, 900.0}}, {}, {}, {}}));
}

TEST(AreaNew, JoinsEdgesWithinHalfAPoint) {
    struct Case {
        double gap;
        bool joined;
    };
    for (const Case c : {Case{0.0, true}, Case{0.4, true}, Case{-0.4, true}, Case{0.6, false}}) {
        const Area area({{0.0, 0.0, 100.0, 80.0}, {100.0 + c.gap, 0.0, 100.0, 80.0}});
        EXPECT_EQ(area.spans[0].right.size(), c.joined ? 1u : 0u) << c.gap;
        EXPECT_EQ(area.spans[1].left.size(), c.joined ? 1u : 0u) << c.gap;
    }
}

TEST(AreaNew, StackedDisplaysOpenTopAndBottom) {
    // The second display sits above the first and overlaps it from x 50.
    const Area area({{0.0, 100.0, 200.0, 100.0}, {50.0, 0.0, 300.0, 100.0}});
    EXPECT_EQ(area.spans[0], (EdgeSpans{{}, {}, {{50.0, 200.0}}, {}}));
    EXPECT_EQ(area.spans[1], (EdgeSpans{{}, {}, {}, {{50.0, 200.0}}}));
    EXPECT_EQ(area.size, (math::Size{350.0, 200.0}));
}

TEST(AreaNew, DisplaysSharingOnlyACornerStayClosed) {
    const Area area({{0.0, 0.0, 100.0, 100.0}, {100.0, 100.0, 100.0, 100.0}});
    EXPECT_EQ(area.spans[0], EdgeSpans{});
    EXPECT_EQ(area.spans[1], EdgeSpans{});
}

TEST(AreaDisplayOf, SharedEdgeBelongsToTheFirstAndOutsidePointsToTheNearest) {
    const Area area = side_by_side();
    EXPECT_EQ(area.display_of(1920.0, 500.0), 0u);
    EXPECT_EQ(area.display_of(1921.0, 500.0), 1u);
    EXPECT_EQ(area.display_of(3000.0, 1000.0), 1u); // below the short display
    EXPECT_EQ(area.display_of(-50.0, -50.0), 0u);
    // Equally far from both: the first.
    const Area apart({{0.0, 0.0, 100.0, 100.0}, {200.0, 0.0, 100.0, 100.0}});
    EXPECT_EQ(apart.display_of(150.0, 50.0), 0u);
}

TEST(AreaEdgeForce, GrowsTowardClosedEdgesOnly) {
    const Area one = single();
    expect_vec(one.edge_force(0.0, 500.0, 40.0), {1.0, 0.0});
    expect_vec(one.edge_force(20.0, 500.0, 40.0), {0.5, 0.0});
    expect_vec(one.edge_force(-40.0, 500.0, 40.0), {2.0, 0.0});
    expect_vec(one.edge_force(1920.0, 1080.0, 40.0), {-1.0, -1.0});
    expect_vec(one.edge_force(960.0, 540.0, 40.0), {0.0, 0.0});

    const Area two = side_by_side();
    expect_vec(two.edge_force(1920.0, 500.0, 40.0), {0.0, 0.0});  // open stretch
    expect_vec(two.edge_force(1900.0, 1060.0, 40.0), {-0.5, -0.5}); // below the stretch: shore
    expect_vec(two.edge_force(1930.0, 500.0, 40.0), {0.0, 0.0});
}

TEST(AreaClampInside, KeepsMarginsFromShoresOnly) {
    const Area two = side_by_side();
    expect_vec(two.clamp_inside(-10.0, -10.0, 30.0), {30.0, 30.0});
    expect_vec(two.clamp_inside(1915.0, 500.0, 30.0), {1915.0, 500.0}); // open to the right
    expect_vec(two.clamp_inside(1915.0, 1000.0, 30.0), {1890.0, 1000.0});
    expect_vec(two.clamp_inside(3400.0, 950.0, 30.0), {3330.0, 870.0});
    // A margin wider than half the display pins to the low bound.
    const Area small({{0.0, 0.0, 100.0, 50.0}});
    expect_vec(small.clamp_inside(80.0, 40.0, 60.0), {60.0, 60.0});
}

TEST(AreaOutOfRocks, PushesOutAndKeepsInsideTheArea) {
    Area area({{0.0, 0.0, 200.0, 100.0}});
    EXPECT_EQ(area.out_of_rocks(50.0, 50.0, 5.0), std::nullopt);

    area.rocks = {{50.0, 50.0, 10.0}};
    EXPECT_EQ(area.out_of_rocks(80.0, 50.0, 5.0), std::nullopt);
    EXPECT_EQ(area.out_of_rocks(65.0, 50.0, 5.0), std::nullopt); // exactly on the grown rim
    // At the centre: along +x.
    expect_vec(*area.out_of_rocks(50.0, 50.0, 5.0), {65.0, 50.0});
    expect_vec(*area.out_of_rocks(50.0, 40.0, 5.0), {50.0, 35.0});

    // Pushed past the bottom: slides along the rim to the bottom edge.
    area.rocks = {{100.0, 95.0, 10.0}};
    const Vec2 slid = *area.out_of_rocks(101.0, 99.0, 0.0);
    EXPECT_DOUBLE_EQ(slid.y, 100.0);
    EXPECT_DOUBLE_EQ(slid.x, 100.0 + std::sqrt(100.0 - 25.0));

    // Pushed past the left edge: slides to the left edge.
    area.rocks = {{3.0, 50.0, 10.0}};
    const Vec2 left = *area.out_of_rocks(2.0, 49.0, 0.0);
    EXPECT_DOUBLE_EQ(left.x, 0.0);
    EXPECT_DOUBLE_EQ(left.y, 50.0 - std::sqrt(100.0 - 9.0));

    // Later rocks see the point an earlier one moved.
    area.rocks = {{50.0, 50.0, 10.0}, {62.0, 50.0, 5.0}};
    expect_vec(*area.out_of_rocks(50.0, 50.0, 0.0), {57.0, 50.0});
}

TEST(AreaBowl, SingleDisplayShoreFactors) {
    const Area one = single();
    // Expected values from the bowl formula evaluated in Python.
    expect_vec(one.bowl(960.0, 540.0), {0.0, 0.0});
    expect_vec(one.bowl(1920.0, 1080.0), {0.9904045124788416, 1.0});
    expect_vec(one.bowl(1920.0, 540.0), {0.009973539588845936, 0.28175000000000006});
    expect_vec(one.bowl(1440.0, 810.0), {0.0, 0.043018780264619666});
    expect_vec(one.bowl(-1.0, 540.0), {1.0, 1.0});
}

TEST(AreaBowl, AnEmptyDisplayIsAllShore) {
    const Area flat({{0.0, 0.0, 100.0, 0.0}});
    const Area narrow({{0.0, 0.0, 0.0, 100.0}});
    const Area inverted({{0.0, 0.0, -100.0, 100.0}});
    for (const Vec2 at : {flat.bowl(50.0, 0.0), narrow.bowl(0.0, 50.0), inverted.bowl(-50.0, 50.0)}) {
        EXPECT_EQ(at, (Vec2{1.0, 1.0}));
    }
}

TEST(AreaBowl, OpenStretchesKeepTheWaterOpen) {
    const Area two = side_by_side();
    // Mid-seam the right edge of display 0 is open: no shore.
    expect_vec(two.bowl(1920.0, 450.0), {0.0, 0.0});
    // Below the stretch the same edge is a shore again.
    const Vec2 closed = two.bowl(1919.0, 1070.0);
    EXPECT_GT(closed.x, 0.5);
    EXPECT_GT(closed.y, 0.5);
    // Beyond the short display's bottom, outside every display.
    expect_vec(two.bowl(3000.0, 1000.0), {1.0, 1.0});
}

} // namespace
} // namespace pond_sim::area
