/*
 * Builds the koi as flat triangles in three batches, for shadows, bodies and glows, refilled in
 * each prepare. configure must run first, since it fills the appearances that prepare looks up by
 * koi id. For each koi draw_koi grades the colours by depth, derives an outline from the spine and
 * appends fins, body, head, patches and eyes in painting order. Fins and solid parts go through
 * Drawer, which adds a shifted copy to the shadows. prepare then commits the batches and queues
 * items whose payload picks batch, pipeline, bind group and block offset in draw.
 */
#include "pond_render/passes/koi.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>
#include <tuple>

namespace pond_render::passes::koi {

extern const std::string_view koi_shadow_wgsl; // koi_shadow.wgsl, embedded at build time

namespace {

using pond_sim::looks::linear_rgb;
using pond_sim::view::KoiView;
constexpr std::size_t last = pond_sim::view::spine_points - 1;
constexpr std::size_t points = pond_sim::view::spine_points;

// --- small vector helpers -------------------------------------------------------

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }

// v / |v| when |v| > 0.0001, otherwise the fallback.
Vec2 norm_or(Vec2 v, Vec2 fallback) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y);
    if (length > 0.0001) return {v.x / length, v.y / length};
    return fallback;
}

Vec2 normal_of(Vec2 d) { return {-d.y, d.x}; }

// Limited to low … high; a NaN gives low.
double limit(double value, double low, double high) { return std::fmin(std::fmax(value, low), high); }

// --- fixed tables -------------------------------------------------------------------

// The body's width profile along the spine, as a share of its largest
// half-width: the head widens from 73 % to full width, then the body tapers
// to nothing at the tail root.
double profile(double t) {
    // The two branches meet at 1 for t = 0.18. Halfway along the head, at t = 0.09, the share is
    // 0.865; at t = 0.59 it is 0.5 to the power 0.72, about 0.61. The floor of 0 keeps pow from a
    // negative base, which would give NaN.
    if (t < 0.18) return 0.73 + 0.27 * t / 0.18;
    return std::pow(std::fmax((1.0 - t) / 0.82, 0.0), 0.72);
}

// The unit circle at a_i = 2π i / m for i = 0 … m.
template <std::size_t M>
struct Circle {
    // The closing point is stored as well, so a fan can take i - 1 and i for each segment without
    // wrapping the index.
    std::array<Vec2, M + 1> at{};
    Circle() {
        for (std::size_t i = 0; i <= M; ++i) {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(M);
            at[i] = {std::cos(a), std::sin(a)};
        }
    }
};

// Holds the sines, cosines and powers that every koi needs in every frame, worked out once.
// profile[j] samples the curve at t = j / 13, and patches uses the same 13 to turn a position into
// a spine index, so the two must change together.
struct Tables {
    std::array<double, points> profile{};
    Circle<6> eye;
    Circle<10> ring;
    Circle<12> head;

    Tables() {
        for (std::size_t j = 0; j < points; ++j) profile[j] = koi::profile(static_cast<double>(j) / 13.0);
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

float f32(double value) { return static_cast<float>(value); }

// One triangle into a batch, whole or not at all, just as Batch::point_alpha
// would add its three vertices: every batch of this pass holds only
// triangles, and its limit a whole number of them. Written in place rather
// than float by float: the pass adds some hundred thousand vertices a frame.
static_assert(shadow_limit / 3 % 3 == 0 && body_limit / 3 % 3 == 0 && glow_limit / 3 % 3 == 0,
              "the batch limits hold whole triangles");
// The room is checked on the positions alone, nine floats a triangle: with a limit of 27 the
// fourth call adds nothing. Colours are added in the same call and skipped with the positions, so
// the two arrays stay in step vertex by vertex.
void triangle(batch::Batch& batch, const std::array<Vec2, 3>& p, const std::array<koi_fins::Rgba, 3>& c) {
    const std::size_t at = batch.positions.size();
    if (at + 9 > batch.limit) return;
    // Within the room reserved at the limit: no allocation.
    batch.positions.resize(at + 9);
    float* out = batch.positions.data() + at;
    for (std::size_t k = 0; k < 3; ++k) {
        out[k * 3] = f32(p[k].x);
        out[k * 3 + 1] = f32(p[k].y);
        out[k * 3 + 2] = 0.0F;
    }
    if (!batch.colors) return;
    std::vector<float>& colors = *batch.colors;
    // A batch without alpha takes the first three channels and drops the fourth.
    const std::size_t channels = batch.rgba ? 4 : 3;
    const std::size_t from = colors.size();
    colors.resize(from + 3 * channels);
    float* color = colors.data() + from;
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < channels; ++i) color[k * channels + i] = f32(c[k][i]);
    }
}

