/*
 * Bakes an autumn pond from a seed into a floor texture with depth, a shade texture, a surface
 * layer of boulders and pads, and a sheet of floating leaves with their records. bake runs the
 * stages in a fixed order over one Painter, which holds the grids and the generator, and one
 * Placed, which carries what earlier stages put down to later ones. The drawing stages take their
 * numbers one after another from the painter's generator, so an added, dropped or moved draw
 * changes what follows. Work without draws is split by rows over a Crew. compose must come last,
 * as it moves the surface out of the painter.
 */
#include "pond_render/passes/autumn_bake.hpp"

#include "passes/canopy_stages.hpp"
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pond_render::passes::autumn_bake {

using canopy_bake::lattice;
using canopy_bake::value_noise;
namespace rows = canopy_bake::rows;
using pond_settings::convert::saturating_cast;

namespace {

double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }
// Eases 0 … 1 with a flat start and end: 0.25 gives 0.15625 and 0.5 gives 0.5. Outside that range
// the cubic runs away, so callers clamp first.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
double dist(double ax, double ay, double bx, double by) { return std::hypot(ax - bx, ay - by); }

// Sizes beyond 32 bits stop at the largest value instead of wrapping to a small one.
std::uint32_t u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The cells lo … hi (inclusive) of an axis of n cells between floor(a) and
// ceil(b); empty when lo > hi.
struct Range {
    std::size_t lo = 1;
    std::size_t hi = 0;
};
Range cells(double a, double b, std::size_t n) {
    const double lo = std::floor(a);
    const double hi = std::ceil(b);
    // Written as a negated test so that a NaN bound also gives the empty range. On an axis of 10
    // cells, -5 … -2 lies wholly outside and comes back empty, while -1.5 … 3.2 is cut to the
    // cells 0 … 4.
    if (!(lo <= static_cast<double>(n) - 1.0 && hi >= 0.0 && lo <= hi)) return {};
    return {saturating_cast<std::size_t>(fine::fmax(lo, 0.0)),
            saturating_cast<std::size_t>(fine::fmin(hi, static_cast<double>(n) - 1.0))};
}

// The cell of a point rounded, when it lies in the grid.
std::optional<std::size_t> cell_at(const fine::Grid& g, double x, double y) {
    const double cx = std::round(x);
    const double cy = std::round(y);
    // Tested as doubles before the casts, because casting a negative or NaN value to an unsigned
    // type is undefined. Halves round away from zero: -0.4 still falls in cell 0, but -0.5 and g.w
    // - 0.5 fall outside.
    if (!(cx >= 0.0 && cy >= 0.0 && cx < static_cast<double>(g.w) && cy < static_cast<double>(g.h))) return std::nullopt;
    return static_cast<std::size_t>(cy) * g.w + static_cast<std::size_t>(cx);
}

// A patch moved `pull` of its distance toward its nearest edge (the first of
// left, right, top, bottom on a tie).
void pull_to_edge(double& x, double& y, double W, double H, double pull) {
    // min_element returns the first of equal values, so the order of this list is the tie rule. In
    // a pond of 400 × 300 with pull 0.3, the point (50, 100) is nearest the left edge and moves to
    // x = 35. A point outside has a negative distance and moves back toward the edge: x = -10
    // becomes -7.
    const std::array<double, 4> d{x, W - x, y, H - y};
    const std::size_t k = static_cast<std::size_t>(std::min_element(d.begin(), d.end()) - d.begin());
    if (k == 0) x -= pull * d[0];
    if (k == 1) x += pull * d[1];
    if (k == 2) y -= pull * d[2];
    if (k == 3) y += pull * d[3];
}

// A round patch of radius R about (x, y); a and b shift its noise along x and y, so that patches
// do not share one outline.
struct Litter {
    double x, y, R, a, b;
};
// R is the radius down the pond and s the stretch across it, so the patch is about s × R wide to
// each side. phase moves the noise that makes its edge uneven.
struct Lily {
    double x, y, R, s, phase;
};
struct Pad {
    double x, y, r;
};
// Here a is the radius and b the stretch across, unlike in Litter, where a and b are noise
// offsets.
struct Clump {
    double x, y, a, b, phase;
};
// Radius R about (x, y), with pa and pb as the noise offsets along x and y.
struct Drift {
    double x, y, R, pa, pb;
};

// What the stages place, in creation order.
struct Placed {
    // Kept past stage 2 because lily_patches stays clear of these points.
    std::vector<Point> shallows;
    std::vector<Boulder> boulders;
    std::vector<Lily> lilies;
    std::vector<Pad> pads;
    std::vector<Clump> clumps;
    std::vector<Drift> drifts;
    std::vector<Point> leaves;
    // Runs from 0 to 1 and sets how readily sunken_leaves accepts a leaf in a cell.
    fine::Field litter; // M
    std::vector<std::uint8_t> lily; // G: 1 inside a lily patch, else 0
    // A weight, not a probability: clumps raise it above 1, and place_floating_leaves scales it
    // before holding it against a draw.
    fine::Field density; // D
};

// Stage 1: the floor's colour and depth, no draws.
void floor_colour_and_depth(Painter& p, fine::Crew& crew) {
    const std::size_t w = p.grid.w;
    const double W = p.width;
    const double H = p.height;
    const double off = p.off;
    crew.rows(p.grid.h, 40 * w, [&](std::size_t first, std::size_t end) {
        // The three noises a row at a time: the same numbers as fbm.
        rows::FbmRow deep, dark, mud_noise;
        for (std::size_t yi = first; yi < end; ++yi) {
            const double y = static_cast<double>(yi);
            deep.start(0.7 * off + 0.7 * y);
            dark.start(1.4 * y + 0.7 * off);
            mud_noise.start(0.7 * off + 0.8 * y);
            for (std::size_t xi = 0; xi < w; ++xi) {
                const double x = static_cast<double>(xi);
                // Nearness to the edge, from 0 at the shore to 1 inland. Vertical distances count
                // 1.6 times, so the shallow band is 130 points wide at the sides but 130 / 1.6 =
                // 81.25 at the top and bottom.
                const double e = clamp01(fine::fmin(fine::fmin(x, W - x), fine::fmin(1.6 * y, 1.6 * (H - y))) / 130.0);
                // Most of the pond lies 130 points or more from its edges,
                // where e is 1 and so is its power.
                const double base = (e == 1.0 ? 1.0 : std::pow(e, 0.8)) * 0.4 + 0.32;
                const std::size_t i = yi * w + xi;
                // base runs from 0.32 at the shore to 0.72 inland; the noise shifts it up or down
                // around its middle value of 0.5.
                p.depth[i] = clamp01((deep.at(0.7 * x + 90.0 + off) - 0.5) * 0.4 + base);
                p.rock_cover[i] = 0.0;
                p.leaf_cover[i] = 0.0;
                // Noise of 0.3 or less leaves the base colour and 0.6 or more darkens it fully,
                // from 92 to 74 in the first channel. The mud below is then mixed over this by at
                // most 0.7.
                const double k1 = smooth(clamp01((dark.at(1.4 * x + 20.0 + off) - 0.3) / 0.3));
                const double k2 = smooth(clamp01((mud_noise.at(0.8 * x + 400.0 + off) - 0.5) / 0.2)) * 0.7;
                Colour c{92.0 - 18.0 * k1, 90.0 - 18.0 * k1, 82.0 - 16.0 * k1};
                const Colour mud{58, 58, 54};
                for (std::size_t k = 0; k < 3; ++k) c[k] = c[k] + (mud[k] - c[k]) * k2;
                const double v = lattice(static_cast<std::uint32_t>(xi), static_cast<std::uint32_t>(yi));
                // Grain of single cells: values under 0.1 darken the cell, values over 0.95
                // brighten it, and the rest leave it alone. The value depends on the cell's
                // position, so it is the same for whichever thread paints the row.
                const double f = v < 0.1 ? 0.82 : v > 0.95 ? 1.12 : 1.0;
                if (f != 1.0) c = {c[0] * f, c[1] * f, c[2] * f};
                p.colour[i] = c;
            }
        }
    });
}

// A pale fleck of silt at the cell (cx, cy) of the floor, when the cell and
// its neighbours right and below lie in the pond; its last draws taken only
// then.
} // namespace

