#include "pond_render/batch.hpp"

#include <span>
#include <tuple>

namespace pond_render::batch {

Batch::Batch(std::size_t limit_, Colors kind) : limit(limit_), rgba(kind == Colors::Rgba) {
    positions.reserve(limit);
    if (kind != Colors::None) {
        colors.emplace();
        colors->reserve(rgba ? (limit * 4 + 2) / 3 : limit);
    }
}

void Batch::clear() {
    positions.clear();
    if (colors) colors->clear();
}

void Batch::point(double x, double y) { point_alpha({1.0, 1.0, 1.0}, x, y, 1.0); }

void Batch::point_alpha(const std::array<double, 3>& color, double x, double y, double alpha) {
    if (positions.size() + 3 > limit) return;
    positions.insert(positions.end(), {static_cast<float>(x), static_cast<float>(y), 0.0F});
    if (colors) {
        colors->insert(colors->end(),
                       {static_cast<float>(color[0]), static_cast<float>(color[1]), static_cast<float>(color[2])});
        if (rgba) colors->push_back(static_cast<float>(alpha));
    }
}

Committed Batch::commit(gpu::Upload& upload) const {
    constexpr std::uint64_t vertex_alignment = 16;
    Committed committed;
    std::tie(committed.position_start, committed.position_end) =
        upload.push_bytes(std::as_bytes(std::span(positions)), vertex_alignment);
    if (colors) {
        std::tie(committed.color_start, committed.color_end) =
            upload.push_bytes(std::as_bytes(std::span(*colors)), vertex_alignment);
    }
    committed.vertex_count = vertex_count();
    return committed;
}

void Committed::draw(WGPURenderPassEncoder pass, WGPUBuffer upload_buffer) const {
    if (vertex_count == 0) return;
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, upload_buffer, position_start, position_end - position_start);
    if (color_end > color_start) {
        wgpuRenderPassEncoderSetVertexBuffer(pass, 1, upload_buffer, color_start, color_end - color_start);
    }
    wgpuRenderPassEncoderDraw(pass, vertex_count, 1, 0, 0);
}

} // namespace pond_render::batch
