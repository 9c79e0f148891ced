#pragma once
// The sky-pool scene painter: giant water-lily pads with upturned rims, their
// flowers and a bud, a mat of small round leaves with tiny flowers, rosette
// plants with flower spikes, tufts of blades reaching in from the pond's edge,
// and a sandy floor with ripples and pebbles under shallow water. From its
// Params it paints the bed, shade and surface images (the kit's fine::Baked)
// and the scene's obstacle circles.
//
// `bake` is a pure function of its Params: no file, no GPU, no state kept
// between calls; safe to run on several threads at once. The grid steps
// without random draws (the distance, depth and mat grids, the floor colour,
// the composition) spread their rows over a fine::Crew of the painting's own;
// the bytes do not depend on how the rows were split.

#include "pond_render/passes/fine.hpp"
#include "pond_sim/surface.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_render::passes::skypool_bake {

using pond_sim::surface::Circle;

struct Params {
    std::uint32_t seed = 0;
    double cover = 0.0;
    double absorption = 0.0;
    std::uint32_t width = 1; // pond size in pond points
    std::uint32_t height = 1;
    double detail = 1.0; // fine pixels per pond point
};

// The pads are laid out in a design frame of 480 × 300 and stretched to the
// pond.
inline constexpr double design_width = fine::frame_width;
inline constexpr double design_height = fine::frame_height;

// The derived sizes and settings of one painting (area at least 0.05).
struct Sizes : fine::FrameSizes {
    double c = 0.3; // the cover held to 0.3 … 1.5

    static Sizes of(const Params& params);
};

// A straight cut where a pad meets a neighbour: the pad keeps the points p
// with n · (p − centre) ≤ offset.
struct Clip {
    double nx = 0.0;
    double ny = 0.0;
    double offset = 0.0;

    bool operator==(const Clip&) const = default;
};

// A puddle on a pad: centre offset from the pad's centre and two radii.
struct Puddle {
    double cx = 0.0;
    double cy = 0.0;
    double rx = 0.0;
    double ry = 0.0;

    bool operator==(const Puddle&) const = default;
};

// One giant pad.
struct Pad {
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;
    double wobble = 0.0; // phase of the rim's waviness
    double vein = 0.0;   // angle at which the radial veins start
    double notch = 0.0;  // direction of the rim notch
    bool aged = false;   // the darker palette
    std::vector<Clip> clips;
    std::optional<Puddle> puddle;

    // How far (dx, dy) from the centre lies inside the outline: positive
    // inside, negative outside.
    double inset(double dx, double dy) const;

    bool operator==(const Pad&) const = default;
};

// A patch centre of the leaf mat: kind 0 (mixed) or 3 (rosettes).
struct Patch {
    double x = 0.0;
    double y = 0.0;
    std::uint8_t kind = 0;
};

// A floating plant: kind 1 (small round leaf), 2 (round leaf) or 3
// (rosette); size is its radius.
struct Leaf {
    double x = 0.0;
    double y = 0.0;
    double size = 0.0;
    std::uint8_t kind = 1;

    bool operator==(const Leaf&) const = default;
};

// An edge tuft: origin just outside the pond, direction into it.
struct Tuft {
    double x = 0.0;
    double y = 0.0;
    double a = 0.0;

    bool operator==(const Tuft&) const = default;
};

struct Pebble {
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;
};

using fine::Colours;

// The shape parameters of one round leaf (kind 1 or 2).
struct RoundLeaf {
    double radius = 0.0;
    double notch_width = 0.0;
    double notch_angle = 0.0;
    const std::array<std::array<double, 3>, 6>* palette = nullptr;
    bool blotched = false;
    double noise = 0.0;
};

// The shape parameters of one giant pad.
struct PadShape {
    const Pad* pad = nullptr;
    double v = 0.0; // rim width
    const std::array<std::array<double, 3>, 10>* palette = nullptr;
    double E = 7.0; // band spacing
    double F = 8.0; // sector count
};

// The shape parameters of an open lily flower; `flower` 0 white, 1 pink.
struct FlowerShape {
    double turn = 0.0;
    double radius = 0.0;
    std::size_t flower = 0;
};

// The working set of one painting.
struct Painter {
    fine::Layer pad_layer;     // round leaves, then the giant pads on top
    fine::Layer rosette_layer; // the rosette plants
    fine::Layer flower_layer;  // tiny flowers, spikes, lily flowers, bud, tufts
    fine::Grid grid;
    fine::Rng rng; // the main generator

    // Plots the cell of (x, y) into flower_layer with the blend rule.
    void put(const std::array<double, 3>& colour, double x, double y, double coverage);
    // Seven cells of a tiny white flower around the cell of (x, y).
    void tiny_flower(double x, double y);

    // Shape functions (fine::ShapeFn) of a round leaf, a giant pad and an
    // open lily flower.
    static std::optional<fine::Sample> round_leaf_shape(const RoundLeaf& leaf, bool test_only, double dx, double dy);
    static std::optional<fine::Sample> victoria_shape(const PadShape& pad, bool test_only, double dx, double dy);
    static std::optional<fine::Sample> vic_flower_shape(const FlowerShape& flower, bool test_only, double dx,
                                                        double dy);
};

// The grids of the logical size that steer the stages.
struct Grids {
    fine::Field pad_distance;    // −inset of the nearest pad; 1e9 with no pad
    fine::Field second_distance; // the second smallest −inset; 1e9 with fewer than two pads
    fine::Field depth;           // water depth 0 … 1
    fine::Field leaf_mat;        // about 0 in open water, about 1 in the mat
};

// Stages 2 and 3: the noise offset and the giant pads with their phases,
// clips and checked notches, from `rng` (which the seed starts).
struct Layout {
    double off = 0.0; // the noise offset
    std::vector<Pad> pads;
};
Layout layout(std::uint32_t seed, fine::Rng& rng, const Sizes& sizes);

// Stage 4.
Grids grids(const std::vector<Pad>& pads, const Sizes& sizes, double off, fine::Crew& crew);

// Three rounds of a three-cell mean along the rows and then the columns of a
// width × height grid, the ends standing in for their missing neighbours; in
// place, on the rows of `crew`.
void blur(std::span<double> values, std::size_t width, std::size_t height, fine::Crew& crew);

// Stage 5: patch centres, round leaves in three passes, strays; unsorted.
std::vector<Leaf> leaves(fine::Rng& rng, const Grids& grids, const Sizes& sizes);

// Stage 6: stable, by size and then y, ascending.
void drawing_order(std::vector<Leaf>& leaves);

// Stage 12's choice of tufts.
std::vector<Tuft> tufts(std::uint32_t seed, fine::Rng& rng, const Grids& grids, const Sizes& sizes);

// The pebbles' own generator: 777 for seed 0, otherwise seed XOR 0x9E3779B9.
inline fine::Rng pebble_generator(std::uint32_t seed) { return fine::Rng{seed == 0 ? 777u : seed ^ 0x9E3779B9u}; }

// Paints the sky-pool scene.
fine::Baked bake(const Params& params);

} // namespace pond_render::passes::skypool_bake
