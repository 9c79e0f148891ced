#pragma once
// The bowl mask of a pond that spans several displays.
//
// One body of water over several displays darkens toward its real walls
// only, never across the seam to the next display. While the pond spans
// several displays, prepare writes the bed's edge darkening and the grade's
// vignette as 0 and the bowl multiplies both in instead, from a small mask
// built from `Area::bowl`: once over the bed in the "underwater" render pass,
// once over the graded frame in the "weather" render pass.
//
// The mask is built on the CPU only when the area changes (one texel per
// 4 × 4 pond points). Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_sim/area.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_render::passes::bowl {

// WGSL `Bowl` (bowl.wgsl): x the bed-edge darkening strength, y the vignette
// strength, z 1 when the final target's row 0 is the pond's top, w 0.
struct BowlBlock {
    std::array<float, 4> strength;
};
static_assert(sizeof(BowlBlock) == 16, "must match bowl.wgsl");

// The mask's texels, Rg8Unorm, rows from the pond's top: red the bed-edge
// factor, green the vignette factor, at the centre of each 4 × 4 cell.
struct Mask {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bytes;
};

// A factor as a mask texel stores it: round(factor × 255), halves away from
// zero, within 0..255 (a NaN as 0).
std::uint8_t mask_byte(double factor);

Mask mask_of(const pond_sim::area::Area& area);

class Bowl {
public:
    Bowl(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output);

    // Builds the mask for an area of several displays; drops it for one
    // display or none.
    void set_area(const gpu::Gpu& gpu, const gpu::Shared& shared, const std::optional<pond_sim::area::Area>& area);
    // Whether the mask is in use (the pond spans several displays).
    bool has_area() const { return static_cast<bool>(area_group_); }

    std::uint32_t uniform_offset = 0; // this frame's BowlBlock in the upload

    // Multiply the bed, and the graded frame; only while has_area().
    void draw_bed(WGPURenderPassEncoder pass) const { draw(pass, bed_pipeline_.get()); }
    void draw_vignette(WGPURenderPassEncoder pass) const { draw(pass, vignette_pipeline_.get()); }

private:
    void draw(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline) const;

    gpu::RenderPipeline bed_pipeline_;
    gpu::RenderPipeline vignette_pipeline_;
    gpu::BindGroupLayout mask_layout_;
    gpu::BindGroupLayout uniform_layout_;
    gpu::BindGroup uniform_group_;
    gpu::Texture mask_texture_;
    gpu::TextureView mask_view_;
    gpu::BindGroup area_group_;
};

} // namespace pond_render::passes::bowl
