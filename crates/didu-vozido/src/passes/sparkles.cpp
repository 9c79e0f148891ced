/*
 * Draws small square stars and plus-shaped twinkles on the pond, all as coloured rectangles in two
 * vertex batches. Places, sizes and timings come from hashing the seed with an index, so nothing
 * is stored for twinkles and the same seed and time give the same picture. configure places the
 * stars, prepare rebuilds both batches for the frame's time and queues a draw item for each one
 * that is not empty, and draw then replays the batch its payload names. prepare has to run before
 * draw, because it fills the committed ranges and block offsets that draw reads.
 */
#include "pond_render/passes/sparkles.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>

namespace pond_render::passes::sparkles {

namespace {

using pond_settings::convert::saturating_cast;
using Rgb = std::array<double, 3>;

// Both multipliers are odd, so multiplying by them modulo 2^32 maps different seeds or indices to
// different keys.
constexpr std::uint32_t golden = 0x9e3779b9U;
constexpr std::uint32_t spread = 0x85ebca6bU;

// The basic material of the pass (its row in the renderer's table).
constexpr basic::Pipeline material = basic::pipelines[11];
// The row is picked by number, so this stops the build if the table is reordered.
static_assert(material.material.label == "sparkles");

Rgb times(const Rgb& color, double k) { return {color[0] * k, color[1] * k, color[2] * k}; }

// A rectangle (x0, y0)–(x1, y1) as two triangles of one colour.
void rectangle(batch::Batch& batch, double x0, double y0, double x1, double y1, const Rgb& color) {
    // Six vertices, with the corners (x0, y0) and (x1, y1) repeated where the two triangles meet.
    batch.point_alpha(color, x0, y0, 1.0);
    batch.point_alpha(color, x1, y0, 1.0);
    batch.point_alpha(color, x1, y1, 1.0);
    batch.point_alpha(color, x0, y0, 1.0);
    batch.point_alpha(color, x1, y1, 1.0);
    batch.point_alpha(color, x0, y1, 1.0);
}

// One twinkle: a plus of arms `inner` long, continued `outer` further in a
// fainter colour.
void twinkle(batch::Batch& batch, double x0, double y0, double inner, double outer, const Rgb& color,
             const Rgb& faint) {
    // The centre square and the arms only touch and never overlap. With x0 = 10, inner = 2 and
    // outer = 1 the centre covers 10 to 11, the right arm 11 to 13 and its faint end 13 to 14, the
    // left arm 8 to 10 and its faint end 7 to 8.
    rectangle(batch, x0, y0, x0 + 1, y0 + 1, color);
    rectangle(batch, x0 + 1, y0, x0 + 1 + inner, y0 + 1, color);
    rectangle(batch, x0 - inner, y0, x0, y0 + 1, color);
    rectangle(batch, x0, y0 + 1, x0 + 1, y0 + 1 + inner, color);
    rectangle(batch, x0, y0 - inner, x0 + 1, y0, color);
    // An arm of length 1 is all inner, so its twinkle has no faint ends.
    if (outer <= 0.0) return;
    rectangle(batch, x0 + 1 + inner, y0, x0 + 1 + inner + outer, y0 + 1, faint);
    rectangle(batch, x0 - inner - outer, y0, x0 - inner, y0 + 1, faint);
    rectangle(batch, x0, y0 + 1 + inner, x0 + 1, y0 + 1 + inner + outer, faint);
    rectangle(batch, x0, y0 - inner - outer, x0 + 1, y0 - inner, faint);
}

} // namespace

// fmax turns a NaN into 1, and zero or negative seeds become 1 too. A seed of at least 1 times the
// odd golden is never 0 modulo 2^32.
std::uint32_t seed_of(double seed) {
    return saturating_cast<std::uint32_t>(std::fmin(std::fmax(seed, 1.0), 4294967295.0));
}

// A star depends on the seed and its own index alone, so raising star_count adds stars and leaves
// the earlier ones in place.
void place_stars(std::vector<Star>& stars, const pond_settings::types::Sparkles& settings) {
    stars.clear();
    const std::size_t count = std::min<std::size_t>(saturating_cast<std::uint32_t>(settings.star_count), max_stars);
    const std::uint32_t key = seed_of(settings.seed) * golden;
    for (std::uint32_t i = 0; i < count; ++i) {
        // Each property below mixes this key with a constant of its own, so that place, size,
        // phase and rate do not follow one another. The product wraps, which is well defined for
        // unsigned numbers.
        const std::uint32_t k = key ^ (i * spread);
        stars.push_back({
            .u = unit(k ^ 0xc2b2ae35U),
            .v = unit(k ^ 0x85655c6aU),
            .size = unit(k ^ 0x48180a9fU) < 0.14 ? 2U : 1U,
            .phase = unit(k ^ 0x0acab8d4U) * 2.0 * std::numbers::pi,
            .rate = unit(k ^ 0xcd7d6709U) * 0.9 + 0.25,
        });
    }
}

std::uint32_t twinkle_count(const pond_settings::types::Sparkles& settings) {
    return std::min(saturating_cast<std::uint32_t>(settings.twinkle_count), static_cast<std::uint32_t>(max_twinkles));
}

// The two limits may come in either order. Limits of 6 and 2 with a draw of 0.5 give 0.5 × 4 + 2 =
// 4. The floor of 0.1 keeps the division by the period in twinkle_at finite.
double twinkle_period(const pond_settings::types::Sparkles& settings, std::uint32_t i) {
    const std::uint32_t lo = (seed_of(settings.seed) * golden) ^ 0x5dad7c47U;
    const auto [first, second] = settings.twinkle_seconds;
    const double shortest = std::fmin(first, second);
    const double longest = std::fmax(first, second);
    return std::fmax(unit((i * spread) ^ lo) * (longest - shortest) + shortest, 0.1);
}

std::optional<Twinkle> twinkle_at(const pond_settings::types::Sparkles& settings, std::uint32_t i, double t,
                                  double width, double height) {
    const std::uint32_t s = seed_of(settings.seed);
    const std::uint32_t k = i * spread;
    const std::uint32_t hi = (s * golden) ^ 0x20602a7cU;
    // Cycles elapsed, shifted by a draw of the twinkle's own so that they do not all start
    // together. The whole part m picks the place and the fraction f the brightness.
    const double c = t / twinkle_period(settings, i) + unit(k ^ hi);
    const double m = std::floor(c);
    const double f = c - m;
    // Shown during the first 70 % of every cycle, brightest halfway.
    if (!(f < 0.7)) return std::nullopt;
    // The squared sine starts and ends smoothly: f = 0.35 gives 1, f = 0.07 gives about 0.095.
    const double rise = std::sin(std::fmin(f / 0.7, 1.0) * std::numbers::pi);
    const double a = rise * rise;
    if (a < 0.04) return std::nullopt;
    // A new cycle, a new place, 4 % away from every edge.
    const std::uint32_t q = ((saturating_cast<std::uint32_t>(m) ^ s) * golden) ^ k;
    // The arm grows and shrinks with the brightness but keeps at least 1. A size of 5 at a = 0.5
    // gives round(2.5) = 3, split into inner 2 and outer 1.
    const double arm = std::fmax(std::round(a * settings.twinkle_size), 1.0);
    const double inner = std::ceil(arm / 2.0);
    return Twinkle{
        .x0 = std::floor((unit(q ^ 0xe312d8b1U) * 0.92 + 0.04) * width),
        .y0 = std::floor((unit(q ^ 0xa5c586e6U) * 0.92 + 0.04) * height),
        .intensity = a,
        .inner = inner,
        .outer = arm - inner,
    };
}

SparklesPass::SparklesPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : star_batch_(star_limit, batch::Colors::Rgb), twinkle_batch_(twinkle_limit, batch::Colors::Rgb) {
    // place_stars never adds more than this, so later configure calls do not reallocate.
    stars_.reserve(max_stars);
    std::tie(pipeline_, group_) = basic::Basic::build(gpu, shared, upload, material.material, material.blend,
                                                      material.fragment, material.rgba);
}

void SparklesPass::configure(const gpu::Gpu&, const pond_settings::types::Settings& settings) {
    place_stars(stars_, settings.sparkles);
}

void SparklesPass::prepare(pass::FrameInputs& frame) {
    star_batch_.clear();
    twinkle_batch_.clear();
    const auto& settings = frame.settings.sparkles;
    const double t = frame.time;
    const double w = frame.width;
    const double h = frame.height;

    const Rgb star_color = pond_sim::looks::linear_rgb(settings.star_color);
    for (const Star& star : stars_) {
        // The pulse takes away up to star_pulse of the brightness: with 0.4 a star swings between
        // 0.6 and 1 times star_brightness.
        const double b = (1.0 - (0.5 + 0.5 * std::sin(star.rate * t + star.phase)) * settings.star_pulse) *
                         settings.star_brightness;
        // Whole coordinates keep a star's edges from falling between units.
        const double x0 = std::floor(star.u * w);
        const double y0 = std::floor(star.v * h);
        rectangle(star_batch_, x0, y0, x0 + star.size, y0 + star.size, times(star_color, b));
    }

    const Rgb twinkle_color = pond_sim::looks::linear_rgb(settings.twinkle_color);
    const std::uint32_t count = twinkle_count(settings);
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto shown = twinkle_at(settings, i, t, w, h);
        if (!shown) continue;
        twinkle(twinkle_batch_, shown->x0, shown->y0, shown->inner, shown->outer,
                times(twinkle_color, shown->intensity), times(twinkle_color, 0.45 * shown->intensity));
    }

