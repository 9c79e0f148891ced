// The autumn painter's drawing primitives: the shapes of boulders, lily pads
// and fallen leaves, the leaf painter and the sunken rock. Where each goes
// and the draws that set it are the painter's matter (autumn_bake.cpp); the
// draws taken here are taken inside these operations.

#include "pond_render/passes/autumn_bake.hpp"
#include "pond_render/passes/canopy_bake.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pond_render::passes::autumn_bake {

using canopy_bake::fbm;
using canopy_bake::lattice;
using canopy_bake::value_noise;
using fine::Sample;
using pond_settings::convert::saturating_cast;

namespace {

constexpr double pi = std::numbers::pi;

// A brings a tone or blend share into 0 … 1. The sums fed to it run past both ends near an
// outline, and toward would then overshoot its end colour.
double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }
// The cubic ease, flat at both ends: 0.25 gives 0.15625 and 0.5 stays 0.5. It turns back outside 0
// … 1, so callers clamp its argument first.
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// a moved the fraction t of the way toward b.
Colour toward(const Colour& a, const Colour& b, double t) {
    return {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t};
}
// No clamp is made here, so a light tone can pass 255: 232 times 1.18 is 273.76.
Colour times(const Colour& a, double f) { return {a[0] * f, a[1] * f, a[2] * f}; }

// An angle brought to −π … π.
double wrapped(double a) { return std::remainder(a, 2.0 * pi); }

// A rounded coordinate as a 32-bit lattice integer (saturating, NaN 0).
std::uint32_t lattice_int(double v) { return static_cast<std::uint32_t>(saturating_cast<std::int32_t>(std::round(v))); }

// The two ends of a boulder's tone ramp: K = 0 gives light, K = 1 gives dark.
struct BoulderColours {
    Colour light;
    Colour dark;
};
constexpr std::array<BoulderColours, 3> boulder_colours{{
    {{226, 224, 218}, {138, 136, 132}},
    {{172, 170, 164}, {85, 83, 79}},
    {{110, 108, 104}, {37, 36, 35}},
}};
constexpr Colour outline{52, 49, 46};
constexpr Colour moss{106, 112, 56};
constexpr Colour foam{232, 244, 234};

// lit and shaded are blended across the pad from upper left to lower right; rim is then mixed in
// along the edge.
struct PadColours {
    Colour lit;
    Colour shaded;
    Colour rim;
};
constexpr std::array<PadColours, 4> pad_colours{{
    {{61, 106, 54}, {31, 68, 38}, {138, 122, 52}},
    {{106, 122, 52}, {58, 74, 34}, {90, 58, 30}},
    {{176, 154, 58}, {106, 90, 36}, {90, 58, 30}},
    {{138, 98, 52}, {78, 54, 34}, {90, 58, 30}},
}};

// Splits 0xRRGGBB into channels of 0 … 255: 0xC8382A becomes 200, 56, 42. The top byte must be
// zero, since red is shifted down without a mask.
constexpr Colour hex(std::uint32_t rgb) {
    return {static_cast<double>(rgb >> 16), static_cast<double>((rgb >> 8) & 0xFF), static_cast<double>(rgb & 0xFF)};
}
// Painter::leaf takes this table for kind 0, oval for kind 1 and lobed for any other kind. It
// scales its draw by the table's length, so adding a colour changes which one a given draw picks.
constexpr std::array<Colour, 6> maple{hex(0xC8382A), hex(0xE0602A), hex(0xA82A22),
                                      hex(0xE89030), hex(0xD24A2C), hex(0xB8302A)};
constexpr std::array<Colour, 4> oval{hex(0xD89A34), hex(0xC07A2A), hex(0xE8B048), hex(0xA8642A)};
constexpr std::array<Colour, 5> lobed{hex(0x8A5A2A), hex(0xA0702E), hex(0x6E4A26), hex(0xB07A34), hex(0x7A5A30)};

