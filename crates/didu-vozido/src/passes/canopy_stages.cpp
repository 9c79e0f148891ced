// The canopy painter's stages 3 … 18: the pond floor, the rocks and floating
// leaves, flowers, buds and raised leaves.

#include "passes/canopy_stages.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>

namespace pond_render::passes::canopy_bake {

using pond_settings::convert::saturating_cast;
using Rgb = std::array<double, 3>;

namespace {

constexpr double pi = std::numbers::pi;

double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }

// Takes t already in 0 … 1, so the callers in this file clamp first; outside that range the cubic
// turns back or overshoots. It is flat at both ends: t = 0.25 gives 0.0625 × 2.5 = 0.15625, and t
// = 0.5 gives 0.5.
double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

// t is not clamped: 0 gives a, 1 gives b, and anything beyond would run past them. Each channel is
// mixed on its own.
Rgb lerp(const Rgb& a, const Rgb& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}

Rgb times(const Rgb& c, double f) { return {c[0] * f, c[1] * f, c[2] * f}; }

// Channels stay on the 0 … 255 scale of the painter's colour field: 0x2F673A becomes 47, 103, 58.
Rgb rgb(std::uint32_t hex) {
    return {static_cast<double>((hex >> 16) & 0xFF), static_cast<double>((hex >> 8) & 0xFF),
            static_cast<double>(hex & 0xFF)};
}

// An angle brought into −π … π by whole turns.
double wrap(double a) {
    while (a > pi) a -= 2.0 * pi;
    while (a < -pi) a += 2.0 * pi;
    return a;
}

// A palette draw: one of the three stone colour pairs.
const std::array<std::uint32_t, 2>& palette(fine::Rng& rng) {
    // Takes one draw. A draw of 0.5 gives 1.5, cut to index 1; the min holds the index at 2 even
    // if the product came out as 3.
    return STONE_COLOURS[std::min<std::size_t>(fine::trunc_count(3.0 * rng.next()), 2)];
}

// The logical cell a position rounds to, when it lies inside the grid.
struct Cell {
    std::size_t x = 0;
    std::size_t y = 0;
};

// Cell centres lie on whole numbers, so cell 0 covers −0.5 … 0.5. With n = 480, 479.4 rounds to
// 479 and is taken, while 479.5 rounds to 480 and is refused. The negated test also refuses NaN,
// so the cast below sees a value that fits.
std::optional<std::size_t> axis_cell(double v, std::size_t n) {
    const double r = std::round(v);
    if (!(r >= 0.0) || r >= static_cast<double>(n)) return std::nullopt;
    return static_cast<std::size_t>(r);
}

std::optional<Cell> cell_of(const Sizes& s, double x, double y) {
    const std::optional<std::size_t> cx = axis_cell(x, s.w);
    const std::optional<std::size_t> cy = axis_cell(y, s.h);
    if (!cx || !cy) return std::nullopt;
    return Cell{*cx, *cy};
}

// The water field at a position, when it rounds into the grid.
std::optional<double> water_at(const Painter& p, double x, double y) {
    const std::optional<Cell> c = cell_of(p.sizes, x, y);
    // Outside the grid there is no water value, and the callers read that in two ways: clusters,
    // weeds and rocks give the attempt up, while floating leaves, raised leaves and free flowers
    // may stand there.
    if (!c) return std::nullopt;
    return p.water[c->y * p.sizes.w + c->x];
}

// A signed cell index, when it lies inside 0 … n − 1.
bool inside(std::int64_t v, std::size_t n) { return v >= 0 && static_cast<std::uint64_t>(v) < n; }

// The index stays signed so that a position left of or above the grid remains negative and weed_at
// drops it; an unsigned index could not tell it from a real cell.
std::int64_t signed_cell(double v) { return saturating_cast<std::int64_t>(std::round(v)); }

// The bounds of a box of cells floor(lo) … ceil(hi), clipped to 0 … n − 1;
// empty when first > last.
struct Range {
    // A fresh Range is empty (1 > 0), which lets clip return it untouched when the box misses the
    // grid.
    std::size_t first = 1;
    std::size_t last = 0;
};

// For example lo = −3.2, hi = 4.5 and n = 100 give a = −4 and b = 5, hence cells 0 … 5. A NaN
// bound fails the negated tests below and ends as an empty range.
Range clip(double lo, double hi, std::size_t n) {
    Range r;
    const double a = std::floor(lo);
    const double b = std::ceil(hi);
    if (!(b >= 0.0) || !(a <= static_cast<double>(n - 1))) return r;
    r.first = saturating_cast<std::size_t>(fine::fmax(a, 0.0));
    r.last = std::min(saturating_cast<std::size_t>(b), n - 1);
    return r;
}

} // namespace