// One triangle in one opaque colour.
void triangle(batch::Batch& batch, Vec2 p0, Vec2 p1, Vec2 p2, const Rgb& color) {
    const koi_fins::Rgba c{color[0], color[1], color[2], 1.0};
    triangle(batch, {p0, p1, p2}, {c, c, c});
}

// A fan disc of M segments around `c`, one colour.
template <std::size_t M>
void disc(batch::Batch& batch, const Circle<M>& circle, Vec2 c, double r, const Rgb& color) {
    for (std::size_t i = 1; i <= M; ++i) {
        const Vec2 a = circle.at[i - 1];
        const Vec2 b = circle.at[i];
        triangle(batch, c, {c.x + r * a.x, c.y + r * a.y}, {c.x + r * b.x, c.y + r * b.y}, color);
    }
}

StopSet grade_stops(const StopSet& stops, const DepthGrade& grade) {
    StopSet graded = stops;
    for (auto& stop : graded) stop.color = grade.apply(stop.color);
    return graded;
}

// The body's shape along one drawing spine.
struct Outline {
    std::array<Vec2, points> direction{}; // d_j, toward the head
    std::array<Vec2, points> normal{};    // n_j, toward side A
    std::array<double, points> half_width{};
    koi_fins::EdgePoints side_a{};
    koi_fins::EdgePoints side_b{};
};

Outline outline_of(const spine::KoiSpine& spine, double width, Vec2 heading) {
    const auto& s = spine.points;
    const auto& profile = tables().profile;
    Outline out;
    for (std::size_t j = 0; j < points; ++j) {
        // The direction at a point runs from its neighbour on the tail side to the one on the head
        // side; at either end the point itself replaces the missing neighbour. Points that lie on
        // each other give no direction, so the koi's heading stands in.
        const Vec2 d = norm_or(s[j == 0 ? 0 : j - 1] - s[std::min(j + 1, last)], heading);
        const Vec2 n = normal_of(d);
        // Never narrower than 0.7 points on each side.
        const double w = std::fmax(profile[j] * width, 0.7);
        out.direction[j] = d;
        out.normal[j] = n;
        out.half_width[j] = w;
        out.side_a[j] = s[j] + n * w;
        out.side_b[j] = s[j] - n * w;
    }
    return out;
}

