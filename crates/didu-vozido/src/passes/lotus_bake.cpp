/*
 * Turns the lotus leaves and flowers of a design frame into triangle lists for leaves, shadows and
 * flowers, with vein segments in a list of their own, and lays out the colour table they refer to.
 * Each material vertex names its colour by slot in the first component and by row plus one in the
 * fourth, both divided by 255. Leaf palettes take the first rows and flower palettes follow, so
 * the tables given to build_palette_data and the counts given to build_lotus_bake have to agree. A
 * flower takes its position from its leaf and is dropped when that leaf is not shown.
 */
#include "pond_render/passes/lotus_bake.hpp"

#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pond_render::passes::lotus_bake {

namespace {

constexpr double tau = 2.0 * std::numbers::pi;

float code(double k) { return static_cast<float>(k / 255.0); }

// A plain material: one palette column of one row.
std::array<float, 4> plain(std::uint32_t slot, std::uint32_t row) {
    // Row 0 is stored as 1/255, so a written material never has 0 in its fourth component. The two
    // middle components stay 0 here; the leaf fan uses them for the rim tone and for telling
    // centre from rim.
    return {code(slot), 0.0F, 0.0F, code(static_cast<double>(row) + 1.0)};
}

// A count setting held to the editor's bound. Values at or below 0 and NaN
// pass unchanged: the loops that use them run no round for those.
double held(double value, double bound) { return value > bound ? bound : value; }

// The pad's rim: a radius factor with two slow waves, so that no pad is a
// perfect circle.
double rim_factor(double theta, double phase) {
    // The factor stays within 0.94 and 1.06. The angle is multiplied by whole numbers, 3 and 5, so
    // that the outline meets itself after a full turn.
    return 1.0 + 0.035 * std::sin(3.0 * theta + phase) + 0.025 * std::cos(5.0 * theta - phase);
}

// The rim's tone: light toward one side, dark toward the other.
double rim_tone(double theta, double phase) {
    return std::clamp(0.5 + 0.42 * std::cos(theta + 2.2) + 0.045 * std::sin(0.7 * phase + 3.0 * theta), 0.0, 1.0);
}

// Pushes one leaf as a fan around its centre, the same fan as a shadow, a centre spot and the
// veins. The palette count must not be 0, because the row is found by a remainder;
// build_lotus_bake checks this first.
void add_leaf(LotusBakeGeometry& out, const BakeInput& input, const LotusLeaf& leaf, double segments, double veins) {
    const auto row = static_cast<std::uint32_t>(leaf.palette % input.leaf_palette_count);
    const float a = code(static_cast<double>(row) + 1.0);
    const double radius = leaf.radius * input.radius_scale;
    const double cx = leaf.x / input.design_width * input.width;
    const double cy = leaf.y / input.design_height * input.height;
    // The arc starts half a notch past the leaf's angle and leaves out both halves, so the notch
    // is centred on that angle.
    const double a0 = leaf.angle + input.notch_half_angle;
    const double span = tau - 2.0 * input.notch_half_angle;
    const double p = leaf.phase;
    const double v = input.vertical_scale;
    const double sx = cx + input.shadow_offset_x;
    const double sy = cy + input.shadow_offset_y;
    // Gives an offset from the centre rather than a point, so that leaf and shadow can share it.
    // The vertical scale flattens the offset only and does not move the centre.
    const auto rim = [&](double theta, double reach) {
        const double f = rim_factor(theta, p);
        return std::array<double, 2>{f * std::cos(theta) * reach, f * std::sin(theta) * reach * v};
    };

    const std::array<float, 4> centre{code(slot_leaf_ramp), 0.0F, 0.0F, a};
    // The loop runs ceil(segments) rounds: 2.5 segments give three triangles. The reserve in
    // build_lotus_bake counts on the same rounding.
    for (double k = 1.0; k - 1.0 < segments; k += 1.0) {
        const double t0 = (k - 1.0) / segments * span + a0;
        const double t1 = k / segments * span + a0;
        const auto d0 = rim(t0, radius);
        const auto d1 = rim(t1, radius);
        out.leaves.push(cx, cy, centre);
        out.leaves.push(cx + d0[0], cy + d0[1], {code(slot_leaf_ramp), static_cast<float>(rim_tone(t0, p)), 1.0F, a});
        out.leaves.push(cx + d1[0], cy + d1[1], {code(slot_leaf_ramp), static_cast<float>(rim_tone(t1, p)), 1.0F, a});
        out.shadows.push(sx, sy);
        out.shadows.push(sx + 1.02 * d0[0], sy + 1.02 * d0[1]);
        out.shadows.push(sx + 1.02 * d1[0], sy + 1.02 * d1[1]);
    }

    // The centre spot lies over the fan.
    add_circle(out.leaves, 4, row, cx, cy, std::max(0.075 * radius, 1.0));

    // Veins spread evenly inside the arc, none in the notch.
    if (veins >= 1.0) {
        const std::array<float, 4> vein = plain(3, row);
        for (double k = 1.0; k <= veins; k += 1.0) {
            // Dividing by veins + 1 keeps veins off the notch's edges: three veins stand at 1/4,
            // 1/2 and 3/4 of the arc.
            const double theta = k / (veins + 1.0) * span + a0;
            const auto d = rim(theta, 0.68 * radius);
            out.veins.push(cx, cy, vein);
            out.veins.push(cx + d[0], cy + d[1], vein);
        }
    }
}

void add_flower(VertexBuffer& list, const BakeInput& input, const LotusFlower& flower, const LotusLeaf& leaf) {
    // Flower rows come after the leaf rows: with 3 leaf and 2 flower palettes, palette 5 becomes 5
    // % 2 + 3 = row 4. The flower count must not be 0.
    const auto row = static_cast<std::uint32_t>(flower.palette % input.flower_palette_count + input.leaf_palette_count);
    const double r = flower.radius * input.flower_radius_scale;
    // The leaf's position is scaled to the output size but the flower's offset is added as it
    // stands, in output units.
    const double x = flower.offset_x + leaf.x / input.design_width * input.width;
    const double y = flower.offset_y + leaf.y / input.design_height * input.height;
    const PetalFlower at{.rotation = flower.rotation, .x = x, .y = y, .radius = r, .list = list, .row = row};
    constexpr double pi = std::numbers::pi;
    if (!input.flowers_closed) {
        add_petal_ring({8, 1.0, 0.22, 0.0, 0, 2}, at);
        add_petal_ring({6, 0.66, 0.19, pi / 6.0, 1, 2}, at);
        add_circle(list, 4, row, x, y, 0.28 * r);
        add_circle(list, 3, row, x, y, 0.18 * r);
    } else {
        add_petal_ring({5, 0.5, 0.27, 0.0, 0, 0}, at);
        // Five petals stand 72 degrees apart, so the turn of pi / 5, or 36 degrees, sets the inner
        // ones midway between the outer ones.
        add_petal_ring({5, 0.36, 0.2, pi / 5.0, 1, 2}, at);
        add_circle(list, 1, row, x, y, 0.14 * r);
    }
}

} // namespace

