/*
 * Tests the autumn pond painter from its parts up to whole bakes: seeds and size limits first,
 * then the sheet of floating leaves, the spacing and sorting helpers, single rocks, flecks, leaves
 * and shapes, and at last the bytes of finished pictures. Tests of single strokes copy the painter
 * beforehand and advance the copied generator by hand, which shows how many random draws a stroke
 * took. Whole bakes are compared byte for byte with each other, across repeats, processors and
 * threads, or by hash with pinned values.
 */
#include "pond_render/passes/autumn_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

namespace pond_render::testing {
namespace {

using namespace passes::autumn_bake;
using passes::fine::Rng;

// Given as a detail and as a coordinate below. It fails every ordered comparison, so a plain clamp
// would let it through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

Params params(std::uint32_t seed, double cover, std::uint32_t width, std::uint32_t height, double detail = 1.0) {
    Params p;
    p.seed = seed;
    p.cover = cover;
    p.width = width;
    p.height = height;
    p.detail = detail;
    return p;
}

// The floating leaves painted over the painter's surface as it stands.
Sheet leaves_on(Painter& painter, const std::vector<Point>& leaves, double detail) {
    // The coarse copy is made from the surface pixels at the moment of this call, so a test that
    // changes the surface must do so first.
    return paint_floating_leaves(painter, leaves, detail, painter.grid.coarse(painter.surface.pixels));
}

// Equality here means identical bytes, not close values. The leaf records are compared through raw
// copies, so 0.0 and -0.0 would count as different, and equal NaN bits as the same.
bool same(const Baked& a, const Baked& b) {
    const auto leaves = [](const Baked& x) {
        std::vector<std::uint8_t> bytes(x.leaves.size() * sizeof(FloatingLeaf));
        // An empty vector may hand out a null pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty()) std::memcpy(bytes.data(), x.leaves.data(), bytes.size());
        return bytes;
    };
    return a.bed == b.bed && a.shade == b.shade && a.surface == b.surface && a.size == b.size &&
           a.surface_size == b.surface_size && a.scene == b.scene && a.sheet == b.sheet &&
           a.sheet_size == b.sheet_size && a.sheet_scale == b.sheet_scale && leaves(a) == leaves(b);
}

// 64-bit FNV-1a.
struct Fnv {
    std::uint64_t hash = 0xCBF29CE484222325ull;
    void add(const void* data, std::size_t n) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < n; ++i) {
            // XOR first, then multiply: the other order is FNV-1 and gives other hashes.
            hash ^= bytes[i];
            hash *= 0x100000001B3ull;
        }
    }
};

template <class Bytes>
std::uint64_t fnv(const Bytes& bytes) {
    Fnv f;
    // The size is in bytes, so a vector of leaf records is hashed over its whole memory just like
    // a vector of pixels.
    f.add(bytes.data(), bytes.size() * sizeof(bytes[0]));
    return f.hash;
}

std::uint64_t circles_hash(const pond_sim::surface::SceneSurface& scene) {
    Fnv f;
    // The length of each list goes in before its circles. Without it, a circle moved from the end
    // of the rocks to the start of the islands would leave the hash as it was.
    for (const auto* list : {&scene.rocks, &scene.islands, &scene.pads}) {
        const std::uint64_t n = list->size();
        f.add(&n, sizeof n);
        for (const auto& c : *list) {
            for (const double v : {c.x, c.y, c.radius}) {
                // The exact bits are hashed, so a change in the last place of one coordinate or
                // radius already shows.
                const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
                f.add(&bits, sizeof bits);
            }
        }
    }
    return f.hash;
}

TEST(AutumnPainter, SeedsSeedZeroWithItsFixedStarts) {
    const Painter painter(params(0, 0.5, 480, 300));
    EXPECT_EQ(painter.rng.state, 4242U);
    EXPECT_EQ(painter.off, 0.0);
    EXPECT_EQ(bases_rng(0).state, 0x5BD1E995U);
    EXPECT_EQ(Painter(params(1, 0.5, 480, 300)).rng.state, 8U);
    EXPECT_EQ(Painter(params(1, 0.5, 480, 300)).off, 41.0);
    // For seed 0 the product is zero and only the XOR constant is left, as expected above. For
    // seed 3 it is 2243389215, which still fits 32 bits.
    EXPECT_EQ(bases_rng(3).state, (3U * 747796405U) ^ 0x5BD1E995U);
}

