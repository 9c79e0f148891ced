// The sky-pool painter's stages: the leaf mat and rosettes, the giant pads
// and their flowers, the edge tufts, the pond floor and its pebbles.

#include "passes/skypool_stages.hpp"

#include "passes/canopy_stages.hpp"
#include "pond_render/passes/canopy_bake.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace pond_render::passes::skypool_bake {

using canopy_bake::fbm;
using canopy_bake::value_noise;
using Rgb = std::array<double, 3>;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double two_pi = 2.0 * std::numbers::pi;

double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }
// The floor makes this work below zero too: −0.25 gives 0.75, so patterns built on it do not
// mirror at zero.
double frac(double v) { return v - std::floor(v); }
// The light term of an offset: its dot product with L = (−0.646, −0.763).
double lit(double dx, double dy) { return -0.646 * dx - 0.763 * dy; }

std::optional<fine::Sample> solid(const Rgb& colour) { return fine::Sample{colour, 1.0}; }
// What a shape answers when asked only whether it covers a point. The black is a filler and not a
// paint colour.
std::optional<fine::Sample> inside() { return fine::Sample{{0.0, 0.0, 0.0}, 1.0}; }

// The value of a logical grid at the cell of a point.
double at(const fine::Field& grid, const Sizes& s, double x, double y) {
    return grid[cell_of(y, s.h) * s.w + cell_of(x, s.w)];
}

// Whether the points (ax, ay) and (bx, by) lie at most `reach` apart by
// hypot: pairs whose squared distance exceeds reach² by far more than
// rounding can are answered without it.
bool within(double ax, double ay, double bx, double by, double reach) {
    const double dx = ax - bx;
    const double dy = ay - by;
    // The margin leaves near ties to hypot, so this shortcut cannot change an answer.
    if (dx * dx + dy * dy > reach * reach * (1.0 + 1e-9)) return false;
    return std::hypot(dx, dy) <= reach;
}

// Leaf kinds: size ranges and palettes (index by kind).
constexpr std::array<double, 4> size_lo{0.0, 2.8, 3.0, 9.0};
constexpr std::array<double, 4> size_hi{0.0, 3.8, 4.4, 11.5};

// Entries 0 to 4 run from lit to shaded and entry 5 is the blotch colour. Kind 1 has a black
// filler there, since round_leaves turns blotches on for kind 2 alone.
constexpr std::array<std::array<Rgb, 6>, 3> leaf_palettes{{
    {},
    {{{210, 240, 154}, {173, 224, 118}, {140, 204, 94}, {108, 176, 78}, {84, 148, 68}, {0, 0, 0}}},
    {{{196, 230, 150}, {160, 208, 122}, {130, 188, 100}, {100, 160, 82}, {78, 134, 70}, {176, 134, 104}}},
}};

// Draws above 5/6 make a rosette patch. The other patches get 0, which lets each leaf choose its
// own round kind.
std::uint8_t patch_choice(double v) { return 6.0 * v - 5.0 > 0.0 ? 3 : 0; }
// Draws above 0.6 give kind 2, the others kind 1.
std::uint8_t leaf_choice(double v) { return 5.0 * v - 3.0 > 0.0 ? 2 : 1; }

// Points kept in square buckets, for the questions "does any point lie
// within d" with d at most the bucket's side: only the 3 × 3 buckets around
// a point's own can hold such a point. Buckets are clamped to the grid, which
// keeps neighbours neighbours.
template <class T>
class Buckets {
public:
    // Counts whole buckets plus one for the rest: a span of 488 with side 32 gives 16. The lower
    // limit of 1 keeps a grid even when the bounds are turned around. cells_ is sized from gw_ and
    // gh_, so it has to stay declared after them.
    Buckets(double lo_x, double lo_y, double hi_x, double hi_y, double side)
        : x0_(lo_x), y0_(lo_y), side_(side),
          gw_(static_cast<std::size_t>(std::max(1.0, std::floor((hi_x - lo_x) / side) + 1.0))),
          gh_(static_cast<std::size_t>(std::max(1.0, std::floor((hi_y - lo_y) / side) + 1.0))), cells_(gw_ * gh_) {}

    void add(const T& item) { cells_[index(item.x, item.y)].push_back(item); }

    // Asks near about the items of the surrounding buckets and stops at the first yes. The buckets
    // only narrow the choice; near must make the exact test and must not accept anything farther
    // away than one side, or matches could be missed.
    template <class Near>
    bool any(double x, double y, Near near) const {
        const std::size_t bx = column(x);
        const std::size_t by = row(y);
        for (std::size_t j = by > 0 ? by - 1 : 0; j <= std::min(by + 1, gh_ - 1); ++j) {
            for (std::size_t i = bx > 0 ? bx - 1 : 0; i <= std::min(bx + 1, gw_ - 1); ++i) {
                for (const T& item : cells_[j * gw_ + i]) {
                    if (near(item)) return true;
                }
            }
        }
        return false;
    }

private:
    // Points left of or above the grid fall into the first bucket, those beyond the far edge into
    // the last. n is at least 1, so n − 1 cannot wrap.
    std::size_t clamp(double b, std::size_t n) const {
        return std::min(pond_settings::convert::saturating_cast<std::size_t>(std::floor(b)), n - 1);
    }
    std::size_t column(double x) const { return clamp((x - x0_) / side_, gw_); }
    std::size_t row(double y) const { return clamp((y - y0_) / side_, gh_); }
    std::size_t index(double x, double y) const { return row(y) * gw_ + column(x); }

    double x0_, y0_, side_;
    std::size_t gw_, gh_;
    std::vector<std::vector<T>> cells_;
};

} // namespace

// ---------------------------------------------------------------- leaf mat

