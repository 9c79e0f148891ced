#include "present.hpp"

#include "pond_host/upscale.hpp"
#include "pond_settings/stop.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <string_view>

namespace pond_host::linux::layer {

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
      pipeline_(upscale::scale_pipeline(device, "frame scale", layout_.get(), "fs", target_format)),
      nearest_(gpu::clamp_sampler(device, "frame scale nearest", WGPUFilterMode_Nearest)),
      linear_(gpu::clamp_sampler(device, "frame scale linear", WGPUFilterMode_Linear)) {}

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