// Each side is raised to 2 by itself: 0 by 0 and 1 by 1 become 2 by 2, while 1 by 50 becomes 2 by
// 50. The area is 0.1 for all three, though the last has 25 times the points of the others, so it
// is a lower bound at work and not a measured size.
TEST(AutumnPainter, PaintsSmallPondsAsTwoByTwo) {
    for (const auto [w, h] : {std::array<std::uint32_t, 2>{0, 0}, {1, 1}, {1, 50}}) {
        const Painter painter(params(0, 0.5, w, h));
        EXPECT_EQ(painter.grid.w, std::max<std::uint32_t>(w, 2));
        EXPECT_EQ(painter.grid.h, std::max<std::uint32_t>(h, 2));
        EXPECT_EQ(painter.area, 0.1);
        const Baked out = bake(params(0, 0.5, w, h));
        EXPECT_EQ(out.size, (std::array<std::uint32_t, 2>{std::max<std::uint32_t>(w, 2), std::max<std::uint32_t>(h, 2)}));
        EXPECT_EQ(out.bed.size(), 4U * out.size[0] * out.size[1]);
    }
}

TEST(AutumnPainter, HoldsTheDetailToOneThroughEight) {
    struct Case {
        double detail;
        std::size_t pw;
    };
    // On a pond 100 points wide the pixel width is 100 times the held detail: 2.5 gives 250, 20 is
    // cut to 8 and gives 800, and zero, negative and NaN all fall to 1.
    for (const Case c : {Case{0.0, 100}, {-1.0, 100}, {nan, 100}, {2.5, 250}, {20.0, 800}}) {
        const Painter painter(params(0, 0.5, 100, 60, c.detail));
        EXPECT_EQ(painter.grid.pw, c.pw) << c.detail;
        EXPECT_EQ(painter.surface.pixels.size(), 4 * c.pw * painter.grid.ph) << c.detail;
    }
}

TEST(SheetScale, FollowsTheDetailWithinTheNineMillionPixelBound) {
    struct Case {
        std::size_t rows;
        double detail;
        std::uint32_t k;
    };
    // At scale k a row takes 832k by 26k pixels, 21632 at scale 1. Seven rows at scale 8 would
    // need 9691136, over the bound, so 7 is taken, with 7419776. At scale 1, 416 rows still fit,
    // with 8998912, and 417 would not. The cases 2.4 and 2.5 pin the rounding, and 1e300 must be
    // limited before it becomes an integer, as converting so large a double is undefined.
    for (const Case c : {Case{1, 20.0, 8}, {6, 20.0, 8}, {7, 20.0, 7}, {12, 20.0, 5}, {1, 0.0, 1}, {1, -1.0, 1},
                         {1, nan, 1}, {1, 2.4, 2}, {1, 2.5, 3}, {416, 8.0, 1}, {1, 1e300, 8}}) {
        EXPECT_EQ(sheet_scale(c.rows, c.detail), c.k) << c.rows << " rows at " << c.detail;
        const double pixels = 832.0 * c.k * 26.0 * c.k * static_cast<double>(c.rows);
        if (c.rows <= 416) {
            EXPECT_LE(pixels, 9000000.0);
        }
    }
}

// Only the surface and the sheet grow with the detail; the bed and the shade stay at one pixel per
// pond point.
TEST(AutumnBake, SizesItsImagesAndSheet) {
    const Baked out = bake(params(0, 0.5, 200, 120, 2.0));
    EXPECT_EQ(out.size, (std::array<std::uint32_t, 2>{200, 120}));
    EXPECT_EQ(out.surface_size, (std::array<std::uint32_t, 2>{400, 240}));
    EXPECT_EQ(out.bed.size(), 200U * 120U * 4U);
    EXPECT_EQ(out.shade.size(), 200U * 120U * 4U);
    EXPECT_EQ(out.surface.size(), 400U * 240U * 4U);
    // Rounds up to rows of 32 leaves: 33 leaves give (33 + 31) / 32 = 2 rows. No leaves give 0,
    // which is raised to 1 so that the sheet never has zero height.
    const std::size_t rows = std::max<std::size_t>(1, (out.leaves.size() + 31) / 32);
    EXPECT_EQ(out.sheet_scale, 2U);
    EXPECT_EQ(out.sheet_size, (std::array<std::uint32_t, 2>{832 * 2, static_cast<std::uint32_t>(26 * 2 * rows)}));
    EXPECT_EQ(out.sheet.size(), 4U * out.sheet_size[0] * out.sheet_size[1]);
}

