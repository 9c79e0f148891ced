#include "pond_render/passes/canopy_bake.hpp"

#include "passes/canopy_stages.hpp"
#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>

namespace pond_render::passes::canopy_bake {

using pond_settings::convert::saturating_cast;

namespace {

// The kit's mix: (b − a) × w + a.
double mix(double a, double b, double w) { return (b - a) * w + a; }

double clamp01(double v) { return fine::fmin(fine::fmax(v, 0.0), 1.0); }

double smoothstep(double t) { return t * t * (3.0 - 2.0 * t); }

double distance2(double ax, double ay, double bx, double by) {
    const double dx = ax - bx;
    const double dy = ay - by;
    return dx * dx + dy * dy;
}

double distance(double ax, double ay, double bx, double by) { return std::sqrt(distance2(ax, ay, bx, by)); }

// The squared distance of (px, py) to a channel's segment.
double segment_distance2(const Channel& c, double px, double py) {
    const double abx = c.x2 - c.x1;
    const double aby = c.y2 - c.y1;
    const double apx = px - c.x1;
    const double apy = py - c.y1;
    const double t = clamp01((apx * abx + apy * aby) / fine::fmax(abx * abx + aby * aby, 1e-9));
    const double ex = apx - t * abx;
    const double ey = apy - t * aby;
    return ex * ex + ey * ey;
}

std::uint32_t u32(std::size_t n) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// The inclusive span of cells lo … hi of a grid of n cells that can lie
// within `reach` of the interval a … b; empty (lo > hi) when none. One cell
// of margin on each side keeps every cell left out beyond reach even after
// rounding.
struct Span {
    std::size_t lo = 1;
    std::size_t hi = 0;
};

Span cells_near(double a, double b, double reach, std::size_t n) {
    Span span;
    const double lo = std::floor(a - reach) - 1.0;
    const double hi = std::ceil(b + reach) + 1.0;
    if (!(hi >= 0.0) || !(lo <= static_cast<double>(n - 1))) return span;
    span.lo = saturating_cast<std::size_t>(fine::fmax(lo, 0.0));
    span.hi = std::min(saturating_cast<std::size_t>(hi), n - 1);
    return span;
}

// Raises `m` (−1 or more everywhere) to the largest of itself and
// 1 − sqrt(d2) / r over the rows first … end − 1, d2 being `dist2`, the
// squared distance of a cell. Only cells that can lie within 2r are visited:
// everywhere else 1 − d / r ≤ −1 and the largest value stays the same.
// `half_width(y)` bounds how far across from the shape such cells of row y
// lie.
template <class Dist2, class HalfWidth>
void stamp(fine::Field& m, std::size_t w, std::size_t first, std::size_t end, double ax, double ay,
           double bx, double by, double r, Dist2 dist2, HalfWidth half_width) {
    const Span ys = cells_near(fine::fmin(ay, by), fine::fmax(ay, by), 2.0 * r, end);
    if (ys.lo > ys.hi) return;
    for (std::size_t y = std::max(ys.lo, first); y <= ys.hi; ++y) {
        const double py = static_cast<double>(y);
        const Span xs = cells_near(fine::fmin(ax, bx), fine::fmax(ax, bx), half_width(py), w);
        if (xs.lo > xs.hi) continue;
        double* row = m.data() + y * w;
        for (std::size_t x = xs.lo; x <= xs.hi; ++x) {
            const double d2 = dist2(static_cast<double>(x), py);
            // A cell this value cannot raise is left alone before the square
            // root: d ≥ r (1 − m), with a margin far above rounding (and the
            // test only where 1 − m is not tiny, so the margin holds).
            const double gap = 1.0 - row[x];
            if (gap > 1e-5 && d2 > (r * gap) * (r * gap) * (1.0 + 1e-9)) continue;
            row[x] = fine::fmax(row[x], 1.0 - std::sqrt(d2) / r);
        }
    }
}

// One round of the box blur along `rows` rows of w values: each output is the
// sum of the 2r + 1 values around it (indexes clamped to the row's ends)
// over 2r + 1, kept as a running sum. Several rows go side by side: their
// sums do not depend on each other, so the processor overlaps them.
void blur_rows(const double* in, double* out, std::size_t w, std::size_t rows, std::size_t r) {
    constexpr std::size_t lanes = 8;
    const double width = 2.0 * static_cast<double>(r) + 1.0;
    for (std::size_t y0 = 0; y0 < rows; y0 += lanes) {
        const std::size_t k = std::min(lanes, rows - y0);
        const double* src = in + y0 * w;
        double* dst = out + y0 * w;
        std::array<double, lanes> sums{};
        for (std::size_t l = 0; l < k; ++l) {
            const double* row = src + l * w;
            for (std::size_t j = 0; j < r; ++j) sums[l] += row[0];
            for (std::size_t j = 0; j <= r; ++j) sums[l] += row[std::min(j, w - 1)];
            dst[l * w] = sums[l] / width;
        }
        for (std::size_t i = 1; i < w; ++i) {
            const std::size_t add = std::min(i + r, w - 1);
            const std::size_t sub = i > r ? i - r - 1 : 0;
            for (std::size_t l = 0; l < k; ++l) {
                sums[l] += src[l * w + add] - src[l * w + sub];
                dst[l * w + i] = sums[l] / width;
            }
        }
    }
}

// The same along the columns x0 … x1 − 1 of a w × h grid, in place, swept
// row by row: each column's sums are the ones a row gives, in the same order.
// A row is overwritten once it was read for the last time going forward; the
// r + 2 rows still to be subtracted keep their old values in a ring.
void blur_columns(double* grid, std::size_t w, std::size_t h, std::size_t x0, std::size_t x1, std::size_t r) {
    const double width = 2.0 * static_cast<double>(r) + 1.0;
    const std::size_t n = x1 - x0;
    const std::size_t slots = r + 2;
    std::vector<double> sums(n, 0.0);
    std::vector<double> ring(slots * n);
    const auto row = [&](std::size_t y) { return grid + y * w + x0; };
    for (std::size_t k = 0; k < r; ++k) {
        for (std::size_t x = 0; x < n; ++x) sums[x] += row(0)[x];
    }
    for (std::size_t k = 0; k <= r; ++k) {
        const double* add = row(std::min(k, h - 1));
        for (std::size_t x = 0; x < n; ++x) sums[x] += add[x];
    }
    for (std::size_t y = 0; y < h; ++y) {
        double* dst = row(y);
        std::copy(dst, dst + n, ring.begin() + static_cast<std::ptrdiff_t>(y % slots * n));
        if (y > 0) {
            const double* add = row(std::min(y + r, h - 1)); // not yet overwritten: at or below row y
            const double* sub = ring.data() + (y > r ? y - r - 1 : 0) % slots * n;
            for (std::size_t x = 0; x < n; ++x) sums[x] += add[x] - sub[x];
        }
        for (std::size_t x = 0; x < n; ++x) dst[x] = sums[x] / width;
    }
}

// Eight pools and five channels (pool numbers from 1) of the reference pond.
constexpr std::array<Pool, 8> fixed_pools{{
    {248, 150, 64},
    {200, 120, 40},
    {305, 178, 46},
    {92, 218, 40},
    {392, 78, 40},
    {118, 66, 30},
    {404, 238, 32},
    {40, 120, 22},
}};

struct Link {
    std::size_t from;
    std::size_t to;
    double r;
};

constexpr std::array<Link, 5> fixed_channels{{
    {1, 4, 17},
    {1, 5, 15},
    {3, 7, 13},
    {2, 6, 12},
    {6, 8, 9},
}};

} // namespace

double lattice(std::uint32_t i, std::uint32_t j) {
    std::uint32_t h = i * 374761393u + j * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<double>(h) / 4294967296.0;
}

namespace {

double weight(double f) { return f * f * (3.0 - 2.0 * f); }

using rows::lattice_index;
using rows::OctaveRow;

} // namespace

double value_noise(double x, double y) {
    const double fx0 = std::floor(x);
    const double fy0 = std::floor(y);
    const std::uint32_t i = lattice_index(fx0);
    const std::uint32_t j = lattice_index(fy0);
    const double wx = weight(x - fx0);
    const double wy = weight(y - fy0);
    const double a = mix(lattice(i, j), lattice(i + 1, j), wx);
    const double b = mix(lattice(i, j + 1), lattice(i + 1, j + 1), wx);
    return mix(a, b, wy);
}

double fbm(double x, double y) {
    const double a = value_noise(x / 38.0, y / 38.0);
    const double b = value_noise(x / 15.0 + 9.0, y / 15.0);
    const double c = value_noise(x / 6.0, y / 6.0 + 3.0);
    return (0.3 * b + 0.6 * a) + 0.1 * c;
}

Sizes Sizes::of(std::uint32_t width, std::uint32_t height) { return {fine::FrameSizes::of(width, height, 0.1)}; }

namespace {

fine::Crew& temporary(fine::Crew&& crew) { return crew; }

} // namespace

Painter::Painter(const Params& params) : Painter(params, temporary(fine::Crew())) {}

Painter::Painter(const Params& params, fine::Crew& crew)
    : grid(fine::Grid::with_detail(std::max<std::size_t>(params.width, 1), std::max<std::size_t>(params.height, 1),
                                   params.detail)),
      noise(fine::noise_offset(params.seed)),
      rng(params.seed == 0 ? fine::Rng{12345} : fine::Rng::seeded(params.seed)),
      seed(params.seed),
      sizes(Sizes::of(params.width, params.height)) {
    const std::size_t cells = sizes.w * sizes.h;
    water.resize(cells);
    colour.resize(cells);
    depth.resize(cells);
    rise.resize(cells);
    crew.rows(sizes.h, 6 * sizes.w, [&](std::size_t first, std::size_t end) {
        for (std::size_t i = first * sizes.w; i < end * sizes.w; ++i) {
            water[i] = 0.0;
            colour[i] = {0.0, 0.0, 0.0};
            depth[i] = 0.0;
            rise[i] = 0.0;
        }
    });
    floating = fine::Layer(grid, crew);
    raised = fine::Layer(grid, crew);
}

Layout fixed_layout(const Sizes& sizes) {
    Layout layout;
    for (const Pool& p : fixed_pools) layout.pools.push_back({p.x * sizes.sx0, p.y * sizes.sy0, p.r * sizes.scale});
    for (const Link& link : fixed_channels) {
        const Pool& a = layout.pools[link.from - 1];
        const Pool& b = layout.pools[link.to - 1];
        layout.channels.push_back({a.x, a.y, b.x, b.y, link.r * sizes.scale});
    }
    return layout;
}

Layout generated(fine::Rng& rng, double W, double H, double scale) {
    Layout layout;
    const double x = rng.range(0.38, 0.62) * W;
    const double y = rng.range(0.38, 0.62) * H;
    const double S = rng.range(0.85, 1.15) * 64.0 * scale;
    layout.pools.push_back({x, y, S});
    for (int k = 0; k < 2; ++k) {
        const double a = rng.range(0.0, 6.28);
        const double r = rng.range(38.0, 48.0) * scale;
        layout.pools.push_back({x + std::cos(a) * S * 0.75, y + std::sin(a) * S * 0.55, r});
    }
    const double apart = 105.0 * scale;
    int placed = 0;
    for (int attempt = 0; attempt < 400 && placed < 5; ++attempt) {
        const double cx = rng.range(0.06, 0.94) * W;
        const double cy = rng.range(0.08, 0.92) * H;
        const bool crowded = std::any_of(layout.pools.begin(), layout.pools.end(),
                                         [&](const Pool& p) { return distance(cx, cy, p.x, p.y) < apart; });
        if (crowded) continue;
        const double r = rng.range(26.0, 42.0) * scale;
        const double half_width = rng.range(9.0, 17.0) * scale;
        std::size_t nearest = 0;
        double best = distance(cx, cy, layout.pools[0].x, layout.pools[0].y);
        for (std::size_t k = 1; k < layout.pools.size(); ++k) {
            const double d = distance(cx, cy, layout.pools[k].x, layout.pools[k].y);
            if (d < best) {
                best = d;
                nearest = k;
            }
        }
        const Pool to = layout.pools[nearest];
        layout.pools.push_back({cx, cy, r});
        layout.channels.push_back({cx, cy, to.x, to.y, half_width});
        ++placed;
    }
    return layout;
}

void add_extra_pools(Layout& layout, Lcg& lcg, const Sizes& sizes) {
    const std::size_t attempts = fine::trunc_count(400.0 * sizes.area);
    const std::size_t target = fine::round_count(18.0 * sizes.area);
    const double root = std::sqrt(sizes.scale);
    std::size_t added = 0;
    for (std::size_t attempt = 0; attempt < attempts && added < target; ++attempt) {
        const double x = lcg.next() * sizes.width;
        const double y = lcg.next() * sizes.height;
        const double r = (9.0 + 9.0 * lcg.next()) * root;
        // Only whether the closeness max(−1, …) falls below 0 counts, so the
        // first term of 0 or more decides.
        const bool near_pool = std::any_of(layout.pools.begin(), layout.pools.end(), [&](const Pool& p) {
            return 1.0 - distance(x, y, p.x, p.y) / (p.r + r + 14.0) >= 0.0;
        });
        const bool near_channel =
            near_pool || std::any_of(layout.channels.begin(), layout.channels.end(), [&](const Channel& c) {
                return 1.0 - segment_distance(c, x, y) / (c.r + r + 10.0) >= 0.0;
            });
        if (near_channel) continue;
        layout.pools.push_back({x, y, r});
        ++added;
    }
}

Layout open_water(std::uint32_t seed, fine::Rng& rng, const Sizes& sizes) {
    Layout layout = seed == 0 ? fixed_layout(sizes) : generated(rng, sizes.width, sizes.height, sizes.scale);
    Lcg lcg = Lcg::seeded(seed);
    add_extra_pools(layout, lcg, sizes);
    return layout;
}

double segment_distance(const Channel& c, double px, double py) { return std::sqrt(segment_distance2(c, px, py)); }

fine::Field water_field(const Layout& layout, std::size_t w, std::size_t h, double noise, double cover) {
    fine::Crew crew;
    return water_field(layout, w, h, noise, cover, crew);
}

fine::Field water_field(const Layout& layout, std::size_t w, std::size_t h, double noise, double cover,
                        fine::Crew& crew) {
    const double bias = (1.0 - fine::fmin(fine::fmax(cover, 0.3), 1.5)) * 0.6;
    fine::Field water(w * h);
    // About twenty times the work of a plain cell: three octaves of noise.
    crew.rows(h, 20 * w, [&](std::size_t first, std::size_t end) {
        // m: how far inside the open water each cell lies, −1 at most.
        std::fill(water.begin() + static_cast<std::ptrdiff_t>(first * w),
                  water.begin() + static_cast<std::ptrdiff_t>(end * w), -1.0);
        for (const Pool& p : layout.pools) {
            const double reach2 = 4.0 * p.r * p.r;
            stamp(
                water, w, first, end, p.x, p.y, p.x, p.y, p.r,
                [&](double x, double y) { return distance2(x, y, p.x, p.y); },
                [&](double y) { return std::sqrt(fine::fmax(reach2 - (y - p.y) * (y - p.y), 0.0)); });
        }
        for (const Channel& c : layout.channels) {
            stamp(
                water, w, first, end, c.x1, c.y1, c.x2, c.y2, c.r,
                [&](double x, double y) { return segment_distance2(c, x, y); }, [&](double) { return 2.0 * c.r; });
        }
        // fbm(x + noise, y + 0.7 × noise), an octave at a time along the row.
        OctaveRow a(38.0, 0.0);
        OctaveRow b(15.0, 9.0);
        OctaveRow c(6.0, 0.0);
        for (std::size_t y = first; y < end; ++y) {
            const double ny = static_cast<double>(y) + 0.7 * noise;
            a.start(ny / 38.0);
            b.start(ny / 15.0);
            c.start(ny / 6.0 + 3.0);
            double* row = water.data() + y * w;
            for (std::size_t x = 0; x < w; ++x) {
                const double nx = static_cast<double>(x) + noise;
                const double va = a.at(nx);
                const double vb = b.at(nx);
                const double vc = c.at(nx);
                const double f = (0.3 * vb + 0.6 * va) + 0.1 * vc;
                row[x] = row[x] + (f - 0.5) * 0.7 + bias;
            }
        }
    });
    return water;
}

namespace {

// A w × h grid to blur, and its radius.
struct Blur {
    double* grid;
    std::size_t radius;
};

// Three rounds of the box blur of each of `grids` (all w × h), in place. The
// grids go through each pass together: one wait for the crew per pass.
void blur_in_place(std::initializer_list<Blur> grids, std::size_t w, std::size_t h, fine::Crew& crew) {
    if (w == 0 || h == 0) return;
    for (int round = 0; round < 3; ++round) {
        crew.rows(h, 2 * w * grids.size(), [&](std::size_t first, std::size_t end) {
            // A few rows at a time, read from a copy.
            constexpr std::size_t block = 8;
            std::vector<double> copy(block * w);
            for (const Blur& blur : grids) {
                for (std::size_t y = first; y < end; y += block) {
                    const std::size_t k = std::min(block, end - y);
                    std::copy(blur.grid + y * w, blur.grid + (y + k) * w, copy.begin());
                    blur_rows(copy.data(), blur.grid + y * w, w, k, blur.radius);
                }
            }
        });
        // Columns in bands of columns, each band swept row by row.
        crew.rows(w, 2 * h * grids.size(), [&](std::size_t first, std::size_t end) {
            for (const Blur& blur : grids) blur_columns(blur.grid, w, h, first, end, blur.radius);
        });
    }
}

} // namespace

void box_blur_rows(std::span<double> grid, std::size_t w, std::size_t h, std::size_t radius, fine::Crew& crew) {
    blur_in_place({{grid.data(), radius}}, w, h, crew);
}

std::vector<double> copy_window(std::span<const double> grid, std::size_t w, std::size_t h, std::size_t dx,
                                std::size_t dy) {
    std::vector<double> out(w * h, 0.0);
    for (std::size_t y = dy; y < h; ++y) {
        for (std::size_t x = dx; x < w; ++x) out[y * w + x] = grid[(y - dy) * w + (x - dx)];
    }
    return out;
}

fine::Baked compose(const Painter& painter, const Placed& placed) {
    fine::Crew crew;
    return compose(painter, placed, crew);
}

fine::Baked compose(const Painter& painter, const Placed& placed, fine::Crew& crew) {
    const fine::Grid& g = painter.grid;
    const std::size_t w = g.w;
    const std::size_t h = g.h;
    const std::span<const std::uint8_t> floating = painter.floating.pixels;
    const std::span<const std::uint8_t> raised = painter.raised.pixels;

    // Coverages c1 (floating) and c2 (raised); A = the blurred larger of the
    // two, S2 = c2 moved 13 right and 17 down and softened. S1, c1 moved 5
    // right and 7 down, is taken from the floating layer where it is used.
    fine::Field A(w * h);
    fine::Field S2(w * h);
    crew.rows(h, 3 * g.pw * (g.ph / h), [&](std::size_t first, std::size_t end) {
        for (std::size_t y = first; y < end; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                A[y * w + x] = fine::fmax(g.coverage(floating, x, y), g.coverage(raised, x, y));
                S2[y * w + x] = y >= 17 && x >= 13 ? g.coverage(raised, x - 13, y - 17) : 0.0;
            }
        }
    });
    blur_in_place({{A.data(), 9}, {S2.data(), 2}}, w, h, crew);