std::vector<Leaf> leaves(fine::Rng& rng, const Grids& g, const Sizes& s) {
    // Leaves are chosen in three steps: patches that set a kind for their surroundings, the dense
    // mat in three passes, and single strays where the mat is thin. Each accepted leaf is also put
    // into the buckets, so later ones keep their distance from it.
    const fine::Field& A = g.pad_distance;
    const fine::Field& D = g.leaf_mat;
    std::vector<Patch> patches;
    {
        const std::size_t target = fine::round_count(24.0 * s.area);
        // The limit on tries ends the loop on a pond where fewer patches fit than are wanted.
        const std::size_t attempts = fine::trunc_count(4000.0 * s.area);
        for (std::size_t k = 0; k < attempts && patches.size() < target; ++k) {
            const double x = rng.range(0.0, s.width);
            const double y = rng.range(0.0, s.height);
            if (!(at(D, s, x, y) > 0.5)) continue;
            const bool crowded = std::any_of(patches.begin(), patches.end(),
                                             [&](const Patch& p) { return std::hypot(x - p.x, y - p.y) <= 30.0; });
            if (crowded) continue;
            patches.push_back({x, y, patch_choice(rng.next())});
        }
    }

    // Round leaves lie within −4 … w + 4; strays within 20 … w − 20, which a
    // tiny pond turns around. Buckets of 32 hold every spacing asked below:
    // (11.5 + 11.5) × 1 for leaves, 2 × (11.5 + 4) for strays.
    std::vector<Leaf> out;
    Buckets<Leaf> placed(-4.0, -4.0, s.width + 4.0, s.height + 4.0, 32.0);
    // Later passes ask for less distance and so fill the holes the earlier ones left. Leaves of
    // size 3 and 4, whose factor is lowered by 0.06 below, need 6.58, then 5.88, then 5.18 units
    // between centres.
    constexpr std::array<std::pair<double, double>, 3> passes{{{9000.0, 1.0}, {14000.0, 0.9}, {14000.0, 0.8}}};
    for (const auto& [count, factor] : passes) {
        const std::size_t attempts = fine::trunc_count(count * s.area);
        for (std::size_t k = 0; k < attempts; ++k) {
            const double x = rng.range(-4.0, s.width + 4.0);
            const double y = rng.range(-4.0, s.height + 4.0);
            if (!(at(D, s, x, y) >= 0.5)) continue;
            std::uint8_t kind = 0;
            if (patches.empty()) {
                kind = leaf_choice(rng.next());
            } else {
                // The nearest by hypot, the first of equals: only patches whose
                // squared distance lies within rounding of the smallest can be it,
                // so hypot is asked of those alone.
                double least = std::numeric_limits<double>::infinity();
                for (const Patch& p : patches) least = std::min(least, (x - p.x) * (x - p.x) + (y - p.y) * (y - p.y));
                const Patch* nearest = nullptr;
                double best = 0.0;
                for (const Patch& p : patches) {
                    if ((x - p.x) * (x - p.x) + (y - p.y) * (y - p.y) > least * (1.0 + 1e-9) + 1e-300) continue;
                    const double d = std::hypot(x - p.x, y - p.y);
                    if (nearest == nullptr || d < best) {
                        best = d;
                        nearest = &p;
                    }
                }
                // Only a mixed patch spends a draw on the kind; a rosette patch hands on its own
                // kind.
                kind = nearest->kind == 0 ? leaf_choice(rng.next()) : nearest->kind;
            }
            const double size = rng.range(size_lo[kind], size_hi[kind]);
            // A leaf may slip under a pad's edge in part, but its centre stays 0.3 of its size
            // outside: 3 units for a size of 10. Spots inside a pad have a negative distance and
            // fail.
            if (!(at(A, s, x, y) >= 0.3 * size)) continue;
            const double f = factor - (size < 5.0 ? 0.06 : 0.0);
            if (placed.any(x, y, [&](const Leaf& l) { return within(x, y, l.x, l.y, (l.size + size) * f); })) {
                continue;
            }
            const Leaf leaf{x, y, size, kind};
            out.push_back(leaf);
            placed.add(leaf);
        }
    }

    const std::size_t target = fine::round_count(9.0 * s.c * s.area);
    std::size_t strays = 0;
    for (int k = 0; k < 3000 && strays < target; ++k) {
        const double x = rng.range(20.0, s.width - 20.0);
        const double y = rng.range(20.0, s.height - 20.0);
        const double d = at(D, s, x, y);
        if (!(d >= -0.1 && d <= 0.3)) continue;
        // Strays keep twice the usual room: next to a leaf of size 10 the centres have to be more
        // than 28 apart.
        if (placed.any(x, y, [&](const Leaf& l) { return within(x, y, l.x, l.y, 2.0 * (l.size + 4.0)); })) {
            continue;
        }
        const std::uint8_t kind = leaf_choice(rng.next());
        const Leaf leaf{x, y, size_lo[kind], kind};
        out.push_back(leaf);
        placed.add(leaf);
        ++strays;
    }
    return out;
}

// Small leaves come first and so end up beneath larger ones; among equal sizes the lower on the
// screen lies on top. The stable sort keeps full ties in the order they were placed, which keeps
// the later random draws repeatable.
void drawing_order(std::vector<Leaf>& leaves) {
    std::stable_sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) {
        return a.size < b.size || (a.size == b.size && a.y < b.y);
    });
}

// Answers for a point given from the leaf's centre: nothing outside the leaf or in its notch,
// otherwise a colour chosen by how far the point lies toward the light.
std::optional<fine::Sample> Painter::round_leaf_shape(const RoundLeaf& leaf, bool test_only, double dx, double dy) {
    const double R = leaf.radius;
    const double a = std::hypot(dx, dy);
    if (a > R) return std::nullopt;
    if (a > 0.12 * R && leaf.notch_width > 0.0) {
        const double theta = wrap_angle(std::atan2(dy, dx) - leaf.notch_angle);
        // The notch widens outward. For a width of 0.34 its half angle is about 0.15 radians near
        // the centre, at 0.12 R, and 0.34 at the rim.
        if (std::abs(theta) < (0.65 * a / R + 0.35) * leaf.notch_width) return std::nullopt;
    }
    if (test_only) return inside();
    const double l = lit(dx, dy) / R;
    std::size_t entry = l > 0.55 && a > 0.45 * R ? 0 : l > 0.0 ? 1 : l > -0.55 ? 2 : 3;
    // The last unit before the rim gets the darkest entry on the side away from the light.
    if (l < -0.25 && a > R - 1.0) entry = 4;
    Rgb colour = (*leaf.palette)[entry];
    if (leaf.blotched && value_noise(0.7 * dx + leaf.noise, 0.7 * dy) > 0.62) {
        // Blotches go halfway to entry 5: {160, 208, 122} with {176, 134, 104} gives {168, 171,
        // 113}.
        for (std::size_t k = 0; k < 3; ++k) colour[k] += ((*leaf.palette)[5][k] - colour[k]) * 0.5;
    }
    return solid(colour);
}

