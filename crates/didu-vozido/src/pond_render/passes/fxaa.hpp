#pragma once
// Optional edge smoothing of the finished frame (the fast, low-quality
// variant of FXAA 3.11). With FXAA on, the weather grade renders into the
// "unsmoothed frame" target, and the last render pass reads it and writes the
// output, blending along edges found by their brightness. It reads the frame
// at the pixel it writes, so it keeps the frame's row order.
//
// Main thread only.

#include "pond_render/gpu.hpp"

namespace pond_render::passes::fxaa {

class Fxaa {
public:
    Fxaa(const gpu::Gpu& gpu, const gpu::Shared& shared, WGPUTextureFormat output);

    // The "fxaa frame" group over a new unsmoothed frame.
    void bind_frame(WGPUDevice device, const gpu::Shared& shared, WGPUTextureView frame);
    bool has_frame() const { return static_cast<bool>(frame_group_); }

    // One triangle over the output; nothing before bind_frame.
    void draw(WGPURenderPassEncoder pass) const;

private:
    gpu::BindGroupLayout layout_;
    gpu::RenderPipeline pipeline_;
    gpu::BindGroup frame_group_;
};

} // namespace pond_render::passes::fxaa