    fine::Baked out;
    out.size = {u32(w), u32(h)};
    out.surface_size = {u32(g.pw), u32(g.ph)};

    // The surface: the raised layer over the floating one, the floating one
    // darkened by the raised layer's soft shadow.
    out.surface.resize(g.pw * g.ph * 4);
    const bool logical = g.pw == w && g.ph == h;
    const auto shadow_at = [&](std::size_t column, std::size_t row) {
        if (logical) return S2[row * w + column];
        const double u = std::clamp(fine::pixel_centre(column, g.sx), 0.0, static_cast<double>(w - 1));
        const double t = std::clamp(fine::pixel_centre(row, g.sy), 0.0, static_cast<double>(h - 1));
        const std::size_t i0 = saturating_cast<std::size_t>(u);
        const std::size_t j0 = saturating_cast<std::size_t>(t);
        const std::size_t i1 = std::min(i0 + 1, w - 1);
        const std::size_t j1 = std::min(j0 + 1, h - 1);
        const double fx = u - static_cast<double>(i0);
        const double fy = t - static_cast<double>(j0);
        const double top = mix(S2[j0 * w + i0], S2[j0 * w + i1], fx);
        const double bottom = mix(S2[j1 * w + i0], S2[j1 * w + i1], fx);
        return mix(top, bottom, fy);
    };
    crew.rows(g.ph, 2 * g.pw, [&](std::size_t first, std::size_t end) {
        for (std::size_t row = first; row < end; ++row) {
            for (std::size_t column = 0; column < g.pw; ++column) {
                const std::size_t at = 4 * (row * g.pw + column);
                const std::uint8_t* lower = floating.data() + at;
                const std::uint8_t* upper = raised.data() + at;
                std::uint8_t* px = out.surface.data() + at;
                const double a1 = lower[3] / 255.0;
                const double a2 = upper[3] / 255.0;
                const double a = 1.0 - (1.0 - a1) * (1.0 - a2);
                if (a == 0.0) {
                    px[0] = px[1] = px[2] = px[3] = 0;
                    continue;
                }
                const double f = shadow_at(column, row) * -0.55 * 0.7 + 1.0;
                for (std::size_t k = 0; k < 3; ++k) {
                    const double c = lower[k] * f;
                    const double top = upper[k];
                    px[k] = fine::channel(a2 > 0.0 ? (a1 > 0.0 ? c + (top - c) * a2 : top) : c);
                }
                px[3] = fine::channel(a * 255.0);
            }
        }
    });

