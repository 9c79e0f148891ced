#pragma once
// The painting stages 3 … 18 of the canopy painter, in the order `bake` runs
// them: the pond floor (3 … 8, 10), the placement and painting of rocks and
// floating leaves (9, 11 … 14), flowers, buds and raised leaves (15 … 18).
// Each takes its draws from the painter's generator after those of the stage
// before it. Stages without draws spread their rows over the painting's crew.

#include "pond_render/passes/canopy_bake.hpp"

#include "pond_settings/convert.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace pond_render::passes::canopy_bake {

void floor_colour_and_depth(Painter& painter, fine::Crew& crew);                  // 3
void stone_clusters(Painter& painter, Placed& placed, fine::Crew& crew);          // 4
void shallows_around_clusters(Painter& painter, const Placed& placed, fine::Crew& crew); // 5
void pebbles(Painter& painter, fine::Crew& crew);                                 // 6
void tint_floor(Painter& painter, fine::Crew& crew);                              // 7
void water_weeds(Painter& painter);                                               // 8
void place_rocks(Painter& painter, Placed& placed);                               // 9
void boulders(Painter& painter, const Placed& placed, fine::Crew& crew);          // 10
void floating_leaves(Painter& painter, Placed& placed);                           // 11
void place_raised_leaves(Painter& painter, Placed& placed, std::size_t count);    // 12
void specks(Painter& painter, fine::Crew& crew);                                  // 13
void draw_items(Painter& painter, Placed& placed, fine::Crew& crew);              // 14
void flowers_on_leaves(Painter& painter, Placed& placed, std::size_t count);      // 15
void buds(Painter& painter, Placed& placed);                                      // 16
void raised_leaves(Painter& painter, const Placed& placed, fine::Crew& crew);     // 17
void free_flowers(Painter& painter);                                              // 18

// Circles bucketed by position, for the question whether any of them lies
// near a point: the same answers as asking every circle in turn, from the
// few buckets that can hold such a circle. Circles may lie outside the
// pond; they share the edge buckets.
class Neighbours {
public:
    // For circles around a pond of width × height pond points.
    Neighbours(double width, double height);

    void add(double x, double y, double size);

    // Whether a circle lies closer to (x, y) than (its size + size) × factor
    // (`strictly`), or at most that far (otherwise).
    bool any_within(double x, double y, double size, double factor, bool strictly) const;

private:
    struct Entry {
        double x, y, size;
    };
    std::size_t bucket(double v, std::size_t n) const;

    static constexpr double side = 32.0; // pond points a bucket spans
    static constexpr double margin = 64.0;
    std::size_t nx_ = 1;
    std::size_t ny_ = 1;
    double largest_ = 0.0;
    std::vector<std::vector<Entry>> buckets_;
};

namespace rows {

// The lattice index of a floored coordinate: a signed 32-bit integer with
// saturation (NaN 0), used as an unsigned word.
inline std::uint32_t lattice_index(double floored) {
    return static_cast<std::uint32_t>(pond_settings::convert::saturating_cast<std::int32_t>(floored));
}

// One octave of value noise along a row of cells: the coordinates
// x / step + shift across, one fixed y down. Gives exactly value_noise's
// numbers, computing each lattice corner once per cell of the lattice
// instead of once per point.
class OctaveRow {
public:
    OctaveRow(double step, double shift) : step_(step), shift_(shift) {}

    void start(double y) {
        const double fy0 = std::floor(y);
        j_ = lattice_index(fy0);
        wy_ = weight(y - fy0);
        corner_ = std::numeric_limits<double>::quiet_NaN(); // no cell known
    }

    double at(double x) {
        x = x / step_ + shift_;
        const double fx0 = std::floor(x);
        if (fx0 != corner_) { // a new lattice cell (the index follows from fx0)
            corner_ = fx0;
            const std::uint32_t i = lattice_index(fx0);
            v00_ = lattice(i, j_);
            v10_ = lattice(i + 1, j_);
            v01_ = lattice(i, j_ + 1);
            v11_ = lattice(i + 1, j_ + 1);
        }
        const double wx = weight(x - fx0);
        return mix(mix(v00_, v10_, wx), mix(v01_, v11_, wx), wy_);
    }

private:
    static double weight(double f) { return f * f * (3.0 - 2.0 * f); }
    static double mix(double a, double b, double w) { return (b - a) * w + a; }

    double step_;
    double shift_;
    std::uint32_t j_ = 0;
    double wy_ = 0.0;
    double corner_ = 0.0;
    double v00_ = 0.0, v10_ = 0.0, v01_ = 0.0, v11_ = 0.0;
};

// fbm(x × k + dx, y × k + dy) along a row: the three octaves of fbm, each an
// OctaveRow.
class FbmRow {
public:
    void start(double y) {
        a_.start(y / 38.0);
        b_.start(y / 15.0);
        c_.start(y / 6.0 + 3.0);
    }
    double at(double x) {
        const double a = a_.at(x);
        const double b = b_.at(x);
        const double c = c_.at(x);
        return (0.3 * b + 0.6 * a) + 0.1 * c;
    }

private:
    OctaveRow a_{38.0, 0.0};
    OctaveRow b_{15.0, 9.0};
    OctaveRow c_{6.0, 0.0};
};

} // namespace rows

} // namespace pond_render::passes::canopy_bake