// The glow rings of one koi, outermost first. Each ring is the body widened
// by its spread: discs along the spine, the band between them, the head and
// a wedge behind the tail.
void glow_rings(batch::Batch& glows, const spine::KoiSpine& spine, const Outline& outline, double width,
                const Appearance& appearance, const Settings& settings, double depth) {
    const auto& glow = settings.koi.glow;
    const auto& s = spine.points;
    // Held between 1 and 5 before the cast, and a NaN setting gives one ring. This also keeps n
    // from being 0 in the divisions below.
    const auto rings = static_cast<std::size_t>(
        pond_settings::convert::saturating_cast<std::uint32_t>(limit(std::round(glow.rings), 1.0, 5.0)));
    const double n = static_cast<double>(rings);
    const Rgb g = linear_rgb(glow.color);
    Rgb tinted{};
    // A body_tint of 0 keeps the glow's own colour and 1 gives the body's base colour. The base is
    // the ungraded one: depth acts on the glow through fade alone.
    for (std::size_t c = 0; c < 3; ++c) tinted[c] = g[c] + (appearance.base[c] - g[c]) * glow.body_tint;
    // Deeper koi glow less.
    const double fade = 1.0 - 0.45 * depth;
    const Vec2 head = s[0] + outline.direction[0] * (0.43 * width);
    const Vec2 back = outline.direction[last]; // from the tail root toward the head
    const Vec2 across = normal_of(back);

    for (std::size_t k = rings; k >= 1; --k) {
        const double kd = static_cast<double>(k);
        // With three rings and a glow width of 6 the spreads are 6, 4 and 2, and the intensities
        // 1/3, 2/3 and all of the faded strength.
        const double spread = kd * glow.width / n;
        const double intensity = (1.0 - (kd - 1.0) / n) * glow.strength * fade;
        const Rgb color{intensity * tinted[0], intensity * tinted[1], intensity * tinted[2]};

        std::array<Vec2, points> a{};
        std::array<Vec2, points> b{};
        for (std::size_t j = 0; j < points; ++j) {
            const double reach = outline.half_width[j] + spread;
            a[j] = s[j] + outline.normal[j] * reach;
            b[j] = s[j] - outline.normal[j] * reach;
            // Discs at the spine points fill the notches that the straight pieces of the band
            // leave where the spine bends.
            disc(glows, tables().ring, s[j], reach, color);
        }
        for (std::size_t j = 1; j < points; ++j) {
            triangle(glows, a[j - 1], b[j - 1], b[j], color);
            triangle(glows, a[j - 1], b[j], a[j], color);
        }
        // The 0.52 is close to the 0.72 * 0.72 = 0.5184 with which draw_koi sizes the head's disc,
        // so the ring stands out from the head by about spread.
        disc(glows, tables().ring, head, std::fmax(0.73 * width, 0.7) * 0.52 + spread, color);
        // The wedge starts in a point at the tail root and widens backwards. It depends on the
        // width alone and doesn't follow the tail's drawn outline.
        const Vec2 q = s[last] - back * (1.38 * width + spread);
        const double z = 0.62 * width + spread;
        triangle(glows, s[last], q + across * z, q - across * z, color);
    }
}

// The pattern patches of one koi, on the body, without shadow.
void patches(batch::Batch& bodies, const spine::KoiSpine& spine, const Outline& outline, const KoiView& view,
             const pond_settings::types::KoiPattern& pattern, const Rgb& accent, const Rgb& marking, Vec2 heading) {
    const auto& s = spine.points;
    const auto& circle = tables().ring;
    for (std::size_t q = 0; q < pattern.size(); ++q) {
        const auto& patch = pattern[q];
        // Not clamped: positions beyond the body extrapolate its first or
        // last segment.
        const double x = patch.position * 13.0;
        // Position 0.5 gives x = 6.5, so i = 6 and u = 0.5. i stops at last - 1 because i + 1 is
        // read below; past the tail u grows beyond 1 instead.
        const std::size_t i = pond_settings::convert::saturating_cast<std::size_t>(
            limit(std::floor(x), 0.0, static_cast<double>(last - 1)));
        const double u = x - static_cast<double>(i);
        // The width is blended along the segment like the centre below. An offset is a share of
        // this width, so 1 puts the patch's centre about on the edge of side A and -1 on that of
        // side B.
        const double w = outline.half_width[i] + (outline.half_width[i + 1] - outline.half_width[i]) * u;
        const Vec2 d = norm_or(s[i == 0 ? 0 : i - 1] - s[std::min(i + 2, last)], heading);
        const Vec2 n = normal_of(d);
        const Vec2 centre = s[i] + (s[i + 1] - s[i]) * u + n * (patch.offset * w);
        const double along = view.length * patch.length;
        const double across = w * patch.width;
        // Two sine terms wobble the rim, so that no patch is a perfect ellipse.
        const double phase = 1.73 * static_cast<double>(q) + 5.1 * patch.position;
        const Rgb& color = patch.color == pond_settings::types::PatchColor::Accent ? accent : marking;

        Vec2 previous{};
        for (std::size_t k = 0; k <= 10; ++k) {
            const double theta = 2.0 * std::numbers::pi * static_cast<double>(k) / 10.0;
            // m stays between 0.875 and 1.125. The waves fit three and two whole times into the
            // circle, so the last rim point meets the first and the patch closes.
            const double m = 1.0 + 0.08 * std::sin(3.0 * theta + phase) + 0.045 * std::cos(2.0 * theta - 0.7 * phase);
            const Vec2 rim = centre + (d * (along * circle.at[k].x) + n * (across * circle.at[k].y)) * m;
            if (k > 0) triangle(bodies, centre, previous, rim, color);
            previous = rim;
        }
    }
}

} // namespace