void Painter::fleck(double cx, double cy) {
    Painter& p = *this;
    const double x = std::round(cx);
    const double y = std::round(cy);
    // The limit is 2 short of the size because the writes below reach i + 1 and i + p.grid.w. In
    // the last column the first would land in the next row, and in the last row the second would
    // run past the end.
    if (!(x >= 0.0 && y >= 0.0 && x <= p.width - 2.0 && y <= p.height - 2.0)) return;
    const std::size_t i = static_cast<std::size_t>(y) * p.grid.w + static_cast<std::size_t>(x);
    const double d3 = p.rng.next();
    const Colour c{122.0 - 44.0 * d3, 120.0 - 44.0 * d3, 110.0 - 40.0 * d3};
    p.colour[i] = c;
    // The right neighbour takes a dimmer copy of the fleck when the draw allows, whereas the cell
    // below keeps its own colour and is darkened like a small shadow.
    if (p.rng.next() < 0.6) p.colour[i + 1] = {c[0] * 0.85, c[1] * 0.85, c[2] * 0.85};
    Colour& below = p.colour[i + p.grid.w];
    below = {below[0] * 0.82, below[1] * 0.82, below[2] * 0.82};
}

namespace {

// depth ← depth × (1 − strength × exp(−d² / spread)) over the cells of the
// box around (cx, cy).
void dip(Painter& p, double cx, double cy, double reach, double strength, double spread) {
    const Range xs = cells(cx - reach, cx + reach, p.grid.w);
    const Range ys = cells(cy - reach, cy + reach, p.grid.h);
    for (std::size_t y = ys.lo; y <= ys.hi && xs.lo <= xs.hi; ++y) {
        for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
            const double dx = static_cast<double>(x) - cx;
            const double dy = static_cast<double>(y) - cy;
            double& d = p.depth[y * p.grid.w + x];
            // A strength below 1 keeps the factor positive, so overlapping dips multiply and bring
            // the depth closer to 0 without crossing it.
            d = d * (1.0 - strength * std::exp(-(dx * dx + dy * dy) / spread));
        }
    }
}

// Stage 2.
void shallows(Painter& p, Placed& placed) {
    // p.area is 1 for a pond of 480 × 300 points, which asks for 3 places here. The lower limit of
    // 1 keeps a small pond from having none.
    const std::size_t n = std::max<std::size_t>(1, fine::round_count(3.0 * p.area));
    // Places must lie more than 150 points apart, which a small pond may not have room for. The
    // attempt limit ends the search then, and fewer than n is accepted.
    for (int attempt = 0; attempt < 500 && placed.shallows.size() < n; ++attempt) {
        const double x = 60.0 + p.rng.next() * (p.width - 120.0);
        const double y = 50.0 + p.rng.next() * (p.height - 100.0);
        const bool apart = std::all_of(placed.shallows.begin(), placed.shallows.end(),
                                       [&](const Point& s) { return dist(x, y, s.x, s.y) > 150.0; });
        if (apart) placed.shallows.push_back({x, y});
    }
    for (const Point& s : placed.shallows) {
        for (int k = 0; k < 30; ++k) {
            const double theta = 6.28 * p.rng.next();
            // The square root spreads the flecks evenly over the disc's area; a plain draw would
            // crowd them at the centre.
            const double rho = 34.0 * std::sqrt(p.rng.next());
            p.fleck(s.x + 1.3 * rho * std::cos(theta), s.y + rho * std::sin(theta));
        }
        // One or two large rocks, then four to eight small ones in a ring around them.
        const std::size_t big = fine::trunc_count(std::floor(2.0 * p.rng.next())) + 1;
        for (std::size_t k = 0; k < big; ++k) {
            // The draws are taken in statements of their own because C++ leaves the order of
            // evaluating function arguments open. Inside the call, the same seed could give
            // another picture with another compiler.
            const double d1 = p.rng.next();
            const double d2 = p.rng.next();
            const double d3 = p.rng.next();
            p.sunk_rock(s.x + 20.0 * d1 - 10.0, s.y + 12.0 * d2 - 6.0, 10.0 + 5.0 * d3);
        }
        const std::size_t small = fine::trunc_count(std::floor(5.0 * p.rng.next())) + 4;
        for (std::size_t k = 0; k < small; ++k) {
            const double theta = 6.28 * p.rng.next();
            const double rho = 10.0 + 16.0 * p.rng.next();
            const double size = 3.5 + 4.0 * p.rng.next();
            p.sunk_rock(s.x + 1.3 * rho * std::cos(theta), s.y + rho * std::sin(theta), size);
        }
        // At the centre the depth drops to 45 %, and 110 points away the factor is already about
        // 0.997, so the box ends without a visible step.
        dip(p, s.x, s.y, 110.0, 0.55, 2312.0);
    }
}

