/*
 * Checks the CPU painting of the sky pool, first stage by stage and then as a whole. The
 * parameters give sizes and a seeded generator; the layout places the big pads, the grids turn
 * those pads into fields of distance, mat and depth, and the leaves are then placed by reading the
 * fields. The generator is passed from the layout to the leaves, so the order and number of draws
 * decide the picture. A full bake returns three images and lists of circles. Most comparisons are
 * exact, since the same parameters have to give the same bytes on any number of threads.
 */
#include "pond_render/passes/skypool_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include "png_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace pond_render::testing {
namespace {

using namespace passes::skypool_bake;
using passes::fine::Baked;
using passes::fine::Rng;

// `values` blurred by blur, on a copy.
std::vector<double> blurred(std::span<const double> values, std::size_t width, std::size_t height) {
    // The blur works in place, so it gets a copy and callers can still compare with their input.
    std::vector<double> copy(values.begin(), values.end());
    passes::fine::Crew crew;
    blur(copy, width, height, crew);
    return copy;
}

// Fills in the fields the tests vary; the rest of Params keeps its defaults. The default values
// here are those of most pinned pictures below.
Params params(std::uint32_t seed, std::uint32_t width, std::uint32_t height, double detail = 1.0,
              double cover = 0.5, double absorption = 1.2) {
    Params p;
    p.seed = seed;
    p.cover = cover;
    p.absorption = absorption;
    p.width = width;
    p.height = height;
    p.detail = detail;
    return p;
}

// Exact equality of images, sizes and circle lists. No tolerance, because the tests that use it
// are about identical results.
bool same(const Baked& a, const Baked& b) {
    return a.bed == b.bed && a.shade == b.shade && a.surface == b.surface && a.size == b.size &&
           a.surface_size == b.surface_size && a.scene == b.scene;
}

// Carries what the stages after the layout need. The generator is kept along with the pads so that
// the leaves can go on from it.
struct Frame {
    Sizes sizes;
    Rng rng;
    Layout layout;
};

Frame frame(const Params& p) {
    // The layout can be computed only once the sizes and the generator exist, so it starts empty
    // and is filled in the next step.
    Frame f{Sizes::of(p), Rng{p.seed}, {}};
    f.layout = layout(p.seed, f.rng, f.sizes);
    return f;
}

TEST(SkyPoolLayout, SeedZeroIsTheTableScaledAndThenStartsAt4242) {
    // Each row is x, y, radius and whether the pad is aged, in a pond of 480 by 300.
    constexpr std::array<std::array<double, 4>, 8> table{{{60, 56, 66, 1},
                                                         {28, 194, 52, 0},
                                                         {120, 262, 56, 0},
                                                         {134, 156, 18, 0},
                                                         {214, 192, 27, 0},
                                                         {452, 48, 58, 0},
                                                         {466, 210, 50, 1},
                                                         {404, 296, 38, 0}}};
    for (const auto& [w, h] : {std::array<std::uint32_t, 2>{480, 300}, {1920, 1080}, {700, 200}}) {
        const Frame f = frame(params(0, w, h));
        ASSERT_EQ(f.layout.pads.size(), 8U);
        EXPECT_EQ(f.layout.off, 0.0);
        // Positions stretch with each side, radii with the geometric mean of both. At 1920 by 1080
        // the factors are 4 and 3.6, so the first pad moves to (240, 201.6) and its radius of 66
        // grows by √14.4 to about 250.
        const double sx0 = w / 480.0;
        const double sy0 = h / 300.0;
        // A second generator repeats the draws of the layout. It starts at 4242, because seed 0
        // does not use itself as the state.
        Rng phases{4242};
        for (std::size_t i = 0; i < 8; ++i) {
            const Pad& pad = f.layout.pads[i];
            EXPECT_EQ(pad.x, table[i][0] * sx0);
            EXPECT_EQ(pad.y, table[i][1] * sy0);
            EXPECT_EQ(pad.r, table[i][2] * std::sqrt(sx0 * sy0));
            EXPECT_EQ(pad.aged, table[i][3] == 1);
            // Three draws per pad in this order: wobble, vein, notch. The factor is 6.28 and not
            // 2π, and as the comparison is exact the two may not be exchanged.
            EXPECT_EQ(pad.wobble, 6.28 * phases.next());
            EXPECT_EQ(pad.vein, 6.28 * phases.next());
            phases.next(); // the notch, possibly redrawn later
        }
    }
    // Seed 0 has a fixed start for the pebbles; other seeds are XORed with the constant. The third
    // line feeds in the constant itself, which cancels to 0 and is kept as it is.
    EXPECT_EQ(pebble_generator(0).state, 777U);
    EXPECT_EQ(pebble_generator(5).state, 5U ^ 0x9E3779B9U);
    EXPECT_EQ(pebble_generator(0x9E3779B9U).state, 0U);
}

TEST(SkyPoolLayout, OtherSeedsStartAtTheSeedItself) {
    for (const std::uint32_t seed : {1U, 5U, 12345U}) {
        const Frame f = frame(params(seed, 480, 300));
        // The very first draw decides the offset, so a draw added before it would shift the whole
        // layout of every seed but 0.
        EXPECT_EQ(f.layout.off, std::floor(900.0 * Rng{seed}.next())) << seed;
    }
}

TEST(SkyPoolLayout, OtherSeedsMakeTwoToNinePadsWithNoFillerInTheMiddle) {
    std::size_t fillers = 0;
    for (std::uint32_t seed = 1; seed <= 300; ++seed) {
        // In a pond of 480 by 300 the scale is 1, so the limits below can be given as plain
        // numbers.
        const Frame f = frame(params(seed, 480, 300));
        ASSERT_GE(f.layout.pads.size(), 2U) << seed;
        ASSERT_LE(f.layout.pads.size(), 9U) << seed;
        for (const Pad& pad : f.layout.pads) {
            if (pad.r >= 46.0) continue; // chain pads are 46 … 66, fillers 16 … 34
            ++fillers;
            EXPECT_FALSE(pad.x >= 180.0 && pad.x < 300.0) << seed;
        }
    }
    // Shows that the check in the loop was reached at all.
    EXPECT_GT(fillers, 0U);
}

TEST(SkyPoolLayout, ClipsOnlyPadsThatOverlapOrNearlyTouch) {
    std::size_t twice = 0;
    for (const std::uint32_t seed : {0U, 1U, 2U, 3U, 5U, 8U, 13U, 21U, 34U, 55U, 89U}) {
        const Frame f = frame(params(seed, 480, 300));
        const std::vector<Pad>& pads = f.layout.pads;
        for (std::size_t i = 0; i < pads.size(); ++i) {
            std::size_t neighbours = 0;
            for (std::size_t j = 0; j < pads.size(); ++j) {
                if (i == j) continue;
                const double d = std::hypot(pads[j].x - pads[i].x, pads[j].y - pads[i].y);
                // Two pads clip each other up to half a unit of gap. With radii 50 and 30, centres
                // 80.4 apart still count and 80.6 do not.
                if (d <= pads[i].r + pads[j].r + 0.5) ++neighbours;
            }
            EXPECT_EQ(pads[i].clips.size(), neighbours) << seed << " pad " << i;
            if (neighbours >= 2) ++twice;
            // A notch keeps 0.9 rad clear of every cut unless 20 redraws failed.
            for (const Clip& clip : pads[i].clips) {
                // The remainder brings the difference of two angles into -π … π. A notch at 6.2
                // and a cut at 0.1 are 6.1 apart as numbers, but really just 0.18, which this
                // yields.
                const double gap = std::remainder(pads[i].notch - std::atan2(clip.ny, clip.nx), 2 * std::numbers::pi);
                EXPECT_GE(std::abs(gap), 0.9) << seed << " pad " << i;
            }
        }
    }
    // At least one pad with two neighbours has to occur, or the clipping of pads with several cuts
    // would go untested.
    EXPECT_GT(twice, 0U);
}

TEST(SkyPoolLayout, SpreadsTwiceAsWideOnATwiceWidePond) {
    for (const std::uint32_t seed : {0U, 7U, 99U}) {
        const Frame narrow = frame(params(seed, 480, 300));
        const Frame wide = frame(params(seed, 960, 300));
        // The count must not depend on the width, and the pads are compared index by index.
        ASSERT_EQ(narrow.layout.pads.size(), wide.layout.pads.size());
        for (std::size_t i = 0; i < wide.layout.pads.size(); ++i) {
            EXPECT_DOUBLE_EQ(wide.layout.pads[i].x, 2.0 * narrow.layout.pads[i].x);
            EXPECT_DOUBLE_EQ(wide.layout.pads[i].y, narrow.layout.pads[i].y);
            // The radius follows the geometric mean of the two scales, here √(2 × 1), so pads stay
            // round on a stretched pond.
            EXPECT_DOUBLE_EQ(wide.layout.pads[i].r, std::sqrt(2.0) * narrow.layout.pads[i].r);
        }
    }
}

TEST(SkyPoolGrids, LeaveNoMatOnPadsAndDeepenAwayFromThem) {
    const Params p = params(0, 480, 300);
    const Frame f = frame(p);
    passes::fine::Crew crew;
    const Grids g = grids(f.layout.pads, f.sizes, f.layout.off, crew);
    const Pad& pad = f.layout.pads[0];
    // Index of the cell under the pad's centre, row by row: the first pad of seed 0 sits at (60,
    // 56), which gives 56 × 480 + 60 = 26940.
    const std::size_t centre = static_cast<std::size_t>(pad.y) * 480 + static_cast<std::size_t>(pad.x);
    // Distances are negative inside a pad.
    EXPECT_LT(g.pad_distance[centre], 0.0);
    EXPECT_EQ(g.leaf_mat[centre], 0.0);
    EXPECT_NEAR(g.depth[centre], 0.42, 0.121); // the noise moves it by 0.12 at most
    // With no pad at all: no mat to speak of, and the deepest water.
    const std::vector<Pad> none;
    const Grids open = grids(none, f.sizes, 0.0, crew);
    // A step of 97 shares no factor with the row width of 480, so the samples wander over all
    // columns while the loop stays short.
    for (std::size_t i = 0; i < open.depth.size(); i += 97) {
        // Without pads the distances keep their starting value of 1e9.
        EXPECT_EQ(open.pad_distance[i], 1e9);
        EXPECT_EQ(open.second_distance[i], 1e9);
        EXPECT_NEAR(open.depth[i], 0.84, 0.121);
        // The noise alone reaches at most about 0.15, well under the 0.5 that the leaf placement
        // asks for, so open water gets no mat leaves.
        EXPECT_NEAR(open.leaf_mat[i], 0.0, 0.151);
    }
}

TEST(SkyPoolGrids, AreTheSmallestTwoInsetsOfAllPads) {
    const Frame f = frame(params(3, 240, 150));
    passes::fine::Crew crew;
    const Grids g = grids(f.layout.pads, f.sizes, f.layout.off, crew);
    for (std::size_t y = 0; y < 150; y += 7) {
        for (std::size_t x = 0; x < 240; x += 5) {
            std::vector<double> s;
            // The inset is positive inside a pad, so its negative is the distance to the rim, as
            // the grid stores it.
            for (const Pad& pad : f.layout.pads) s.push_back(-pad.inset(x - pad.x, y - pad.y));
            std::sort(s.begin(), s.end());
            EXPECT_EQ(g.pad_distance[y * 240 + x], s[0]);
            // There is a second entry because seeds other than 0 make at least two pads.
            EXPECT_EQ(g.second_distance[y * 240 + x], s[1]);
        }
    }
}

// The comparison is exact: a mean that came out a hair below 1 would turn full cover into partial
// cover.
TEST(SkyPoolBlur, KeepsConstantGridsOfZeroAndOneExactly) {
    for (const double v : {0.0, 1.0}) {
        const std::vector<double> grid(7 * 5, v);
        EXPECT_EQ(blurred(grid, 7, 5), grid);
    }
}

TEST(SkyPoolBlur, LeavesADirectionOfOneCellAlone) {
    // The same four values once as a column and once as a row.
    const std::vector<double> column{0.1, 0.7, 0.3, 0.9};
    const std::vector<double> across = blurred(column, 1, 4);
    const std::vector<double> down = blurred(column, 4, 1);
    // A single column is only blurred down, a single row only across: each
    // equals the other's transpose.
    EXPECT_EQ(across, down);
    // Makes sure that the values were blurred; two untouched copies would be equal as well.
    EXPECT_NE(across, column);
    const std::vector<double> one{0.3};
    // A single cell has no neighbour in either direction, so it comes back unchanged.
    EXPECT_EQ(blurred(one, 1, 1), one);
}

TEST(SkyPoolBlur, IsThreeRoundsOfThreeCellMeans) {
    // One impulse in a row spreads three cells each way after three rounds,
    // with the weights 1 3 6 7 6 3 1 over 27.
    const std::vector<double> row = blurred(std::vector<double>{0, 0, 0, 27, 0, 0, 0}, 7, 1);
    const std::array<double, 7> expected{1, 3, 6, 7, 6, 3, 1};
    for (std::size_t i = 0; i < 7; ++i) EXPECT_NEAR(row[i], expected[i], 1e-12) << i;
}

TEST(SkyPoolPainter, PutsACellOnItsFinePixels) {
    Painter painter;
    // At a detail of 2.5 a cell is not a whole number of pixels wide. The borders fall at pixels
    // 0, 2 and 5, so cells take two or three pixels in turn, without gaps or overlap.
    painter.grid = passes::fine::Grid::with_detail(480, 300, 2.5);
    painter.flower_layer = passes::fine::Layer(painter.grid);
    painter.put({200, 100, 50}, 0.0, 0.0, 1.0);
    // The position 1.2 belongs to cell 1, which covers columns 2 to 4.
    painter.put({10, 20, 30}, 1.2, 0.0, 1.0);
    const auto px = [&](std::size_t c, std::size_t r) { return painter.flower_layer.pixel(painter.grid, c, r)[0]; };
    for (std::size_t r = 0; r < 4; ++r) {
        for (std::size_t c = 0; c < 6; ++c) {
            // Both cells are in row 0, which covers pixel rows 0 and 1. Everything else must have
            // stayed empty.
            const std::uint8_t expected = r >= 2 ? 0 : c <= 1 ? 200 : c <= 4 ? 10 : 0;
            EXPECT_EQ(px(c, r), expected) << c << "," << r;
        }
    }
    // Detail 1: exactly one pixel; coverage 0: nothing; off the layer: skipped.
    Painter one;
    one.grid = passes::fine::Grid::with_detail(8, 8, 1.0);
    one.flower_layer = passes::fine::Layer(one.grid);
    one.put({255, 255, 255}, 3.4, 4.6, 0.0);
    EXPECT_TRUE(std::all_of(one.flower_layer.pixels.begin(), one.flower_layer.pixels.end(),
                            [](std::uint8_t b) { return b == 0; }));
    // Positions go to the nearest cell: (3.4, 4.6) becomes (3, 5), read back below.
    one.put({255, 255, 255}, 3.4, 4.6, 1.0);
    one.put({255, 255, 255}, -1.0, 9.0, 1.0);
    // A white cell at full coverage sets all four channels of its one pixel to 255. More than four
    // such bytes would mean that the position off the layer had been written somewhere.
    EXPECT_EQ(std::count(one.flower_layer.pixels.begin(), one.flower_layer.pixels.end(), 255), 4);
    EXPECT_EQ(one.flower_layer.pixel(one.grid, 3, 5)[3], 255);
}

TEST(SkyPoolPainter, TinyFlowerAtTheEdgeKeepsItsCellsInside) {
    Painter painter;
    painter.grid = passes::fine::Grid::with_detail(8, 8, 1.0);
    painter.flower_layer = passes::fine::Layer(painter.grid);
    painter.tiny_flower(0.0, 0.0);
    std::size_t covered = 0;
    // Looks at the alpha bytes alone, which are every fourth byte starting at index 3. A flower at
    // the corner loses its cells to the left and above, and these must not wrap round to other
    // pixels.
    for (std::size_t i = 3; i < painter.flower_layer.pixels.size(); i += 4) covered += painter.flower_layer.pixels[i] > 0;
    EXPECT_EQ(covered, 4U); // (0, 0), (1, 0), (0, 1), (1, 1)
    const auto centre = painter.flower_layer.pixel(painter.grid, 0, 0);
    EXPECT_EQ(centre[0], 244);
    EXPECT_EQ(centre[1], 196);
    EXPECT_EQ(centre[2], 48);
}

TEST(SkyPoolLeaves, NotchNeverReachesTheCentre) {
    // The leaf holds a pointer to the palette, which therefore has to outlive it. The colours do
    // not matter, as only the shape is asked for.
    static const std::array<std::array<double, 3>, 6> palette{};
    RoundLeaf leaf;
    leaf.radius = 4.0;
    leaf.notch_width = 0.34;
    leaf.palette = &palette;
    // Walks once round the centre at a distance of 0.47, a little past 2π = 6.283. The point must
    // count as leaf even in the direction of the notch.
    for (double a = 0.0; a < 6.3; a += 0.05) {
        EXPECT_TRUE(Painter::round_leaf_shape(leaf, true, 0.47 * std::cos(a), 0.47 * std::sin(a)));
    }
    EXPECT_FALSE(Painter::round_leaf_shape(leaf, true, 3.0, 0.0)); // in the notch
    EXPECT_FALSE(Painter::round_leaf_shape(leaf, true, 4.1, 0.0)); // beyond the rim
}

// The placement of the leaf mat as written, each spacing question asked of
// every leaf placed so far.
std::vector<Leaf> plain_leaves(Rng& rng, const Grids& g, const Sizes& s) {
    // Reads the nearest cell and holds the index inside the grid. That is needed because leaves
    // may lie up to 4 outside the pond: in a pond 480 wide, -4 reads column 0 and 483.6 reads
    // column 479.
    const auto at = [&](const passes::fine::Field& grid, double x, double y) {
        const auto cell = [](double u, std::size_t n) {
            const double c = std::floor(u + 0.5);
            return c < 0 ? std::size_t{0} : std::min(static_cast<std::size_t>(c), n - 1);
        };
        return grid[cell(y, s.h) * s.w + cell(x, s.w)];
    };
    // Size ranges by kind, 1 to 3. Index 0 is just a filler, since kind 0 marks a patch without
    // rosettes and no leaf has it.
    const std::array<double, 4> lo{0, 2.8, 3.0, 9.0};
    const std::array<double, 4> hi{0, 3.8, 4.4, 11.5};
    // Gives kind 2 when v is above 0.6, otherwise kind 1.
    const auto leaf_choice = [](double v) -> std::uint8_t { return 5 * v - 3 > 0 ? 2 : 1; };
    struct P {
        double x, y;
        std::uint8_t kind;
    };
    std::vector<P> patches;
    const std::size_t target = static_cast<std::size_t>(std::round(24 * s.area));
    // The number of tries is limited as well as the number of patches, so the loop ends even when
    // the mat is too small to hold them all.
    for (std::size_t k = 0; k < static_cast<std::size_t>(4000 * s.area) && patches.size() < target; ++k) {
        // Both coordinates are drawn before any test, so a rejected place also moves the generator
        // on. The kind is drawn after the tests, for accepted patches alone. Changing either would
        // alter everything placed later.
        const double x = rng.range(0, s.width);
        const double y = rng.range(0, s.height);
        if (!(at(g.leaf_mat, x, y) > 0.5)) continue;
        bool crowded = false;
        for (const P& p : patches) crowded = crowded || std::hypot(x - p.x, y - p.y) <= 30;
        if (crowded) continue;
        // A draw above 5/6 makes a rosette patch, kind 3; the others are kind 0.
        patches.push_back({x, y, static_cast<std::uint8_t>(6 * rng.next() - 5 > 0 ? 3 : 0)});
    }
    std::vector<Leaf> out;
    // Three rounds with a shrinking factor, so that later rounds fit leaves into gaps the earlier
    // ones left. Two leaves of size 3 must be more than 6 × 0.94 = 5.64 apart in the first round
    // and 6 × 0.74 = 4.44 in the last.
    for (const auto& [count, factor] : {std::pair{9000.0, 1.0}, {14000.0, 0.9}, {14000.0, 0.8}}) {
        for (std::size_t k = 0; k < static_cast<std::size_t>(count * s.area); ++k) {
            const double x = rng.range(-4, s.width + 4);
            const double y = rng.range(-4, s.height + 4);
            if (!(at(g.leaf_mat, x, y) >= 0.5)) continue;
            std::uint8_t kind = 0;
            if (patches.empty()) {
                kind = leaf_choice(rng.next());
            } else {
                // Finds the nearest patch. With the strict comparison the earlier patch wins a
                // tie, which a faster search has to reproduce.
                std::size_t best = 0;
                for (std::size_t p = 1; p < patches.size(); ++p) {
                    if (std::hypot(x - patches[p].x, y - patches[p].y) <
                        std::hypot(x - patches[best].x, y - patches[best].y)) {
                        best = p;
                    }
                }
                // A rosette patch hands on its kind without a draw, while a plain patch costs one.
                // The number of draws per leaf thus depends on where it falls.
                kind = patches[best].kind == 0 ? leaf_choice(rng.next()) : patches[best].kind;
            }
            const double size = rng.range(lo[kind], hi[kind]);
            // Keeps the leaf clear of the big pads by 0.3 of its size: a leaf of size 10 needs a
            // distance of at least 3.
            if (!(at(g.pad_distance, x, y) >= 0.3 * size)) continue;
            // Leaves under 5, which is all but the rosettes, may sit a little closer together.
            const double f = factor - (size < 5 ? 0.06 : 0);
            bool crowded = false;
            for (const Leaf& l : out) crowded = crowded || std::hypot(x - l.x, y - l.y) <= (l.size + size) * f;
            if (!crowded) out.push_back({x, y, size, kind});
        }
    }
    std::size_t strays = 0;
    for (int k = 0; k < 3000 && strays < static_cast<std::size_t>(std::round(9 * s.c * s.area)); ++k) {
        const double x = rng.range(20, s.width - 20);
        const double y = rng.range(20, s.height - 20);
        const double d = at(g.leaf_mat, x, y);
        // Strays go where the mat is thin or just missing, not into the mat and not far out in
        // open water.
        if (!(d >= -0.1 && d <= 0.3)) continue;
        bool crowded = false;
        // A stray keeps its distance from other leaves, strays included: next to a leaf of size 3
        // it must be more than 2 × (3 + 4) = 14 away.
        for (const Leaf& l : out) crowded = crowded || std::hypot(x - l.x, y - l.y) <= 2 * (l.size + 4);
        if (crowded) continue;
        const std::uint8_t kind = leaf_choice(rng.next());
        // Takes the smallest size of its kind without a draw.
        out.push_back({x, y, lo[kind], kind});
        ++strays;
    }
    return out;
}

TEST(SkyPoolLeaves, BucketedSpacingPlacesWhatThePlainFormPlaces) {
    passes::fine::Crew crew;
    for (const auto& p : {params(0, 480, 300), params(5, 480, 300, 1.0, 1.5), params(21, 700, 260, 1.0, 0.8),
                          params(9, 30, 20, 1.0, 1.2)}) {
        Frame f = frame(p);
        const Grids g = grids(f.layout.pads, f.sizes, f.layout.off, crew);
        // Copied before either version runs, so that both start from the same state.
        Rng plain_rng = f.rng;
        const std::vector<Leaf> expected = plain_leaves(plain_rng, g, f.sizes);
        const std::vector<Leaf> actual = leaves(f.rng, g, f.sizes);
        EXPECT_EQ(actual, expected) << p.seed;
        // Equal leaves are not enough. Both must also have drawn equally often, or whatever uses
        // the generator next would come out differently.
        EXPECT_EQ(f.rng.state, plain_rng.state) << p.seed;
        // A pond of 30 by 20 may end up without leaves, so just the larger ones have to prove that
        // the comparison was not between empty lists.
        EXPECT_GT(actual.size(), p.width > 100 ? 100U : 0U);
    }
}

TEST(SkyPoolLeaves, KeepKindsToTheirSizesAndStraysToTheSmallest) {
    passes::fine::Crew crew;
    std::size_t rosettes = 0;
    for (const std::uint32_t seed : {0U, 4U, 5U, 6U}) {
        Frame f = frame(params(seed, 480, 300, 1.0, 0.9));
        const Grids g = grids(f.layout.pads, f.sizes, f.layout.off, crew);
        const std::vector<Leaf> all = leaves(f.rng, g, f.sizes);
        for (const Leaf& leaf : all) {
            const std::array<double, 4> lo{0, 2.8, 3.0, 9.0};
            const std::array<double, 4> hi{0, 3.8, 4.4, 11.5};
            ASSERT_GE(leaf.kind, 1);
            ASSERT_LE(leaf.kind, 3);
            EXPECT_GE(leaf.size, lo[leaf.kind]);
            EXPECT_LE(leaf.size, hi[leaf.kind]);
            rosettes += leaf.kind == 3;
        }
        std::vector<Leaf> sorted = all;
        // Small leaves come first and larger ones are drawn over them; leaves of one size go from
        // top to bottom.
        drawing_order(sorted);
        EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end(), [](const Leaf& a, const Leaf& b) {
            return a.size < b.size || (a.size == b.size && a.y < b.y);
        }));
    }
    // Rosettes depend on the patches drawn, so several seeds are tried and at least one has to
    // have some.
    EXPECT_GT(rosettes, 0U);
}

