#include "pond_sim/surface.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace pond_sim::surface {
namespace {

// A straight wall of circles down the line x = wall_x over the pond's whole
// height, thick enough to split the open water in two.
SceneSurface wall(double wall_x, double height, double radius) {
    SceneSurface surface;
    for (double y = 0.0; y <= height; y += 1.0) surface.rocks.push_back({wall_x, y, radius});
    return surface;
}

std::uint8_t main_water_at(const SurfaceMap& map, double x, double y) {
    return map.main_water[static_cast<std::size_t>(y / 2) * map.gw + static_cast<std::size_t>(x / 2)];
}

TEST(SurfaceMap, EmptySurfaceGivesAnEmptyMap) {
    const SurfaceMap map(SceneSurface{}, 480.0, 270.0);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.gw, 0u);
    EXPECT_EQ(map.gh, 0u);
    EXPECT_TRUE(map.main_water.empty());
    EXPECT_EQ(map.at(true, 10.0, 10.0), std::nullopt);
    EXPECT_EQ(map.at(false, 10.0, 10.0), std::nullopt);
}

TEST(SurfaceMap, GridHasOneCellPerTwoPoints) {
    const SceneSurface one{{{100.0, 100.0, 5.0}}, {}, {}};
    struct Case {
        double width, height;
        std::size_t gw, gh;
    };
    for (const Case c : {Case{481.0, 270.0, 241, 135}, Case{480.0, 271.0, 240, 136}, Case{0.0, -5.0, 1, 1}}) {
        const SurfaceMap map(one, c.width, c.height);
        EXPECT_EQ(map.gw, c.gw) << c.width;
        EXPECT_EQ(map.gh, c.gh) << c.height;
        EXPECT_EQ(map.near.size(), c.gw * c.gh);
        EXPECT_EQ(map.full.size(), c.gw * c.gh);
        EXPECT_EQ(map.main_water.size(), c.gw * c.gh);
    }
}

TEST(SurfaceMap, AnswersDistanceAndDirectionAwayFromTheNearestCircle) {
    const SurfaceMap map(SceneSurface{{{100.0, 100.0, 10.0}}, {}, {}}, 300.0, 200.0);
    struct Case {
        double x, y;
        double distance, nx, ny;
    };
    for (const Case c : {Case{140.0, 100.0, 30.0, 1.0, 0.0}, Case{60.0, 100.0, 30.0, -1.0, 0.0},
                         Case{100.0, 130.0, 20.0, 0.0, 1.0}}) {
        const auto sample = map.at(false, c.x, c.y);
        ASSERT_TRUE(sample.has_value()) << c.x << ", " << c.y;
        EXPECT_NEAR(sample->distance, c.distance, 1e-9);
        EXPECT_NEAR(sample->nx, c.nx, 1e-6);
        EXPECT_NEAR(sample->ny, c.ny, 1e-6);
    }
    // Inside the circle the distance is negative.
    EXPECT_NEAR(map.at(false, 104.0, 100.0)->distance, -6.0, 1e-9);
    // 50 points away is far from everything, as is the initial fill.
    EXPECT_EQ(map.at(false, 160.0, 100.0), std::nullopt);
    EXPECT_EQ(map.at(true, 250.0, 20.0), std::nullopt);
}

TEST(SurfaceMap, SamplesBilinearlyAndClampsToTheGrid) {
    const SurfaceMap map(SceneSurface{{{0.0, 0.0, 0.0}}, {}, {}}, 100.0, 100.0);
    // Cells (1, 0) and (2, 0) hold 2 and 4: halfway between is 3.
    EXPECT_DOUBLE_EQ(map.sample(map.near, 3.0, 0.0), 3.0);
    EXPECT_DOUBLE_EQ(map.sample(map.near, -50.0, -50.0), 0.0);
    EXPECT_DOUBLE_EQ(map.sample(map.near, 1e9, 0.0), 48.0);
}