// Stage 3.
void litter_patches(Painter& p, Placed& placed, fine::Crew& crew) {
    const std::size_t n = std::max<std::size_t>(1, fine::round_count(7.0 * p.area));
    std::vector<Litter> patches;
    for (int attempt = 0; attempt < 4000 && patches.size() < n; ++attempt) {
        const double x = 20.0 + p.rng.next() * (p.width - 40.0);
        const double y = 20.0 + p.rng.next() * (p.height - 40.0);
        const double R = 24.0 + 22.0 * p.rng.next();
        // Circles of radius R may not overlap. A rejected candidate has used three draws and an
        // accepted one uses five, so this test also steers the numbers that later candidates get.
        const bool near = std::any_of(patches.begin(), patches.end(),
                                      [&](const Litter& o) { return dist(x, y, o.x, o.y) < o.R + R; });
        if (near) continue;
        const double a = 999.0 * p.rng.next();
        const double b = 999.0 * p.rng.next();
        patches.push_back({x, y, R, a, b});
    }
    // Cells that no patch reaches keep this 0.
    placed.litter.assign(p.grid.w * p.grid.h, 0.0);
    // No draws: the rows go to the crew, each cell taking the patches in
    // their order.
    crew.rows(p.grid.h, 4 * p.grid.w, [&](std::size_t first, std::size_t end) {
        rows::FbmRow noise; // fbm a row at a time
        for (const Litter& l : patches) {
            // The noise may push a patch beyond its radius, so the box is larger than R. With the
            // 1.25 stretch across, its sides and its top and bottom all lie at r = 1.6 R.
            const Range xs = cells(l.x - 2.0 * l.R, l.x + 2.0 * l.R, p.grid.w);
            const Range ys = cells(l.y - 1.6 * l.R, l.y + 1.6 * l.R, p.grid.h);
            // The patch's rows are cut to the crew's share first … end, so two threads do not
            // write the same cell.
            for (std::size_t y = std::max(ys.lo, first); y <= ys.hi && y < end && xs.lo <= xs.hi; ++y) {
                const double py = static_cast<double>(y);
                noise.start(1.5 * py + l.b);
                for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
                    const double px = static_cast<double>(x);
                    const double r = std::hypot((px - l.x) / 1.25, py - l.y);
                    // With the noise at its middle value of 0.5, the centre gives 1.2 / 0.3 = 4,
                    // clamped to 1, and r = R gives 0. Other noise values move that border in or
                    // out.
                    const double t = smooth(
                        clamp01(((noise.at(1.5 * px + l.a) - 0.5) * 1.6 + (1.0 - r / l.R) * 1.2) / 0.3));
                    double& m = placed.litter[y * p.grid.w + x];
                    // Where boxes overlap, the stronger patch wins, which keeps the field within 0
                    // … 1 as a sum would not.
                    m = fine::fmax(m, t);
                }
            }
        }
    });
}

// The kind of a leaf from one draw d: 0 when 10 d < 8, 1 below 9, else 2.
int leaf_kind(double d) { return 10.0 * d < 8.0 ? 0 : 10.0 * d < 9.0 ? 1 : 2; }

// Stage 4.
void sunken_leaves(Painter& p, const Placed& placed) {
    // The target is the wanted number of leaves; the far larger attempt limit is needed because
    // most of a pond without litter turns candidates away.
    const std::size_t target = std::max<std::size_t>(1, fine::round_count(900.0 * p.area));
    const std::size_t attempts = std::max<std::size_t>(1, fine::round_count(80000.0 * p.area));
    std::size_t count = 0;
    for (std::size_t attempt = 0; attempt < attempts && count < target; ++attempt) {
        // Candidates reach 4 points past each side, so that leaves can be cut by the border. Those
        // whose cell lies outside get the bare-floor chance of 0.02.
        const double x = p.rng.next() * (p.width + 8.0) - 4.0;
        const double y = p.rng.next() * (p.height + 8.0) - 4.0;
        const double d3 = p.rng.next();
        const std::optional<std::size_t> at = cell_at(p.grid, x, y);
        const double chance = at ? 0.98 * placed.litter[*at] + 0.02 : 0.02;
        // A full litter cell has a chance of 1 and a bare one 0.02. Size, kind and angle are drawn
        // after this test, so a rejected candidate costs three draws and an accepted one six.
        if (!(d3 <= chance)) continue;
        const double size = 3.8 + 1.8 * p.rng.next();
        const int kind = leaf_kind(p.rng.next());
        const double angle = 6.28 * p.rng.next();
        p.leaf(Lying::sunken, kind, x, y, size, angle);
        ++count;
    }
}

// Stage 5.
void shore_boulders(Painter& p, Placed& placed) {
    const double W = p.width;
    const double H = p.height;
    // Positions on the shore are distances along the pond's outline, and this is its full length.
    const double P = 2.0 * (W + H);
    std::vector<double> anchors;
    for (int attempt = 0; attempt < 200 && anchors.size() < 3; ++attempt) {
        const double pos = p.rng.next() * P;
        const bool apart = std::all_of(anchors.begin(), anchors.end(), [&](double a) {
            const double d = std::abs(pos - a);
            // The outline is a loop, so the shorter way round counts. With 480 × 300 points P is
            // 1560: positions 20 and 1500 are just 80 apart, less than the required 312, and the
            // second is refused.
            return fine::fmin(d, P - d) > P / 5.0;
        });
        if (apart) anchors.push_back(pos);
    }
    const auto kind_of = [](double scaled) { return scaled < 1.0 ? 0 : scaled < 3.0 ? 1 : 2; };
    // pos is a copy, stepped along the shore below from one group to the next without changing the
    // anchor.
    for (double pos : anchors) {
        const std::size_t groups = fine::trunc_count(std::floor(2.0 * p.rng.next())) + 2;
        for (std::size_t g = 0; g < groups; ++g) {
            const double R = 18.0 + 12.0 * p.rng.next();
            // How far the centre lies inward from the edge: from -0.35 R to 0.2 R, so that a
            // boulder often sits partly outside the pond. For R = 20 that is -7 … 4 points.
            const double o = (0.55 * p.rng.next() - 0.35) * R;
            const double d3 = p.rng.next();
            const int kind = 10.0 * d3 < 3.0 ? 0 : 10.0 * d3 < 7.0 ? 1 : 2;
            // The steps along the shore can carry pos past the end of the outline, where it starts
            // again at the top left corner.
            double m = std::fmod(pos, P);
            if (m < 0.0) m += P;
            double ex, ey, ix, iy, ax, ay;
            // The outline runs along the top, down the right side, back along the bottom and up
            // the left. (ex, ey) is the point on the edge, (ix, iy) points into the pond and (ax,
            // ay) lies along the edge. In a pond of 480 × 300, m = 1000 falls on the bottom at
            // (260, 300).
            if (m < W) {
                ex = m, ey = 0.0, ix = 0.0, iy = 1.0, ax = 1.0, ay = 0.0;
            } else if (m < W + H) {
                ex = W, ey = m - W, ix = -1.0, iy = 0.0, ax = 0.0, ay = -1.0;
            } else if (m < 2.0 * W + H) {
                ex = 2.0 * W + H - m, ey = H, ix = 0.0, iy = -1.0, ax = -1.0, ay = 0.0;
            } else {
                ex = 0.0, ey = P - m, ix = 1.0, iy = 0.0, ax = 0.0, ay = 1.0;
            }
            placed.boulders.push_back({ex + o * ix, ey + o * iy, R, kind});
            const std::size_t companions = fine::trunc_count(std::floor(3.0 * p.rng.next())) + 1;
            // Companions are 0.3 to 0.5 of the main boulder's radius. They lie up to R to either
            // side of it and 0.8 R to 1.2 R further into the pond, hence on its water side.
            for (std::size_t c = 0; c < companions; ++c) {
                const double d1 = p.rng.next();
                const double d2 = p.rng.next();
                const double d3c = p.rng.next();
                const double d4 = p.rng.next();
                const double along = (2.0 * d3c - 1.0) * R;
                const double in = (0.8 + 0.4 * d2) * R + o;
                placed.boulders.push_back(
                    {ex + along * ax + in * ix, ey + along * ay + in * iy, (0.3 + 0.2 * d1) * R, kind_of(5.0 * d4)});
            }
            // The next group's boulder starts 1.2 to 1.6 radii further on.
            pos += (1.2 + 0.4 * p.rng.next()) * R;
        }
    }
}

