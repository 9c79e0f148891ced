#pragma once
// The CPU half of the lotus bake: pure functions that turn the lotus settings
// and the pond size into vertex lists of coded materials, and the palettes
// into the texels of the "lotus palette" texture.
//
// The lotus pass draws these lists once into its "lotus data" and "lotus
// shadow mask" targets and then shows the pads and flowers as two full-pond
// quads; the lists carry no colour, only material codes that the GPU decodes
// through the palette. Positions are pond pixels (x right, y down, z 0);
// leaf centres are given in the 480 × 270 design space and scaled to the
// pond, sizes and flower offsets are not scaled.
//
// Material code, four floats per vertex written unchanged into an 8-bit
// target, each a small integer k as k / 255:
//   r  the palette slot: 0 to 4 a column of the palette, 5 the leaf ramp;
//   g  leaf ramp only: tone × radial (premultiplied, so that interpolation
//      across a triangle stays exact), otherwise 0;
//   b  leaf ramp only: radial, 0 at the leaf's centre and 1 at its rim;
//   a  palette row + 1; 0 means no lotus at this pixel.
//
// Built only when the lotus pass rebakes, never per frame.

#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::lotus_bake {

using pond_settings::types::LotusFlower;
using pond_settings::types::LotusFlowerPalette;
using pond_settings::types::LotusLeaf;
using pond_settings::types::LotusLeafPalette;

// The palette columns.
inline constexpr std::uint32_t slot_count = 5;
// The slot that stands for the leaf's shade–base–light ramp.
inline constexpr std::uint32_t slot_leaf_ramp = 5;

// The largest `lotus.leafSegments` and `lotus.veinCount` a bake uses: the
// bounds the settings editor offers. Larger values would size the lists
// without end.
inline constexpr double max_leaf_segments = 64.0;
inline constexpr double max_vein_count = 20.0;

// Triangles or lines with a material per vertex.
struct VertexBuffer {
    std::vector<float> positions; // x, y, 0 per vertex
    std::vector<float> materials; // r, g, b, a per vertex
    std::size_t count = 0;

    void push(double x, double y, const std::array<float, 4>& material);
};

// Triangles without material: the leaves' shadows.
struct Collector {
    std::vector<float> positions; // x, y, 0 per vertex
    std::size_t count = 0;

    void push(double x, double y);
};

struct LotusBakeGeometry {
    VertexBuffer leaves;  // triangles: leaf fans and leaf centre spots
    VertexBuffer veins;   // lines: one segment per vein
    VertexBuffer flowers; // triangles: petals and flower discs
    Collector shadows;    // triangles: one fan per leaf
};

// What a bake is built from: the lotus settings the lists and the pond size.
struct BakeInput {
    double design_width = 480.0;
    double design_height = 270.0;
    double width = 480.0; // the pond, in pond pixels
    double height = 270.0;
    std::span<const LotusLeaf> leaves = {};
    std::span<const LotusFlower> flowers = {};
    double radius_scale = 1.0;
    double flower_radius_scale = 1.0;
    double leaf_segments = 0.0;
    double vein_count = 0.0;
    double notch_half_angle = 0.0;
    double vertical_scale = 1.0;
    double shadow_offset_x = 0.0;
    double shadow_offset_y = 0.0;
    double visible_leaf_count = 0.0;
    double visible_flower_count = 0.0;
    std::size_t leaf_palette_count = 0;
    std::size_t flower_palette_count = 0;
    bool flowers_closed = false;
};

// One ring of petals.
struct PetalRing {
    std::uint32_t count;
    double tip;        // tip length, a share of the flower radius
    double half_width; // a share of the flower radius
    double angle_offset;
    std::uint32_t slot;
    std::uint32_t accent_slot; // of petals 0, 3, 6, …
};

// The flower a ring belongs to and the list it goes into.
struct PetalFlower {
    double rotation;
    double x; // centre
    double y;
    double radius;
    VertexBuffer& list;
    std::uint32_t row;
};

LotusBakeGeometry build_lotus_bake(const BakeInput& input);

// A filled disc of eight triangles in one material, not scaled vertically.
void add_circle(VertexBuffer& list, std::uint32_t slot, std::uint32_t row, double x, double y, double radius);

// One ring of petals around the flower's centre; nothing for a count of 0.
void add_petal_ring(const PetalRing& ring, const PetalFlower& flower);

struct PaletteData {
    std::vector<float> texels; // rows × 5 texels of linear r, g, b, 1
    std::uint32_t rows;
};

// Every leaf palette, then every flower palette, one row each, their
// colours in slot order (leaves: shade, base, light, vein, centre; flowers:
// outer petal, inner petal, petal light, centre, centre dark). Both lists
// empty give one row of zeros.
PaletteData build_palette_data(std::span<const LotusLeafPalette> leaf_palettes,
                               std::span<const LotusFlowerPalette> flower_palettes);

} // namespace pond_render::passes::lotus_bake
