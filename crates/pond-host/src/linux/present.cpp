#include "present.hpp"

#include "pond_settings/stop.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <string_view>

namespace pond_host::linux::layer {

extern const std::string_view frame_scale_wgsl; // embedded from frame_scale.wgsl

namespace gpu = pond_render::gpu;
using pond_settings::stop;

void wait(WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info{.future = future, .completed = 0};
    for (;;) {
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, 1'000'000'000);
        if (status == WGPUWaitStatus_Success && info.completed != 0) return;
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) stop("GPU wait failed");
    }
}

void submit(WGPUQueue queue, gpu::CommandEncoder encoder, std::string_view label) {
    const WGPUCommandBufferDescriptor descriptor{.label = gpu::view(label)};
    const gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(queue, 1, list);
}

Scaler::Scaler(WGPUDevice device, WGPUTextureFormat target_format)
    : device_(device),
      layout_(gpu::texture_layout(device, "frame scale", 1, true)),
      nearest_(gpu::clamp_sampler(device, "frame scale nearest", WGPUFilterMode_Nearest)),
      linear_(gpu::clamp_sampler(device, "frame scale linear", WGPUFilterMode_Linear)) {
    // Not through gpu::shader: the renderer's prelude binds its globals at
    // group 0, binding 0, where this pass has its texture.
    WGPUShaderSourceWGSL wgsl{.chain = {.sType = WGPUSType_ShaderSourceWGSL}, .code = gpu::view(frame_scale_wgsl)};
    const WGPUShaderModuleDescriptor module_descriptor{.nextInChain = &wgsl.chain, .label = gpu::view("frame scale")};
    const gpu::ShaderModule module(wgpuDeviceCreateShaderModule(device, &module_descriptor));
    pipeline_ = gpu::pipeline(device, {
                                          .label = "frame scale",
                                          .vertex_entry = "vs",
                                          .fragment_entry = "fs",
                                          .vertex_buffers = {},
                                          .bind_group_layouts = {layout_.get()},
                                          .module = module.get(),
                                          .blend = std::nullopt,
                                          .sample_count = 1,
                                          .format = target_format,
                                          .topology = gpu::Topology::TriangleList,
                                          .side = gpu::Side::Both,
                                      });
}

void Scaler::encode(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView target,
                    Filter filter) const {
    // Made per frame: a group kept across frames could outlive the view it
    // names, whose address a later buffer may then take.
    const std::pair<WGPUTextureView, WGPUSampler> pair{source,
                                                       filter == Filter::Linear ? linear_.get() : nearest_.get()};
    const gpu::BindGroup group = gpu::texture_group(device_, "frame scale", layout_.get(), {&pair, 1});
    const WGPURenderPassColorAttachment attachment{
        .view = target,
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = WGPUStoreOp_Store,
        .clearValue = {.r = 0.0, .g = 0.0, .b = 0.0, .a = 1.0},
    };
    const WGPURenderPassDescriptor descriptor{
        .label = gpu::view("frame scale"), .colorAttachmentCount = 1, .colorAttachments = &attachment};
    const gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder, &descriptor));
    wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group.get(), 0, nullptr);
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
}

Size window_size(View view) {
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    XGetGeometry(view.display, view.window, &root, &x, &y, &width, &height, &border, &depth);
    return {width, height};
}

void Failures::fail(const std::string& text) {
    if (text == last_) return;
    last_ = text;
    std::fprintf(stderr, "frames: %s\n", text.c_str());
}

} // namespace pond_host::linux::layer
