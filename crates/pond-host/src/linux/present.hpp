#pragma once
// What the window layers share: the GPU handles they keep, waiting on the GPU,
// the scaling pass that stretches a frame buffer over a target of another
// size, the window's size, and the once-only report of a failure to show.
// Main thread only.

#include "pond_host/linux/layer.hpp"

#include "pond_render/gpu.hpp"

#include <string>
#include <string_view>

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

    // Encodes one pass that draws `source` over all of `target`.
    void encode(WGPUCommandEncoder encoder, WGPUTextureView source, WGPUTextureView target, Filter filter) const;

private:
    WGPUDevice device_;
    pond_render::gpu::BindGroupLayout layout_;
    pond_render::gpu::RenderPipeline pipeline_;
    pond_render::gpu::Sampler nearest_;
    pond_render::gpu::Sampler linear_;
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
