/*
 * Draws the goose and its shadow as rectangles on a grid of cells, each 1/scale pond points wide.
 * prepare blends the last two simulated poses, builds a Shape in pond points and lets class_at
 * give a class to the cells of a window round the goose. Further passes over classes_ add the eyes
 * and the shading, and runs of cells then become rectangles in layers_, once for the colours and
 * once, shifted, for the shadow. Each pass reads what the one before left, so their order matters.
 * draw only hands a queued payload back to layers_.
 */
#include "pond_render/passes/goose.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/pixel_art.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/math.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace pond_render::passes::goose {

namespace {

using pond_settings::convert::saturating_cast;
using pond_sim::math::Vec2;

constexpr int first_half_size = 74;
// The shadow's colour (linear) and opacity, as stored.
constexpr basic::Block shadow_block{{0.0030352699F, 0.024157632F, 0.019382361F, 0.32F}};
// The open mandibles spread by ±0.32 rad: its cosine and sine as stored.
constexpr double spread_cos = 0.9492354180824408;
constexpr double spread_sin = 0.31456656061611776;

// The grid is a square of side 2u, so u = 74 needs 148 * 148 = 21904 cells. A negative u counts as
// 0 and gives an empty grid.
std::size_t cells_for(int u) {
    const auto side = static_cast<std::size_t>(2 * std::max(u, 0));
    return side * side;
}
std::size_t body_limit(int u) { return 216 * static_cast<std::size_t>(2 * std::max(u, 0)); }
std::size_t shadow_limit(int u) { return 72 * static_cast<std::size_t>(2 * std::max(u, 0)); }

Vec2 dir(double angle) { return {std::cos(angle), std::sin(angle)}; }
Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double k, Vec2 a) { return {k * a.x, k * a.y}; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double lerp(double from, double to, double t) { return from + t * (to - from); }

// The squared distance from `k` to the segment from `a` to `e`.
double segment2(Vec2 k, Vec2 a, Vec2 e) {
    const Vec2 along = e - a;
    const double length2 = dot(along, along);
    // Clamping t keeps the nearest point on the segment, which gives thick lines round ends. A
    // segment of zero length would divide by 0, so its start is used.
    const double t = length2 == 0.0 ? 0.0 : std::clamp(dot(k - a, along) / length2, 0.0, 1.0);
    const Vec2 off = k - (a + t * along);
    return dot(off, off);
}

// The goose's shape in pond points, worked out once a frame.
struct Shape {
    Vec2 base, n1, n2, head; // neck base, its joints, the head's centre
    double neck_width2;
    double head_radius;
    double head_radius2;
    Vec2 bill_base, tip, tip_left, tip_right;
    double bill_width2;
    bool bill_open;
    Vec2 body_centre;
    double heading;
    double ahead, behind, half_width; // the body's half-lengths and half-width
};

// The first match wins, so the tests run from the top of the drawing down: bill, mouth, head and
// neck, body. A point outside all of them gets 0, which prepare treats as empty.
std::uint8_t class_at(const Shape& g, Vec2 k) {
    if (g.bill_open) {
        // The factor applies to a squared width, so an open mandible is sqrt(0.7), about 0.84
        // times, as thick as the closed bill.
        if (segment2(k, g.bill_base, g.tip_left) <= 0.7 * g.bill_width2) return Bill;
        if (segment2(k, g.bill_base, g.tip_right) <= 0.7 * g.bill_width2) return Bill;
        if (segment2(k, g.bill_base, g.tip) <= g.bill_width2) return Mouth;
    } else if (segment2(k, g.bill_base, g.tip) <= g.bill_width2) {
        return Bill;
    }
    const Vec2 from_head = k - g.head;
    if (dot(from_head, from_head) <= g.head_radius2) return Neck;
    if (segment2(k, g.base, g.n1) <= g.neck_width2 || segment2(k, g.n1, g.n2) <= g.neck_width2 ||
        segment2(k, g.n2, g.head) <= g.neck_width2) {
        return Neck;
    }
    const Vec2 from_body = k - g.body_centre;
    const double a = dot(from_body, dir(g.heading));
    // q is the place along the body's axis in half-lengths: 1 at the front end, -1 at the tail,
    // with a different length each way. At q = -1 the width below is half_width * 0.5.
    const double q = a >= 0.0 ? a / g.ahead : a / g.behind;
    // The body narrows to half its width at the tail.
    const double w = a >= 0.0 ? g.half_width : g.half_width * (1.0 + 0.5 * q);
    const double n = dot(from_body, {-std::sin(g.heading), std::cos(g.heading)});
    if (w > 0.0 && n * n / (w * w) + q * q <= 1.0) return Body;
    return 0;
}

} // namespace

