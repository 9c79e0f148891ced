/*
 * Bakes a still picture of a pond into three images: the bed with its depth, the shade cast on it,
 * and the plants on the surface. The giant pads are laid out first, distance grids are measured
 * from them, and the plant stages use those grids to decide where things may grow before compose
 * merges the painted layers with the pond floor. One random generator runs through the layout and
 * the plant stages, so the order of the stages and of the draws inside them is part of what a seed
 * means. Row work is shared out through a crew, with no random draws inside it.
 */
#include "pond_render/passes/skypool_bake.hpp"

#include "passes/canopy_stages.hpp"
#include "passes/skypool_stages.hpp"
#include "pond_render/passes/canopy_bake.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace pond_render::passes::skypool_bake {

namespace {

// The fixed pads of seed 0 in the design frame.
struct FixedPad {
    double x, y, r;
    bool aged;
};

// The order counts: layout takes its random numbers pad by pad, and giant_pads gives puddles to
// the pads at places 1, 2 and 5.
constexpr std::array<FixedPad, 8> fixed_pads{{
    {60, 56, 66, true},
    {28, 194, 52, false},
    {120, 262, 56, false},
    {134, 156, 18, false},
    {214, 192, 27, false},
    {452, 48, 58, false},
    {466, 210, 50, true},
    {404, 296, 38, false},
}};

// Stands for a distance to no pad at all. It is the starting value of both distances in grids and
// remains there when the layout has too few pads.
constexpr double no_pad = 1e9;

// A chain of touching pads along the design frame's left side.
void chain(fine::Rng& rng, std::vector<Pad>& out) {
    // A draw below 0.5 asks for two pads, any other for three. The chain may still end sooner when
    // a pad finds no room.
    const std::size_t n = 2 + static_cast<std::size_t>(std::floor(2.0 * rng.next()));
    double px = 0.0, py = 0.0, pr = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        const double s = rng.range(46.0, 66.0);
        const bool aged = rng.next() < 0.35;
        double x = 0.0, y = 0.0;
        if (k == 0) {
            x = rng.range(14.0, 60.0);
            y = rng.range(20.0, 90.0);
        } else {
            // The next pad overlaps the last by 1.5 units: radii of 50 and 60 put the centres
            // 108.5 apart.
            const double dist = pr + s - 1.5;
            bool fits = false;
            double a = 0.0;
            for (int attempt = 0; attempt < 24 && !fits; ++attempt) {
                // Angles run from 36 to 144 degrees, where the sine is positive, so a chain always
                // moves toward larger y. Each try costs one draw, and the pads already placed are
                // kept if all 24 fail.
                a = 0.6283185307179586 + 1.8849555921538759 * rng.next();
                x = px + std::cos(a) * dist;
                fits = x >= -0.4 * s && x <= 130.0 - 0.3 * s;
            }
            if (!fits) return;
            y = py + std::sin(a) * dist;
            if (y - 0.6 * s > design_height) return;
        }
        Pad pad;
        pad.x = x;
        pad.y = y;
        pad.r = s;
        pad.aged = aged;
        out.push_back(pad);
        px = x;
        py = y;
        pr = s;
    }
}

std::vector<Pad> generated_pads(fine::Rng& rng) {
    std::vector<Pad> pads;
    chain(rng, pads);
    std::vector<Pad> second;
    chain(rng, second);
    for (Pad& pad : second) {
        // A half turn about the frame's centre carries the second chain from the left side to the
        // right.
        pad.x = design_width - pad.x;
        pad.y = design_height - pad.y;
        pads.push_back(pad);
    }
    const std::size_t target = 2 + static_cast<std::size_t>(std::floor(2.0 * rng.next()));
    std::size_t placed = 0;
    for (int attempt = 0; attempt < 4000 && placed < target; ++attempt) {
        const double s = rng.range(16.0, 34.0);
        const double x = rng.range(60.0, 420.0);
        const double y = rng.range(20.0, 280.0);
        // The middle band of the frame is left open. The three draws are already spent by then, so
        // a refused spot still moves the generator on.
        if (x >= 180.0 && x < 300.0) continue;
        double gap = std::numeric_limits<double>::infinity();
        for (const Pad& p : pads) gap = std::min(gap, std::hypot(x - p.x, y - p.y) - p.r - s);
        // The gap is measured edge to edge to the nearest pad. A pad of 20 whose centre is 100
        // away from a pad of 60 has a gap of 20 and is taken.
        if (!(gap >= 8.0 && gap <= 36.0)) continue;
        Pad pad;
        pad.x = x;
        pad.y = y;
        pad.r = s;
        pads.push_back(pad);
        ++placed;
    }
    if (rng.next() < 0.5) {
        for (Pad& pad : pads) pad.y = design_height - pad.y;
    }
    return pads;
}

} // namespace