// Stage 6, on the bases' own generator.
void boulder_bases(Painter& p, const Placed& placed) {
    // fleck draws from p.rng, so the other generator is put in its place for this stage and the
    // main one is put back at the end. The following stages therefore continue the main sequence
    // as if no draws had been taken here.
    fine::Rng main = p.rng;
    p.rng = bases_rng(p.seed);
    for (const Boulder& b : placed.boulders) {
        const double d1 = p.rng.next();
        const double d2 = p.rng.next();
        p.sunk_rock(b.x + (0.24 * d1 - 0.12) * b.r, b.y + (0.2 * d2 - 0.05) * b.r, 1.2 * b.r);
        const std::size_t rocks = fine::trunc_count(std::floor(3.0 * p.rng.next())) + 3;
        for (std::size_t k = 0; k < rocks; ++k) {
            const double theta = 6.28 * p.rng.next();
            const double rho = (1.05 + 0.4 * p.rng.next()) * b.r;
            const double size = (0.25 + 0.2 * p.rng.next()) * b.r;
            p.sunk_rock(b.x + rho * std::cos(theta), b.y + 0.85 * rho * std::sin(theta), size);
        }
        for (int k = 0; k < 14; ++k) {
            const double theta = 6.28 * p.rng.next();
            const double rho = (1.4 + 0.6 * p.rng.next()) * b.r;
            p.fleck(b.x + rho * std::cos(theta), b.y + 0.85 * rho * std::sin(theta));
        }
        // The dip is a bell curve of width g, cut at three widths, where it has nearly faded. At
        // the boulder's centre the depth falls to 30 %.
        const double g = 1.4 * b.r;
        dip(p, b.x, b.y, 3.0 * g, 0.7, 2.0 * g * g);
    }
    // Tints the whole floor once, red more than green and blue, which gives a cooler tone. It has
    // to follow the flecks of stages 2 and 6: anything painted on the floor later would stay
    // brighter, and a second pass would darken it again.
    for (Colour& c : p.colour) c = {c[0] * 0.72, c[1] * 0.8, c[2] * 0.8};
    p.rng = main;
}

// Stage 7.
void lily_patches(Painter& p, Placed& placed) {
    const std::size_t n = std::max<std::size_t>(1, fine::round_count(5.0 * p.cover * p.area));
    for (int attempt = 0; attempt < 20000 && placed.lilies.size() < n; ++attempt) {
        const double R = 26.0 + 12.0 * p.rng.next();
        const double d2 = p.rng.next();
        // The first patch starts near the left side, between -10 and 40, while later ones spread
        // over the width. Both cases take one draw, so the sequence does not depend on which
        // applies.
        double x = placed.lilies.empty() ? 50.0 * d2 - 10.0 : 30.0 + (p.width - 60.0) * d2;
        double y = 20.0 + (p.height - 40.0) * p.rng.next();
        // Moved before the distance tests, so that they judge the final place.
        pull_to_edge(x, y, p.width, p.height, 0.3);
        const bool near =
            std::any_of(placed.lilies.begin(), placed.lilies.end(),
                        [&](const Lily& o) { return dist(x, y, o.x, o.y) < o.R + R + 30.0; }) ||
            std::any_of(placed.shallows.begin(), placed.shallows.end(),
                        [&](const Point& s) { return dist(x, y, s.x, s.y) < R + 25.0; }) ||
            std::any_of(placed.boulders.begin(), placed.boulders.end(),
                        [&](const Boulder& b) { return dist(x, y, b.x, b.y) < b.r + 0.6 * R; });
        // The last two draws are left to accepted patches.
        if (near) continue;
        const double s = 1.1 + 0.4 * p.rng.next();
        const double phase = 99.0 * p.rng.next();
        placed.lilies.push_back({x, y, R, s, phase});
    }
    placed.lily.assign(p.grid.w * p.grid.h, 0);
    for (const Lily& l : placed.lilies) {
        // For noise between 0 and 1 the edge lies at 0.75 R to 1.25 R, which a box of 1.3 R holds,
        // stretched across by l.s.
        const Range xs = cells(l.x - 1.3 * l.s * l.R, l.x + 1.3 * l.s * l.R, p.grid.w);
        const Range ys = cells(l.y - 1.3 * l.R, l.y + 1.3 * l.R, p.grid.h);
        for (std::size_t y = ys.lo; y <= ys.hi && xs.lo <= xs.hi; ++y) {
            for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
                const double dx = static_cast<double>(x) - l.x;
                const double dy = static_cast<double>(y) - l.y;
                // The noise is read along a circle, using the cosine and sine of the angle, so the
                // outline closes on itself. Read along the angle directly, it would jump where
                // atan2 goes from pi to -pi.
                const double theta = std::atan2(dy, dx);
                const double r = std::hypot(dx / l.s, dy);
                const double edge =
                    (0.75 + 0.5 * value_noise(1.6 * std::cos(theta) + l.phase, 1.6 * std::sin(theta) + l.phase)) * l.R;
                if (r < edge) placed.lily[y * p.grid.w + x] = 1;
            }
        }
    }
}

// The pads placed so far, filed by squares of 32 pond points: no two pads
// nearer than (17 + 17) × 0.8 can lie more than one square apart, so the
// spacing test looks at the 3 × 3 squares around a candidate only and finds
// exactly what a test against every pad finds.
class PadIndex {
public:
    // Pads may lie up to 10 points outside the pond, hence the extra 20 here and the shift of 10
    // in square. A width of 480 gives 500 / 32, cut to 15, plus 1, or 16 squares across.
    PadIndex(double W, double H)
        : across_(fine::trunc_count((W + 20.0) / side) + 1), down_(fine::trunc_count((H + 20.0) / side) + 1),
          squares_(across_ * down_) {}

