/*
 * Draws food pellets as flat discs with a highlight, and their shadows as a second batch. Each
 * frame prepare rebuilds both batches, commits them to the upload buffer and queues one draw item
 * for each; draw later uses the item's payload, 0 for pellets and 1 for shadows, to pick pipeline,
 * group, offset and batch. The shadow colour comes from configure, which therefore has to run
 * before prepare.
 */
#include "pond_render/passes/food.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/flat_shapes.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <cmath>
#include <tuple>

namespace pond_render::passes::food {

namespace {

using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;

// Built once on first use and shared by all passes of this type.
const flat_shapes::UnitCircle<10>& disc() {
    static const flat_shapes::UnitCircle<10> circle;
    return circle;
}

const flat_shapes::UnitCircle<8>& highlight() {
    static const flat_shapes::UnitCircle<8> circle;
    return circle;
}

float f32(double value) { return static_cast<float>(value); }

} // namespace

FoodPass::FoodPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : pellets_(batch_limit, batch::Colors::Rgb), shadows_(batch_limit, batch::Colors::None) {
    using basic::Basic;
    constexpr const auto& pellets = basic::pipelines[4];
    constexpr const auto& shadows = basic::pipelines[5];
    // The table is read by position, so the build fails if its entries are reordered.
    static_assert(pellets.material.label == "food pellets" && shadows.material.label == "food pellet shadows");
    std::tie(pellet_pipeline_, pellet_group_) =
        Basic::build(gpu, shared, upload, pellets.material, pellets.blend, pellets.fragment, pellets.rgba);
    std::tie(shadow_pipeline_, shadow_group_) =
        Basic::build(gpu, shared, upload, shadows.material, shadows.blend, shadows.fragment, shadows.rgba);
    // The unit circles are made here, not in the first frame.
    std::ignore = disc();
    std::ignore = highlight();
}

void FoodPass::configure(const gpu::Gpu&, const Settings& settings) { shadow_color_ = linear_rgb(settings.koi.shadow.color); }

void FoodPass::prepare(pass::FrameInputs& frame) {
    const auto& food = frame.settings.koi.food;
    const Rgb pellet_color = linear_rgb(food.pellet_color);
    const Rgb highlight_color = linear_rgb(food.highlight_color);
    // Both batches start empty each frame, or the pellets of earlier frames would pile up.
    pellets_.clear();
    shadows_.clear();

    for (const auto& pellet : frame.view.pellets) {
        const double x = pellet.position.x;
        // A slow bob of 0.18 up and down. The pellet's own spin shifts the phase so that pellets
        // do not move in step, and the shadow bobs along because it uses the same y.
        const double y = pellet.position.y + 0.18 * std::sin(pellet.spin + 2.1 * frame.time);
        const double r = pellet.radius;
        const double fade = pellet.fade;
        flat_shapes::fan(shadows_, disc(), {x + 0.7 * r, y + 1.3 * r}, 1.05 * r, flat_shapes::white);
        // A fading pellet darkens rather than turning transparent: fade 1 keeps the full colour,
        // fade 0 leaves 55 % of it.
        const double dim = 0.55 + 0.45 * fade;
        flat_shapes::fan(pellets_, disc(), {x, y}, r,
                         {dim * pellet_color[0], dim * pellet_color[1], dim * pellet_color[2]});
        // Added after the body in the same batch, so that it lies on top. It goes out at half fade
        // instead of dimming.
        if (fade > 0.5) flat_shapes::fan(pellets_, highlight(), {x - 0.3 * r, y - 0.35 * r}, 0.42 * r, highlight_color);
    }

    committed_[0] = pellets_.commit(frame.upload);
    committed_[1] = shadows_.commit(frame.upload);
    // Pellet colours sit in the vertices, so their block is plain white. The shadow batch has no
    // vertex colours and takes its colour and opacity from the block.
    offsets_[0] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
    offsets_[1] = gpu::push_block(frame.upload, basic::Block{{f32(shadow_color_[0]), f32(shadow_color_[1]),
                                                              f32(shadow_color_[2]), f32(shadow_opacity)}});

    using pass::DrawItem;
    using pass::PassId;
    // The payloads are the indices used for committed_ and offsets_ above; changing one means
    // changing the other.
    frame.items.push_back(DrawItem{
        .payload = 0, .order = -1, .key2 = 28, .key3 = 59, .transparent = 0, .pass = PassId::Food, .layer = 4});
    frame.items.push_back(DrawItem{
        .payload = 1, .order = -1, .key2 = 29, .key3 = 60, .transparent = 1, .pass = PassId::Food, .layer = 3});
}

void FoodPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload& upload) {
    // Checked before the payload serves as an array index.
    if (payload > 1) pond_settings::stop("food draw payload above 1");
    const bool pellets = payload == 0;
    wgpuRenderPassEncoderSetPipeline(pass, pellets ? pellet_pipeline_.get() : shadow_pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, pellets ? pellet_group_.get() : shadow_group_.get(), 1,
                                      &offsets_[payload]);
    committed_[payload].draw(pass, upload.buffer());
}

} // namespace pond_render::passes::food