// Brings an angle into −pi … pi, so that its absolute value is the shortest turn: 3.5 becomes
// about −2.78.
double wrap_angle(double a) { return std::remainder(a, 2.0 * std::numbers::pi); }

Sizes Sizes::of(const Params& params) {
    return {fine::FrameSizes::of(params.width, params.height, 0.05), fine::fmin(fine::fmax(params.cover, 0.3), 1.5)};
}

// Tells how deep a point, given from the pad's centre, lies inside the pad: positive inside,
// negative outside. It is the smallest of the distance to the wavy rim along the radius and the
// distances to the clip lines. Painter::victoria_shape repeats this arithmetic, so the two have to
// change together.
double Pad::inset(double dx, double dy) const {
    double dist = std::hypot(dx, dy);
    if (dist == 0.0) dist = 0.001;
    const double theta = std::atan2(dy, dx);
    const double rim = r * (1.0 + 0.01 * std::sin(3.0 * theta + wobble) + 0.006 * std::sin(2.0 * wobble + 7.0 * theta));
    double u = rim - dist;
    for (const Clip& clip : clips) u = fine::fmin(u, clip.offset - (clip.nx * dx + clip.ny * dy));
    return u;
}

// Places the pads, scales them, draws their random angles, cuts touching pads against each other
// and last turns the notches away from the cuts. Scaling has to come before cutting, because the
// clip offsets are distances in the final units.
Layout layout(std::uint32_t seed, fine::Rng& rng, const Sizes& sizes) {
    Layout out;
    if (seed == 0) {
        for (const FixedPad& p : fixed_pads) {
            Pad pad;
            pad.x = p.x;
            pad.y = p.y;
            pad.r = p.r;
            pad.aged = p.aged;
            out.pads.push_back(pad);
        }
        // The fixed pads use no draws, so the generator is put at a fixed state for the stages
        // that follow.
        rng.state = 4242;
    } else {
        // A whole number that shifts the noise lookups in grids, floor_colour and pebbles, so that
        // seeds do not share one noise picture.
        out.off = std::floor(900.0 * rng.next());
        out.pads = generated_pads(rng);
    }
    std::vector<Pad>& pads = out.pads;
    for (Pad& pad : pads) {
        pad.x *= sizes.sx0;
        pad.y *= sizes.sy0;
        pad.r *= sizes.scale;
    }
    for (Pad& pad : pads) {
        pad.wobble = 6.28 * rng.next();
        pad.vein = 6.28 * rng.next();
        pad.notch = 6.28 * rng.next();
    }
    for (std::size_t i = 0; i < pads.size(); ++i) {
        for (std::size_t j = i + 1; j < pads.size(); ++j) {
            Pad& a = pads[i];
            Pad& b = pads[j];
            const double d = std::hypot(b.x - a.x, b.y - a.y);
            // Pads more than 0.5 apart leave each other whole. Centres that coincide are passed
            // over, since the direction between them would need a division by zero.
            if (!(d >= 0.000001 && d <= a.r + b.r + 0.5)) continue;
            const double nx = (b.x - a.x) / d;
            const double ny = (b.y - a.y) / d;
            // The cut runs along the line through the two circles' crossing points, drawn back by
            // 0.7 on each side to leave a seam of 1.4. For radii 50 and 30 at distance 70 the
            // offsets are 46.43 − 0.7 = 45.73 and 23.57 − 0.7 = 22.87.
            a.clips.push_back({nx, ny, (d * d + a.r * a.r - b.r * b.r) / (2.0 * d) - 0.7});
            b.clips.push_back({-nx, -ny, (d * d + b.r * b.r - a.r * a.r) / (2.0 * d) - 0.7});
        }
    }
    for (Pad& pad : pads) {
        // A notch within 0.9 radians of a cut would vanish in it, so it is drawn again. After 20
        // redraws the last angle stays, whatever it faces.
        for (int redraw = 0; redraw < 20; ++redraw) {
            const bool facing = std::any_of(pad.clips.begin(), pad.clips.end(), [&](const Clip& clip) {
                return std::abs(wrap_angle(pad.notch - std::atan2(clip.ny, clip.nx))) < 0.9;
            });
            if (!facing) break;
            pad.notch = 6.28 * rng.next();
        }
    }
    return out;
}

namespace {

double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }
double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

} // namespace