TEST(SkyPoolBake, ListsGiantPadsThenRosettesAsPads) {
    const Params p = params(5, 480, 300);
    const Baked baked = bake(p);
    // Repeats the layout to learn how many entries at the front of the list are big pads. The rest
    // must have the radii of rosettes.
    const Frame f = frame(p);
    ASSERT_GE(baked.scene.pads.size(), f.layout.pads.size());
    for (std::size_t i = 0; i < f.layout.pads.size(); ++i) {
        EXPECT_EQ(baked.scene.pads[i], (Circle{f.layout.pads[i].x, f.layout.pads[i].y, f.layout.pads[i].r}));
    }
    for (std::size_t i = f.layout.pads.size(); i < baked.scene.pads.size(); ++i) {
        EXPECT_GE(baked.scene.pads[i].radius, 9.0);
        EXPECT_LE(baked.scene.pads[i].radius, 11.5);
    }
    EXPECT_TRUE(baked.scene.rocks.empty());
}

TEST(SkyPoolBake, SeedZeroTuftsAreFixedIslands) {
    for (const auto& [w, h] : {std::array<std::uint32_t, 2>{480, 300}, {960, 600}, {10, 10}}) {
        const Baked baked = bake(params(0, w, h));
        ASSERT_EQ(baked.scene.islands.size(), 2U);
        // This is -π/2 + 0.3, nearly straight up, since y grows downward.
        const double a = -1.2707963267948965;
        // The first tuft starts 3 outside the left edge and reaches 14 inwards. In a pond 300 high
        // its circle lies at about (10.9, 125.4). Only the start scales with the pond; the reach
        // and the radius of 12 stay.
        EXPECT_EQ(baked.scene.islands[0], (Circle{-3 + 14 * std::cos(0.1), 124 * (h / 300.0) + 14 * std::sin(0.1), 12}));
        EXPECT_DOUBLE_EQ(baked.scene.islands[1].x, 196 * (w / 480.0) + 14 * std::cos(a));
        // The second starts 3 below the bottom edge and reaches up: at 480 by 300 to about (200.1,
        // 289.6).
        EXPECT_DOUBLE_EQ(baked.scene.islands[1].y, h + 3 + 14 * std::sin(a));
        EXPECT_EQ(baked.scene.islands[1].radius, 12.0);
    }
}

