#pragma once
// The canopy scene painter: a pond mostly covered by a mat of floating
// leaves, with open pools and channels of clear water over a visible floor,
// rocks breaking the surface, raised leaves and flowers. From its Params it
// paints the bed, shade and surface images and the scene's obstacle circles.
//
// This file holds the painter's frame: the sizes and seeding of a painting,
// the layout of open water, the water field, the order of the stages and the
// final composition. Also the kit's value noise, which every painter uses.
//
// `bake` is a pure function of its Params: no file, no GPU, no state kept
// between calls; safe to run on several threads at once. Steps without random
// draws (the water field, the composition, filling the grids) spread their
// rows over a fine::Crew of the painting's own; the bytes do not depend on
// how the rows were split. The functions that take no crew make their own.

#include "pond_render/passes/fine.hpp"
#include "pond_sim/surface.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_render::passes::canopy_bake {

using pond_sim::surface::Circle;

// The painter's input, built by the painted-scene pass from the scene's
// settings.
struct Params {
    std::uint32_t seed = 0;
    double cover = 0.0;
    std::size_t raised_leaves = 0; // raised leaves per reference pond
    std::size_t flowers = 0;       // flowers per reference pond
    std::uint32_t width = 1;       // pond size in pond points
    std::uint32_t height = 1;
    double detail = 1.0; // fine pixels per pond point
};

// The value noise of the kit, in [0, 1) for finite coordinates: smoothly
// mixed lattice values, the lattice index saturating to a signed 32-bit
// integer (NaN counting as 0).
double value_noise(double x, double y);
// The lattice value of corner (i, j), in [0, 1): a 32-bit hash of the corner.
double lattice(std::uint32_t i, std::uint32_t j);
// Three octaves of value noise: 0.6 at 1/38, 0.3 at 1/15, 0.1 at 1/6.
double fbm(double x, double y);

// The derived sizes of one painting (area at least 0.1).
struct Sizes : fine::FrameSizes {
    static Sizes of(std::uint32_t width, std::uint32_t height);
};

// A disc of open water.
struct Pool {
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;

    bool operator==(const Pool&) const = default;
};

// A capsule of open water: half-width r around the segment (x1, y1) … (x2, y2).
struct Channel {
    double x1 = 0.0;
    double y1 = 0.0;
    double x2 = 0.0;
    double y2 = 0.0;
    double r = 0.0;

    bool operator==(const Channel&) const = default;
};

// A rock (`rock` 1) or a floating leaf (0); both share one list.
struct Item {
    double x = 0.0;
    double y = 0.0;
    double size = 0.0;
    std::uint8_t rock = 0;

    bool operator==(const Item&) const = default;
};

struct Layout {
    std::vector<Pool> pools;
    std::vector<Channel> channels;
};

// The 31-bit linear congruential generator of the extra pools.
struct Lcg {
    std::uint32_t state = 0;

    // 777 for seed 0, otherwise seed XOR 0x5BD1E995.
    static Lcg seeded(std::uint32_t seed) { return Lcg{seed == 0 ? 777u : seed ^ 0x5BD1E995u}; }

    // state ← (state × 1103515245 + 12345) mod 2^31; the value is
    // state / 2147483647, in [0, 1].
    double next() {
        state = (state * 1103515245u + 12345u) & 0x7FFFFFFFu;
        return static_cast<double>(state) / 2147483647.0;
    }
};

// The stone palette: three (light, dark) pairs as 0xRRGGBB. A palette draw
// picks index min(trunc(3 × draw), 2).
inline constexpr std::array<std::array<std::uint32_t, 2>, 3> STONE_COLOURS{{
    {0x9A9282, 0x4A453C},
    {0x8A8F8C, 0x3F4645},
    {0xA08E70, 0x4F4336},
}};

// The parameters of one rock breaking the surface, for surface_rock_shape.
struct Rock {
    double angle = 0.0;  // rotation, radians
    double squash = 1.0; // short axis over long axis
    double radius = 1.0; // the rock's size
    double seed = 0.0;   // noise offset of its outline and rim
    std::array<double, 3> rim{220, 247, 234};   // wet, foamy rim at the waterline
    std::array<double, 3> lit{179, 171, 152};   // stone lit from the upper left
    std::array<double, 3> dark{77, 72, 64};     // stone in its own shade
    std::array<double, 3> edge{58, 56, 50};     // darker band near the outline
    std::array<double, 2> centre{0.0, 0.0};     // x, y of the rock
    std::array<double, 3> moss{95, 128, 64};
    double noise = 0.0; // the painting's noise offset, for the moss
};

using fine::Colours;