Grids grids(const std::vector<Pad>& pads, const Sizes& sizes, double off, fine::Crew& crew) {
    const std::size_t w = sizes.w;
    const std::size_t h = sizes.h;
    const double c = sizes.c;
    Grids g;
    g.pad_distance.resize(w * h);
    g.second_distance.resize(w * h);
    g.depth.resize(w * h);
    g.leaf_mat.resize(w * h);
    // The smallest and second smallest −inset are those of the multiset of all
    // pads, whatever their order; a pad whose −inset cannot come below the
    // second smallest so far (dist − 1.016 r bounds it from below: the rim
    // reaches out at most 1.6 % and clips only cut inward) changes neither.
    // Pads are asked nearest bound first, so that the second smallest comes
    // early and turns most of the others away.
    struct Bound {
        double low;
        const Pad* pad;
    };
    crew.rows(h, 64 * w, [&](std::size_t first, std::size_t end) {
        std::vector<Bound> bounds(pads.size());
        canopy_bake::rows::FbmRow deep, reach_noise, mat_noise; // fbm a row at a time
        for (std::size_t y = first; y < end; ++y) {
            const double py = static_cast<double>(y);
            deep.start(0.8 * py);
            reach_noise.start(1.1 * py);
            mat_noise.start(2.2 * py);
            for (std::size_t x = 0; x < w; ++x) {
                const double px = static_cast<double>(x);
                for (std::size_t k = 0; k < pads.size(); ++k) {
                    const double dx = px - pads[k].x;
                    const double dy = py - pads[k].y;
                    // The factor is slightly above the rim's greatest reach of 1.016, which keeps
                    // the bound below the true value in spite of rounding.
                    bounds[k] = {std::sqrt(dx * dx + dy * dy) - 1.0161 * pads[k].r, &pads[k]};
                }
                std::sort(bounds.begin(), bounds.end(), [](const Bound& a, const Bound& b) { return a.low < b.low; });
                double A = no_pad;
                double B = no_pad;
                for (const Bound& bound : bounds) {
                    if (bound.low > B) break;
                    const Pad& pad = *bound.pad;
                    const double s = -pad.inset(px - pad.x, py - pad.y);
                    // A holds the smallest value and B the runner-up: after 5, −3 and 2 they are
                    // −3 and 2.
                    if (s < A) {
                        B = A;
                        A = s;
                    } else {
                        B = fine::fmin(B, s);
                    }
                }
                const std::size_t i = y * w + x;
                g.pad_distance[i] = A;
                g.second_distance[i] = B;
                const double a = clamp01(fine::fmax(A, 0.0) / 120.0);
                // Depth grows from 0.42 at a pad's edge to 0.84 at 120 units away, give or take
                // the noise, which adds nothing at 0.5. At 60 units the smooth step is 0.5 and the
                // depth 0.63.
                g.depth[i] = clamp01((deep.at(0.8 * px + 300.0 + off) - 0.5) * 0.24 + 0.42 * smooth(a) + 0.42);
                if (A < 0.0) {
                    g.leaf_mat[i] = 0.0;
                    continue;
                }
                const double reach =
                    smooth(clamp01((reach_noise.at(1.1 * px + 70.0 + off) - 0.44) / 0.28)) * (40.0 * c);
                // The mat fades from 1 at the pad's edge to 0 at the reach. A reach of 1 or less
                // gives none, which also keeps the division away from zero.
                const double t1 = reach > 1.0 ? smooth(clamp01(1.0 - A / reach)) : 0.0;
                // Fills narrow water between two pads: full while A + B is at most 18 c, gone from
                // 62 c on.
                const double t2 = smooth(clamp01((62.0 * c - A - B) / (44.0 * c)));
                g.leaf_mat[i] = fine::fmax(t1, t2) + (mat_noise.at(2.2 * px + 13.0 + off) - 0.5) * 0.3;
            }
        }
    });
    return g;
}