// The counterpart to seed 0, which keeps its two tufts even in a pond of 10 by 10.
TEST(SkyPoolBake, TinyPondsHaveNoTufts) {
    for (const std::uint32_t seed : {1U, 2U, 77U}) {
        for (const std::uint32_t side : {1U, 5U, 12U}) {
            EXPECT_TRUE(bake(params(seed, side, side)).scene.islands.empty()) << seed << " " << side;
        }
    }
}

TEST(SkyPoolBake, SizesItsImages) {
    struct Case {
        std::uint32_t w, h;
        double detail;
        std::uint32_t pw, ph;
    };
    // A detail of 20 is held to 8, so 100 by 60 becomes 800 by 480. An empty pond with a NaN
    // detail still gives images of one pixel.
    for (const Case& c : {Case{480, 300, 2.5, 1200, 750}, Case{100, 60, 20.0, 800, 480}, Case{100, 60, 1.0, 100, 60},
                          Case{0, 0, std::numeric_limits<double>::quiet_NaN(), 1, 1}}) {
        const Baked baked = bake(params(3, c.w, c.h, c.detail));
        const std::uint32_t w = std::max(c.w, 1U);
        const std::uint32_t h = std::max(c.h, 1U);
        EXPECT_EQ(baked.size, (std::array<std::uint32_t, 2>{w, h}));
        EXPECT_EQ(baked.surface_size, (std::array<std::uint32_t, 2>{c.pw, c.ph}));
        // The bed and the shade have one pixel per pond unit; the detail enlarges the surface
        // alone. All three use 4 bytes per pixel.
        EXPECT_EQ(baked.bed.size(), 4U * w * h);
        EXPECT_EQ(baked.shade.size(), 4U * w * h);
        EXPECT_EQ(baked.surface.size(), 4U * c.pw * c.ph);
    }
}