// The painter's working record. Grids have one value per logical cell, row by
// row; the layers have the grid's fine pixels.
struct Painter {
    fine::Field water;      // above 0 open water, below 0 under the leaf mat
    Colours colour;         // the pond floor's colour
    fine::Field depth;      // water depth above the floor, 0 shallow … 1 deep
    fine::Field rise;       // how far submerged stones rise from the floor, 0 … 1
    fine::Layer floating;   // things lying on the water
    fine::Layer raised;     // raised leaves and free flowers
    fine::Grid grid;        // w, h, pw, ph, sx, sy of this painting
    double noise = 0.0;     // fine::noise_offset of the seed
    fine::Rng rng;          // 12345 for seed 0, else the hashed start
    std::uint32_t seed = 0; // the raw seed, for generator streams of their own
    Sizes sizes;

    // A fresh painter: every grid and layer zero-filled, the generator at its
    // start.
    explicit Painter(const Params& params);
    // The same, the grids filled by the crew's rows.
    Painter(const Params& params, fine::Crew& crew);

    // One submerged stone on the floor, painted straight into `colour` and
    // `rise`, its shadow two points down and right into `colour`; three draws
    // from `rng`. `light` and `dark` are 0xRRGGBB.
    void stone(std::uint32_t light, std::uint32_t dark, double cx, double cy, double radius);

    // One rock (a rock item) into `floating`, with three draws for its shape.
    void surface_rock(const Item& item);
    static std::optional<fine::Sample> surface_rock_shape(const Rock& rock, bool test_only, double dx, double dy);

    // One floating leaf (a leaf item) into `floating`: its colour and shape
    // draws, then the leaf with its contact shadow.
    void pad(const Item& item);

    // A flower of eight outer and eight inner petals into `layer`, pink or
    // white; a closed bud into `floating`; a raised leaf into `raised`.
    // None of them draws.
    void flower(fine::Layer& layer, double x, double y, double size, double rotation, bool white);
    void bud(double x, double y, double length, double rotation);
    // Three draws for its frill and veins.
    void raised_leaf(double x, double y, double size);
};

// What the stages place, handed from stage to stage and to the composition.
struct Placed {
    std::vector<Item> items;    // rocks first, then floating leaves; in drawing order once drawn
    std::vector<Circle> rocks;  // the rocks as circles, in placement order
    std::vector<Circle> raised; // raised leaves, in placement order
    std::vector<std::array<double, 2>> clusters; // centres of the stone clusters
    std::vector<Circle> large;  // floating leaves larger than 11, in drawing order; flowers and buds take them
};

// Places floating leaves (flag 0) of sizes lo … hi on the leaf mat:
// round(count × area) attempts of three draws each. A leaf keeps clear of the
// open water and lies no closer to any item of `items` than (its size +
// the other's size) × spacing.
void scatter_items(Painter& painter, std::vector<Item>& items, double lo, double hi, double count, double spacing);

// The drawing order: largest first, equal sizes in list order (sizes in the
// total order of doubles).
void sort_by_depth(std::vector<Item>& items);

// The fixed layout of seed 0: eight pools and five channels of the reference
// pond, scaled.
Layout fixed_layout(const Sizes& sizes);

// The layout of any other seed, from `rng`: three pools near the middle, then
// up to 400 attempts at five more, each joined by a channel to the nearest
// pool made before it.
Layout generated(fine::Rng& rng, double W, double H, double scale);

// Adds the extra small pools (round(18 × area) at most) from `lcg`, each
// clear of the open water made so far.
void add_extra_pools(Layout& layout, Lcg& lcg, const Sizes& sizes);

// Stage 1 whole: the seed's layout with its extra pools. Draws from `rng`
// only for a seed other than 0.
Layout open_water(std::uint32_t seed, fine::Rng& rng, const Sizes& sizes);

// The distance of (px, py) to a channel's segment.
double segment_distance(const Channel& channel, double px, double py);

// Stage 2: the water field of a w × h grid, row by row: how far inside the
// open water each cell lies, roughened by noise and lowered by the cover.
fine::Field water_field(const Layout& layout, std::size_t w, std::size_t h, double noise, double cover);
fine::Field water_field(const Layout& layout, std::size_t w, std::size_t h, double noise, double cover,
                        fine::Crew& crew);

// Three rounds of a box blur of radius `radius` along every row and then every
// column (indexes clamped to the ends) of a w × h grid, in place, on the rows
// of `crew`. For small radii.
void box_blur_rows(std::span<double> grid, std::size_t w, std::size_t h, std::size_t radius, fine::Crew& crew);

// A w × h grid moved dx cells right and dy cells down, zeros coming in.
std::vector<double> copy_window(std::span<const double> grid, std::size_t w, std::size_t h, std::size_t dx,
                                std::size_t dy);

// Stage 19: the bed, shade and surface images and the scene circles (rocks,
// raised leaves as islands, floating leaves in drawing order as pads).
fine::Baked compose(const Painter& painter, const Placed& placed);
fine::Baked compose(const Painter& painter, const Placed& placed, fine::Crew& crew);

// Paints the canopy scene.
fine::Baked bake(const Params& params);

} // namespace pond_render::passes::canopy_bake