    out.bed.resize(w * h * 4);
    out.shade.resize(w * h * 4);
    crew.rows(h, 4 * w, [&](std::size_t first, std::size_t end) {
        for (std::size_t y = first; y < end; ++y) {
            for (std::size_t x = 0; x < w; ++x) {
                const std::size_t i = y * w + x;
                // The bed: the floor's colour, and in alpha the depth,
                // shallower over stones.
                std::uint8_t* bed = out.bed.data() + 4 * i;
                for (std::size_t k = 0; k < 3; ++k) bed[k] = fine::channel(painter.colour[i][k]);
                bed[3] = fine::channel(painter.depth[i] * (1.0 - 0.65 * painter.rise[i]) * 255.0);

                // The shade: darker under the mat and in the leaves' cast
                // shadows, which turn slightly blue-green.
                const double S1 = y >= 7 && x >= 5 ? g.coverage(floating, x - 5, y - 7) : 0.0;
                const double amb = 1.0 - 0.32 * smoothstep(clamp01((A[i] - 0.15) / 0.7));
                const double m = fine::fmin(0.55 * S2[i] + 0.45 * S1, 1.0);
                std::uint8_t* shade = out.shade.data() + 4 * i;
                shade[0] = fine::channel(amb * (1.0 - 0.48 * m) * 255.0);
                shade[1] = fine::channel(amb * (1.0 - 0.4 * m) * 255.0);
                shade[2] = fine::channel(amb * 1.02 * (1.0 - 0.4 * m) * 255.0);
                shade[3] = 255;
            }
        }
    });

