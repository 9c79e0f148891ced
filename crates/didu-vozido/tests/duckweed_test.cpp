/*
 * Tests the duckweed pass from its baked vertices to the uniform blocks and draw items of a frame.
 * weed_settings(), patch_at() and ripple() describe a small pond, and prepare() runs the pass on
 * it. The tests then read the bake, the vertex counts, the pushed items and the blocks found by
 * leaf_block() and shadow_block(). These results belong to the latest prepare(), so a test that
 * changes its settings has to prepare again before it looks.
 */
#include "allocations.hpp"
#include "creature_support.hpp"

#include "pond_render/passes/duckweed.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace pond_render::testing {
namespace {

using passes::duckweed::DuckweedBlock;
using passes::duckweed::DuckweedPass;
using passes::duckweed::LeafVertex;
using passes::duckweed::Payload;
using pond_settings::types::DuckweedPalette;
using pond_settings::types::DuckweedPatch;
using pond_settings::types::Settings;
using pond_sim::looks::linear_rgb;
using pond_sim::view::RippleView;

// Seven triangles of three vertices each; shared points are repeated rather than indexed.
constexpr std::size_t leaf_vertices = 21;
// Whole triangles again, five of them.
constexpr std::size_t highlight_vertices = 15;

DuckweedPalette weed_palette(std::uint32_t base, std::uint32_t light, std::uint32_t shade, std::uint32_t center) {
    DuckweedPalette p;
    p.base = color(base);
    p.light = color(light);
    p.shade = color(shade);
    p.center = color(center);
    return p;
}

// The radius is that of the patch; the leaf radii come from the settings.
DuckweedPatch patch_at(double x, double y, double count, double radius = 20.0, std::size_t palette = 0,
                       double phase = 0.0) {
    DuckweedPatch p;
    p.x = x;
    p.y = y;
    p.radius = radius;
    p.count = count;
    p.phase = phase;
    p.palette = palette;
    return p;
}

// Leaves of radius 1 … 3, no pairs unless asked, and patches of `count` leaves.
Settings weed_settings(std::size_t patches = 1, double count = 10.0) {
    Settings s = default_settings();
    auto& d = s.duckweed;
    // Set apart from the length of the patch list, so a test can bake many patches and show fewer.
    d.visible_patch_count = static_cast<double>(patches);
    d.minimum_leaf_radius = 1.0;
    d.maximum_leaf_radius = 3.0;
    d.vertical_scale = 0.7;
    // Without pairs a patch bakes one leaf per count, which lets the tests work out vertex totals
    // as patches × count × 21.
    d.pair_chance = 0.0;
    d.spread_exponent = 0.5;
    d.drift_x = 2.0;
    d.drift_y = 1.0;
    d.rotation_amount = 0.2;
    d.shadow.color = color(0x0a1a10);
    d.shadow.opacity = 0.4;
    d.shadow.offset = {1.5, 2.5};
    d.palettes = {weed_palette(0x4a8a30, 0x80c050, 0x2a5a20, 0xc0e080),
                  weed_palette(0x5a7a20, 0x90b040, 0x304010, 0xd0f090)};
    auto& r = d.ripple_response;
    // These values come back in the block: strength, band width, falloff and push as tuning {1, 6,
    // 40, 3}, and spin as the first number of extra.
    r.enabled = true;
    r.strength = 1.0;
    r.band_width = 6.0;
    r.falloff_distance = 40.0;
    r.max_push = 3.0;
    r.spin = 0.5;
    // The five weights all differ, so a weight applied to the wrong kind changes the expected
    // strength.
    r.touch_weight = 1.0;
    r.mouth_weight = 0.5;
    r.rain_weight = 0.25;
    r.nibble_weight = 0.75;
    r.goose_weight = 2.0;
    s.duckweed_patches.clear();
    for (std::size_t i = 0; i < patches; ++i) {
        // The palette index is the patch number, although there are only two palettes. Tests with
        // 32 or 40 patches thus also require leaves from patches whose index lies past the end of
        // the list.
        s.duckweed_patches.push_back(patch_at(20.0 + 10.0 * static_cast<double>(i), 100.0, count, 20.0, i));
    }
    return s;
}

// Ripples differ mainly in x, which the tests use to tell them apart in the block; y is fixed at
// 7. The defaults describe a live ripple that has already started.
RippleView ripple(std::string kind, double x, double age = 0.5, double strength = 1.0, bool alive = true) {
    RippleView r;
    r.kind = std::move(kind);
    r.x = x;
    r.y = 7.0;
    r.age = age;
    r.strength = strength;
    r.alive = alive;
    return r;
}

class DuckweedPassTest : public PassTest<DuckweedPass> {
protected:
    DuckweedPass& weed() { return pass(); }
    // Asks the pass for the offset at each call and returns a copy, which a test may alter without
    // touching the upload.
    DuckweedBlock leaf_block() const { return rig().block_at<DuckweedBlock>(rig().pass.uniform_offset(Payload::Leaves)); }
    DuckweedBlock shadow_block() const {
        return rig().block_at<DuckweedBlock>(rig().pass.uniform_offset(Payload::Shadows));
    }
};

TEST(DuckweedLeaf, IsAnOvalOfSevenTrianglesAroundItsCentre) {
    std::vector<LeafVertex> vertices;
    passes::duckweed::push_leaf(vertices, {1.0, 2.0}, -1.0, 5, {0.1, 0.2, 0.3}, 10.0, 20.0, 2.0,
                                std::numbers::pi / 2.0, 0.5);
    ASSERT_EQ(vertices.size(), leaf_vertices);
    // Vertices 0, 3, 6 and so on up to 18 open the triangles, and all of them are the leaf's
    // centre.
    for (std::size_t k = 0; k < 7; ++k) {
        EXPECT_EQ(vertices[3 * k].position, (std::array<float, 3>{10.0F, 20.0F, 0.0F}));
    }
    // Point 0 is (R, 0) turned by a quarter: straight down by 2; point 7 closes the oval.
    EXPECT_NEAR(vertices[1].position[0], 10.0, 1e-5);
    EXPECT_NEAR(vertices[1].position[1], 22.0, 1e-5);
    // Vertex 20 is 3 × 6 + 2, the last corner of the last triangle. It must meet vertex 1, or the
    // oval would have a gap.
    EXPECT_NEAR(vertices[20].position[0], 10.0, 1e-5);
    EXPECT_NEAR(vertices[20].position[1], 22.0, 1e-5);
    // The oval's short axis (R × 0.5) lies along x after the turn.
    double reach = 0.0;
    for (const auto& v : vertices) reach = std::fmax(reach, std::fabs(v.position[0] - 10.0));
    // Only an upper bound: the outline has few points, and none of them has to lie at the very end
    // of the short axis.
    EXPECT_LE(reach, 1.0 + 1e-5);
    for (const auto& v : vertices) {
        // The pivot, sign and patch number are the same on all 21 vertices, so the leaf moves as
        // one rigid piece.
        EXPECT_EQ(v.color, (std::array<float, 3>{0.1F, 0.2F, 0.3F}));
        EXPECT_EQ(v.centre, (std::array<float, 2>{1.0F, 2.0F}));
        EXPECT_EQ(v.sign, -1.0F);
        EXPECT_EQ(v.patch, 5.0F);
    }
}

TEST_F(DuckweedPassTest, TwelveOfFortyPatchesBakesThirtyTwoAndDrawsTwelve) {
    Settings settings = weed_settings(40, 3.0);
    settings.duckweed.visible_patch_count = 12.0;
    prepare(empty_pond(480.0, 270.0), settings);
    const auto& bake = weed().bake();
    // One entry more than the 32 baked patches: entry n is the vertex count of the first n
    // patches, starting with the empty sum. The other eight of the forty patches are not baked.
    ASSERT_EQ(bake.leaf_ends.size(), 33U);
    EXPECT_EQ(bake.leaves.size(), 32U * 3U * leaf_vertices);
    // 12 × 3 × 21 = 756 vertices, a leading part of the 2016 baked, so showing fewer patches needs
    // no other buffer.
    EXPECT_EQ(weed().leaves().vertex_count, 12U * 3U * leaf_vertices);
    // How many leaves carry a highlight depends on their radii, so the number is looked up instead
    // of worked out.
    EXPECT_EQ(weed().highlights().vertex_count, bake.highlight_ends[12]);
    EXPECT_EQ(rig().items.size(), 3U);
    // Thirteen patches would move; only twelve do.
    EXPECT_NE(leaf_block().patches[11][0], 0.0F);
    // Patch 12 would stand near x = 140, so a zero means that its slot was not filled.
    EXPECT_EQ(leaf_block().patches[12][0], 0.0F);

    settings.duckweed.visible_patch_count = 12.5;
    prepare(empty_pond(480.0, 270.0), settings);
    // 12.5 falls between two entries of the end tables, so no vertices are drawn and no items are
    // pushed.
    EXPECT_EQ(weed().leaves().vertex_count, 0U);
    EXPECT_EQ(weed().highlights().vertex_count, 0U);
    EXPECT_TRUE(rig().items.empty());
    // A fractional count still moves the next whole patch.
    EXPECT_NE(leaf_block().patches[12][0], 0.0F);
    EXPECT_EQ(leaf_block().patches[13][0], 0.0F);

    settings.duckweed.visible_patch_count = -1.0;
    prepare(empty_pond(480.0, 270.0), settings);
    EXPECT_TRUE(rig().items.empty());
}

// The count acts like the bound of a loop that runs while i < count: 2.5 admits 0, 1 and 2. NaN
// fails that comparison at once and gives no leaf, and 1e12 stops at the cap of 250.
TEST_F(DuckweedPassTest, APatchCountOfTwoAndAHalfGivesThreeLeavesAndNoneBelowOne) {
    struct Case {
        double count;
        std::size_t leaves;
    };
    for (const auto& [count, leaves] : {Case{2.5, 3}, Case{3.0, 3}, Case{0.0, 0}, Case{-2.0, 0},
                                        Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{1e12, 250}}) {
        prepare(empty_pond(480.0, 270.0), weed_settings(1, count));
        EXPECT_EQ(weed().bake().leaves.size(), leaves * leaf_vertices) << "count " << count;
    }
}

TEST_F(DuckweedPassTest, OnlyLeavesAboveRadiusOnePointFiveFiveCarryAHighlight) {
    for (const double radius : {1.55, 1.56}) {
        Settings settings = weed_settings(1, 4.0);
        // Equal limits give all four leaves the same radius, so the highlights appear together or
        // not at all.
        settings.duckweed.minimum_leaf_radius = radius;
        settings.duckweed.maximum_leaf_radius = radius;
        prepare(empty_pond(480.0, 270.0), settings);
        EXPECT_EQ(weed().bake().highlights.size(), radius > 1.55 ? 4U * highlight_vertices : 0U) << radius;
        // With no highlight vertices their item is left out too, leaving the shadows and the
        // leaves.
        EXPECT_EQ(rig().items.size(), radius > 1.55 ? 3U : 2U);
    }
}

TEST_F(DuckweedPassTest, AHighlightSitsBehindItsLeafInItsCentreColour) {
    Settings settings = weed_settings(1, 1.0);
    settings.duckweed.minimum_leaf_radius = 2.0;
    settings.duckweed.maximum_leaf_radius = 2.0;
    prepare(empty_pond(480.0, 270.0), settings);
    // With a count of one and no pairs, the first vertex belongs to the only leaf. The references
    // point into the bake, so they are read before any further prepare.
    const auto& leaf = weed().bake().leaves.front();
    const auto& h = weed().bake().highlights;
    ASSERT_EQ(h.size(), highlight_vertices);
    // Its centre lies 0.36 from the leaf's centre; its radius is max(0.28, 0.22).
    const double dx = h[0].position[0] - leaf.centre[0];
    const double dy = h[0].position[1] - leaf.centre[1];
    EXPECT_NEAR(std::hypot(dx, dy), 0.36, 1e-5);
    EXPECT_NEAR(std::hypot(h[1].position[0] - h[0].position[0], h[1].position[1] - h[0].position[1]), 0.28, 1e-5);
    // The highlight turns about the leaf's pivot, not its own middle; otherwise it would slide off
    // a turning leaf.
    EXPECT_EQ(h[0].centre, leaf.centre);
    EXPECT_EQ(h[0].color, f32(linear_rgb(settings.duckweed.palettes[0].center)));
}

TEST_F(DuckweedPassTest, APairedLeafTurnsAboutTheFirstLeafsCentre) {
    Settings settings = weed_settings(1, 1.0);
    settings.duckweed.pair_chance = 1.0;
    prepare(empty_pond(480.0, 270.0), settings);
    const auto& leaves = weed().bake().leaves;
    // A count of one with a certain pair makes two leaves, 42 vertices; the second begins at index
    // 21.
    ASSERT_EQ(leaves.size(), 2U * leaf_vertices);
    EXPECT_EQ(leaves[leaf_vertices].centre, leaves[0].centre);
    EXPECT_EQ(leaves[leaf_vertices].sign, leaves[0].sign);
    // The pair shares pivot and sign but not place, so both leaves swing together without covering
    // each other exactly.
    EXPECT_NE(leaves[leaf_vertices].position, leaves[0].position);
    EXPECT_EQ(leaves[leaf_vertices].color, f32(linear_rgb(settings.duckweed.palettes[0].light)));
}

TEST_F(DuckweedPassTest, WithoutPalettesNoLeafIsBakedAndNoItemPushed) {
    Settings settings = weed_settings(3, 10.0);
    settings.duckweed.palettes.clear();
    prepare(empty_pond(480.0, 270.0), settings);
    EXPECT_TRUE(weed().bake().leaves.empty());
    EXPECT_TRUE(weed().bake().highlights.empty());
    // With nothing baked there is no vertex buffer at all, so an item pushed here would have
    // nothing to draw.
    EXPECT_FALSE(weed().leaves().static_buffer);
    EXPECT_TRUE(rig().items.empty());
}

TEST_F(DuckweedPassTest, PatchesDriftAndTurnOnTheDesignGridStretchedOverThePond) {
    Settings settings = weed_settings(1, 3.0);
    // The middle of a 480 × 270 grid; in a pond of twice that size it lands at (480, 270).
    settings.duckweed_patches[0] = patch_at(240.0, 135.0, 3.0, 20.0, 0, 0.7);
    const double t = 12.0;
    prepare(empty_pond(960.0, 540.0), settings, t);
    const auto p = leaf_block().patches[0];
    // Here sin(0.7 + 1.2) × 2 is about 1.89, so x is near 481.89. Only the position is stretched:
    // the drift keeps its reach of 2 and 1 in the larger pond.
    EXPECT_FLOAT_EQ(p[0], static_cast<float>(480.0 + std::sin(0.7 + 0.1 * t) * 2.0));
    EXPECT_FLOAT_EQ(p[1], static_cast<float>(270.0 + std::cos(1.4 * 0.7 + 0.13 * t) * 1.0));
    // The turn is sin(0.9 + 0.7) × 0.2, just under the full rotation amount of 0.2.
    EXPECT_FLOAT_EQ(p[2], static_cast<float>(std::sin(0.075 * t + 0.7) * 0.2));
}

TEST_F(DuckweedPassTest, RipplesAreCollectedByKindWithTheirWeights) {
    const Settings settings = weed_settings(1, 3.0);
    auto view = empty_pond(480.0, 270.0);
    // The kinds are mixed on purpose, because the block must group them in its own order and not
    // in that of the view. "wave" matches none of the five kinds and is dropped.
    view.ripples = {ripple("rain", 1.0),          ripple("touch", 2.0),         ripple("goose", 3.0),
                    ripple("mouth", 4.0),         ripple("nibble", 5.0, 0.5, 0.4), ripple("touch", 6.0, -0.1),
                    ripple("touch", 7.0, 0.5, 1.0, false), ripple("", 8.0),     ripple("wave", 9.0)};
    prepare(view, settings, 0.0, 0.6);
    const DuckweedBlock block = leaf_block();
    ASSERT_EQ(block.ripple_count, 5U);
    // touch, nibble, goose, mouth, rain; the delayed and the dead touch are left out.
    const std::array<float, 5> xs{2.0F, 5.0F, 3.0F, 4.0F, 1.0F};
    // The codes do not follow the order of collection: touch 0, nibble 3, goose 4, mouth 2, rain
    // 1.
    const std::array<float, 5> kinds{0.0F, 3.0F, 4.0F, 2.0F, 1.0F};
    const std::array<float, 5> strengths{1.0F, 0.4F * 0.75F, 2.0F, 0.5F, 0.25F};
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(block.ripples[i][0], xs[i]) << i;
        EXPECT_EQ(block.ripples[i][1], 7.0F);
        // The fraction of 0.6 advances the age by 0.6 of a thirtieth, from 0.5 to 0.52.
        EXPECT_FLOAT_EQ(block.ripples[i][2], static_cast<float>(0.5 + 0.6 / 30.0));
        EXPECT_EQ(block.ripples[i][3], kinds[i]);
        // Strengths are packed four to a vector, so the fifth one, for rain, is at [1][0].
        EXPECT_FLOAT_EQ(block.ripple_strength[i / 4][i % 4], strengths[i]);
    }
    const auto& touch = settings.ripples.types.touch;
    // The row index is the kind's code, which is 0 for touch.
    EXPECT_EQ(block.type_physics[0], (std::array<float, 4>{static_cast<float>(touch.lifetime),
                                                           static_cast<float>(touch.start_radius),
                                                           static_cast<float>(touch.expansion_speed), 0.0F}));
    EXPECT_EQ(block.tuning, (std::array<float, 4>{1.0F, 6.0F, 40.0F, 3.0F}));
    EXPECT_EQ(block.extra, (std::array<float, 4>{0.5F, 1.5F, 2.5F, 0.0F}));
}

