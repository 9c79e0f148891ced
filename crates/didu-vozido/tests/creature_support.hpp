#pragma once
// Helpers of the small-creature pass tests: one scene pass on its own with
// the upload and shared state it is built on, prepared as the renderer
// prepares it, and read access to its batches.

#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/view.hpp"

#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

namespace pond_render::testing {

template <class P>
struct PassRig {
    gpu::Upload upload;
    gpu::Shared shared;
    P pass;
    std::vector<pass::DrawItem> items;

    explicit PassRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), pass(gpu, shared, upload) {
        items.reserve(8);
    }

    // A frame as the renderer prepares it: the globals first, then the pass.
    void prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                 double time = 0.0, double alpha = 1.0) {
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(view.size.width), static_cast<float>(view.size.height)));
        items.clear();
        pass::FrameInputs frame{
            .view = view,
            .settings = settings,
            .spines = {},
            .upload = upload,
            .items = items,
            .time = time,
            .alpha = alpha,
            .width = view.size.width,
            .height = view.size.height,
            .scale = 1.0,
        };
        pass.prepare(frame);
    }

    // A block the pass pushed, read back from the staging.
    template <class Block>
    Block block_at(std::uint32_t offset) const {
        Block block{};
        std::memcpy(&block, upload.staging().data() + offset, sizeof(Block));
        return block;
    }
};

// A fixture of one small-creature pass.
template <class P>
class PassTest : public RigTest<PassRig<P>> {
protected:
    P& pass() { return this->rig().pass; }
    // Configures the pass with `settings`, then prepares a frame of `view`.
    void prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                 double time = 0.0, double alpha = 1.0) {
        pass().configure(this->gpu(), settings);
        this->rig().prepare(view, settings, time, alpha);
    }
};

inline pond_sim::math::Vec2 vertex_at(const batch::Batch& b, std::size_t vertex) {
    return {b.positions[vertex * 3], b.positions[vertex * 3 + 1]};
}

inline std::array<float, 3> color_at(const batch::Batch& b, std::size_t vertex) {
    const auto& c = *b.colors;
    return {c[vertex * 3], c[vertex * 3 + 1], c[vertex * 3 + 2]};
}

inline std::array<float, 3> f32(const std::array<double, 3>& c) {
    return {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
}

inline pond_settings::color::Color color(std::uint32_t value) { return pond_settings::color::Color{value}; }

} // namespace pond_render::testing
