/*
 * Draws the finished frame through the FXAA shader into the output format. The constructor makes
 * the layout and pipeline, bind_frame attaches the frame's texture view, and draw then covers the
 * target from that texture.
 */
#include "pond_render/passes/fxaa.hpp"

#include <array>
#include <utility>

namespace pond_render::passes::fxaa {

extern const std::string_view fxaa_wgsl; // fxaa.wgsl, embedded at build time

Fxaa::Fxaa(const gpu::Gpu& gpu, const gpu::Shared& shared, WGPUTextureFormat output) {
    const WGPUDevice device = gpu.device();
    layout_ = gpu::texture_layout(device, "fxaa", 1, true);
    const gpu::ShaderModule module = gpu::shader(device, "fxaa", fxaa_wgsl);
    pipeline_ = gpu::pipeline(device, {
                                          .label = "fxaa",
                                          .vertex_entry = "fxaa_vs",
                                          .fragment_entry = "fxaa_fs",
                                          .vertex_buffers = {},
                                          .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = output,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Both,
                                      });
}

// The group refers to this one view, so it has to be called again whenever the frame texture is
// recreated, for instance after a resize.
void Fxaa::bind_frame(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView frame) {
    const std::array<std::pair<WGPUTextureView, WGPUSampler>, 1> pair{{{frame, shared.linear_sampler.get()}}};
    frame_group_ = gpu::texture_group(device, "fxaa frame", layout_.get(), pair);
}

void Fxaa::draw(WGPURenderPassEncoder pass) const {
    // Draws nothing until a frame has been bound.
    if (!frame_group_) return;
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, frame_group_.get(), 0, nullptr);
    // A single triangle without a vertex buffer; the shader places its corners from the vertex
    // index. Group 0, the globals, has to be set beforehand.
    wgpuRenderPassEncoderDraw(pass, 3, 1, 0, 0);
}

} // namespace pond_render::passes::fxaa