TEST_F(DuckweedPassTest, AKindOfNoWeightMovesNothing) {
    Settings settings = weed_settings(1, 3.0);
    settings.duckweed.ripple_response.touch_weight = 0.0;
    settings.duckweed.ripple_response.rain_weight = std::numeric_limits<double>::quiet_NaN();
    auto view = empty_pond(480.0, 270.0);
    view.ripples = {ripple("touch", 1.0), ripple("rain", 2.0), ripple("goose", 3.0)};
    prepare(view, settings);
    ASSERT_EQ(leaf_block().ripple_count, 1U);
    // The goose ripple takes slot 0: the kinds left out leave no gap before it. A NaN weight
    // counts as no weight.
    EXPECT_EQ(leaf_block().ripples[0][0], 3.0F);
}

TEST_F(DuckweedPassTest, OfFortyLiveTouchRipplesTheFirstThirtyTwoAreUsed) {
    const Settings settings = weed_settings(1, 3.0);
    auto view = empty_pond(480.0, 270.0);
    for (std::size_t i = 0; i < 40; ++i) view.ripples.push_back(ripple("touch", static_cast<double>(i)));
    // Goose has the larger weight, but touch is collected first and fills all 32 slots, so this
    // ripple is left out.
    view.ripples.push_back(ripple("goose", 100.0));
    prepare(view, settings);
    const DuckweedBlock block = leaf_block();
    ASSERT_EQ(block.ripple_count, 32U);
    for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(block.ripples[i][0], static_cast<float>(i));
}

