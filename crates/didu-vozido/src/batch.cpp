/*
 * Collects vertex positions and optional colours on the CPU, copies them into the frame's upload
 * and draws them from there. commit only stages bytes and returns their ranges, so draw needs the
 * buffer of that same upload, and the staged bytes must be written to it before the pass is
 * submitted.
 */
#include "pond_render/batch.hpp"

#include <span>
#include <tuple>

namespace pond_render::batch {

Batch::Batch(std::size_t limit_, Colors kind) : limit(limit_), rgba(kind == Colors::Rgba) {
    positions.reserve(limit);
    if (kind != Colors::None) {
        colors.emplace();
        // Four components per vertex are packed into three-component elements, rounded up: a limit
        // of 5 needs 20 components, and (20 + 2) / 3 = 7 elements.
        colors->reserve(rgba ? (limit * 4 + 2) / 3 : limit);
    }
}

void Batch::clear() {
    positions.clear();
    if (colors) colors->clear();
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

void Committed::draw_with(WGPURenderPassEncoder pass, WGPURenderPipeline pipeline, WGPUBindGroup group,
                          std::uint32_t offset, WGPUBuffer upload_buffer) const {
    wgpuRenderPassEncoderSetPipeline(pass, pipeline);
    // The group's layout must have exactly one dynamic buffer, as one offset is passed.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group, 1, &offset);
    draw(pass, upload_buffer);
}

} // namespace pond_render::batch
