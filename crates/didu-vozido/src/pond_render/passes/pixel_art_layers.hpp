#pragma once
// The two layers a pixel-art visitor draws: its cells in their colours
// (vertex colours) and a flat-coloured shadow or silhouette, each a batch with
// a basic-material pipeline. Draw payload 0 is the colour layer, 1 the flat
// one.

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/passes/basic.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace pond_render::passes::pixel_art {

class Layers {
public:
    // `colour` and `flat` are the two layers' pipelines; each batch holds up
    // to its limit of vertices.
    Layers(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload, const basic::Pipeline& colour,
           const basic::Pipeline& flat, std::size_t colour_limit, std::size_t flat_limit);

    // New batches for new limits (a new render scale); nothing else changes.
    void resize(std::size_t colour_limit, std::size_t flat_limit);

    batch::Batch& colour() { return colour_; }
    batch::Batch& flat() { return flat_; }
    const batch::Batch& colour() const { return colour_; }
    const batch::Batch& flat() const { return flat_; }

    void clear() {
        colour_.clear();
        flat_.clear();
    }
    // Uploads both batches and the blocks: white for the colour layer,
    // `flat_block` for the other.
    void commit(gpu::Upload& upload, const basic::Block& flat_block);
    // Draws payload 0 or 1; any other stops the program, naming `visitor`.
    void draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Upload& upload,
              std::string_view visitor) const;

private:
    batch::Batch colour_;
    batch::Batch flat_;
    std::array<gpu::RenderPipeline, 2> pipelines_;
    std::array<gpu::BindGroup, 2> groups_;
    std::array<batch::Committed, 2> committed_{};
    std::array<std::uint32_t, 2> offsets_{};
};

} // namespace pond_render::passes::pixel_art