// Paints the one pond cell nearest to the point into the flower layer, on as many fine pixels as
// that cell covers. Where both edges are held to the layer's size the range is empty and nothing
// is painted.
void Painter::put(const Rgb& colour, double x, double y, double coverage) {
    const double i = std::floor(x + 0.5);
    const double j = std::floor(y + 0.5);
    const std::size_t c0 = std::min(fine::cell_edge(i, grid.sx), grid.pw);
    const std::size_t c1 = std::min(fine::cell_edge(i + 1.0, grid.sx), grid.pw);
    const std::size_t r0 = std::min(fine::cell_edge(j, grid.sy), grid.ph);
    const std::size_t r1 = std::min(fine::cell_edge(j + 1.0, grid.sy), grid.ph);
    const fine::Sample sample{colour, coverage};
    for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) fine::blend(flower_layer.pixel(grid, c, r), sample);
    }
}

// The centre is rounded once and the petals are set by whole steps from it, so the flower keeps
// its form wherever it lands. It has four white cells in a cross, two paler ones below and a
// yellow middle.
void Painter::tiny_flower(double x, double y) {
    const double i = std::floor(x + 0.5);
    const double j = std::floor(y + 0.5);
    constexpr Rgb white{255, 255, 255};
    constexpr Rgb pale{223, 230, 226};
    put(white, i + 1, j, 1.0);
    put(white, i - 1, j, 1.0);
    put(white, i, j - 1, 1.0);
    put(white, i, j + 1, 1.0);
    put(pale, i + 1, j + 1, 0.8);
    put(pale, i - 1, j + 1, 0.8);
    put({244, 196, 48}, i, j, 1.0);
}

// Draws the leaves in list order. Kind 1 takes two random numbers for its form and kind 2 takes
// three, so a change of kinds or of order changes what later leaves and stages receive.
void round_leaves(Painter& painter, const std::vector<Leaf>& leaves) {
    fine::Rng& rng = painter.rng;
    for (const Leaf& leaf : leaves) {
        if (leaf.kind != 1 && leaf.kind != 2) continue;
        RoundLeaf shape;
        shape.radius = leaf.size;
        shape.palette = &leaf_palettes[leaf.kind];
        shape.notch_angle = 6.28 * rng.next();
        if (leaf.kind == 1) {
            shape.notch_width = 0.34;
            shape.noise = 50.0 * rng.next();
        } else {
            shape.notch_width = 0.2;
            shape.blotched = rng.next() < 0.35;
            shape.noise = 50.0 * rng.next();
        }
        painter.pad_layer.shape(painter.grid, shape, &Painter::round_leaf_shape, leaf.x, leaf.y, leaf.size + 1.0, 0.82);
        const double chance = leaf.kind == 1 ? 0.07 : 0.08;
        // These flowers go to the flower layer, which compose stacks above pads and rosettes, so a
        // later leaf cannot cover them.
        if (rng.next() < chance) {
            const double spread = leaf.kind == 1 ? 1.0 : 2.0;
            const double dx = rng.range(-spread, spread);
            const double dy = rng.range(-spread, spread);
            painter.tiny_flower(leaf.x + dx, leaf.y + dy);
        }
    }
}

// ---------------------------------------------------------------- rosettes

namespace {

struct Lobe {
    double angle = 0.0;
    double b = 0.0; // width
    double cx = 0.0, cy = 0.0;
};

// A lobe is an ellipse reaching b across and about 1.18 b along its angle; the caller's extent of
// 1.25 b + 1 holds it.
std::optional<fine::Sample> lobe_shape(const Lobe& lobe, bool test_only, double dx, double dy) {
    const double ca = std::cos(lobe.angle);
    const double sa = std::sin(lobe.angle);
    const double b = lobe.b;
    const double along = ca * dx + sa * dy;
    const double across = ca * dy - sa * dx;
    const double e = along * along / (1.4 * b * b) + across * across / (b * b);
    if (!(e <= 1.0)) return std::nullopt;
    if (test_only) return inside();
    const double l = lit(dx, dy) / b;
    // Compared with a squared radius, this makes a rim about 1.1 units wide across the lobe. For b
    // = 5 it is 0.78² = 0.6084. Rosette sizes start at 9, so b is at least 3.78 and the factor
    // stays positive.
    const double rim = (1.0 - 1.1 / b) * (1.0 - 1.1 / b);
    if (e > rim) return solid(l > 0.3 ? Rgb{116, 188, 82} : Rgb{68, 138, 58});
    Rgb colour = l > 0.25 ? Rgb{150, 210, 102} : l > -0.45 ? Rgb{116, 188, 82} : Rgb{86, 160, 68};
    if (e > 0.3 && e < 0.55 && l > 0.35 && std::abs(across) > 0.6) colour = {216, 244, 176};
    if (along < 0.7 * b && std::abs(across) < 0.5) colour = {86, 160, 68};
    return solid(colour);
}

std::optional<fine::Sample> rosette_centre(const double& rc, bool test_only, double dx, double dy) {
    if (!(std::hypot(dx, dy) <= rc)) return std::nullopt;
    if (test_only) return inside();
    return solid(-0.646 * dx > 0.763 * dy ? Rgb{207, 232, 154} : Rgb{116, 188, 82});
}

// A pond cell's hash in [0, 1), for specks fixed to the pond.
double cell_hash(std::uint32_t h) {
    // The product wraps at 32 bits, which unsigned arithmetic allows and the mixing relies on.
    // Dividing by 2^32 keeps the result below 1.
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<double>(h) / 4294967296.0;
}

// Besides its turn, the shape carries its centre and the pond's size, because the specks are
// looked up by pond cell and not by the offset alone.
struct Spike {
    double turn = 0.0;
    double cx = 0.0, cy = 0.0;
    std::size_t w = 1, h = 1;
};

std::optional<fine::Sample> spike_shape(const Spike& spike, bool test_only, double dx, double dy) {
    const double ct = std::cos(spike.turn);
    const double st = std::sin(spike.turn);
    const double along = ct * dx + st * dy;
    const double across = ct * dy - st * dx;
    if (!(along * along / 22.0 + 0.125 * across * across <= 1.0)) return std::nullopt;
    if (test_only) return inside();
    const auto i = static_cast<std::uint32_t>(cell_of(spike.cx + dx, spike.w));
    const auto j = static_cast<std::uint32_t>(cell_of(spike.cy + dy, spike.h));
    // Fine samples of one pond cell share its hash, so a speck fills its part of the cell evenly.
    // About 12 cells in 100 turn yellow.
    if (cell_hash(j * 0xA5239E1Fu + i * 0xF5B6749Bu) < 0.12) return solid({246, 210, 74});
    const double s = 0.25 * lit(dx, dy);
    return solid(s > 0.2 ? Rgb{220, 207, 248} : s > -0.4 ? Rgb{186, 166, 238} : Rgb{152, 132, 218});
}

} // namespace

