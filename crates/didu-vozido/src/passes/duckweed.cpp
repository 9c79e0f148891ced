/*
 * Bakes patches of floating leaves into static triangle lists and moves them each frame through a
 * uniform block alone. `configure` runs the bake, uploads the leaves and highlights, and works out
 * how many vertices the visible patches cover. `prepare` then writes patch motion and ripples into
 * the block, pushes it once for leaves and highlights and once for shadows, and queues draw items.
 * The payload of an item tells `draw` which buffer, pipeline and block offset to use. So
 * `configure` must precede `prepare`, and `prepare` must precede `draw`.
 */
#include "pond_render/passes/duckweed.hpp"

#include "pond_render/passes/surface.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <span>
#include <string_view>

namespace pond_render::passes::duckweed {

extern const std::string_view duckweed_wgsl; // duckweed.wgsl, embedded at build time

namespace {

using pond_sim::looks::linear_rgb;
constexpr double two_pi = 2.0 * std::numbers::pi;

float f32(double value) { return static_cast<float>(value); }

// The leaf generator of leaf j of patch m: rand(k) for k = 1 … 8.
struct LeafRandom {
    double seed;

    // Seeds of successive leaves in a patch lie 37 apart, more than the eight values of k, so no
    // two leaves of one patch feed the sine the same argument.
    LeafRandom(std::size_t j, std::size_t m)
        : seed(37.0 * static_cast<double>(j) + 1013.0 * static_cast<double>(m) + 11.0) {}