// --- appearances and the depth grade ---------------------------------------------

double depth_factor(const Settings& settings, double depth) {
    const auto& d = settings.koi.depth;
    // The floor of 0.001 keeps the division finite and positive when the end of the range doesn't
    // lie beyond its start.
    const double t = limit((depth - d.visual_start) / std::fmax(d.visual_end - d.visual_start, 0.001), 0.0, 1.0);
    // A smoothstep, flat at both ends, so that the look doesn't change abruptly where the range
    // begins or stops. With a range from 0.2 to 0.8 a depth of 0.35 gives t = 0.25 and a result of
    // about 0.156.
    return t * t * (3.0 - 2.0 * t);
}

// Each factor runs from 1 at s = 0, which leaves colours unchanged, to its deep setting at s = 1:
// a deep brightness of 0.6 gives 0.8 halfway.
DepthGrade DepthGrade::at(const Settings& settings, double s) {
    const auto& d = settings.koi.depth;
    DepthGrade grade{};
    grade.brightness = 1.0 + (d.deep_brightness - 1.0) * s;
    grade.saturation = 1.0 + (d.deep_saturation - 1.0) * s;
    for (std::size_t c = 0; c < 3; ++c) grade.tint[c] = 1.0 + (d.deep_water_tint[c] - 1.0) * s;
    return grade;
}

// Saturation moves each channel towards or away from the luma: 0 gives grey and 1 changes nothing.
// Brightness and tint then scale the result. Nothing is clamped, so a saturation above 1 can push
// a channel below 0.
Rgb DepthGrade::apply(const Rgb& c) const {
    const double luma = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    Rgb out{};
    for (std::size_t i = 0; i < 3; ++i) out[i] = (luma + (c[i] - luma) * saturation) * brightness * tint[i];
    return out;
}

StopSet adjust_palette(const StopSet& stops, const Settings& settings, double s) {
    return grade_stops(stops, DepthGrade::at(settings, s));
}

// Fills one entry for each index below appearance_count, even without palettes, because prepare
// skips a koi whose id has no entry. The list is emptied first, so new settings replace the old
// looks entirely.
void KoiPass::build_appearances(const Settings& settings) {
    appearances_.clear();
    const auto& palettes = settings.koi_palettes;
    const std::size_t count = palettes.size();
    const Rgb eye = linear_rgb(settings.koi.eye_color);
    for (std::size_t i = 0; i < appearance_count; ++i) {
        Appearance appearance;
        if (count == 0) {
            // Nothing to wear: black, with white opaque fins.
            const koi_fins::Stop white{0.0, {1.0, 1.0, 1.0}, 1.0};
            StopSet plain{white, white, white, white};
            for (std::size_t k = 1; k < plain.size(); ++k) plain[k].position = 1.0;
            appearance.fin_colors = {plain, plain, false};
            appearances_.push_back(appearance);
            continue;
        }
        // A preview dresses every koi in one palette, and an index past the end means the last.
        // Otherwise the palettes repeat: with 3 of them, entries 0, 3 and 6 share the first. Both
        // forms need a count of at least 1, so the empty case has to be dealt with before.
        const std::size_t p = preview_family ? std::min(*preview_family, count - 1) : i % count;
        const auto& palette = palettes[p];
        appearance.palette_index = p;
        appearance.base = linear_rgb(palette.base);
        appearance.accent = linear_rgb(palette.accent);
        appearance.marking = linear_rgb(palette.marking);
        appearance.fin = linear_rgb(palette.fin);
        appearance.eye = eye;
        appearance.fin_colors = FinColors::for_palette(palette.name, palette.fin);
        appearances_.push_back(appearance);
    }
}

