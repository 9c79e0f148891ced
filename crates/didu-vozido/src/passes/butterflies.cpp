/*
 * Rebuilds the geometry of all butterflies on the CPU each frame and draws it as three batches:
 * shadows, bodies with wings, and antennae. configure caches the colours in linear form, prepare
 * turns the simulated butterflies into triangles and lines, uploads them and queues three draw
 * items, and draw replays what prepare committed. Slots 0, 1 and 2 mean shadow, butterfly and
 * antennae in the committed batches, the uniform offsets, the pipelines and the groups alike, so a
 * change of order has to be made in all of them.
 */
#include "pond_render/passes/butterflies.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/flat_shapes.hpp"
#include "pond_sim/looks.hpp"

#include <cmath>
#include <tuple>

namespace pond_render::passes::butterflies {

namespace {

using flat_shapes::triangle;
using flat_shapes::operator+;
using flat_shapes::operator-;
using flat_shapes::operator*;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;

// Built on the first call and shared from then on; the pass's constructor makes that call so that
// no frame pays for it.
const flat_shapes::UnitCircle<6>& head_circle() {
    static const flat_shapes::UnitCircle<6> circle;
    return circle;
}

const flat_shapes::UnitCircle<5>& spot_circle() {
    static const flat_shapes::UnitCircle<5> circle;
    return circle;
}

// A wing pair around c facing f (s to its side), h long and l wide: the
// outer front halves in the second colour, the rear halves in the first.
void wings(batch::Batch& batch, Vec2 c, Vec2 f, Vec2 s, double h, double l, const Rgb& first, const Rgb& second) {
    // With h = 10 the root lies 2 ahead of the centre, the tips 4.2 ahead, the rear corners 4.8
    // behind and the tail 6.8 behind, so the wings span 11 along the heading.
    const Vec2 root = c + f * (0.2 * h);
    const Vec2 tip_minus = c - s * l + f * (0.42 * h);
    const Vec2 tip_plus = c + s * l + f * (0.42 * h);
    const Vec2 rear_minus = c - s * (0.82 * l) - f * (0.48 * h);
    const Vec2 rear_plus = c + s * (0.82 * l) - f * (0.48 * h);
    const Vec2 tail = c - f * (0.68 * h);
    // The two sides mirror each other and so wind in opposite directions; a pipeline that culled
    // one face would lose half of the wings.
    triangle(batch, root, tip_minus, rear_minus, second);
    triangle(batch, root, rear_minus, tail, first);
    triangle(batch, root, tip_plus, rear_plus, second);
    triangle(batch, root, rear_plus, tail, first);
}

float f32(double value) { return static_cast<float>(value); }

} // namespace

ButterflyPass::ButterflyPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : shadows_(shadow_limit, batch::Colors::None), butterflies_(butterfly_limit, batch::Colors::Rgb),
      antennae_(antenna_limit, batch::Colors::Rgb) {
    using basic::Basic;
    // The shared table is picked by position, and the assertion below stops the build if an entry
    // moves.
    constexpr const auto& bodies = basic::pipelines[8];
    constexpr const auto& shadows = basic::pipelines[9];
    constexpr const auto& antennae = basic::pipelines[10];
    static_assert(bodies.material.label == "butterflies" && shadows.material.label == "butterfly shadows" &&
                  antennae.material.label == "butterfly antennae");
    std::tie(shadow_pipeline_, shadow_group_) =
        Basic::build(gpu, shared, upload, shadows.material, shadows.blend, shadows.fragment, shadows.rgba);
    std::tie(butterfly_pipeline_, butterfly_group_) =
        Basic::build(gpu, shared, upload, bodies.material, bodies.blend, bodies.fragment, bodies.rgba);
    std::tie(antenna_pipeline_, antenna_group_) =
        Basic::build(gpu, shared, upload, antennae.material, antennae.blend, antennae.fragment, antennae.rgba);
    std::ignore = head_circle();
    std::ignore = spot_circle();
}

// Rebuilds the palette list from scratch, so prepare sees exactly the palettes of the latest
// settings, possibly none.
void ButterflyPass::configure(const gpu::Gpu&, const Settings& settings) {
    shadow_color_ = linear_rgb(settings.butterflies.shadow.color);
    palettes_.clear();
    for (const auto& p : settings.butterflies.palettes) {
        palettes_.push_back({linear_rgb(p.wing), linear_rgb(p.wing_light), linear_rgb(p.accent), linear_rgb(p.body)});
    }
}

// Clears the batches first, then fills, commits and queues them. The commits, uniform blocks and
// draw items come even when there is nothing to show, so draw never reuses the geometry of an
// earlier frame.
void ButterflyPass::prepare(pass::FrameInputs& frame) {
    shadows_.clear();
    butterflies_.clear();
    antennae_.clear();
    const auto& settings = frame.settings.butterflies;
    const auto& shadow = settings.shadow;

    // Without a palette no butterfly can be dressed: none is drawn.
    if (!palettes_.empty()) {
        const double alpha = frame.alpha;
        const Vec2 shadow_offset{shadow.offset.x, shadow.offset.y};
        for (const auto& butterfly : frame.view.butterflies) {
            // The index wraps round the list: palette 5 of 3 uses entry 2.
            const Palette& palette = palettes_[butterfly.palette % palettes_.size()];
            // Blends between the last two simulation steps: from 10 to 14 at alpha 0.25 gives 11.
            const Vec2 c = butterfly.prev_pos + (butterfly.pos - butterfly.prev_pos) * alpha;
            const double speed = std::sqrt(butterfly.vel.x * butterfly.vel.x + butterfly.vel.y * butterfly.vel.y);
            // Heading along the velocity as a unit vector. A butterfly that hardly moves has no
            // usable direction and dividing by its speed could divide by zero, so its phase serves
            // as a fixed angle instead.
            const Vec2 f = speed > 0.0001 ? Vec2{butterfly.vel.x / speed, butterfly.vel.y / speed}
                                          : Vec2{std::cos(butterfly.phase), std::sin(butterfly.phase)};
            // The heading turned by a quarter: (1, 0) gives (0, 1).
            const Vec2 s{-f.y, f.x};
            // A flying butterfly's spread swings between 0.28 + 0.72 * 0.3 = 0.496 and 1, so the
            // wings never close fully; a resting one keeps a constant spread.
            const double spread =
                butterfly.mode == "rest"
                    ? rest_spread
                    : 0.28 + 0.72 * (0.3 + 0.7 * std::fabs(std::sin(butterfly.flap_speed * frame.time +
                                                                     butterfly.phase)));

            // The body casts no shadow.
            wings(shadows_, c + shadow_offset, f, s, settings.wing_length * shadow.scale,
                  spread * settings.wing_width * shadow.scale, flat_shapes::white, flat_shapes::white);

            const double h = settings.wing_length;
            const double l = spread * settings.wing_width;
            wings(butterflies_, c, f, s, h, l, palette.wing, palette.wing_light);

            const Vec2 front = c + f * (0.58 * settings.body_length);
            const Vec2 back = c - f * (0.58 * settings.body_length);
            const double b = settings.body_width;
            // The body is a rectangle of two triangles sharing the diagonal from front to back. b
            // is laid off to both sides, so the drawn width is 2 * b.
            triangle(butterflies_, front + s * b, front - s * b, back - s * b, palette.body);
            triangle(butterflies_, front + s * b, back - s * b, back + s * b, palette.body);
            flat_shapes::fan(butterflies_, head_circle(), front, settings.head_radius, palette.body);

            // The spots sit at 0.68 of the current half width, so they move in and out with the
            // flapping wings while their radius stays the same.
            flat_shapes::fan(butterflies_, spot_circle(), c - s * (0.68 * l) - f * (0.08 * h),
                             settings.wing_spot_radius, palette.accent);
            flat_shapes::fan(butterflies_, spot_circle(), c + s * (0.68 * l) - f * (0.08 * h),
                             settings.wing_spot_radius, palette.accent);

            // Antennae of a fixed length in points.
            const Vec2 base = front + f * (0.4 * settings.head_radius);
            const Vec2 left = base + f * 2.0 - s * 0.95;
            const Vec2 right = base + f * 2.0 + s * 0.95;
            // Two separate segments, base to left and base to right; the base is repeated because
            // the points are taken in pairs.
            antennae_.point_alpha(palette.body, base.x, base.y, 1.0);
            antennae_.point_alpha(palette.body, left.x, left.y, 1.0);
            antennae_.point_alpha(palette.body, base.x, base.y, 1.0);
            antennae_.point_alpha(palette.body, right.x, right.y, 1.0);
        }
    }

    committed_[0] = shadows_.commit(frame.upload);
    committed_[1] = butterflies_.commit(frame.upload);
    committed_[2] = antennae_.commit(frame.upload);
    // The shadow batch holds no colours, so its colour and opacity come from this block. The other
    // two batches carry their colours per vertex and get plain white, which leaves them unchanged
    // when multiplied.
    offsets_[0] = gpu::push_block(frame.upload, basic::Block{{f32(shadow_color_[0]), f32(shadow_color_[1]),
                                                              f32(shadow_color_[2]), f32(shadow.opacity)}});
    offsets_[1] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
    offsets_[2] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});

    basic::push_three(frame.items, pass::PassId::Butterfly,
                      {{{.order = 4, .key2 = 11, .key3 = 37, .transparent = 1, .layer = 3},
                        {.order = 10, .key2 = 12, .key3 = 38, .transparent = 0, .layer = 4},
                        {.order = 11, .key2 = 13, .key3 = 39, .transparent = 0, .layer = 4}}});
}

// Relies on the offsets and committed ranges of the latest prepare, which belong to the same
// upload buffer.
void ButterflyPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&,
                         const gpu::Upload& upload) {
    const basic::Three three{
        .name = "butterfly",
        .pipelines = {shadow_pipeline_.get(), butterfly_pipeline_.get(), antenna_pipeline_.get()},
        .groups = {shadow_group_.get(), butterfly_group_.get(), antenna_group_.get()},
    };
    basic::draw_three(three, payload, pass, upload.buffer(), committed_, offsets_);
}

} // namespace pond_render::passes::butterflies
