#pragma once
// The object through which the engine host draws one pond.
//
// The Renderer owns the pond's GPU, the frame upload, the shared GPU state,
// the surface passes (bed, disturbance, water, weather, cloud mask,
// fireflies, bowl, FXAA), the eleven scene passes and what a frame needs:
// the stored settings, the pond area, the render targets and the per-frame
// lists. The host calls, on its main thread:
//  1. `build`, then `set_settings` and `set_area`;
//  2. when its look changes: writes `render_scale`, calls `set_msaa`, writes
//     `fxaa`; when its preferences change: writes the three switches;
//  3. `set_settings` whenever the settings may have changed (equal settings
//     cost a comparison and nothing else);
//  4. every displayed frame: `prepare`, then `submit_to` with the view to
//     draw into, then `take_scene_surface` for the simulation.
//
// A frame creates no GPU object and compiles nothing: the pipelines are
// built with the parts, the targets and their bind groups only when the pond
// size, render scale, sample count or FXAA choice changes, and every
// per-frame datum goes through the one frame upload, written to the GPU in
// one queue write. The frame's own blocks, the draw order and the scene
// passes' prepare are functions that need no device (`target_sizes`,
// `frame_blocks`, `prepare_scene_passes`).
//
// Not a thread-safe object: main thread only. A broken contract (submitting
// from an offscreen renderer, encoding before a prepare) stops the program.

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/bowl.hpp"
#include "pond_render/passes/canopy.hpp"
#include "pond_render/passes/disturbance.hpp"
#include "pond_render/passes/fireflies.hpp"
#include "pond_render/passes/fxaa.hpp"
#include "pond_render/passes/surface.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/surface.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pond_render {

// The renderer's error: the host reports it as `text()`.
struct RenderError {
    std::string message;

    // "GPU: <message>".
    std::string text() const { return "GPU: " + message; }
};

} // namespace pond_render

namespace pond_render::renderer {

using pass::RenderMode;
using pond_settings::types::Settings;
using pond_sim::view::SimView;
using BowlPass = passes::bowl::Bowl;
using FirefliesPass = passes::fireflies::Fireflies;
using FxaaPass = passes::fxaa::Fxaa;

// What an offscreen renderer (one without a surface format) adds to its
// targets: an "output" target and a "readback" buffer of rows of whole
// 256-byte multiples.
struct Offscreen {
    gpu::Target output;
    gpu::Buffer readback;
};

// The size-dependent render targets. The multisampled twins render and
// resolve within one render pass; everything else can be drawn into,
// sampled and copied from.
struct Targets {
    std::optional<gpu::Target> underwater_samples; // with MSAA only
    std::optional<gpu::Target> composite_samples;  // with MSAA only
    std::optional<gpu::Target> unsmoothed_frame;   // with FXAA only; the output format
    std::uint32_t pond_width;
    std::uint32_t pond_height;
    double render_scale;
    std::optional<Offscreen> offscreen;
    gpu::Target disturbance;   // Rgba16Float, half the pond size
    gpu::Target cloud_shadows; // R8Unorm, an eighth of the pond size
    gpu::Target underwater;    // Rgba8Unorm, scaled size
    gpu::Target composite;     // Rgba8Unorm, scaled size
    std::uint32_t scaled_width;
    std::uint32_t scaled_height;
    std::uint32_t sample_count;
};

// The sizes of the targets for a view's pond size and a render scale. The
// pond size is the view's, rounded half away from zero, at least 1, within
// the u32 range; the scaled size is rounded from the rounded pond size in
// the same way. The disturbance field is half the pond size and the cloud
// mask an eighth (rounded up), whatever the scale.
struct TargetSizes {
    std::uint32_t pond_width;
    std::uint32_t pond_height;
    std::uint32_t scaled_width;
    std::uint32_t scaled_height;
    std::uint32_t disturbance_width;
    std::uint32_t disturbance_height;
    std::uint32_t cloud_width;
    std::uint32_t cloud_height;
    std::uint64_t readback_row; // bytes per row of the offscreen read-back

    bool operator==(const TargetSizes&) const = default;
};

TargetSizes target_sizes(double view_width, double view_height, double scale);

// What decides the frame's own blocks besides the view.
struct FrameChoices {
    RenderMode mode;
    bool cloud_shadows;               // the renderer's switch
    bool bowl;                        // the bowl mask is in use (several displays)
    bool surface;                     // the renderer draws into a surface (row 0 at the top)
    std::array<double, 2> plane_size; // the pond plane's size
};

// The uniform blocks the renderer itself pushes each frame, from the view's
// looks.
struct FrameBlocks {
    gpu::Globals globals;
    passes::surface::BedBlock bed;
    std::optional<passes::bowl::BowlBlock> bowl;         // only while the bowl is in use
    std::optional<passes::surface::CloudsBlock> clouds;  // only when the frame has clouds
    passes::surface::WeatherBlock weather;
    // min(the looks' cloud-shadow strength, 1) with clouds, else 0. Clouds
    // need the full mode, the switch and a strength above 0.001.
    double cloud_strength;
};

FrameBlocks frame_blocks(const SimView& view, const FrameChoices& choices, double time, double alpha);

// One object of each scene pass, by id; an empty slot prepares and draws
// nothing.
struct Passes {
    std::array<std::unique_ptr<pass::Pass>, pass::pass_count> by_id;
};

// Empties the frame's draw list, lets each pass the mode allows prepare in
// id order, and sorts the list into drawing order.
void prepare_scene_passes(Passes& passes, RenderMode mode, pass::FrameInputs& frame);

// Every GPU object of the renderer but the device, built together and
// rebuilt together when the sample count changes.
struct Parts {
    gpu::Upload upload; // first: every bind group below names its buffer
    gpu::Shared shared;
    passes::surface::Bed bed;
    passes::surface::Disturbance disturbance;
    passes::surface::Water water;
    passes::surface::Weather weather;
    FirefliesPass fireflies;
    passes::surface::CloudMask cloud_mask;
    BowlPass bowl;
    FxaaPass fxaa;
    Passes scene;

