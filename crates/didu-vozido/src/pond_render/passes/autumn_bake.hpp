#pragma once
// The records of the autumn scene painter: its input, its output (the kit's
// images plus a sheet of floating leaves that the GPU draws as sprites) and
// the floating-leaf record copied into the "autumn leaves" instance buffer.

#include "pond_render/passes/fine.hpp"

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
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

// One floating leaf as the GPU reads it: five little-endian 32-bit floats.
struct FloatingLeaf {
    std::array<float, 2> origin{}; // top-left corner of the leaf's cell on the pond, pond points
    std::array<float, 2> cell{};   // top-left corner of its cell in the sheet, sheet pixels / sheet_scale
    float moves = 0.0F;            // how much passing ripples push it; 0 keeps it in place
};
static_assert(sizeof(FloatingLeaf) == 20, "the instance buffer holds five floats per leaf");
static_assert(offsetof(FloatingLeaf, cell) == 8 && offsetof(FloatingLeaf, moves) == 16);
static_assert(std::endian::native == std::endian::little, "the instance buffer is copied byte for byte");

// The painter's output: the kit's images and circles, then the leaf sheet.
struct Baked : fine::Baked {
    std::vector<std::uint8_t> sheet;           // RGBA8, rows from the top
    std::array<std::uint32_t, 2> sheet_size{}; // width, height in pixels
    std::uint32_t sheet_scale = 1;             // sheet pixels per pond point, at least 1
    std::vector<FloatingLeaf> leaves;
};

} // namespace pond_render::passes::autumn_bake
