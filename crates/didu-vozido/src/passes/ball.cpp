/*
 * Draws the ball as flat-coloured rectangles on whole device pixels, with a shifted silhouette as
 * its shadow. prepare blends the last two simulation states, has sphere_class fill a square grid
 * of colour classes, turns each row's runs into rectangles, commits both layers and queues two
 * items; draw later issues the one its payload names. Class 0 means outside the ball, and other
 * classes index the palette from 1. The grid and the layer limits depend on the scale, so
 * resize_for must run before the grid is filled whenever the scale changes.
 */
#include "pond_render/passes/ball.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/pixel_art.hpp"
#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/life_ball.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace pond_render::passes::ball {

namespace {

// Half the grid's side at scale 1; resize_for multiplies it by the scale and rounds up.
constexpr int first_half_size = 17;
// The shadow's colour (linear) and opacity, as stored.
constexpr basic::Block shadow_block{{0.0030352699F, 0.024157632F, 0.019382361F, 0.36F}};

// A square with a middle cell: u = 17 gives 35 × 35 = 1225 cells. A negative u counts as 0, so one
// cell remains.
std::size_t cells_for(int u) {
    const auto side = static_cast<std::size_t>(2 * std::max(u, 0) + 1);
    return side * side;
}

// Room for ten rectangles in each of the 2u + 1 rows, at 18 values apiece. The shadow's limit
// below has one per row, which is as many as prepare emits.
std::size_t body_limit(int u) { return 18 * static_cast<std::size_t>(20 * std::max(u, 0) + 10); }
std::size_t shadow_limit(int u) { return 18 * static_cast<std::size_t>(2 * std::max(u, 0) + 1); }

// The shortest turn: from heading 3.0 to −3.0 the difference −6 becomes about 0.283, so the ball
// does not spin the long way round.
double wrap(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

} // namespace

// p and q are the place along and across the heading on a unit disc. The result is family plus
// shade, 1 … 12, with families starting at 1, 4, 7 and 10, so it never collides with the 0 of an
// empty cell.
std::uint8_t sphere_class(double p, double q, double h, const std::array<double, 9>& m) {
    const double c = std::cos(h);
    const double s = std::sin(h);
    const double z = std::sqrt(std::max(1.0 - p * p - q * q, 0.0));
    const double nx = p * c - q * s;
    const double ny = p * s + q * c;
    // The normal in the ball's own frame: against the columns of its orientation.
    const double e0 = nx * m[0] + ny * m[3] + z * m[6];
    const double e1 = nx * m[1] + ny * m[4] + z * m[7];
    const double e2 = nx * m[2] + ny * m[5] + z * m[8];
    constexpr double half_root2 = 0.7071067811865476;
    std::uint8_t family = 1;
    if (std::abs(e2) < 0.18 || std::abs(e2) > 0.96) {
        // This test comes first, so band and caps cover the lines that cross them.
        family = 10; // the band round the equator, the caps at both poles
    } else if (std::abs(e0) < 0.2 || std::abs(e1) < 0.2) {
        family = 4;
    } else if (std::abs((e1 - e0) * half_root2) < 0.14 || std::abs((e1 + e0) * half_root2) < 0.14) {
        family = 7;
    }
    // Lit from the upper left, towards the viewer.
    const double light = 0.72 * z - 0.42 * nx - 0.55 * ny;
    // The darkest shade is the default, and it also takes the limb where z < 0.22 unless the light
    // passes 0.9. The centre has light 0.72 and so shade 1; the highlight sits toward the upper
    // left.
    std::uint8_t shade = 0;
    if (light > 0.9) {
        shade = 2;
    } else if (light >= 0.08 && z >= 0.22) {
        shade = 1;
    }
    return static_cast<std::uint8_t>(family + shade);
}

BallPass::BallPass(const gpu::Gpu& gpu, const gpu::Shared& shared, const gpu::Upload& upload)
    : layers_(gpu, shared, upload, basic::pipelines[12], basic::pipelines[13], body_limit(first_half_size),
              shadow_limit(first_half_size)),
      classes_(cells_for(first_half_size)) {
    // The pipelines are picked by index, so this stops the build if the table is reordered.
    static_assert(basic::pipelines[12].material.label == "ball" &&
                  basic::pipelines[13].material.label == "ball shadow");
}

// A scale of 1.5 gives u_ = ceil(25.5) = 26. Layers and grid must be resized together, since
// prepare indexes the grid by u_.
void BallPass::resize_for(double scale) {
    scale_ = scale;
    u_ = pond_settings::convert::saturating_cast<int>(std::ceil(first_half_size * scale));
    layers_.resize(body_limit(u_), shadow_limit(u_));
    classes_.assign(cells_for(u_), 0);
}

void BallPass::prepare(pass::FrameInputs& frame) {
    if (!frame.view.ball) return;
    const auto& ball = *frame.view.ball;
    const double alpha = std::clamp(frame.alpha, 0.0, 1.0);
    const double s = frame.scale;
    if (s != scale_) resize_for(s);
    const double d = 1.0 / s;

    const double h = ball.previous_heading + alpha * wrap(ball.heading - ball.previous_heading);
    const double r = std::max(std::min(ball.radius, largest_radius), 1.0) * std::max(ball.scale, 0.0);
    // Negated so that a NaN radius is dropped along with a ball too small to see; no item is
    // queued then.
    if (!(r >= 0.6)) return;
    // Squared, so either sign of wobble shortens the ball along its heading and widens it across:
    // a wobble of 1 gives factors 0.76 and 1.14.
    const double w2 = ball.wobble * ball.wobble;
    const double a = (r + 0.4) * (1.0 - 0.24 * w2); // along the heading
    const double b = (r + 0.4) * (1.0 + 0.14 * w2); // across it

    // The orientation with this frame's share of the last step's roll.
    std::array<double, 9> m = ball.orientation;
    pond_sim::life_ball::rotate_orientation(m, ball.roll_axis.x, ball.roll_axis.y, alpha * ball.roll_angle);

    // The cap at u_ − 1 keeps the indices of cell inside the grid however large the ball is.
    const int reach =
        std::min(pond_settings::convert::saturating_cast<int>(std::ceil(std::max(a, b) * s)), u_ - 1);
    std::fill(classes_.begin(), classes_.end(), std::uint8_t{0});
    const auto side = static_cast<std::size_t>(2 * u_ + 1);
    const auto cell = [&](int i, int j) -> std::uint8_t& {
        return classes_[static_cast<std::size_t>(i + u_) * side + static_cast<std::size_t>(j + u_)];
    };
    const double ch = std::cos(h);
    const double sh = std::sin(h);
    for (int i = -reach; i <= reach; ++i) {
        const double y = i * d;
        for (int j = -reach; j <= reach; ++j) {
            const double x = j * d;
            const double p = (x * ch + y * sh) / a;
            const double q = (y * ch - x * sh) / b;
            if (p * p + q * q > 1.0) continue;
            cell(i, j) = sphere_class(p, q, h, m);
        }
    }

    // The centre on whole device pixels; the ball bobs half a point.
    const double bob = std::sin(ball.bob_phase);
    const double x = ball.previous_position.x + alpha * (ball.position.x - ball.previous_position.x);
    const double y = ball.previous_position.y + alpha * (ball.position.y - ball.previous_position.y) + 0.5 * bob;
    // Rounds to the nearest device pixel: x = 10.3 at scale 2 becomes 21 pixels, or 10.5. The
    // shadow's offset is rounded the same way, so both keep to one pixel grid.
    const double cx = std::floor(x * s + 0.5) * d;
    const double cy = std::floor(y * s + 0.5) * d;
    const double k = 1.0 + 0.3 * (0.5 * bob + 0.5);
    const double dx = std::floor(1.6 * k * s + 0.5) * d;
    const double dy = std::floor(2.6 * k * s + 0.5) * d;

    layers_.clear();
    for (int i = -reach; i <= reach; ++i) {
        const double y0 = cy + i * d;
        const double y1 = y0 + d;
        const std::span<const std::uint8_t> row(&cell(i, -reach), static_cast<std::size_t>(2 * reach + 1));
        int first = -1;
        int last = -1;
        // palette[c − 1] relies on the runs leaving out class 0. j1 is the run's last cell, hence
        // right + 1 for the far edge.
        pixel_art::equal_runs(row, [&](std::size_t j0, std::size_t j1, std::uint8_t c) {
            const int left = static_cast<int>(j0) - reach;
            const int right = static_cast<int>(j1) - reach;
            pixel_art::rectangle(layers_.colour(), cx + left * d, y0, cx + (right + 1) * d, y1, palette[c - 1]);
            if (first < 0) first = left;
            last = right;
        });
        if (first >= 0) {
            // One rectangle spans the row from its first to its last filled cell, so the
            // transparent shadow does not overlap itself within a row.
            pixel_art::rectangle(layers_.flat(), cx + first * d + dx, y0 + dy, cx + (last + 1) * d + dx, y1 + dy,
                                 pixel_art::Rgb{1.0, 1.0, 1.0});
        }
    }

    layers_.commit(frame.upload, shadow_block);

    using pass::DrawItem;
    using pass::PassId;
    frame.items.push_back(DrawItem{
        .payload = 1, .order = 3, .key2 = 17, .key3 = 47, .transparent = 1, .pass = PassId::Ball, .layer = 3});
    frame.items.push_back(DrawItem{
        .payload = 0, .order = 5, .key2 = 16, .key3 = 46, .transparent = 0, .pass = PassId::Ball, .layer = 4});
}

void BallPass::draw(std::uint32_t payload, WGPURenderPassEncoder pass, const gpu::Shared&, const gpu::Upload& upload) {
    layers_.draw(payload, pass, upload, "ball");
}

} // namespace pond_render::passes::ball
