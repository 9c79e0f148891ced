#include "pond_render/passes/fireflies.hpp"

namespace pond_render::passes::fireflies {

Fireflies::Fireflies(const gpu::Gpu&, const gpu::Shared&, const gpu::Upload&, WGPUTextureFormat, bool) {}

void Fireflies::prepare(const pond_sim::view::SimView&, const pond_settings::types::Settings&, gpu::Upload&, double) {
    count_ = 0;
}

void Fireflies::draw(WGPURenderPassEncoder) const {}

} // namespace pond_render::passes::fireflies