    // index is the pad's place in the caller's list, which any_near hands back to its test; the
    // caller's list must keep that order.
    void add(const Pad& pad, std::size_t index) { squares_[square(pad.x, pad.y)].push_back(index); }

    template <class Near>
    bool any_near(double x, double y, Near near) const {
        const std::size_t at = square(x, y);
        const std::size_t sx = at % across_;
        const std::size_t sy = at / across_;
        // The lower limit is guarded because an unsigned sy - 1 would wrap to a huge number in the
        // first row.
        for (std::size_t j = sy > 0 ? sy - 1 : 0; j <= std::min(sy + 1, down_ - 1); ++j) {
            for (std::size_t i = sx > 0 ? sx - 1 : 0; i <= std::min(sx + 1, across_ - 1); ++i) {
                for (const std::size_t k : squares_[j * across_ + i]) {
                    if (near(k)) return true;
                }
            }
        }
        return false;
    }

private:
    static constexpr double side = 32.0;
    std::size_t square(double x, double y) const {
        // The upper limit keeps a point on the far border in the last square instead of past the
        // end.
        const std::size_t i = std::min(fine::trunc_count((x + 10.0) / side), across_ - 1);
        const std::size_t j = std::min(fine::trunc_count((y + 10.0) / side), down_ - 1);
        return j * across_ + i;
    }
    // Both counts must be declared before squares_: members are initialised in this order, and the
    // size of squares_ is computed from them.
    std::size_t across_;
    std::size_t down_;
    std::vector<std::vector<std::size_t>> squares_;
};

// Stage 8.
void pads(Painter& p, Placed& placed) {
    struct Class {
        double low, high, attempts, factor;
    };
    // Large pads go first so that the smaller classes can fill the gaps they leave. A factor below
    // 1 lets neighbours overlap a little: two pads of radius 15 at 0.8 may have centres 24 points
    // apart instead of 30.
    const std::array<Class, 3> classes{{{12, 17, 4000, 0.8}, {8, 11, 5000, 0.76}, {4, 7, 5000, 0.72}}};
    PadIndex index(p.width, p.height);
    for (const Class& c : classes) {
        const std::size_t attempts = std::max<std::size_t>(1, fine::round_count(c.attempts * p.area));
        for (std::size_t attempt = 0; attempt < attempts; ++attempt) {
            const double d1 = p.rng.next();
            const double x = p.rng.next() * (p.width + 20.0) - 10.0;
            const double y = p.rng.next() * (p.height + 20.0) - 10.0;
            const std::optional<std::size_t> at = cell_at(p.grid, x, y);
            // Candidates outside the lily patches are dropped after their three draws; every
            // attempt thus costs the same, whatever comes of it.
            if (!at || placed.lily[*at] == 0) continue;
            const double r = c.low + (c.high - c.low) * d1;
            // Boulders are tested one by one outside the index, since they can have a radius up to
            // 30: with a pad of 17 the spacing is 37.6 points, more than the one square that the
            // index looks around.
            const bool near = index.any_near(x, y, [&](std::size_t k) {
                const Pad& o = placed.pads[k];
                return dist(x, y, o.x, o.y) < (o.r + r) * c.factor;
            }) || std::any_of(placed.boulders.begin(), placed.boulders.end(), [&](const Boulder& b) {
                return dist(x, y, b.x, b.y) < (b.r + r) * c.factor;
            });
            if (near) continue;
            placed.pads.push_back({x, y, r});
            // Added right after the push, so that the stored index matches the pad's place in
            // placed.pads.
            index.add(placed.pads.back(), placed.pads.size() - 1);
        }
    }
}

// Stage 9.
void paint_boulders_and_pads(Painter& p, const Placed& placed) {
    std::vector<Drawn> list;
    for (std::size_t i = 0; i < placed.boulders.size(); ++i) list.push_back({placed.boulders[i].r, false, i});
    for (std::size_t i = 0; i < placed.pads.size(); ++i) list.push_back({placed.pads[i].r, true, i});
    // This order decides both what covers what and which draws a piece gets, since the draws below
    // are taken while walking the list.
    sort_by_depth(list);
    for (const Drawn& d : list) {
        if (!d.pad) {
            const Boulder& b = placed.boulders[d.index];
            BoulderShape s;
            s.turn = 6.28 * p.rng.next();
            s.squash = 0.7 + 0.25 * p.rng.next();
            s.phase = 50.0 * p.rng.next();
            s.r = b.r;
            s.kind = b.kind;
            s.x = b.x;
            s.y = b.y;
            s.off = p.off;
            p.surface.shape(p.grid, s, &Painter::boulder_shape, b.x, b.y, b.r + 2.0, 0.72);
            continue;
        }
        const Pad& pad = placed.pads[d.index];
        PadShape s;
        s.r = pad.r;
        const double d1 = p.rng.next();
        // Palettes 0 to 3 take 40, 30, 20 and 10 % of the range of the draw.
        s.palette = 10.0 * d1 < 4.0 ? 0 : 10.0 * d1 < 7.0 ? 1 : 10.0 * d1 < 9.0 ? 2 : 3;
        s.brightness = 0.9 + 0.18 * p.rng.next();
        s.slit_angle = 6.28 * p.rng.next();
        s.slit_width = 0.18 + 0.12 * p.rng.next();
        s.phase = 6.28 * p.rng.next();
        s.veins = static_cast<int>(std::floor(3.0 * p.rng.next())) + 7;
        s.dents = p.rng.next() < 0.35;
        s.dent_angle = 6.28 * p.rng.next();
        // Palette 0 has a fixed rim and takes no draw, so the number of draws for a pad depends on
        // its palette.
        s.rim_band = s.palette == 0 ? 0.12 : 0.12 + 0.18 * p.rng.next();
        p.surface.shape(p.grid, s, &Painter::pad_shape, pad.x, pad.y, pad.r, 0.72);
    }
}

