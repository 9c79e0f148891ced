#pragma once
// Fireflies: tiny glowing points near the corners of the pond, added onto
// the graded frame in the "weather" render pass, only in the full render
// mode and while the renderer's fireflies switch is on.
//
// Each firefly lives a while near one place, drifting and flashing, then
// turns up somewhere else. The CPU decides only which life each firefly is on
// and how far into it (three hashes a firefly, `firefly_records`); the place,
// the path and the flashes are hashed from that in the shader, so nothing is
// kept between frames. One uniform block and one instanced draw of at most
// 40 quads a frame; none when no firefly glows.
//
// Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstdint>

namespace pond_render::passes::fireflies {

inline constexpr std::uint32_t max_fireflies = 40;

// WGSL `Fireflies` (fireflies.wgsl).
struct FirefliesBlock {
    // rgb: the looks' glow colour (brightness included); w: `glowSize`, the
    // halo's radius in pixels.
    std::array<float, 4> glow;
    // Per firefly: its life's seed (a 24-bit whole number), seconds into the
    // life, the life's length in seconds, 0. Zero beyond the count.
    std::array<std::array<float, 4>, max_fireflies> flies;

    bool operator==(const FirefliesBlock&) const = default;
};
static_assert(sizeof(FirefliesBlock) == 656, "must match fireflies.wgsl");

// The 32-bit integer hash the CPU and the shader share ("lowbias32").
constexpr std::uint32_t lowbias32(std::uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352DU;
    x ^= x >> 15;
    x *= 0x846CA68BU;
    x ^= x >> 16;
    return x;
}

// This frame's block, a pure function of the glow colour, the settings and
// the time; `count` is the number of fireflies it holds: none when no
// channel of `glow_color` is above 0.002, else `fireflies.count` (negative
// or NaN as 0) with the fraction dropped, at most 40.
struct FireflyFrame {
    FirefliesBlock block;
    std::uint32_t count;
};
FireflyFrame firefly_records(const std::array<double, 3>& glow_color, const pond_settings::types::Fireflies& settings,
                             double time);

class Fireflies {
public:
    // With `surface`, the output's row 0 is the pond's top (a presentable
    // surface); without, it is the bottom, as in the scene targets.
    Fireflies(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output,
              bool surface);

    // Pushes this frame's block when any firefly shows.
    void prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                 gpu::Upload& upload, double time);
    // No fireflies this frame.
    void clear() { count_ = 0; }
    std::uint32_t count() const { return count_; }
    std::uint32_t uniform_offset() const { return uniform_offset_; }
    // One instanced draw of the fireflies; records nothing when there is none.
    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    std::uint32_t uniform_offset_ = 0;
    std::uint32_t count_ = 0;
};

} // namespace pond_render::passes::fireflies
