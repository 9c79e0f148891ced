/*
 * Draws the frog as pixel art, rasterised afresh each frame on a square grid with one cell per
 * device pixel. The frog's state gives a size, leg stretch and breath; material_at then names the
 * material of each cell, an outline is grown around the shape, and runs of cells become
 * rectangles. One layer holds the coloured frog, the other its flat silhouette, used as a shadow
 * or, while it swims, as all that is seen. A change of scale resizes grid and layers before
 * anything is drawn.
 */
#include "pond_render/passes/frog.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/pixel_art.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace pond_render::passes::frog {

namespace {

using pond_settings::convert::saturating_cast;
using pond_sim::looks::linear_rgb;

constexpr int first_half_size = 18;
constexpr Rgb white{1.0, 1.0, 1.0};
// Marks a cell of the outline being grown; never left in the grid.
constexpr std::uint8_t growing = 6;

// A centre cell with n cells on each side: n = 18 gives 37 * 37 = 1369.
std::size_t cells_for(int n) {
    const auto side = static_cast<std::size_t>(2 * std::max(n, 0) + 1);
    return side * side;
}

// The distance from (u, v) to the segment from (x0, y0) to (x1, y1); a
// segment of no length is its start.
double segment_distance(double u, double v, double x0, double y0, double x1, double y1) {
    const double ex = x1 - x0;
    const double ey = y1 - y0;
    const double length2 = ex * ex + ey * ey;
    // The clamp holds the nearest point on the segment. From (0, 0) to (4, 0), the point (6, 0)
    // gives t = 1.5, held at 1, and a distance of 2.
    const double t = length2 == 0.0 ? 0.0 : std::clamp(((u - x0) * ex + (v - y0) * ey) / length2, 0.0, 1.0);
    return std::hypot(u - (x0 + t * ex), v - (y0 + t * ey));
}

// What the frog holds at (u, v) along and across its body (v mirrored), in
// points; o the frog's size, k the legs' stretch, b the breath.
std::uint8_t material_at(double u, double v, double o, double k, double b, bool eyes_open) {
    const double eye_radius = std::max(0.11 * o, 1.15);
    const double eye = std::hypot(u - 0.27 * o, v - 0.17 * o);
    // With open eyes the inner 55 % of the radius is Eye and the ring around it Body; closed eyes
    // are Body throughout.
    if (eye <= eye_radius) return eyes_open && eye <= 0.55 * eye_radius ? Eye : Body;

    const auto square = [](double x) { return x * x; };
    const double in_body = square(v / (0.27 * o * b)) + square((u + 0.1 * o) / (0.36 * o));
    const double in_head = square(v / (0.2 * o * b)) + square((u - 0.24 * o) / (0.22 * o));
    // Each ellipse value is 0 at its centre and 1 on its rim, so the smaller one tests the union
    // of body and head. Above 0.64 is the outer fifth of the radius, where the belly shows at the
    // sides.
    const double e = std::min(in_body, in_head);
    if (e <= 1.0) {
        if (v < std::max(0.05 * o, 0.5) && u > -0.42 * o && u < 0.12 * o) return Dark; // the dorsal stripe
        const double spot = std::max(0.075 * o, 0.7);
        if (std::hypot(u + 0.1 * o, v - 0.15 * o) <= spot || std::hypot(u + 0.27 * o, v - 0.1 * o) <= spot) {
            return Dark;
        }
        return v > 0.12 * o && e > 0.64 ? Belly : Body;
    }

    // The legs: four capsules, stretched by k.
    struct Capsule {
        double x0, y0, x1, y1, radius;
    };
    const double thick = std::max(0.1 * o, 0.65);
    const double thin = std::max(0.07 * o, 0.5);
    // Two hind segments, then two front ones, as fractions of o. Each second segment starts where
    // the first ends, in the same terms of k, so the joints stay closed. The hind foot moves from
    // (-0.08, 0.44) at k = 0 to (-0.74, 0.12) at k = 1.
    const Capsule legs[4] = {
        {-0.15, 0.2 - 0.04 * k, -0.3 - 0.12 * k, 0.4 - 0.2 * k, thick},
        {-0.3 - 0.12 * k, 0.4 - 0.2 * k, -0.08 - 0.66 * k, 0.44 - 0.32 * k, thin},
        {0.12 + 0.02 * k, 0.2 - 0.04 * k, 0.2 + 0.16 * k, 0.32 - 0.14 * k, thin},
        {0.2 + 0.16 * k, 0.32 - 0.14 * k, 0.3 + 0.28 * k, 0.36 - 0.16 * k, thin},
    };
    for (const Capsule& leg : legs) {
        if (segment_distance(u, v, leg.x0 * o, leg.y0 * o, leg.x1 * o, leg.y1 * o) <= leg.radius) return Body;
    }
    return 0;
}

} // namespace