    // Keeps the fraction of a large multiple of a sine. Subtracting the floor keeps negative
    // values in range too: −0.25 becomes 0.75. There is no state, so a draw that is left out or
    // added does not shift the others, and a rebuild with equal settings gives the same leaves.
    double operator()(int k) const {
        const double v = 43758.5453 * std::sin((seed + k) * 12.9898 + 78.233);
        return v - std::floor(v);
    }
};

struct Palette {
    Rgb base;
    Rgb light;
    Rgb shade;
    Rgb center;
};

// A fan of 5 triangles around (x, y): the highlight of one leaf.
void push_highlight(std::vector<LeafVertex>& vertices, std::array<double, 2> centre, double sign, std::size_t patch,
                    const Rgb& color, double x, double y, double radius) {
    // The list has no indices, so each vertex repeats the colour, the pivot, the sign and the
    // patch number.
    const auto vertex = [&](double px, double py) {
        vertices.push_back({{f32(px), f32(py), 0.0F},
                            {f32(color[0]), f32(color[1]), f32(color[2])},
                            {f32(centre[0]), f32(centre[1])},
                            f32(sign),
                            f32(static_cast<double>(patch))});
    };
    for (std::size_t i = 0; i < 5; ++i) {
        // Both angles come from the same formula, so the end of one triangle is exactly the start
        // of the next and no gap opens between them.
        const double a0 = static_cast<double>(i) / 5.0 * two_pi;
        const double a1 = static_cast<double>(i + 1) / 5.0 * two_pi;
        vertex(x, y);
        vertex(x + radius * std::cos(a0), y + radius * std::sin(a0));
        vertex(x + radius * std::cos(a1), y + radius * std::sin(a1));
    }
}

} // namespace

// Appends one leaf as a fan of 7 triangles, 21 vertices. (x, y) is the middle of the leaf, while
// `centre` is the pivot stored with each vertex; the two differ for the second leaf of a pair.
void push_leaf(std::vector<LeafVertex>& vertices, std::array<double, 2> centre, double sign, std::size_t patch,
               const Rgb& color, double x, double y, double radius, double rotation, double vertical_scale) {
    const double c = std::cos(rotation);
    const double s = std::sin(rotation);
    const auto vertex = [&](double px, double py) {
        vertices.push_back({{f32(px), f32(py), 0.0F},
                            {f32(color[0]), f32(color[1]), f32(color[2])},
                            {f32(centre[0]), f32(centre[1])},
                            f32(sign),
                            f32(static_cast<double>(patch))});
    };
    // The squash by `vertical_scale` is applied before the rotation, so the narrow axis turns with
    // the leaf.
    const auto rim = [&](std::size_t k) {
        const double phi = static_cast<double>(k) / 7.0 * two_pi;
        const double u = radius * std::cos(phi);
        const double v = radius * vertical_scale * std::sin(phi);
        return std::array<double, 2>{x + u * c - v * s, y + u * s + v * c};
    };
    for (std::size_t k = 1; k <= 7; ++k) {
        const auto a = rim(k - 1);
        const auto b = rim(k);
        vertex(x, y);
        vertex(a[0], a[1]);
        vertex(b[0], b[1]);
    }
}

void Bake::build(const Settings& settings) {
    leaves.clear();
    highlights.clear();
    // Entry p holds the number of vertices in the first p patches, so the list is one longer than
    // the number of patches. If patch 0 has 10 leaves and 3 of them are paired, the entries start
    // 0, 273 (13 × 21).
    leaf_ends.assign(1, 0);
    highlight_ends.assign(1, 0);
    const auto& duckweed = settings.duckweed;

    std::vector<Palette> palettes;
    palettes.reserve(duckweed.palettes.size());
    for (const auto& p : duckweed.palettes) {
        palettes.push_back({linear_rgb(p.base), linear_rgb(p.light), linear_rgb(p.shade), linear_rgb(p.center)});
    }

    const std::size_t patches = std::min(settings.duckweed_patches.size(), max_patches);
    for (std::size_t m = 0; m < patches; ++m) {
        const auto& patch = settings.duckweed_patches[m];
        // No palette, no leaves; a count that is not a number gives none.
        const double count = palettes.empty() || std::isnan(patch.count) ? 0.0
                                                                         : std::fmin(patch.count, max_leaves_per_patch);
        // Comparing as doubles rounds a fractional count up: 2.5 gives leaves 0, 1 and 2. A
        // negative count gives none.
        for (std::size_t j = 0; static_cast<double>(j) < count; ++j) {
            // A palette number past the end wraps round. The modulo cannot meet an empty list,
            // because the count is 0 then.
            const Palette& palette = palettes[patch.palette % palettes.size()];
            const LeafRandom rand(j, m);
            // The exponent sets how leaves crowd the middle: a draw of 0.25 lands at half the
            // patch radius with exponent 0.5, but at a quarter of it with 1. The factor 0.74 below
            // flattens the patch into an ellipse.
            const double r = std::pow(rand(1), duckweed.spread_exponent) * patch.radius;
            const double theta = two_pi * rand(2);
            const std::array<double, 2> centre{r * std::cos(theta), 0.74 * r * std::sin(theta)};
            const double radius = duckweed.minimum_leaf_radius +
                                  rand(3) * (duckweed.maximum_leaf_radius - duckweed.minimum_leaf_radius);
            const double rho = two_pi * rand(4);
            const double tone = rand(6);
            // For evenly spread draws about 18 % of the leaves take the shade, 24 % the light and
            // the remaining 58 % the base colour.
            const Rgb& color = tone > 0.82 ? palette.shade : tone < 0.24 ? palette.light : palette.base;
            const bool paired = rand(7) < duckweed.pair_chance;
            const double sign = rand(8) < 0.5 ? -1.0 : 1.0;

            push_leaf(leaves, centre, sign, m, color, centre[0], centre[1], radius, rho, duckweed.vertical_scale);
            // Small leaves get no highlight. The highlight sits 0.18 of the radius from the
            // middle, opposite to the leaf's rotation angle. Its own minimum of 0.22 matters only
            // for leaves below a radius of about 1.57; a leaf of radius 2 gets 0.28.
            if (radius > 1.55) {
                push_highlight(highlights, centre, sign, m, palette.center,
                               centre[0] - 0.18 * radius * std::cos(rho), centre[1] - 0.18 * radius * std::sin(rho),
                               std::fmax(0.14 * radius, 0.22));
            }
            // The partner is always in the light colour and has no highlight. For a radius of 2 it
            // lies 1.84 away with a radius of 1.44.
            if (paired) {
                // The pair turns as one under a ripple: the second leaf spins
                // about the first one's centre.
                push_leaf(leaves, centre, sign, m, palette.light, centre[0] + 0.92 * radius * std::cos(rho + 0.8),
                          centre[1] + 0.92 * radius * std::sin(rho + 0.8), 0.72 * radius, rho + 1.15,
                          duckweed.vertical_scale);
            }
        }
        // Pushed even for a patch without leaves, so that the index into both lists stays the
        // number of patches.
        leaf_ends.push_back(leaves.size());
        highlight_ends.push_back(highlights.size());
    }
}

// The result may be fractional or negative, and callers must deal with that. A count that is not a
// number drops out of fmin, which leaves the smaller of the other two limits.
double visible_patches(const Settings& settings) {
    return std::fmin(std::fmin(settings.duckweed.visible_patch_count,
                               static_cast<double>(settings.duckweed_patches.size())),
                     static_cast<double>(max_patches));
}

DuckweedPass::DuckweedPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload) {
    const WGPUDevice device = gpu.device();
    constexpr std::string_view label = "duckweed";
    layout_ = gpu::block_layout(device, label);
    group_ = gpu::block_group(device, label, layout_.get(), upload, sizeof(DuckweedBlock));
    const gpu::ShaderModule module = gpu::shader(device, label, duckweed_wgsl);
    // The offsets follow the field order of `LeafVertex`: position, colour, pivot, sign, patch.
    // The patch number travels as a float like the rest.
    const gpu::VertexLayout leaf_layout{
        .array_stride = sizeof(LeafVertex),
        .step_mode = WGPUVertexStepMode_Vertex,
        .attributes = {{.format = WGPUVertexFormat_Float32x3, .offset = 0, .shader_location = 0},
                       {.format = WGPUVertexFormat_Float32x3, .offset = 12, .shader_location = 1},
                       {.format = WGPUVertexFormat_Float32x2, .offset = 24, .shader_location = 2},
                       {.format = WGPUVertexFormat_Float32, .offset = 32, .shader_location = 3},
                       {.format = WGPUVertexFormat_Float32, .offset = 36, .shader_location = 4}},
    };
    // Both pipelines share module, vertex layout and bind groups, which lets the shadows be drawn
    // from the leaves' own buffer.
    const auto build = [&](std::string_view name, std::string_view vertex, std::string_view fragment,
                           std::optional<WGPUBlendState> blend) {
        return gpu::pipeline(device, {
                                         .label = name,
                                         .vertex_entry = vertex,
                                         .fragment_entry = fragment,
                                         .vertex_buffers = {leaf_layout},
                                         .bind_group_layouts = {shared.globals_layout.get(), layout_.get()},
                                         .module = module.get(),
                                         .blend = blend,
                                         .sample_count = shared.sample_count,
                                         .format = WGPUTextureFormat_RGBA8Unorm,
                                         .topology = gpu::Topology::TriangleList,
                                         .side = gpu::Side::Both,
                                     });
    };
    // Leaves are written without blending, and `draw` uses this pipeline for the highlights as
    // well.
    leaf_pipeline_ = build("duckweed leaves", "vs_leaf", "fs_leaf", std::nullopt);
    shadow_pipeline_ = build("duckweed shadows", "vs_shadow", "fs", gpu::standard_alpha_blending);
}

