/*
 * Builds the triangles of small fish on the CPU each frame, in three lists for shadows, bodies and
 * details, and draws them with two pipelines. Configuring turns the colours of the settings into
 * linear palettes, and preparing places each visible fish between two simulation steps and appends
 * its triangles. Preparing then commits the lists and uniform blocks to the frame upload and
 * queues three draws. Drawing reads the byte ranges and offsets left by that step, so it must
 * follow it within the same frame. Without a configured palette the lists stay empty.
 */
#include "pond_render/passes/tiny_fish.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/flat_shapes.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace pond_render::passes::tiny_fish {

namespace {

using flat_shapes::triangle;
using flat_shapes::operator+;
using flat_shapes::operator-;
using flat_shapes::operator*;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;

// The fish outline around a centre q: snout, shoulders, hips, tail root,
// tail tips and the notch between them.
struct Outline {
    // Index order: centre, snout, shoulders (2, 3), hips (4, 5), tail root, tail tips (7, 8),
    // notch. In each pair the +s side comes first.
    std::array<Vec2, 10> p{};
};

// `f` and `s` are perpendicular unit vectors, forward and sideways. With length 10 the snout lies
// 5 ahead of q and the tail root 4.4 behind. `sway` shifts both tips alike, keeping them 2 * half
// apart, while the notch takes only 0.44 of it, so the tail bends from a fixed root.
Outline outline_at(Vec2 q, Vec2 f, Vec2 s, double length, double width, double tail, double half, double sway) {
    Outline o;
    auto& p = o.p;
    p[0] = q;
    p[1] = q + f * (0.5 * length);
    p[2] = q + f * (0.16 * length) + s * width;
    p[3] = q + f * (0.16 * length) - s * width;
    p[4] = q - f * (0.34 * length) + s * (0.58 * width);
    p[5] = q - f * (0.34 * length) - s * (0.58 * width);
    p[6] = q - f * (0.44 * length);
    const Vec2 tips = q - f * (0.44 * length + tail);
    p[7] = tips + s * (half + sway);
    p[8] = tips + s * (sway - half);
    p[9] = q - f * (0.44 * length + 0.62 * tail) + s * (0.44 * sway);
    return o;
}

// The outline's eight triangles: the head in the first colour, the body in
// the second, the tail in the third.
void emit_body(batch::Batch& batch, const Outline& o, const Rgb& first, const Rgb& second, const Rgb& third) {
    const auto& p = o.p;
    triangle(batch, p[1], p[2], p[0], first);
    triangle(batch, p[1], p[0], p[3], first);
    triangle(batch, p[2], p[4], p[0], second);
    triangle(batch, p[0], p[4], p[5], second);
    triangle(batch, p[0], p[5], p[3], second);
    triangle(batch, p[4], p[6], p[5], second);
    triangle(batch, p[6], p[7], p[9], third);
    triangle(batch, p[6], p[9], p[8], third);
}

// Braced float arrays reject an implicit narrowing from double, hence the explicit cast.
float f32(double value) { return static_cast<float>(value); }

} // namespace

TinyFishPass::TinyFishPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : shadows_(shadow_limit, batch::Colors::None), bodies_(body_limit, batch::Colors::Rgb),
      details_(detail_limit, batch::Colors::Rgb) {
    using basic::Basic;
    // The table is indexed by position; the assertion on the labels turns a reordered table into a
    // compile error instead of swapped materials.
    constexpr const auto& fish = basic::pipelines[2];
    constexpr const auto& shadows = basic::pipelines[3];
    static_assert(fish.material.label == "tiny fish" && shadows.material.label == "tiny fish shadows");
    std::tie(shadow_pipeline_, shadow_group_) =
        Basic::build(gpu, shared, upload, shadows.material, shadows.blend, shadows.fragment, shadows.rgba);
    std::tie(fish_pipeline_, fish_group_) =
        Basic::build(gpu, shared, upload, fish.material, fish.blend, fish.fragment, fish.rgba);
}

void TinyFishPass::configure(const gpu::Gpu&, const Settings& settings) {
    // Starts afresh, so configuring again replaces the palettes instead of appending to them.
    palettes_.clear();
    for (const auto& p : settings.tiny_fish.palettes) {
        palettes_.push_back(
            {linear_rgb(p.body), linear_rgb(p.light), linear_rgb(p.accent), linear_rgb(p.fin), linear_rgb(p.eye)});
    }
}