void rosettes(Painter& painter, const std::vector<Leaf>& leaves, const Sizes& sizes) {
    fine::Rng& rng = painter.rng;
    for (const Leaf& leaf : leaves) {
        if (leaf.kind != 3) continue;
        const double S = leaf.size;
        const bool spike = rng.next() < 0.35;
        // Five lobes for a draw below 0.5, otherwise six.
        const std::size_t n = 5 + static_cast<std::size_t>(std::floor(2.0 * rng.next()));
        const double turn = 6.28 * rng.next();
        std::vector<Lobe> lobes;
        for (std::size_t i = 0; i < n; ++i) {
            const double jitter = rng.range(-0.18, 0.18);
            const double length = rng.range(0.5 * S, 0.6 * S);
            const double b = rng.range(0.42 * S, 0.5 * S);
            Lobe lobe;
            lobe.angle = two_pi * static_cast<double>(i) / static_cast<double>(n) + turn + jitter;
            lobe.b = b;
            lobe.cx = leaf.x + length * std::cos(lobe.angle);
            lobe.cy = leaf.y + length * std::sin(lobe.angle);
            lobes.push_back(lobe);
        }
        // The added angle turns the light's direction, about −2.273, to zero. Lobes that face the
        // light are painted first, and those facing away overlap them.
        std::stable_sort(lobes.begin(), lobes.end(), [](const Lobe& a, const Lobe& b) {
            return std::cos(a.angle + 2.273346944051701) > std::cos(b.angle + 2.273346944051701);
        });
        for (const Lobe& lobe : lobes) {
            painter.rosette_layer.shape(painter.grid, lobe, &lobe_shape, lobe.cx, lobe.cy, 1.25 * lobe.b + 1.0, 0.72);
        }
        const double rc = fine::fmax(0.2 * S, 1.6);
        painter.rosette_layer.shape(painter.grid, rc, &rosette_centre, leaf.x, leaf.y, rc + 1.0, 0.8);
        if (spike) {
            // Takes its turn only when the rosette has a spike, after the lobes' draws. It is
            // painted into the flower layer and so stands above the rosettes.
            const Spike shape{6.28 * rng.next(), leaf.x, leaf.y, sizes.w, sizes.h};
            painter.flower_layer.shape(painter.grid, shape, &spike_shape, leaf.x, leaf.y, 6.0, 0.75);
        }
    }
}

// ---------------------------------------------------------------- giant pads

namespace {

// Entries 0 to 4 colour the pad's surface from light to dark, 5 to 7 the raised lip, and 8 and 9
// the outermost unit. The aged palette keeps the same order.
constexpr std::array<Rgb, 10> pad_palette{{{114, 178, 90},
                                           {92, 160, 78},
                                           {75, 142, 70},
                                           {61, 122, 64},
                                           {48, 102, 55},
                                           {192, 224, 138},
                                           {106, 164, 82},
                                           {40, 86, 48},
                                           {224, 148, 138},
                                           {128, 48, 63}}};
constexpr std::array<Rgb, 10> aged_palette{{{100, 164, 90},
                                            {80, 145, 78},
                                            {65, 126, 70},
                                            {52, 106, 64},
                                            {40, 88, 54},
                                            {178, 216, 134},
                                            {96, 154, 82},
                                            {36, 78, 48},
                                            {216, 138, 134},
                                            {118, 48, 63}}};

} // namespace