// Stages 10 and 11.
void clumps_and_drifts(Painter& p, Placed& placed) {
    for (const Lily& l : placed.lilies) {
        const std::size_t n = fine::trunc_count(std::floor(2.0 * p.rng.next())) + 2;
        for (std::size_t k = 0; k < n; ++k) {
            const double theta = 6.28 * p.rng.next();
            // From 0.3 to 1.05 of the patch's radius: clumps keep away from its middle and may
            // reach just past its rim.
            const double rho = (0.3 + 0.75 * p.rng.next()) * l.R;
            const double a = 6.0 + 4.0 * p.rng.next();
            const double b = 1.0 + 0.4 * p.rng.next();
            const double phase = 99.0 * p.rng.next();
            placed.clumps.push_back({l.x + rho * l.s * std::cos(theta), l.y + rho * std::sin(theta), a, b, phase});
        }
    }
    const std::size_t n = std::max<std::size_t>(1, fine::round_count(3.0 * p.area));
    // Drifts are kept apart by their radii, unlike the clumps, which may overlap. As with the
    // lilies, the move toward the edge comes before the distance test.
    for (int attempt = 0; attempt < 4000 && placed.drifts.size() < n; ++attempt) {
        double x = 40.0 + p.rng.next() * (p.width - 80.0);
        double y = 30.0 + p.rng.next() * (p.height - 60.0);
        const double R = 55.0 + 25.0 * p.rng.next();
        pull_to_edge(x, y, p.width, p.height, 0.35);
        const bool near = std::any_of(placed.drifts.begin(), placed.drifts.end(),
                                      [&](const Drift& o) { return dist(x, y, o.x, o.y) < o.R + R; });
        if (near) continue;
        const double pa = 999.0 * p.rng.next();
        const double pb = 999.0 * p.rng.next();
        placed.drifts.push_back({x, y, R, pa, pb});
    }
}

// Stage 12, no draws.
void leaf_density(const Painter& p, Placed& placed, fine::Crew& crew) {
    const std::size_t w = p.grid.w;
    // Open water keeps this small base, so that a few leaves land outside the clumps and drifts.
    placed.density.assign(w * p.grid.h, 0.0016 * p.cover);
    // The rows go to the crew; each cell still takes the clumps, then the
    // drifts, in their order.
    crew.rows(p.grid.h, 8 * w, [&](std::size_t first, std::size_t end) {
        for (const Clump& c : placed.clumps) {
            // A clump fades out at 1.05 times its edge, and the edge is at most 1.25 a for noise
            // between 0 and 1, so its reach of about 1.31 a fits the box.
            const Range xs = cells(c.x - 1.4 * c.a * c.b, c.x + 1.4 * c.a * c.b, w);
            const Range ys = cells(c.y - 1.4 * c.a, c.y + 1.4 * c.a, p.grid.h);
            for (std::size_t y = std::max(ys.lo, first); y <= ys.hi && y < end && xs.lo <= xs.hi; ++y) {
                for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
                    const double dx = static_cast<double>(x) - c.x;
                    const double dy = static_cast<double>(y) - c.y;
                    const double theta = std::atan2(dy, dx);
                    const double r = std::hypot(dx / c.b, dy);
                    const double edge =
                        (0.75 + 0.5 * value_noise(1.6 * std::cos(theta) + c.phase, 1.6 * std::sin(theta) + c.phase)) * c.a;
                    // Full inside 0.55 of the edge and gone at 1.05. At r = 0.8 of the edge t is
                    // 0.5, which adds 1.75 to the density; the core adds 3.5.
                    const double t = clamp01((r / edge - 1.05) * -2.0);
                    placed.density[y * w + x] += smooth(t) * 3.5;
                }
            }
        }
        rows::FbmRow noise; // fbm a row at a time
        for (const Drift& d : placed.drifts) {
            const Range xs = cells(d.x - 2.6 * d.R, d.x + 2.6 * d.R, w);
            const Range ys = cells(d.y - 2.0 * d.R, d.y + 2.0 * d.R, p.grid.h);
            for (std::size_t y = std::max(ys.lo, first); y <= ys.hi && y < end && xs.lo <= xs.hi; ++y) {
                const double py = static_cast<double>(y);
                noise.start(1.3 * py + d.pb);
                for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
                    const double px = static_cast<double>(x);
                    const double r = std::hypot((px - d.x) / 1.3, py - d.y);
                    // At middle noise the drift is full at its centre, where 1.2 × 4 is clamped to
                    // 1, and ends at r = R. Even when full it adds just 0.026 × cover, a thin
                    // scatter next to a clump.
                    const double t =
                        clamp01(((noise.at(1.3 * px + d.pa) - 0.5) * 2.2 + (1.0 - r / d.R) * 1.2) * 4.0);
                    placed.density[y * w + x] += smooth(t) * 0.026 * p.cover;
                }
            }
        }
        // Boulders come last because they set the density to 0; a clump or drift handled later
        // would put leaves back on the stone.
        for (const Boulder& b : placed.boulders) {
            const Range xs = cells(b.x - b.r, b.x + b.r, w);
            const Range ys = cells(b.y - b.r, b.y + b.r, p.grid.h);
            for (std::size_t y = std::max(ys.lo, first); y <= ys.hi && y < end && xs.lo <= xs.hi; ++y) {
                for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
                    if (dist(static_cast<double>(x), static_cast<double>(y), b.x, b.y) < b.r) placed.density[y * w + x] = 0.0;
                }
            }
        }
    });
}

// Stage 13.
void place_floating_leaves(Painter& p, Placed& placed) {
    Buckets buckets(p.grid.w, p.grid.h);
    // The target grows with the pond up to max_floating_leaves.
    const std::size_t target =
        std::min(std::max<std::size_t>(1, fine::round_count(1400.0 * p.area)), max_floating_leaves);
    const std::size_t attempts = std::max<std::size_t>(1, fine::round_count(120000.0 * p.area));
    for (std::size_t attempt = 0; attempt < attempts && placed.leaves.size() < target; ++attempt) {
        const double x = p.rng.next() * (p.width + 8.0) - 4.0;
        const double y = p.rng.next() * (p.height + 8.0) - 4.0;
        const double d3 = p.rng.next();
        const std::optional<std::size_t> at = cell_at(p.grid, x, y);
        const double dens = at ? placed.density[*at] : 0.0;
        // In a clump's core 0.55 × 3.5 is about 1.9, so draws below 1 all pass; open water at
        // cover 1 passes about 9 in 10,000. A candidate outside the grid has density 0.
        if (!(d3 <= 0.55 * dens)) continue;
        // Leaves may lie closer in dense places. Both spacings are below the bucket side of 4
        // points, as too_close requires.
        if (too_close(buckets, {x, y}, dens > 1.0 ? 2.2 : 3.4)) continue;
        buckets.add({x, y});
        placed.leaves.push_back({x, y});
    }
}

fine::Crew& temporary(fine::Crew&& crew) { return crew; }

} // namespace

// The crew made here is a temporary that lasts until the other constructor has finished.
Painter::Painter(const Params& params) : Painter(params, temporary(fine::Crew())) {}

