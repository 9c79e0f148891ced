#pragma once
// The autumn scene painter: a muddy pond floor strewn with sunken leaves and
// rocks, boulders along the shore, lily pads gathered in patches, and
// floating leaves that the GPU draws as sprites so that ripples can push
// them. From its Params it paints the bed, shade and surface images, a sheet
// of floating leaves with one record per leaf, and the scene's obstacle
// circles.
//
// `bake` is a pure function of its Params: no file, no GPU, no state kept
// between calls; safe to run on several threads at once. Steps without random
// draws (the floor, the output images) spread their rows over a fine::Crew of
// the painting's own; the bytes do not depend on how the rows were split.

#include "pond_render/passes/fine.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_render::passes::autumn_bake {

// The painter's input. The autumn settings "absorption" and "leafSway" go to
// the scene shader, not here.
struct Params {
    std::uint32_t seed = 0;
    double cover = 0.0;
    std::uint32_t width = 1; // pond size in pond points
    std::uint32_t height = 1;
    double detail = 1.0; // fine pixels per pond point
};

// One floating leaf as the GPU reads it: nine little-endian 32-bit floats.
struct FloatingLeaf {
    std::array<float, 2> origin{}; // top-left corner of the leaf's cell on the pond, pond points
    std::array<float, 2> cell{};   // top-left corner of its cell in the sheet, sheet pixels / sheet_scale
    float moves = 0.0F;            // how much passing ripples push it; 0 keeps it in place
    // The part of the cell that is drawn, in points from the cell's corner:
    // left, top, right, bottom. It holds every painted texel and the texel
    // around it that a smooth read between texels reaches, and nothing more:
    // a leaf fills a fraction of its cell, and the rest would only be drawn
    // to be thrown away. All zero for a cell left empty.
    std::array<float, 4> bounds{};
};
static_assert(sizeof(FloatingLeaf) == 36, "the instance buffer holds nine floats per leaf");
static_assert(offsetof(FloatingLeaf, cell) == 8 && offsetof(FloatingLeaf, moves) == 16 &&
              offsetof(FloatingLeaf, bounds) == 20);
static_assert(std::endian::native == std::endian::little, "the instance buffer is copied byte for byte");

// The painter's output: the kit's images and circles, then the leaf sheet.
struct Baked : fine::Baked {
    std::vector<std::uint8_t> sheet;           // RGBA8, rows from the top
    std::array<std::uint32_t, 2> sheet_size{}; // width, height in pixels
    std::uint32_t sheet_scale = 1;             // sheet pixels per pond point, at least 1
    std::vector<FloatingLeaf> leaves;
};

// At most this many floating leaves are placed: 416 rows of the sheet, whose
// nine-million-pixel bound and texture height then hold at every scale.
inline constexpr std::size_t max_floating_leaves = 13312;

using fine::Colours;
using Colour = std::array<double, 3>;

// Whether a leaf lies sunk into the floor or floats in its own sheet cell.
enum class Lying { sunken, floating };

// A shore boulder: centre, radius, colour kind 0 (pale), 1 (grey), 2 (dark).
struct Boulder {
    double x = 0.0;
    double y = 0.0;
    double r = 0.0;
    int kind = 0;
};

// The parameters of the three shape functions.
struct BoulderShape {
    double turn = 0.0;
    double squash = 1.0;
    double r = 1.0;
    double phase = 0.0;
    int kind = 0;
    double x = 0.0; // the boulder's centre, for its moss and speckle
    double y = 0.0;
    double off = 0.0;
};

struct PadShape {
    double r = 1.0;
    int palette = 0;
    double brightness = 1.0;
    double phase = 0.0; // of the rim wave
    double slit_width = 0.0;
    double slit_angle = 0.0;
    int veins = 7;
    bool dents = false;
    double dent_angle = 0.0;
    double rim_band = 0.12;
};

struct LeafShape {
    int kind = 0;
    double h = 1.0;     // size
    double angle = 0.0; // from stem to tip
    Colour base{};
    Colour light{}; // 1.18 × base, may exceed 255
    Colour dark{};  // 0.72 × base
    Colour vein{};  // 0.62 × base
};

