/*
 * Keeps two sprite batches, one with a colour per item and one without, and pairs each with its
 * own pipeline, bind group and uniform block under index 0 or 1. A frame fills the batches, calls
 * commit and then draws by index, since draw reads what commit stored.
 */
#include "pond_render/passes/pixel_art_layers.hpp"

#include "pond_settings/stop.hpp"

#include <string>
#include <tuple>

namespace pond_render::passes::pixel_art {

namespace {

std::pair<gpu::RenderPipeline, gpu::BindGroup> build(const gpu::Gpu& gpu, const gpu::Shared& shared,
                                                     const gpu::Upload& upload, const basic::Pipeline& pipeline) {
    return basic::Basic::build(gpu, shared, upload, pipeline.material, pipeline.blend, pipeline.fragment,
                               pipeline.rgba);
}

} // namespace

Layers::Layers(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload,
               const basic::Pipeline& colour, const basic::Pipeline& flat, std::size_t colour_limit,
               std::size_t flat_limit)
    : colour_(colour_limit, batch::Colors::Rgb), flat_(flat_limit, batch::Colors::None) {
    std::tie(pipelines_[0], groups_[0]) = build(gpu, shared, upload, colour);
    std::tie(pipelines_[1], groups_[1]) = build(gpu, shared, upload, flat);
}

// Both batches are replaced, so whatever was queued in them is dropped. The pipelines and bind
// groups stay.
void Layers::resize(std::size_t colour_limit, std::size_t flat_limit) {
    colour_ = batch::Batch(colour_limit, batch::Colors::Rgb);
    flat_ = batch::Batch(flat_limit, batch::Colors::None);
}

void Layers::commit(gpu::Upload& upload, const basic::Block& flat_block) {
    committed_[0] = colour_.commit(upload);
    committed_[1] = flat_.commit(upload);
    // The colour batch brings its own RGB and gets a block of ones; the flat batch has none and
    // relies on the caller's block.
    offsets_[0] = gpu::push_block(upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
    offsets_[1] = gpu::push_block(upload, flat_block);
}

void Layers::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Upload& upload,
                  std::string_view visitor) const {
    // The payload indexes two-element arrays, so it has to be checked before the first lookup.
    if (payload > 1) pond_settings::stop(std::string(visitor) + " draw payload above 1");
    committed_[payload].draw_with(pass, pipelines_[payload].get(), groups_[payload].get(), offsets_[payload],
                                  upload.buffer());
}

} // namespace pond_render::passes::pixel_art
