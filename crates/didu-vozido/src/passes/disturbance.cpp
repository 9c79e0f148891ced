/*
 * Draws one quad for each koi whose depth gives it enough weight, and lets overlapping quads add
 * up in a half-float target. `prepare` turns koi and spines into instances, then pushes these and
 * one uniform block into the frame's upload. It keeps the count, byte range and offset that `draw`
 * reads, so it must run before `draw` in every frame. The buffer handle is taken once, in the
 * constructor, so `prepare` must be given that same upload.
 */
#include "pond_render/passes/disturbance.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace pond_render::passes::surface {

extern const std::string_view disturbance_wgsl; // disturbance.wgsl, embedded at build time

namespace {

float f32(double value) { return static_cast<float>(value); }

// The quad in its own frame: x along the koi, y across it.
constexpr std::array<float, 18> quad_vertices{
    -1.0F, -1.0F, 0.0F, 1.0F, -1.0F, 0.0F, 1.0F, 1.0F, 0.0F, //
    -1.0F, -1.0F, 0.0F, 1.0F, 1.0F,  0.0F, -1.0F, 1.0F, 0.0F,
};

// Colour: source × source alpha + destination; alpha: source + destination.
// The fragments' alpha is 1, so overlapping quads add their displacements.
constexpr WGPUBlendState adding{
    .color = {.operation = WGPUBlendOperation_Add,
              .srcFactor = WGPUBlendFactor_SrcAlpha,
              .dstFactor = WGPUBlendFactor_One},
    .alpha = {.operation = WGPUBlendOperation_Add, .srcFactor = WGPUBlendFactor_One, .dstFactor = WGPUBlendFactor_One},
};

} // namespace

double disturbance_weight(const pond_settings::types::KoiDepth& depth_settings, double depth) {
    const double start = depth_settings.visual_start;
    const double span = std::fmax(depth_settings.visual_end - start, 0.001);
    const double t = std::fmin(std::fmax((depth - start) / span, 0.0), 1.0);
    return t * t * (3.0 - 2.0 * t);
}

void disturbance_instances(std::vector<DisturbanceInstance>& instances, const pond_sim::view::SimView& view,
                           std::span<const spine::KoiSpine> spines, const pond_settings::types::Settings& settings) {
    instances.clear();
    const auto& depth = settings.koi.depth;
    const auto& distortion = depth.local_distortion;
    // Koi and spines are matched by index, so both lists must be in the same order; the surplus of
    // the longer one is ignored. The limit counts stored instances, so koi skipped below use up no
    // slot.
    const std::size_t walked = std::min(view.koi.size(), spines.size());
    for (std::size_t i = 0; i < walked && instances.size() < max_disturbances; ++i) {
        const pond_sim::view::KoiView& koi = view.koi[i];
        const double weight = disturbance_weight(depth, koi.depth);
        // Drops koi within about the first 4 % of the span, where the smoothstep is still below
        // 0.005. The negated test also rejects a weight that is not a number.
        if (!(weight > 0.005)) continue;
        const spine::KoiSpine& spine = spines[i];
        instances.push_back({
            .center = {f32(spine.points[0].x), f32(spine.points[0].y)},
            .direction = {f32(std::cos(spine.heading)), f32(std::sin(spine.heading))},
            .size = {f32(koi.length * distortion.length_scale), f32(koi.width * distortion.width_scale)},
            .depth = {f32(weight), f32(koi.seed)},
        });
    }
}

// The pad brings the six floats in use to eight, that is 32 bytes, a whole number of 16-byte
// uniform rows.
DisturbanceBlock disturbance_block(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                                   double time) {
    const auto& distortion = settings.koi.depth.local_distortion;
    return {
        .resolution = {f32(view.size.width), f32(view.size.height)},
        .time = f32(time),
        .strength = f32(distortion.strength),
        .wave_frequency = f32(distortion.wave_frequency),
        .wave_speed = f32(distortion.wave_speed),
        .pad = {0.0F, 0.0F},
    };
}

Disturbance::Disturbance(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : upload_buffer_(upload.buffer()) {
    // `disturbance_instances` stops at this many, so refilling the vector each frame does not
    // reallocate it.
    instances_.reserve(max_disturbances);
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "disturbance";
    layout_ = gpu::block_layout(device, label);
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(DisturbanceBlock));
    quad_ = gpu::static_buffer(device, "disturbance quad", std::as_bytes(std::span(quad_vertices)),
                               WGPUBufferUsage_Vertex);
    const gpu::ShaderModule module = gpu::shader(device, label, disturbance_wgsl);
    // Each instance field is a pair of floats, hence the offsets in steps of 8. They follow the
    // field order centre, direction, size, depth; a reordered struct needs new offsets here.
    const auto pair = [](std::uint64_t offset, std::uint32_t location) {
        return gpu::VertexAttribute{
            .format = WGPUVertexFormat_Float32x2, .offset = offset, .shader_location = location};
    };
    // The target format and the single sample are fixed, so the render pass given to `draw` must
    // match both.
    pipeline_ = gpu::pipeline(
        device, {
                    .label = label,
                    .vertex_entry = "vs",
                    .fragment_entry = "fs",
                    .vertex_buffers = {{.array_stride = 12,
                                        .step_mode = WGPUVertexStepMode_Vertex,
                                        .attributes = {{.format = WGPUVertexFormat_Float32x3,
                                                        .offset = 0,
                                                        .shader_location = 0}}},
                                       {.array_stride = sizeof(DisturbanceInstance),
                                        .step_mode = WGPUVertexStepMode_Instance,
                                        .attributes = {pair(0, 1), pair(8, 2), pair(16, 3), pair(24, 4)}}},
                    .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                    .module = module.get(),
                    .blend = adding,
                    .sample_count = 1,
                    .format = WGPUTextureFormat_RGBA16Float,
                    .topology = gpu::Topology::TriangleList,
                    // Nothing culled: the quad turns with the koi, and after
                    // the pond's y-down frame and the flip into the field its
                    // triangles wind counter-clockwise, that is back-facing.
                    .side = gpu::Side::Both,
                });
}

void Disturbance::prepare(const pond_sim::view::SimView& view, std::span<const spine::KoiSpine> spines,
                          const pond_settings::types::Settings& settings, gpu::Upload& upload, double time) {
    disturbance_instances(instances_, view, spines, settings);
    count_ = static_cast<std::uint32_t>(instances_.size());
    // The range and offset of an earlier frame stay behind here; `draw` checks the count before it
    // uses them.
    if (count_ == 0) return;
    constexpr std::uint64_t vertex_alignment = 16;
    instance_range_ = upload.push_bytes(std::as_bytes(std::span(instances_)), vertex_alignment);
    uniform_offset_ = gpu::push_block(upload, disturbance_block(view, settings, time));
}

// Binds only group 1, this pass's block. The pipeline layout also has the shared globals as group
// 0, which the caller must have bound.
void Disturbance::draw(WGPURenderPassEncoder pass) const {
    if (count_ == 0) return;
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &uniform_offset_);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, quad_.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 1, upload_buffer_, instance_range_.first,
                                         instance_range_.second - instance_range_.first);
    wgpuRenderPassEncoderDraw(pass, 6, count_, 0, 0);
}

} // namespace pond_render::passes::surface