TEST(AutumnFloatingLeaves, WithNoLeafTheSheetHasOneRowAndNoRecords) {
    for (const double detail : {1.0, 3.0}) {
        Painter painter(params(0, 0.5, 100, 60, detail));
        const Sheet sheet = leaves_on(painter, {}, detail);
        const std::uint32_t k = detail == 1.0 ? 1 : 3;
        EXPECT_EQ(sheet.scale, k);
        EXPECT_EQ(sheet.size, (std::array<std::uint32_t, 2>{832 * k, 26 * k}));
        EXPECT_EQ(sheet.pixels.size(), 4U * 832 * k * 26 * k);
        // Every byte is checked, colour as well as alpha, so the empty row is transparent black.
        EXPECT_TRUE(std::all_of(sheet.pixels.begin(), sheet.pixels.end(), [](std::uint8_t b) { return b == 0; }));
        EXPECT_TRUE(sheet.leaves.empty());
    }
}

TEST(AutumnFloatingLeaves, RecordTheirCellsOnThePondAndInTheSheet) {
    Painter painter(params(0, 0.5, 300, 200));
    std::vector<Point> leaves;
    // Quarter and half points are exact in binary, so the floors below have no rounding to fear.
    // The last leaf is at x 283.5, still on the pond of 300, and forty leaves fill one row of the
    // sheet and begin a second.
    for (int i = 0; i < 40; ++i) leaves.push_back({10.5 + 7.0 * i, 20.25 + 3.0 * (i % 5)});
    const Sheet sheet = leaves_on(painter, leaves, 1.0);
    ASSERT_EQ(sheet.leaves.size(), 40U);
    EXPECT_EQ(sheet.size, (std::array<std::uint32_t, 2>{832, 52}));
    for (std::size_t i = 0; i < 40; ++i) {
        const FloatingLeaf& leaf = sheet.leaves[i];
        // The cell starts 12 points before the leaf's whole coordinate. Leaf 33 lies at 241.5,
        // 29.25, so its origin is 229, 17, and its cell in the sheet is column 1 of row 1, at 26,
        // 26.
        EXPECT_EQ(leaf.origin[0], static_cast<float>(std::floor(leaves[i].x) - 12.0));
        EXPECT_EQ(leaf.origin[1], static_cast<float>(std::floor(leaves[i].y) - 12.0));
        EXPECT_EQ(leaf.cell[0], static_cast<float>((i % 32) * 26));
        EXPECT_EQ(leaf.cell[1], static_cast<float>((i / 32) * 26));
        EXPECT_EQ(leaf.moves, 1.0F) << "no pad lies under it";
        // The leaf lies in its cell: something is painted about its centre.
        const std::size_t cx = (i % 32) * 26 + 12;
        const std::size_t cy = (i / 32) * 26 + 12;
        EXPECT_NE(sheet.pixels[4 * (cy * 832 + cx) + 3], 0) << i;
        // Every painted texel of the cell, and the texel around it, lies in
        // the drawn part, and the drawn part is the smaller part of the cell.
        const auto [left, top, right, bottom] = leaf.bounds;
        // The bounds are measured from the corner of the cell, not of the sheet. Half a cell is
        // 338 square texels.
        EXPECT_LT((right - left) * (bottom - top), 26.0F * 26.0F / 2.0F) << i;
        for (std::size_t y = 0; y < 26; ++y) {
            for (std::size_t x = 0; x < 26; ++x) {
                if (sheet.pixels[4 * (((i / 32) * 26 + y) * 832 + (i % 32) * 26 + x) + 3] == 0) continue;
                const auto fx = static_cast<float>(x);
                const auto fy = static_cast<float>(y);
                // Texel x covers x to x + 1, and the bounds must leave one more texel free on both
                // sides: a painted texel 5 needs left at most 4 and right at least 7. At the rim
                // of the cell that margin is dropped, so texel 25 needs right at 26 only.
                EXPECT_TRUE(fx >= left + (x > 0 ? 1.0F : 0.0F) && fx + (x < 25 ? 2.0F : 1.0F) <= right &&
                            fy >= top + (y > 0 ? 1.0F : 0.0F) && fy + (y < 25 ? 2.0F : 1.0F) <= bottom)
                    << i << " at " << x << ", " << y;
            }
        }
    }
    // Their cover is left for the shade.
    EXPECT_GT(painter.leaf_cover[20 * 300 + 10], 0.5);
}

