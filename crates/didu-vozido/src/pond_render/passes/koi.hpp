#pragma once
// The koi pass: for every koi a soft shadow on the pond bed, an optional glow
// around the body, and the body itself with its pattern patches, eyes, four
// side fins and a two-lobed tail.
//
// Everything is rebuilt on the CPU every frame from the interpolated koi
// spines as flat triangles with one colour per vertex, collected in three
// batches allocated once at their limits, uploaded with one push each and
// drawn with three pipelines: three draw items, three bind changes a frame,
// whatever the number of koi. A batch at its limit drops the rest of the
// frame's vertices (whole triangles only), so the koi drawn last lose parts
// first. A frame allocates nothing.
//
// The koi's colours come from their appearances, one per koi id, rebuilt
// from `koi-palettes` when the settings change or a palette is previewed, and
// are darkened and desaturated with each koi's depth every frame (the depth
// grade). Main thread only.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/koi_fins.hpp"
#include "pond_settings/types.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_render::passes::koi {

using koi_fins::FinColors;
using koi_fins::Rgb;
using koi_fins::StopSet;
using koi_fins::Vec2;
using pond_settings::types::Settings;

// The koi ids that have an appearance: as many as a school can hold.
inline constexpr std::size_t appearance_count = 48;

// What one koi id wears.
struct Appearance {
    // The index in `koi-palettes` the colours came from; it also picks the
    // koi's entry of `koi-patterns`.
    std::size_t palette_index = 0;
    Rgb base{};
    Rgb accent{};
    Rgb marking{};
    Rgb fin{};
    Rgb eye{}; // `koi.eyeColor`, the same for every koi
    FinColors fin_colors;

    bool operator==(const Appearance&) const = default;
};

// The depth factor s of a koi: 0 at `koi.depth.visualStart` and shallower, 1
// at `visualEnd` and deeper, smooth in between (a span below 0.001 counts as
// 0.001; a depth that is not a number as the surface).
double depth_factor(const Settings& settings, double depth);

// How deep water darkens, desaturates and tints a koi at depth factor s.
struct DepthGrade {
    double brightness;
    double saturation;
    Rgb tint;

    static DepthGrade at(const Settings& settings, double s);
    Rgb apply(const Rgb& color) const;
};

// A stop set under the depth grade: colours graded, positions and alphas kept.
StopSet adjust_palette(const StopSet& stops, const Settings& settings, double s);

// Where a koi's triangles go: fins, tail, body and head into the bodies batch,
// each with a copy moved by the shadow offset into the shadows batch (the
// fins' and the tail's at 0.45 of the body's strength).
struct Drawer final : koi_fins::FinSink {
    batch::Batch& shadows;
    batch::Batch& bodies;
    Vec2 shadow_offset;
    Rgb shadow_color; // this koi's shadow strength in all three channels

    Drawer(batch::Batch& shadows, batch::Batch& bodies, Vec2 shadow_offset, Rgb shadow_color)
        : shadows(shadows), bodies(bodies), shadow_offset(shadow_offset), shadow_color(shadow_color) {}

    void fin(const std::array<koi_fins::Rgba, 3>& colors, Vec2 p0, Vec2 p1, Vec2 p2) override;
    // A triangle of the body: its shadow copy, then itself in `color`, opaque.
    void solid(Vec2 p0, Vec2 p1, Vec2 p2, const Rgb& color);
};

// The draw items' payloads.
enum class Payload : std::uint32_t { Shadows = 0, Bodies = 1, Glows = 2 };

// Batch limits, in position floats: whole triangles (66666 and 48000 vertices).
inline constexpr std::size_t shadow_limit = 200000;
inline constexpr std::size_t body_limit = 200000;
inline constexpr std::size_t glow_limit = 144000;

// The koi-shadow.wgsl uniform: colour rgb and opacity.
struct ShadowBlock {
    std::array<float, 4> color;
};
static_assert(sizeof(ShadowBlock) == 16, "must match koi_shadow.wgsl");

class KoiPass final : public pass::Pass {
public:
    KoiPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // Rebuilds the appearances; nothing else.
    void configure(const gpu::Gpu& gpu, const Settings& settings) override;
    // Builds, uploads and schedules this frame's koi.
    void prepare(pass::FrameInputs& frame) override;
    // Payload 0 the shadows, 1 the bodies, 2 the glows; any other stops the
    // program.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared& shared,
              const gpu::Upload& upload) override;

    // One appearance per koi id 0 … 47 from `koi-palettes`, `koi.eyeColor` and
    // the preview family: the palettes in list order, repeating; with a family
    // previewed every koi wears it (the last palette when it lies beyond the
    // list); with no palette at all black bodies, patches and eyes with white,
    // opaque fins.
    void build_appearances(const Settings& settings);

    // Written by the palette preview, which then rebuilds the appearances.
    std::optional<std::size_t> preview_family;

    std::span<const Appearance> appearances() const { return appearances_; }
    const batch::Batch& shadows() const { return shadows_; }
    const batch::Batch& bodies() const { return bodies_; }
    const batch::Batch& glows() const { return glows_; }
    // This frame's uploaded range of a payload's batch.
    const batch::Committed& committed(Payload payload) const { return committed_[static_cast<std::size_t>(payload)]; }
    // This frame's offset of a payload's uniform block.
    std::uint32_t uniform_offset(Payload payload) const { return offsets_[static_cast<std::size_t>(payload)]; }
    const koi_fins::TailOutline& tail_outline() const { return tail_outline_; }

private:
    void draw_koi(const pond_sim::view::KoiView& view, const spine::KoiSpine& spine, const Appearance& appearance,
                  const Settings& settings, bool glow);

    batch::Batch shadows_;
    batch::Batch bodies_;
    batch::Batch glows_;
    std::vector<Appearance> appearances_;
    koi_fins::TailOutline tail_outline_;

    gpu::RenderPipeline glow_pipeline_;
    gpu::BindGroup glow_group_;
    gpu::BindGroupLayout shadow_layout_;
    gpu::BindGroup shadow_group_;
    gpu::RenderPipeline shadow_pipeline_;
    gpu::RenderPipeline body_pipeline_;
    gpu::BindGroup body_group_;

    std::array<batch::Committed, 3> committed_{};
    std::array<std::uint32_t, 3> offsets_{};
};

} // namespace pond_render::passes::koi
