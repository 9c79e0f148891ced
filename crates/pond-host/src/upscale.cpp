/*
 * Keeps a texture of its own for the pond and draws it over the whole of a target texture,
 * stretched with one of three filters. The constructor makes everything that lasts: texture, view,
 * layout, sampler, pipeline and bind group. After that blit only records one render pass, a single
 * draw, and submits it. The mode is settled at construction through two choices, the sampler's
 * filter and the fragment entry point, so another mode, size or format needs a new object.
 */
#include "pond_host/upscale.hpp"

#include <algorithm>
#include <utility>

namespace pond_host::upscale {

extern const std::string_view upscale_wgsl; // embedded from upscale.wgsl

namespace gpu = pond_render::gpu;

// The switch lists the modes without a default; a value outside the enum leaves it and reads as
// Nearest.
std::string_view name(UpscaleMode mode) {
    switch (mode) {
    case UpscaleMode::Nearest: return "Nearest";
    case UpscaleMode::Smooth: return "Smooth";
    case UpscaleMode::Sharp: return "Sharp";
    }
    return "Nearest";
}

namespace {

gpu::Texture pond_texture(WGPUDevice device, std::uint32_t width, std::uint32_t height, WGPUTextureFormat format) {
    // WebGPU refuses a texture with a zero extent, so 0 by 1080 becomes 1 by 1080. TextureBinding
    // is what lets blit sample it, and RenderAttachment lets a render pass draw into it.
    const WGPUTextureDescriptor descriptor{
        .label = gpu::view("pond"),
        .usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding |
                 WGPUTextureUsage_RenderAttachment,
        .dimension = WGPUTextureDimension_2D,
        .size = {std::max(width, 1u), std::max(height, 1u), 1},
        .format = format,
        .mipLevelCount = 1,
        .sampleCount = 1,
    };
    return gpu::Texture(wgpuDeviceCreateTexture(device, &descriptor));
}

// Smooth and Sharp both filter linearly; they differ only in the fragment shader picked by the
// constructor.
gpu::Sampler sampler(WGPUDevice device, UpscaleMode mode) {
    return gpu::clamp_sampler(device, "upscale",
                              mode == UpscaleMode::Nearest ? WGPUFilterMode_Nearest : WGPUFilterMode_Linear);
}

} // namespace

// The format has to be that of the texture drawn to, and that texture must be single-sampled, or
// WebGPU rejects the draw. The layout becomes group 0, where blit sets its bind group.
gpu::RenderPipeline scale_pipeline(WGPUDevice device, std::string_view label, WGPUBindGroupLayout layout,
                                   std::string_view fragment, WGPUTextureFormat format) {
    // Not through gpu::shader: the renderer's prelude binds its globals at
    // group 0, binding 0, where this pass has its texture.
    WGPUShaderSourceWGSL wgsl{.chain = {.sType = WGPUSType_ShaderSourceWGSL}, .code = gpu::view(upscale_wgsl)};
    // The descriptor points into wgsl, which therefore has to live until the module is created.
    const WGPUShaderModuleDescriptor module_descriptor{.nextInChain = &wgsl.chain, .label = gpu::view(label)};
    const gpu::ShaderModule module(wgpuDeviceCreateShaderModule(device, &module_descriptor));
    return gpu::pipeline(device, {
                                     .label = label,
                                     .vertex_entry = "vs",
                                     .fragment_entry = fragment,
                                     .vertex_buffers = {},
                                     .bind_group_layouts = {layout},
                                     .module = module.get(),
                                     .blend = std::nullopt,
                                     .sample_count = 1,
                                     .format = format,
                                     .topology = gpu::Topology::TriangleList,
                                     .side = gpu::Side::Both,
                                 });
}

// Members are initialised in the order the class declares them, not the order written here. The
// view is made from texture_, so texture_ must be declared before view_. One format serves both
// the pond's texture and the pipeline, so blit's target must share it.
Upscale::Upscale(WGPUDevice device, std::uint32_t width, std::uint32_t height, WGPUTextureFormat format,
                 UpscaleMode mode)
    : mode_(mode),
      texture_(pond_texture(device, width, height, format)),
      view_(wgpuTextureCreateView(texture_.get(), nullptr)),
      layout_(gpu::texture_layout(device, "upscale", 1, true)),
      sampler_(sampler(device, mode)) {
    // Nearest is the nearest sampler with fs, Smooth the linear sampler with fs, and Sharp the
    // linear sampler with fs_sharp.
    pipeline_ = scale_pipeline(device, "upscale", layout_.get(), mode == UpscaleMode::Sharp ? "fs_sharp" : "fs", format);
    const std::pair<WGPUTextureView, WGPUSampler> pair{view_.get(), sampler_.get()};
    group_ = gpu::texture_group(device, "upscale", layout_.get(), {&pair, 1});
}

// Whatever is to appear in the pond's texture must be submitted to the queue before this call,
// since submissions run in order. The target needs the RenderAttachment usage.
void Upscale::blit(WGPUDevice device, WGPUQueue queue, WGPUTexture target) const {
    const gpu::TextureView target_view(wgpuTextureCreateView(target, nullptr));
    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("upscale")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    {
        // Clearing spares loading the target's old pixels, which the draw replaces anyway. A 2D
        // attachment must leave depthSlice undefined.
        const WGPURenderPassColorAttachment attachment{
            .view = target_view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = {.r = 0.0, .g = 0.0, .b = 0.0, .a = 1.0},
        };
        const WGPURenderPassDescriptor descriptor{
            .label = gpu::view("upscale"), .colorAttachmentCount = 1, .colorAttachments = &attachment};
        const gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline_.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, group_.get(), 0, nullptr);
        // There is no vertex buffer: three vertices make one triangle, placed by the vertex
        // shader.
        wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
        wgpuRenderPassEncoderEnd(pass.get());
    }
    const WGPUCommandBufferDescriptor finish{.label = gpu::view("upscale")};
    const gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &finish));
    const WGPUCommandBuffer list[] = {commands.get()};
    // Submitting only queues the work; it does not wait for the GPU to finish.
    wgpuQueueSubmit(queue, 1, list);
}

} // namespace pond_host::upscale