constexpr Colour withered{122, 90, 52};

// The cells floor(c − reach) … ceil(c + reach) of an axis of n cells that lie
// in the grid, as floats; lo > hi (or NaN) when none do.
std::array<double, 2> box(double c, double reach, double n) {
    const double lo = std::floor(c - reach);
    const double hi = std::ceil(c + reach);
    // Written as a negated test so that a NaN centre or reach also ends in the empty range 1 … 0.
    // With c = 3, reach = 5 and n = 100 the cells −2 … 8 are cut to 0 … 8.
    if (!(lo <= n - 1.0 && hi >= 0.0)) return {1.0, 0.0};
    return {fine::fmax(lo, 0.0), fine::fmin(hi, n - 1.0)};
}

// Where a rock of the floor lies: its measure ρ is 1 on the outline.
struct RockMeasure {
    // c and s are the cosine and sine of the rock's turn, worked out once because at() runs for
    // each cell of the box, and twice for cells outside the rock.
    double x, y, r, squash, c, s, phase;

    // The point is turned into the rock's own axes, its cross axis is stretched by 1 / squash, and
    // the length is divided by a radius that varies with direction. The noise is read along a
    // circle, so the outline closes without a jump at ±π. A noise of 0 … 1 moves the radius
    // between 0.87 r and 1.13 r.
    double at(double px, double py) const {
        const double dx = px - x;
        const double dy = py - y;
        const double a = dx * c + dy * s;
        const double b = dy * c - dx * s;
        const double theta = std::atan2(b, a);
        return std::hypot(a, b / squash) /
               (((value_noise(1.3 * std::cos(theta) + phase, 1.3 * std::sin(theta) + phase) - 0.5) * 0.26 + 1.0) * r);
    }
};

} // namespace

// dx and dy are offsets from the boulder's centre. Turn and squash shape the outline, while the
// shading further down uses the unturned offsets, so the light comes from the same side whatever
// the boulder's turn.
std::optional<Sample> Painter::boulder_shape(const BoulderShape& s, bool test_only, double dx, double dy) {
    const double u = dx * std::cos(s.turn) + dy * std::sin(s.turn);
    const double v = dy * std::cos(s.turn) - dx * std::sin(s.turn);
    const double theta = std::atan2(v, u);
    const double rho = std::hypot(u, v / s.squash) /
                       (((value_noise(s.phase + 1.5 * std::cos(theta), s.phase + 1.5 * std::sin(theta)) - 0.5) * 0.24 +
                         1.0) *
                        s.r);
    // From here on rho is at most 1. The foam band is 1.4 / r wide in rho, about 1.4 units at any
    // size: for r = 14 it ends at rho = 1.1.
    if (rho > 1.0) {
        // Foam round the waterline, never inside for a contact shadow.
        if (!test_only && rho < 1.0 + 1.4 / s.r && value_noise(3.0 * std::atan2(dy, dx) + s.phase, 1.0) > 0.4) {
            return Sample{foam, 0.5};
        }
        return std::nullopt;
    }
    // A contact shadow needs coverage alone, so the colour is left empty and the noise lookups
    // below are saved.
    if (test_only) return Sample{{}, 1.0};
    // The tone starts at 0.5 in the centre, grows toward the lower right, and gains up to 0.3 more
    // from rho = 0.55 out to the edge.
    double K = clamp01(smooth(clamp01((rho - 0.55) / 0.45)) * 0.3 + (0.55 * dx + 0.65 * dy) * 0.6 / s.r + 0.5);
    // Five flat steps instead of a gradient: 0.6 falls to 0.5, while 0.65 rises to 0.75.
    K = std::round(4.0 * K) / 4.0;
    const BoulderColours& kind = boulder_colours[static_cast<std::size_t>(std::clamp(s.kind, 0, 2))];
    Colour colour = toward(kind.light, kind.dark, K);
    if (rho > 0.84) {
        colour = toward(colour, outline, 0.6);
    } else if (K > 0.55 && fbm(3.0 * dx + 3.0 * s.x + s.phase + s.off, 3.0 * s.y + 3.0 * dy) > 0.55) {
        // K is already stepped, so the test K > 0.55 admits moss on the tones 0.75 and 1 alone.
        // The noise takes the boulder's position as well as the offset, so patches differ from one
        // boulder to the next.
        colour = toward(colour, moss, 0.6);
    }
    // Samples that round to the same whole position share one speck, however finely the shape is
    // sampled. The products are unsigned, so large or negative coordinates wrap instead of
    // overflowing.
    const double speck = lattice(5u * lattice_int(s.x + dx), 3u * lattice_int(s.y + dy));
    if (speck < 0.1) {
        colour = times(colour, 0.72);
    } else if (speck > 0.93) {
        colour = times(colour, 1.18);
    }
    return Sample{colour, 1.0};
}