void DuckweedPass::configure(const gpu::Gpu& gpu, const Settings& settings) {
    shadow_color_ = linear_rgb(settings.duckweed.shadow.color);
    shadow_opacity_ = settings.duckweed.shadow.opacity;
    bake_.build(settings);

    // Only a whole, non-negative number of visible patches draws anything.
    const double n = visible_patches(settings);
    const bool whole = n >= 0.0 && std::floor(n) == n;
    const std::size_t shown = whole ? pond_settings::convert::saturating_cast<std::size_t>(n) : 0;
    const std::size_t baked = bake_.leaf_ends.size() - 1;
    // Keeps the index into the end lists within the patches that were really baked.
    const std::size_t patches = std::min(shown, baked);

    // Uploads the vertices of all baked patches but counts only the leading part that is shown:
    // with 3 of 8 patches visible, `leaf_ends[3]` vertices are drawn. The old buffer and count are
    // cleared first, so an empty bake leaves nothing of the previous settings to draw.
    const auto upload = [&](Layer& layer, std::string_view label, const std::vector<LeafVertex>& vertices,
                            std::size_t drawn) {
        layer.static_buffer.reset();
        layer.vertex_count = 0;
        if (vertices.empty()) return;
        layer.static_buffer = gpu::static_buffer(gpu.device(), label, std::as_bytes(std::span(vertices)),
                                                 WGPUBufferUsage_Vertex);
        layer.vertex_count = whole ? static_cast<std::uint32_t>(drawn) : 0;
    };
    upload(leaves_, "duckweed leaves", bake_.leaves, bake_.leaf_ends[patches]);
    upload(highlights_, "duckweed highlights", bake_.highlights, bake_.highlight_ends[patches]);
}