void VertexBuffer::push(double x, double y, const std::array<float, 4>& material) {
    positions.insert(positions.end(), {static_cast<float>(x), static_cast<float>(y), 0.0F});
    materials.insert(materials.end(), material.begin(), material.end());
    ++count;
}

void Collector::push(double x, double y) {
    positions.insert(positions.end(), {static_cast<float>(x), static_cast<float>(y), 0.0F});
    ++count;
}

// Pushes eight triangles, 24 vertices. The reserve in build_lotus_bake adds this same 24 for a
// leaf's centre spot.
void add_circle(VertexBuffer& list, std::uint32_t slot, std::uint32_t row, double x, double y, double radius) {
    const std::array<float, 4> material = plain(slot, row);
    for (int j = 0; j < 8; ++j) {
        const double t0 = tau * j / 8.0;
        const double t1 = tau * (j + 1) / 8.0;
        list.push(x, y, material);
        list.push(x + radius * std::cos(t0), y + radius * std::sin(t0), material);
        list.push(x + radius * std::cos(t1), y + radius * std::sin(t1), material);
    }
}

// Makes each petal a single triangle whose base sits 0.12 of the radius out from the centre, with
// the half width laid off at right angles on both sides. Petals 0, 3, 6 and so on take the accent
// slot.
void add_petal_ring(const PetalRing& ring, const PetalFlower& flower) {
    const double r = flower.radius;
    for (std::uint32_t j = 0; j < ring.count; ++j) {
        const double theta = static_cast<double>(j) / ring.count * tau + flower.rotation + ring.angle_offset;
        const double ux = std::cos(theta);
        const double uy = std::sin(theta);
        const double bx = flower.x + 0.12 * r * ux;
        const double by = flower.y + 0.12 * r * uy;
        const double w = ring.half_width * r;
        const std::array<float, 4> material = plain(j % 3 == 0 ? ring.accent_slot : ring.slot, flower.row);
        flower.list.push(bx - w * uy, by + w * ux, material);
        flower.list.push(flower.x + ring.tip * r * ux, flower.y + ring.tip * r * uy, material);
        flower.list.push(bx + w * uy, by - w * ux, material);
    }
}

