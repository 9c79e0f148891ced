#pragma once
// The fixed surface passes of every frame: the pond bed under everything
// that swims, the koi disturbance field, the water surface over the
// underwater scene, the cloud-shadow mask and the final weather grade.
//
// Each pass is built once with the renderer's parts; per frame the renderer
// pushes its uniform block into the frame upload (or the pass pushes its
// own) and keeps the offset here, and encode draws it with that dynamic
// offset. Nothing is created per frame; the target bind groups are remade
// only when the renderer remakes its targets.
//
// Not drawn: the koi disturbance quads (the field stays cleared to zero) and
// the water's ripples, current waves, current lines, wind surface and bed
// depth; the water shows the underwater image tinted by the looks' water
// colour.
//
// Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace pond_render::passes::surface {

using Vec4 = std::array<float, 4>;

// WGSL `Bed` (pond_bed.wgsl).
struct BedBlock {
    std::array<float, 16> model_view; // moves the centred pond plane to cover (0, 0)..(W, H)
    Vec4 deep_color;                  // rgb
    Vec4 shallow_color;               // rgb
    Vec4 speck_color;                 // rgb
    Vec4 tone;                        // vertical tone, grain scale, edge darkening, 0
};
static_assert(sizeof(BedBlock) == 128, "must match pond_bed.wgsl");

// WGSL `Clouds` (cloud_shadows.wgsl).
struct CloudsBlock {
    Vec4 shape; // cloud offset x, y (pond points), size, coverage
    Vec4 misc;  // softness, time, 0, 0
};
static_assert(sizeof(CloudsBlock) == 32, "must match cloud_shadows.wgsl");

// WGSL `Weather` (weather.wgsl).
struct WeatherBlock {
    Vec4 tint;            // rgb, brightness
    Vec4 light_color;     // rgb, strength
    Vec4 light_direction; // x, y, contrast, saturation
    Vec4 misc;            // vignette, the grade's cloud strength, time, 0
    Vec4 cloud_shade;     // rgb, opacity × cloud strength
    Vec4 clouds;          // cloud strength, sun lift × cloud strength, 0, 0
};
static_assert(sizeof(WeatherBlock) == 96, "must match weather.wgsl");

// WGSL `Water` (water.wgsl).
struct WaterBlock {
    std::array<Vec4, 5> ripple_physics; // per ripple kind: lifetime, start radius, expansion speed, distortion
    std::array<Vec4, 5> ripple_curves;  // per kind: band sharpness, fade start, strength decay, 0
    Vec4 color_tint;                    // rgb, clarity
    Vec4 large_current_color;           // rgb, cell size
    Vec4 large_current_core_color;      // rgb, opacity
    Vec4 secondary_current_color;
    Vec4 secondary_current_core_color;
    Vec4 detail_current_color;
    Vec4 detail_current_core_color;
    Vec4 wave_direction_ab;
    Vec4 wave_direction_c; // direction of wave 2, amplitude, current lines on (1) or off (0)
    Vec4 wave_frequency;
    Vec4 wave_speed;
    Vec4 wave_strength;
    Vec4 times; // large, secondary and detail current clocks, frame time
    std::uint32_t ripple_count;
    std::uint32_t ripple_tiles_x;
    std::uint32_t ripple_tiles_y;
    std::uint32_t ripple_mask_words;
    Vec4 clouds; // cloud strength, 0.5, 0.9, 0
    std::array<Vec4, 8> wind_trains;
    std::array<Vec4, 8> wind_amps;
    Vec4 wind;
    Vec4 wind_look;
    Vec4 wind_more;
};
static_assert(sizeof(WaterBlock) == 704, "must match water.wgsl");
static_assert(offsetof(WaterBlock, color_tint) == 160 && offsetof(WaterBlock, times) == 352 &&
              offsetof(WaterBlock, ripple_count) == 368 && offsetof(WaterBlock, clouds) == 384 &&
              offsetof(WaterBlock, wind_trains) == 400 && offsetof(WaterBlock, wind) == 656);

// The procedural pond floor, first in the "underwater" render pass.
class Bed {
public:
    Bed(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The pond plane's size: (−1, −1) until the first one is made.
    std::array<double, 2> plane_size() const { return plane_size_; }
    // A new pond plane of the rounded pond size.
    void set_plane(WGPUDevice device, double width, double height);

    std::uint32_t block_offset = 0; // this frame's BedBlock in the upload

    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    std::optional<gpu::Plane> plane_;
    std::array<double, 2> plane_size_{-1.0, -1.0};
};

// The water surface: the underwater image as seen through the water, first
// in the "composite" render pass.
class Water {
public:
    Water(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // The targets the water reads; remakes its texture group.
    void bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView underwater,
                      WGPUTextureView disturbance, WGPUTextureView cloud_shadows);
    // The bed it reads depth from: a painted bed, or none for the flat bed.
    void set_bed(WGPUDevice device, const gpu::Shared& shared, std::optional<WGPUTextureView> bed);

    void prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                 bool current_lines, gpu::Upload& upload, double time, double alpha, double cloud_strength);
    // Stops the program with "water targets bound" before bind_targets.
    void draw(WGPURenderPassEncoder pass) const;

private:
    void make_texture_group(WGPUDevice device, const gpu::Shared& shared);

    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::BindGroupLayout texture_layout_;
    gpu::RenderPipeline pipeline_;
    gpu::Plane flat_plane_;
    gpu::Texture flat_bed_;
    gpu::TextureView flat_bed_view_;
    WGPUTextureView bed_ = nullptr; // the flat bed's view or a painted bed's
    struct Bound {
        WGPUTextureView underwater;
        WGPUTextureView disturbance;
        WGPUTextureView cloud_shadows;
    };
    std::optional<Bound> bound_;
    gpu::BindGroup texture_group_;
    std::uint32_t uniform_offset_ = 0;
};

// The soft mask of drifting cloud shade (0 in sun, 1 in full shade), drawn
// into the eighth-size "cloud shadows" target when clouds are on.
class CloudMask {
public:
    CloudMask(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    std::uint32_t block_offset = 0; // this frame's CloudsBlock in the upload

    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    gpu::Plane flat_plane_;
};

// The final grade: reads the finished "composite" image (and the cloud
// mask) and writes the frame, in the output format.
class Weather {
public:
    // With `surface`, the frame's row 0 is the pond's top (a presentable
    // surface); without, it is the bottom, as in every scene target.
    Weather(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output,
            bool surface);

    // Remakes the "weather textures" group over the composite image and the
    // cloud mask.
    void bind_targets(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView composite,
                      WGPUTextureView cloud_shadows);

    std::uint32_t block_offset = 0; // this frame's WeatherBlock in the upload

    // Stops the program with "weather target bound" before bind_targets.
    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::BindGroupLayout texture_layout_;
    gpu::RenderPipeline pipeline_;
    gpu::Plane flat_plane_;
    gpu::BindGroup texture_group_;
};

} // namespace pond_render::passes::surface