void DuckweedPass::prepare(pass::FrameInputs& frame) {
    const Settings& settings = frame.settings;
    const auto& duckweed = settings.duckweed;
    // Starts afresh so that no ripples or tuning from the last frame survive when the response is
    // switched off.
    block_ = DuckweedBlock{};

    const double n = visible_patches(settings);
    const double t = frame.time;
    // n never exceeds the number of patches, so the index stays in range even when a fractional n
    // is rounded up here.
    for (std::size_t i = 0; static_cast<double>(i) < n && i < max_patches; ++i) {
        const auto& patch = settings.duckweed_patches[i];
        const double phi = patch.phase;
        // The patch's phase shifts its sway and drift, so that patches with different phases do
        // not move in step.
        const double rotation = std::sin(0.075 * t + phi) * duckweed.rotation_amount;
        // Patch positions are given on a 480 × 270 layout and scaled to the frame: x = 240 lands
        // in the middle of the width. The drift is added after scaling, so it does not grow with
        // the frame.
        const double x = patch.x / 480.0 * frame.width + std::sin(phi + 0.1 * t) * duckweed.drift_x;
        const double y = patch.y / 270.0 * frame.height + std::cos(1.4 * phi + 0.13 * t) * duckweed.drift_y;
        block_.patches[i] = {f32(x), f32(y), f32(rotation), 0.0F};
    }

    const auto& response = duckweed.ripple_response;
    if (response.enabled) {
        block_.tuning = {f32(response.strength), f32(response.band_width), f32(response.falloff_distance),
                         f32(response.max_push)};
        block_.extra[0] = f32(response.spin);
        const auto& types = settings.ripples.types;
        // The position in this array is the kind index stored with each ripple below, so the order
        // must stay touch, rain, mouth, nibble, goose.
        const std::array<const pond_settings::types::RippleType*, 5> physics{&types.touch, &types.rain, &types.mouth,
                                                                             &types.nibble, &types.goose};
        for (std::size_t k = 0; k < physics.size(); ++k) {
            block_.type_physics[k] = {f32(physics[k]->lifetime), f32(physics[k]->start_radius),
                                      f32(physics[k]->expansion_speed), 0.0F};
        }
        // Kind indices as the water numbers them: touch 0, rain 1, mouth 2,
        // nibble 3, goose 4.
        struct Collected {
            std::size_t kind;
            double weight;
        };
        // This is the order in which kinds claim the limited slots, not their numbering. When
        // ripples exceed `max_ripples`, rain is the first to lose out and touch the last.
        const std::array<Collected, 5> order{{{0, response.touch_weight},
                                              {3, response.nibble_weight},
                                              {4, response.goose_weight},
                                              {2, response.mouth_weight},
                                              {1, response.rain_weight}}};
        std::size_t stored = 0;
        for (const auto& [kind, weight] : order) {
            // A weight that is not above 0 (or not a number) moves nothing.
            if (!(weight > 0.0)) continue;
            const std::string_view name = surface::ripple_kinds[kind];
            for (const auto& ripple : frame.view.ripples) {
                if (stored == max_ripples) break;
                // The negated age test drops ages that are negative or not a number.
                if (!ripple.alive || !(ripple.age >= 0.0) || ripple.kind != name) continue;
                // Carries the age forward by `alpha` thirtieths: an alpha of 0.5 adds about 0.017.
                block_.ripples[stored] = {f32(ripple.x), f32(ripple.y), f32(ripple.age + frame.alpha / 30.0),
                                          f32(static_cast<double>(kind))};
                // Strengths are packed four to a vector, because array elements in a uniform block
                // are 16 bytes apart. Ripple 6 goes to vector 1, component 2.
                block_.ripple_strength[stored / 4][stored % 4] = f32(ripple.strength * weight);
                ++stored;
            }
        }
        block_.ripple_count = static_cast<std::uint32_t>(stored);
    }

    block_.extra[1] = f32(duckweed.shadow.offset.x);
    block_.extra[2] = f32(duckweed.shadow.offset.y);
    block_.color = {1.0F, 1.0F, 1.0F, 1.0F};
    // Offsets are indexed by payload: 0 leaves, 1 shadows, 2 highlights. This push must come
    // before the colour changes to the shadow's; highlights reuse the white block.
    offsets_[0] = gpu::push_block(frame.upload, block_);
    offsets_[2] = offsets_[0];
    block_.color = {f32(shadow_color_[0]), f32(shadow_color_[1]), f32(shadow_color_[2]), f32(shadow_opacity_)};
    offsets_[1] = gpu::push_block(frame.upload, block_);

    using pass::DrawItem;
    using pass::PassId;
    // Shadows and leaves draw the same vertices, so one test covers both items. Highlights are
    // tested apart, since a bake of small leaves has none.
    if (leaves_.vertex_count > 0) {
        frame.items.push_back(DrawItem{
            .payload = 1, .order = 0, .key2 = 5, .key3 = 26, .transparent = 1, .pass = PassId::Duckweed, .layer = 3});
        frame.items.push_back(DrawItem{
            .payload = 0, .order = 0, .key2 = 6, .key3 = 25, .transparent = 0, .pass = PassId::Duckweed, .layer = 4});
    }
    if (highlights_.vertex_count > 0) {
        frame.items.push_back(DrawItem{
            .payload = 2, .order = 1, .key2 = 6, .key3 = 27, .transparent = 0, .pass = PassId::Duckweed, .layer = 4});
    }
}

void DuckweedPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload&) {
    // A larger payload would read past the end of `offsets_`.
    if (payload > 2) pond_settings::stop("duckweed draw payload above 2");
    const Layer& layer = payload == 2 ? highlights_ : leaves_;
    if (!layer.static_buffer || layer.vertex_count == 0) return;
    wgpuRenderPassEncoderSetPipeline(pass, payload == 1 ? shadow_pipeline_.get() : leaf_pipeline_.get());
    // Group 0, the shared globals in the pipeline layout, is left to the caller.
    wgpuRenderPassEncoderSetBindGroup(pass, 1, group_.get(), 1, &offsets_[payload]);
    wgpuRenderPassEncoderSetVertexBuffer(pass, 0, layer.static_buffer.get(), 0, WGPU_WHOLE_SIZE);
    wgpuRenderPassEncoderDraw(pass, layer.vertex_count, 1, 0, 0);
}

} // namespace pond_render::passes::duckweed
