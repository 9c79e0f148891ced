/*
 * Checks the stages that paint a pond canopy, first one at a time and then through whole bakes. A
 * stage test builds a Painter from params(), fills its water or depth field with one value to
 * force an outcome, runs the stage and measures with draws() how far the painter's generator
 * moved. That count matters because the stages share one random stream: a stage that takes one
 * draw more or less shifts what the stages after it paint. Placed carries rocks, clusters and
 * leaves from stage to stage, so the order of calls matters as well. Other tests repeat a stage
 * with a plain loop from the same generator state and require identical results, and the last ones
 * compare whole bakes with each other and with stored checksums.
 */
#include "passes/canopy_stages.hpp"
#include "pond_render/passes/canopy_bake.hpp"
#include "pond_render/passes/fine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <optional>
#include <vector>

namespace pond_render::testing {
namespace {

using namespace passes::canopy_bake;
using passes::fine::Baked;
using passes::fine::Crew;
using passes::fine::Rng;

using Rgba = std::array<std::uint8_t, 4>;

// How many draws took `before` to `after`: each draw adds 0x6D2B79F5, an odd
// number, so the count is the difference times its inverse modulo 2^32.
std::uint32_t draws(const Rng& before, const Rng& after) {
    constexpr std::uint32_t step = 0x6D2B79F5u;
    // An odd number is its own inverse modulo 8, so the start value has three correct bits. The
    // steps take that to 6, 12, 24 and 48, so four would already cover 32 bits and the fifth
    // changes nothing.
    std::uint32_t inverse = step; // Newton's steps double the correct low bits
    for (int k = 0; k < 5; ++k) inverse *= 2u - step * inverse;
    // Unsigned wrap-around makes this right even when the state passed 2^32 on the way. The count
    // itself is modulo 2^32.
    return (after.state - before.state) * inverse;
}

// Checks the helper against a known number of calls, since the draw counts in the later tests rest
// on it.
TEST(CanopyDraws, CountsDraws) {
    Rng rng{4242};
    const Rng start = rng;
    for (int k = 0; k < 1234; ++k) rng.next();
    EXPECT_EQ(draws(start, rng), 1234U);
}

// Gives the tests one common pond, so that they differ in seed, size and detail alone. Changing a
// value here moves every bake below, including those with stored checksums.
Params params(std::uint32_t seed, std::uint32_t width, std::uint32_t height, double detail = 1.0) {
    Params p;
    p.seed = seed;
    p.cover = 0.5;
    p.raised_leaves = 6;
    p.flowers = 8;
    p.width = width;
    p.height = height;
    p.detail = detail;
    return p;
}

void fill(passes::fine::Field& field, double v) { std::fill(field.begin(), field.end(), v); }

// A painting run through stage 18, as bake runs it, kept for inspection.
struct Painting {
    Painter painter;
    Placed placed;