FrogPass::FrogPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : layers_(gpu, shared, upload, basic::pipelines[6], basic::pipelines[7], cells_for(first_half_size) * 18,
              cells_for(first_half_size) * 18),
      cells_(cells_for(first_half_size)) {
    static_assert(basic::pipelines[6].material.label == "frog" &&
                  basic::pipelines[7].material.label == "frog shadow");
    // Gives every material a colour even before configure has run.
    colors_.fill(white);
}

void FrogPass::configure(const gpu::Gpu&, const pond_settings::types::Settings& settings) {
    const auto& palette = settings.frog.palette;
    // Indexed by material number, so the order has to follow the material values; slot 0 belongs
    // to empty cells.
    colors_ = {white,
               linear_rgb(palette.body),
               linear_rgb(palette.dark),
               linear_rgb(palette.belly),
               linear_rgb(palette.eye),
               linear_rgb(palette.outline)};
    shadow_color_ = linear_rgb(settings.frog.shadow.color);
}

// The grid covers 18 points on each side of the centre at any scale: a scale of 1.5 gives n = 27
// and 55 * 55 cells. Layers and cells are resized together because the worst case for the layers
// depends on the cell count.
void FrogPass::resize_for(double scale) {
    scale_ = scale;
    n_ = saturating_cast<int>(std::ceil(first_half_size * scale));
    layers_.resize(cells_for(n_) * 18, cells_for(n_) * 18);
    cells_.assign(cells_for(n_), 0);
}