// Sizes are raised to at least 2 and cover is held within 0.3 … 1.5. The area is counted in units
// of 144,000 square points and is at least 0.1. Seed 0 selects a fixed generator instead of one
// derived from the seed.
Painter::Painter(const Params& params, fine::Crew& crew)
    : grid(fine::Grid::with_detail(std::max<std::size_t>(params.width, 2), std::max<std::size_t>(params.height, 2),
                                   params.detail)),
      width(static_cast<double>(grid.w)),
      height(static_cast<double>(grid.h)),
      area(fine::fmax(width * height / 144000.0, 0.1)),
      cover(fine::fmin(fine::fmax(params.cover, 0.3), 1.5)),
      off(fine::noise_offset(params.seed)),
      seed(params.seed),
      rng(params.seed == 0 ? fine::Rng{4242} : fine::Rng::seeded(params.seed)) {
    const std::size_t n = grid.w * grid.h;
    colour.resize(n);
    depth.resize(n);
    rock_cover.resize(n);
    leaf_cover.resize(n);
    crew.rows(grid.h, 6 * grid.w, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first * grid.w; i < end * grid.w; ++i) {
            colour[i] = {0.0, 0.0, 0.0};
            depth[i] = 0.0;
            rock_cover[i] = 0.0;
            leaf_cover[i] = 0.0;
        }
    });
    surface = fine::Layer(grid, crew);
}

std::uint32_t sheet_scale(std::size_t rows, double detail) {
    // A sheet row at scale 1 has 32 cells of 26 × 26, or 21632 texels, and the count grows with
    // the square of the scale. This is the largest scale that keeps the sheet within 9,000,000
    // texels: 1400 leaves fill 44 rows, which gives 3.07 and so 3.
    const double bound = std::floor(std::sqrt(9000000.0 / (21632.0 * static_cast<double>(std::max<std::size_t>(rows, 1)))));
    const std::size_t wanted = fine::round_count(detail); // NaN and below 0.5 give 0
    // The scale ends up within 1 … 8; the lower limit applies even when the texel bound asks for
    // less.
    const std::size_t k = std::max<std::size_t>(1, std::min({std::size_t{8}, fine::trunc_count(bound), wanted}));
    return static_cast<std::uint32_t>(k);
}

// Squares of 4 points, with room for leaves up to 4 points outside the pond. A width of 480 gives
// 123 columns, and x = 484 falls in the last one, 122.
Buckets::Buckets(std::size_t w, std::size_t h) : across(w / 4 + 3), down(h / 4 + 3), points(across * down) {}

std::array<std::size_t, 2> Buckets::of(double x, double y) const {
    return {std::min(fine::trunc_count(std::floor((x + 4.0) / 4.0)), across - 1),
            std::min(fine::trunc_count(std::floor((y + 4.0) / 4.0)), down - 1)};
}

void Buckets::add(Point p) {
    const auto [bx, by] = of(p.x, p.y);
    points[by * across + bx].push_back(p);
}

// Looks at the 3 × 3 squares around p, which is enough as long as spacing is not above 4, the side
// of a square; a wider spacing would miss neighbours.
bool too_close(const Buckets& buckets, Point p, double spacing) {
    const auto [bx, by] = buckets.of(p.x, p.y);
    for (std::size_t y = by > 0 ? by - 1 : 0; y <= std::min(by + 1, buckets.down - 1); ++y) {
        for (std::size_t x = bx > 0 ? bx - 1 : 0; x <= std::min(bx + 1, buckets.across - 1); ++x) {
            for (const Point& q : buckets.points[y * buckets.across + x]) {
                if (dist(p.x, p.y, q.x, q.y) < spacing) return true;
            }
        }
    }
    return false;
}

void sort_by_depth(std::vector<Drawn>& list) {
    // Larger pieces come first and are covered by smaller ones. The stable sort keeps equal radii
    // in list order, which makes the result repeatable.
    std::stable_sort(list.begin(), list.end(), [](const Drawn& a, const Drawn& b) { return a.r > b.r; });
}

// Paints each leaf into a square of 26 × 26 points in the sheet, 32 to a row, and records where it
// belongs on the pond. C is the surface's coverage of each pond cell. Besides returning the sheet,
// it adds the leaves to p.leaf_cover, which compose needs for the shade.
Sheet paint_floating_leaves(Painter& p, const std::vector<Point>& leaves, double detail, const std::vector<double>& C) {
    const std::size_t n = leaves.size();
    // Rounded up, with one row even for no leaves, so that the sheet is not empty.
    const std::size_t rows = std::max<std::size_t>(1, (n + 31) / 32);
    const std::uint32_t k = sheet_scale(rows, detail);
    // Set before the first leaf is painted: the images are read below as side × side texels, which
    // holds for this scale.
    p.sheet_scale = k;
    const std::size_t side = 26 * std::size_t{k};
    Sheet sheet;
    sheet.scale = k;
    sheet.size = {u32(32 * side), u32(side * rows)};
    sheet.pixels.assign(32 * side * side * rows * 4, 0);
    sheet.leaves.reserve(n);
    // A grid of one leaf's square, used to measure how much of each pond point the painted leaf
    // covers. sx and sy are texels per point, equal to k.
    fine::Grid cell;
    cell.w = 26;
    cell.h = 26;
    cell.pw = side;
    cell.ph = side;
    cell.sx = static_cast<double>(side) / 26.0;
    cell.sy = cell.sx;
    const std::size_t stride = 32 * side * 4;
    for (std::size_t i = 0; i < n; ++i) {
        const Point& at = leaves[i];
        const double size = 4.2 + 2.2 * p.rng.next();
        const int kind = leaf_kind(p.rng.next());
        const double angle = 3.2 * p.rng.next() - 1.6 + 0.3470616035394905;
        const fine::Image image = p.leaf(Lying::floating, kind, at.x, at.y, size, angle);
        const std::size_t column = (i % 32) * side;
        const std::size_t row = (i / 32) * side;
        // The painted texels' box: first and one past the last.
        std::array<std::size_t, 4> painted{side, side, 0, 0};
        for (std::size_t r = 0; r < side; ++r) {
            std::uint8_t* dst = sheet.pixels.data() + (row + r) * stride + column * 4;
            const std::uint8_t* src = image.data() + r * side * 4;
            for (std::size_t c = 0; c < side; ++c) {
                // The sheet is already zero, so skipped texels stay transparent black whatever
                // colour the leaf image holds there.
                if (src[4 * c + 3] == 0) continue;
                std::copy(src + 4 * c, src + 4 * c + 4, dst + 4 * c);
                painted = {std::min(painted[0], c), std::min(painted[1], r), std::max(painted[2], c + 1),
                           std::max(painted[3], r + 1)};
            }
        }
        // Rounded down to a whole point, so that the points of the leaf's square match pond cells
        // one to one in the coverage count below.
        const double ox = std::floor(at.x) - 12.0;
        const double oy = std::floor(at.y) - 12.0;
        FloatingLeaf record;
        record.origin = {static_cast<float>(ox), static_cast<float>(oy)};
        // In points, not texels: leaf 35 is in column 3 of row 1, at (78, 26) for every scale.
        record.cell = {static_cast<float>((i % 32) * 26), static_cast<float>((i / 32) * 26)};
        // An image without a painted texel leaves side on the left and 0 on the right, and the
        // record keeps its default bounds.
        if (painted[0] < painted[2]) {
            // A read between texels reaches one texel past the painted ones.
            const auto points = [&](std::size_t texel) { return static_cast<float>(texel) / static_cast<float>(k); };
            // At k = 2, painted columns 10 to 20 are stored as 10 and 21, widened to 9 and 22, and
            // written as 4.5 and 11 points. The widening stops at the square's own border.
            record.bounds = {points(painted[0] > 0 ? painted[0] - 1 : 0), points(painted[1] > 0 ? painted[1] - 1 : 0),
                             points(std::min(painted[2] + 1, side)), points(std::min(painted[3] + 1, side))};
        }
        std::size_t counted = 0;
        std::size_t on_pads = 0;
        for (std::size_t j = 0; j < 26; ++j) {
            const double py = oy + static_cast<double>(j);
            // Points beyond the pond are left out of the counts and have no cell to mark.
            if (!(py >= 0.0 && py < p.height)) continue;
            for (std::size_t q = 0; q < 26; ++q) {
                const double px = ox + static_cast<double>(q);
                if (!(px >= 0.0 && px < p.width)) continue;
                const double coverage = cell.coverage(image, q, j);
                if (!(coverage > 0.5)) continue;
                const std::size_t pt = static_cast<std::size_t>(py) * p.grid.w + static_cast<std::size_t>(px);
                // Where leaves overlap, the stronger coverage stays.
                p.leaf_cover[pt] = fine::fmax(p.leaf_cover[pt], coverage);
                ++counted;
                if (C[pt] > 0.5) ++on_pads;
            }
        }
        // A leaf rests when more than 30 % of its counted points lie over the surface layer. Of
        // 100 points, 31 make it rest and 30 let it move. Comparing products avoids a division, so
        // a leaf with no counted points moves.
        record.moves = 3 * counted < 10 * on_pads ? 0.0F : 1.0F;
        sheet.leaves.push_back(record);
    }
    return sheet;
}

