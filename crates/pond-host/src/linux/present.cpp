/*
 * Stretches finished frames over a target of another size, either on the GPU with one render pass
 * or on the CPU with precomputed index maps, and holds the small helpers needed around that. On
 * the GPU path, a caller encodes the pass into its own command encoder and then hands that encoder
 * over for submission. On the CPU path, the maps must be fitted to both sizes before pixels are
 * copied, and they are reused until a size changes.
 */
#include "present.hpp"

#include "pond_host/upscale.hpp"
#include "pond_settings/stop.hpp"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstring>
#include <string_view>

namespace pond_host::linux::layer {

namespace gpu = pond_render::gpu;
using pond_settings::stop;

void wait(WGPUInstance instance, WGPUFuture future) {
    WGPUFutureWaitInfo info{.future = future, .completed = 0};
    for (;;) {
        const WGPUWaitStatus status = wgpuInstanceWaitAny(instance, 1, &info, 1'000'000'000);
        if (status == WGPUWaitStatus_Success && info.completed != 0) return;
        // A time-out is not an error: the loop waits another second, as often as it takes. Other
        // failures would repeat forever, so they stop here.
        if (status != WGPUWaitStatus_TimedOut && status != WGPUWaitStatus_Success) stop("GPU wait failed");
    }
}

void submit(WGPUQueue queue, gpu::CommandEncoder encoder, std::string_view label) {
    const WGPUCommandBufferDescriptor descriptor{.label = gpu::view(label)};
    const gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
    const WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(queue, 1, list);
}

// The pipeline's initialiser reads layout_, so layout_ must stay declared before pipeline_ in the
// class.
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
    // No vertex buffer is bound: the shader has to derive the three corners from the vertex index.
    wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
    wgpuRenderPassEncoderEnd(pass.get());
}

namespace {

// The source index a nearest sampler picks for target index i of `to`.
std::uint32_t nearest(std::uint32_t i, std::uint32_t from, std::uint32_t to) {
    // This is floor((i + 1/2) · from / to) in whole numbers, doubled to avoid the half. Going from
    // 2 to 5, indices 0 to 4 give 2/10, 6/10, 10/10, 14/10 and 18/10, so 0, 0, 1, 1, 1. The
    // product can exceed 32 bits, hence the wider type.
    const std::uint64_t picked = (2 * std::uint64_t{i} + 1) * from / (2 * std::uint64_t{to});
    return static_cast<std::uint32_t>(picked < from ? picked : from - 1);
}

} // namespace

void NearestScale::fit(Size from, Size to) {
    if (from == from_ && to == to_) return;
    from_ = from;
    to_ = to;
    columns_.resize(to.width);
    rows_.resize(to.height);
    for (std::uint32_t x = 0; x < to.width; ++x) columns_[x] = nearest(x, from.width, to.width);
    for (std::uint32_t y = 0; y < to.height; ++y) rows_[y] = nearest(y, from.height, to.height);
}

void NearestScale::apply(const std::byte* source, std::size_t source_row, std::byte* target,
                         std::size_t target_row) const {
    const std::size_t row_bytes = std::size_t{to_.width} * 4;
    for (std::uint32_t y = 0; y < to_.height; ++y) {
        std::byte* out = target + std::size_t{y} * target_row;
        // The row above is already written in the target, so it is copied from there, which skips
        // the per-pixel lookup. `target_row` must be at least `row_bytes`, or the two rows would
        // overlap.
        if (y > 0 && rows_[y] == rows_[y - 1]) {
            std::memcpy(out, out - target_row, row_bytes);
            continue;
        }
        const std::byte* in = source + std::size_t{rows_[y]} * source_row;
        // With equal widths the column map is the identity, so the whole row can be copied at
        // once.
        if (from_.width == to_.width) {
            std::memcpy(out, in, row_bytes);
            continue;
        }
        for (std::uint32_t x = 0; x < to_.width; ++x)
            std::memcpy(out + std::size_t{x} * 4, in + std::size_t{columns_[x]} * 4, 4);
    }
}

Size window_size(View view) {
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    // Xlib fills in every output, though only the width and height are used. They start at zero,
    // so a query that returns without filling them gives 0 × 0.
    XGetGeometry(view.display, view.window, &root, &x, &y, &width, &height, &border, &depth);
    return {width, height};
}

// Only the latest text is remembered, so two alternating failures are printed at each change.
// After `succeed` the same text prints again.
void Failures::fail(const std::string& text) {
    if (text == last_) return;
    last_ = text;
    std::fprintf(stderr, "frames: %s\n", text.c_str());
}

} // namespace pond_host::linux::layer
