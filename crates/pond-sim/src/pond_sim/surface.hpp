#pragma once
// What the simulation knows of a painted scene: circles of obstacles, and
// the distance fields built from them.
//
// The scene painting hands over a SceneSurface with each painting; a
// SurfaceMap turns it into two distance grids of one cell per 2 × 2 pond
// points (cell (col, row) stands for the point (2 col, 2 row)) and a mask of
// the pond's main body of open water. Creatures ask the map how far a point
// lies from the nearest obstacle and which way open water lies.
//
// Plain values, built and read on the simulation's thread; nothing here
// allocates after construction.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_sim::surface {

// A circle in pond points.
struct Circle {
    double x = 0.0;
    double y = 0.0;
    double radius = 0.0;

    bool operator==(const Circle&) const = default;
};

// The obstacles of one painted scene. What each list holds is the painter's
// matter; the simulation treats rocks and islands alike (things standing out
// of the water) and pads as things lying on it. The pond area also takes the
// rocks as circles that creatures keep out of.
struct SceneSurface {
    std::vector<Circle> rocks;
    std::vector<Circle> islands;
    std::vector<Circle> pads;

    bool operator==(const SceneSurface&) const = default;
};

// A cell value is the distance to the nearest stamped circle's rim, negative
// inside a circle, and never more than this (the initial fill).
inline constexpr float far_distance = 48.0f;

// One answer of SurfaceMap::at.
struct Sample {
    double distance = 0.0;
    // Unit direction away from the nearest obstacle.
    double nx = 1.0;
    double ny = 0.0;

    bool operator==(const Sample&) const = default;
};

struct SurfaceMap {
    // Distances to rocks and islands.
    std::vector<float> near;
    // The near grid with the pads stamped in too.
    std::vector<float> full;
    // 1 on the cells of the largest 4-connected region of open water of the
    // full grid (distance at least 20), else 0.
    std::vector<std::uint8_t> main_water;
    std::size_t gw = 0;
    std::size_t gh = 0;

    // The empty map: no cells, no obstacles, all main water.
    SurfaceMap() = default;
    // A grid of max(ceil(width / 2), 1) × max(ceil(height / 2), 1) cells;
    // the empty map when the surface holds no circle at all.
    SurfaceMap(const SceneSurface& surface, double width, double height);

    bool empty() const { return near.empty(); }

    // The distance at a point and the direction away from the obstacle, from
    // the full grid or the near one; nothing on an empty map or where the
    // point lies 47.5 points or more from everything.
    std::optional<Sample> at(bool use_full, double x, double y) const;

    // Bilinear sample of one of this map's grids at a pond point, clamped to
    // the grid; the grid must be near or full.
    double sample(const std::vector<float>& grid, double x, double y) const;

    bool operator==(const SurfaceMap&) const = default;
};

// Lowers every cell within 48 points of the circle's rim to its distance
// from that rim. The grid is gw × gh, row-major.
void stamp(std::vector<float>& grid, std::size_t gw, std::size_t gh, const Circle& circle);

} // namespace pond_sim::surface