TEST(AutumnFloatingLeaves, KeepStillOverPadsAndMoveOutsideThePond) {
    struct Case {
        Point at;
        float moves;
    };
    // A surface covered wholly, then not at all: a leaf over pads keeps
    // still; one wholly outside the pond moves whatever lies under it.
    Painter covered(params(0, 0.5, 120, 80));
    // Fills alpha along with the colours, so wherever a leaf on the pond lies there is something
    // under it. It has to come before leaves_on, which takes its copy of the surface then.
    std::fill(covered.surface.pixels.begin(), covered.surface.pixels.end(), std::uint8_t{255});
    for (const Case c : {Case{{60.0, 40.0}, 0.0F}, {{-30.0, -30.0}, 1.0F}, {{200.0, 40.0}, 1.0F}}) {
        const Sheet sheet = leaves_on(covered, {c.at}, 1.0);
        ASSERT_EQ(sheet.leaves.size(), 1U);
        EXPECT_EQ(sheet.leaves[0].moves, c.moves) << c.at.x;
    }
    Painter open(params(0, 0.5, 120, 80));
    // The same spot as the first case above, but on a surface nobody filled, so it is the cover
    // under the leaf that decides and not the place.
    EXPECT_EQ(leaves_on(open, {{60.0, 40.0}}, 1.0).leaves[0].moves, 1.0F);
}

// Pins the layout of the record: origin in bytes 0 to 7, cell in 8 to 15, moves in 16 to 19,
// bounds in 20 to 35. A reordered, added or padded field breaks it, and with it the raw byte
// copies that same and fnv rely on.
TEST(AutumnFloatingLeaves, ARecordIsNineLittleEndianFloats) {
    FloatingLeaf leaf;
    leaf.origin = {1.0F, 2.0F};
    leaf.cell = {26.0F, 52.0F};
    leaf.moves = 1.0F;
    leaf.bounds = {3.0F, 4.5F, 20.0F, 21.5F};
    std::array<std::uint8_t, 36> bytes{};
    std::memcpy(bytes.data(), &leaf, 36);
    const std::array<float, 9> values{1.0F, 2.0F, 26.0F, 52.0F, 1.0F, 3.0F, 4.5F, 20.0F, 21.5F};
    for (std::size_t k = 0; k < 9; ++k) {
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[k]);
        // Lowest byte first: 1.0F has the bits 0x3F800000 and must lie in memory as 00 00 80 3F.
        for (std::size_t b = 0; b < 4; ++b) EXPECT_EQ(bytes[4 * k + b], (bits >> (8 * b)) & 0xFF);
    }
}

TEST(TooClose, LooksAtTheNeighbouringBucketsOnly) {
    Buckets buckets(40, 40);
    EXPECT_EQ(buckets.across, 13U);
    EXPECT_EQ(buckets.down, 13U);
    // Positions beyond the edges land in the outermost buckets instead of outside the array: -4
    // goes to 0, and 1000 to 12, the last of 13.
    EXPECT_EQ(buckets.of(-4.0, -4.0), (std::array<std::size_t, 2>{0, 0}));
    EXPECT_EQ(buckets.of(1000.0, 7.9), (std::array<std::size_t, 2>{12, 2}));
    buckets.add({10.0, 10.0});
    // The distances are 2.0, 2.3 and 3.0 against gaps of 2.2, 2.2 and 3.4.
    EXPECT_TRUE(too_close(buckets, {12.0, 10.0}, 2.2));
    EXPECT_FALSE(too_close(buckets, {12.3, 10.0}, 2.2));
    EXPECT_TRUE(too_close(buckets, {13.0, 10.0}, 3.4));
    // The points are only 12 apart, far less than the gap of 100, and still the answer is no. A
    // gap wider than a bucket can therefore miss points, and callers must keep to smaller ones.
    EXPECT_FALSE(too_close(buckets, {10.0, 22.0}, 100.0)) << "three buckets away";
}

