#pragma once
// The upscale pass: one full-screen triangle that draws the "pond" texture,
// into which a frame (or one display's part of it) was rendered or copied at
// a lower resolution, over a larger output buffer.
//
// Filters: `Nearest` repeats texels, `Smooth` blends them linearly, `Sharp`
// keeps each texel flat and blends only a band about one screen pixel wide at
// texel edges, so every pond pixel comes out the same size even at a
// magnification that is not a whole number.
//
// Threads: main thread only. The pass keeps the device's raw handle: the GPU
// must outlive it.

#include "pond_render/gpu.hpp"

#include <cstdint>
#include <string_view>

namespace pond_host::upscale {

enum class UpscaleMode : std::uint8_t { Nearest = 0, Smooth = 1, Sharp = 2 };

// "Nearest", "Smooth", "Sharp".
std::string_view name(UpscaleMode mode);

// The pipeline of a scaling pass: one triangle over the whole of a target in
// `format`, sampling the texture that `layout` binds (group 0: the texture at
// binding 0, its sampler at 1) with the fragment entry `fragment` ("fs": the
// sampler's filter; "fs_sharp": sharp bilinear). The upscale pass and the
// frame output's scaling both draw with it.
pond_render::gpu::RenderPipeline scale_pipeline(WGPUDevice device, std::string_view label,
                                                WGPUBindGroupLayout layout, std::string_view fragment,
                                                WGPUTextureFormat format);

class Upscale {
public:
    // The "pond" texture of `width` × `height` (at least 1 × 1) in `format`
    // and the pass drawing it into targets of the same format.
    Upscale(WGPUDevice device, std::uint32_t width, std::uint32_t height, WGPUTextureFormat format, UpscaleMode mode);

    // Draws the "pond" texture over the whole of `target` and submits.
    void blit(WGPUDevice device, WGPUQueue queue, WGPUTexture target) const;

    WGPUTexture texture() const { return texture_.get(); }
    UpscaleMode mode() const { return mode_; }

private:
    UpscaleMode mode_;
    pond_render::gpu::Texture texture_;
    pond_render::gpu::TextureView view_;
    pond_render::gpu::BindGroupLayout layout_;
    pond_render::gpu::RenderPipeline pipeline_;
    pond_render::gpu::Sampler sampler_;
    pond_render::gpu::BindGroup group_;
};

} // namespace pond_host::upscale