LotusBakeGeometry build_lotus_bake(const BakeInput& input) {
    LotusBakeGeometry out;
    const double segments = held(input.leaf_segments, max_leaf_segments);
    const double veins = held(input.vein_count, max_vein_count);

    if (input.leaf_palette_count > 0) {
        // Room for every visible leaf at once: the lists are built whole.
        std::size_t visible = 0;
        while (visible < input.leaves.size() && static_cast<double>(visible) < input.visible_leaf_count) ++visible;
        // Three vertices for each round of the fan, so 2.5 segments give 9. The test keeps a
        // negative or NaN count away from the cast to an unsigned type.
        const std::size_t fan = segments > 0.0 ? 3 * static_cast<std::size_t>(std::ceil(segments)) : 0;
        out.leaves.positions.reserve(visible * (fan + 24) * 3);
        out.leaves.materials.reserve(visible * (fan + 24) * 4);
        out.shadows.positions.reserve(visible * fan * 3);
        for (std::size_t i = 0; i < visible; ++i) add_leaf(out, input, input.leaves[i], segments, veins);
    }

    if (input.flower_palette_count > 0) {
        for (std::size_t i = 0; i < input.flowers.size(); ++i) {
            const LotusFlower& flower = input.flowers[i];
            // Skipped flowers still count for the index test.
            if (!(static_cast<double>(i) < input.visible_flower_count)) continue;
            // The same comparison decides whether the leaf itself is drawn, so no flower floats
            // without its pad. Written as a negation, it also turns a NaN count away.
            if (!(static_cast<double>(flower.leaf_index) < input.visible_leaf_count)) continue;
            if (flower.leaf_index >= input.leaves.size()) continue;
            add_flower(out.flowers, input, flower, input.leaves[flower.leaf_index]);
        }
    }
    return out;
}

PaletteData build_palette_data(std::span<const LotusLeafPalette> leaf_palettes,
                               std::span<const LotusFlowerPalette> flower_palettes) {
    // At least one row is kept, so two empty palette lists still give a table of zeros and not an
    // empty one.
    const std::size_t rows = std::max<std::size_t>(leaf_palettes.size() + flower_palettes.size(), 1);
    PaletteData out{.texels = std::vector<float>(rows * slot_count * 4, 0.0F),
                    .rows = static_cast<std::uint32_t>(rows)};
    std::size_t row = 0;
    const auto put = [&](std::size_t slot, pond_settings::color::Color color) {
        const auto rgb = pond_sim::looks::linear_rgb(color);
        // Four floats make a texel and slot_count texels make a row. Slots that no palette writes
        // keep their zeros, alpha included.
        float* texel = out.texels.data() + (row * slot_count + slot) * 4;
        texel[0] = static_cast<float>(rgb[0]);
        texel[1] = static_cast<float>(rgb[1]);
        texel[2] = static_cast<float>(rgb[2]);
        texel[3] = 1.0F;
    };
    for (const LotusLeafPalette& palette : leaf_palettes) {
        put(0, palette.shade);
        put(1, palette.base);
        put(2, palette.light);
        put(3, palette.vein);
        put(4, palette.center);
        ++row;
    }
    for (const LotusFlowerPalette& palette : flower_palettes) {
        put(0, palette.outer_petal);
        put(1, palette.inner_petal);
        put(2, palette.petal_light);
        put(3, palette.center);
        put(4, palette.center_dark);
        ++row;
    }
    return out;
}

} // namespace pond_render::passes::lotus_bake