TEST(SortByDepth, PutsLargeThingsFirstAndKeepsListOrderOnTies) {
    // An index counts within its own kind, so entry 0 occurs both as a pad and as something else;
    // the checks below need flag and index together. The three entries of 12 must come out as they
    // went in: other 0, pad 0, other 2.
    std::vector<Drawn> list{{12, false, 0}, {8, false, 1}, {12, true, 0}, {17, true, 1}, {8, true, 2}, {12, false, 2}};
    sort_by_depth(list);
    const std::vector<std::pair<bool, std::size_t>> order{{true, 1},  {false, 0}, {true, 0},
                                                          {false, 2}, {false, 1}, {true, 2}};
    ASSERT_EQ(list.size(), order.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].pad, order[i].first) << i;
        EXPECT_EQ(list[i].index, order[i].second) << i;
    }
}

TEST(AutumnBake, ListsBouldersAsRocksAndPadsInTheirRanges) {
    // Several seeds, as one picture might keep within the ranges by chance.
    for (const std::uint32_t seed : {0U, 7U, 99U}) {
        const Baked out = bake(params(seed, 1.0, 480, 300));
        EXPECT_TRUE(out.scene.islands.empty());
        EXPECT_FALSE(out.scene.rocks.empty());
        EXPECT_FALSE(out.scene.pads.empty()) << seed;
        for (const auto& pad : out.scene.pads) {
            EXPECT_GE(pad.radius, 4.0);
            EXPECT_LE(pad.radius, 17.0);
        }
        for (const auto& rock : out.scene.rocks) EXPECT_LE(rock.radius, 30.0);
    }
}

TEST(AutumnBake, SurfaceIsBlackWhereClearAndShadeIsOpaque) {
    const Baked out = bake(params(7, 0.5, 320, 200, 1.5));
    std::size_t clear = 0;
    for (std::size_t i = 0; i < out.surface.size(); i += 4) {
        if (out.surface[i + 3] != 0) continue;
        ++clear;
        // The OR is zero only if all three colour bytes are. ASSERT ends the test at the first bad
        // texel instead of reporting thousands.
        ASSERT_EQ(out.surface[i] | out.surface[i + 1] | out.surface[i + 2], 0) << i / 4;
    }
    // Without a clear texel the loop would have checked nothing, and without a painted one the
    // surface would be empty.
    EXPECT_GT(clear, 0U);
    EXPECT_LT(clear, out.surface.size() / 4);
    for (std::size_t i = 3; i < out.shade.size(); i += 4) ASSERT_EQ(out.shade[i], 255);
}

TEST(AutumnBake, HoldsTheCoverTo0Point3Through1Point5) {
    EXPECT_TRUE(same(bake(params(5, 0.1, 240, 160)), bake(params(5, 0.3, 240, 160))));
    EXPECT_TRUE(same(bake(params(5, 3.0, 240, 160)), bake(params(5, 1.5, 240, 160))));
    // Shows that the cover changes the picture at all; if it were ignored, the two checks above
    // would pass as well.
    EXPECT_FALSE(same(bake(params(5, 0.3, 240, 160)), bake(params(5, 1.5, 240, 160))));
}

// The number of draws must not depend on the place. If a rock outside the pond drew fewer,
// everything painted after it from the same generator would come out differently.
TEST(SunkRock, TakesFourDrawsWhereverItLies) {
    for (const std::array<double, 3> rock : {std::array<double, 3>{50, 40, 10}, {-500, 40, 10}, {50, 1e6, 3},
                                             {nan, nan, 5}}) {
        Painter painter(params(3, 0.5, 100, 80));
        const Painter before = painter;
        painter.sunk_rock(rock[0], rock[1], rock[2]);
        Rng expected = before.rng;
        for (int k = 0; k < 4; ++k) expected.next();
        EXPECT_EQ(painter.rng.state, expected.state) << rock[0];
        // Only the first rock is at 50, 40. NaN compares unequal to 50, so the last case is
        // checked as an outside rock too.
        if (rock[0] != 50 || rock[1] != 40) {
            // Compared inside EXPECT_TRUE, so a failure does not print whole images.
            EXPECT_TRUE(painter.colour == before.colour) << "a rock outside paints nothing";
            EXPECT_TRUE(painter.rock_cover == before.rock_cover);
        }
    }
}