// 3. Floor colour and depth.
void floor_colour_and_depth(Painter& p, fine::Crew& crew) {
    const Sizes& s = p.sizes;
    const double W = s.width;
    const double H = s.height;
    const double bank = 130.0 * s.scale;
    const double n = p.noise;
    // Each band writes depth and colour of its own rows and takes no draw, so the result does not
    // depend on how the rows are shared out. The three noise rows are made inside the band because
    // start() sets the row they are read at.
    crew.rows(s.h, 40 * s.w, [&](std::size_t first, std::size_t end) {
        // The three fbm fields, a row at a time.
        rows::FbmRow deep, patches, silt;
        for (std::size_t y = first; y < end; ++y) {
            const double fy = static_cast<double>(y);
            deep.start(0.7 * fy + 0.7 * n);
            patches.start(1.8 * fy + 0.7 * n);
            silt.start(0.9 * fy + 0.7 * n);
            for (std::size_t x = 0; x < s.w; ++x) {
                const double fx = static_cast<double>(x);
                const std::size_t i = y * s.w + x;
                // Distance to the nearest edge, as a share of the bank's width. Top and bottom
                // distances count 1.6 times, so the bank there is narrower: at scale 1 it is 130
                // points wide at the sides and 81.25 at the top and bottom.
                const double e =
                    clamp01(fine::fmin(fine::fmin(fx, W - fx), fine::fmin(1.6 * fy, 1.6 * (H - fy))) / bank);
                // e is 1, and so is its power, a bank's width from the edges.
                const double depth = fine::fmin(
                    fine::fmax((deep.at(0.7 * fx + 90.0 + n) - 0.5) * 0.45 +
                                   (e == 1.0 ? 1.0 : std::pow(e, 0.8)) * 0.45 + 0.15,
                               0.0),
                    1.0);
                // With the noise at its middle value of 0.5, depth is 0.15 at the edge and 0.6
                // past the bank. Halfway in, e = 0.5 gives 0.5^0.8 ≈ 0.574 and a depth of about
                // 0.41.
                p.depth[i] = depth;
                // Shallow floor is pale and deep floor darker, in full from a depth of 0.55 on. A
                // depth of 0.35 gives t = 0.5 and the colour 176, 171, 107.
                const double t = smoothstep(clamp01((depth - 0.15) / 0.4));
                Rgb c{196.0 - 40.0 * t, 188.0 - 34.0 * t, 124.0 - 34.0 * t};
                const double nb = patches.at(1.8 * fx + 20.0 + n);
                const double nc = silt.at(0.9 * fx + 400.0 + n);
                // The patch colour begins where the noise passes 0.45 and covers fully from 0.75.
                // The silt colour on the next line starts at 0.58 but stops at 55 %, so the floor
                // below it still shows.
                c = lerp(c, {124, 126, 72}, smoothstep(clamp01((nb - 0.45) / 0.3)));
                c = lerp(c, {85, 88, 58}, 0.55 * smoothstep(clamp01((nc - 0.58) / 0.12)));
                // Grain comes from a hash of the cell's indexes instead of the generator: it needs
                // no order between bands and leaves the draws of later stages where they are.
                const double g = lattice(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
                if (g < 0.07) {
                    c = times(c, 0.8);
                } else if (g > 0.96) {
                    c = times(c, 1.12);
                }
                p.colour[i] = c;
            }
        }
    });
}

namespace {

// One stone with its three draws taken, ready to paint.
struct StoneCall {
    Rgb light;
    Rgb dark;
    double cx, cy, r;
    // squash is the ratio of the short to the long axis, angle the turn in radians, and n shifts
    // the stone to its own part of the noise, which gives it its own outline.
    double squash, angle, n;
};

// The order squash, angle, n is part of the result: all stones share one stream, so one draw more,
// less or moved changes every value drawn after it. Painting takes no draws, which lets callers
// collect stones first and paint them later.
StoneCall draw_stone(fine::Rng& rng, std::uint32_t light, std::uint32_t dark, double cx, double cy, double r) {
    StoneCall call{rgb(light), rgb(dark), cx, cy, r, 0.0, 0.0, 0.0};
    call.squash = rng.range(0.65, 1.0);
    call.angle = rng.range(0.0, 6.28);
    call.n = rng.range(0.0, 50.0);
    return call;
}

// Paints a stone's cells of the rows first … end − 1.
void paint_stone(Painter& p, const StoneCall& call, std::size_t first, std::size_t end) {
    const double cx = call.cx;
    const double cy = call.cy;
    const double r = call.r;
    const double squash = call.squash;
    const double n = call.n;
    // The margin of 4 leaves room for the uneven outline and the shadow. With r = 10 the outline
    // reaches at most 11.5 and the shadow 13.5, inside the 14 visited.
    const Range xs = clip(cx - r - 4.0, cx + r + 4.0, p.sizes.w);
    Range ys = clip(cy - r - 4.0, cy + r + 4.0, p.sizes.h);
    // The test of end comes before end − 1 is formed below, which would wrap round for an end of
    // 0.
    if (xs.first > xs.last || ys.first > ys.last || end == 0) return;
    ys.first = std::max(ys.first, first);
    ys.last = std::min(ys.last, end - 1);
    if (ys.first > ys.last) return;
    const double ca = std::cos(call.angle);
    const double sa = std::sin(call.angle);
    // The normalised distance q of a point; inside when q ≤ 1.
    const auto q_of = [&](double dx, double dy) {
        // Turns the offset into the stone's own axes. Dividing v by squash then makes the ellipse
        // a circle: with r = 10 and squash = 0.65 the stone reaches about 6.5 across its short
        // axis.
        const double u = ca * dx + sa * dy;
        const double v = ca * dy - sa * dx;
        // The noise is read along a circle of radius 1.4 around (n, n), not along the angle
        // itself, so the outline meets itself without a step where theta jumps from π to −π.
        const double theta = std::atan2(v, u);
        return std::hypot(u, v / squash) /
               ((1.0 + 0.3 * (value_noise(n + 1.4 * std::cos(theta), n + 1.4 * std::sin(theta)) - 0.5)) * r);
    };
    // The outline noise scales the radius by 0.85 … 1.15, so a point well
    // inside or well outside that band needs no noise to be placed.
    const auto is_inside = [&](double dx, double dy) {
        const double u = ca * dx + sa * dy;
        const double v = ca * dy - sa * dx;
        const double len = std::hypot(u, v / squash);
        // Both limits lie 0.01 r outside the band the noise can reach, so these shortcuts give the
        // same answer as q_of and save its arc tangent and noise for most far and inner cells.
        if (len > 1.16 * r) return false;
        if (len < 0.84 * r) return true;
        return q_of(dx, dy) <= 1.0;
    };
    const std::size_t w = p.sizes.w;
    // The shadow first: cells outside whose point two up and left is inside.
    for (std::size_t y = ys.first; y <= ys.last; ++y) {
        const double dy = static_cast<double>(y) - cy;
        for (std::size_t x = xs.first; x <= xs.last; ++x) {
            const double dx = static_cast<double>(x) - cx;
            // The shadow darkens whatever colour is already there, floor or an earlier stone, and
            // falls to the lower right. It leaves rise alone, as a shadow does not lift the floor.
            if (!is_inside(dx, dy) && is_inside(dx - 2.0, dy - 2.0)) {
                p.colour[y * w + x] = times(p.colour[y * w + x], 0.72);
            }
        }
    }
    for (std::size_t y = ys.first; y <= ys.last; ++y) {
        const double dy = static_cast<double>(y) - cy;
        for (std::size_t x = xs.first; x <= xs.last; ++x) {
            const double dx = static_cast<double>(x) - cx;
            if (!is_inside(dx, dy)) continue;
            const double q = q_of(dx, dy);
            // Shade runs from 0, the light colour, to 1, the dark one. The centre gives 0.5; cells
            // to the right and below get darker, cells to the upper left lighter, and the rim adds
            // up to 0.35 from q = 0.6 outward.
            double s = clamp01(smoothstep(clamp01((q - 0.6) / 0.4)) * 0.35 + 0.6 * (0.55 * dx + 0.65 * dy) / r + 0.5);
            // Leaves five flat steps, 0, 0.25, 0.5, 0.75 and 1, instead of a smooth gradient: 0.6
            // becomes round(2.4) / 4 = 0.5.
            s = std::round(4.0 * s) / 4.0;
            Rgb c = lerp(call.light, call.dark, s);
            // After the rounding, s < 0.6 means the three lighter steps 0, 0.25 and 0.5, so the
            // green tint stays off the shaded side.
            if (s < 0.6 && fbm(3.0 * static_cast<double>(x) + 7.0 * n + p.noise,
                               3.0 * static_cast<double>(y) + 0.7 * p.noise) > 0.56) {
                c = lerp(c, {86, 118, 58}, 0.65);
            }
            // The hash wraps in 32 bits and depends on the cell alone, so a cell gets the same
            // grain in whichever band it is painted, and overlapping stones share one grain
            // pattern.
            std::uint32_t h = static_cast<std::uint32_t>(x) * 1124284179u + static_cast<std::uint32_t>(y) * 382889545u +
                              374761393u;
            h = (h ^ (h >> 13)) * 1274126177u;
            const double g = static_cast<double>(h ^ (h >> 16)) / 4294967296.0;
            if (g < 0.05) {
                c = times(c, 1.15);
            } else if (g > 0.95) {
                c = times(c, 0.85);
            }
            p.colour[y * w + x] = c;
            // Height falls from 1 at the centre to 0.4 at the outline. Where stones overlap the
            // higher one counts, while the colour above is the last stone's. compose later uses
            // rise to make the bed shallower, down to 0.35 of its depth where rise is 1.
            p.rise[y * w + x] = fine::fmax(p.rise[y * w + x], 1.0 - 0.6 * q);
        }
    }
}

// Paints stones in their order, band by band of rows on the crew: each cell
// sees the same stones in the same order as when they are painted one by one.
void paint_stones(Painter& p, const std::vector<StoneCall>& calls, fine::Crew& crew) {
    if (calls.empty()) return;
    // About a hundred cells of outline work per cell of a row.
    crew.rows(p.sizes.h, 100 * p.sizes.w * std::max<std::size_t>(1, calls.size() / 64), [&](std::size_t first, std::size_t end) {
        // The loop over stones runs inside each band, so a cell has one writer and sees the stones
        // in list order. Sharing out stones instead of rows would let two workers write the same
        // cell.
        for (const StoneCall& call : calls) paint_stone(p, call, first, end);
    });
}

} // namespace

// Paints one stone at once over the full height, on the calling thread. It takes the same three
// draws as the collected stones do.
void Painter::stone(std::uint32_t light, std::uint32_t dark, double cx, double cy, double radius) {
    paint_stone(*this, draw_stone(rng, light, dark, cx, cy, radius), 0, sizes.h);
}

// 4. Stone clusters at the edge of the open water.
void stone_clusters(Painter& p, Placed& placed, fine::Crew& crew) {
    std::vector<StoneCall> stones;
    const Sizes& s = p.sizes;
    const std::size_t most = fine::round_count(8.0 * s.area);
    const std::size_t attempts = fine::round_count(3000.0 * s.area);
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts && placed.clusters.size() < most; ++attempt) {
        // Both position draws are taken on every attempt, also one that is then refused. The
        // margin of 10 keeps cluster centres off the border, though their stones may still reach
        // past it and be clipped.
        const double px = 10.0 + rng.next() * (s.width - 20.0);
        const double py = 10.0 + rng.next() * (s.height - 20.0);
        const std::optional<double> water = water_at(p, px, py);
        // Only a band around the water's edge qualifies, from slightly under the mat to slightly
        // into the open. Written as a negated range so that NaN is refused too.
        if (!water || !(*water >= -0.15 && *water <= 0.4)) continue;
        // Kept for stage 5, which makes the water shallower around each of these centres.
        placed.clusters.push_back({px, py});
        // A draw below 1 gives 0 … 6, hence 5 … 11 larger stones. The 25 small ones follow in the
        // list and so are painted over them.
        const std::size_t n = fine::trunc_count(7.0 * rng.next()) + 5;
        for (std::size_t k = 0; k < n; ++k) {
            const double dx = rng.range(-18.0, 18.0);
            const double dy = rng.range(-11.0, 11.0);
            const double radius = rng.range(3.0, 10.0);
            const auto& colours = palette(rng);
            stones.push_back(draw_stone(rng, colours[0], colours[1], px + dx, py + dy, radius));
        }
        for (int k = 0; k < 25; ++k) {
            const double dx = rng.range(-24.0, 24.0);
            const double dy = rng.range(-16.0, 16.0);
            const double radius = rng.range(0.8, 1.8);
            const auto& colours = palette(rng);
            stones.push_back(draw_stone(rng, colours[0], colours[1], px + dx, py + dy, radius));
        }
    }
    // Stones change neither the water nor the depth that placing reads.
    paint_stones(p, stones, crew);
}