// The painter's working set. Grids have one value per pond point, row by
// row; the surface layer has the grid's fine pixels.
struct Painter {
    fine::Grid grid;        // W, H (at least 2 each), pw, ph, sx, sy
    double width = 2.0;     // W
    double height = 2.0;    // H
    double area = 0.1;      // A = max(W × H / 144000, 0.1)
    double cover = 0.3;     // the cover held to 0.3 … 1.5
    double off = 0.0;       // the noise offset
    std::uint32_t seed = 0; // the raw seed, for the boulder bases' generator
    Colours colour;         // the bed colour
    fine::Field depth;      // water depth 0 … 1
    fine::Field rock_cover; // how much of a cell a sunken rock covers
    fine::Field leaf_cover; // the largest floating-leaf coverage of a cell
    fine::Layer surface;    // boulders and pads
    std::uint32_t sheet_scale = 1;
    fine::Rng rng; // 4242 for seed 0, else the hashed start

    explicit Painter(const Params& params);
    Painter(const Params& params, fine::Crew& crew);

    static std::optional<fine::Sample> boulder_shape(const BoulderShape& s, bool test_only, double dx, double dy);
    static std::optional<fine::Sample> pad_shape(const PadShape& s, bool test_only, double dx, double dy);
    static std::optional<fine::Sample> leaf_shape(const LeafShape& s, bool test_only, double dx, double dy);

    // A fallen leaf of `kind` at (x, y), two draws. A sunken one darkens the
    // bed colour under it and gives an empty image; a floating one gives its
    // cell image of 26 × 26 pond points at the sheet scale.
    fine::Image leaf(Lying lying, int kind, double x, double y, double h, double angle);

    // A pale fleck of silt on the cell round(x), round(y), with its right
    // neighbour tinted and the cell below darkened: its draws (the tone and
    // the tint's chance) are taken only when the cell lies in 0 … W − 2
    // across and 0 … H − 2 down; otherwise nothing at all.
    void fleck(double x, double y);

    // A rock of radius r lying on the floor at (x, y), four draws whether or
    // not any of it lies in the pond: writes the bed colour and rock cover.
    void sunk_rock(double x, double y, double r);
};

// The start of the boulder bases' own generator: (seed × 747796405) XOR
// 0x5BD1E995.
inline fine::Rng bases_rng(std::uint32_t seed) { return fine::Rng{(seed * 747796405u) ^ 0x5BD1E995u}; }

// Sheet pixels per pond point for a sheet of `rows` rows of cells painted at
// `detail`: as near the detail as 1 … 8 and the nine-million-pixel bound allow.
std::uint32_t sheet_scale(std::size_t rows, double detail);

// A point of the floating-leaf placement.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// The spacing grid of the floating leaves: buckets of 4 × 4 pond points.
struct Buckets {
    std::size_t across = 0; // W / 4 + 3
    std::size_t down = 0;   // H / 4 + 3
    std::vector<std::vector<Point>> points;

    Buckets(std::size_t w, std::size_t h);
    std::array<std::size_t, 2> of(double x, double y) const;
    void add(Point p);
};

// Whether a point nearer than `spacing` to p lies in the 3 × 3 buckets
// around p's bucket.
bool too_close(const Buckets& buckets, Point p, double spacing);

// One entry of the drawing list of boulders and pads.
struct Drawn {
    double r = 0.0;
    bool pad = false;
    std::size_t index = 0;
};

// Largest radius first, list order kept among equal radii.
void sort_by_depth(std::vector<Drawn>& list);

// Stage 14 alone: paints the floating leaves at `leaves` into the sheet and
// their records; leaf cover and the records' `moves` from the surface
// layer. Sets the painter's sheet scale.
struct Sheet {
    std::vector<std::uint8_t> pixels;
    std::array<std::uint32_t, 2> size{};
    std::uint32_t scale = 1;
    std::vector<FloatingLeaf> leaves;
};
// `covered` is the surface layer's coverage of each cell.
Sheet paint_floating_leaves(Painter& painter, const std::vector<Point>& leaves, double detail,
                            const std::vector<double>& covered);

// Paints the autumn scene.
Baked bake(const Params& params);

} // namespace pond_render::passes::autumn_bake