TEST(Fleck, InTheLastColumnOrRowPaintsNothingAndDrawsNoMore) {
    struct Case {
        double x, y;
        int draws;
    };
    // On 60 by 40 points the last start that paints is column 58, row 38. Unlike a sunk rock, a
    // fleck outside takes no draws. The case -0.6 counts as outside, though cutting off its
    // fraction would make it column 0.
    for (const Case c : {Case{58.0, 38.0, 2}, {59.0, 20.0, 0}, {20.0, 39.0, 0}, {58.4, 37.6, 2}, {-0.6, 5.0, 0},
                         {nan, 5.0, 0}}) {
        Painter painter(params(3, 0.5, 60, 40));
        for (auto& colour : painter.colour) colour = {100.0, 100.0, 100.0};
        const Painter before = painter;
        painter.fleck(c.x, c.y);
        Rng expected = before.rng;
        for (int k = 0; k < c.draws; ++k) expected.next();
        EXPECT_EQ(painter.rng.state, expected.state) << c.x << ", " << c.y;
        // Holds both ways: a fleck that drew must have changed a colour, and one that did not must
        // have left all of them alone.
        EXPECT_EQ(painter.colour == before.colour, c.draws == 0) << c.x << ", " << c.y;
    }
}

TEST(SunkRock, CoversTheFloorUnderItAndDarkensAround) {
    Painter painter(params(3, 0.5, 100, 80));
    for (auto& c : painter.colour) c = {100.0, 100.0, 100.0};
    painter.sunk_rock(50.0, 40.0, 8.0);
    // Arrays are indexed row times width plus column. This is the rock's centre; the next point
    // lies 20 to the right, well past the radius of 8, and the last, at 5, 5, is about 57 away and
    // must keep its colour.
    EXPECT_GT(painter.rock_cover[40 * 100 + 50], 0.7);
    EXPECT_EQ(painter.rock_cover[40 * 100 + 70], 0.0);
    EXPECT_EQ(painter.colour[5 * 100 + 5], (passes::autumn_bake::Colour{100.0, 100.0, 100.0}));
}

TEST(SunkenLeaf, TakesTwoDrawsAndPaintsOnlyInsideThePond) {
    Painter painter(params(3, 0.5, 60, 40));
    for (auto& c : painter.colour) c = {100.0, 100.0, 100.0};
    const Painter before = painter;
    // With its centre at 1, 1 and a size of 5 the leaf hangs over the corner of the pond, so the
    // part outside has to be skipped. A sunken leaf goes straight into the colours, hence the
    // empty image; a floating one is returned as a cell.
    const passes::fine::Image image = painter.leaf(Lying::sunken, 0, 1.0, 1.0, 5.0, 0.3);
    EXPECT_TRUE(image.empty());
    Rng expected = before.rng;
    expected.next();
    expected.next();
    EXPECT_EQ(painter.rng.state, expected.state);
    EXPECT_NE(painter.colour[1 * 60 + 1], before.colour[1 * 60 + 1]);
    EXPECT_EQ(painter.colour[30 * 60 + 30], before.colour[30 * 60 + 30]);
}

TEST(FloatingLeaf, IsPaintedWholeIntoACellOf26PointsAtTheSheetScale) {
    for (const std::uint32_t k : {1U, 3U, 8U}) {
        Painter painter(params(3, 0.5, 60, 40));
        // leaf reads the scale from this field and not from an argument, so it must be set before
        // the call.
        painter.sheet_scale = k;
        // Far outside the pond: the cell is painted all the same.
        const passes::fine::Image image = painter.leaf(Lying::floating, 1, -300.5, 900.25, 5.0, 0.0);
        ASSERT_EQ(image.size(), 4U * 26 * k * 26 * k);
        const std::size_t side = 26 * k;
        // The middle of the block of k by k pixels that stands for cell point 12. At scale 3 that
        // is 12 * 3 + 1 = 37 in both directions, in rows of 78 pixels.
        const std::size_t centre = (12 * k + k / 2) * side + 12 * k + k / 2;
        EXPECT_EQ(image[4 * centre + 3], 255);
        // Its own shadow: black at alpha 77 somewhere down and right.
        bool shadow = false;
        for (std::size_t i = 0; i < side * side; ++i) {
            if (image[4 * i + 3] == 77 && image[4 * i] == 0) shadow = true;
        }
        EXPECT_TRUE(shadow) << k;
    }
}