std::optional<Sample> Painter::pad_shape(const PadShape& s, bool test_only, double dx, double dy) {
    const double rho = std::hypot(dx, dy);
    // The rim wave reaches 4 % beyond r and the dents only cut inward: the
    // points beyond 1.05 r are left out before the trigonometry.
    if (rho > 1.05 * s.r) return std::nullopt;
    const double theta = std::atan2(dy, dx);
    // The clipped cosine to the eighth power leaves three narrow notches 120° apart. At a notch's
    // middle the edge falls by 0.25 r; 15° to the side it falls by only about 0.016 r.
    const double dent = s.dents ? -0.25 * std::pow(fine::fmax(0.0, std::cos(3.0 * (theta - s.dent_angle))), 8.0) : 0.0;
    const double g = (1.0 + 0.04 * std::sin(5.0 * theta + s.phase) + dent) * s.r;
    if (rho > g) return std::nullopt;
    // The slit's half angle widens from about 0.44 slit_width near the centre to slit_width at rho
    // = r, and the innermost 6 % stays whole. Without wrapped, a slit near ±π would lose one of
    // its sides.
    if (rho > 0.06 * s.r && std::abs(wrapped(theta - s.slit_angle)) < (0.6 * rho / s.r + 0.4) * s.slit_width) {
        return std::nullopt;
    }
    // This comes after the edge and slit tests, so a pad's contact shadow has the same dents and
    // slit as the pad.
    if (test_only) return Sample{{}, 1.0};
    const PadColours& palette = pad_colours[static_cast<std::size_t>(std::clamp(s.palette, 0, 3))];
    const double t = clamp01(0.5 + (0.55 * dx + 0.65 * dy) * 0.5 / s.r);
    Colour colour = times(toward(palette.lit, palette.shaded, t), s.brightness);
    // The band is measured from the local edge g rather than from r, so it follows the waves and
    // dents; the noise breaks it into patches.
    if (rho > (1.0 - s.rim_band) * g && value_noise(4.0 * theta + s.phase, 2.0) > 0.3) {
        colour = toward(colour, palette.rim, 0.6);
    }
    if (rho > g - 1.1 && dx + dy > 0.0) colour = times(colour, 0.8);
    // Veins keep clear of the centre, where they would run together, and of the rim. With s.veins
    // at 0 the loop body never runs, so nothing is divided by zero.
    if (0.12 * s.r < rho && rho < 0.88 * s.r) {
        const double n = static_cast<double>(s.veins);
        for (int i = 0; i < s.veins; ++i) {
            // The first vein lies half a spacing past the slit, which puts the slit midway between
            // two veins: six veins stand at 30°, 90° … 330° from it.
            const double vein = s.slit_angle + pi / n + 2.0 * pi * static_cast<double>(i) / n;
            // Angle times rho is the distance along the arc, so a vein stays about one unit wide
            // from the centre outward. The break below keeps a point from being darkened by two
            // veins.
            if (std::abs(wrapped(theta - vein)) * rho < 0.5) {
                colour = times(colour, 0.86);
                break;
            }
        }
    }
    return Sample{colour, 1.0};
}

