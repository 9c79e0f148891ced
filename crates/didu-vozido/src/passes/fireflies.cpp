/*
 * Computes each firefly's place seed and age from its index and the time, then draws them as
 * additively blended instances. No state is carried from frame to frame in the simulation of the
 * flies: the same time and settings give the same records. The pass calls prepare first, which
 * uploads the block and stores count and offset, and then draw, which uses both.
 */
#include "pond_render/passes/fireflies.hpp"

#include "pond_settings/convert.hpp"

#include <cmath>
#include <string_view>

namespace pond_render::passes::fireflies {

extern const std::string_view fireflies_wgsl; // fireflies.wgsl, embedded at build time

namespace {

using pond_settings::convert::saturating_cast;

// The largest 32-bit value, so a hash divided by it lies in 0 to 1, both ends included.
constexpr double hash_range = 4294967295.0;

} // namespace

FireflyFrame firefly_records(const std::array<double, 3>& glow_color, const pond_settings::types::Fireflies& settings,
                             double time) {
    FireflyFrame frame{};
    // A glow this dark in all three channels yields a count of 0, and with it no upload and no
    // draw.
    const bool glows = glow_color[0] > 0.002 || glow_color[1] > 0.002 || glow_color[2] > 0.002;
    if (!glows) return frame;
    // The cap keeps the loop inside the flies array. A count of 12.7 becomes 12; negative values
    // and NaN become 0, as fmax prefers the number.
    frame.count = saturating_cast<std::uint32_t>(
        std::fmin(std::floor(std::fmax(settings.count, 0.0)), static_cast<double>(max_fireflies)));
    if (frame.count == 0) return frame;

    frame.block.glow = {static_cast<float>(glow_color[0]), static_cast<float>(glow_color[1]),
                        static_cast<float>(glow_color[2]), static_cast<float>(settings.glow_size)};
    const auto [lo, hi] = settings.life_seconds;
    for (std::uint32_t i = 0; i < frame.count; ++i) {
        // Multiplying by an odd constant modulo 2^32 gives each index a different x. The hashes
        // below mix x with different constants so that life, phase and place do not follow one
        // another.
        const std::uint32_t x = i * 0x9E3779B9U;
        // Each firefly has its own life length (at least a second) and phase.
        const double life = std::fmax(lo + (hi - lo) * lowbias32(x ^ 0x85EBCA6BU) / hash_range, 1.0);
        const double offset = lowbias32(x ^ 0x0BD794D6U) / hash_range;
        // Lives elapsed so far. With life 4, offset 0.25 and time 10, w is 2.75: life number 2,
        // and (2.75 - 2) * 4 = 3 seconds into it.
        const double w = time / life + offset;
        const auto n = saturating_cast<std::int64_t>(std::floor(w));
        // A new life, a new seed: a new place. 24 bits, exact as a float.
        const std::uint32_t seed = lowbias32(x ^ (static_cast<std::uint32_t>(n) * 0x85EBCA6BU)) >> 8;
        frame.block.flies[i] = {static_cast<float>(seed), static_cast<float>((w - static_cast<double>(n)) * life),
                                static_cast<float>(life), 0.0F};
    }
    return frame;
}

Fireflies::Fireflies(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload,
                     WGPUTextureFormat output, bool surface) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "fireflies";
    layout_ = gpu::block_layout(device, label);
    // One block is bound with an offset given at draw time, so the group can stay while the block
    // moves within the upload buffer.
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(FirefliesBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, fireflies_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = label,
                                          .vertex_entry = surface ? "vs_top" : "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = gpu::additive_blending,
                                          .sample_count = 1,
                                          .format = output,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Both,
                                      });
}

void Fireflies::prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                        gpu::Upload& upload, double time) {
    const FireflyFrame frame = firefly_records(view.looks.firefly_glow_color, settings.fireflies, time);
    count_ = frame.count;
    // The old offset stays behind here, harmless because draw tests the same count.
    if (count_ == 0) return;
    uniform_offset_ = gpu::push_block(upload, frame.block);
}

void Fireflies::draw(WGPURenderPassEncoder pass) const {
    if (count_ == 0) return;
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    // Only group 1 is set; the globals in group 0 have to be bound before.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &uniform_offset_);
    // Six vertices make two triangles per firefly. There is no vertex buffer, so the shader works
    // from the vertex and instance indices.
    wgpuRenderPassEncoderDraw(pass, 6, count_, 0, 0);
}

} // namespace pond_render::passes::fireflies