// Averages each cell with its neighbours, first across and then down, three times over; edge cells
// count themselves again for the missing neighbour. The across pass has to be finished for the
// whole grid before the down pass starts, which reads scratch rows filled by other workers.
void blur(std::span<double> values, std::size_t width, std::size_t height, fine::Crew& crew) {
    if (width * height == 0) return;
    // Every value of the scratch grid is written before it is read.
    fine::Field scratch(values.size());
    for (int round = 0; round < 3; ++round) {
        crew.rows(height, 2 * width, [&](std::size_t first, std::size_t end) {
            for (std::size_t y = first; y < end; ++y) {
                const double* in = values.data() + y * width;
                double* out = scratch.data() + y * width;
                if (width == 1) {
                    out[0] = in[0];
                    continue;
                }
                for (std::size_t x = 0; x < width; ++x) {
                    const double left = in[x == 0 ? 0 : x - 1];
                    const double right = in[x + 1 == width ? x : x + 1];
                    out[x] = (left + in[x] + right) / 3.0;
                }
            }
        });
        if (height == 1) {
            std::copy(scratch.begin(), scratch.end(), values.begin());
            continue;
        }
        crew.rows(height, 2 * width, [&](std::size_t first, std::size_t end) {
            for (std::size_t y = first; y < end; ++y) {
                const double* up = scratch.data() + (y == 0 ? 0 : y - 1) * width;
                const double* mid = scratch.data() + y * width;
                const double* down = scratch.data() + (y + 1 == height ? y : y + 1) * width;
                double* out = values.data() + y * width;
                for (std::size_t x = 0; x < width; ++x) out[x] = (up[x] + mid[x] + down[x]) / 3.0;
            }
        });
    }
}

namespace {

std::uint32_t u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The value of a w × h grid at the cell of the point (x, y), clamped.
double at_point(const std::vector<double>& grid, std::size_t w, std::size_t h, double x, double y) {
    return grid[cell_of(y, h) * w + cell_of(x, w)];
}

} // namespace

fine::Baked compose(const Painter& painter, const Grids& g, const Floor& floor, const Sizes& sizes, double absorption,
                    fine::Crew& crew) {
    const fine::Grid& grid = painter.grid;
    const std::size_t w = sizes.w;
    const std::size_t h = sizes.h;
    fine::Baked out;
    out.size = {u32(w), u32(h)};
    out.surface_size = {u32(grid.pw), u32(grid.ph)};

    // Stage 14: the layers' coverages, softened.
    std::vector<double> cov_pad = grid.coarse(painter.pad_layer.pixels);
    std::vector<double> cov_rosette = grid.coarse(painter.rosette_layer.pixels);
    std::vector<double> cov_flower = grid.coarse(painter.flower_layer.pixels);
    for (std::vector<double>* cover : {&cov_pad, &cov_rosette, &cov_flower}) blur(*cover, w, h, crew);

    // Stage 15: bed and shade.
    out.bed.resize(w * h * 4);
    out.shade.resize(w * h * 4);
    crew.rows(h, 8 * w, [&](std::size_t first, std::size_t end) {
        for (std::size_t y = first; y < end; ++y) {
            const double py = static_cast<double>(y);
            for (std::size_t x = 0; x < w; ++x) {
                const double px = static_cast<double>(x);
                const std::size_t i = y * w + x;
                const double z = g.depth[i];
                // A pebble rises from the bed and makes the water above it shallower: cover 0.15
                // turns a depth of 0.6 into 0.51.
                const double d = z * (1.0 - floor.pebble_cover[i]);
                const std::array<double, 3> fl{0.84 * floor.colour[i][0], 0.97 * floor.colour[i][1],
                                               1.03 * floor.colour[i][2]};
                // Shadows are looked up toward the upper left, further for deeper water and for
                // higher layers. At z = 0.5 the shifts are (12, 10) for pads, (20.4, 17) for
                // rosettes and (24, 20) for flowers.
                const double sp = at_point(cov_pad, w, h, px - 24.0 * z, py - 20.0 * z);
                const double sr = at_point(cov_rosette, w, h, px - 24.0 * (z + 0.35), py - 20.0 * (z + 0.35));
                const double sf = at_point(cov_flower, w, h, px - 24.0 * (z + 0.5), py - 20.0 * (z + 0.5));
                const double S = clamp01(fine::fmax(fine::fmax(sp, 0.85 * sr), 0.55 * sf));
                const double k = 0.85 * S;

                std::uint8_t* bed = out.bed.data() + 4 * i;
                for (std::size_t n = 0; n < 3; ++n) bed[n] = fine::channel(fl[n]);
                bed[3] = fine::channel(255.0 * d);

                const double T = std::exp(-d * absorption);
                // The water colour goes from shallow to deep between depths 0.3 and 0.8.
                const double q = smooth(clamp01((d - 0.3) * 2.0));
                const std::array<double, 3> W{79.0 - 53.0 * q, 178.0 - 78.0 * q, 226.0 - 56.0 * q};
                const std::array<double, 3> floor_keep{1.0 - 0.62 * k, 1.0 - 0.48 * k, 1.0 - 0.34 * k};
                const double water_keep = 1.0 - 0.28 * k;
                std::uint8_t* shade = out.shade.data() + 4 * i;
                for (std::size_t n = 0; n < 3; ++n) {
                    const double U = T * fl[n] + (1.0 - T) * W[n];
                    const double V = T * fl[n] * floor_keep[n] + (1.0 - T) * W[n] * water_keep;
                    // Shade is the ratio of the shaded to the unshaded colour, so an unshaded cell
                    // gives 255 in each channel. The lower limit on U keeps black cells from
                    // dividing by zero.
                    shade[n] = fine::channel(255.0 * V / fine::fmax(U, 0.001));
                }
                shade[3] = 255;
            }
        }
    });

    // Stage 16: the three layers stacked with straight alpha.
    out.surface.resize(grid.pw * grid.ph * 4);
    crew.rows(grid.ph, 2 * grid.pw, [&](std::size_t first, std::size_t end) {
        const std::array<const std::uint8_t*, 3> layers{
            painter.pad_layer.pixels.data(), painter.rosette_layer.pixels.data(), painter.flower_layer.pixels.data()};
        for (std::size_t at = first * grid.pw * 4; at < end * grid.pw * 4; at += 4) {
            std::array<double, 3> colour{};
            double alpha = 0.0;
            for (const std::uint8_t* layer : layers) {
                const double a = layer[at + 3] / 255.0;
                // Leaving out clear pixels saves work and also keeps the division by next from
                // being 0 / 0 while nothing lies below.
                if (!(a > 0.0)) continue;
                const double next = a + alpha * (1.0 - a);
                for (std::size_t n = 0; n < 3; ++n) {
                    colour[n] = (layer[at + n] * a + colour[n] * alpha * (1.0 - a)) / next;
                }
                alpha = next;
            }
            std::uint8_t* px = out.surface.data() + at;
            if (alpha > 0.0) {
                for (std::size_t n = 0; n < 3; ++n) px[n] = fine::channel(colour[n]);
                px[3] = fine::channel(255.0 * alpha);
            } else {
                px[0] = px[1] = px[2] = px[3] = 0;
            }
        }
    });
    return out;
}