std::optional<Sample> Painter::leaf_shape(const LeafShape& s, bool test_only, double dx, double dy) {
    const double h = s.h;
    // Every point of a leaf lies within 1.35 h along it and 0.6 across its
    // stem, or within h of its centre: the rest is left out before the
    // trigonometry, with a wide margin over rounding.
    if (dx * dx + dy * dy > (1.4 * h) * (1.4 * h) + 1.0) return std::nullopt;
    const double c = std::cos(s.angle);
    const double sn = std::sin(s.angle);
    const double u = dx * c + dy * sn; // from stem to tip
    const double v = dy * c - dx * sn;
    bool body = false;
    bool vein = false;
    bool stem = false;
    if (s.kind == 0) {
        // Five lobes.
        const double rho = std::hypot(u, v);
        const double theta = std::atan2(v, u);
        // The radius reaches h at the lobe tips, 0° and ±72°, and drops to 0.42 h at ±36° between
        // them. Beyond 2.4 radians it is cut by 0.7, so the two rear lobes at ±144° end at 0.7 h.
        const double m =
            (std::pow(std::abs(std::cos(2.5 * theta)), 1.6) * 0.58 + 0.42) * h * (std::abs(theta) > 2.4 ? 0.7 : 1.0);
        body = rho <= m;
        if (body && rho < 0.85 * m) {
            // These are the lobe axes, 0°, ±72° and ±144° in radians; a change to the 2.5 in the
            // lobe formula has to be matched here.
            for (const double a : {0.0, 1.2566370614359172, -1.2566370614359172, 2.5132741228718345,
                                   -2.5132741228718345}) {
                if (std::abs(wrapped(theta - a)) * rho < 0.55) {
                    vein = true;
                    break;
                }
            }
        }
        stem = -1.2 * h < u && u < -0.3 * h && std::abs(v) < 0.6;
    } else if (s.kind == 1) {
        // An oval narrowing to its tip.
        const double half = std::sqrt(clamp01(1.0 - (u / h) * (u / h))) * 0.5 * h * (u > 0.0 ? 1.0 - 0.3 * u / h : 1.0);
        body = std::abs(u) <= h && std::abs(v) <= half;
        // A midrib plus slanting side ribs; taking |v| mirrors them across the midrib.
        vein = body && (std::abs(v) < 0.55 || std::abs(std::sin(1.4 * u - 1.2 * std::abs(v))) < 0.15);
        stem = -1.3 * h < u && u < -h && std::abs(v) < 0.6;
    } else {
        // A lobed oval.
        const double half = std::sqrt(clamp01(1.0 - (u / h) * (u / h))) * 0.46 * h *
                            (0.32 * std::abs(std::sin(2.5 * pi * u / h)) + 0.68);
        // The sine's factor runs from 0.68 to 1, so the edge swells at u = ±0.2 h and ±0.6 h and
        // draws in at 0 and ±0.4 h.
        body = std::abs(u) <= h && std::abs(v) <= half;
        vein = body && std::abs(v) < 0.55;
        stem = -1.35 * h < u && u < -h && std::abs(v) < 0.6;
    }
    if (!body && !stem) return std::nullopt;
    if (test_only) return Sample{{}, 1.0};
    // Where stem and body overlap the body wins; this is reached only by the stem outside it.
    if (!body) return Sample{s.vein, 1.0};
    // The offsets are not turned with the leaf, so the light side stays at the upper left at any
    // angle. The centre has b = 0.5 and gets the base tone.
    const double b = clamp01(0.5 + (0.55 * dx + 0.65 * dy) * 0.5 / h);
    Colour colour = b < 0.4 ? s.light : b < 0.65 ? s.base : s.dark;
    if (vein) colour = toward(colour, s.vein, 0.55);
    return Sample{colour, 1.0};
}