namespace {

// How far a cluster shallows the water: beyond this squared distance
// 1 − 0.6 × exp(−d² / 1352) is 1 exactly (0.6 × e^−38 is a third of half an
// ulp below 1), so cells further away keep their depth to the bit.
constexpr double shallows_reach2 = 38.0 * 1352.0;

} // namespace

// 5. Shallower water around the clusters.
void shallows_around_clusters(Painter& p, const Placed& placed, fine::Crew& crew) {
    if (placed.clusters.empty()) return;
    const Sizes& s = p.sizes;
    crew.rows(s.h, 4 * s.w, [&](std::size_t first, std::size_t end) {
        // One row of factors per band, reused for each row. Only cells lo … hi hold values for the
        // current row; the others may still hold those of an earlier one.
        std::vector<double> product(s.w);
        for (std::size_t y = first; y < end; ++y) {
            const double fy = static_cast<double>(y);
            // lo above hi marks a row that no cluster has touched yet.
            std::size_t lo = s.w;
            std::size_t hi = 0;
            for (const auto& [cx, cy] : placed.clusters) {
                const double dy2 = (fy - cy) * (fy - cy);
                if (!(dy2 <= shallows_reach2)) continue;
                // The row's chord of the disc, a cell wider on each side.
                const double half = std::sqrt(shallows_reach2 - dy2) + 1.0;
                const Range xs = clip(cx - half, cx + half, s.w);
                if (xs.first > xs.last) continue;
                if (lo > hi) {
                    lo = xs.first;
                    hi = xs.last;
                    std::fill(product.begin() + static_cast<std::ptrdiff_t>(lo),
                              product.begin() + static_cast<std::ptrdiff_t>(hi + 1), 1.0);
                }
                // Cells newly taken in start from a product of 1.
                for (std::size_t x = xs.first; x < lo; ++x) product[x] = 1.0;
                // Fills the gap between separate chords too. If the first cluster covers cells 10
                // … 20 and the next 30 … 40, cells 21 … 40 start at 1 here; the span becomes 10 …
                // 40 and cells 21 … 29 keep a factor of 1.
                for (std::size_t x = hi + 1; x <= xs.last; ++x) product[x] = 1.0;
                lo = std::min(lo, xs.first);
                hi = std::max(hi, xs.last);
                for (std::size_t x = xs.first; x <= xs.last; ++x) {
                    const double dx = static_cast<double>(x) - cx;
                    // A cluster leaves 0.4 of the depth at its centre and about 0.64 at a distance
                    // of 26, where d² = 676. Factors of overlapping clusters multiply.
                    product[x] *= 1.0 - 0.6 * std::exp(-((dx * dx + dy2) / 1352.0));
                }
            }
            // The depth is multiplied once, by the finished product of all clusters. A row left
            // with lo > hi is skipped.
            for (std::size_t x = lo; x <= hi && lo <= hi; ++x) p.depth[y * s.w + x] *= product[x];
        }
    });
}

// 6. Pebbles in the shallows.
void pebbles(Painter& p, fine::Crew& crew) {
    std::vector<StoneCall> stones;
    const Sizes& s = p.sizes;
    const std::size_t attempts = fine::round_count(700.0 * s.area);
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        // Unlike the cluster stage this cuts the position to a cell instead of rounding it, and
        // the bounds are tested before depth is indexed.
        const double u = rng.next() * s.width;
        const double v = rng.next() * s.height;
        const std::size_t cx = fine::trunc_count(u);
        const std::size_t cy = fine::trunc_count(v);
        if (cx >= s.w || cy >= s.h) continue;
        // This reads the depth that stage 5 has already reduced, so pebbles are likelier near
        // clusters. The next draw comes after this test: moving it ahead would take draws in deep
        // cells and shift the stream.
        if (!(p.depth[cy * s.w + cx] < 0.5)) continue;
        if (!(rng.next() < 0.5)) continue;
        const double radius = rng.range(0.7, 1.6);
        const auto& colours = palette(rng);
        stones.push_back(draw_stone(rng, colours[0], colours[1], u, v, radius));
    }
    // Stones leave the depth alone: the pebbles' test reads it unchanged.
    paint_stones(p, stones, crew);
}

namespace {

// Green stays as it is. With `divide` the same factors are taken out again, which lets boulders
// lift the tint, paint and put it back.
void scale_red_blue(Painter& p, double red, double blue, bool divide, fine::Crew& crew) {
    const Sizes& s = p.sizes;
    crew.rows(s.h, s.w, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first * s.w; i < end * s.w; ++i) {
            if (divide) {
                p.colour[i][0] /= red;
                p.colour[i][2] /= blue;
            } else {
                p.colour[i][0] *= red;
                p.colour[i][2] *= blue;
            }
        }
    });
}

} // namespace

// 7. The floor's green tint.
void tint_floor(Painter& p, fine::Crew& crew) { scale_red_blue(p, 0.74, 0.86, false, crew); }

