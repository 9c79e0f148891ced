#pragma once
// The painting stages of the sky-pool painter in the order `bake` runs them,
// and the helpers they share. Each stage takes its draws from the painter's
// main generator after those of the stage before it; the pebbles have a
// generator of their own.

#include "pond_render/passes/skypool_bake.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_render::passes::skypool_bake {

// The logical cell floor(u + 0.5) of a coordinate, clamped into 0 … n − 1
// (NaN gives 0).
inline std::size_t cell_of(double u, std::size_t n) {
    return std::min(pond_settings::convert::saturating_cast<std::size_t>(std::floor(u + 0.5)), n - 1);
}

// An angle wrapped into −π … π.
double wrap_angle(double a);

// The pond floor: its colour and where pebbles lie.
struct Floor {
    Colours colour;
    fine::Field pebble_cover;
};

void round_leaves(Painter& painter, const std::vector<Leaf>& leaves);                   // 8
void giant_pads(Painter& painter, std::vector<Pad>& pads);                              // 9
void rosettes(Painter& painter, const std::vector<Leaf>& leaves, const Sizes& sizes);   // 10
void lily_flowers(Painter& painter, const Grids& grids, const Sizes& sizes);            // 11
void paint_tufts(Painter& painter, const std::vector<Tuft>& tufts);                    // 12
Floor floor_colour(const Sizes& sizes, double off, fine::Crew& crew);                   // 13
void pebbles(Floor& floor, std::uint32_t seed, const Grids& grids, const Sizes& sizes, double off);

// Stages 14 … 16: the layers' softened coverages, the bed, shade and surface
// images (the scene circles are left to the caller).
fine::Baked compose(const Painter& painter, const Grids& grids, const Floor& floor, const Sizes& sizes,
                    double absorption, fine::Crew& crew);

} // namespace pond_render::passes::skypool_bake