fine::Baked bake(const Params& params) {
    fine::Crew crew;
    const Sizes sizes = Sizes::of(params);
    Painter painter;
    painter.grid = fine::Grid::with_detail(sizes.w, sizes.h, params.detail);
    painter.rng = fine::Rng{params.seed};                                  // 2
    Layout lay = layout(params.seed, painter.rng, sizes);                  // 3
    const Grids g = grids(lay.pads, sizes, lay.off, crew);                 // 4
    std::vector<Leaf> plants = leaves(painter.rng, g, sizes);              // 5
    // Sorting has to come before steps 8 and 10: both paint in list order and take random numbers
    // leaf by leaf.
    drawing_order(plants);                                                 // 6
    painter.pad_layer = fine::Layer(painter.grid, crew);                   // 7
    painter.rosette_layer = fine::Layer(painter.grid, crew);
    painter.flower_layer = fine::Layer(painter.grid, crew);
    round_leaves(painter, plants);                                         // 8
    // Comes after the round leaves on the same layer, so the giant pads lie over them.
    giant_pads(painter, lay.pads);                                         // 9
    rosettes(painter, plants, sizes);                                      // 10
    lily_flowers(painter, g, sizes);                                       // 11
    const std::vector<Tuft> chosen = tufts(params.seed, painter.rng, g, sizes); // 12
    paint_tufts(painter, chosen);
    Floor floor = floor_colour(sizes, lay.off, crew);                   // 13
    // Paints into the floor just made, and sets the pebble cover that compose uses to lessen the
    // depth.
    pebbles(floor, params.seed, g, sizes, lay.off);
    fine::Baked out = compose(painter, g, floor, sizes, params.absorption, crew); // 14 … 16
    for (const Tuft& tuft : chosen) {                                     // 17
        // Tufts are rooted outside the frame, so the island's point is moved 14 units along the
        // heading: from x = −3 with angle 0.1 it comes to about 10.9.
        out.scene.islands.push_back({tuft.x + 14.0 * std::cos(tuft.a), tuft.y + 14.0 * std::sin(tuft.a), 12.0});
    }
    for (const Pad& pad : lay.pads) out.scene.pads.push_back({pad.x, pad.y, pad.r});
    for (const Leaf& leaf : plants) {
        // Rosettes are the one kind of mat leaf reported as pads; round leaves appear in the
        // picture alone.
        if (leaf.kind == 3) out.scene.pads.push_back({leaf.x, leaf.y, leaf.size});
    }
    return out;
}

} // namespace pond_render::passes::skypool_bake