// --- the pass ---------------------------------------------------------------------

void Drawer::fin(const std::array<koi_fins::Rgba, 3>& colors, Vec2 p0, Vec2 p1, Vec2 p2) {
    // A fin's shadow is 45 % as strong as the body's.
    const Rgb faint{0.45 * shadow_color[0], 0.45 * shadow_color[1], 0.45 * shadow_color[2]};
    triangle(shadows, p0 + shadow_offset, p1 + shadow_offset, p2 + shadow_offset, faint);
    triangle(bodies, {p0, p1, p2}, colors);
}

// Shadow and body go to separate batches, so that the shadows of all koi can be drawn beneath
// every body. shadow_color holds the opacity in each of its channels; the colour itself is in
// ShadowBlock.
void Drawer::solid(Vec2 p0, Vec2 p1, Vec2 p2, const Rgb& color) {
    triangle(shadows, p0 + shadow_offset, p1 + shadow_offset, p2 + shadow_offset, shadow_color);
    triangle(bodies, p0, p1, p2, color);
}

KoiPass::KoiPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : shadows_(shadow_limit, batch::Colors::Rgb), bodies_(body_limit, batch::Colors::Rgba),
      glows_(glow_limit, batch::Colors::Rgb) {
    using basic::Basic;
    const auto& koi = basic::pipelines[0];
    const auto& glows = basic::pipelines[1];
    // The pipelines are picked by index, so a reordered table fails the build instead of swapping
    // two looks.
    static_assert(basic::pipelines[0].material.label == "koi" && basic::pipelines[1].material.label == "koi glows");
    std::tie(glow_pipeline_, glow_group_) =
        Basic::build(gpu, shared, upload, glows.material, glows.blend, glows.fragment, glows.rgba);

    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "koi shadows";
    shadow_layout_ = gpu::block_layout(device, label);
    shadow_group_ = gpu::block_group(device, label, shadow_layout_.get(), upload, sizeof(ShadowBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, koi_shadow_wgsl);
    // Positions and colours come from two buffers, each with three packed floats or 12 bytes a
    // vertex. This is why shadows_ has to be an Rgb batch.
    const auto float3 = [](std::uint32_t location) {
        return gpu::VertexLayout{
            .array_stride = 12,
            .step_mode = WGPUVertexStepMode_Vertex,
            .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = location}},
        };
    };
    shadow_pipeline_ =
        gpu::pipeline(device, {
                                  .label = label,
                                  .vertex_entry = "vs",
                                  .fragment_entry = "fs",
                                  .vertex_buffers = {float3(0), float3(1)},
                                  .bind_group_layouts = {shared.globals_layout.get(), shadow_layout_.get()},
                                  .module = module.get(),
                                  .blend = gpu::standard_alpha_blending,
                                  .sample_count = shared.sample_count,
                                  .format = WGPUTextureFormat_RGBA8Unorm,
                                  .topology = gpu::Topology::TriangleList,
                                  .side = gpu::Side::Both,
                              });

    std::tie(body_pipeline_, body_group_) =
        Basic::build(gpu, shared, upload, koi.material, koi.blend, koi.fragment, koi.rgba);
    appearances_.reserve(appearance_count);
}

void KoiPass::configure(const gpu::Gpu&, const Settings& settings) { build_appearances(settings); }