namespace {

// Blends a weed colour into a cell with weight k and makes the water there
// shallower by `depth`; cells outside the grid are left alone.
void weed_at(Painter& p, std::int64_t x, std::int64_t y, const Rgb& c, double k, double depth) {
    if (!inside(x, p.sizes.w) || !inside(y, p.sizes.h)) return;
    const std::size_t i = static_cast<std::size_t>(y) * p.sizes.w + static_cast<std::size_t>(x);
    p.colour[i] = lerp(p.colour[i], c, k);
    // `depth` is a factor, not an amount, and repeated hits on a cell add up: two steps with
    // 0.7525 leave about 0.57 of the depth. Colour gathers in the same way through the blend
    // above.
    p.depth[i] *= depth;
}

// In radians, added to the direction of tufts and stems alike, so that all weeds lean the same
// way. Angle 0 points right and positive angles turn downward, as y grows downward.
constexpr double weed_lean = 0.34706160353949056;

// A tuft shares one base direction, and each of its 4 … 8 blades strays up to 0.45 radians from
// it. Blades are painted while they are drawn, on the calling thread, so their cells are blended
// in draw order.
void blade_tuft(Painter& p, double px, double py) {
    fine::Rng& rng = p.rng;
    const std::size_t n = fine::trunc_count(5.0 * rng.next()) + 4;
    const double base = rng.next() - 0.5 + weed_lean;
    const Rgb tip{98, 168, 122};
    for (std::size_t b = 0; b < n; ++b) {
        const double a = base + rng.range(-0.45, 0.45);
        const double L = rng.range(14.0, 34.0);
        const double curl = rng.range(1.5, 3.5);
        const double phase = rng.range(0.0, 6.28);
        const double sx = px + rng.range(-3.0, 3.0);
        const double sy = py + rng.range(-3.0, 3.0);
        const double d = rng.next();
        const Rgb c0{28.0 + d * 14.0, 90.0 + d * 20.0, 64.0 + d * 10.0};
        const double ca = std::cos(a);
        const double sa = std::sin(a);
        // Steps of half a point along the blade's axis leave no gaps. A blade of length 20 takes
        // steps of 0.025, about 40 of them, so most of its cells are blended more than once and
        // end stronger than a single weight k.
        const double step = 0.5 / L;
        for (double t = 0.0; t <= 1.0; t += step) {
            // The sway is a sideways offset, applied along (−sa, ca), at right angles to the
            // blade. The factor t holds the root in place and lets the offset grow to at most
            // `curl` at the tip.
            const double w = std::sin(1.6 * pi * t + phase) * curl * t;
            const double qx = sx + ca * L * t + w * -sa;
            const double qy = sy + sa * L * t + w * ca;
            const Rgb c = lerp(c0, tip, 0.55 * smoothstep(clamp01((t - 0.55) / 0.45)));
            const double k = (1.0 - 0.35 * t) * 0.55;
            const std::int64_t x = signed_cell(qx);
            const std::int64_t y = signed_cell(qy);
            weed_at(p, x, y, c, k, 1.0 - 0.55 * k);
            // The cell to the right makes the blade about two cells wide; from t = 0.75 on it
            // weighs much less, which thins the tip.
            const double k2 = t < 0.75 ? k * 0.85 : k * 0.4;
            weed_at(p, x + 1, y, c, k2, 1.0 - 0.55 * k2);
            // The factor follows the same rule as the others: 1 − 0.55 × 0.18 = 0.901. Change it
            // along with the weight.
            if (t > 0.3) weed_at(p, x, y - 1, tip, 0.18, 0.901);
        }
    }
}

void whorled_stem(Painter& p, double px, double py) {
    fine::Rng& rng = p.rng;
    const double a = rng.range(-0.8, 0.8) + weed_lean;
    const double L = rng.range(10.0, 22.0);
    const double d = rng.next();
    const Rgb c{47.0 + d * 29.0, 122.0 + d * 32.0, 76.0 + d * 16.0};
    const double ca = std::cos(a);
    const double sa = std::sin(a);
    // 26 points over a length of at most 22 lie less than a point apart, so the stem has no holes.
    for (int i = 0; i <= 25; ++i) {
        const double t = 0.04 * i;
        const double qx = px + L * ca * t + 1.2 * std::sin(5.0 * t);
        const double qy = py + L * sa * t;
        // 0.7525 is 1 − 0.55 × 0.45 and, for the whorls below, 0.8075 is 1 − 0.55 × 0.35: the
        // depth factor is tied to the blend weight.
        weed_at(p, signed_cell(qx), signed_cell(qy), c, 0.45, 0.7525);
        if (i % 3 != 0) continue;
        // The arms shrink from 2.6 at the root to 1.6 at the last whorl. Whole steps fit twice
        // while spread ≥ 2, so the whorls at i = 0 … 12 have arms of two cells and those from i =
        // 15 on have one.
        const double spread = (1.0 - 0.4 * t) * 2.6;
        if (!(spread >= 1.0)) continue;
        for (int j = 0; j < 6; ++j) {
            // Six arms at 60° apart; the term 2t turns each whorl a little against the one before.
            const double angle = j * pi / 3.0 + 2.0 * t;
            const double cj = std::cos(angle);
            const double sj = std::sin(angle);
            for (double s = 1.0; s <= spread; s += 1.0) {
                weed_at(p, signed_cell(qx + cj * s), signed_cell(qy + sj * s), c, 0.35, 0.8075);
            }
        }
    }
}

} // namespace

// 8. Water weeds at the edge of the open water.
void water_weeds(Painter& p) {
    const Sizes& s = p.sizes;
    const std::size_t attempts = fine::round_count(2600.0 * s.area);
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        const double px = rng.next() * s.width;
        const double py = rng.next() * s.height;
        const std::optional<double> water = water_at(p, px, py);
        if (!water || !(*water > -0.05 && *water < 0.6)) continue;
        // The draws for chance and kind are taken only where the water fits, so the number of
        // draws depends on the water field. Weeds change colour and depth but not water, so
        // earlier plants do not affect this test.
        if (!(rng.next() < 0.05)) continue;
        if (rng.next() < 0.68) {
            blade_tuft(p, px, py);
        } else {
            whorled_stem(p, px, py);
        }
    }
}

// 9. Rocks at the edge of the open water, in groups of two to four.
void place_rocks(Painter& p, Placed& placed) {
    const Sizes& s = p.sizes;
    const std::size_t attempts = fine::round_count(3000.0 * s.area);
    const std::size_t groups = fine::round_count(3.0 * s.area);
    fine::Rng& rng = p.rng;
    std::size_t made = 0;
    for (std::size_t attempt = 0; attempt < attempts && made < groups; ++attempt) {
        const double px = 20.0 + rng.next() * (s.width - 40.0);
        const double py = 20.0 + rng.next() * (s.height - 40.0);
        const std::optional<double> water = water_at(p, px, py);
        if (!water || !(*water >= -0.1 && *water <= 0.15)) continue;
        const std::size_t k = fine::trunc_count(3.0 * rng.next());
        {
            const double dx = rng.range(-9.0, 9.0);
            const double dy = rng.range(-7.0, 7.0);
            const double size = rng.range(7.0, 11.0);
            placed.items.push_back({px + dx, py + dy, size, 1});
        }
        // The loop includes k, which makes one to three smaller rocks beside the larger one above.
        // They enter the item list with rock = 1, so the leaves placed later keep clear of them.
        for (std::size_t j = 0; j <= k; ++j) {
            const double dx = rng.range(-9.0, 9.0);
            const double dy = rng.range(-7.0, 7.0);
            const double size = rng.range(4.0, 7.0);
            placed.items.push_back({px + dx, py + dy, size, 1});
        }
        ++made;
    }
    // When bake calls this stage the list holds just these rocks. The copy keeps the placement
    // order that boulders draws by, whatever draw_items later does to the item order.
    for (const Item& item : placed.items) {
        if (item.rock != 0) placed.rocks.push_back({item.x, item.y, item.size});
    }
}

// 10. Boulders under the rocks, from a generator stream of their own.
void boulders(Painter& p, const Placed& placed, fine::Crew& crew) {
    // Takes the tint of stage 7 off the whole floor, so that the boulders go onto untinted
    // colours. The last line of the function tints floor and boulders together; leaving out either
    // call would tint one part twice or not at all.
    scale_red_blue(p, 0.74, 0.86, true, crew);
    // The main stream is put aside and restored at the end, so however many draws the boulders
    // take, the leaves and flowers after them stay the same. The stream used here depends on the
    // seed alone.
    const fine::Rng resume = p.rng;
    p.rng = fine::Rng{(p.seed * 0x2C9277B5u) ^ 0x5BD1E995u};
    fine::Rng& rng = p.rng;
    const Sizes& s = p.sizes;
    constexpr std::uint32_t light = 0xE2DAC6;
    constexpr std::uint32_t dark = 0x8A8474;
    std::vector<StoneCall> stones;
    for (const Circle& rock : placed.rocks) {
        const double x = rock.x;
        const double y = rock.y;
        const double size = rock.radius;
        const double dx = rng.range(-0.15, 0.15) * size;
        const double dy = rng.range(-0.1, 0.2) * size;
        // At 1.4 times the rock's size this stone shows all around it. The 5 … 7 stones after it
        // sit on a ring flattened to 0.85 in y, and the last eight keep a small radius whatever
        // the rock's size.
        stones.push_back(draw_stone(rng, light, dark, x + dx, y + dy, 1.4 * size));
        const std::size_t n = fine::trunc_count(3.0 * rng.next()) + 5;
        for (std::size_t k = 0; k < n; ++k) {
            const double angle = rng.range(0.0, 6.28);
            const double distance = rng.range(1.3, 1.9) * size;
            const double radius = rng.range(0.4, 0.7) * size;
            stones.push_back(draw_stone(rng, light, dark, x + std::cos(angle) * distance,
                                        y + 0.85 * std::sin(angle) * distance, radius));
        }
        for (int k = 0; k < 8; ++k) {
            const double angle = rng.range(0.0, 6.28);
            const double distance = rng.range(1.5, 2.4) * size;
            const double radius = rng.range(0.8, 1.8);
            const auto& colours = palette(rng);
            stones.push_back(draw_stone(rng, colours[0], colours[1], x + std::cos(angle) * distance,
                                        y + 0.85 * std::sin(angle) * distance, radius));
        }
    }
    // The stones touch colour and rise, the shallows below only depth: the
    // two can go one after the other.
    paint_stones(p, stones, crew);
    for (const Circle& rock : placed.rocks) {
        const double x = rock.x;
        const double y = rock.y;
        const double size = rock.radius;
        // Shallower water around the rock: only cells with v < 9 change,
        // those within 3 √2 × 1.8 × size.
        const double spread = 2.0 * (1.8 * size) * (1.8 * size);
        // For a rock of size 10, spread is 648 and the reach 76.4 + 1.
        const double reach = std::sqrt(9.0 * spread) + 1.0;
        const Range xs = clip(x - reach, x + reach, s.w);
        const Range ys = clip(y - reach, y + reach, s.h);
        for (std::size_t cy = ys.first; cy <= ys.last && xs.first <= xs.last; ++cy) {
            for (std::size_t cx = xs.first; cx <= xs.last; ++cx) {
                const double ex = static_cast<double>(cx) - x;
                const double ey = static_cast<double>(cy) - y;
                const double v = (ex * ex + ey * ey) / spread;
                // Leaves 5 % of the depth at the rock's centre and about 65 % at v = 1. At the
                // cut-off of v = 9 the factor is already 0.9999, so no visible step forms there.
                if (v < 9.0) p.depth[cy * s.w + cx] *= 1.0 - 0.95 * std::exp(-v);
            }
        }
    }
    p.rng = resume;
    scale_red_blue(p, 0.74, 0.86, false, crew);
}