// Paints a giant pad from the outside in: outermost edge, lip, then the veined surface, with a
// puddle over it if the pad has one. The rim and clip arithmetic matches Pad::inset, so the
// painted edge agrees with the distances the other plants were placed by.
std::optional<fine::Sample> Painter::victoria_shape(const PadShape& shape, bool test_only, double dx, double dy) {
    const Pad& pad = *shape.pad;
    double dist = std::hypot(dx, dy);
    if (dist == 0.0) dist = 0.001;
    // The rim reaches at most 1.6 % beyond r and the clips only cut inward:
    // the points beyond 1.02 r are left out before the trigonometry.
    if (dist > 1.02 * pad.r) return std::nullopt;
    const double theta = std::atan2(dy, dx);
    const double wob = pad.wobble;
    const double rim = pad.r * (1.0 + 0.01 * std::sin(3.0 * theta + wob) + 0.006 * std::sin(2.0 * wob + 7.0 * theta));
    double u = rim - dist;
    // The outward direction of the nearest edge: the radius at the round rim, the clip's normal
    // along a cut. The lip takes its light from it.
    double tx = dx / dist;
    double ty = dy / dist;
    for (const Clip& clip : pad.clips) {
        const double term = clip.offset - (clip.nx * dx + clip.ny * dy);
        if (term < u) {
            u = term;
            tx = clip.nx;
            ty = clip.ny;
        }
    }
    if (u < 0.0) return std::nullopt;
    const double v = shape.v;
    if (u < 1.2 + v) {
        const double phi = wrap_angle(theta - pad.notch);
        // The notch is a wedge cut into the lip, measured along the arc. With v = 4 its half width
        // is 5.2 × 0.42 + 0.35 = 2.53 at the rim and shrinks to 0.35 where the cut ends.
        if (std::abs(phi) * dist < (1.2 + v - u) * 0.42 + 0.35) return std::nullopt;
    }
    if (test_only) return inside();
    const std::array<Rgb, 10>& p = *shape.palette;
    const double A = lit(tx, ty);
    if (u < 1.0) {
        Rgb colour = p[8];
        if (A >= 0.15) {
            for (std::size_t k = 0; k < 3; ++k) colour[k] += (p[9][k] - colour[k]) * 0.65;
        }
        return solid(colour);
    }
    if (u < v) return solid(p[A < -0.3 ? 5 : A < 0.35 ? 6 : 7]);

    const double R = pad.r;
    const double E = shape.E;
    const double F = shape.F;
    // Moves the surface colours one step darker on the side away from the light.
    const std::size_t g = lit(dx, dy) / R <= -0.3 ? 1 : 0;
    std::size_t index = g + 1;
    if (dist > 0.16 * R && R - v - dist > 0.0) {
        // Rings of width E are counted inward from the lip. With R = 60, v = 3.9, E = 7 and dist =
        // 40, H is 2.3, the point lies in ring 2 and the middle of that ring has radius 38.6.
        const double H = (R - v - dist) / E;
        const double I = std::floor(H);
        const double rho = R - v - (I + 0.5) * E;
        // Each of the F sectors is split so that a cell is about 8.5 units long. At radius 38.6
        // with F = 17 that gives J = 2; the lower limit of 1 leaves inner sectors undivided.
        const double J = fine::fmax(1.0, std::floor(two_pi * rho / (8.5 * F) + 0.5));
        const double s = frac((theta - pad.vein) / two_pi) * F;
        const double K = std::floor(s);
        const double f = s - K;
        const double m = std::min(f, 1.0 - f);
        // Odd rings are shifted by half a cell, so the cross walls are staggered like bricks.
        const double off = std::fmod(I, 2.0) != 0.0 ? 0.5 : 0.0;
        const double q = f * J + off;
        const double arc = dist * two_pi / F;
        const bool near = J > 1.0 && std::min(frac(q), 1.0 - frac(q)) * arc / J < 0.45;
        if ((H - I) * E < 0.75 || arc * m < 0.55 || near) {
            index = g + 2;
        } else {
            // Undoes the shift in q to find the angle of the cell's middle. The next line takes
            // the light from the offset to that middle, so each cell is shaded as a small bulge.
            const double beta = pad.vein + (K + (std::floor(q) + 0.5 - off) / J) * two_pi / F;
            const double o = ((dx - rho * std::cos(beta)) * -0.646 + (dy - rho * std::sin(beta)) * -0.763) / (0.5 * E);
            index = o > 0.35 ? g : o >= -0.55 ? g + 1 : g + 2;
        }
    } else if (dist <= 0.16 * R) {
        // Near the centre the cells give way to half as many veins, rounded up: 17 becomes 9. At
        // full number they would run together there.
        const double F2 = std::ceil(0.5 * F);
        const double f = frac(frac((theta - pad.vein) / two_pi) * F2);
        const double m = std::min(f, 1.0 - f);
        index = dist < 1.6 ? 4 : m * two_pi * dist / F2 < 0.5 ? 3 : g + 1;
    }
    // On the side toward the light the lip darkens the 2.4 units of surface behind it.
    if (A > 0.25 && u < v + 2.4) index = std::max<std::size_t>(index, 3);
    Rgb colour = p[index];
    if (pad.puddle) {
        const Puddle& pd = *pad.puddle;
        const double ex = dx - pd.cx;
        const double ey = dy - pd.cy;
        // The noise makes the puddle's edge uneven, and the pad's wobble shifts the lookup so that
        // puddles differ from pad to pad.
        const double e = std::hypot(ex / pd.rx, ey / pd.ry) + (value_noise(9.0 * wob + 0.6 * dx, 0.6 * dy) - 0.5) * 0.35;
        if (e < 1.0) {
            const double Y = lit(ex, ey) / pd.rx;
            colour = Y > 0.1 && e > 0.72 ? Rgb{95, 159, 196} : e > 0.6 && Y < -0.35 ? Rgb{230, 247, 255} : Rgb{163, 214, 238};
            if (std::abs(0.25 * pd.rx + ex) < 0.8 && std::abs(0.3 * pd.ry + ey) < 0.8) colour = {244, 252, 255};
        }
    }
    return solid(colour);
}

void giant_pads(Painter& painter, std::vector<Pad>& pads) {
    fine::Rng& rng = painter.rng;
    for (std::size_t i = 0; i < pads.size(); ++i) {
        Pad& pad = pads[i];
        // Puddles go by place in the list, whatever pad stands there. Each costs four draws, so
        // the pads that follow depend on it.
        if (i == 1 || i == 2 || i == 5) {
            Puddle puddle;
            puddle.cx = rng.range(-0.25 * pad.r, 0.25 * pad.r);
            puddle.cy = rng.range(-0.25 * pad.r, 0.25 * pad.r);
            puddle.rx = rng.range(5.0, 7.0);
            puddle.ry = rng.range(3.5, 5.0);
            pad.puddle = puddle;
        }
        PadShape shape;
        shape.pad = &pad;
        // The lip is 0.065 of the radius, held between 2.5 and 4.4: a radius of 20 gets 2.5, 60
        // gets 3.9 and 80 gets 4.4.
        shape.v = std::min(4.4, fine::fmax(2.5, 0.065 * pad.r));
        shape.palette = pad.aged ? &aged_palette : &pad_palette;
        shape.E = rng.range(6.8, 7.6);
        // One main vein for about every 22 units of the rim, and at least 8. The number is whole
        // so that the pattern closes after a full turn.
        shape.F = fine::fmax(8.0, std::floor(two_pi * pad.r / 22.0 + 0.5));
        painter.pad_layer.shape(painter.grid, shape, &Painter::victoria_shape, pad.x, pad.y, pad.r + 1.0, 0.62);
    }
}

// ---------------------------------------------------------------- lily flowers