// The order of the steps is the order of painting. The parts share one batch and lie at z = 0, so
// what is added later covers what came before.
void KoiPass::draw_koi(const KoiView& view, const spine::KoiSpine& spine, const Appearance& appearance,
                       const Settings& settings, bool glow) {
    const double width = view.width;
    const Vec2 heading{std::cos(spine.heading), std::sin(spine.heading)};
    const auto& s = spine.points;

    // The depth grade of every colour the koi shows.
    const double depth = depth_factor(settings, view.depth);
    const DepthGrade grade = DepthGrade::at(settings, depth);
    const Rgb base = grade.apply(appearance.base);
    const Rgb accent = grade.apply(appearance.accent);
    const Rgb marking = grade.apply(appearance.marking);
    const Rgb eye = grade.apply(appearance.eye);
    const FinColors fins{grade_stops(appearance.fin_colors.side_fin, grade),
                         grade_stops(appearance.fin_colors.tail, grade), appearance.fin_colors.pectoral_stripes};

    const Outline outline = outline_of(spine, width, heading);
    if (glow) glow_rings(glows_, spine, outline, width, appearance, settings, depth);

    const auto& shadow = settings.koi.shadow;
    // An opacity of 0.4 at the surface and 0.1 in the deep gives 0.25 at a depth factor of 0.5.
    // The shadow's offset shifts with the same factor.
    const double opacity = shadow.surface_opacity + (shadow.deep_opacity - shadow.surface_opacity) * depth;
    const Vec2 offset{shadow.offset.x + depth * shadow.depth_offset.x, shadow.offset.y + depth * shadow.depth_offset.y};
    Drawer drawer(shadows_, bodies_, offset, {opacity, opacity, opacity});

    // Fins and tail first: the body covers their roots.
    using koi_fins::FinKind;
    const koi_fins::FinInputs inputs{
        .view = view,
        .spine = spine,
        .side_a = outline.side_a,
        .side_b = outline.side_b,
        .colors = fins,
        .heading = heading,
        .spread = koi_fins::fin_spread(view, settings.koi.feeding.animation_duration_seconds),
        .flutter = koi_fins::fin_flutter(view),
        .marking = marking,
    };
    koi_fins::side_fin(drawer, inputs, koi_fins::pectoral, FinKind::Pectoral, 1.0);
    koi_fins::side_fin(drawer, inputs, koi_fins::pectoral, FinKind::Pectoral, -1.0);
    koi_fins::side_fin(drawer, inputs, koi_fins::pelvic, FinKind::Pelvic, 1.0);
    koi_fins::side_fin(drawer, inputs, koi_fins::pelvic, FinKind::Pelvic, -1.0);
    koi_fins::tail(drawer, inputs, tail_outline_);

    // The body strip, tail end first.
    const auto& a = outline.side_a;
    const auto& b = outline.side_b;
    // Counts from last - 1 down to 0; the test comes before the decrement, so the body doesn't see
    // a wrapped index. Each step splits the quad between two spine points into two triangles.
    for (std::size_t j = last; j-- > 0;) {
        drawer.solid(a[j], b[j], b[j + 1], base);
        drawer.solid(a[j], b[j + 1], a[j + 1], base);
    }

    // The head: a wedge to the snout's sides, rounded by a disc.
    const Vec2 d0 = outline.direction[0];
    const Vec2 n0 = outline.normal[0];
    const Vec2 head = s[0] + d0 * (0.43 * width);
    // This equals the half-width at the first spine point, where the profile is 0.73, so the wedge
    // joins the strip without a step. For a width of 10, cap is 7.3, radius 5.256 and the disc's
    // radius about 3.78.
    const double cap = std::fmax(0.73 * width, 0.7);
    const double radius = cap * 0.72;
    drawer.solid(a[0], head + n0 * radius, head - n0 * radius, base);
    drawer.solid(a[0], head - n0 * radius, b[0], base);
    const double disc_radius = std::fmax(0.72 * radius, 1.0);
    // Drawer takes single triangles, so for the disc the shadow's offset is added by hand.
    disc(shadows_, tables().head, head + offset, disc_radius, drawer.shadow_color);
    disc(bodies_, tables().head, head, disc_radius, base);

    // Patterns lie on the body; a palette without an entry has none.
    const auto& patterns = settings.koi_patterns;
    if (appearance.palette_index < patterns.size()) {
        patches(bodies_, spine, outline, view, patterns[appearance.palette_index], accent, marking, heading);
    }

    // Eyes last, one on each side of the head.
    const Vec2 eyes = s[0] + d0 * (0.08 * width);
    const double apart = cap * 0.58;
    // The floor keeps the eyes from shrinking away on small koi; it applies below a width of about
    // 5.3.
    const double eye_radius = std::fmax(0.11 * width, 0.58);
    disc(bodies_, tables().eye, eyes + n0 * apart, eye_radius, eye);
    disc(bodies_, tables().eye, eyes - n0 * apart, eye_radius, eye);
}