TEST(SkyPoolBake, ShadeIsWhiteWithoutShadowAndAlwaysOpaque) {
    const Baked baked = bake(params(0, 480, 300));
    std::size_t white = 0;
    for (std::size_t i = 0; i < baked.shade.size(); i += 4) {
        ASSERT_EQ(baked.shade[i + 3], 255);
        // 254 still counts as white, which leaves room for rounding in the last step.
        if (baked.shade[i] >= 254 && baked.shade[i + 1] >= 254 && baked.shade[i + 2] >= 254) ++white;
    }
    EXPECT_GT(white, 1000U);
    // A pond with nothing on it casts no shadow anywhere.
    const Baked tiny = bake(params(1, 3, 3));
    for (std::size_t i = 0; i < tiny.shade.size(); i += 4) {
        for (std::size_t k = 0; k < 3; ++k) EXPECT_GE(tiny.shade[i + k], 254);
    }
}

TEST(SkyPoolBake, LeavesUncoveredSurfaceTransparentBlack) {
    const Baked baked = bake(params(0, 480, 300, 2.0));
    std::size_t empty = 0;
    for (std::size_t i = 0; i < baked.surface.size(); i += 4) {
        if (baked.surface[i + 3] == 0) {
            ++empty;
            // The OR of the three colours is 0 only if each of them is. Colour left behind in a
            // transparent pixel would bleed into its neighbours when the image is filtered or
            // blended as premultiplied.
            ASSERT_EQ(baked.surface[i] | baked.surface[i + 1] | baked.surface[i + 2], 0);
        }
    }
    // The picture needs both bare and covered pixels, or the loop would prove little.
    EXPECT_GT(empty, 0U);
    EXPECT_LT(empty, baked.surface.size() / 4);
}

