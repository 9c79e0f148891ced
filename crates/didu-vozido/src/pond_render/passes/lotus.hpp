#pragma once
// The lotus pass: the lotus pads, their veins, the flowers and the pads'
// shadows.
//
// They are baked on the GPU into two targets at the pond size times the
// render scale: "lotus data", whose texels are material codes (lotus_bake.hpp),
// and "lotus shadow mask", whose red channel counts the pad shadows over each
// pixel. A frame then draws two full-pond quads: the shadow under the water
// (layer 0) and the surface on it (layer 4), the surface decoding the codes
// through the "lotus palette" texture. The bake is redone only when the
// settings, the pond size or the render scale change, in a command buffer of
// its own; a frame costs one 80-byte uniform push and two six-vertex draws,
// and allocates nothing. Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/lotus_bake.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_render::passes::lotus {

using pond_settings::types::Settings;

// The quads' uniform block: the unit quad scaled to the pond, and the
// shadow's linear colour and opacity.
struct Quad {
    std::array<float, 16> model_view; // column-major
    std::array<float, 4> color_opacity;
};
static_assert(sizeof(Quad) == 80 && offsetof(Quad, color_opacity) == 64, "must match lotus.wgsl");

// The draw items' payloads.
enum class Payload : std::uint32_t { Surface = 0, Shadow = 1 };

// What one bake left: the two targets and their groups.
struct Bake {
    std::uint32_t width; // the pond, in pond pixels
    std::uint32_t height;
    double detail; // target pixels per pond pixel
    gpu::Target data;
    gpu::Target shadow_mask;
    gpu::BindGroup surface_group; // "lotus surface data"
    gpu::BindGroup shadow_group;  // "lotus shadow data"
    bool has_surface; // the pads or flowers gave at least one vertex
    bool has_shadow;  // the shadows gave at least one vertex
};

// The size of a bake's targets: the pond size times the detail, rounded half
// away from zero, at least 1, within the u32 range.
std::array<std::uint32_t, 2> bake_size(std::uint32_t width, std::uint32_t height, double detail);

// The bake's projection: pond pixels (not target pixels) onto the whole
// target, y down, column-major.
std::array<float, 16> bake_projection(std::uint32_t width, std::uint32_t height);

class LotusPass final : public pass::Pass {
public:
    LotusPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Takes the lotus settings and the lists, rebuilds the palette and
    // rebakes at once: at the last bake's size and detail, or at 480 × 270
    // and detail 1 the first time.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Rebakes when the pond size or render scale changed, then pushes the
    // quad block and the draw items. Nothing before the first configure.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the surface, 1 the shadow; any other stops the program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    // Draws the lists of the stored settings into new targets of
    // width × height pond pixels at `detail` and replaces the bake. Nothing
    // without settings; no bake while the bake's pipelines are still being
    // built (the next prepare bakes).
    void rebake(std::uint32_t width, std::uint32_t height, double detail);

    const std::optional<Bake>& bake() const { return bake_; }
    bool has_palette() const { return static_cast<bool>(palette_group_); }
    std::uint32_t palette_rows() const { return palette_rows_; }
    const gpu::Texture& palette_texture() const { return palette_texture_; }
    const std::array<float, 4>& shadow_color() const { return shadow_color_; }
    std::uint32_t uniform_offset() const { return uniform_offset_; }

private:
    // The renderer's device and queue (not owned): the renderer's Gpu may
    // move, its handles stay.
    WGPUDevice device_;
    WGPUQueue queue_;
    WGPUBindGroupLayout globals_layout_;
    WGPUSampler nearest_sampler_;

    std::vector<pond_settings::types::LotusLeaf> leaves_;
    std::vector<pond_settings::types::LotusFlower> flowers_;
    std::optional<pond_settings::types::Lotus> settings_;
    std::optional<Bake> bake_;
    gpu::Texture palette_texture_;
    gpu::BindGroup palette_group_;
    std::uint32_t palette_rows_ = 0;
    std::array<float, 4> shadow_color_{};
    std::uint32_t uniform_offset_ = 0;

    gpu::BindGroupLayout quad_layout_;
    gpu::BindGroup quad_group_;
    gpu::BindGroupLayout data_layout_;
    gpu::BindGroupLayout palette_layout_;
    gpu::Buffer unit_quad_;
    gpu::RenderPipeline surface_pipeline_;
    gpu::RenderPipeline shadow_pipeline_;
    gpu::RenderPipeline bake_triangles_;
    gpu::RenderPipeline bake_veins_;
    gpu::RenderPipeline bake_shadow_;
};

} // namespace pond_render::passes::lotus
