#pragma once
// The koi disturbance field: the water above a deep koi bends the view of it.
//
// Each frame one small oriented quad is drawn at the head of every koi that
// lies deep enough in the visual depth band (`koi.depth.visualStart` to
// `visualEnd`, larger is deeper), weighted by how far into the band it is,
// into the half-size Rgba16Float "disturbance" target. A quad writes a wavy
// displacement (red, green) that fades toward its rim; overlapping quads add
// up. The water shader adds the field to its sampling displacement.
//
// One instanced draw of at most 48 quads: the instances go into the frame
// upload, the uniform block too; a frame with no deep koi pushes and records
// nothing, and the render pass only clears the field. The CPU half
// (`disturbance_instances`, `disturbance_block`) needs no device.
//
// The pass belongs to the renderer's surface passes. Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace pond_render::passes::surface {

// The most koi quads a frame draws: as many as a school holds.
inline constexpr std::size_t max_disturbances = 48;

// One quad, as vertex buffer 1 of the "disturbance" pipeline reads it.
struct DisturbanceInstance {
    std::array<float, 2> center;    // the koi's head, pond points
    std::array<float, 2> direction; // (cos, sin) of the spine's heading
    std::array<float, 2> size;      // length × lengthScale, width × widthScale
    std::array<float, 2> depth;     // the koi's weight in the band, its random value 0..100

    bool operator==(const DisturbanceInstance&) const = default;
};
static_assert(sizeof(DisturbanceInstance) == 32 && offsetof(DisturbanceInstance, direction) == 8 &&
                  offsetof(DisturbanceInstance, size) == 16 && offsetof(DisturbanceInstance, depth) == 24,
              "must match the pipeline's instance layout");

// WGSL `Disturbance` (disturbance.wgsl).
struct DisturbanceBlock {
    std::array<float, 2> resolution; // the pond size W, H
    float time;
    float strength;
    float wave_frequency;
    float wave_speed;
    std::array<float, 2> pad;

    bool operator==(const DisturbanceBlock&) const = default;
};
static_assert(sizeof(DisturbanceBlock) == 32, "must match disturbance.wgsl");

// How far a koi at `depth` lies in the visual band, smoothed: 0 at
// `visualStart` and shallower, 1 at `visualEnd` and deeper. The band is at
// least 0.001 deep; a depth that is not a number lies at the surface.
double disturbance_weight(const pond_settings::types::KoiDepth& depth_settings, double depth);

// Refills `instances` with a quad for each koi whose weight is above 0.005,
// walking the koi and their spines together (the shorter list decides) in
// view order, and stopping at 48.
void disturbance_instances(std::vector<DisturbanceInstance>& instances, const pond_sim::view::SimView& view,
                           std::span<const spine::KoiSpine> spines, const pond_settings::types::Settings& settings);

DisturbanceBlock disturbance_block(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                                   double time);

class Disturbance {
public:
    Disturbance(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload);

    // This frame's quads and uniform, into the upload; nothing when no koi
    // lies deep enough.
    void prepare(const pond_sim::view::SimView& view, std::span<const spine::KoiSpine> spines,
                 const pond_settings::types::Settings& settings, gpu::Upload& upload, double time);
    std::uint32_t count() const { return count_; }
    std::span<const DisturbanceInstance> instances() const { return instances_; }
    // This frame's instances in the upload, and its uniform block's offset.
    std::pair<std::uint64_t, std::uint64_t> instance_range() const { return instance_range_; }
    std::uint32_t uniform_offset() const { return uniform_offset_; }

    // One instanced draw of the quads; records nothing when there is none.
    void draw(WGPURenderPassEncoder pass) const;

private:
    std::vector<DisturbanceInstance> instances_;
    gpu::BindGroupLayout layout_;
    gpu::BindGroup group_;
    gpu::RenderPipeline pipeline_;
    gpu::Buffer quad_;
    WGPUBuffer upload_buffer_;
    std::pair<std::uint64_t, std::uint64_t> instance_range_{};
    std::uint32_t count_ = 0;
    std::uint32_t uniform_offset_ = 0;
};

} // namespace pond_render::passes::surface