namespace {

struct FlowerColours {
    Rgb centre, collar, inner_lit, inner_shaded, middle_lit, middle_shaded, outer_lit, outer_shaded, sepal_lit,
        sepal_shaded;
};

constexpr std::array<FlowerColours, 2> flower_colours{{
    {{210, 168, 80},
     {240, 210, 122},
     {253, 246, 230},
     {232, 220, 192},
     {255, 255, 255},
     {235, 231, 221},
     {243, 240, 232},
     {217, 212, 200},
     {154, 84, 68},
     {110, 56, 48}},
    {{184, 64, 106},
     {240, 200, 112},
     {228, 106, 148},
     {200, 80, 122},
     {246, 176, 198},
     {230, 144, 172},
     {252, 232, 238},
     {240, 200, 212},
     {154, 84, 68},
     {110, 56, 48}},
}};

struct Bud {
    double turn = 0.0;
    double cx = 0.0, cy = 0.0;
    std::size_t w = 1, h = 1;
};

// The bud is an ellipse of 4.5 by about 3.2 units, inside the caller's extent of 5.5. Its front
// end shows pink, and roughly 18 cells in 100 of the rest are a quarter brighter.
std::optional<fine::Sample> bud_shape(const Bud& bud, bool test_only, double dx, double dy) {
    const double ct = std::cos(bud.turn);
    const double st = std::sin(bud.turn);
    const double along = ct * dx + st * dy;
    const double across = ct * dy - st * dx;
    if (!(along * along / 20.25 + across * across / 10.125 <= 1.0)) return std::nullopt;
    if (test_only) return inside();
    if (along > 2.7) return solid({232, 160, 176});
    Rgb colour = -0.646 * dx > 0.763 * dy ? Rgb{168, 102, 78} : Rgb{138, 76, 60};
    const auto i = static_cast<std::uint32_t>(cell_of(bud.cx + dx, bud.w));
    const auto j = static_cast<std::uint32_t>(cell_of(bud.cy + dy, bud.h));
    if (cell_hash(i * 0x43033713u + j * 0xC72897EBu) < 0.18) {
        for (double& k : colour) k *= 1.25;
    }
    return solid(colour);
}

} // namespace

// Tests the flower's layers from the centre outward and takes the first that holds the point, so
// inner petals cover outer ones.
std::optional<fine::Sample> Painter::vic_flower_shape(const FlowerShape& flower, bool test_only, double dx, double dy) {
    const double R = flower.radius;
    const double b = std::hypot(dx, dy);
    const double phi = std::atan2(dy, dx) - flower.turn;
    // The fourfold cosine gives four sepals, and the power of 8 makes them narrow. The petal
    // outline below has eleven tips, because the absolute value of cos(5.5 phi) peaks eleven times
    // in a turn.
    const double e = 0.98 * R * (0.5 + 0.5 * std::pow(std::abs(std::cos(2.0 * (phi + 0.7853981633974483))), 8.0));
    const double p = 0.95 * R * (0.5 + 0.5 * std::pow(std::abs(std::cos(5.5 * phi)), 1.3));
    if (b > fine::fmax(e, p)) return std::nullopt;
    if (test_only) return inside();
    const FlowerColours& c = flower_colours[flower.flower];
    if (b < 0.1 * R) return solid(c.centre);
    if (b < 0.2 * R) return solid(c.collar);
    const bool shaded = lit(dx, dy) / (b == 0.0 ? 1.0 : b) <= -0.1;
    if (b < (0.5 + 0.5 * std::pow(std::abs(std::cos(4.0 * phi)), 1.1)) * 0.48 * R) {
        return solid(shaded ? c.inner_shaded : c.inner_lit);
    }
    if (b < (0.5 + 0.5 * std::pow(std::abs(std::cos(5.0 * (phi + 0.28559933214452665))), 1.2)) * 0.72 * R) {
        return solid(shaded ? c.middle_shaded : c.middle_lit);
    }
    if (b < p) return solid(shaded ? c.outer_shaded : c.outer_lit);
    // What remains lies outside the petals and inside the outline e, so it is a sepal showing
    // between them.
    return solid(shaded ? c.sepal_shaded : c.sepal_lit);
}

void lily_flowers(Painter& painter, const Grids& g, const Sizes& s) {
    fine::Rng& rng = painter.rng;
    std::vector<std::array<double, 2>> places;
    // Up to three places are found before any is painted, so the draws for places come ahead of
    // those for shapes. A crowded pond may end with fewer once the tries run out.
    for (int k = 0; k < 20000 && places.size() < 3; ++k) {
        const double x = rng.range(25.0, s.width - 25.0);
        const double y = rng.range(20.0, s.height - 20.0);
        const double A = at(g.pad_distance, s, x, y);
        // Flowers stand in the mat, 9 to 16 units off a pad's edge.
        if (!(A >= 9.0 && A <= 16.0 && at(g.leaf_mat, s, x, y) >= 0.4)) continue;
        const bool crowded = std::any_of(places.begin(), places.end(),
                                         [&](const auto& p) { return !(std::hypot(x - p[0], y - p[1]) >= 120.0); });
        if (crowded) continue;
        places.push_back({x, y});
    }
    for (std::size_t k = 0; k < places.size(); ++k) {
        const auto [x, y] = places[k];
        // The first two places become open flowers, one in each colour set, and the third a bud.
        if (k < 2) {
            FlowerShape flower;
            flower.radius = rng.range(10.0, 12.0);
            flower.turn = 6.28 * rng.next();
            flower.flower = k;
            painter.flower_layer.shape(painter.grid, flower, &Painter::vic_flower_shape, x, y, flower.radius + 1.0,
                                       0.75);
        } else {
            const Bud bud{6.28 * rng.next(), x, y, s.w, s.h};
            painter.flower_layer.shape(painter.grid, bud, &bud_shape, x, y, 5.5, 0.75);
        }
    }
}

// ---------------------------------------------------------------- edge tufts