TEST(Shapes, AnswerInsideWithoutColourInTestOnlyMode) {
    BoulderShape boulder;
    boulder.r = 20.0;
    boulder.squash = 0.8;
    PadShape pad;
    pad.r = 10.0;
    pad.slit_width = 0.2;
    LeafShape leaf;
    leaf.h = 5.0;
    // The true passed below asks only whether a point is inside. The answers may be empty, so each
    // one is asserted before its coverage is read.
    for (int kind = 0; kind < 3; ++kind) {
        leaf.kind = kind;
        ASSERT_TRUE(Painter::leaf_shape(leaf, true, 0.5, 0.0)) << kind;
        EXPECT_FALSE(Painter::leaf_shape(leaf, true, 20.0, 20.0)) << kind;
    }
    ASSERT_TRUE(Painter::boulder_shape(boulder, true, 0.0, 0.0));
    EXPECT_EQ(Painter::boulder_shape(boulder, true, 0.0, 0.0)->coverage, 1.0);
    ASSERT_TRUE(Painter::pad_shape(pad, true, 0.0, 0.0));
    EXPECT_FALSE(Painter::pad_shape(pad, true, 30.0, 0.0));
}

TEST(PadShape, KeepsItsCentreWhereTheSlitRuns) {
    PadShape pad;
    pad.r = 10.0;
    pad.slit_width = 0.3;
    pad.slit_angle = 0.0;
    // The slit runs along the positive x axis here. At 5 the point falls into it; at 0.5 it is
    // within 0.06 * 10 = 0.6 of the centre, which stays whole; and 0, 5 is a quarter turn away.
    EXPECT_FALSE(Painter::pad_shape(pad, false, 5.0, 0.0)) << "in the slit";
    EXPECT_TRUE(Painter::pad_shape(pad, false, 0.5, 0.0)) << "ρ ≤ 0.06 r";
    EXPECT_TRUE(Painter::pad_shape(pad, false, 0.0, 5.0));
}

TEST(BoulderShape, PaintsFoamOnlyInFullMode) {
    BoulderShape boulder;
    boulder.r = 20.0;
    std::size_t foam = 0;
    for (int a = 0; a < 360; ++a) {
        // Sweeps a ring around the radius of 20, one degree at a time (0.0174533 radians) and
        // about 150 steps outward. Foam is told by its coverage of exactly 0.5, a value a double
        // holds without rounding.
        for (double d = 15.0; d < 30.0; d += 0.1) {
            const double dx = d * std::cos(a * 0.0174533);
            const double dy = d * std::sin(a * 0.0174533);
            const auto full = Painter::boulder_shape(boulder, false, dx, dy);
            if (full && full->coverage == 0.5) {
                ++foam;
                EXPECT_FALSE(Painter::boulder_shape(boulder, true, dx, dy));
            }
        }
    }
    // If no foam were met, the check inside the loop would never have run.
    EXPECT_GT(foam, 0U);
}

TEST(AutumnBake, PaintsTheSameBytesTwice) {
    for (const std::uint32_t seed : {0U, 7U}) {
        const Params p = params(seed, 0.5, 320, 200, 1.5);
        EXPECT_TRUE(same(bake(p), bake(p))) << seed;
    }
}

#ifdef __linux__
TEST(AutumnBake, PaintsTheSameBytesOnOneProcessorAsOnMany) {
    const Params p = params(12, 0.8, 640, 360, 1.5);
    const Baked many = bake(p);
    Baked one;
    std::size_t crew_size = 0;
    // The binding is done on a thread of its own, so the rest of the tests keep all their
    // processors. Threads started from here inherit it.
    std::thread alone([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(sched_getcpu(), &set);
        // A failed ASSERT only leaves this lambda. The crew size then stays 0 and fails the check
        // after the join.
        ASSERT_EQ(pthread_setaffinity_np(pthread_self(), sizeof set, &set), 0);
        // Measured after the binding, as proof that the second bake really had one processor;
        // otherwise the comparison could pass without testing anything.
        crew_size = passes::fine::Crew().size();
        one = bake(p);
    });
    alone.join();
    EXPECT_EQ(crew_size, 1U);
    EXPECT_TRUE(same(one, many));
}
#endif