    out.scene.rocks = placed.rocks;
    out.scene.islands = placed.raised;
    for (const Item& item : placed.items) {
        if (item.rock == 0) out.scene.pads.push_back({item.x, item.y, item.size});
    }
    return out;
}

fine::Baked bake(const Params& params) {
    fine::Crew crew;
    Painter painter(params, crew);
    const Sizes& s = painter.sizes;
    // The stages in their order; the draws of each follow those of the one
    // before.
    const Layout layout = open_water(params.seed, painter.rng, s);                    // 1
    painter.water = water_field(layout, s.w, s.h, painter.noise, params.cover, crew); // 2
    Placed placed;
    floor_colour_and_depth(painter, crew);                      // 3
    stone_clusters(painter, placed, crew);                      // 4
    shallows_around_clusters(painter, placed, crew);            // 5
    pebbles(painter, crew);                                     // 6
    tint_floor(painter, crew);                                  // 7
    water_weeds(painter);                                       // 8
    place_rocks(painter, placed);                               // 9
    boulders(painter, placed, crew);                            // 10
    floating_leaves(painter, placed);                           // 11
    place_raised_leaves(painter, placed, params.raised_leaves); // 12
    specks(painter, crew);                                      // 13
    draw_items(painter, placed, crew);                          // 14
    flowers_on_leaves(painter, placed, params.flowers);         // 15
    buds(painter, placed);                                      // 16
    raised_leaves(painter, placed, crew);                       // 17
    free_flowers(painter);                                      // 18
    return compose(painter, placed, crew);                      // 19
}

} // namespace pond_render::passes::canopy_bake