TEST(SurfaceMap, PadsChangeOnlyTheFullGridAndTheMainWater) {
    SceneSurface surface{{{50.0, 50.0, 5.0}}, {}, {}};
    const SurfaceMap without(surface, 200.0, 100.0);
    surface.pads.push_back({150.0, 50.0, 10.0});
    const SurfaceMap with(surface, 200.0, 100.0);
    EXPECT_EQ(with.near, without.near);
    EXPECT_NE(with.full, without.full);
    EXPECT_EQ(with.at(false, 150.0, 50.0), std::nullopt);
    EXPECT_NEAR(with.at(true, 150.0, 50.0)->distance, -10.0, 1e-9);
    EXPECT_EQ(main_water_at(without, 150.0, 50.0), 1);
    EXPECT_EQ(main_water_at(with, 150.0, 50.0), 0);
}

TEST(SurfaceMap, IslandsCountAsNearObstacles) {
    const SurfaceMap map(SceneSurface{{}, {{50.0, 50.0, 5.0}}, {}}, 200.0, 100.0);
    EXPECT_NEAR(map.at(false, 70.0, 50.0)->distance, 15.0, 1e-9);
}

TEST(SurfaceMap, MainWaterIsTheLargestOpenRegion) {
    // Open cells are those 20 points or more from every circle: with a wall
    // of radius 20 at x the open water ends 40 points either side of it.
    // Wall at 89: left lake x 0..48 (25 columns), right lake x 130..198 (35).
    const SurfaceMap unequal(wall(89.0, 40.0, 20.0), 200.0, 40.0);
    EXPECT_EQ(main_water_at(unequal, 10.0, 20.0), 0);
    EXPECT_EQ(main_water_at(unequal, 150.0, 20.0), 1);
    EXPECT_EQ(main_water_at(unequal, 90.0, 20.0), 0); // the wall itself
    // Mirrored: the larger lake wins whichever is scanned first.
    const SurfaceMap mirrored(wall(109.0, 40.0, 20.0), 200.0, 40.0);
    EXPECT_EQ(main_water_at(mirrored, 10.0, 20.0), 1);
    EXPECT_EQ(main_water_at(mirrored, 190.0, 20.0), 0);
    // Wall at 99: 30 columns each side; the first found wins.
    const SurfaceMap equal(wall(99.0, 40.0, 20.0), 200.0, 40.0);
    EXPECT_EQ(main_water_at(equal, 10.0, 20.0), 1);
    EXPECT_EQ(main_water_at(equal, 190.0, 20.0), 0);
}

TEST(SurfaceMap, NoOpenWaterMeansNoMainWater) {
    const SurfaceMap map(SceneSurface{{}, {}, {{20.0, 20.0, 100.0}}}, 40.0, 40.0);
    for (std::uint8_t cell : map.main_water) EXPECT_EQ(cell, 0);
}

TEST(Stamp, KeepsTheSmallerDistanceNearTheRimOnly) {
    std::vector<float> grid(10 * 10, far_distance);
    stamp(grid, 10, 10, {0.0, 0.0, 2.0});
    EXPECT_FLOAT_EQ(grid[0], -2.0f);
    EXPECT_FLOAT_EQ(grid[3], 4.0f); // point (6, 0)
    stamp(grid, 10, 10, {18.0, 0.0, 2.0});
    EXPECT_FLOAT_EQ(grid[3], 4.0f); // the nearer circle still counts
    // Circles far outside the grid touch nothing.
    std::vector<float> untouched(10 * 10, far_distance);
    stamp(untouched, 10, 10, {-500.0, -500.0, 2.0});
    stamp(untouched, 10, 10, {1e300, 1e300, 2.0});
    for (float cell : untouched) EXPECT_EQ(cell, far_distance);
}

TEST(Stamp, AHugeCircleGivesTheMostNegativeFloat) {
    std::vector<float> grid(4 * 4, far_distance);
    stamp(grid, 4, 4, {0.0, 0.0, 1e300});
    for (float cell : grid) EXPECT_EQ(cell, -std::numeric_limits<float>::max());
}

} // namespace
} // namespace pond_sim::surface
