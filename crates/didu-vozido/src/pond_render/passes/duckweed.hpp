#pragma once
// The duckweed pass: patches of small oval leaves floating on the water,
// some in pairs, a few with a light highlight, each patch drifting and
// turning slowly, every leaf pushed aside and spun by passing ripples, over a
// soft shadow.
//
// The leaves are baked once per settings change on the CPU, in each patch's
// own frame, into two static vertex buffers (the leaves and the highlights).
// Everything that moves (patch drift and turn, the ripple response, the
// shadow offset) happens in duckweed.wgsl from one uniform block rebuilt every
// frame: per-frame work is bounded by 32 patches and 32 ripples and allocates
// nothing. Only the first 32 patches are baked; a patch whose palette list is
// empty gets no leaves. Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pond_render::passes::duckweed {

using pond_settings::types::Settings;
using Rgb = std::array<double, 3>;
using Vec4 = std::array<float, 4>;

// The most patches baked and moved, and the most ripples a frame hands the
// shader.
inline constexpr std::size_t max_patches = 32;
inline constexpr std::size_t max_ripples = 32;
// The most leaves (before pairing) of one patch: the editor's bound of a
// patch's `count`, which sizes the bake.
inline constexpr double max_leaves_per_patch = 250.0;

// One vertex of the leaf buffers (duckweed.wgsl's vertex input).
struct LeafVertex {
    std::array<float, 3> position; // in the patch's frame, z = 0
    std::array<float, 3> color;    // linear
    std::array<float, 2> centre;   // the leaf's centre in the patch's frame: what it spins about
    float sign;                    // +1 or −1: the leaf's spin direction
    float patch;                   // the patch index, 0 … 31

    bool operator==(const LeafVertex&) const = default;
};
static_assert(sizeof(LeafVertex) == 40, "must match the duckweed vertex layout");

// duckweed.wgsl's `Duckweed` block.
struct DuckweedBlock {
    std::array<Vec4, max_patches> patches;    // world x, y, rotation, 0
    std::array<Vec4, max_ripples> ripples;    // x, y, age at the frame, kind index
    std::array<Vec4, 8> ripple_strength;      // ripple i's strength × weight at [i / 4][i % 4]
    std::array<Vec4, 5> type_physics;         // per kind: lifetime, start radius, expansion speed, 0
    Vec4 tuning;                              // strength, band width, falloff distance, maximum push
    Vec4 extra;                               // spin, shadow offset x, y, 0
    Vec4 color;                               // colour multiplier rgb, opacity
    std::uint32_t ripple_count;
    std::array<std::uint32_t, 3> padding;
};
static_assert(sizeof(DuckweedBlock) == 1296, "must match duckweed.wgsl");
static_assert(offsetof(DuckweedBlock, ripples) == 512 && offsetof(DuckweedBlock, ripple_strength) == 1024 &&
              offsetof(DuckweedBlock, type_physics) == 1152 && offsetof(DuckweedBlock, tuning) == 1232 &&
              offsetof(DuckweedBlock, extra) == 1248 && offsetof(DuckweedBlock, color) == 1264 &&
              offsetof(DuckweedBlock, ripple_count) == 1280);

// Appends one oval leaf of 7 triangles (21 vertices) around (x, y): semi-axes
// `radius` and `radius` × `vertical_scale`, turned by `rotation`. Every vertex
// carries `centre`, `sign`, `patch` and `color`.
void push_leaf(std::vector<LeafVertex>& vertices, std::array<double, 2> centre, double sign, std::size_t patch,
               const Rgb& color, double x, double y, double radius, double rotation, double vertical_scale);

// The baked leaves of the first 32 patches, with the running vertex counts
// after each patch (starting at 0).
struct Bake {
    std::vector<LeafVertex> leaves;
    std::vector<LeafVertex> highlights;
    std::vector<std::size_t> leaf_ends;
    std::vector<std::size_t> highlight_ends;

    // Refills every list from `settings`; the capacity stays.
    void build(const Settings& settings);
};

// How many patches are shown: min(`duckweed.visiblePatchCount`, the number
// of patches, 32), NaN ignored.
double visible_patches(const Settings& settings);

// A static vertex buffer and how many of its vertices are drawn.
struct Layer {
    gpu::Buffer static_buffer;
    std::uint32_t vertex_count = 0;
};

// The draw items' payloads.
enum class Payload : std::uint32_t { Leaves = 0, Shadows = 1, Highlights = 2 };

class DuckweedPass final : public pass::Pass {
public:
    DuckweedPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Bakes the leaves and rebuilds the two static buffers.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Fills and uploads the uniform and schedules the layers that draw.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the leaves, 1 their shadows, 2 the highlights; any other
    // stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    const Bake& bake() const { return bake_; }
    const Layer& leaves() const { return leaves_; }
    const Layer& highlights() const { return highlights_; }
    // The block of the last prepare as the shadows drew it (the leaves' differs
    // only in its colour, white and opaque).
    const DuckweedBlock& block() const { return block_; }
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }

private:
    Bake bake_;
    Layer leaves_;
    Layer highlights_;
    Rgb shadow_color_{1.0, 1.0, 1.0};
    double shadow_opacity_ = 0.0;
    DuckweedBlock block_{};

    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline leaf_pipeline_;
    gpu::RenderPipeline shadow_pipeline_;

    std::array<std::uint32_t, 3> offsets_{};
};

} // namespace pond_render::passes::duckweed