// The buckets cover the area with a margin on each side. buckets_ is sized from nx_ and ny_, so
// these must be declared before it in the class: members are set up in declaration order.
Neighbours::Neighbours(double width, double height)
    : nx_(saturating_cast<std::size_t>(std::ceil((width + 2.0 * margin) / side)) + 1),
      ny_(saturating_cast<std::size_t>(std::ceil((height + 2.0 * margin) / side)) + 1), buckets_(nx_ * ny_) {}

// Positions beyond the margin fall into the edge buckets. add and any_within share this mapping
// and it keeps the order of positions, so a circle far outside is still found.
std::size_t Neighbours::bucket(double v, std::size_t n) const {
    return std::min(saturating_cast<std::size_t>((v + margin) / side), n - 1);
}

// Each accepted circle has to be added here, as any_within knows no others. largest_ sets how far
// a search looks, so it has to be updated along with the bucket.
void Neighbours::add(double x, double y, double size) {
    buckets_[bucket(y, ny_) * nx_ + bucket(x, nx_)].push_back({x, y, size});
    largest_ = fine::fmax(largest_, size);
}

bool Neighbours::any_within(double x, double y, double size, double factor, bool strictly) const {
    // No circle lies further than (largest + size) × factor from (x, y) and
    // still within reach; one point more covers any rounding.
    const double reach = std::fabs((largest_ + size) * factor) + 1.0;
    const std::size_t x0 = bucket(x - reach, nx_);
    const std::size_t x1 = bucket(x + reach, nx_);
    const std::size_t y0 = bucket(y - reach, ny_);
    const std::size_t y1 = bucket(y + reach, ny_);
    for (std::size_t by = y0; by <= y1; ++by) {
        for (std::size_t bx = x0; bx <= x1; ++bx) {
            for (const Entry& e : buckets_[by * nx_ + bx]) {
                const double d = std::sqrt((x - e.x) * (x - e.x) + (y - e.y) * (y - e.y));
                // A factor below 1 allows overlap: sizes 16 and 12 at 0.82 need centres 22.96
                // apart, not 28. `strictly` decides whether a distance of exactly the limit counts
                // as too close.
                const double limit = (e.size + size) * factor;
                if (strictly ? d < limit : d <= limit) return true;
            }
        }
    }
    return false;
}

void scatter_items(Painter& p, std::vector<Item>& items, double lo, double hi, double count, double spacing) {
    const Sizes& s = p.sizes;
    const std::size_t attempts = fine::round_count(count * s.area);
    if (attempts == 0) return;
    Neighbours near(s.width, s.height);
    // Rocks and leaves of earlier size classes count as neighbours from the start.
    for (const Item& item : items) near.add(item.x, item.y, item.size);
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        // Each attempt takes these three draws and no more, whether it is refused or not, so the
        // stream ends at the same place however many leaves fit. The size comes first because the
        // position may lie up to half of it past the border.
        const double size = rng.range(lo, hi);
        const double x = rng.range(-size / 2.0, s.width + size / 2.0);
        const double y = rng.range(-size / 2.0, s.height + size / 2.0);
        const std::optional<double> centre = water_at(p, x, y);
        if (centre && *centre > -0.08) continue;
        bool open = false;
        // Eight points at 0.55 × size around the centre must not lie in open water, so a leaf may
        // overhang the edge a little but not float out. Points outside the grid do not count
        // against it.
        for (int k = 0; k < 8 && !open; ++k) {
            const double phi = k * pi / 4.0;
            const std::optional<double> ring =
                water_at(p, x + 0.55 * size * std::cos(phi), y + 0.55 * size * std::sin(phi));
            open = ring && *ring > 0.0;
        }
        if (open) continue;
        if (near.any_within(x, y, size, spacing, true)) continue;
        items.push_back({x, y, size, 0});
        near.add(x, y, size);
    }
}

// 11. Floating leaves in three size classes.
void floating_leaves(Painter& p, Placed& placed) {
    // The largest class goes first: each class is tested against those before it, so smaller
    // leaves fill the gaps between larger ones. In another order small leaves would take up the
    // room.
    scatter_items(p, placed.items, 14.0, 20.0, 2400.0, 0.82);
    scatter_items(p, placed.items, 8.0, 13.0, 3500.0, 0.78);
    scatter_items(p, placed.items, 4.0, 7.0, 3000.0, 0.76);
}

// 12. Where the raised leaves stand.
void place_raised_leaves(Painter& p, Placed& placed, std::size_t count) {
    const Sizes& s = p.sizes;
    const std::size_t wanted = fine::round_count(static_cast<double>(count) * s.area);
    const std::size_t attempts = fine::round_count(4000.0 * s.area);
    // Holds raised leaves alone, so these keep clear of one another but may stand over floating
    // leaves and rocks.
    Neighbours near(s.width, s.height);
    std::size_t made = 0;
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts && made < wanted; ++attempt) {
        const double size = rng.range(20.0, 30.0);
        const double x = rng.next() * s.width;
        const double y = rng.next() * s.height;
        const std::optional<double> water = water_at(p, x, y);
        // The limit of −0.25 lies deeper under the mat than the −0.08 of floating leaves, which
        // keeps the raised leaves back from the water's edge.
        if (water && !(*water < -0.25)) continue;
        if (near.any_within(x, y, size, 0.95, false)) continue;
        placed.raised.push_back({x, y, size});
        near.add(x, y, size);
        ++made;
    }
}