void FrogPass::prepare(pass::FrameInputs& frame) {
    if (!frame.view.frog) return;
    const auto& v = *frame.view.frog;
    const auto& settings = frame.settings.frog;
    const double scale = frame.scale;
    if (scale != scale_) resize_for(scale);
    const double px = 1.0 / scale;

    double body_scale = 1.0;
    double stretch = 0.0;
    double breath = 1.0;
    bool eyes_open = true;
    bool swimming = false;
    if (v.state == "arrive" || v.state == "hop" || v.state == "leap") {
        // Held to 0..1 so that the sine is not negative; a fractional power of a negative number
        // would be NaN. The stretch is 0 at take-off and landing and 1 halfway.
        const double p = std::clamp(v.jump_elapsed / v.jump_duration, 0.0, 1.0);
        stretch = std::pow(std::sin(std::numbers::pi * p), 0.6);
        body_scale = 1.0 + 0.22 * v.lift;
        // An arriving frog grows in over the first 40 % of its jump.
        if (v.state == "arrive") body_scale *= 0.6 + 0.4 * std::min(v.jump_elapsed / (0.4 * v.jump_duration), 1.0);
    } else if (v.state == "sit") {
        breath = 1.0 + 0.1 * std::sin(2.0 * std::numbers::pi * v.clock * settings.breath_rate);
        eyes_open = !(v.blink_until > v.clock);
    } else if (v.state == "windup") {
        // Crouches from full size to 0.92 as the jump nears.
        body_scale = 0.92 + 0.08 * (1.0 - std::min(v.state_time / v.state_duration, 1.0));
    } else if (v.state == "swim") {
        // Shrinks from 0.9 to 0.5 over the first 0.9 of state time.
        body_scale = 0.9 - 0.4 * v.state_time / 0.9;
        swimming = true;
    }

    constexpr double step = std::numbers::pi / 8.0;
    // Rounds the heading to one of 16 directions, 22.5 degrees apart: 30 degrees becomes 22.5.
    // Small turns thus leave the pixels unchanged.
    const double theta = std::floor(v.heading / step + 0.5) * step;
    const int outline = std::max(1, saturating_cast<int>(std::round(scale)));

    // Rasterise, at most n − t − 1 cells from the centre so that the outline
    // stays inside the grid.
    const int n = n_;
    const auto side = static_cast<std::size_t>(2 * std::max(n, 0) + 1);
    const auto at = [&](int row, int column) -> std::uint8_t& {
        return cells_[static_cast<std::size_t>(row) * side + static_cast<std::size_t>(column)];
    };
    std::fill(cells_.begin(), cells_.end(), std::uint8_t{0});
    const double o = settings.size;
    // The stretched hind foot ends about 0.75 o from the centre, plus a thickness of 0.07 o, so
    // 0.85 o takes it in. Size 10 at scale 2 with body scale 1 reaches ceil(17) + 1 = 18 cells.
    const int reach =
        std::min(saturating_cast<int>(std::ceil(0.85 * o * body_scale * scale)) + 1, n - outline - 1);
    const double inverse = 1.0 / (body_scale * scale);
    const double ct = std::cos(theta);
    const double st = std::sin(theta);
    for (int i = -reach; i <= reach; ++i) {
        for (int j = -reach; j <= reach; ++j) {
            // Turns the cell back by theta and divides by the scales, giving points in the frog's
            // own axes. The absolute value below lets one half of the frog be described for both
            // sides.
            const double u = (j * ct + i * st) * inverse;
            const double across = std::abs(i * ct - j * st) * inverse;
            at(i + n, j + n) = material_at(u, across, o, stretch, breath, eyes_open);
        }
    }

    // The outline grows t cells, along rows and columns only.
    for (int ring = 0; ring < outline; ++ring) {
        const auto filled = [&](int row, int column) {
            const std::uint8_t c = at(row, column);
            return c >= Body && c <= Outline;
        };
        for (int r = 1; r < 2 * n; ++r) {
            for (int c = 1; c < 2 * n; ++c) {
                if (at(r, c) != 0) continue;
                // The marker lies above Outline, so filled does not count it. Writing Outline at
                // once would let the scan feed on its own new cells and run across the grid in one
                // ring.
                if (filled(r, c - 1) || filled(r, c + 1) || filled(r - 1, c) || filled(r + 1, c)) at(r, c) = growing;
            }
        }
        for (std::uint8_t& cell : cells_) {
            if (cell == growing) cell = Outline;
        }
    }

    // The anchor on whole device pixels; a jumping frog is drawn higher.
    const double x = v.prev_pos.x + (v.pos.x - v.prev_pos.x) * frame.alpha;
    const double y = v.prev_pos.y + (v.pos.y - v.prev_pos.y) * frame.alpha;
    // Rounds in device pixels and converts back to points: at scale 2, x = 10.3 becomes 21 pixels,
    // or 10.5.
    double x0 = std::floor(x * scale + 0.5) * px;
    double y0 = std::floor((y - 2.5 * v.lift) * scale + 0.5) * px;
    // A negative bump_time means no bump. The wobble dies away with the square of the time left, a
    // quarter strength at half time, and also moves by whole device pixels to keep the cells
    // sharp.
    if (!swimming && v.bump_time >= 0.0) {
        const double since = v.clock - v.bump_time;
        if (since < v.wobble_duration) {
            const double fade = 1.0 - since / v.wobble_duration;
            const double a = std::min(v.bump_strength, 1.0) * fade * fade;
            x0 += std::floor(scale * a * 1.4 * std::sin(38.0 * since) + 0.5) * px;
            y0 += std::floor(scale * a * 1.1 * std::sin(31.0 * since + 1.3) + 0.5) * px;
        }
    }

    layers_.clear();
    if (!swimming) {
        for (int r = 0; r <= 2 * n; ++r) {
            const double top = (r - n) * px + y0;
            const std::span<const std::uint8_t> row(&at(r, 0), side);
            // One rectangle per run of equal material in a row, rather than one per cell. Here c1
            // is the last cell of the run, hence the + 1 in the width.
            pixel_art::equal_runs(row, [&](std::size_t c0, std::size_t c1, std::uint8_t material) {
                const double left = (static_cast<double>(c0) - n) * px + x0;
                pixel_art::rectangle(layers_.colour(), left, top, left + static_cast<double>(c1 - c0 + 1) * px, top + px,
                                     colors_[material]);
            });
        }
    }
    double dx = 0.0;
    double dy = 0.0;
    double silhouette_y = y0;
    if (swimming) {
        // Under water the lift is left out and the offsets stay 0, so the silhouette lies at the
        // frog's own place.
        silhouette_y = std::floor(y * scale + 0.5) * px;
    } else {
        // The shadow moves away as the frog rises: at lift 1 its offset is 2.8 times the setting.
        const double lifted = 1.0 + 1.8 * v.lift;
        dx = std::floor(scale * settings.shadow.offset_x * lifted + 0.5) * px;
        dy = std::floor(scale * settings.shadow.offset_y * lifted + 0.5) * px;
    }
    for (int r = 0; r <= 2 * n; ++r) {
        const double top = (r - n) * px + silhouette_y + dy;
        const std::span<const std::uint8_t> row(&at(r, 0), side);
        pixel_art::filled_runs(row, [&](std::size_t c0, std::size_t c1) {
            const double left = (static_cast<double>(c0) - n) * px + x0 + dx;
            // White, because the colour and opacity come from the block passed to commit.
            pixel_art::rectangle(layers_.flat(), left, top, left + static_cast<double>(c1 - c0 + 1) * px, top + px,
                                 white);
        });
    }

    layers_.commit(
        frame.upload, basic::Block{{static_cast<float>(shadow_color_[0]), static_cast<float>(shadow_color_[1]),
                                    static_cast<float>(shadow_color_[2]), static_cast<float>(settings.shadow.opacity)}});

    using pass::DrawItem;
    using pass::PassId;
    frame.items.push_back(DrawItem{
        .payload = 1, .order = 3, .key2 = 15, .key3 = 43, .transparent = 1, .pass = PassId::Frog, .layer = 3});
    // Skipped while swimming, when the coloured layer was left empty above.
    if (!swimming) {
        frame.items.push_back(DrawItem{
            .payload = 0, .order = 6, .key2 = 14, .key3 = 42, .transparent = 0, .pass = PassId::Frog, .layer = 4});
    }
}

void FrogPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload& upload) {
    layers_.draw(payload, pass, upload, "frog");
}

} // namespace pond_render::passes::frog