TEST_F(DuckweedPassTest, WithTheResponseOffTheRippleFieldsStayZero) {
    Settings settings = weed_settings(1, 3.0);
    settings.duckweed.ripple_response.enabled = false;
    auto view = empty_pond(480.0, 270.0);
    view.ripples = {ripple("touch", 1.0)};
    prepare(view, settings);
    const DuckweedBlock block = leaf_block();
    EXPECT_EQ(block.ripple_count, 0U);
    EXPECT_EQ(block.ripples[0], (std::array<float, 4>{}));
    EXPECT_EQ(block.tuning, (std::array<float, 4>{}));
    // The shadow offset stays in extra when the response is off; only the spin in front of it
    // becomes zero.
    EXPECT_EQ(block.extra, (std::array<float, 4>{0.0F, 1.5F, 2.5F, 0.0F}));
}

TEST_F(DuckweedPassTest, LeavesAndShadowsDifferOnlyInTheirColourRecord) {
    const Settings settings = weed_settings(2, 3.0);
    prepare(empty_pond(480.0, 270.0), settings);
    // Not const, because its colour is overwritten below before the two blocks are compared.
    DuckweedBlock leaves = leaf_block();
    const DuckweedBlock shadows = shadow_block();
    EXPECT_EQ(leaves.color, (std::array<float, 4>{1.0F, 1.0F, 1.0F, 1.0F}));
    const auto shade = linear_rgb(settings.duckweed.shadow.color);
    EXPECT_EQ(shadows.color, (std::array<float, 4>{static_cast<float>(shade[0]), static_cast<float>(shade[1]),
                                                   static_cast<float>(shade[2]), 0.4F}));
    leaves.color = shadows.color;
    // Compares whole blocks byte by byte, so a difference in any other field, or in padding, fails
    // the test.
    EXPECT_EQ(std::memcmp(&leaves, &shadows, sizeof(DuckweedBlock)), 0);
    // Highlights use the leaves' record, so two blocks serve three items.
    EXPECT_EQ(weed().uniform_offset(Payload::Highlights), weed().uniform_offset(Payload::Leaves));
    using pass::DrawItem;
    using pass::PassId;
    // The shadows lie one layer below and are transparent. Leaves and highlights share layer and
    // key2, so order 0 and 1 put the highlight on top.
    const std::vector<DrawItem> expected{
        {.payload = 1, .order = 0, .key2 = 5, .key3 = 26, .transparent = 1, .pass = PassId::Duckweed, .layer = 3},
        {.payload = 0, .order = 0, .key2 = 6, .key3 = 25, .transparent = 0, .pass = PassId::Duckweed, .layer = 4},
        {.payload = 2, .order = 1, .key2 = 6, .key3 = 27, .transparent = 0, .pass = PassId::Duckweed, .layer = 4},
    };
    EXPECT_EQ(rig().items, expected);
}