// 13. Specks of tiny floating plants over the mat.
void specks(Painter& p, fine::Crew& crew) {
    const Sizes& s = p.sizes;
    const fine::Grid& g = p.grid;
    // The chance of a speck in each cell has no draws in it: worked out on
    // the crew first, then the draws go cell by cell in order. NaN marks a
    // cell of open water, which takes no draw.
    std::vector<double> chance(s.w * s.h);
    const double n = p.noise;
    crew.rows(s.h, 20 * s.w, [&](std::size_t first, std::size_t end) {
        rows::FbmRow mat;
        for (std::size_t y = first; y < end; ++y) {
            mat.start(2.3 * static_cast<double>(y) + 0.7 * n);
            for (std::size_t x = 0; x < s.w; ++x) {
                const std::size_t i = y * s.w + x;
                const double f = p.water[i];
                if (!(f <= 0.02)) {
                    chance[i] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                // a goes from 0 at the water's edge, f = 0.02, to 1 at f = −0.35. Halfway, at f =
                // −0.165 with noise 0.5, the chance is 0.525 × 0.5 × 0.55 ≈ 0.14.
                const double a = clamp01((f - 0.02) / -0.37);
                const double noise = mat.at(2.3 * static_cast<double>(x) + 50.0 + n);
                chance[i] = (0.55 * noise + 0.25) * smoothstep(a) * 0.55;
            }
        }
    });
    static constexpr std::array<std::array<std::uint8_t, 3>, 4> colours{{
        {111, 192, 78},
        {138, 214, 96},
        {79, 158, 62},
        {91, 176, 74},
    }};
    // Fills the surface pixels of one logical cell with an opaque colour, replacing what was
    // there. The end edge is worked out as the next cell's start, so neighbouring cells neither
    // overlap nor leave a gap at finer detail. Leaves come in the next stage and cover the specks.
    const auto fill = [&](std::size_t x, std::size_t y, const std::array<std::uint8_t, 3>& c) {
        const std::size_t c0 = std::min(fine::cell_edge(static_cast<double>(x), g.sx), g.pw);
        const std::size_t c1 = std::min(fine::cell_edge(static_cast<double>(x + 1), g.sx), g.pw);
        const std::size_t r0 = std::min(fine::cell_edge(static_cast<double>(y), g.sy), g.ph);
        const std::size_t r1 = std::min(fine::cell_edge(static_cast<double>(y + 1), g.sy), g.ph);
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t col = c0; col < c1; ++col) {
                const std::span<std::uint8_t, 4> px = p.floating.pixel(g, col, r);
                px[0] = c[0];
                px[1] = c[1];
                px[2] = c[2];
                px[3] = 255;
            }
        }
    };
    fine::Rng& rng = p.rng;
    // This part stays on one thread and in row order: how many draws a cell takes depends on its
    // outcome, so each cell's draws depend on all cells before it.
    for (std::size_t y = 0; y < s.h; ++y) {
        for (std::size_t x = 0; x < s.w; ++x) {
            const double chance_here = chance[y * s.w + x];
            // True for NaN alone, the mark of open water.
            if (chance_here != chance_here) continue;
            if (!(rng.next() < chance_here)) continue;
            const auto& c = colours[std::min<std::size_t>(fine::trunc_count(4.0 * rng.next()), 3)];
            fill(x, y, c);
            // The draw stands before the bounds test, so it is taken in the last column too.
            // Swapping the two conditions would skip it there and shift all later draws. The row
            // below does the same, with a colour darkened to 85 %.
            if (rng.next() < 0.4 && x + 1 < s.w) fill(x + 1, y, c);
            if (rng.next() < 0.25 && y + 1 < s.h) {
                fill(x, y + 1,
                     {fine::channel(c[0] * 0.85), fine::channel(c[1] * 0.85), fine::channel(c[2] * 0.85)});
            }
        }
    }
}

void sort_by_depth(std::vector<Item>& items) {
    if (items.size() < 2) return;
    // The total order of doubles, as signed integers.
    const auto key = [](double v) {
        // A double of 0 or more keeps its bits, which already sort as integers. For a negative one
        // the shift gives a mask of 63 ones that flips all but the sign bit, so larger magnitudes
        // sort lower. NaN gets a place as well, which keeps the comparison consistent for the
        // sort.
        const auto bits = std::bit_cast<std::int64_t>(v);
        return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
    };
    // Larger items come first and are painted below smaller ones. The sort is stable, so equal
    // sizes keep their placement order and the picture does not vary between library versions.
    std::stable_sort(items.begin(), items.end(), [&](const Item& a, const Item& b) { return key(a.size) > key(b.size); });
}

// Gives the colour and opacity at an offset from the rock's centre, or nothing where it does not
// cover. With test_only it answers just whether the solid rock covers the point: the colour is
// left black and the rim does not count.
std::optional<fine::Sample> Painter::surface_rock_shape(const Rock& rock, bool test_only, double dx, double dy) {
    const double ca = std::cos(rock.angle);
    const double sa = std::sin(rock.angle);
    const double u = ca * dx + sa * dy;
    const double v = ca * dy - sa * dx;
    const double theta = std::atan2(v, u);
    const double n = rock.seed;
    const double q = std::hypot(u, v / rock.squash) /
                     ((1.0 + 0.28 * (value_noise(n + 1.5 * std::cos(theta), n + 1.5 * std::sin(theta)) - 0.5)) *
                      rock.radius);
    if (!(q <= 1.0)) {
        if (test_only) return std::nullopt;
        // Beyond the outline lies a rim of about 1.4 points, half see-through and broken up by
        // noise: with a radius of 7 it ends at q = 1.2. The callers' extra 2 points of size make
        // room for it.
        if (q < 1.0 + 1.4 / rock.radius && value_noise(3.0 * std::atan2(dy, dx) + n, 1.0) > 0.35) {
            return fine::Sample{rock.rim, 0.55};
        }
        return std::nullopt;
    }
    if (test_only) return fine::Sample{{0.0, 0.0, 0.0}, 1.0};
    double s = clamp01(smoothstep(clamp01((q - 0.55) / 0.45)) * 0.3 + 0.6 * (0.55 * dx + 0.65 * dy) / rock.radius + 0.5);
    s = std::round(4.0 * s) / 4.0;
    Rgb c = lerp(rock.lit, rock.dark, s);
    const double cx = rock.centre[0];
    const double cy = rock.centre[1];
    // The outer ring takes the edge colour and is left out of the moss test, so moss stays on the
    // inner part.
    if (q > 0.82) {
        c = lerp(c, rock.edge, 0.6);
    } else if (fbm(3.0 * (cx + dx) + n + rock.noise, 3.0 * (cy + dy)) > 0.58) {
        c = lerp(c, rock.moss, 0.6);
    }
    // Rounding to the logical cell gives all surface pixels of a cell the same grain. The cast
    // goes through a signed integer because a rock's edge can lie left of or above the grid; the
    // conversion to unsigned then wraps in a defined way.
    const auto ix = static_cast<std::uint32_t>(saturating_cast<std::int32_t>(std::round(cx + dx)));
    const auto iy = static_cast<std::uint32_t>(saturating_cast<std::int32_t>(std::round(cy + dy)));
    std::uint32_t h = ix * 1873806965u + iy * 2004795789u;
    h = (h ^ (h >> 13)) * 1274126177u;
    const double g = static_cast<double>(h ^ (h >> 16)) / 4294967296.0;
    if (g < 0.05) c = times(c, 1.12);
    return fine::Sample{c, 1.0};
}

namespace {

// Takes three draws, in this order. The colours are not set here and stay as Rock declares them.
Rock draw_rock(Painter& p, const Item& item) {
    Rock rock;
    rock.squash = p.rng.range(0.7, 0.95);
    rock.angle = p.rng.range(0.0, 6.28);
    rock.seed = p.rng.range(0.0, 50.0);
    rock.radius = item.size;
    rock.centre = {item.x, item.y};
    rock.noise = p.noise;
    return rock;
}

} // namespace

void Painter::surface_rock(const Item& item) {
    floating.shape(grid, draw_rock(*this, item), &Painter::surface_rock_shape, item.x, item.y, item.size + 2.0, 0.75);
}