    Parts(const gpu::Gpu& gpu, std::optional<WGPUTextureFormat> surface_format, std::uint32_t samples);
};

class Renderer {
public:
    // A renderer on `gpu` drawing into textures of `surface_format`; without
    // one it is an offscreen renderer, whose final passes target Rgba8Unorm
    // and which cannot submit.
    static Renderer build(gpu::Gpu gpu, std::optional<WGPUTextureFormat> surface_format);
    static std::unique_ptr<Parts> parts(const gpu::Gpu& gpu, std::optional<WGPUTextureFormat> surface_format,
                                        std::uint32_t samples);

    // Reconfigures every scene pass, in id order, unless `settings` equal
    // the stored ones (every section compared; a NaN never equals), and
    // stores a copy.
    void set_settings(const Settings& settings);
    // The palette preview: every koi wears palette `family` of `koi-palettes`
    // (the last one when it lies beyond the list); none restores the normal
    // assignment. Only a renderer that holds settings takes it, and only
    // until its parts are rebuilt.
    void preview_koi_family(std::optional<std::size_t> family);
    // Keeps the area while it has several displays (the bowl mask follows);
    // with one display there is no area.
    void set_area(const pond_sim::area::Area& area);
    // 4× multisampling when `on` and the adapter allows it; a change rebuilds
    // every part, drops the targets and configures the new scene passes with
    // the stored settings.
    void set_msaa(bool on);

    // The CPU half of a frame: targets fitted, blocks and data pushed into the
    // frame upload, one spine per koi, the scene passes the mode allows
    // prepared, the draw list sorted. Before any settings: "set_settings
    // before render", and nothing is touched.
    [[nodiscard]] std::expected<void, RenderError> prepare(const SimView& view, RenderMode mode, double time,
                                                           double alpha);
    // Writes the frame upload (when it holds anything), encodes the frame
    // into `view` and submits it. Stops the program on an offscreen renderer.
    void submit_to(WGPUTextureView view);
    // Records the frame's render passes into `encoder`, the last one writing
    // `output`. Stops the program with "prepare before submit" when no
    // prepare has made targets.
    void encode(WGPUCommandEncoder encoder, WGPUTextureView output);

    // Written by the host; read at the next prepare.
    double render_scale = 1.0; // device pixels per pond point
    bool fxaa = false;
    bool fireflies = true;
    bool cloud_shadows = true;
    bool current_lines = true;

    const gpu::Gpu& gpu() const { return gpu_; }
    // The settings last given to `set_settings`; none before the first.
    const std::optional<Settings>& settings() const { return settings_; }
    std::optional<WGPUTextureFormat> surface_format() const { return surface_format_; }
    std::uint32_t sample_count() const { return sample_count_; }
    const std::optional<pond_sim::area::Area>& area() const { return area_; }
    // What the last prepare left: none before the first.
    const Targets* targets() const { return targets_ ? &*targets_ : nullptr; }
    std::span<const pass::DrawItem> draw_items() const { return items_; }
    std::span<const spine::KoiSpine> spines() const { return spines_; }
    std::span<const std::byte> frame_upload() const { return parts_->upload.staging(); }
    double cloud_strength() const { return cloud_strength_; }
    const Parts& current_parts() const { return *parts_; }
    // The labels of the render passes the latest encode began, in order.
    std::span<const std::string_view> encoded_passes() const {
        return std::span(encoded_).first(encoded_count_);
    }
    // The obstacle circles of the painted scene installed since the last
    // call (an empty surface after the scene was switched off), taken: the
    // host hands them to the simulation after drawing. None when nothing new
    // was installed.
    std::optional<pond_sim::surface::SceneSurface> take_scene_surface();
    // Puts `pass` in the slot of `id` (tests drive the draw list with passes
    // of their own). A sample-count change rebuilds the slots.
    void install(pass::PassId id, std::unique_ptr<pass::Pass> pass);

private:
    Renderer(gpu::Gpu gpu, std::optional<WGPUTextureFormat> surface_format);

    WGPUTextureFormat output_format() const;
    void configure(const Settings& settings);
    bool targets_stale(const TargetSizes& sizes) const;
    void make_targets(const TargetSizes& sizes);
    gpu::RenderPassEncoder begin(WGPUCommandEncoder encoder, std::string_view label, WGPUTextureView view,
                                 WGPUTextureView resolve, const WGPUColor& clear);
    void draw_layers(WGPURenderPassEncoder pass, std::uint8_t low, std::uint8_t high);
    // The painted-scene pass in its slot, if it is one.
    passes::canopy::CanopyPass* canopy() const;
    // Gives the water the painted bed (or its own flat one) when the
    // painted-scene pass installed or removed one since the last look.
    void hand_over_bed();

    gpu::Gpu gpu_; // first: released last, after everything made on it
    std::optional<WGPUTextureFormat> surface_format_;
    bool msaa_capable_;
    std::uint32_t sample_count_ = 1;
    std::unique_ptr<Parts> parts_;
    std::optional<Settings> settings_;
    std::optional<pond_sim::area::Area> area_;
    std::optional<Targets> targets_;
    std::vector<spine::KoiSpine> spines_;
    std::vector<pass::DrawItem> items_;
    double cloud_strength_ = 0.0;
    std::array<std::string_view, 6> encoded_{};
    std::size_t encoded_count_ = 0;
};

} // namespace pond_render::renderer