GoosePass::GoosePass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : layers_(gpu, shared, upload, basic::pipelines[14], basic::pipelines[15], body_limit(first_half_size),
              shadow_limit(first_half_size)),
      classes_(cells_for(first_half_size)) {
    static_assert(basic::pipelines[14].material.label == "goose" &&
                  basic::pipelines[15].material.label == "goose shadow");
}

// Renews everything whose size depends on the scale. At scale 1.5 u_ is 111, so the grid has 222
// cells a side.
void GoosePass::resize_for(double scale) {
    scale_ = scale;
    u_ = saturating_cast<int>(std::ceil(first_half_size * scale));
    layers_.resize(body_limit(u_), shadow_limit(u_));
    classes_.assign(cells_for(u_), 0);
}

void GoosePass::prepare(pass::FrameInputs& frame) {
    if (!frame.view.goose) return;
    const auto& v = *frame.view.goose;
    const double alpha = std::clamp(frame.alpha, 0.0, 1.0);
    const double s = frame.scale;
    // Written as a negated equality, so that a NaN scale also counts as a change.
    if (!(s == scale_)) resize_for(s);
    const double d = 1.0 / s;

    // The view at this frame's point between two steps; the bill as it is.
    const Vec2 p = v.previous_position + alpha * (v.position - v.previous_position);
    // Takes the shorter way round when the heading wraps: from 3.0 to -3.0 the raw turn is -6.0,
    // and adding 2π leaves about 0.28. One correction is enough while the headings differ by less
    // than 3π.
    double turn = v.heading - v.previous_heading;
    if (turn > std::numbers::pi) {
        turn -= 2.0 * std::numbers::pi;
    } else if (turn < -std::numbers::pi) {
        turn += 2.0 * std::numbers::pi;
    }
    const double h = v.previous_heading + alpha * turn;
    const double stretch = lerp(v.previous_neck_stretch, v.neck_stretch, alpha);
    const double b1 = lerp(v.previous_neck_bends[0], v.neck_bends[0], alpha);
    const double b2 = lerp(v.previous_neck_bends[1], v.neck_bends[1], alpha);
    const double b3 = lerp(v.previous_neck_bends[2], v.neck_bends[2], alpha);
    const double head_size = lerp(v.previous_head_size, v.head_size, alpha);

    // The neck keeps the simulated goose's proportions; the whole drawing is
    // scaled to the drawn length g.
    const double length = v.length;
    const double g = std::clamp(length, shortest, longest);
    const double k = g / length;
    const double ch = std::cos(h);
    const double sh = std::sin(h);
    // Turns a point of the goose's own frame by the heading, scales it by k and moves it to p.
    // Only lengths in simulated units go through it; those given as a share of g are already in
    // drawn size and would be scaled twice.
    const auto place = [&](Vec2 own) { return p + k * Vec2{own.x * ch - own.y * sh, own.x * sh + own.y * ch}; };
    // The bends add up along the neck, each being relative to the segment before it. The last sum
    // also turns the head and bill.
    const double phi1 = b1;
    const double phi2 = b1 + b2;
    const double phi3 = b1 + b2 + b3;
    const double segment = 0.07 * length * stretch;
    const Vec2 base{0.13 * length, 0.0};
    const Vec2 n1 = base + segment * dir(phi1);
    const Vec2 n2 = n1 + segment * dir(phi2);
    const Vec2 head = n2 + segment * dir(phi3);

    Shape shape{};
    shape.base = place(base);
    shape.n1 = place(n1);
    shape.n2 = place(n2);
    shape.head = place(head);
    const double neck_width = 0.06 * g;
    shape.neck_width2 = neck_width * neck_width;
    shape.head_radius = std::clamp(head_size, 0.6, 1.3) * 0.1 * g;
    shape.head_radius2 = shape.head_radius * shape.head_radius;
    const double psi = h + phi3;
    const Vec2 facing = dir(psi);
    shape.bill_base = shape.head + 0.45 * shape.head_radius * facing;
    const double reach = 0.075 * g + shape.head_radius;
    shape.tip = shape.head + reach * facing;
    shape.tip_left = shape.head + reach * Vec2{facing.x * spread_cos - facing.y * spread_sin,
                                               facing.y * spread_cos + facing.x * spread_sin};
    shape.tip_right = shape.head + reach * Vec2{facing.x * spread_cos + facing.y * spread_sin,
                                                facing.y * spread_cos - facing.x * spread_sin};
    const double bill_width = 0.036 * g;
    shape.bill_width2 = bill_width * bill_width;
    shape.bill_open = v.bill_open > 0.5;
    shape.heading = h;
    shape.body_centre = p - 0.07 * g * dir(h);
    shape.ahead = 0.26 * g;
    shape.behind = 0.31 * g;
    shape.half_width = 0.19 * g;
    const int z = std::max(saturating_cast<int>(std::round(s)), 1); // an eye's side, in cells

    // The window round the goose, clipped to the grid: at small render scales
    // a long goose's window would reach past it.
    const int m = saturating_cast<int>(std::ceil(0.8 * g * s));
    // The cell that holds p becomes row and column u of the grid, so grid index i stands for pond
    // cell cx_ - u + i, and likewise for rows. The rectangles therefore stay on whole cells,
    // although the shape is tested at its exact place.
    cx_ = saturating_cast<int>(std::floor(s * p.x));
    cy_ = saturating_cast<int>(std::floor(s * p.y));
    const int u = u_;
    // With u = 74 and m = 40 the window runs from 33 to 114, both ends included. The passes below
    // read only these cells, which are classified anew each frame, so classes_ needs no clearing.
    const int first = std::max(u - m - 1, 0);
    const int last = std::min(u + m, 2 * u - 1);
    window_first_ = first;
    window_last_ = last;
    const auto side = static_cast<std::size_t>(2 * std::max(u, 0));
    const auto at = [&](int row, int column) -> std::uint8_t& {
        return classes_[static_cast<std::size_t>(row) * side + static_cast<std::size_t>(column)];
    };
    const auto inside = [&](int i) { return i >= first && i <= last; };

    for (int r = first; r <= last; ++r) {
        const double ky = (static_cast<double>(cy_) - u + r + 0.5) / s;
        for (int c = first; c <= last; ++c) {
            const double kx = (static_cast<double>(cx_) - u + c + 0.5) / s;
            at(r, c) = class_at(shape, {kx, ky});
        }
    }

    // Eyes: only on head or neck cells, so never on the bill or off the head.
    if (shape.head_radius >= 2.4) {
        const Vec2 eye_base = shape.head + 0.22 * shape.head_radius * facing;
        const Vec2 across{std::sin(psi), -std::cos(psi)};
        const Vec2 eyes[2] = {eye_base + 0.6 * shape.head_radius * across,
                              eye_base - 0.6 * shape.head_radius * across};
        // Centres a square of z by z cells on the eye: z = 3 covers -1 to 1, while z = 2 has no
        // middle cell and covers 0 to 1.
        const int before = (z - 1) / 2;
        for (const Vec2& eye : eyes) {
            const int column = saturating_cast<int>(std::floor(s * eye.x)) - cx_ + u;
            const int row = saturating_cast<int>(std::floor(s * eye.y)) - cy_ + u;
            for (int dr = -before; dr <= z - 1 - before; ++dr) {
                for (int dc = -before; dc <= z - 1 - before; ++dc) {
                    if (!inside(row + dr) || !inside(column + dc)) continue;
                    std::uint8_t& cell = at(row + dr, column + dc);
                    if (cell == Neck) cell = Eye;
                }
            }
        }
    }

    // Shade in place, from the bottom right: right and below are seen after
    // their own shading, left and above before theirs.
    for (int r = last; r >= first; --r) {
        for (int c = last; c >= first; --c) {
            std::uint8_t& cell = at(r, c);
            if (cell != Body && cell != Neck) continue;
            // The neighbours looked at are z cells away, so the shaded edge is z cells thick.
            // Beyond the window counts as empty.
            const std::uint8_t right = inside(c + z) ? at(r, c + z) : 0;
            const std::uint8_t below = inside(r + z) ? at(r + z, c) : 0;
            if (right == 0 || below == 0) {
                cell = Shade;
                continue;
            }
            if (cell != Body) continue;
            const bool left_neck = inside(c - z) && at(r, c - z) == Neck;
            const bool above_neck = inside(r - z) && at(r - z, c) == Neck;
            // A neck cell to the right or below that has already turned to Shade is no longer Neck
            // here, so it doesn't darken the body beside it. To the left and above the neck still
            // has its first class.
            if (right == Neck || below == Neck || left_neck || above_neck) cell = Shade;
        }
    }

    // Rounded to whole cells, so that the shadow keeps to the goose's grid: 3.2 cells become 3.
    // Downwards it moves by at least z cells, or it could vanish under a small goose.
    const double dx = std::floor(0.05 * g * s + 0.5) * d;
    const double dy = std::max(std::floor(0.09 * g * s + 0.5), static_cast<double>(z)) * d;
    layers_.clear();
    for (int r = first; r <= last; ++r) {
        const double y0 = (static_cast<double>(cy_) - u + r) * d;
        const double y1 = y0 + d;
        const std::span<const std::uint8_t> row(&at(r, first), static_cast<std::size_t>(last - first + 1));
        const double left = (static_cast<double>(cx_) - u + first) * d;
        // Runs include both ends, hence the + 1 in the widths: cells 4 to 6 make a rectangle 3
        // cells wide.
        pixel_art::equal_runs(row, [&](std::size_t j0, std::size_t j1, std::uint8_t c) {
            const double x0 = left + static_cast<double>(j0) * d;
            pixel_art::rectangle(layers_.colour(), x0, y0, x0 + static_cast<double>(j1 - j0 + 1) * d, y1, palette[c]);
        });
        // The shadow needs only filled or empty, not the classes. Its rectangles are plain white;
        // the colour and opacity go in with shadow_block at the commit.
        pixel_art::filled_runs(row, [&](std::size_t f, std::size_t l) {
            pixel_art::rectangle(layers_.flat(), left + static_cast<double>(f) * d + dx, y0 + dy,
                                 left + static_cast<double>(l + 1) * d + dx, y1 + dy, pixel_art::Rgb{1.0, 1.0, 1.0});
        });
    }

    layers_.commit(frame.upload, shadow_block);

    using pass::DrawItem;
    using pass::PassId;
    // The payload comes back in draw, which passes it to layers_. A frame without a goose has
    // returned before this and queues nothing.
    frame.items.push_back(DrawItem{
        .payload = 1, .order = 3, .key2 = 19, .key3 = 51, .transparent = 1, .pass = PassId::Goose, .layer = 3});
    frame.items.push_back(DrawItem{
        .payload = 0, .order = 5, .key2 = 18, .key3 = 50, .transparent = 0, .pass = PassId::Goose, .layer = 4});
}

void GoosePass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&,
                     const gpu::Upload& upload) {
    layers_.draw(payload, pass, upload, "goose");
}

} // namespace pond_render::passes::goose