    explicit Painting(const Params& p) : painter(p) {
        Crew crew;
        const Sizes& s = painter.sizes;
        // The layout draws from the painter's own generator before any stage does, so this call
        // has to stay first. The same holds down the list: swapping two stages that draw would
        // hand each the other's numbers. Some also need earlier results, as buds takes the leaves
        // that flowers_on_leaves left in placed.
        const Layout layout = open_water(p.seed, painter.rng, s);
        painter.water = water_field(layout, s.w, s.h, painter.noise, p.cover, crew);
        floor_colour_and_depth(painter, crew);
        stone_clusters(painter, placed, crew);
        shallows_around_clusters(painter, placed, crew);
        pebbles(painter, crew);
        tint_floor(painter, crew);
        water_weeds(painter);
        place_rocks(painter, placed);
        boulders(painter, placed, crew);
        floating_leaves(painter, placed);
        place_raised_leaves(painter, placed, p.raised_leaves);
        specks(painter, crew);
        draw_items(painter, placed, crew);
        flowers_on_leaves(painter, placed, p.flowers);
        buds(painter, placed);
        raised_leaves(painter, placed, crew);
        free_flowers(painter);
    }
};

// Looks for one seed whose 300 attempts all miss the single cell and one with a hit, by replaying
// the position draws outside the stage. Positions run from 10 down to just above −9, a span of 19,
// and the cell takes a span of 1 on each axis, which gives 1 in 19 × 19 = 361.
TEST(CanopyFloor, AClusterPositionOutsideTheGridTakesOnlyItsTwoDraws) {
    // On a 1 × 1 pond a cluster position lands in the one cell about one
    // time in 361; the water there is at the open water's edge.
    Painter painter(params(0, 1, 1));
    fill(painter.water, 0.0);
    const std::size_t attempts = 300; // round(3000 × 0.1)
    // Takes the generator by value, so trying a seed leaves the caller's copy alone. x is drawn
    // before y, as the replay must follow the stage's order. Rounding −0.3 gives −0.0, which still
    // equals 0.0 and counts as the cell.
    const auto lands = [](Rng rng) {
        for (std::size_t k = 0; k < attempts; ++k) {
            const double x = 10.0 + rng.next() * (1.0 - 20.0);
            const double y = 10.0 + rng.next() * (1.0 - 20.0);
            if (std::round(x) == 0.0 && std::round(y) == 0.0) return true;
        }
        return false;
    };
    std::uint32_t missing = 1;
    std::uint32_t landing = 1;
    while (lands(Rng{missing})) ++missing;
    while (!lands(Rng{landing})) ++landing;

    painter.rng = Rng{missing};
    Crew crew;
    Placed placed;
    stone_clusters(painter, placed, crew);
    EXPECT_TRUE(placed.clusters.empty());
    EXPECT_EQ(draws(Rng{missing}, painter.rng), 2 * attempts);

    // placed is still empty from the first run, so the one cluster found below comes from this
    // run.
    painter.rng = Rng{landing};
    stone_clusters(painter, placed, crew);
    EXPECT_EQ(placed.clusters.size(), 1U);
    EXPECT_GT(draws(Rng{landing}, painter.rng), 2 * 1 + 1 + 5 * 7 + 25 * 7) << "the cluster's draws";
}

// Runs the stage twice on one painter, first over a floor too deep for pebbles and then over a
// shallow one. The first run must leave rise at zero everywhere, so that a raised cell after the
// second can come from that run alone.
TEST(CanopyFloor, PebblesNeedShallowWater) {
    Painter painter(params(3, 200, 120));
    fill(painter.depth, 1.0);
    const std::size_t attempts = std::round(700 * painter.sizes.area);
    Crew crew;
    const Rng start = painter.rng;
    pebbles(painter, crew);
    EXPECT_EQ(draws(start, painter.rng), 2 * attempts) << "a deep floor: two draws an attempt";
    EXPECT_TRUE(std::all_of(painter.rise.begin(), painter.rise.end(), [](double r) { return r == 0.0; }));

    fill(painter.depth, 0.2);
    const Rng shallow = painter.rng;
    pebbles(painter, crew);
    EXPECT_GT(draws(shallow, painter.rng), 3 * attempts);
    EXPECT_TRUE(std::any_of(painter.rise.begin(), painter.rise.end(), [](double r) { return r > 0.0; }));
}

TEST(CanopyFloating, AFailedRockAttemptTakesTwoDraws) {
    // NaN compares false with everything. A stage that rejected water by asking whether it is too
    // low or too high would let NaN through, while one that asks whether it lies in range turns it
    // away, which is what this case demands.
    for (const double water : {0.5, -0.5, std::numeric_limits<double>::quiet_NaN()}) {
        Painter painter(params(4, 300, 200));
        fill(painter.water, water);
        Placed placed;
        const Rng start = painter.rng;
        place_rocks(painter, placed);
        EXPECT_TRUE(placed.items.empty());
        EXPECT_EQ(draws(start, painter.rng), 2 * std::round(3000 * painter.sizes.area)) << water;
    }
}

// With a fixed three draws an attempt, the generator ends in the same place whatever the water
// looks like, so the number of leaves that fit has no effect on later stages.
TEST(CanopyFloating, EveryFloatingLeafAttemptTakesThreeDraws) {
    // Open water everywhere fails every leaf; a closed mat keeps only the
    // spacing test. Either way three draws an attempt.
    for (const double water : {1.0, -1.0}) {
        Painter painter(params(5, 240, 150));
        fill(painter.water, water);
        std::vector<Item> items;
        const Rng start = painter.rng;
        scatter_items(painter, items, 8, 13, 3500, 0.78);
        const std::size_t attempts = std::round(3500 * painter.sizes.area);
        EXPECT_EQ(draws(start, painter.rng), 3 * attempts) << water;
        // By the rules written out in scatter_plainly, such leaves hang off a corner. Size 10 at
        // (−5, −5) has its diagonal ring point at −5 + 5.5 × 0.707 = −1.1 on both axes, outside
        // the grid. At (−5, 75) the ring point straight across is (0.5, 75), which is inside and
        // open, so that leaf fails.
        if (water > 0) {
            // Only a leaf whose centre and ring points all lie outside the
            // pond escapes the open water.
            for (const Item& item : items) EXPECT_TRUE(item.x < 0 || item.y < 0 || item.x > 240 || item.y > 150);
        } else {
            EXPECT_GT(items.size(), 50U);
        }
    }
}

TEST(CanopyFloating, NoRaisedLeavesTakeNoDraws) {
    Painter painter(params(6, 480, 300));
    fill(painter.water, -1.0);
    Placed placed;
    const Rng start = painter.rng;
    place_raised_leaves(painter, placed, 0);
    // Equal states mean no draw was taken at all. The second call then shows on the same pond that
    // six leaves do fit, so the empty result above comes from the count of 0 and not from lack of
    // room.
    EXPECT_EQ(painter.rng.state, start.state);
    EXPECT_TRUE(placed.raised.empty());
    place_raised_leaves(painter, placed, 6);
    EXPECT_EQ(placed.raised.size(), 6U);
}

// Asking for 100 flowers with three large leaves gives three flowers, 3 × 6 = 18 draws. Each
// flower removes its leaf from placed.large, so buds finds an empty list and must neither draw nor
// fail on it.
TEST(CanopyFlowers, MoreFlowersThanLargeLeavesTakeEveryLeafAndLeaveNoBuds) {
    Painter painter(params(7, 200, 200));
    Placed placed;
    placed.large = {{50, 50, 15}, {120, 60, 12}, {80, 150, 19}};
    const Rng start = painter.rng;
    flowers_on_leaves(painter, placed, 100);
    EXPECT_EQ(draws(start, painter.rng), 3U * 6U) << "one pick and five draws per flower";
    EXPECT_TRUE(placed.large.empty());
    const Rng after = painter.rng;
    buds(painter, placed);
    EXPECT_EQ(painter.rng.state, after.state);
}

// Ten leaves less four flowers leaves six, and the six buds use those up at five draws each, 30 in
// all. This works only with flowers_on_leaves run before buds on the same placed.
TEST(CanopyFlowers, BudsTakeTheLeavesTheFlowersLeft) {
    Painter painter(params(7, 480, 300));
    Placed placed;
    for (int k = 0; k < 10; ++k) placed.large.push_back({20.0 + 40 * k, 100, 14});
    flowers_on_leaves(painter, placed, 4); // round(4 × 1) flowers
    EXPECT_EQ(placed.large.size(), 6U);
    const Rng start = painter.rng;
    buds(painter, placed); // round(6 × 1) buds
    EXPECT_TRUE(placed.large.empty());
    EXPECT_EQ(draws(start, painter.rng), 6U * 5U);
}

TEST(CanopyFloating, OnlyLeavesLargerThanElevenCarryFlowers) {
    Painter painter(params(8, 100, 100));
    Placed placed;
    // The fields are x, y, size and the rock flag. The first item sits exactly on the limit and is
    // left out, the second is just above it and is kept, and the third is large enough but is a
    // rock.
    placed.items = {{20, 20, 11.0, 0}, {60, 60, 11.0001, 0}, {30, 70, 12.0, 1}};
    Crew crew;
    draw_items(painter, placed, crew);
    EXPECT_EQ(placed.large, (std::vector<Circle>{{60, 60, 11.0001}}));
}

TEST(SortByDepth, PutsTheLargestFirstAndKeepsEqualSizesInOrder) {
    // x serves as a label here, so the expected order can be read off directly. Items 2 and 4
    // share size 9 and 1 and 3 share size 5, each pair staying in input order whatever its rock
    // flag. A plain greater-than would call the two zeros equal and leave 6 before 7.
    std::vector<Item> items = {{1, 0, 5, 0}, {2, 0, 9, 1}, {3, 0, 5, 1}, {4, 0, 9, 0}, {5, 0, 20, 0}, {6, 0, -0.0, 0},
                               {7, 0, 0.0, 0}};
    sort_by_depth(items);
    std::vector<double> order;
    for (const Item& item : items) order.push_back(item.x);
    EXPECT_EQ(order, (std::vector<double>{5, 2, 4, 1, 3, 7, 6})); // +0 above −0 in the total order
}

// The circles of a painting keep their rules.
TEST(CanopyBake, ListsItsCircles) {
    for (const std::uint32_t seed : {0U, 12345U, 11U, 99U}) {
        const Baked out = bake(params(seed, 480, 300));
        // Rocks in groups of two to four: a rock of 7 … 11, then 1 … 3 of 4 … 7.
        const auto& rocks = out.scene.rocks;
        ASSERT_FALSE(rocks.empty()) << seed;
        std::size_t k = 0;
        // Each turn reads one group: k stands on a large rock, the inner loop steps past it and
        // counts the small ones until the next radius of 7 or more. This depends on scene.rocks
        // keeping the order in which the rocks were placed; sorted by size, the groups could not
        // be told apart.
        while (k < rocks.size()) {
            ASSERT_TRUE(rocks[k].radius >= 7 && rocks[k].radius < 11) << seed << " rock " << k;
            std::size_t small = 0;
            for (++k; k < rocks.size() && rocks[k].radius < 7; ++k, ++small) EXPECT_GE(rocks[k].radius, 4.0);
            EXPECT_TRUE(small >= 1 && small <= 3) << seed;
        }
        const auto& pads = out.scene.pads;
        ASSERT_GT(pads.size(), 100U) << seed;
        for (std::size_t i = 0; i < pads.size(); ++i) {
            // The range spans the three sizes of scattered leaves, 4 to 7, 8 to 13 and 14 to 20.
            // Unlike the rocks, the pads come largest first.
            EXPECT_TRUE(pads[i].radius >= 4 && pads[i].radius < 20) << seed;
            if (i > 0) {
                EXPECT_GE(pads[i - 1].radius, pads[i].radius) << seed;
            }
        }
        ASSERT_EQ(out.scene.islands.size(), 6U) << seed;
        for (const Circle& c : out.scene.islands) EXPECT_TRUE(c.radius >= 20 && c.radius < 30) << seed;
    }
    Params none = params(11, 480, 300);
    none.raised_leaves = 0;
    EXPECT_TRUE(bake(none).scene.islands.empty());
}

// Reads one pixel of four bytes, rows stored one after another. Column and row count painted
// pixels, not pond cells, so with a detail above 1 the caller multiplies first. There is no bounds
// check.
Rgba at(const passes::fine::Layer& layer, const passes::fine::Grid& grid, std::size_t column, std::size_t row) {
    const std::size_t i = 4 * (row * grid.pw + column);
    return {layer.pixels[i], layer.pixels[i + 1], layer.pixels[i + 2], layer.pixels[i + 3]};
}

TEST(CanopyFlowers, PaintsAWhiteFlowersHeartAndPetals) {
    Painter painter(params(1, 100, 100));
    const Rng start = painter.rng;
    // Rotation 0: the inner petals point at 22.5°, so along that line the
    // inner radius is 0.68 × size.
    painter.flower(painter.floating, 50, 50, 40, 0.0, true);
    // The rotation is passed in, so painting a flower must not touch the generator.
    EXPECT_EQ(painter.rng.state, start.state);
    const auto& g = painter.grid;
    EXPECT_EQ(at(painter.floating, g, 50, 50), (Rgba{242, 194, 29, 255}));
    const double a = std::numbers::pi / 8.0 + std::numbers::pi / 4.0 * 0; // along an inner petal
    // Samples the pixel r away from the centre along the petal. For size 40 the inner radius is
    // 27.2: r = 12 is 0.44 of it and lands on pixel (61, 55), while r = 25 is 0.92 of it and lands
    // on (73, 60).
    const auto along = [&](double r) {
        return at(painter.floating, g, static_cast<std::size_t>(std::round(50 + r * std::cos(a))),
                  static_cast<std::size_t>(std::round(50 + r * std::sin(a))));
    };
    EXPECT_EQ(along(12), (Rgba{255, 250, 240, 255}));
    EXPECT_EQ(along(25), (Rgba{255, 253, 249, 255})); // 25 / 27.2 > 0.75: the tip
}

TEST(CanopyFlowers, FreeFlowersArePink) {
    Painter painter(params(12, 480, 300));
    fill(painter.water, -1.0);
    // A copy of the generator replays the stage's draws to learn where the flowers went. It
    // assumes four draws a flower and no retries; the last two are skipped because the heart's
    // place does not depend on them. The state check at the end proves the count of 12. The hearts
    // are read after all three flowers are painted, so a new seed must not let one flower cover
    // another's heart.
    Rng replay = painter.rng;
    free_flowers(painter);
    for (int k = 0; k < 3; ++k) {
        const double x = 30.0 + replay.next() * 420.0;
        const double y = 30.0 + replay.next() * 240.0;
        replay.next();
        replay.next();
        EXPECT_EQ(at(painter.raised, painter.grid, std::round(x), std::round(y)), (Rgba{238, 154, 18, 255}));
    }
    EXPECT_EQ(replay.state, painter.rng.state);
}

TEST(CanopyFlowers, PaintsARaisedLeafsStalkSpot) {
    Painter painter(params(2, 100, 100));
    // With size 25 the ring runs from 1.5 to 3 pixels from the centre, so (52, 50), at distance 2,
    // falls in it. The pixel at (50, 90) is 40 away, well past the leaf, and has to stay
    // transparent.
    painter.raised_leaf(50, 50, 25);
    const auto& g = painter.grid;
    EXPECT_EQ(at(painter.raised, g, 50, 50), (Rgba{186, 214, 167, 255})); // (186.4, 213.6, 167.2)
    EXPECT_EQ(at(painter.raised, g, 52, 50), (Rgba{166, 204, 154, 255})); // the ring, 0.06 … 0.12 × size
    EXPECT_EQ(at(painter.raised, g, 50, 90), (Rgba{0, 0, 0, 0}));
}

TEST(CanopyFloor, KeepsDepthInRangeAndWritesItToTheBed) {
    for (const std::uint32_t seed : {0U, 12345U}) {
        const Painting painting(params(seed, 480, 300));
        const Painter& p = painting.painter;
        for (std::size_t i = 0; i < p.depth.size(); ++i) {
            ASSERT_TRUE(p.depth[i] >= 0.0 && p.depth[i] <= 1.0) << seed << " cell " << i;
            ASSERT_TRUE(p.rise[i] >= 0.0 && p.rise[i] <= 1.0) << seed << " cell " << i;
        }
        EXPECT_TRUE(std::any_of(p.rise.begin(), p.rise.end(), [](double r) { return r > 0.5; }));
        const Baked out = compose(p, painting.placed);
        for (std::size_t i = 0; i < p.depth.size(); ++i) {
            // The bed's fourth byte holds the depth, lessened where something rises from the
            // floor. Depth 0.8 with rise 1 gives 0.8 × 0.35 × 255 = 71.4, stored as 71. The range
            // checks above keep this product within 0 to 255, so it fits the byte.
            ASSERT_EQ(out.bed[4 * i + 3], std::round(p.depth[i] * (1.0 - 0.65 * p.rise[i]) * 255.0)) << i;
        }
    }
}

TEST(CanopyFloating, SpecksAreWholeCells) {
    for (const double detail : {1.0, 3.0}) {
        Painter painter(params(13, 60, 40, detail));
        fill(painter.water, -1.0);
        Crew crew;
        specks(painter, crew);
        const auto& g = painter.grid;
        const std::size_t k = static_cast<std::size_t>(detail);
        std::size_t painted = 0;
        for (std::size_t y = 0; y < 40; ++y) {
            for (std::size_t x = 0; x < 60; ++x) {
                // At detail 3 a pond cell covers a block of 3 × 3 pixels. Its top left pixel
                // stands for the cell, and the inner loops require the other pixels to match it.
                const Rgba first = at(painter.floating, g, k * x, k * y);
                painted += first[3] == 255;
                for (std::size_t r = 0; r < k; ++r) {
                    for (std::size_t c = 0; c < k; ++c) {
                        ASSERT_EQ(at(painter.floating, g, k * x + c, k * y + r), first) << detail;
                    }
                }
            }
        }
        EXPECT_GT(painted, 100U) << detail;
    }
}


bool same_doubles(const passes::fine::Field& a, const passes::fine::Field& b) {
    // Compares bits rather than values, which is stricter than ==: +0 and −0 differ, and a result
    // off by the last digit fails.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Puts the same 400 circles into Neighbours and into a plain list and compares the answers at 3000
// points. Circles and points also lie outside the 300 × 200 area, since leaves may hang over the
// pond's edge.
TEST(Neighbours, AnswersAsAskingEveryCircle) {
    Rng rng{99};
    std::vector<Circle> circles;
    Neighbours near(300, 200);
    for (int k = 0; k < 400; ++k) {
        // Braces evaluate from left to right, so x, y and radius take their draws in a fixed
        // order. Function arguments would not promise that.
        const Circle c{rng.range(-40, 340), rng.range(-40, 240), rng.range(4, 30)};
        circles.push_back(c);
        near.add(c.x, c.y, c.radius);
    }
    const auto plain = [&](double x, double y, double size, double factor, bool strictly) {
        return std::any_of(circles.begin(), circles.end(), [&](const Circle& c) {
            const double d = std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y));
            const double limit = (c.radius + size) * factor;
            return strictly ? d < limit : d <= limit;
        });
    };
    std::size_t hits = 0;
    for (int k = 0; k < 3000; ++k) {
        const double x = rng.range(-60, 360);
        const double y = rng.range(-60, 260);
        const double size = rng.range(2, 30);
        for (const bool strictly : {true, false}) {
            const bool want = plain(x, y, size, 0.8, strictly);
            ASSERT_EQ(near.any_within(x, y, size, 0.8, strictly), want) << x << ", " << y;
            hits += want;
        }
    }
    // Guards against a test in which nearly every answer is no and agreement proves little.
    EXPECT_GT(hits, 500U);
    // At exactly the limit: within, but not strictly.
    Neighbours one(100, 100);
    // The centres are 16 apart and the limit is (6 + 10) × 1.0 = 16. These are whole numbers, so
    // the equality is exact and not a matter of rounding.
    one.add(10, 10, 6);
    EXPECT_TRUE(one.any_within(26, 10, 10, 1.0, false));
    EXPECT_FALSE(one.any_within(26, 10, 10, 1.0, true));
    EXPECT_FALSE(Neighbours(100, 100).any_within(0, 0, 10, 1.0, false));
}

// scatter_items asking every item in turn.
void scatter_plainly(Painter& p, std::vector<Item>& items, double lo, double hi, double count, double spacing) {
    const Sizes& s = p.sizes;
    // Returns nothing outside the grid, so a point off the pond counts neither as open water nor
    // as mat. The range test comes before the casts because a negative double cannot be converted
    // to an unsigned index.
    const auto water = [&](double x, double y) -> std::optional<double> {
        const double cx = std::round(x);
        const double cy = std::round(y);
        if (!(cx >= 0 && cx < s.width && cy >= 0 && cy < s.height)) return std::nullopt;
        return p.water[static_cast<std::size_t>(cy) * s.w + static_cast<std::size_t>(cx)];
    };
    const std::size_t n = std::round(count * s.area);
    for (std::size_t k = 0; k < n; ++k) {
        // Size, x and y are drawn before any test can reject the leaf, which keeps every attempt
        // at three draws. x and y depend on size, so size must come first. The ranges let a leaf
        // hang over the edge by up to half its size.
        const double size = p.rng.range(lo, hi);
        const double x = p.rng.range(-size / 2, s.width + size / 2);
        const double y = p.rng.range(-size / 2, s.height + size / 2);
        if (const auto w = water(x, y); w && *w > -0.08) continue;
        bool open = false;
        for (int j = 0; j < 8; ++j) {
            const double phi = j * std::numbers::pi / 4.0;
            const auto w = water(x + 0.55 * size * std::cos(phi), y + 0.55 * size * std::sin(phi));
            open = open || (w && *w > 0.0);
        }
        if (open) continue;
        // Compares with everything accepted so far, including rocks the caller put in the list.
        // Sizes 10 and 12 with spacing 0.78 must be at least 22 × 0.78 = 17.16 apart. Since each
        // accepted leaf can block later ones, the order of attempts shapes the result.
        const bool crowded = std::any_of(items.begin(), items.end(), [&](const Item& o) {
            return std::sqrt((x - o.x) * (x - o.x) + (y - o.y) * (y - o.y)) < (o.size + size) * spacing;
        });
        if (!crowded) items.push_back({x, y, size, 0});
    }
}

TEST(CanopyFloating, ScattersLeavesAsAskingEveryItem) {
    for (const std::uint32_t seed : {0U, 12345U, 11U}) {
        Painting painting(params(seed, 480, 300));
        Painter& p = painting.painter;
        // Both runs start from the rocks alone, without the leaves the painting already holds, so
        // the three passes fill the pond anew.
        std::vector<Item> rocks;
        for (const Item& item : painting.placed.items) {
            if (item.rock != 0) rocks.push_back(item);
        }
        std::vector<Item> fast = rocks;
        std::vector<Item> plain = rocks;
        const Rng start = p.rng;
        for (const auto [lo, hi, count, spacing] : {std::array<double, 4>{14, 20, 2400, 0.82}, {8, 13, 3500, 0.78},
                                                    {4, 7, 3000, 0.76}}) {
            scatter_items(p, fast, lo, hi, count, spacing);
        }
        const Rng end = p.rng;
        // Rewinds the generator so the plain version sees the same numbers. The passes must also
        // run in the same order, as each one scatters around the leaves of those before it.
        p.rng = start;
        for (const auto [lo, hi, count, spacing] : {std::array<double, 4>{14, 20, 2400, 0.82}, {8, 13, 3500, 0.78},
                                                    {4, 7, 3000, 0.76}}) {
            scatter_plainly(p, plain, lo, hi, count, spacing);
        }
        EXPECT_EQ(fast, plain) << seed;
        EXPECT_EQ(end.state, p.rng.state) << seed;
        EXPECT_GT(fast.size(), rocks.size() + 100) << seed;
    }
}

TEST(CanopyFloor, ShallowsAsTheProductOverEveryCluster) {
    Painter fast(params(3, 700, 420));
    Crew crew;
    floor_colour_and_depth(fast, crew);
    // The copy is taken after the floor is painted and before the shallows, so both start from the
    // same depth.
    Painter plain = fast;
    Placed placed;
    Rng rng{5};
    for (int k = 0; k < 40; ++k) placed.clusters.push_back({rng.range(-300, 1000), rng.range(-300, 700)});
    shallows_around_clusters(fast, placed, crew);
    for (std::size_t y = 0; y < 420; ++y) {
        for (std::size_t x = 0; x < 700; ++x) {
            double product = 1.0;
            for (const auto& [cx, cy] : placed.clusters) {
                // At a cluster's centre the factor is 0.4, and it climbs towards 1 with distance.
                // At 260 cells the exponent is −50, and taking 0.6 × e^−50 from 1 gives exactly
                // 1.0 in a double, so leaving out a cluster that far away changes no bits.
                product *= 1.0 - 0.6 * std::exp(-((x - cx) * (x - cx) + (y - cy) * (y - cy)) / 1352.0);
            }
            // The factors are multiplied together in list order and applied to the depth once.
            // Applying them one by one could round differently and fail the comparison of bits.
            plain.depth[y * 700 + x] *= product;
        }
    }
    EXPECT_TRUE(same_doubles(fast.depth, plain.depth));
    EXPECT_FALSE(same_doubles(fast.depth, Painter(params(3, 700, 420)).depth));
}

TEST(CanopyFloor, BouldersShallowTheWaterAsAskingEveryCell) {
    for (const std::uint32_t seed : {0U, 11U}) {
        Painter fast(params(seed, 480, 300));
        Crew crew;
        floor_colour_and_depth(fast, crew);
        Placed placed;
        // Rocks inside, at the edges and outside the pond.
        placed.rocks = {{100, 100, 11}, {3, 150, 7}, {479, 299, 9}, {-20, 50, 10}, {240, 320, 5}, {300, 120, 4}};
        Painter plain = fast;
        boulders(fast, placed, crew);

        // The same stage with a plain loop over every cell for each rock.
        for (auto& c : plain.colour) c = {c[0] / 0.74, c[1], c[2] / 0.86};
        const Rng resume = plain.rng;
        // The boulders draw from a generator of their own, made from the seed; for seed 0 it
        // starts at 0x5BD1E995. The painter's generator is put back afterwards, so the number of
        // rocks has no effect on the draws of later stages.
        plain.rng = Rng{(seed * 0x2C9277B5u) ^ 0x5BD1E995u};
        for (const Circle& rock : placed.rocks) {
            const double s = rock.radius;
            const double dx = plain.rng.range(-0.15, 0.15) * s;
            const double dy = plain.rng.range(-0.1, 0.2) * s;
            plain.stone(0xE2DAC6, 0x8A8474, rock.x + dx, rock.y + dy, 1.4 * s);
            // Gives 5 to 7 stones: a draw of 0.5 makes 1.5, cut to 1, plus 5. The count is drawn
            // before the stones' own draws and must stay there.
            const std::size_t n = static_cast<std::size_t>(3 * plain.rng.next()) + 5;
            for (std::size_t k = 0; k < n; ++k) {
                const double a = plain.rng.range(0, 6.28);
                const double d = plain.rng.range(1.3, 1.9) * s;
                const double r = plain.rng.range(0.4, 0.7) * s;
                plain.stone(0xE2DAC6, 0x8A8474, rock.x + std::cos(a) * d, rock.y + 0.85 * std::sin(a) * d, r);
            }
            for (int k = 0; k < 8; ++k) {
                const double a = plain.rng.range(0, 6.28);
                const double d = plain.rng.range(1.5, 2.4) * s;
                const double r = plain.rng.range(0.8, 1.8);
                // The minimum keeps the index at 2 or below, within the three colour pairs,
                // whatever the draw.
                const auto& pair = STONE_COLOURS[std::min(2, static_cast<int>(3 * plain.rng.next()))];
                plain.stone(pair[0], pair[1], rock.x + std::cos(a) * d, rock.y + 0.85 * std::sin(a) * d, r);
            }
            for (std::size_t y = 0; y < 300; ++y) {
                for (std::size_t x = 0; x < 480; ++x) {
                    const double v = ((x - rock.x) * (x - rock.x) + (y - rock.y) * (y - rock.y)) /
                                     (2 * (1.8 * s) * (1.8 * s));
                    // The cutoff at v = 9 is part of the result. For a rock of radius 10 the
                    // divisor is 2 × 18² = 648, so the effect ends about 76 cells out, where the
                    // factor is about 0.9999. That is not exactly 1, so moving the cutoff would
                    // change bits. At the centre 0.05 of the depth remains.
                    if (v < 9) plain.depth[y * 480 + x] *= 1 - 0.95 * std::exp(-v);
                }
            }
        }
        plain.rng = resume;
        for (auto& c : plain.colour) c = {c[0] * 0.74, c[1], c[2] * 0.86};

        EXPECT_TRUE(same_doubles(fast.depth, plain.depth)) << seed;
        EXPECT_TRUE(same_doubles(fast.rise, plain.rise)) << seed;
        // A colour is three doubles, hence 24 bytes an entry.
        EXPECT_EQ(std::memcmp(fast.colour.data(), plain.colour.data(), fast.colour.size() * 24), 0) << seed;
        EXPECT_EQ(fast.rng.state, resume.state) << "the painter's generator resumes";
    }
}

bool same(const Baked& a, const Baked& b) {
    return a.bed == b.bed && a.shade == b.shade && a.surface == b.surface && a.scene == b.scene;
}

// Covers below 0.3 paint as 0.3 and covers above 1.5 as 1.5. The third comparison shows that cover
// does matter between the limits, which the first two would not reveal if it were ignored.
TEST(CanopyBake, HoldsTheCoverToItsRange) {
    Params p = params(11, 320, 200);
    const auto with_cover = [&](double cover) {
        p.cover = cover;
        return bake(p);
    };
    EXPECT_TRUE(same(with_cover(0.0), with_cover(0.3)));
    EXPECT_TRUE(same(with_cover(2.0), with_cover(1.5)));
    EXPECT_FALSE(same(with_cover(0.5), with_cover(1.5)));
}

// Detail enlarges the surface, here to 2 × 320 by 2 × 200, while the bed keeps its size and the
// circles stay in pond units. This also means no stage may take a number of draws that depends on
// detail.
TEST(CanopyBake, PaintsTheSameBedAndCirclesAtEveryDetail) {
    for (const std::uint32_t seed : {0U, 11U}) {
        const Baked one = bake(params(seed, 320, 200, 1.0));
        const Baked two = bake(params(seed, 320, 200, 2.0));
        EXPECT_EQ(one.bed, two.bed) << seed;
        EXPECT_EQ(one.scene, two.scene) << seed;
        EXPECT_EQ(two.surface_size, (std::array<std::uint32_t, 2>{640, 400}));
    }
}

// FNV-1a over bytes.
template <class Bytes>
std::uint64_t checksum(const Bytes& bytes) {
    std::uint64_t h = 0xcbf29ce484222325u;
    for (const auto b : bytes) h = (h ^ static_cast<std::uint8_t>(b)) * 0x100000001b3u;
    return h;
}

std::uint64_t checksum(const std::vector<Circle>& circles) {
    // Hashes the raw bytes of the doubles, so a change in the last bit of one coordinate shows. An
    // empty list skips the copy, as its data pointer may be null, and yields the hash's start
    // value.
    std::vector<std::uint8_t> bytes(circles.size() * sizeof(Circle));
    if (!circles.empty()) std::memcpy(bytes.data(), circles.data(), bytes.size());
    return checksum(bytes);
}

TEST(CanopyBake, PaintsThePinnedPictures) {
    // The pictures of the canopy_pictures tool; look at them there when a
    // change moves these.
    const struct {
        // The included rows fill these fields in order, so the columns of the .inc file must
        // match: seed, detail, then six checksums.
        std::uint32_t seed;
        double detail;
        std::uint64_t bed, shade, surface, rocks, islands, pads;
    } cases[] = {
#include "canopy_checksums.inc"
    };
    for (const auto& c : cases) {
        const Baked out = bake(params(c.seed, 480, 300, c.detail));
        const std::uint64_t got[] = {checksum(out.bed),         checksum(out.shade),          checksum(out.surface),
                                     checksum(out.scene.rocks), checksum(out.scene.islands), checksum(out.scene.pads)};
        const std::uint64_t want[] = {c.bed, c.shade, c.surface, c.rocks, c.islands, c.pads};
        for (int k = 0; k < 6; ++k) {
            // The item number follows the arrays above, from 0 for the bed to 5 for the pads. The
            // new value is printed in hexadecimal with a u suffix, a form that can be pasted into
            // a row.
            EXPECT_EQ(got[k], want[k]) << "seed " << c.seed << " detail " << c.detail << " item " << k << ": 0x"
                                       << std::hex << got[k] << "u";
        }
    }
}

} // namespace
} // namespace pond_render::testing