// Takes exactly two draws, colour then withering, before anything depends on lying or position, so
// a leaf off the grid advances the generator as far as a visible one. A sunken leaf is painted
// straight into the bed and returns an empty image; other leaves return their own picture.
fine::Image Painter::leaf(Lying lying, int kind, double x, double y, double h, double angle) {
    const double d1 = rng.next();
    const std::span<const Colour> colours = kind == 0   ? std::span<const Colour>(maple)
                                            : kind == 1 ? std::span<const Colour>(oval)
                                                        : std::span<const Colour>(lobed);
    const std::size_t count = colours.size();
    // A draw of 0.5 over six colours picks index 3; the min guards the index should the product
    // reach count.
    const std::size_t pick = std::min(saturating_cast<std::size_t>(std::floor(d1 * static_cast<double>(count))), count - 1);
    Colour base = colours[pick];
    if (rng.next() < 0.2) base = toward(base, withered, 0.45);
    LeafShape shape;
    shape.kind = kind;
    shape.h = h;
    shape.angle = angle;
    shape.base = base;
    shape.light = times(base, 1.18);
    shape.dark = times(base, 0.72);
    shape.vein = times(base, 0.62);

    if (lying == Lying::sunken) {
        // The stem reaches at most 1.35 h from the centre, so this box holds the whole leaf with
        // room to spare.
        const double reach = 1.5 * h + 2.0;
        const double x0 = fine::fmax(std::floor(x - reach), 0.0);
        const double x1 = fine::fmin(std::ceil(x + reach), width - 1.0);
        const double y0 = fine::fmax(std::floor(y - reach), 0.0);
        const double y1 = fine::fmin(std::ceil(y + reach), height - 1.0);
        if (!(x0 <= x1 && y0 <= y1)) return {};
        for (std::size_t cy = saturating_cast<std::size_t>(y0); cy <= saturating_cast<std::size_t>(y1); ++cy) {
            for (std::size_t cx = saturating_cast<std::size_t>(x0); cx <= saturating_cast<std::size_t>(x1); ++cx) {
                const std::optional<Sample> sample =
                    leaf_shape(shape, false, static_cast<double>(cx) - x, static_cast<double>(cy) - y);
                if (!sample) continue;
                Colour& bed = colour[cy * grid.w + cx];
                // The leaf is darkened to 0.62 and 12 % of the bed shows through it.
                bed = toward(bed, times(sample->colour, 0.62), 0.88);
            }
        }
        return {};
    }

    const std::size_t k = sheet_scale;
    // The picture covers 26 units at a scale held to 1 … 8, so its side is at least 26 pixels; a
    // scale of 2 gives 52.
    const std::size_t side = std::max<std::size_t>(26, fine::round_count(26.0 * fine::fmin(8.0, fine::fmax(1.0, static_cast<double>(k)))));
    fine::Grid cell;
    cell.w = 26;
    cell.h = 26;
    cell.pw = side;
    cell.ph = side;
    cell.sx = static_cast<double>(side) / 26.0;
    cell.sy = cell.sx;
    fine::Layer image(cell);
    // The fractions of x and y are kept in the centre, so the picture lines up with the leaf when
    // its corner lies at floor(x) − 12, floor(y) − 12.
    image.shape(cell, shape, &leaf_shape, 12.0 + x - std::floor(x), 12.0 + y - std::floor(y), 1.5 * h, 0.7);
    // Its own contact shadow, k pixels down and right of the leaf.
    std::vector<std::uint8_t> mask(side * side);
    // Coverage is copied before any shadow is written; otherwise shadow pixels could be taken for
    // leaf. An alpha of 128 counts as leaf, 127 does not.
    for (std::size_t i = 0; i < side * side; ++i) mask[i] = image.pixels[4 * i + 3] / 255.0 > 0.5 ? 1 : 0;
    // Both loops start at k because r − k and c − k are unsigned and would wrap below it.
    for (std::size_t r = k; r < side; ++r) {
        for (std::size_t c = k; c < side; ++c) {
            if (mask[r * side + c] != 0 || mask[(r - k) * side + (c - k)] == 0) continue;
            std::uint8_t* px = image.pixels.data() + 4 * (r * side + c);
            px[0] = px[1] = px[2] = 0;
            px[3] = 77;
        }
    }
    // pixels is a member of a local, which a plain return would copy, hence the explicit move.
    return std::move(image.pixels);
}