namespace {

// A floating leaf: round, with a notch and a gently wavy edge.
struct Pad {
    double size;
    Rgb light;
    Rgb dark;
    double bright; // f
    // The direction of the cut in radians; `width` is half its opening angle at the leaf's edge.
    double notch;  // β
    double width;  // ω
    double phase;  // φ
    std::size_t veins;
};

std::optional<fine::Sample> pad_shape(const Pad& pad, bool test_only, double dx, double dy) {
    const double r = std::hypot(dx, dy);
    // The wavy outline stays within 1.035 × size: no angle needed beyond.
    if (r > 1.0351 * pad.size) return std::nullopt;
    const double theta = std::atan2(dy, dx);
    const double R = (1.0 + 0.035 * std::sin(5.0 * theta + pad.phase)) * pad.size;
    if (r > R) return std::nullopt;
    // The cut begins at 0.06 × size from the centre and widens from about 0.4 to 1 times `width`.
    // wrap is needed because notch runs to 6.28 and theta from −π: theta = −0.1 and notch = 6.2
    // differ by −6.3, which wraps to about −0.02 and lies in the cut.
    if (r > 0.06 * pad.size && std::fabs(wrap(theta - pad.notch)) < (0.6 * r / pad.size + 0.4) * pad.width) {
        return std::nullopt;
    }
    if (test_only) return fine::Sample{{0.0, 0.0, 0.0}, 1.0};
    const double g = clamp01(0.5 + (0.55 * dx + 0.65 * dy) * 0.5 / pad.size);
    Rgb c{};
    for (std::size_t k = 0; k < 3; ++k) c[k] = (pad.light[k] + g * (pad.dark[k] - pad.light[k])) * pad.bright;
    if (r > R - 1.1 && dx + dy > 0.0) c = times(c, 0.82);
    if (r > 0.12 * pad.size && r < 0.88 * pad.size) {
        const double n = static_cast<double>(pad.veins);
        for (std::size_t j = 0; j < pad.veins; ++j) {
            // The half step of π / n places the cut midway between two veins. With 8 veins they
            // stand 0.785 radians apart, the first 0.393 from the cut.
            const double direction = pad.notch + pi / n + 2.0 * pi * static_cast<double>(j) / n;
            // The angle times r is the distance along the arc, so a vein stays about one point
            // wide instead of fanning out.
            if (std::fabs(wrap(theta - direction)) * r < 0.5) {
                c = lerp(c, times(times(pad.dark, 0.86), pad.bright), 0.8);
                break;
            }
        }
    }
    return fine::Sample{c, 1.0};
}

} // namespace

namespace {

Pad draw_pad(fine::Rng& rng, const Item& item) {
    Pad leaf{};
    leaf.size = item.size;
    bool brown = false;
    // Only leaves below size 8 take this draw, and a brown leaf skips the colour draw below, so
    // the number of draws differs from leaf to leaf.
    if (item.size < 8.0) brown = rng.next() < 0.08;
    if (brown) {
        leaf.light = rgb(0x6A5638);
        leaf.dark = rgb(0x3C3022);
    } else {
        // Of the range 0 … 11, values below 6 give the first green, 6 … 9 the deep one and the
        // rest the third.
        const double k = 11.0 * rng.next();
        const bool green = k < 6.0;
        const bool deep = !green && k < 9.0;
        leaf.light = rgb(green ? 0x2F673A : deep ? 0x285C35 : 0x356E55);
        leaf.dark = rgb(green ? 0x164227 : deep ? 0x123A22 : 0x173F33);
    }
    leaf.bright = rng.range(0.9, 1.08);
    leaf.notch = rng.range(0.0, 6.28);
    leaf.width = rng.range(0.18, 0.3);
    leaf.phase = rng.range(0.0, 6.28);
    leaf.veins = fine::trunc_count(3.0 * rng.next()) + 7;
    return leaf;
}

// A rock or a floating leaf with its draws taken.
struct Drawn {
    // Points into the item list, so that list must not be sorted or resized while a Drawn is in
    // use. item->rock tells which of the two shapes below was filled in.
    const Item* item;
    Rock rock;
    Pad pad;
};

} // namespace

void Painter::pad(const Item& item) {
    floating.shape(grid, draw_pad(rng, item), &pad_shape, item.x, item.y, item.size, 0.72);
}

// 14. Rocks and floating leaves, the largest first. The draws go item by
// item; the painting, which draws nothing, then goes band by band of rows on
// the crew, every band painting the items in order.
void draw_items(Painter& p, Placed& placed, fine::Crew& crew) {
    // Must come before the loop: the draws follow the sorted order, and the pointers taken there
    // would name other items after a sort.
    sort_by_depth(placed.items);
    std::vector<Drawn> drawn;
    drawn.reserve(placed.items.size());
    for (const Item& item : placed.items) {
        Drawn d{&item, {}, {}};
        if (item.rock != 0) {
            d.rock = draw_rock(p, item);
        } else {
            d.pad = draw_pad(p.rng, item);
            // The leaves that may carry a flower or a bud. Stages 15 and 16 take theirs from this
            // list, so it has to be filled before them.
            if (item.size > 11.0) placed.large.push_back({item.x, item.y, item.size});
        }
        drawn.push_back(d);
    }
    const fine::Grid& g = p.grid;
    crew.rows(g.ph, 64 * g.pw, [&](std::size_t first, std::size_t end) {
        // Items are placed in logical points but the bands count surface rows, so the band's
        // bounds are divided by the grid's scale before the two are compared.
        const double top = static_cast<double>(first) / g.sy;
        const double bottom = static_cast<double>(end) / g.sy;
        for (const Drawn& d : drawn) {
            const Item& item = *d.item;
            // Leave out what cannot reach the band: a shape's pixels lie
            // within reach + 3 points of its centre, its shadow one more.
            const double reach = item.size + 8.0;
            if (item.y + reach < top || item.y - reach > bottom) continue;
            if (item.rock != 0) {
                p.floating.shape_rows(g, d.rock, &Painter::surface_rock_shape, item.x, item.y, item.size + 2.0, 0.75,
                                      first, end);
            } else {
                p.floating.shape_rows(g, d.pad, &pad_shape, item.x, item.y, item.size, 0.72, first, end);
            }
        }
    });
}