TEST(SkyPoolBake, HoldsTheCoverToItsRange) {
    // Cover is held to 0.3 … 1.5, so 0 and -1 paint the same as 0.3, and 2 the same as 1.5.
    EXPECT_TRUE(same(bake(params(0, 320, 200, 1.0, 0.0)), bake(params(0, 320, 200, 1.0, 0.3))));
    EXPECT_TRUE(same(bake(params(8, 320, 200, 1.5, -1.0)), bake(params(8, 320, 200, 1.5, 0.3))));
    EXPECT_TRUE(same(bake(params(8, 320, 200, 1.0, 2.0)), bake(params(8, 320, 200, 1.0, 1.5))));
}

// A 64-bit FNV-1a digest of a painting's images and circles.
std::uint64_t digest(const Baked& baked) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    const auto feed = [&](const void* data, std::size_t n) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // XOR first, then multiply, with the product wrapping at 64 bits. The order of the bytes
        // matters, so the images and lists must be fed in a fixed sequence.
        for (std::size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 0x100000001b3ULL;
    };
    feed(baked.bed.data(), baked.bed.size());
    feed(baked.shade.data(), baked.shade.size());
    feed(baked.surface.data(), baked.surface.size());
    for (const auto* list : {&baked.scene.rocks, &baked.scene.islands, &baked.scene.pads}) {
        // Feeds the stored bytes of each circle, so a change in the last bit of a coordinate
        // changes the digest too.
        for (const Circle& c : *list) feed(&c, sizeof c);
    }
    return h;
}