// The four draws come before the test against the grid, so a rock wholly outside it still uses up
// the same part of the random sequence.
void Painter::sunk_rock(double x, double y, double r) {
    const double tone = rng.next();
    const double squash = 0.6 + 0.35 * rng.next();
    const double turn = 6.28 * rng.next();
    const double phase = 50.0 * rng.next();
    const Colour light{154.0 - 14.0 * tone, 152.0 - 6.0 * tone, 140.0 - 6.0 * tone};
    const Colour middle{94.0 - 8.0 * tone, 93.0 + 3.0 * tone, 86.0 + 2.0 * tone};
    const Colour dark{54, 54, 48};
    const Colour rock_moss{90, 112, 64};

    const auto [x0, x1] = box(x, r + 6.0, width);
    const auto [y0, y1] = box(y, r + 6.0, height);
    if (!(x0 <= x1 && y0 <= y1)) return;
    const RockMeasure measure{x, y, r, squash, std::cos(turn), std::sin(turn), phase};
    // The floor round the rock and the rock's body touch different cells
    // (ρ > 1 and ρ ≤ 1), so one sweep does both passes.
    for (std::size_t v = saturating_cast<std::size_t>(y0); v <= saturating_cast<std::size_t>(y1); ++v) {
        for (std::size_t u = saturating_cast<std::size_t>(x0); u <= saturating_cast<std::size_t>(x1); ++u) {
            const double pu = static_cast<double>(u);
            const double pv = static_cast<double>(v);
            const double rho = measure.at(pu, pv);
            const std::size_t i = v * grid.w + u;
            Colour& bed = colour[i];
            if (rho > 1.0) {
                // A soft dark ring, and a sharper shadow cast down and right.
                double f = 1.0 - 0.2 * smooth(clamp01((1.6 - rho) / 0.6));
                // A cell is in the cast shadow when the point 1.5 left and 2 up of it lies on the
                // rock. At the outline the ring leaves 0.8 of the bed's light, and the shadow
                // lowers that to 0.62.
                if (measure.at(pu - 1.5, pv - 2.0) <= 1.0) f -= 0.18;
                bed = times(bed, f);
                continue;
            }
            const double dx = pu - x;
            const double dy = pv - y;
            const double K =
                clamp01(0.3 * smooth(clamp01((rho - 0.65) / 0.35)) + 0.5 + (0.55 * dx + 0.65 * dy) * 0.55 / r);
            Colour c = K < 0.38 ? light : K < 0.7 ? middle : dark;
            // Moss stays on the lighter, upper left part here, the reverse of the boulders.
            if (K < 0.55 && fbm(2.5 * pu + 7.0 * phase + off, 2.5 * pv + 0.7 * off) > 0.54) c = toward(c, rock_moss, 0.55);
            if (dx + dy > 0.0 && rho > 0.88) c = toward(c, times(c, 0.7), 0.6);
            bed = {c[0] + 0.15 * (bed[0] - c[0]), c[1] + 0.15 * (bed[1] - c[1]), c[2] + 0.15 * (bed[2] - c[2])};
            // The maximum lets overlapping rocks keep the stronger cover. It is 0.98 at the centre
            // and 0.735 on the outline.
            rock_cover[i] = fine::fmax(rock_cover[i], 0.98 * (1.0 - 0.25 * rho));
        }
    }
}

} // namespace pond_render::passes::autumn_bake