void KoiPass::prepare(pass::FrameInputs& frame) {
    // The limits count a whole frame's triangles. Without clearing, the batches would fill up and
    // new triangles would be dropped.
    shadows_.clear();
    bodies_.clear();
    glows_.clear();
    const Settings& settings = frame.settings;
    const bool glow = settings.koi.glow.strength > 0.0;
    const auto& view = frame.view;

    // Deeper koi first, so that shallower ones are drawn over them.
    for (const std::size_t i : view.koi_order) {
        // Views and spines share one index, while the appearance is found by the koi's id. Until
        // configure has run that list is empty and no koi is drawn.
        if (i >= view.koi.size() || i >= frame.spines.size()) continue;
        const KoiView& koi = view.koi[i];
        if (koi.id >= appearances_.size()) continue;
        draw_koi(koi, frame.spines[i], appearances_[koi.id], settings, glow);
    }

    // Index 0 means the shadows, 1 the bodies and 2 the glows. committed_, offsets_, the payloads
    // below and the arrays in draw must agree on this.
    committed_[0] = shadows_.commit(frame.upload);
    committed_[1] = bodies_.commit(frame.upload);
    committed_[2] = glows_.commit(frame.upload);
    const auto& shade = view.looks.koi_shadow_color;
    const auto f32 = [](double v) { return static_cast<float>(v); };
    offsets_[0] = gpu::push_block(frame.upload, ShadowBlock{{f32(shade[0]), f32(shade[1]), f32(shade[2]), 1.0F}});
    offsets_[1] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});
    offsets_[2] = gpu::push_block(frame.upload, basic::Block{{1.0F, 1.0F, 1.0F, 1.0F}});

    // The shadows under every koi, then within the koi layer the glows before
    // the bodies.
    using pass::DrawItem;
    using pass::PassId;
    frame.items.push_back(
        DrawItem{.payload = 0, .order = 0, .key2 = 20, .key3 = 61, .transparent = 1, .pass = PassId::Koi, .layer = 1});
    frame.items.push_back(
        DrawItem{.payload = 1, .order = 1, .key2 = 30, .key3 = 62, .transparent = 0, .pass = PassId::Koi, .layer = 2});
    // Without glow the batch has stayed empty, so it gets no draw item.
    if (glow) {
        frame.items.push_back(DrawItem{
            .payload = 2, .order = 0, .key2 = 42, .key3 = 72, .transparent = 0, .pass = PassId::Koi, .layer = 2});
    }
}

void KoiPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload& upload) {
    // The payload indexes arrays of three entries below, so it is checked before they are read.
    // The ranges and offsets are those of the latest prepare, which has to come first.
    if (payload > 2) pond_settings::stop("koi draw payload above 2");
    const WGPURenderPipeline pipelines[] = {shadow_pipeline_.get(), body_pipeline_.get(), glow_pipeline_.get()};
    const WGPUBindGroup groups[] = {shadow_group_.get(), body_group_.get(), glow_group_.get()};
    committed_[payload].draw_with(pass, pipelines[payload], groups[payload], offsets_[payload], upload.buffer());
}

} // namespace pond_render::passes::koi