    using pass::DrawItem;
    using pass::PassId;
    // An empty batch queues nothing, and its committed range and offset keep their old values.
    if (star_batch_.vertex_count() > 0) {
        committed_[0] = star_batch_.commit(frame.upload);
        offsets_[0] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
        // Under the water, seen through it.
        frame.items.push_back(DrawItem{
            .payload = 0, .order = 0, .key2 = 40, .key3 = 70, .transparent = 0, .pass = PassId::Sparkles, .layer = 0});
    }
    if (twinkle_batch_.vertex_count() > 0) {
        committed_[1] = twinkle_batch_.commit(frame.upload);
        offsets_[1] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
        // On the surface, over everything else.
        frame.items.push_back(DrawItem{.payload = 1,
                                       .order = 20,
                                       .key2 = 41,
                                       .key3 = 71,
                                       .transparent = 1,
                                       .pass = PassId::Sparkles,
                                       .layer = 4});
    }
}

void SparklesPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&,
                        const gpu::Upload& upload) {
    // The payload indexes both arrays below: 0 is the stars, 1 the twinkles, as prepare queued
    // them.
    if (payload > 1) pond_settings::stop("sparkles draw payload above 1");
    wgpuRenderPassEncoderSetPipeline(pass, pipeline_.get());
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &offsets_[payload]);
    committed_[payload].draw(pass, upload.buffer());
}

} // namespace pond_render::passes::sparkles