std::vector<Tuft> tufts(std::uint32_t seed, fine::Rng& rng, const Grids& g, const Sizes& s) {
    if (seed == 0) {
        // The fixed tufts use no random numbers. With y growing downward, 0.3 − pi / 2 points up
        // into the pond from its lower edge.
        return {{-3.0, 124.0 * s.sy0, 0.1}, {196.0 * s.sx0, s.height + 3.0, 0.3 - pi / 2.0}};
    }
    struct Candidate {
        Tuft tuft;
        // Tufts are rooted 3 units outside the frame, so the grids are asked 10 units inside it
        // instead.
        double ix, iy; // inner end
    };
    std::vector<Candidate> candidates;
    for (double x = 6.0; x < s.width - 6.0; x += 6.0) {
        candidates.push_back({{x, -3.0, pi / 2.0}, x, 10.0});
        candidates.push_back({{x, s.height + 3.0, -pi / 2.0}, x, s.height - 10.0});
    }
    for (double y = 6.0; y < s.height - 6.0; y += 6.0) {
        candidates.push_back({{-3.0, y, 0.0}, 10.0, y});
        candidates.push_back({{s.width + 3.0, y, pi}, s.width - 10.0, y});
    }
    std::vector<Tuft> out;
    const std::size_t n = candidates.size();
    // A pond too small for any candidate leaves here, before n − 1 could wrap below zero.
    if (n == 0) return out;
    for (int k = 0; k < 400 && out.size() < 2; ++k) {
        const std::size_t index =
            std::min(fine::trunc_count(std::floor(static_cast<double>(n) * rng.next())), n - 1);
        const Candidate& c = candidates[index];
        if (!(at(g.leaf_mat, s, c.ix, c.iy) > 0.6 && at(g.pad_distance, s, c.ix, c.iy) > 4.0)) continue;
        // The second tuft has to be more than 160 units from the first.
        const bool crowded = std::any_of(out.begin(), out.end(), [&](const Tuft& t) {
            return !(std::hypot(c.tuft.x - t.x, c.tuft.y - t.y) > 160.0);
        });
        if (crowded) continue;
        Tuft tuft = c.tuft;
        tuft.a += rng.range(-0.3, 0.3);
        out.push_back(tuft);
    }
    return out;
}

namespace {

struct TuftFlower {
    double turn = 0.0;
};

// Three large petals reach 4.3 units and three small ones 2.6. The factor 1.5 gives three peaks in
// a turn, and the shift by pi / 2 puts the small ones between the large.
std::optional<fine::Sample> tuft_flower_shape(const TuftFlower& flower, bool test_only, double dx, double dy) {
    const double d = std::hypot(dx, dy);
    const double t = 1.5 * (std::atan2(dy, dx) - flower.turn);
    const double big = std::pow(std::abs(std::cos(t)), 0.8) * 4.3;
    const double small = std::pow(std::abs(std::cos(t + pi / 2.0)), 0.8) * 2.6;
    if (!(d <= fine::fmax(big, small))) return std::nullopt;
    if (test_only) return inside();
    constexpr Rgb centre{246, 226, 122};
    if (d < 0.9) return solid(centre);
    if (d < small) return solid({180, 172, 244});
    // A yellow streak runs along the middle of each large petal, out to half its length.
    if (d < 0.5 * big && std::abs(std::sin(t)) < 0.3) return solid(centre);
    const double s = 0.25 * lit(dx, dy);
    return solid(s > 0.2 ? Rgb{143, 132, 234} : s > -0.4 ? Rgb{106, 92, 208} : Rgb{74, 60, 168});
}

} // namespace

void paint_tufts(Painter& painter, const std::vector<Tuft>& tufts) {
    fine::Rng& rng = painter.rng;
    constexpr Rgb blade{100, 160, 116};
    constexpr Rgb side_lit{134, 188, 140};
    constexpr Rgb side_shaded{74, 132, 96};
    for (const Tuft& tuft : tufts) {
        std::array<std::array<double, 2>, 7> tips{};
        for (std::size_t k = 0; k < 7; ++k) {
            // The seven blades fan out over 1.3 radians around the tuft's heading, from −0.65 for
            // the first to +0.65 for the last, each moved by up to 0.1.
            const double h0 = tuft.a + 1.3 * (static_cast<double>(k) / 6.0 - 0.5) + rng.range(-0.1, 0.1);
            const double L = rng.range(20.0, 34.0);
            // The heading changes by this much at each half-unit step. A blade takes about 2 L
            // steps, so the whole turn is the drawn value, at most 0.25 radians, whatever the
            // length.
            const double bend = rng.range(-0.25, 0.25) / L * 0.5;
            double px = tuft.x + rng.range(-2.0, 2.0);
            double py = tuft.y + rng.range(-2.0, 2.0);
            double heading = h0;
            for (double t = 0.0; t < L; t += 0.5) {
                heading += bend;
                const double ch = std::cos(heading);
                const double sh = std::sin(heading);
                px += 0.5 * ch;
                py += 0.5 * sh;
                painter.put(blade, px, py, 1.0);
                // The sides stop at 0.7 of the length, which leaves a thin tip.
                if (t < 0.7 * L) {
                    // True when the side painted first, at (−sh, ch), faces the light; otherwise
                    // the two side colours change places.
                    const bool lit_first = 0.646 * sh > 0.763 * ch;
                    painter.put(lit_first ? side_lit : side_shaded, px - sh, py + ch, 1.0);
                    painter.put(lit_first ? side_shaded : side_lit, px + 0.6 * sh, py - 0.6 * ch, 1.0);
                }
            }
            tips[k] = {px, py};
        }
        // Flowers sit on every second blade, 0.55 to 0.8 of the way from root to tip. They come
        // after all seven blades so that none is painted over by its own tuft.
        for (const std::size_t k : {1, 3, 5}) {
            const double fx = rng.range(0.55, 0.8);
            const double jx = rng.range(-3.0, 3.0);
            const double fy = rng.range(0.55, 0.8);
            const double jy = rng.range(-3.0, 3.0);
            const TuftFlower flower{6.28 * rng.next()};
            const double x = tuft.x + fx * (tips[k][0] - tuft.x) + jx;
            const double y = tuft.y + fy * (tips[k][1] - tuft.y) + jy;
            painter.flower_layer.shape(painter.grid, flower, &tuft_flower_shape, x, y, 5.0, 0.8);
        }
    }
}

// ---------------------------------------------------------------- pond floor

