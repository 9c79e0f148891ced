#pragma once
// Fireflies: tiny glowing points over the graded frame, added onto it in the
// "weather" render pass, only in the full render mode and while the
// renderer's fireflies switch is on.
//
// None are drawn: prepare leaves the count at 0, and the weather pass records
// no firefly draw. Main thread only.

#include "pond_render/gpu.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <cstdint>

namespace pond_render::passes::fireflies {

class Fireflies {
public:
    Fireflies(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, WGPUTextureFormat output,
              bool surface);

    void prepare(const pond_sim::view::SimView& view, const pond_settings::types::Settings& settings,
                 gpu::Upload& upload, double time);
    // No fireflies this frame.
    void clear() { count_ = 0; }
    std::uint32_t count() const { return count_; }
    // Records nothing when there are no fireflies.
    void draw(WGPURenderPassEncoder pass) const;

private:
    std::uint32_t count_ = 0;
};

} // namespace pond_render::passes::fireflies
