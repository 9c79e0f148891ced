#pragma once
// Helpers of the koi pass tests: koi views laid out by hand, settings with
// chosen palettes, and the koi pass drawn on its own into a target.

#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/batch.hpp"
#include "pond_render/passes/koi.hpp"
#include "pond_render/spine.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <cmath>
#include <memory>
#include <vector>

namespace pond_render::testing {

using pond_settings::types::KoiPalette;
using pond_settings::types::Settings;
using pond_sim::view::KoiView;

// A straight koi at rest: head at (x, y), heading `heading`, its spine points
// `length` / 13 apart, no swimming wave.
inline KoiView straight_koi(std::size_t id, double x, double y, double heading = 0.0, double length = 52.0,
                            double width = 6.0, double depth = 0.0) {
    KoiView koi;
    const double step = length / 13.0;
    for (std::size_t i = 0; i < koi.spine.size(); ++i) {
        const double back = step * static_cast<double>(i);
        koi.spine[i] = {x - back * std::cos(heading), y - back * std::sin(heading)};
    }
    koi.previous_spine = koi.spine;
    koi.position = koi.spine[0];
    koi.id = id;
    koi.previous_heading = heading;
    koi.heading = heading;
    koi.wavelength = length;
    koi.width = width;
    koi.length = length;
    koi.depth = depth;
    return koi;
}

// A pond holding `koi`, drawn in list order.
inline pond_sim::view::SimView pond_of(std::vector<KoiView> koi, double width = 160.0, double height = 90.0) {
    pond_sim::view::SimView view = empty_pond(width, height);
    view.koi = std::move(koi);
    for (std::size_t i = 0; i < view.koi.size(); ++i) view.koi_order.push_back(i);
    return view;
}

inline KoiPalette palette(std::string name, std::uint32_t base, std::uint32_t accent = 0xdc4b2f,
                          std::uint32_t marking = 0x27251f, std::uint32_t fin = 0xe6ddca) {
    KoiPalette p;
    p.name = std::move(name);
    p.base.value = base;
    p.accent.value = accent;
    p.marking.value = marking;
    p.fin.value = fin;
    return p;
}

// A koi pass of its own with the upload and shared state it is built on.
struct KoiRig {
    gpu::Upload upload;
    gpu::Shared shared;
    passes::koi::KoiPass koi;
    std::vector<spine::KoiSpine> spines;
    std::vector<pass::DrawItem> items;

    explicit KoiRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), koi(gpu, shared, upload) {
        spines.reserve(64);
        items.reserve(8);
    }

    // A frame as the renderer prepares it: the globals first, one spine per
    // koi at `alpha`, the pass's prepare, the items sorted.
    void prepare(const pond_sim::view::SimView& view, const Settings& settings, double alpha = 1.0) {
        upload.clear();
        gpu::Globals g = globals(static_cast<float>(view.size.width), static_cast<float>(view.size.height));
        for (std::size_t c = 0; c < 3; ++c) g.koi_light[c] = static_cast<float>(view.looks.koi_light_tint[c]);
        gpu::push_block(upload, g);
        spines.clear();
        for (const auto& k : view.koi) spines.push_back(spine::build(k, alpha));
        items.clear();
        pass::FrameInputs frame{
            .view = view,
            .settings = settings,
            .spines = spines,
            .upload = upload,
            .items = items,
            .time = 0.0,
            .alpha = alpha,
            .width = view.size.width,
            .height = view.size.height,
            .scale = 1.0,
        };
        koi.prepare(frame);
        pass::sort_draw_items(items);
    }

    // Prepares and draws the koi pass alone into a pond-sized Rgba8Unorm
    // target cleared to `clear`; row 0 is the pond's bottom.
    Pixels draw(const gpu::Gpu& gpu, const pond_sim::view::SimView& view, const Settings& settings,
                const WGPUColor& clear) {
        prepare(view, settings);
        upload.write(gpu.queue());
        const auto width = static_cast<std::uint32_t>(view.size.width);
        const auto height = static_cast<std::uint32_t>(view.size.height);
        gpu::Target target(gpu.device(), "koi test target", width, height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = clear,
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        for (const auto& item : items) koi.draw(item.payload, pass.get(), shared, upload);
        wgpuRenderPassEncoderEnd(pass.get());
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, target);
    }
};

} // namespace pond_render::testing