namespace {

// Stage 15: the bed, the shade and the surface.
// The surface layer is handed over to the output: the painter is spent.
void compose(Painter& p, const std::vector<double>& C, Baked& out, fine::Crew& crew) {
    const std::size_t w = p.grid.w;
    const std::size_t h = p.grid.h;
    out.size = {u32(w), u32(h)};
    out.surface_size = {u32(p.grid.pw), u32(p.grid.ph)};
    fine::Field blurred(w * h);
    crew.rows(h, w, [&](std::size_t first, std::size_t end) {
        // Pads, boulders and floating leaves all shade the bed, so the larger coverage of the two
        // is taken and then blurred to soften its border.
        for (std::size_t i = first * w; i < end * w; ++i) blurred[i] = fine::fmax(C[i], p.leaf_cover[i]);
    });
    canopy_bake::box_blur_rows(blurred, w, h, 9, crew);
    out.bed.resize(w * h * 4);
    out.shade.resize(w * h * 4);
    crew.rows(h, 4 * w, [&](std::size_t first, std::size_t end) {
        for (std::size_t y = first; y < end; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                std::uint8_t* bed = out.bed.data() + 4 * i;
                for (std::size_t k = 0; k < 3; ++k) bed[k] = fine::channel(p.colour[i][k]);
                // The fourth channel carries depth, not opacity; full rock cover takes 80 % off
                // it.
                bed[3] = fine::channel(255.0 * p.depth[i] * (1.0 - 0.8 * p.rock_cover[i]));
                const double u = smooth(clamp01((blurred[i] - 0.15) / 0.7));
                // The pads' shadow cast 5 right and 7 down.
                const double cast = y >= 7 && x >= 5 ? C[i - 7 * w - 5] : 0.0;
                const double v = fine::fmin(1.0, 0.45 * cast);
                const double g = 1.0 - 0.32 * u;
                std::uint8_t* shade = out.shade.data() + 4 * i;
                // Both shades multiply: under full cover and a full cast shadow, red is 0.784 ×
                // 0.68 × 255, about 136. Red loses more to the shadow than green and blue, so
                // shaded water looks cooler.
                shade[0] = fine::channel((1.0 - 0.48 * v) * g * 255.0);
                shade[1] = fine::channel((1.0 - 0.4 * v) * g * 255.0);
                shade[2] = fine::channel((1.0 - 0.4 * v) * 1.02 * g * 255.0);
                shade[3] = 255;
            }
        }
    });
    // Transparent pixels of the surface are made transparent black.
    out.surface = std::move(p.surface.pixels);
    // p.surface has given up its pixels by now, so the sizes come from p.grid.
    crew.rows(p.grid.ph, p.grid.pw, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first * p.grid.pw; i < end * p.grid.pw; ++i) {
            std::uint8_t* px = out.surface.data() + 4 * i;
            if (px[3] == 0) px[0] = px[1] = px[2] = 0;
        }
    });
}

} // namespace

Baked bake(const Params& params) {
    fine::Crew crew;
    Painter painter(params, crew);
    Placed placed;
    // Later stages read earlier results: sunken leaves need the litter, lilies need the shallows
    // and boulders, pads need the lilies, and the density needs the clumps, drifts and boulders.
    floor_colour_and_depth(painter, crew); // 1
    shallows(painter, placed);             // 2
    litter_patches(painter, placed, crew);       // 3
    sunken_leaves(painter, placed);        // 4
    shore_boulders(painter, placed);       // 5
    boulder_bases(painter, placed);        // 6
    lily_patches(painter, placed);         // 7
    pads(painter, placed);                 // 8
    paint_boulders_and_pads(painter, placed); // 9
    clumps_and_drifts(painter, placed);    // 10, 11
    leaf_density(painter, placed, crew);         // 12
    place_floating_leaves(painter, placed); // 13
    // The surface's coverage of each cell, for stages 14 and 15.
    const std::vector<double> covered = painter.grid.coarse(painter.surface.pixels);
    Sheet sheet = paint_floating_leaves(painter, placed.leaves, params.detail, covered); // 14
    Baked out;
    compose(painter, covered, out, crew); // 15
    // The scene lists follow the order of placing, not the order by size used for painting.
    for (const Boulder& b : placed.boulders) out.scene.rocks.push_back({b.x, b.y, b.r});
    for (const Pad& pad : placed.pads) out.scene.pads.push_back({pad.x, pad.y, pad.r});
    out.sheet = std::move(sheet.pixels);
    out.sheet_size = sheet.size;
    out.sheet_scale = sheet.scale;
    out.leaves = std::move(sheet.leaves);
    return out;
}

} // namespace pond_render::passes::autumn_bake