TEST_F(DuckweedPassTest, PreparingAFrameAllocatesNothing) {
    const Settings settings = weed_settings(32, 20.0);
    auto view = empty_pond(480.0, 270.0);
    // Twenty touch and twenty rain ripples exceed the 32 slots, so the counted frame also meets
    // the limit.
    for (std::size_t i = 0; i < 40; ++i) view.ripples.push_back(ripple(i % 2 == 0 ? "touch" : "rain", 1.0));
    // This first frame bakes the leaves and lets the containers grow. Only the frame after it,
    // with the same settings, has to do without allocations.
    prepare(view, settings);
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        rig().prepare(view, settings, 4.0, 0.5);
        // Read inside the scope and checked outside it, so that what the test library allocates is
        // not counted.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
}

TEST_F(DuckweedPassTest, DrawingAnUnknownPayloadStops) {
    // The threadsafe style starts the test program anew for the death test instead of carrying on
    // from a plain fork, which matters when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Payloads run from 0 to 2, so 3 is the first one refused. The null argument does no harm
    // because the process must stop before drawing, with this message as the last line of its
    // output.
    EXPECT_DEATH(weed().draw(3, nullptr, rig().shared, rig().upload), "(^|\n)duckweed draw payload above 2\n$");
}

} // namespace
} // namespace pond_render::testing