struct Golden {
    Params params;
    std::uint64_t digest;
};

// Any change to the order of draws, the arithmetic or the rounding shows up here. The set covers
// the fixed layout of seed 0 and free ones, two levels of detail, and a large, wide pond.
const std::array<Golden, 5> goldens{{
    {params(0, 480, 300, 1.0, 0.5, 1.2), 11064449888585403907ULL},
    {params(0, 480, 300, 2.0, 0.5, 1.2), 16720736077288739669ULL},
    {params(5, 480, 300, 1.0, 0.5, 1.2), 13098935377494968567ULL},
    {params(5, 480, 300, 2.0, 0.5, 1.2), 11442870634161179311ULL},
    {params(21, 3840, 1080, 1.0, 0.8, 1.1), 10970670728558043064ULL},
}};

TEST(SkyPoolBake, PaintsItsPinnedPictures) {
    // QUOREL_SKYPOOL_PNG names a folder to write each picture's three images
    // to, for looking at them.
    const char* folder = std::getenv("QUOREL_SKYPOOL_PNG");
    for (const Golden& golden : goldens) {
        const Params& p = golden.params;
        const Baked baked = bake(p);
        EXPECT_EQ(digest(baked), golden.digest)
            << "seed " << p.seed << " " << p.width << "x" << p.height << " detail " << p.detail;
        // The digest has been checked by now; the files are extra. They are also written for a
        // picture whose digest did not match.
        if (folder == nullptr) continue;
        // Gives names such as skypool-0-480x300-1. The detail is cut to a whole number, which
        // keeps the names apart as long as the pictures of one seed and size differ by whole
        // steps.
        const std::string stem = std::string(folder) + "/skypool-" + std::to_string(p.seed) + "-" +
                                 std::to_string(p.width) + "x" + std::to_string(p.height) + "-" +
                                 std::to_string(static_cast<int>(p.detail));
        const auto image = [](const passes::fine::Image& bytes, std::array<std::uint32_t, 2> size) {
            return Pixels{size[0], size[1], std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
        };
        ASSERT_TRUE(write_png(stem + "-bed.png", image(baked.bed, baked.size)));
        ASSERT_TRUE(write_png(stem + "-shade.png", image(baked.shade, baked.size)));
        ASSERT_TRUE(write_png(stem + "-surface.png", image(baked.surface, baked.surface_size)));
    }
}

TEST(SkyPoolBake, PaintsTheSameBytesTwice) {
    for (const std::uint32_t seed : {0U, 1U, 77777U}) {
        const Params p = params(seed, 320, 200, 1.5);
        // Would fail if a bake left something behind that the next one picks up.
        EXPECT_TRUE(same(bake(p), bake(p))) << seed;
    }
}

#ifdef __linux__
TEST(SkyPoolBake, PaintsTheSameBytesOnOneProcessorAsOnMany) {
    const Params p = params(12, 640, 360, 1.5);
    const Baked many = bake(p);
    Baked one;
    std::size_t crew_size = 0;
    // The limit to one processor applies to the calling thread and is inherited by the threads it
    // starts. A thread of its own keeps the rest of the tests free of it.
    std::thread alone([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // The processor this thread is running on is certainly one it may use.
        CPU_SET(sched_getcpu(), &set);
        // A failure here leaves just the lambda. The crew size then stays 0, and the check after
        // the join fails as well.
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
        crew_size = passes::fine::Crew().size();
        one = bake(p);
    });
    alone.join();
    // Confirms that the limit took hold; otherwise both bakes might have run on many threads.
    EXPECT_EQ(crew_size, 1U);
    EXPECT_TRUE(same(one, many));
}
#endif

TEST(SkyPoolBake, PaintsTheSameBytesOnTwoThreadsAtOnce) {
    const Params first = params(0, 640, 360, 1.0);
    const Params second = params(31, 480, 300, 2.0);
    // The expected pictures are painted one after the other, before any bake runs beside another.
    const Baked expected_first = bake(first);
    const Baked expected_second = bake(second);
    Baked a, b, c;
    // Two bakes with the same parameters and one with others overlap, so shared working memory
    // would mix their pixels. Each thread writes to its own result, which is read after the join.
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
