#pragma once
// What the window layers share: the GPU handles they keep, waiting on the GPU,
// the scaling pass that stretches a frame buffer over a target of another
// size, the window's size, and the once-only report of a failure to show.
// Main thread only.

#include "pond_host/linux/layer.hpp"

#include "pond_render/gpu.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pond_host::linux::layer {

// The raw handles of a Gpu, which stay valid while the Gpu lives, wherever it
// moves.
struct Handles {
    WGPUInstance instance;
    WGPUAdapter adapter;
    WGPUDevice device;
    WGPUQueue queue;

    explicit Handles(const pond_render::gpu::Gpu& gpu)
        : instance(gpu.instance()), adapter(gpu.adapter()), device(gpu.device()), queue(gpu.queue()) {}
};

// Blocks until `future` (of an operation started with WaitAnyOnly) completes.
void wait(WGPUInstance instance, WGPUFuture future);

// Finishes `encoder` and submits it.
void submit(WGPUQueue queue, pond_render::gpu::CommandEncoder encoder, std::string_view label);

// One full-screen triangle that samples a frame buffer over the whole target,
// with the nearest or the linear filter ("frame scale"). The top row of the
// buffer lands on the top row of the target.
class Scaler {
public:
    Scaler(WGPUDevice device, WGPUTextureFormat target_format);

    // Whether its pipeline is built (it is built in the background); `await`
    // waits for it.
    bool ready() const { return pipeline_.ready(); }
    void await() const { (void)pipeline_.get(); }
    // Encodes one pass that draws `source` over all of `target`; only once
    // `ready`.
    void encode(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView target, Filter filter) const;

private:
    WGPUDevice device_;
    pond_render::gpu::BindGroupLayout layout_;
    pond_render::gpu::RenderPipeline pipeline_;
    pond_render::gpu::Sampler nearest_;
    pond_render::gpu::Sampler linear_;
};

// Nearest scaling of 32-bit pixels on the CPU: target pixel (x, y) takes
// source pixel (floor((x + 1/2) · sw / tw), floor((y + 1/2) · sh / th)), the
// texel a nearest sampler picks at the pixel's centre, so the result is the
// GPU's nearest stretch pixel for pixel. A target row that repeats the row
// above is one copy of it.
class NearestScale {
public:
    // Makes the maps for `from` → `to` (both at least 1 × 1), only when a size
    // changed since the last call.
    void fit(Size from, Size to);
    // Writes the scaled `source` (rows `source_row` bytes apart) into `target`
    // (rows `target_row` bytes apart) at the sizes of the last `fit`.
    void apply(const std::byte* source, std::size_t source_row, std::byte* target, std::size_t target_row) const;

private:
    Size from_{0, 0};
    Size to_{0, 0};
    std::vector<std::uint32_t> columns_; // source column of each target column
    std::vector<std::uint32_t> rows_;    // source row of each target row
};

// The size of the window in pixels (a round trip to the X server).
Size window_size(View view);

// Prints "frames: <text>" when a failure begins, not again while the same one
// lasts.
class Failures {
public:
    void fail(const std::string& text);
    void succeed() { last_.clear(); }

private:
    std::string last_;
};

} // namespace pond_host::linux::layer