namespace {

struct Flower {
    double size;
    double rotation;
    bool white;
};

std::optional<fine::Sample> flower_shape(const Flower& f, bool test_only, double dx, double dy) {
    const double r = std::hypot(dx, dy);
    if (r > 1.0001 * f.size) return std::nullopt; // beyond the longest petal
    const double delta = std::atan2(dy, dx) - f.rotation;
    // |cos 4δ| peaks eight times per turn, which makes eight petals reaching from 0.42 to 1 times
    // the size. The inner ring is turned by π / 8, half a petal, so its tips show between the
    // outer ones, and reaches 0.68 times the size.
    const double outer = (0.42 + 0.58 * std::pow(std::fabs(std::cos(4.0 * delta)), 2.5)) * f.size;
    const double inner = (0.45 + 0.55 * std::pow(std::fabs(std::cos(4.0 * (delta + pi / 8.0))), 2.5)) * 0.68 * f.size;
    if (!(r <= fine::fmax(outer, inner))) return std::nullopt;
    if (test_only) return fine::Sample{{0.0, 0.0, 0.0}, 1.0};
    if (r < 0.2 * f.size) return fine::Sample{f.white ? Rgb{242, 194, 29} : Rgb{238, 154, 18}, 1.0};
    // The inner petals lie over the outer ones. Their outer quarter is mixed 60 % toward the
    // lighter colour.
    if (r < inner) {
        const double t = r / inner > 0.75 ? 0.6 : 0.0;
        return fine::Sample{f.white ? Rgb{255.0, 250.0 + 5.0 * t, 240.0 + 15.0 * t}
                                    : Rgb{255.0, 166.0 + 45.0 * t, 188.0 + 32.0 * t},
                            1.0};
    }
    // Runs from 0 at 40 % of the petal's radius to 0.6 at its tip, so the colour does not reach
    // the full mix: the red of a white flower ends at 217 + 38 × 0.6 = 239.8.
    const double e = fine::fmin(fine::fmax(r / outer - 0.4, 0.0), 1.0);
    return fine::Sample{f.white ? Rgb{217.0 + 38.0 * e, 212.0 + 38.0 * e, 198.0 + 42.0 * e}
                                : Rgb{226.0 + 29.0 * e, 102.0 + 64.0 * e, 138.0 + 50.0 * e},
                        1.0};
}

struct Bud {
    double length;
    double rotation;
};

std::optional<fine::Sample> bud_shape(const Bud& b, bool test_only, double dx, double dy) {
    const double cr = std::cos(b.rotation);
    const double sr = std::sin(b.rotation);
    const double u = cr * dx + sr * dy;
    const double v = cr * dy - sr * dx;
    const double l = b.length;
    // An ellipse with half axes l and 0.55 × l, so `length` is half the bud's full length. The
    // first test settles |u| > l before the root is taken.
    if (!(std::fabs(u) <= l) || !(std::fabs(v) <= 0.55 * l * std::sqrt(clamp01(1.0 - (u / l) * (u / l))))) {
        return std::nullopt;
    }
    if (test_only) return fine::Sample{{0.0, 0.0, 0.0}, 1.0};
    if (u < -0.35 * l) return fine::Sample{{61, 122, 66}, 1.0};
    // Behind −0.35 × l the bud is green. From there the pink stays at its darkest up to u = −0.2 ×
    // l and is lightest from about 0.63 × l to the tip.
    const double t = clamp01((u / l + 0.2) * 1.2);
    return fine::Sample{{226.0 + 29.0 * t, 122.0 + 72.0 * t, 152.0 + 56.0 * t}, 1.0};
}

struct RaisedLeaf {
    double size;
    double frill;  // p
    std::size_t veins;
    double offset; // o
};

std::optional<fine::Sample> raised_leaf_shape(const RaisedLeaf& leaf, bool test_only, double dx, double dy) {
    const double r = std::hypot(dx, dy);
    const double s = leaf.size;
    if (r > 1.0801 * s) return std::nullopt; // beyond the frilled edge
    const double theta = std::atan2(dy, dx);
    // Two waves of nine and four lobes share the phase `frill`. Together they add at most 0.05 +
    // 0.03, which is where the early limit of 1.08 × size comes from.
    const double R = (1.0 + 0.05 * std::sin(9.0 * theta + leaf.frill) + 0.03 * std::sin(4.0 * theta + 2.0 * leaf.frill)) * s;
    if (!(r <= R)) return std::nullopt;
    if (test_only) return fine::Sample{{0.0, 0.0, 0.0}, 1.0};
    const double g = clamp01(0.5 + (0.55 * dx + 0.65 * dy) * 0.5 / s);
    Rgb c{88.0 - 46.0 * g, 148.0 - 54.0 * g, 110.0 - 40.0 * g};
    // The lower right edge is lightened and, on the next line, the upper left one darkened, the
    // reverse of a floating leaf's rim, so the raised leaf looks cupped.
    if (dx + dy > 0.0 && r > 0.78 * R) c = lerp(c, {134, 184, 140}, 0.35 * smoothstep(clamp01((r / R - 0.78) / 0.22)));
    if (dx + dy < 0.0 && r > R - 1.1) c = times(c, 0.85);
    if (r < 0.12 * s) {
        const double k = r < 0.06 * s ? 0.6 : 0.0;
        return fine::Sample{{166.0 + 34.0 * k, 204.0 + 16.0 * k, 154.0 + 22.0 * k}, 1.0};
    }
    if (r < 0.92 * R) {
        const double n = static_cast<double>(leaf.veins);
        for (std::size_t j = 0; j < leaf.veins; ++j) {
            const double direction = leaf.offset + 2.0 * pi * static_cast<double>(j) / n;
            if (std::fabs(wrap(theta - direction)) * r < 0.5) {
                c = lerp(c, {166, 204, 154}, 0.35);
                break;
            }
        }
    }
    return fine::Sample{c, 1.0};
}

// Takes a leaf out of the large-leaf list with one draw: the last leaf moves
// into its place.
Circle take_leaf(fine::Rng& rng, std::vector<Circle>& leaves) {
    const std::size_t left = leaves.size();
    // The list must not be empty, as left − 1 would wrap; both callers test for that. With 5
    // leaves a draw of 0.5 picks index 2, and leaf 4 moves there. A leaf taken is gone from the
    // list, so a flower and a bud cannot land on the same one.
    const std::size_t index = std::min(left - 1, fine::trunc_count(static_cast<double>(left) * rng.next()));
    const Circle leaf = leaves[index];
    leaves[index] = leaves.back();
    leaves.pop_back();
    return leaf;
}

} // namespace

// Takes no draws; the caller names the layer. Flowers on leaves go to the floating layer, under
// the raised leaves, and free ones to the raised layer.
void Painter::flower(fine::Layer& layer, double x, double y, double size, double rotation, bool white) {
    layer.shape(grid, Flower{size, rotation, white}, &flower_shape, x, y, size, 0.8);
}

void Painter::bud(double x, double y, double length, double rotation) {
    floating.shape(grid, Bud{length, rotation}, &bud_shape, x, y, length, 0.8);
}

namespace {

RaisedLeaf draw_raised_leaf(fine::Rng& rng, double size) {
    RaisedLeaf leaf{};
    leaf.size = size;
    leaf.frill = rng.range(0.0, 6.28);
    leaf.veins = fine::trunc_count(4.0 * rng.next()) + 13;
    leaf.offset = rng.range(0.0, 6.0);
    return leaf;
}

} // namespace

void Painter::raised_leaf(double x, double y, double size) {
    raised.shape(grid, draw_raised_leaf(rng, size), &raised_leaf_shape, x, y, size, 0.68);
}

// 15. Flowers resting on large floating leaves.
void flowers_on_leaves(Painter& p, Placed& placed, std::size_t count) {
    const std::size_t flowers = fine::round_count(static_cast<double>(count) * p.sizes.area);
    fine::Rng& rng = p.rng;
    // Ends early when the large leaves run out, so a high count gives no more flowers than there
    // are leaves to hold them.
    for (std::size_t k = 0; k < flowers && !placed.large.empty(); ++k) {
        const Circle leaf = take_leaf(rng, placed.large);
        const double dx = rng.range(-3.0, 3.0);
        const double dy = rng.range(-3.0, 3.0);
        const double size = rng.range(6.0, 8.5);
        const bool white = rng.next() < 0.2857142857142857;
        const double rotation = rng.range(0.0, 6.28);
        p.flower(p.floating, leaf.x + dx, leaf.y + dy, size, rotation, white);
    }
}

// 16. Closed buds on the large leaves left.
void buds(Painter& p, Placed& placed) {
    const std::size_t count = fine::round_count(6.0 * p.sizes.area);
    fine::Rng& rng = p.rng;
    for (std::size_t k = 0; k < count && !placed.large.empty(); ++k) {
        const Circle leaf = take_leaf(rng, placed.large);
        // Offsets of up to half the radius in each direction put the bud's centre at most 0.71
        // radii from the leaf's, inside its outline.
        const double half = leaf.radius / 2.0;
        const double dx = rng.range(-half, half);
        const double dy = rng.range(-half, half);
        const double length = rng.range(3.0, 4.5);
        const double rotation = rng.range(0.0, 6.28);
        p.bud(leaf.x + dx, leaf.y + dy, length, rotation);
    }
}

// 17. The raised leaves, in placement order: the draws leaf by leaf, then the
// painting band by band of rows on the crew.
void raised_leaves(Painter& p, const Placed& placed, fine::Crew& crew) {
    std::vector<RaisedLeaf> leaves;
    leaves.reserve(placed.raised.size());
    // Keeps leaves[k] and placed.raised[k] a pair, which the painting below relies on. Each band
    // paints all leaves in this order, so where two overlap the later one lies on top in every
    // band.
    for (const Circle& leaf : placed.raised) leaves.push_back(draw_raised_leaf(p.rng, leaf.radius));
    if (leaves.empty()) return;
    const fine::Grid& g = p.grid;
    crew.rows(g.ph, 64 * g.pw, [&](std::size_t first, std::size_t end) {
        for (std::size_t k = 0; k < leaves.size(); ++k) {
            const Circle& at = placed.raised[k];
            p.raised.shape_rows(g, leaves[k], &raised_leaf_shape, at.x, at.y, at.radius, 0.68, first, end);
        }
    });
}

// 18. Pink flowers standing free over the mat.
void free_flowers(Painter& p) {
    const Sizes& s = p.sizes;
    // Counts attempts, not flowers: a refused position is not tried again, so fewer may appear. A
    // refused one also skips the draws for size and rotation.
    const std::size_t attempts = fine::round_count(3.0 * s.area);
    fine::Rng& rng = p.rng;
    for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
        const double x = 30.0 + rng.next() * (s.width - 60.0);
        const double y = 30.0 + rng.next() * (s.height - 60.0);
        const std::optional<double> water = water_at(p, x, y);
        if (water && !(*water < -0.1)) continue;
        const double size = rng.range(7.0, 9.0);
        const double rotation = rng.range(0.0, 6.28);
        // Goes onto the raised layer after the raised leaves of stage 17 and so lies over them,
        // and through that layer it also casts the soft shadow worked out in compose.
        p.flower(p.raised, x, y, size, rotation, false);
    }
}

} // namespace pond_render::passes::canopy_bake
