#pragma once
// Test frames for the layer output: rendered into its next buffer and
// submitted to the GPU, then announced to the output's queue.

#include "pond_host/linux/layer.hpp"

#include "pond_render/gpu.hpp"

#include <array>

namespace pond_host::testing {

// Clears the output's next buffer to `rgb` (0 to 1 each; alpha 1).
inline void render_frame(const pond_render::gpu::Gpu& gpu, linux::layer::LayerOutput& output,
                         linux::layer::WorkQueue& queue, std::array<double, 3> rgb) {
    namespace render = pond_render::gpu;
    const WGPUCommandEncoderDescriptor descriptor{.label = render::view("test frame")};
    render::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), &descriptor));
    const WGPURenderPassColorAttachment attachment{.view = output.next_buffer().view.get(),
                                                   .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
                                                   .loadOp = WGPULoadOp_Clear,
                                                   .storeOp = WGPUStoreOp_Store,
                                                   .clearValue = {rgb[0], rgb[1], rgb[2], 1.0}};
    const WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1, .colorAttachments = &attachment};
    render::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
    wgpuRenderPassEncoderEnd(pass.get());
    const WGPUCommandBufferDescriptor finish{.label = render::view("test frame")};
    render::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue(), 1, list);
    output.submitted(queue);
}

} // namespace pond_host::testing
