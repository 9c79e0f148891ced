/*
 * Tests the parts with which layers are painted on the CPU: random numbers, value noise, rounding,
 * blending, the pixel grid, shapes with their contact shadow, and the worker crew. A Grid fixes
 * how many fine pixels a cell gets and sizes a Layer; shape() calls disc() for the pixels near a
 * centre and blends the samples it returns; coarse() averages the alpha back to cells. Generator
 * and noise are compared exactly with fixed numbers, since a small change there would alter
 * whatever is built from a seed.
 */
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace pond_render::testing {
namespace {

using namespace passes::fine;
using passes::canopy_bake::fbm;
using passes::canopy_bake::lattice;
using passes::canopy_bake::value_noise;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

using Rgba = std::array<std::uint8_t, 4>;

// Pixels lie row by row, four bytes each. Column and row count fine pixels, not cells, and must
// lie inside the grid.
Rgba at(const Layer& layer, const Grid& grid, std::size_t column, std::size_t row) {
    const std::size_t i = 4 * (row * grid.pw + column);
    return {layer.pixels[i], layer.pixels[i + 1], layer.pixels[i + 2], layer.pixels[i + 3]};
}

// A disc of one colour, for Layer::shape.
struct Disc {
    double radius;
    std::array<double, 3> colour;
    double coverage;
};

// The contract of a shape: no value outside, a sample inside, with dx and dy measured from the
// centre in points. With test_only just the hit matters, so the colour is a dummy. The rim belongs
// to the disc: at radius 3, (3, 0) is in, and (2, 2) is in at 2.83, but (3, 3) is out at 4.24.
std::optional<Sample> disc(const Disc& d, bool test_only, double dx, double dy) {
    if (std::hypot(dx, dy) > d.radius) return std::nullopt;
    if (test_only) return Sample{{0, 0, 0}, 1.0};
    return Sample{d.colour, d.coverage};
}

TEST(Rng, DrawsTheKnownNumbersFromState4242) {
    Rng rng{4242};
    EXPECT_EQ(rng.next(), 0.5467061335220933);
    EXPECT_EQ(rng.next(), 0.27860878920182586);
    EXPECT_EQ(rng.next(), 0.9312369171530008);
}

TEST(Rng, HashesSeedOneToStateEight) {
    Rng rng = Rng::seeded(1);
    // The seed is hashed first, so seeding with 1 is not the same as starting from state 1.
    EXPECT_EQ(rng.state, 8U);
    EXPECT_EQ(rng.next(), 0.15629516984336078);
}

TEST(Rng, RangeScalesOneDraw) {
    Rng a{4242};
    Rng b{4242};
    EXPECT_EQ(a.range(10.0, 20.0), b.next() * 10.0 + 10.0);
    // Equal states prove that range() takes exactly one draw; a second one would shift all later
    // numbers.
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.range(-1.0, 1.0), b.next() * 2.0 - 1.0);
}

TEST(Rng, TakingSeveralStepsAtOnceGivesTheSameDraws) {
    Rng rng{4242};
    rng.next();
    rng.next();
    // A draw advances the state by a constant, so adding it twice skips two draws. Unsigned
    // arithmetic wraps around, which keeps the jump valid for any state.
    Rng jumped{4242u + 2u * 0x6D2B79F5u};
    EXPECT_EQ(rng.next(), jumped.next());
}

TEST(NoiseOffset, IsTheSeedModulo997Times41) {
    // The modulo limits the offset to 996 × 41 = 40836. For the largest seed, 4294967295 modulo
    // 997 is 965, which gives 39565.
    const struct {
        std::uint32_t seed;
        double offset;
    } cases[] = {{0, 0.0}, {1, 41.0}, {996, 40836.0}, {997, 0.0}, {4294967295u, 965.0 * 41.0}};
    for (const auto& c : cases) EXPECT_EQ(noise_offset(c.seed), c.offset) << c.seed;
}

TEST(ValueNoise, GivesTheKnownValues) {
    EXPECT_EQ(lattice(0, 0), 0.0);
    EXPECT_EQ(lattice(1, 0), 0.5081244609318674);
    EXPECT_EQ(value_noise(0.5, 0.5), 0.4850625472026877);
    EXPECT_EQ(fbm(0, 0), 0.2349885573377833);
    EXPECT_EQ(fbm(100, 50), 0.7674930734921124);
}

TEST(ValueNoise, IsTheLatticeValueAtACorner) {
    // At whole coordinates the fractions are zero, so one corner takes all the weight.
    EXPECT_EQ(value_noise(3.0, 7.0), lattice(3, 7));
    // A negative coordinate wraps to an unsigned index: -2 becomes 4294967294.
    EXPECT_EQ(value_noise(-2.0, 5.0), lattice(static_cast<std::uint32_t>(-2), 5));
}

TEST(ValueNoise, SaturatesHugeCoordinates) {
    const double huge[][2] = {{1e300, 1e300}, {-1e300, -1e300}, {1e300, -1e300}, {-1e300, 0.25},
                              {0.25, 1e300},  {3e9, -3e9},      {2147483648.5, 0.5}};
    // Converting a double beyond the range of the integer type is undefined in C++, so the
    // coordinate has to be limited before it becomes an index.
    for (const auto& p : huge) {
        const double v = value_noise(p[0], p[1]);
        EXPECT_GE(v, 0.0) << p[0] << ", " << p[1];
        EXPECT_LT(v, 1.0) << p[0] << ", " << p[1];
    }
    // Beyond the signed 32-bit range the lattice index stays at its end.
    EXPECT_EQ(value_noise(1e300, 0.0), lattice(2147483647u, 0));
    // 2147483648 is the unsigned form of the lowest signed 32-bit number.
    EXPECT_EQ(value_noise(-1e300, 0.0), lattice(2147483648u, 0));
}

TEST(ValueNoise, GivesNaNForANaNCoordinateWithoutFailing) {
    // The lattice index counts as 0; the weights are NaN.
    EXPECT_TRUE(std::isnan(value_noise(nan, 0.5)));
    EXPECT_TRUE(std::isnan(value_noise(0.5, nan)));
    // An infinite coordinate has no fraction: infinity minus infinity is NaN, so the result is NaN
    // as well.
    EXPECT_TRUE(std::isnan(value_noise(inf, -inf)));
    EXPECT_TRUE(std::isnan(fbm(nan, nan)));
}

TEST(ValueNoise, StaysInTheUnitRange) {
    // Walks x from -700 to about 780 and y from -3000 to about 4718, crossing zero on both axes.
    // The steps are not whole, so the points fall at many places within a cell.
    for (int i = 0; i < 4000; ++i) {
        const double x = i * 0.37 - 700.0;
        const double y = i * 1.93 - 3000.0;
        const double v = value_noise(x, y);
        const double f = fbm(x, y);
        ASSERT_TRUE(v >= 0.0 && v < 1.0) << x << ", " << y;
        ASSERT_TRUE(f >= 0.0 && f < 1.0) << x << ", " << y;
    }
}

TEST(Channel, RoundsHalfAwayFromZeroAndSaturates) {
    // Halves go up, so 127.5 gives 128. Values outside 0 to 255 stop at the nearer end, infinities
    // included, and NaN counts as 0.
    const struct {
        double in;
        std::uint8_t out;
    } cases[] = {{0.0, 0},     {0.49, 0},    {0.5, 1},   {127.5, 128}, {254.5, 255}, {255.4, 255},
                 {1e300, 255}, {-0.5, 0},    {-1e9, 0},  {nan, 0},     {inf, 255},   {-inf, 0}};
    for (const auto& c : cases) EXPECT_EQ(channel(c.in), c.out) << c.in;
}

TEST(Counts, RoundOrTruncateWithSaturation) {
    EXPECT_EQ(round_count(2.5), 3U);
    EXPECT_EQ(round_count(2.4999), 2U);
    EXPECT_EQ(round_count(-3.0), 0U);
    EXPECT_EQ(round_count(nan), 0U);
    // Too large for the type, so the count stops at its maximum instead of overflowing.
    EXPECT_EQ(round_count(1e300), std::numeric_limits<std::size_t>::max());
    // Rounding would give 5760 here; the two functions are not interchangeable.
    EXPECT_EQ(trunc_count(5759.9999), 5759U);
    EXPECT_EQ(trunc_count(-0.5), 0U);
    EXPECT_EQ(trunc_count(nan), 0U);
}

TEST(Blend, CoverageZeroChangesNothing) {
    // The last pixel has a colour but no alpha, so a blend that cleared transparent pixels would
    // be noticed.
    const Rgba pixels[] = {{0, 0, 0, 0}, {10, 200, 30, 40}, {255, 255, 255, 255}, {1, 2, 3, 0}};
    for (const Rgba& start : pixels) {
        Rgba px = start;
        blend(px, Sample{{250.0, 0.0, 99.6}, 0.0});
        EXPECT_EQ(px, start);
    }
}

TEST(Blend, CoverageOneGivesTheRoundedColourAndFullAlpha) {
    const struct {
        std::array<double, 3> colour;
        Rgba out;
    } cases[] = {
        {{12.5, 99.4999, 254.5}, {13, 99, 255, 255}},
        {{-4.0, 300.0, 0.49}, {0, 255, 0, 255}},
        {{0.0, 0.0, 0.0}, {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        // At full coverage nothing of this old colour or of its low alpha may remain.
        Rgba px{77, 88, 99, 10};
        blend(px, Sample{c.colour, 1.0});
        EXPECT_EQ(px, c.out);
    }
}

TEST(Blend, MixesTheColourAndNeverLowersAlpha) {
    Rgba px{100, 0, 255, 200};
    blend(px, Sample{{200.0, 1.0, 0.0}, 0.5});
    EXPECT_EQ(px, (Rgba{150, 1, 128, 200})); // 0.5 and 127.5 round up; alpha stays above 0.5
    // Here the old alpha of 10 is below the coverage, so the coverage sets the new one.
    Rgba low{0, 0, 0, 10};
    blend(low, Sample{{0.0, 0.0, 0.0}, 0.5});
    EXPECT_EQ(low[3], 128); // 127.5
}

TEST(GridWithDetail, ScalesTheFinePixels) {
    // Detail is capped at 8, so 20 gives 800 × 480. Zero, negative and non-finite values fall back
    // to 1. Halves round up: 3 × 1.5 = 4.5 gives 5 pixels.
    const struct {
        std::size_t w, h;
        double detail;
        std::size_t pw, ph;
    } cases[] = {
        {100, 60, 1.0, 100, 60}, {100, 60, 2.5, 250, 150}, {100, 60, 20.0, 800, 480}, {100, 60, 8.0, 800, 480},
        {100, 60, nan, 100, 60}, {100, 60, inf, 100, 60},  {100, 60, -inf, 100, 60},  {100, 60, 0.0, 100, 60},
        {100, 60, -3, 100, 60},  {3, 1, 1.5, 5, 2},        {1, 1, 2.5, 3, 3},
    };
    for (const auto& c : cases) {
        const Grid g = Grid::with_detail(c.w, c.h, c.detail);
        EXPECT_EQ(g.w, c.w);
        EXPECT_EQ(g.h, c.h);
        EXPECT_EQ(g.pw, c.pw) << c.detail;
        EXPECT_EQ(g.ph, c.ph) << c.detail;
        // The scale is the ratio really reached, not the detail asked for: 3 cells on 5 pixels
        // give 5/3 rather than 1.5. Only so do the cells fill the pixel row exactly.
        EXPECT_EQ(g.sx, static_cast<double>(c.pw) / static_cast<double>(c.w));
        EXPECT_EQ(g.sy, static_cast<double>(c.ph) / static_cast<double>(c.h));
    }
}

TEST(CellEdge, MapsCellsToTheirPixels) {
    // At 2.5 pixels per point cell 1 covers pixels 2 … 4.
    EXPECT_EQ(cell_edge(1, 2.5), 2U);
    // The end of cell 1 and the start of cell 2 are the same number, so neighbouring cells neither
    // overlap nor leave a gap.
    EXPECT_EQ(cell_edge(2, 2.5), 5U);
    EXPECT_EQ(cell_edge(0, 2.5), 0U);
    EXPECT_EQ(cell_edge(-3, 2.5), 0U);
    EXPECT_EQ(cell_edge(nan, 2.5), 0U);
    // Both values fit (p + 0.5) / scale - 0.5: for pixel 2, 2.5 / 2.5 - 0.5 = 0.5.
    EXPECT_EQ(pixel_centre(2, 2.5), 0.5);
    EXPECT_EQ(pixel_centre(0, 1.0), 0.0);
}

TEST(GridCoarse, IsAlphaOver255AtTheLogicalSize) {
    const Grid g = Grid::with_detail(4, 2, 1.0);
    Layer layer(g);
    const std::uint8_t alphas[] = {0, 1, 127, 128, 200, 254, 255, 3};
    for (std::size_t i = 0; i < 8; ++i) layer.pixels[4 * i + 3] = alphas[i];
    const std::vector<double> c = g.coarse(layer.pixels);
    ASSERT_EQ(c.size(), 8U);
    // With one pixel to a cell there is nothing to average, so alpha is only divided by 255.
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(c[i], alphas[i] / 255.0) << i;
}

TEST(GridCoarse, AveragesTheCellsPixels) {
    const Grid g = Grid::with_detail(2, 1, 2.0); // 4 × 2 pixels
    Layer layer(g);
    const std::uint8_t alphas[] = {255, 0, 10, 20, 255, 255, 30, 40};
    for (std::size_t i = 0; i < 8; ++i) layer.pixels[4 * i + 3] = alphas[i];
    const std::vector<double> c = g.coarse(layer.pixels);
    // Cell 0 takes columns 0 and 1 of both rows, 255 + 0 + 255 + 255 = 765; cell 1 takes 10 + 20 +
    // 30 + 40 = 100.
    EXPECT_EQ(c, (std::vector<double>{765.0 / 4 / 255, 100.0 / 4 / 255}));
}

TEST(GridCoarse, GivesZeroToACellWithNoPixels) {
    // Fewer pixels than cells: cells 0 and 2 map to no pixel.
    const Grid g{4, 1, 2, 1, 0.5, 1.0};
    const std::vector<std::uint8_t> pixels = {0, 0, 0, 51, 0, 0, 0, 255};
    // At half a pixel per cell the edges are 0, 0, 1, 1, 2. Cells 0 and 2 are thus empty and must
    // give 0 instead of 0 / 0; cell 1 gets 51 / 255 = 0.2.
    EXPECT_EQ(g.coarse(pixels), (std::vector<double>{0.0, 0.2, 0.0, 1.0}));
}

TEST(LayerShape, PaintsNothingForAShapeWhollyOutside) {
    const Grid g = Grid::with_detail(10, 8, 2.0);
    const Disc d{3.0, {200, 100, 50}, 1.0};
    // The NaN and the huge centres also test that the pixel range is limited before it is used as
    // an index.
    const double outside[][2] = {{-20.0, 4.0}, {30.0, 4.0}, {5.0, -20.0}, {5.0, 30.0}, {nan, 4.0}, {-1e300, 1e300}};
    for (const auto& c : outside) {
        Layer layer(g);
        std::fill(layer.pixels.begin(), layer.pixels.end(), 255); // something for a shadow to fall on
        const Image before = layer.pixels;
        layer.shape(g, d, disc, c[0], c[1], d.radius, 0.5);
        EXPECT_EQ(layer.pixels, before) << c[0] << ", " << c[1];
    }
}

TEST(LayerShape, ClipsAShapeAtTheEdge) {
    const Grid g = Grid::with_detail(6, 6, 1.0);
    Layer layer(g);
    // Only a quarter of the disc lies on the layer. The factor of 1 casts no shadow, so the other
    // pixels must stay untouched.
    layer.shape(g, Disc{2.0, {10, 20, 30}, 1.0}, disc, 0.0, 0.0, 2.0, 1.0);
    for (std::size_t r = 0; r < 6; ++r) {
        for (std::size_t c = 0; c < 6; ++c) {
            const bool inside = std::hypot(static_cast<double>(c), static_cast<double>(r)) <= 2.0;
            EXPECT_EQ(at(layer, g, c, r), (inside ? Rgba{10, 20, 30, 255} : Rgba{0, 0, 0, 0})) << c << ", " << r;
        }
    }
}

TEST(LayerShape, CastsAContactShadowDownAndRight) {
    const Grid g = Grid::with_detail(20, 20, 1.0);
    Layer layer(g);
    // The shadow darkens what is already painted, so an opaque white ground makes it visible.
    std::fill(layer.pixels.begin(), layer.pixels.end(), 255);
    layer.shape(g, Disc{3.0, {0, 0, 0}, 1.0}, disc, 10.0, 10.0, 3.0, 0.5);
    EXPECT_EQ(at(layer, g, 12, 12), (Rgba{0, 0, 0, 255}));       // the disc
    EXPECT_EQ(at(layer, g, 13, 13), (Rgba{128, 128, 128, 255})); // 127.5, one point past the outline
    EXPECT_EQ(at(layer, g, 11, 14), (Rgba{128, 128, 128, 255})); // from (10, 13), on the rim
    EXPECT_EQ(at(layer, g, 7, 7), (Rgba{255, 255, 255, 255}));   // up and left: no shadow
    // One step up and left is (14, 14), 5.66 from the centre and outside the disc, so nothing
    // casts a shadow here.
    EXPECT_EQ(at(layer, g, 15, 15), (Rgba{255, 255, 255, 255})); // beyond the shadow
}

TEST(LayerShape, StepsTheShadowByWholePixelsOfOnePoint) {
    const Grid g = Grid::with_detail(20, 20, 2.0);
    Layer layer(g);
    std::fill(layer.pixels.begin(), layer.pixels.end(), 255);
    layer.shape(g, Disc{3.0, {0, 0, 0}, 1.0}, disc, 10.0, 10.0, 3.0, 0.5);
    // Two pixels make one pond point: the pixels just past the outline along
    // the diagonal are darkened from the two last inside ones.
    std::size_t last = 0;
    // Starts inside the disc and walks out along the diagonal. The last hit is pixel 24, 1.75
    // points from the centre on each axis; pixel 25, at 2.25, is 3.18 away. Pixels 25 and 26 then
    // get their shadow from 23 and 24.
    for (std::size_t p = 20; p < 30; ++p) {
        if (at(layer, g, p, p) == Rgba{0, 0, 0, 255}) last = p;
    }
    // Without a single hit, last would stay 0 and the checks below would look at the wrong pixels.
    ASSERT_GT(last, 0U);
    EXPECT_EQ(at(layer, g, last + 1, last + 1), (Rgba{128, 128, 128, 255}));
    EXPECT_EQ(at(layer, g, last + 2, last + 2), (Rgba{128, 128, 128, 255}));
}

TEST(LayerShape, NeverShadowsATransparentPixel) {
    const Grid g = Grid::with_detail(20, 20, 1.0);
    Layer layer(g);
    layer.shape(g, Disc{3.0, {90, 90, 90}, 1.0}, disc, 10.0, 10.0, 3.0, 0.5);
    for (std::size_t r = 0; r < 20; ++r) {
        for (std::size_t c = 0; c < 20; ++c) {
            const Rgba px = at(layer, g, c, r);
            // Only the two outcomes are allowed: bare or fully painted. A shadow on an empty pixel
            // would leave a dark fringe around the disc.
            EXPECT_TRUE(px == (Rgba{0, 0, 0, 0}) || px == (Rgba{90, 90, 90, 255})) << c << ", " << r;
        }
    }
}

TEST(LayerShape, CastsNoShadowForAFactorOfOneOrMore) {
    const Grid g = Grid::with_detail(20, 20, 1.0);
    // The factor multiplies the colour beneath, so 1 changes nothing and more would brighten it.
    // Such values switch the shadow off but leave the disc.
    for (const double factor : {1.0, 1.5, inf}) {
        Layer layer(g);
        std::fill(layer.pixels.begin(), layer.pixels.end(), 255);
        layer.shape(g, Disc{3.0, {0, 0, 0}, 1.0}, disc, 10.0, 10.0, 3.0, factor);
        EXPECT_EQ(at(layer, g, 13, 13), (Rgba{255, 255, 255, 255})) << factor;
        EXPECT_EQ(at(layer, g, 12, 12), (Rgba{0, 0, 0, 255})) << factor;
    }
}

TEST(LayerShape, BlendsPartialCoverageOverWhatIsPainted) {
    const Grid g = Grid::with_detail(10, 10, 1.0);
    Layer layer(g);
    layer.shape(g, Disc{1.0, {100, 100, 100}, 1.0}, disc, 5.0, 5.0, 1.0, 1.0);
    layer.shape(g, Disc{1.0, {200, 0, 50}, 0.5}, disc, 5.0, 5.0, 1.0, 1.0);
    // Halfway between the two colours: (100 + 200) / 2, (100 + 0) / 2 and (100 + 50) / 2. Alpha
    // stays at 255, because coverage of 0.5 may not lower it.
    EXPECT_EQ(at(layer, g, 5, 5), (Rgba{150, 50, 75, 255}));
    EXPECT_EQ(at(layer, g, 4, 5), (Rgba{150, 50, 75, 255}));
}

TEST(Crew, RunsEveryRowOnceInBands) {
    Crew crew;
    const std::size_t rows_cases[] = {0, 1, 7, 1080, 5000};
    // Includes no rows at all, fewer rows than the crew's limit of 8, and far more than it.
    for (const std::size_t rows : rows_cases) {
        for (const std::size_t cells : {std::size_t{1}, std::size_t{1920}}) {
            // The counters are atomic because bands may run at the same time on different threads.
            std::vector<std::atomic<int>> seen(rows);
            crew.rows(rows, cells, [&](std::size_t first, std::size_t end) {
                EXPECT_LE(first, end);
                for (std::size_t r = first; r < end; ++r) ++seen[r];
            });
            // Reading right after rows() relies on it returning only once all bands are finished;
            // the callback also refers to locals of this loop.
            for (std::size_t r = 0; r < rows; ++r) ASSERT_EQ(seen[r].load(), 1) << rows << " rows, row " << r;
        }
    }
    EXPECT_GE(crew.size(), 1U);
    EXPECT_LE(crew.size(), 8U);
}

TEST(Channel, EqualsRoundingThenSaturation) {
    for (int i = -1000; i <= 270000; ++i) {
        const double v = i / 1000.0;
        ASSERT_EQ(channel(v), static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0))) << v;
        // The steps of a thousandth hit the halves exactly, such as 0.5; the next lower double
        // must still round down.
        const double below = std::nextafter(v, -inf);
        ASSERT_EQ(channel(below), static_cast<std::uint8_t>(std::clamp(std::round(below), 0.0, 255.0))) << below;
    }
    // Adding 0.5 to this number gives exactly 1.0 in double arithmetic, so rounding by adding a
    // half and cutting off would wrongly return 1.
    EXPECT_EQ(channel(0.49999999999999994), 0);
    EXPECT_EQ(channel(std::nextafter(254.5, 0.0)), 254);
}

} // namespace
} // namespace pond_render::testing
