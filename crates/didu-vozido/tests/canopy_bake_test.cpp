/*
 * Exercises the bake that turns a seed, a size and a detail into the images of a pond's bed, shade
 * and surface. The tests follow its steps: the painter's sizes and generator starts, the layout of
 * pools and channels, the water field computed from it, the blur and shift of grids, the
 * composition of the layers, and the whole bake. For the water field and the blur, a plain version
 * written here computes the result again and the bytes are compared, so even a changed order of
 * additions can fail. The last tests demand the same bytes from repeated, single-threaded and
 * concurrent runs.
 */
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <span>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace pond_render::testing {
namespace {

using namespace passes::canopy_bake;
using passes::fine::Baked;
using passes::fine::Rng;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Rgba = std::array<std::uint8_t, 4>;

// Rows lie one after another with four bytes per pixel, so column 2 of row 2 in an image 60 wide
// starts at byte 4 × (2 × 60 + 2) = 488. The width must be that of the image read: the surface has
// the layers' pixel width, bed and shade the pond's.
Rgba pixel(const passes::fine::Image& image, std::size_t width, std::size_t column, std::size_t row) {
    const std::size_t i = 4 * (row * width + column);
    return {image[i], image[i + 1], image[i + 2], image[i + 3]};
}

// `grid` blurred by box_blur_rows, on a copy.
std::vector<double> blurred(std::span<const double> grid, std::size_t w, std::size_t h, std::size_t radius) {
    std::vector<double> out(grid.begin(), grid.end());
    passes::fine::Crew crew;
    box_blur_rows(out, w, h, radius, crew);
    return out;
}

// Compares bits, not values: 0.0 and −0.0 differ, and a NaN equals a copy of itself. Both
// containers must hold doubles, since the byte count uses sizeof(double).
template <class A, class B>
bool same_bytes(const A& a, const B& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Written out instead of std::hypot, because some tests compare distances exactly and hypot can
// round differently.
double dist(double ax, double ay, double bx, double by) { return std::sqrt((ax - bx) * (ax - bx) + (ay - by) * (ay - by)); }

Params params(std::uint32_t seed, std::uint32_t width, std::uint32_t height, double detail = 1.0) {
    Params p;
    p.seed = seed;
    p.cover = 0.8;
    p.raised_leaves = 6;
    p.flowers = 10;
    p.width = width;
    p.height = height;
    p.detail = detail;
    return p;
}

TEST(CanopyPainter, SeedsSeedZeroWithItsFixedStarts) {
    const Painter painter(params(0, 480, 300));
    EXPECT_EQ(painter.rng.state, 12345U);
    EXPECT_EQ(painter.noise, 0.0);
    // Two generators have separate starts: Rng 12345, Lcg 777. The rule for other seeds, seed XOR
    // 0x5BD1E995, would not give 777 for 0, so 0 is a case of its own.
    EXPECT_EQ(Lcg::seeded(0).state, 777U);
}

TEST(CanopyPainter, SeedsOtherSeedsByHash) {
    const Painter painter(params(1, 480, 300));
    EXPECT_EQ(painter.rng.state, 8U);
    EXPECT_EQ(painter.noise, 41.0);
    EXPECT_EQ(Lcg::seeded(1).state, 1U ^ 0x5BD1E995U);
    // The state equals the bare start, so building a painter draws no numbers; a draw there would
    // shift the ones that follow.
    EXPECT_EQ(Painter(params(7, 1, 1)).rng.state, Rng::seeded(7).state);
}

TEST(CanopyPainter, StartsZeroFilledAtItsSizes) {
    const Painter painter(params(3, 100, 60, 2.5));
    EXPECT_EQ(painter.sizes.w, 100U);
    EXPECT_EQ(painter.sizes.h, 60U);
    EXPECT_EQ(painter.grid.pw, 250U);
    EXPECT_EQ(painter.grid.ph, 150U);
    for (const auto* grid : {&painter.water, &painter.depth, &painter.rise}) {
        ASSERT_EQ(grid->size(), 6000U);
        EXPECT_TRUE(std::all_of(grid->begin(), grid->end(), [](double v) { return v == 0.0; }));
    }
    EXPECT_EQ(painter.colour.size(), 6000U);
    for (const auto* layer : {&painter.floating, &painter.raised}) {
        ASSERT_EQ(layer->pixels.size(), 250U * 150U * 4U);
        EXPECT_TRUE(std::all_of(layer->pixels.begin(), layer->pixels.end(), [](std::uint8_t b) { return b == 0; }));
    }
}

// The reference pond has 480 × 300 = 144000 points. For 1920 × 1080 the axis factors are 4 and
// 3.6, the scale is their geometric mean, about 3.79, and the area factor is 14.4. An empty pond
// is raised to 1 × 1.
TEST(CanopySizes, DerivesScaleAndAreaFromTheReferencePond) {
    const Sizes ref = Sizes::of(480, 300);
    EXPECT_EQ(ref.sx0, 1.0);
    EXPECT_EQ(ref.sy0, 1.0);
    EXPECT_EQ(ref.scale, 1.0);
    EXPECT_EQ(ref.area, 1.0);
    const Sizes big = Sizes::of(1920, 1080);
    EXPECT_EQ(big.sx0, 4.0);
    EXPECT_EQ(big.sy0, 3.6);
    EXPECT_EQ(big.scale, std::sqrt(4.0 * 3.6));
    EXPECT_EQ(big.area, 1920.0 * 1080.0 / 144000.0);
    const Sizes none = Sizes::of(0, 0);
    EXPECT_EQ(none.w, 1U);
    EXPECT_EQ(none.h, 1U);
    EXPECT_EQ(none.area, 0.1); // the floor of the area
}

TEST(CanopyLayout, SeedZeroIsTheFixedTableScaled) {
    // Centre x, centre y and radius of the eight pools in points of the reference pond. At 1920 ×
    // 1080 the first becomes (992, 540) with a radius of about 242.9, as the radius takes the mean
    // scale.
    const double table[8][3] = {{248, 150, 64}, {200, 120, 40}, {305, 178, 46}, {92, 218, 40},
                                {392, 78, 40},  {118, 66, 30},  {404, 238, 32}, {40, 120, 22}};
    // Two pool numbers counted from 1, hence the − 1 below, and the channel's radius.
    const int links[5][3] = {{1, 4, 17}, {1, 5, 15}, {3, 7, 13}, {2, 6, 12}, {6, 8, 9}};
    for (const auto [width, height] : {std::array<std::uint32_t, 2>{480, 300}, {1920, 1080}, {100, 60}}) {
        const Sizes s = Sizes::of(width, height);
        Rng rng{12345};
        const Layout layout = open_water(0, rng, s);
        EXPECT_EQ(rng.state, 12345U) << "seed 0 draws nothing from rng";
        ASSERT_GE(layout.pools.size(), 8U);
        ASSERT_EQ(layout.channels.size(), 5U);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(layout.pools[k], (Pool{table[k][0] * s.sx0, table[k][1] * s.sy0, table[k][2] * s.scale}));
        }
        for (int k = 0; k < 5; ++k) {
            const Pool& a = layout.pools[links[k][0] - 1];
            const Pool& b = layout.pools[links[k][1] - 1];
            EXPECT_EQ(layout.channels[k], (Channel{a.x, a.y, b.x, b.y, links[k][2] * s.scale}));
        }
        EXPECT_EQ(fixed_layout(s).pools.size(), 8U);
    }
}

TEST(CanopyLayout, OtherSeedsMakeThreeToEightPoolsJoinedToTheNearest) {
    const Sizes s = Sizes::of(480, 300);
    std::size_t most = 0;
    for (std::uint32_t seed = 1; seed <= 200; ++seed) {
        Rng rng = Rng::seeded(seed);
        const Layout layout = generated(rng, s.width, s.height, s.scale);
        ASSERT_GE(layout.pools.size(), 3U) << seed;
        ASSERT_LE(layout.pools.size(), 8U) << seed;
        // The first three pools get no channel of their own, and channel n belongs to pool n + 3.
        ASSERT_EQ(layout.channels.size(), layout.pools.size() - 3) << seed;
        most = std::max(most, layout.pools.size());
        const Pool& centre = layout.pools[0];
        EXPECT_TRUE(centre.x >= 0.38 * 480 && centre.x < 0.62 * 480 && centre.y >= 0.38 * 300 && centre.y < 0.62 * 300);
        for (std::size_t n = 0; n < layout.channels.size(); ++n) {
            const Channel& c = layout.channels[n];
            const Pool& joined = layout.pools[n + 3];
            EXPECT_EQ(c.x1, joined.x);
            EXPECT_EQ(c.y1, joined.y);
            // Its other end is the nearest earlier pool, kept 105 points apart.
            double nearest = inf;
            for (std::size_t k = 0; k < n + 3; ++k) {
                const double d = dist(joined.x, joined.y, layout.pools[k].x, layout.pools[k].y);
                EXPECT_GE(d, 105.0) << seed;
                nearest = std::min(nearest, d);
            }
            // Lengths are compared rather than coordinates, so that either of two pools at the
            // same distance is accepted.
            EXPECT_EQ(dist(joined.x, joined.y, c.x2, c.y2), nearest) << seed;
            EXPECT_TRUE(c.r >= 9.0 && c.r < 17.0);
        }
    }
    EXPECT_EQ(most, 8U); // some seed reaches the limit of five more pools
}

TEST(CanopyLayout, FourHundredRejectedAttemptsLeaveThreePools) {
    // 105 × scale is more than any distance in the pond: every attempt fails.
    Rng rng = Rng::seeded(5);
    const Layout layout = generated(rng, 100.0, 100.0, 10.0);
    EXPECT_EQ(layout.pools.size(), 3U);
    EXPECT_TRUE(layout.channels.empty());
    Rng expected = Rng::seeded(5);
    // That is 807 draws. The number matters because later steps that share the generator would get
    // other values if a failed attempt drew more or fewer.
    for (int k = 0; k < 7 + 400 * 2; ++k) expected.next();
    EXPECT_EQ(rng.state, expected.state) << "seven draws, then two per attempt";
}

TEST(CanopyLayout, ExtraPoolsKeepClearOfOpenWater) {
    for (const std::uint32_t seed : {0U, 1U, 99U}) {
        const Sizes s = Sizes::of(960, 540);
        Rng rng = seed == 0 ? Rng{12345} : Rng::seeded(seed);
        Layout layout = seed == 0 ? fixed_layout(s) : generated(rng, s.width, s.height, s.scale);
        const std::size_t before = layout.pools.size();
        Lcg lcg = Lcg::seeded(seed);
        add_extra_pools(layout, lcg, s);
        const std::size_t added = layout.pools.size() - before;
        EXPECT_GT(added, 0U);
        // 960 × 540 has an area factor of 3.6, so at most round(18 × 3.6) = round(64.8) = 65 pools
        // are added.
        EXPECT_LE(added, static_cast<std::size_t>(std::round(18 * s.area)));
        for (std::size_t k = before; k < layout.pools.size(); ++k) {
            const Pool& p = layout.pools[k];
            EXPECT_TRUE(p.x >= 0 && p.x <= s.width && p.y >= 0 && p.y <= s.height);
            for (std::size_t j = 0; j < k; ++j) {
                const Pool& q = layout.pools[j];
                // Negative means the distance is larger than both radii plus 14: pools of radius
                // 20 and 30 must lie more than 64 apart. Since j runs up to k, the extra pools
                // also keep clear of each other. For channels the margin is 10.
                EXPECT_LT(1.0 - dist(p.x, p.y, q.x, q.y) / (q.r + p.r + 14.0), 0.0);
            }
            for (const Channel& c : layout.channels) {
                EXPECT_LT(1.0 - segment_distance(c, p.x, p.y) / (c.r + p.r + 10.0), 0.0);
            }
        }
    }
}

TEST(Lcg, StepsThe31BitCongruence) {
    Lcg lcg{777};
    std::uint64_t state = 777;
    for (int k = 0; k < 5; ++k) {
        // Calculated in 64 bits, where the largest product, about 2.4 × 10^18, still fits. The
        // divisor 2^31 − 1 is also the largest possible state, so the range of next() includes 1
        // itself.
        state = (state * 1103515245u + 12345u) % (1u << 31);
        EXPECT_EQ(lcg.next(), static_cast<double>(state) / 2147483647.0);
    }
    Lcg high{0xFFFFFFFFu}; // a start above 2^31 still gives a 31-bit state
    high.next();
    EXPECT_LT(high.state, 1u << 31);
}

TEST(SegmentDistance, MeasuresToTheNearestPointOfTheSegment) {
    const Channel c{0, 0, 10, 0, 2};
    // Beyond an end the nearest point is the end itself: from (−4, 3) to (0, 0) and from (13, −4)
    // to (10, 0) the sides 3 and 4 give exactly 5.
    const struct {
        double x, y, d;
    } cases[] = {{5, 3, 3}, {-4, 3, 5}, {13, -4, 5}, {0, 0, 0}, {10, 0, 0}};
    for (const auto& k : cases) EXPECT_EQ(segment_distance(c, k.x, k.y), k.d) << k.x << ", " << k.y;
    const Channel dot{4, 4, 4, 4, 1}; // a zero-length segment is a point
    EXPECT_EQ(segment_distance(dot, 7, 8), 5.0);
}

// The water field cell by cell, as its definition reads.
std::vector<double> water_by_definition(const Layout& layout, std::size_t w, std::size_t h, double noise,
                                        double cover) {
    // The order of the limits decides what NaN does: fmax(NaN, 0.3) is 0.3 and fmin keeps it,
    // while fmin first would give 1.5. A cover of 0.8 gives a bias of 0.12; the ends 0.3 and 1.5
    // give 0.42 and −0.3.
    const double bias = (1.0 - std::fmin(std::fmax(cover, 0.3), 1.5)) * 0.6;
    std::vector<double> water(w * h);
    for (std::size_t y = 0; y < h; ++y) {
        for (std::size_t x = 0; x < w; ++x) {
            const double px = static_cast<double>(x);
            const double py = static_cast<double>(y);
            // A pool gives 1 at its centre, 0 at its rim and less outside, and the strongest
            // source wins. Starting from −1 sets a floor, which is reached twice a radius away
            // from all water.
            double m = -1.0;
            for (const Pool& p : layout.pools) m = std::fmax(m, 1.0 - dist(px, py, p.x, p.y) / p.r);
            for (const Channel& c : layout.channels) m = std::fmax(m, 1.0 - segment_distance(c, px, py) / c.r);
            water[y * w + x] = m + (fbm(px + noise, py + 0.7 * noise) - 0.5) * 0.7 + bias;
        }
    }
    return water;
}

TEST(CanopyWater, IsTheFieldOfItsDefinition) {
    for (const auto [seed, width, height] :
         {std::array<std::uint32_t, 3>{0, 480, 300}, {17, 300, 200}, {4242, 640, 130}, {3, 1, 1}}) {
        const Sizes s = Sizes::of(width, height);
        Rng rng = Rng::seeded(seed);
        const Layout layout = open_water(seed, rng, s);
        const double noise = passes::fine::noise_offset(seed);
        EXPECT_TRUE(same_bytes(water_field(layout, s.w, s.h, noise, 0.8),
                               water_by_definition(layout, s.w, s.h, noise, 0.8)))
            << seed;
    }
}

TEST(CanopyWater, HoldsTheCoverTo0Point3Through1Point5) {
    const Sizes s = Sizes::of(320, 200);
    Rng rng = Rng::seeded(11);
    const Layout layout = open_water(11, rng, s);
    const auto field = [&](double cover) { return water_field(layout, s.w, s.h, 451.0, cover); };
    const passes::fine::Field low = field(0.5);
    const passes::fine::Field high = field(1.2);
    EXPECT_TRUE(same_bytes(field(0.0), field(0.3)));
    EXPECT_TRUE(same_bytes(field(-5.0), field(0.3)));
    EXPECT_TRUE(same_bytes(field(nan), field(0.3)));
    EXPECT_TRUE(same_bytes(field(2.0), field(1.5)));
    EXPECT_TRUE(same_bytes(field(inf), field(1.5)));
    EXPECT_FALSE(same_bytes(field(0.3), field(1.0)));
    // A larger cover lowers the field.
    for (std::size_t i = 0; i < low.size(); i += 97) EXPECT_LT(high[i], low[i]);
}

TEST(CanopyWater, IsOpenInTheMiddleOfThePools) {
    const Sizes s = Sizes::of(480, 300);
    Rng rng{12345};
    const Layout layout = open_water(0, rng, s);
    const passes::fine::Field water = water_field(layout, s.w, s.h, 0.0, 1.0);
    EXPECT_GT(water[150 * 480 + 248], 0.6); // the centre of pool 1
    // Twice a radius away from all open water the mat is closed.
    std::size_t closed = 0;
    for (std::size_t y = 0; y < s.h; ++y) {
        for (std::size_t x = 0; x < s.w; ++x) {
            const double px = static_cast<double>(x);
            const double py = static_cast<double>(y);
            // At such a cell the distance part is at its floor of −1, and cover 1 adds no bias, so
            // only the noise could lift the value, and it must not reach 0.
            const bool far = std::all_of(layout.pools.begin(), layout.pools.end(),
                                         [&](const Pool& p) { return dist(px, py, p.x, p.y) >= 2 * p.r; }) &&
                             std::all_of(layout.channels.begin(), layout.channels.end(),
                                         [&](const Channel& c) { return segment_distance(c, px, py) >= 2 * c.r; });
            if (!far) continue;
            ++closed;
            ASSERT_LT(water[y * s.w + x], 0.0) << x << ", " << y;
        }
    }
    // Guards against a loop that skips all cells and so proves nothing.
    EXPECT_GT(closed, 1000U);
}

TEST(BoxBlurRows, KeepsAConstantGrid) {
    const std::size_t w = 37;
    const std::size_t h = 23;
    // Sums of these three values are exact in binary, so the result must match to the bit. Radius
    // 40 exceeds both sides of the grid, so the window clamps at both ends at once.
    for (const double c : {0.0, 0.5, 1.0}) {
        const std::vector<double> grid(w * h, c);
        for (const std::size_t r : {std::size_t{0}, std::size_t{2}, std::size_t{9}, std::size_t{40}}) {
            EXPECT_TRUE(same_bytes(blurred(grid, w, h, r), grid)) << c << " radius " << r;
        }
    }
    for (const double c : {0.1, 0.3, 0.7, 0.123456789, 217.3}) {
        const std::vector<double> grid(w * h, c);
        for (const double v : blurred(grid, w, h, 9)) ASSERT_NEAR(v, c, 4 * c * 2.220446049250313e-16) << c;
    }
}

TEST(BoxBlurRows, SpreadsAnImpulseThreeTimes) {
    // A row of one: the column passes leave it as it is; three rounds of a
    // three-wide box make the kernel 1 3 6 7 6 3 1 over 27.
    std::vector<double> row(9, 0.0);
    row[4] = 1.0;
    const std::vector<double> out = blurred(row, 9, 1, 1);
    const double expected[] = {0, 1, 3, 6, 7, 6, 3, 1, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(out[i], expected[i] / 27.0, 1e-15) << i;
}

TEST(BoxBlurRows, ClampsAtTheEnds) {
    // A step at the edge: the clamped index repeats the edge value, and
    // nothing is lost: 1 then becomes 13 9 4 1 over 27.
    const std::vector<double> line = {1, 0, 0, 0, 0, 0};
    // Round by round: 2 1 over 3, then 5 3 1 over 9, then 13 9 4 1 over 27. The first cell counts
    // its own value twice, as in 5 + 5 + 3 = 13.
    const double expected[] = {13, 9, 4, 1, 0, 0};
    const std::vector<double> across = blurred(line, 6, 1, 1); // one row
    const std::vector<double> down = blurred(line, 1, 6, 1);   // one column
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(across[i], expected[i] / 27.0, 1e-15) << i;
        EXPECT_NEAR(down[i], expected[i] / 27.0, 1e-15) << i;
    }
}

// One round of the blur along each column on its own, with the same running
// sum.
void blur_columns_one_by_one(std::vector<double>& grid, std::size_t w, std::size_t h, std::size_t r) {
    // The row pass writes to scratch, and the column pass reads that and writes back, so neither
    // reads cells it has already changed.
    std::vector<double> scratch = grid;
    const double width = 2.0 * static_cast<double>(r) + 1.0;
    for (int round = 0; round < 3; ++round) {
        for (std::size_t y = 0; y < h; ++y) {
            const auto in = [&](std::size_t x) { return grid[y * w + std::min(x, w - 1)]; };
            double sum = 0.0;
            // The window of the first cell: r copies of the edge for the positions left of it,
            // then cells 0 to r. With r = 2 that is in(0) three times, in(1) and in(2), the five
            // terms that width counts.
            for (std::size_t k = 0; k < r; ++k) sum += in(0);
            for (std::size_t k = 0; k <= r; ++k) sum += in(k);
            scratch[y * w] = sum / width;
            for (std::size_t x = 1; x < w; ++x) {
                // Slides the window by one: cell x + r enters and cell x − r − 1 leaves. The check
                // x > r keeps the unsigned difference from wrapping below 0. The blur is compared
                // with this bit for bit, so the difference has to be formed before it is added to
                // the sum; adding and subtracting apart can round differently.
                sum += in(x + r) - in(x > r ? x - r - 1 : 0);
                scratch[y * w + x] = sum / width;
            }
        }
        for (std::size_t x = 0; x < w; ++x) {
            const auto in = [&](std::size_t y) { return scratch[std::min(y, h - 1) * w + x]; };
            double sum = 0.0;
            for (std::size_t k = 0; k < r; ++k) sum += in(0);
            for (std::size_t k = 0; k <= r; ++k) sum += in(k);
            grid[x] = sum / width;
            for (std::size_t y = 1; y < h; ++y) {
                sum += in(y + r) - in(y > r ? y - r - 1 : 0);
                grid[y * w + x] = sum / width;
            }
        }
    }
}

TEST(BoxBlurRows, IsTheRunningSumOnGridsOfAnyShape) {
    // Grids narrower or shorter than the radius clamp on both sides at once.
    for (const std::size_t w : {1, 2, 3, 7, 12}) {
        for (const std::size_t h : {1, 2, 5, 11, 13}) {
            // Radius 0 is no plain copy: the running sum still adds the next cell and takes off
            // the last, and can round on the way.
            for (const std::size_t r : {0, 1, 2, 9}) {
                std::vector<double> grid(w * h);
                for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = fbm(i * 3.7, i * 1.3);
                std::vector<double> expected = grid;
                blur_columns_one_by_one(expected, w, h, r);
                ASSERT_TRUE(same_bytes(blurred(grid, w, h, r), expected)) << w << " × " << h << ", radius " << r;
            }
        }
    }
}

TEST(BoxBlurRows, GivesTheSameBytesOnAnyNumberOfThreads) {
    // Large enough to be split into bands.
    const std::size_t w = 700;
    const std::size_t h = 450;
    std::vector<double> grid(w * h);
    for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = fbm(static_cast<double>(i % w), static_cast<double>(i / w));
    std::vector<double> expected = grid;
    blur_columns_one_by_one(expected, w, h, 9);
    EXPECT_TRUE(same_bytes(blurred(grid, w, h, 9), expected));
}

TEST(CopyWindow, MovesTheGridRightAndDown) {
    const std::vector<double> grid = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}; // 4 × 3
    // Cell (x, y) of the result is cell (x − 1, y − 2) of the grid, or 0 where that lies outside.
    // The last row therefore holds 0 and then 1 2 3, and the 4 is pushed out.
    EXPECT_EQ(copy_window(grid, 4, 3, 1, 2), (std::vector<double>{0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3}));
    EXPECT_EQ(copy_window(grid, 4, 3, 0, 0), grid);
    const std::vector<double> zeros(12, 0.0);
    // A shift of a full side or more leaves nothing. The largest size_t is included because a sum
    // such as dx + 1 wraps to 0 there and would look like a small shift.
    for (const auto [dx, dy] : {std::array<std::size_t, 2>{4, 0}, {5, 1}, {0, 3}, {13, 17},
                                {std::numeric_limits<std::size_t>::max(), 0}}) {
        EXPECT_EQ(copy_window(grid, 4, 3, dx, dy), zeros) << dx << ", " << dy;
    }
}

// A painter whose layers are painted by hand.
struct Canvas {
    // Must stay declared before pw: members are initialised in this order, and pw is read from the
    // painter's grid.
    Painter painter;
    std::size_t pw;

    explicit Canvas(std::uint32_t width, std::uint32_t height, double detail = 1.0)
        : painter(params(0, width, height, detail)), pw(painter.grid.pw) {}

    // The ranges are in layer pixels, not points, and exclude their ends. Pixels are replaced,
    // alpha included, not blended.
    void fill(passes::fine::Layer& layer, std::size_t c0, std::size_t r0, std::size_t c1, std::size_t r1, Rgba v) {
        for (std::size_t r = r0; r < r1; ++r) {
            for (std::size_t c = c0; c < c1; ++c) std::copy(v.begin(), v.end(), layer.pixels.begin() + 4 * (r * pw + c));
        }
    }
};

TEST(CanopyCompose, LeavesEmptySurfacePixelsTransparentBlack) {
    Canvas canvas(40, 30);
    canvas.fill(canvas.painter.floating, 3, 3, 6, 6, {90, 120, 60, 255});
    const Baked out = compose(canvas.painter, {});
    for (std::size_t r = 0; r < 30; ++r) {
        for (std::size_t c = 0; c < 40; ++c) {
            const bool painted = c >= 3 && c < 6 && r >= 3 && r < 6;
            if (!painted) {
                ASSERT_EQ(pixel(out.surface, 40, c, r), (Rgba{0, 0, 0, 0})) << c << ", " << r;
            }
        }
    }
    EXPECT_EQ(pixel(out.surface, 40, 4, 4), (Rgba{90, 120, 60, 255})); // no raised shadow: unchanged
}

TEST(CanopyCompose, LaysTheRaisedLayerOverTheFloatingOne) {
    Canvas canvas(20, 20);
    Painter& p = canvas.painter;
    canvas.fill(p.floating, 0, 0, 4, 1, {100, 100, 100, 255});
    canvas.fill(p.raised, 1, 0, 2, 1, {200, 50, 0, 255});  // opaque over floating
    canvas.fill(p.raised, 2, 0, 3, 1, {200, 50, 0, 102});  // 0.4 over floating
    canvas.fill(p.raised, 5, 0, 6, 1, {10, 20, 30, 102});  // alone
    const Baked out = compose(p, {});
    EXPECT_EQ(pixel(out.surface, 20, 0, 0), (Rgba{100, 100, 100, 255}));
    EXPECT_EQ(pixel(out.surface, 20, 1, 0), (Rgba{200, 50, 0, 255}));
    EXPECT_EQ(pixel(out.surface, 20, 2, 0), (Rgba{140, 80, 60, 255})); // 100 + (200 − 100) × 0.4 …
    EXPECT_EQ(pixel(out.surface, 20, 5, 0), (Rgba{10, 20, 30, 102}));
}

TEST(CanopyCompose, DarkensTheFloatingLayerInTheRaisedShadowAtEveryDetail) {
    // A raised block over the top-left corner casts its shadow 13 right and 17
    // down; well inside it the floating colour is multiplied by
    // 1 × −0.55 × 0.7 + 1.
    for (const double detail : {1.0, 2.0, 2.5}) {
        Canvas canvas(80, 80, detail);
        Painter& p = canvas.painter;
        const std::size_t pw = p.grid.pw;
        canvas.fill(p.floating, 0, 0, pw, p.grid.ph, {200, 120, 40, 255});
        const std::size_t edge = passes::fine::cell_edge(40.0, p.grid.sx);
        canvas.fill(p.raised, 0, 0, edge, edge, {60, 140, 80, 255});
        const Baked out = compose(p, {});
        const std::size_t inside = passes::fine::cell_edge(45.0, p.grid.sx);
        // The factor is 1 − 0.385 = 0.615: 200, 120 and 40 become 123, 73.8 and 24.6, rounded to
        // 74 and 25. The block's outline moves to 13 through 53 across and 17 through 57 down, so
        // point 45 is in the shadow but clear of the block, and 75 is outside both.
        EXPECT_EQ(pixel(out.surface, pw, inside, inside), (Rgba{123, 74, 25, 255})) << detail;
        const std::size_t far = passes::fine::cell_edge(75.0, p.grid.sx);
        EXPECT_EQ(pixel(out.surface, pw, far, far), (Rgba{200, 120, 40, 255})) << detail;
        EXPECT_EQ(pixel(out.surface, pw, 0, 0), (Rgba{60, 140, 80, 255})) << detail;
    }
}

TEST(CanopyCompose, PaintsTheBedFromColourDepthAndRise) {
    Canvas canvas(4, 1);
    Painter& p = canvas.painter;
    p.colour = {{12.5, -3.0, 300.0}, {0.4, 254.5, 255.0}, {nan, 1.0, 2.0}, {7, 8, 9}};
    // Depth becomes the bed's alpha, and a full rise leaves 0.35 of it. The depth of 2 is held to
    // 255.
    p.depth = {1.0, 0.5, 1.0, 2.0};
    p.rise = {1.0, 0.0, nan, 0.0};
    const Baked out = compose(p, {});
    EXPECT_EQ(pixel(out.bed, 4, 0, 0), (Rgba{13, 0, 255, 89})); // 0.35 × 255 = 89.25
    EXPECT_EQ(pixel(out.bed, 4, 1, 0), (Rgba{0, 255, 255, 128})); // 127.5 rounds up
    EXPECT_EQ(pixel(out.bed, 4, 2, 0), (Rgba{0, 1, 2, 0}));       // NaN gives 0
    EXPECT_EQ(pixel(out.bed, 4, 3, 0), (Rgba{7, 8, 9, 255}));
}

TEST(CanopyCompose, ShadesTheWaterUnderTheMatAndItsShadow) {
    Canvas canvas(60, 50);
    Painter& p = canvas.painter;
    canvas.fill(p.floating, 0, 0, 60, 50, {50, 90, 40, 255});
    const Baked out = compose(p, {});
    // Under the whole mat: 1 − 0.32; outside the floating shadow's window (the
    // first 7 rows and 5 columns) no cast shadow, inside it m = 0.45.
    EXPECT_EQ(pixel(out.shade, 60, 2, 2), (Rgba{173, 173, 177, 255}));
    // 0.68 × 255 = 173.4 is the red under the mat alone; the cast shadow takes it down to 136,
    // while green and blue fall a little less.
    EXPECT_EQ(pixel(out.shade, 60, 30, 30), (Rgba{136, 142, 145, 255}));
    for (std::size_t i = 3; i < out.shade.size(); i += 4) ASSERT_EQ(out.shade[i], 255);

    Canvas open(30, 20);
    const Baked clear = compose(open.painter, {});
    for (std::size_t i = 0; i < clear.shade.size(); i += 4) {
        ASSERT_EQ(pixel(clear.shade, 30, (i / 4) % 30, i / 120), (Rgba{255, 255, 255, 255}));
    }
}

TEST(CanopyCompose, ListsRocksRaisedLeavesAndPadsInTheirOrders) {
    Canvas canvas(10, 10);
    Placed placed;
    placed.rocks = {{5, 5, 9}, {1, 2, 7}};
    placed.raised = {{20, 20, 25}};
    // The fourth value marks a rock with 1 and a pad with 0. The rocks stand here in the other
    // order than in placed.rocks, so the test shows that the scene follows that list, while the
    // pads keep the order of items.
    placed.items = {{30, 31, 18, 0}, {1, 2, 7, 1}, {40, 41, 12, 0}, {5, 5, 9, 1}, {50, 51, 5, 0}};
    const Baked out = compose(canvas.painter, placed);
    EXPECT_EQ(out.scene.rocks, placed.rocks);
    EXPECT_EQ(out.scene.islands, placed.raised);
    EXPECT_EQ(out.scene.pads, (std::vector<Circle>{{30, 31, 18}, {40, 41, 12}, {50, 51, 5}}));
}

TEST(CanopyBake, SizesItsImages) {
    // Zero sides become 1 before the detail applies, so 0 × 0 at detail 3 gives 3 × 3. A detail of
    // 20 is held to 8, which makes 800 pixels of 100 points, and NaN or infinity counts as 1.
    const struct {
        std::uint32_t width, height;
        double detail;
        std::uint32_t w, h, pw, ph;
    } cases[] = {
        {100, 60, 1.0, 100, 60, 100, 60}, {100, 60, 2.5, 100, 60, 250, 150}, {100, 60, 20.0, 100, 60, 800, 480},
        {100, 60, nan, 100, 60, 100, 60}, {100, 60, inf, 100, 60, 100, 60},  {100, 60, -inf, 100, 60, 100, 60},
        {0, 0, 1.0, 1, 1, 1, 1},          {0, 0, 3.0, 1, 1, 3, 3},           {0, 7, 1.0, 1, 7, 1, 7},
    };
    for (const auto& c : cases) {
        const Baked out = bake(params(9, c.width, c.height, c.detail));
        EXPECT_EQ(out.size, (std::array<std::uint32_t, 2>{c.w, c.h})) << c.width << " " << c.detail;
        EXPECT_EQ(out.surface_size, (std::array<std::uint32_t, 2>{c.pw, c.ph})) << c.width << " " << c.detail;
        EXPECT_EQ(out.bed.size(), std::size_t{4} * c.w * c.h);
        EXPECT_EQ(out.shade.size(), std::size_t{4} * c.w * c.h);
        EXPECT_EQ(out.surface.size(), std::size_t{4} * c.pw * c.ph);
    }
}

TEST(CanopyBake, GivesEveryShadePixelFullAlpha) {
    for (const std::uint32_t seed : {0U, 5U}) {
        const Baked out = bake(params(seed, 200, 120, 2.0));
        for (std::size_t i = 3; i < out.shade.size(); i += 4) ASSERT_EQ(out.shade[i], 255) << seed;
    }
}

// The tests of repeatability rest on this, so a field added to Baked has to be compared here too
// or its differences go unseen.
bool same(const Baked& a, const Baked& b) {
    return a.bed == b.bed && a.shade == b.shade && a.surface == b.surface && a.size == b.size &&
           a.surface_size == b.surface_size && a.scene == b.scene;
}

TEST(CanopyBake, PaintsTheSameBytesTwice) {
    for (const std::uint32_t seed : {0U, 1U, 77777U}) {
        const Params p = params(seed, 320, 200, 1.5);
        EXPECT_TRUE(same(bake(p), bake(p))) << seed;
    }
}

#ifdef __linux__
// The steps that spread over a crew: the water field, and the composition of
// layers with something on them.
struct CrewWork {
    passes::fine::Field water;
    Baked composed;
    Baked baked;
};

CrewWork crew_work() {
    const Params p = params(12, 640, 360, 1.5);
    CrewWork work;
    Painter painter(p);
    const Layout layout = open_water(p.seed, painter.rng, painter.sizes);
    work.water = water_field(layout, painter.sizes.w, painter.sizes.h, painter.noise, p.cover);
    for (std::size_t i = 0; i < painter.floating.pixels.size(); i += 4) {
        // The layers are 960 × 540 pixels and the water 640 × 360 cells, so the index is wrapped.
        // The pattern is no picture of the pond; it only has to put covered, empty and partly
        // transparent pixels in the layers.
        const double v = work.water[(i / 4) % painter.water.size()];
        painter.floating.pixels[i + 1] = static_cast<std::uint8_t>(i % 251);
        painter.floating.pixels[i + 3] = v < 0 ? 255 : 0;
        painter.raised.pixels[i + 3] = v < -0.5 ? 200 : 0;
    }
    work.composed = compose(painter, {});
    work.baked = bake(p);
    return work;
}

TEST(CanopyBake, PaintsTheSameBytesOnOneProcessorAsOnMany) {
    // A crew is as large as the processors its caller may use: on one
    // processor every step runs on a single thread.
    const CrewWork many = crew_work();
    CrewWork one;
    std::size_t crew_size = 0;
    // The affinity is set inside a thread of its own, so the limit ends with it and later tests
    // keep their processors.
    std::thread alone([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        // A failed ASSERT leaves only the lambda; crew_size then stays 0 and the check after the
        // join fails.
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
        crew_size = passes::fine::Crew().size();
        one = crew_work();
    });
    alone.join();
    EXPECT_EQ(crew_size, 1U);
    EXPECT_TRUE(same_bytes(one.water, many.water));
    EXPECT_TRUE(same(one.composed, many.composed));
    EXPECT_TRUE(same(one.baked, many.baked));
}
#endif

TEST(CanopyBake, PaintsTheSameBytesOnTwoThreadsAtOnce) {
    const Params first = params(0, 640, 360, 1.0);
    const Params second = params(31, 480, 300, 2.0);
    const Baked expected_first = bake(first);
    const Baked expected_second = bake(second);
    Baked a, b, c;
    // Two threads bake the same pond and a third one of another seed and size, so buffers shared
    // between calls would mix their contents. Each thread writes its own result, which is read
    // only after the joins.
    std::thread one([&] { a = bake(first); });
    std::thread two([&] { b = bake(first); });
    std::thread three([&] { c = bake(second); });
    one.join();
    two.join();
    three.join();
    EXPECT_TRUE(same(a, expected_first));
    EXPECT_TRUE(same(b, expected_first));
    EXPECT_TRUE(same(c, expected_second));
}

} // namespace
} // namespace pond_render::testing