Floor floor_colour(const Sizes& s, double off, fine::Crew& crew) {
    Floor floor;
    floor.colour.resize(s.w * s.h);
    floor.pebble_cover.resize(s.w * s.h);
    crew.rows(s.h, 16 * s.w, [&](std::size_t first, std::size_t end) {
        canopy_bake::rows::FbmRow sand, ripples; // fbm a row at a time
        for (std::size_t y = first; y < end; ++y) {
            const double py = static_cast<double>(y);
            sand.start(0.9 * py + 40.0);
            ripples.start(0.9 * py);
            for (std::size_t x = 0; x < s.w; ++x) {
                const double px = static_cast<double>(x);
                const std::size_t i = y * s.w + x;
                // The cover starts at zero here and pebbles later raises it, so this stage has to
                // run first.
                floor.pebble_cover[i] = 0.0;
                Rgb colour{236, 225, 198};
                const double m = sand.at(0.9 * px + 210.0 + off);
                const double z = smooth(clamp01((m - 0.38) / 0.24));
                // The smooth step passes 0.5 where the noise passes 0.5, so ripples appear in the
                // sandier half of the noise alone.
                if (z > 0.5) {
                    const double n = ripples.at(0.9 * px + 40.0 + off);
                    // Ripples repeat every 7.5 units of the slanted distance, bent by the noise
                    // and a slow sine. Phase 0.74 to 1 is the dark side and the next 0.16 the
                    // light one, so the two always touch.
                    const double phase =
                        ((n - 0.5) * 12.0 + 0.78 * px + 0.63 * py + 2.0 * std::sin(0.11 * px - 0.05 * py)) / 7.5;
                    const double f = phase - std::floor(phase);
                    if (f < 0.16) colour = {255, 250, 234};
                    if (f > 0.74) colour = {205, 190, 154};
                }
                floor.colour[i] = colour;
            }
        }
    });
    return floor;
}

namespace {

constexpr std::array<Rgb, 5> light_pebbles{{{244, 242, 234}, {226, 230, 226}, {212, 220, 224}, {236, 224, 200}, {200, 210, 216}}};
constexpr std::array<Rgb, 5> dark_pebbles{{{139, 154, 168}, {113, 128, 143}, {158, 170, 180}, {94, 109, 126}, {130, 142, 152}}};

} // namespace

void pebbles(Floor& floor, std::uint32_t seed, const Grids& g, const Sizes& s, double off) {
    // Pebbles have a generator of their own, so their many draws do not depend on how many numbers
    // the plants used.
    fine::Rng rng = pebble_generator(seed);
    const std::size_t target = fine::trunc_count(std::floor(2400.0 * s.area));
    const std::size_t attempts = fine::trunc_count(std::floor(80000.0 * s.area));
    // Buckets of 12: the largest spacing asked is (6 + 6) × 0.98.
    Buckets<Pebble> buckets(-4.0, -4.0, s.width + 4.0, s.height + 4.0, 12.0);
    std::vector<Pebble> list;
    for (std::size_t k = 0; k < attempts && list.size() < target; ++k) {
        const double x = rng.range(-4.0, s.width + 4.0);
        const double y = rng.range(-4.0, s.height + 4.0);
        // The noise moves the depth by less than 0.125 either way: deep water
        // is turned away before the noise is asked.
        const double depth = at(g.depth, s, x, y);
        // The limit is 0.6 + 0.125 with a little added, so no spot is refused here that the full
        // test below would accept.
        if (depth > 0.7251) continue;
        if ((fbm(2.0 * x + 60.0 + off, 2.0 * y) - 0.5) * 0.25 + depth > 0.6) continue;
        const bool big = fbm(0.6 * x + 900.0 + off, 0.6 * y) > 0.52;
        const double r = big ? rng.range(3.2, 6.0) : rng.range(1.6, 3.4);
        const auto touches = [&](const Pebble& p) {
            // Neighbours may overlap by 2 %: two pebbles of 6 need 11.76 units, which still fits
            // the bucket side of 12.
            const double reach = (p.r + r) * 0.98;
            const double dx = x - p.x;
            const double dy = y - p.y;
            // Far pairs are told apart without hypot, with a margin far
            // above rounding.
            return dx * dx + dy * dy <= reach * reach * (1.0 + 1e-9) && std::hypot(dx, dy) < reach;
        };
        if (buckets.any(x, y, touches)) {
            continue;
        }
        const Pebble pebble{x, y, r};
        list.push_back(pebble);
        buckets.add(pebble);
    }
    // Painting waits until the places are settled, so the looks take their draws after the last
    // placement. Later pebbles cover earlier ones where they overlap.
    for (const Pebble& p : list) {
        // Five times a draw below 1 gives 0 to 4; the upper limit guards the table against a 5.
        const std::size_t entry = std::min<std::size_t>(static_cast<std::size_t>(std::floor(5.0 * rng.next())), 4);
        const double k = rng.range(0.65, 1.0);
        const double turn = 6.28 * rng.next();
        const bool dark = fbm(1.2 * p.x + 500.0 + off, 1.2 * p.y) > 0.56;
        const Rgb c = (dark ? dark_pebbles : light_pebbles)[entry];
        const double ct = std::cos(turn);
        const double st = std::sin(turn);
        // Gives 1 on the pebble's outline, less inside and more outside. The turned ellipse has
        // the full radius along one axis and k times it along the other.
        const auto measure = [&](double dx, double dy) {
            return std::hypot(ct * dx + st * dy, (ct * dy - st * dx) / k) / p.r;
        };
        // The box leaves 2 units around the pebble for its shadow and is cut to the pond, so that
        // the casts to an index below stay within the grid.
        const double y0 = fine::fmax(std::floor(p.y - p.r - 2.0), 0.0);
        const double y1 = fine::fmin(p.y + p.r + 2.0, s.height - 1.0);
        const double x0 = fine::fmax(std::floor(p.x - p.r - 2.0), 0.0);
        const double x1 = fine::fmin(p.x + p.r + 2.0, s.width - 1.0);
        for (double cy = y0; cy <= y1; cy += 1.0) {
            for (double cx = x0; cx <= x1; cx += 1.0) {
                const double dx = cx - p.x;
                const double dy = cy - p.y;
                const std::size_t i = static_cast<std::size_t>(cy) * s.w + static_cast<std::size_t>(cx);
                const double e1 = measure(dx, dy);
                if (e1 <= 1.0) {
                    const double l = lit(dx, dy) / p.r;
                    const double f = l > 0.35 ? 1.07 : l < -0.35 ? 0.86 : 1.0;
                    floor.colour[i] = f == 1.0 ? c : Rgb{c[0] * f, c[1] * f, c[2] * f};
                    floor.pebble_cover[i] = fine::fmax(floor.pebble_cover[i], 0.15);
                } else if (e1 < 1.5 && measure(dx - 1.0, dy - 1.0) <= 1.0) {
                    // A cell just outside whose upper-left neighbour lies on the pebble takes its
                    // shadow. The factor multiplies what is there, so two shadows on one cell
                    // leave about 0.71 of the colour.
                    for (double& v : floor.colour[i]) v *= 0.84;
                }
            }
        }
    }
}

} // namespace pond_render::passes::skypool_bake