void TinyFishPass::prepare(pass::FrameInputs& frame) {
    // Cleared even when no fish will be drawn, or the previous frame's vertices would be committed
    // again.
    shadows_.clear();
    bodies_.clear();
    details_.clear();
    const auto& fish_settings = frame.settings.tiny_fish;
    const auto& shadow = fish_settings.shadow;

    if (!palettes_.empty()) {
        // A NaN alpha counts as 0.
        const double a = std::fmin(std::fmax(frame.alpha, 0.0), 1.0);
        const Vec2 shadow_offset{shadow.offset.x, shadow.offset.y};
        const double eye = 1.354 * fish_settings.eye_radius;
        for (const auto& fish : frame.view.tiny_fish) {
            // A NaN school count draws no fish.
            if (!(static_cast<double>(fish.school) < fish_settings.visible_school_count)) continue;
            // Wraps around: with 3 palettes, index 7 takes palette 1. The check for an empty list
            // above keeps the divisor from being zero.
            const Palette& palette = palettes_[fish.palette % palettes_.size()];
            const Vec2 c = fish.prev_pos + (fish.pos - fish.prev_pos) * a;
            const Vec2 v = fish.prev_vel + (fish.vel - fish.prev_vel) * a;
            const double speed = std::sqrt(v.x * v.x + v.y * v.y);
            // A nearly still fish has no usable direction and faces +x, which also avoids dividing
            // by zero. A velocity of (3, 4) gives f = (0.6, 0.8) and s = (-0.8, 0.6).
            const Vec2 f = speed > 0.0001 ? Vec2{v.x / speed, v.y / speed} : Vec2{1.0, 0.0};
            const Vec2 s{-f.y, f.x};
            const double length = fish.length;
            const double width = fish.width;
            // The phase is interpolated before the sine is taken, so the swing keeps its full
            // reach of 0.44 * width between steps.
            const double sway =
                0.44 * width * std::sin(fish.prev_tail_phase + (fish.tail_phase - fish.prev_tail_phase) * a);
            const double tail = fish_settings.tail_length_scale * length;
            const double half = fish_settings.tail_width_scale * width;

            // The shadow list holds no colours, so the white passed here is dropped. The offset is
            // in pond axes and does not turn with the fish.
            emit_body(shadows_, outline_at(c + shadow_offset, f, s, length, width, tail, half, sway),
                      flat_shapes::white, flat_shapes::white, flat_shapes::white);
            emit_body(bodies_, outline_at(c, f, s, length, width, tail, half, sway), palette.light, palette.body,
                      palette.fin);

            // Side fins: they do not move with the tail.
            const double reach = fish_settings.fin_reach_scale * width;
            const Vec2 fa = c + f * (0.02 * length);
            const Vec2 fb = c - f * (0.18 * length);
            triangle(bodies_, fa, fa - s * reach, fb, palette.fin);
            triangle(bodies_, fa, fa + s * reach, fb, palette.fin);

            // The band across the back.
            const double b = 0.78 * width;
            const Vec2 front = c + f * (0.08 * length);
            const Vec2 back = c - f * (0.09 * length);
            triangle(details_, front + s * b, front - s * b, back - s * b, palette.accent);
            triangle(details_, front + s * b, back - s * b, back + s * b, palette.accent);

            if (eye > 0.0) {
                for (const double side : {-1.0, 1.0}) {
                    const Vec2 e = c + f * (0.31 * length) + s * (side * 0.58 * width);
                    // An equilateral triangle pointing forward, each corner about `eye` from its
                    // centre, since 0.5² + 0.866² is about 1.
                    triangle(details_, e + f * eye, e - f * (0.5 * eye) + s * (0.866 * eye),
                             e - f * (0.5 * eye) - s * (0.866 * eye), palette.eye);
                }
            }
        }
    }

    // Commit only after the loop, when the lists are complete. An empty list gives a vertex count
    // of 0, which draws nothing.
    committed_[0] = shadows_.commit(frame.upload);
    committed_[1] = bodies_.commit(frame.upload);
    committed_[2] = details_.commit(frame.upload);
    const Rgb shade = linear_rgb(shadow.color);
    offsets_[0] = gpu::push_block(frame.upload,
                                  basic::Block{{f32(shade[0]), f32(shade[1]), f32(shade[2]), f32(shadow.opacity)}});
    // The vertex colours decide, lit by the koi light.
    offsets_[1] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
    // Bodies and details share one block, as both take their colours from the vertices.
    offsets_[2] = offsets_[1];

    // The entries follow the order of `committed_`, `offsets_` and the arrays in `draw`: shadows,
    // bodies, details. Change them together.
    basic::push_three(frame.items, pass::PassId::TinyFish,
                      {{{.order = 1, .key2 = 3, .key3 = 20, .transparent = 1, .layer = 0},
                        {.order = 4, .key2 = 4, .key3 = 21, .transparent = 0, .layer = 2},
                        {.order = 5, .key2 = 4, .key3 = 22, .transparent = 0, .layer = 2}}});
}

void TinyFishPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&,
                        const gpu::Upload& upload) {
    // Details reuse the fish pipeline. `get` on a pipeline blocks while its background build is
    // unfinished.
    const basic::Three three{
        .name = "tiny fish",
        .pipelines = {shadow_pipeline_.get(), fish_pipeline_.get(), fish_pipeline_.get()},
        .groups = {shadow_group_.get(), fish_group_.get(), fish_group_.get()},
    };
    basic::draw_three(three, payload, pass, upload.buffer(), committed_, offsets_);
}

} // namespace pond_render::passes::tiny_fish