TEST(AutumnBake, PaintsTheSameBytesOnTwoThreadsAtOnce) {
    const Params first = params(0, 0.5, 480, 300, 1.0);
    const Params second = params(7, 0.5, 480, 300, 2.0);
    // Both expected pictures are baked one after the other before the threads start. Seeds and
    // details differ, so any state shared between bakes would mix two unlike pictures and show.
    const Baked expected_first = bake(first);
    const Baked expected_second = bake(second);
    Baked a, b;
    std::thread one([&] { a = bake(first); });
    std::thread two([&] { b = bake(second); });
    one.join();
    two.join();
    EXPECT_TRUE(same(a, expected_first));
    EXPECT_TRUE(same(b, expected_second));
}

// The pinned pictures: seed 0 and the shipped autumn scene (seed 7, cover
// 0.5) on the reference pond, at details 1 and 2. Any change in the number
// or order of draws, or in a formula, changes them.
struct Golden {
    std::uint32_t seed;
    double detail;
    std::uint64_t bed, shade, surface, sheet, leaves, circles;
    std::size_t count; // floating leaves
};

TEST(AutumnBake, PaintsItsPinnedPictures) {
    // For one seed the bed, the circles and the leaf count are the same at both details, since the
    // detail changes only how finely things are drawn and not where they lie. If a bed hash
    // differs between the details, the detail has leaked into the placing.
    const std::array<Golden, 4> golden{{
        {0, 1.0, 0xA2E3CEA3F39107A4ull, 0x1D6CA2ADF48BEB83ull, 0x335A70D1707A81D2ull, 0x82E0C5AC6C72D588ull,
         0xD4E9B9C0B607D631ull, 0x33FE3BE1D14D2B58ull, 414},
        {0, 2.0, 0xA2E3CEA3F39107A4ull, 0xFCA2AC66B160D20Cull, 0x7E88D8111E4E45F5ull, 0xABAB846FB5AAE195ull,
         0xEA23EEBA429AF9B1ull, 0x33FE3BE1D14D2B58ull, 414},
        {7, 1.0, 0x2649FAFE3DF28650ull, 0xEAC73F090374BCF8ull, 0xC341B093C5CF19B5ull, 0xAC0BE26D638DC19Dull,
         0xCDDBD0727CDA9BFBull, 0xA9AF76F1575B3702ull, 330},
        {7, 2.0, 0x2649FAFE3DF28650ull, 0x362C21D467ACE87Bull, 0x12BBAD85EC26968Full, 0x817ED57A6CEFC04Eull,
         0x4C5CBA667BC943F5ull, 0xA9AF76F1575B3702ull, 330},
    }};
    for (const Golden& g : golden) {
        const Baked out = bake(params(g.seed, 0.5, 480, 300, g.detail));
        // Names the picture in each failure, as a hash alone does not tell which one broke.
        SCOPED_TRACE(::testing::Message() << "seed " << g.seed << " detail " << g.detail);
        EXPECT_EQ(fnv(out.bed), g.bed);
        EXPECT_EQ(fnv(out.shade), g.shade);
        EXPECT_EQ(fnv(out.surface), g.surface);
        EXPECT_EQ(fnv(out.sheet), g.sheet);
        EXPECT_EQ(fnv(out.leaves), g.leaves);
        EXPECT_EQ(circles_hash(out.scene), g.circles);
        EXPECT_EQ(out.leaves.size(), g.count);
    }
}

TEST(AutumnBake, StopsPlacingFloatingLeavesBeforeTheSheetOutgrowsItsBound) {
    // The highest cover on a large pond, to press for as many leaves as possible. At scale 1 the
    // pixel bound leaves room for 416 rows, or 13312 leaves.
    const Baked out = bake(params(3, 1.5, 3840, 2160));
    EXPECT_LE(out.leaves.size(), max_floating_leaves);
    // Widened before multiplying, so that a huge sheet cannot wrap around in 32 bits and pass. At
    // a width of 832 the bound allows a height of about 10817, which is already below the limit on
    // the next line.
    EXPECT_LE(std::size_t{out.sheet_size[0]} * out.sheet_size[1], 9000000U);
    EXPECT_LE(out.sheet_size[1], 16384U);
}

} // namespace
} // namespace pond_render::testing
