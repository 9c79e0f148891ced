/*
 * Checks the triangles the tiny fish pass writes for each fish into its three batches of shadows,
 * bodies and details, and the draw items and uniform blocks it adds to the frame. A test builds
 * fish views, hands them to prepare with its settings and reads single vertices back by index, so
 * the expected numbers depend on the fixed order of vertices within a fish. The usual fish is 10
 * long and 3 wide at (100, 50), heading along +x, so its points can be worked out by hand. Drawing
 * is tried only with a payload that must stop the program.
 */
#include "allocations.hpp"
#include "creature_support.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/tiny_fish.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace pond_render::testing {
namespace {

using passes::tiny_fish::Payload;
using passes::tiny_fish::TinyFishPass;
using pond_settings::types::Settings;
using pond_settings::types::TinyFishPalette;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;
using pond_sim::view::TinyFishView;

// Per fish: 24 shadow vertices, 30 body vertices, 6 detail vertices and 6 more with eyes.
constexpr std::size_t shadow_vertices = 24;
// Fish n, counted from 0, starts at n times these counts, which is how the tests find one fish in
// a batch.
constexpr std::size_t body_vertices = 30;

TinyFishPalette fish_palette(std::uint32_t body, std::uint32_t light, std::uint32_t accent, std::uint32_t fin,
                             std::uint32_t eye) {
    TinyFishPalette p;
    p.body = color(body);
    p.light = color(light);
    p.accent = color(accent);
    p.fin = color(fin);
    p.eye = color(eye);
    return p;
}

Settings fish_settings() {
    Settings s = default_settings();
    auto& t = s.tiny_fish;
    t.visible_school_count = 4.0;
    t.tail_length_scale = 0.5;
    t.tail_width_scale = 0.6;
    t.fin_reach_scale = 1.2;
    t.eye_radius = 0.5;
    t.shadow.offset = {2.0, 3.0};
    t.shadow.opacity = 0.3;
    t.shadow.color = color(0x102030);
    t.palettes = {fish_palette(0x808080, 0xc0c0c0, 0xff0000, 0x00ff00, 0x000000),
                  fish_palette(0x204060, 0x6080a0, 0xa0a000, 0x00a0a0, 0x101010),
                  fish_palette(0x402000, 0x804000, 0x0000ff, 0xff00ff, 0x202020)};
    return s;
}

// A fish at rest at (x, y) swimming with `vel`, 10 long and 3 wide.
TinyFishView fish_at(double x, double y, Vec2 vel = {2.0, 0.0}, std::size_t school = 0, std::size_t palette = 0) {
    TinyFishView f;
    // Both states are equal, so alpha has no effect on the fish until a test sets the prev_ fields
    // itself.
    f.prev_pos = f.pos = {x, y};
    f.prev_vel = f.vel = vel;
    f.school = school;
    f.palette = palette;
    f.length = 10.0;
    f.width = 3.0;
    return f;
}

pond_sim::view::SimView pond_with(std::vector<TinyFishView> fish) {
    auto view = empty_pond(480.0, 270.0);
    view.tiny_fish = std::move(fish);
    return view;
}

class TinyFishPassTest : public PassTest<TinyFishPass> {
protected:
    TinyFishPass& fish() { return pass(); }
};

void expect_at(Vec2 actual, Vec2 expected) {
    // Vertices are floats, which near x = 400 lie about 3e-5 apart; 1e-4 leaves room for that
    // rounding.
    EXPECT_NEAR(actual.x, expected.x, 1e-4);
    EXPECT_NEAR(actual.y, expected.y, 1e-4);
}

TEST_F(TinyFishPassTest, PalettesAreLinearColoursInListOrder) {
    const Settings settings = fish_settings();
    fish().configure(gpu(), settings);
    ASSERT_EQ(fish().palettes().size(), 3U);
    const auto& p = settings.tiny_fish.palettes[1];
    EXPECT_EQ(fish().palettes()[1].body, linear_rgb(p.body));
    EXPECT_EQ(fish().palettes()[1].light, linear_rgb(p.light));
    EXPECT_EQ(fish().palettes()[1].accent, linear_rgb(p.accent));
    EXPECT_EQ(fish().palettes()[1].fin, linear_rgb(p.fin));
    EXPECT_EQ(fish().palettes()[1].eye, linear_rgb(p.eye));
}

TEST_F(TinyFishPassTest, APaletteIndexWrapsAroundThePaletteList) {
    const Settings settings = fish_settings();
    prepare(pond_with({fish_at(100.0, 100.0, {2.0, 0.0}, 0, 7)}), settings);
    const auto& palette = fish().palettes()[1]; // 7 mod 3
    // Head in the light colour, body in the body colour, tail in the fin colour.
    EXPECT_EQ(color_at(fish().bodies(), 0), f32(palette.light));
    EXPECT_EQ(color_at(fish().bodies(), 6), f32(palette.body));
    EXPECT_EQ(color_at(fish().bodies(), 18), f32(palette.fin));
    EXPECT_EQ(color_at(fish().details(), 0), f32(palette.accent));
    EXPECT_EQ(color_at(fish().details(), 6), f32(palette.eye));
}

TEST_F(TinyFishPassTest, AFishWithZeroVelocityFacesPlusX) {
    const Settings settings = fish_settings();
    // The second velocity has a speed of about 0.000099. It has to count as standing still, or the
    // fish would face along the diagonal.
    for (const Vec2 vel : {Vec2{0.0, 0.0}, Vec2{0.00007, 0.00007}}) {
        prepare(pond_with({fish_at(100.0, 50.0, vel)}), settings);
        // The first vertex is the snout, half a length ahead; the shoulders lie across y.
        expect_at(vertex_at(fish().bodies(), 0), {105.0, 50.0});
        // The shoulder lies 1.6 ahead of the centre and one width, 3, to the side.
        expect_at(vertex_at(fish().bodies(), 1), {101.6, 53.0});
        // The body's snout at (105, 50) moved by the shadow offset (2, 3).
        expect_at(vertex_at(fish().shadows(), 0), {107.0, 53.0});
    }
}

TEST_F(TinyFishPassTest, TheFishIsInterpolatedWithTheFramesAlpha) {
    const Settings settings = fish_settings();
    TinyFishView f = fish_at(100.0, 50.0, {0.0, 4.0});
    f.prev_pos = {90.0, 50.0};
    f.prev_vel = {4.0, 0.0};
    prepare(pond_with({f}), settings, 0.0, 0.5);
    // Halfway: at (95, 50), heading along the diagonal.
    const double k = 5.0 / std::sqrt(2.0);
    // The mean of (4, 0) and (0, 4) is (2, 2); only its direction counts, so the snout lies 5 / √2
    // = 3.54 ahead on each axis, at (98.54, 53.54).
    expect_at(vertex_at(fish().bodies(), 0), {95.0 + k, 50.0 + k});
    // Alpha is clamped to 1.
    prepare(pond_with({f}), settings, 0.0, 3.0);
    // Unclamped, an alpha of 3 would carry the fish to x = 120.
    expect_at(vertex_at(fish().bodies(), 0), {100.0, 55.0});
}

TEST_F(TinyFishPassTest, AQuarterTurnOfTheTailPhaseMovesTheTipsAndTheNotchAcross) {
    const Settings settings = fish_settings();
    TinyFishView still = fish_at(100.0, 50.0);
    TinyFishView turned = still;
    // The sine is 1 at π / 2, the widest sway. Both phases are set, so interpolating between them
    // changes nothing.
    turned.prev_tail_phase = turned.tail_phase = std::numbers::pi / 2.0;
    prepare(pond_with({still}), settings);
    // A copy, since the next prepare refills the pass's own batch.
    const batch::Batch before = fish().bodies();
    prepare(pond_with({turned}), settings);
    // Tail triangles: (P6, P7, P9) at 18 … 20, (P6, P9, P8) at 21 … 23; s is +y.
    const double sway = 0.44 * 3.0;
    // Both tips move by the full sway, 0.44 × 3 = 1.32.
    for (const std::size_t tip : {19U, 23U}) {
        EXPECT_NEAR(vertex_at(fish().bodies(), tip).y - vertex_at(before, tip).y, sway, 1e-5);
    }
    // The notch between the tips follows with 0.44 of their sway, about 0.58.
    EXPECT_NEAR(vertex_at(fish().bodies(), 20).y - vertex_at(before, 20).y, 0.44 * sway, 1e-5);
    EXPECT_NEAR(vertex_at(fish().bodies(), 18).y - vertex_at(before, 18).y, 0.0, 1e-6) << "the root stays";
}

TEST_F(TinyFishPassTest, WithoutTailLengthTheTailCollapsesOntoItsRootAcross) {
    Settings settings = fish_settings();
    settings.tiny_fish.tail_length_scale = 0.0;
    prepare(pond_with({fish_at(100.0, 50.0)}), settings);
    // With no length the tail points share the root's x, 4.4 behind the centre; they may still
    // spread along y.
    for (std::size_t v = 18; v < 24; ++v) EXPECT_NEAR(vertex_at(fish().bodies(), v).x, 95.6, 1e-4) << v;
}

TEST_F(TinyFishPassTest, DetailVerticesPerFishFollowTheEyeRadius) {
    Settings settings = fish_settings();
    const auto view = pond_with({fish_at(100.0, 50.0), fish_at(200.0, 50.0)});
    prepare(view, settings);
    EXPECT_EQ(fish().details().vertex_count(), 2U * 12U);
    EXPECT_EQ(fish().shadows().vertex_count(), 2U * shadow_vertices);
    EXPECT_EQ(fish().bodies().vertex_count(), 2U * body_vertices);
    // Radius 0 leaves out the eyes' six vertices per fish instead of adding empty triangles; the
    // accents stay.
    settings.tiny_fish.eye_radius = 0.0;
    prepare(view, settings);
    EXPECT_EQ(fish().details().vertex_count(), 2U * 6U);
}

TEST_F(TinyFishPassTest, TheEyesSitOnBothSidesOfTheHead) {
    const Settings settings = fish_settings();
    prepare(pond_with({fish_at(100.0, 50.0)}), settings);
    // e = 1.354 × 0.5; the first eye on −s (up), its first vertex ahead by e.
    const double e = 1.354 * 0.5;
    // The eyes sit 3.1 ahead and 1.74 to either side. With e = 0.677 the first vertex of each is
    // at x = 103.777; an eye is one triangle, hence the indices 6 and 9.
    expect_at(vertex_at(fish().details(), 6), {103.1 + e, 50.0 - 1.74});
    expect_at(vertex_at(fish().details(), 9), {103.1 + e, 50.0 + 1.74});
}

TEST_F(TinyFishPassTest, FishOfSchoolsAtOrBeyondTheVisibleCountAreNotDrawn) {
    Settings settings = fish_settings();
    // The school index is compared with the count as it is, without rounding down: 0 and 1 are
    // below 1.5, 2 is not.
    settings.tiny_fish.visible_school_count = 1.5;
    prepare(pond_with({fish_at(10.0, 10.0, {1.0, 0.0}, 0), fish_at(20.0, 10.0, {1.0, 0.0}, 1),
                       fish_at(30.0, 10.0, {1.0, 0.0}, 2)}),
            settings);
    EXPECT_EQ(fish().bodies().vertex_count(), 2U * body_vertices);
    // No index is below NaN, so no fish is drawn.
    settings.tiny_fish.visible_school_count = std::numeric_limits<double>::quiet_NaN();
    prepare(pond_with({fish_at(10.0, 10.0)}), settings);
    EXPECT_EQ(fish().bodies().vertex_count(), 0U);
}

TEST_F(TinyFishPassTest, FourHundredFishFillTheShadowsDuringFish228AndTheBodiesDuringFish365) {
    const Settings settings = fish_settings();
    std::vector<TinyFishView> school;
    for (std::size_t i = 0; i < 400; ++i) {
        school.push_back(fish_at(10.0 + static_cast<double>(i % 40) * 11.0, 10.0 + static_cast<double>(i / 40) * 20.0,
                               {1.0, 0.0}, i % 4, i));
    }
    // A batch is cut off at its own vertex limit and not between two fish. At three floats a
    // vertex, 16383 floats are 5461 vertices = 227 × 24 + 13, and 32766 are 10922 = 364 × 30 + 2.
    // Fish past the shadow limit still get a body while there is room.
    prepare(pond_with(school), settings);
    // 227 whole shadows, then 13 vertices of fish 228: 16383 floats.
    EXPECT_EQ(fish().shadows().positions.size(), 16383U);
    expect_at(vertex_at(fish().shadows(), 227 * shadow_vertices), {school[227].pos.x + 7.0, school[227].pos.y + 3.0});
    // 364 whole bodies, then 2 vertices of fish 365.
    EXPECT_EQ(fish().bodies().positions.size(), 32766U);
    EXPECT_EQ(fish().bodies().colors->size(), 32766U);
    expect_at(vertex_at(fish().bodies(), 364 * body_vertices), {school[364].pos.x + 5.0, school[364].pos.y});
    // The details hold all 400.
    EXPECT_EQ(fish().details().vertex_count(), 400U * 12U);
    EXPECT_EQ(fish().committed(Payload::Shadows).vertex_count, 5461U);
    EXPECT_EQ(fish().committed(Payload::Bodies).vertex_count, 10922U);
}

TEST_F(TinyFishPassTest, AnEmptyPaletteListDrawsNoFishButPushesTheThreeItems) {
    Settings settings = fish_settings();
    // An index cannot wrap around a list of length 0, so the fish are skipped while the items are
    // still pushed with nothing to draw.
    settings.tiny_fish.palettes.clear();
    prepare(pond_with({fish_at(100.0, 50.0)}), settings);
    EXPECT_EQ(fish().shadows().vertex_count() + fish().bodies().vertex_count() + fish().details().vertex_count(),
              0U);
    EXPECT_EQ(rig().items.size(), 3U);
}

TEST_F(TinyFishPassTest, PushesItsThreeItemsAndBlocksEveryFrame) {
    const Settings settings = fish_settings();
    // The pond holds no fish, so the items and blocks cannot depend on any being there.
    prepare(empty_pond(480.0, 270.0), settings);
    using pass::DrawItem;
    using pass::PassId;
    const std::vector<DrawItem> expected{
        {.payload = 0, .order = 1, .key2 = 3, .key3 = 20, .transparent = 1, .pass = PassId::TinyFish, .layer = 0},
        {.payload = 1, .order = 4, .key2 = 4, .key3 = 21, .transparent = 0, .pass = PassId::TinyFish, .layer = 2},
        {.payload = 2, .order = 5, .key2 = 4, .key3 = 22, .transparent = 0, .pass = PassId::TinyFish, .layer = 2},
    };
    EXPECT_EQ(rig().items, expected);
    const auto shade = linear_rgb(settings.tiny_fish.shadow.color);
    const auto shadow = rig().block_at<passes::basic::Block>(fish().uniform_offset(Payload::Shadows));
    // The colour is turned linear, while the opacity of 0.3 goes into alpha unchanged.
    EXPECT_EQ(shadow.color, (std::array<float, 4>{static_cast<float>(shade[0]), static_cast<float>(shade[1]),
                                                  static_cast<float>(shade[2]), 0.3F}));
    const auto body = rig().block_at<passes::basic::Block>(fish().uniform_offset(Payload::Bodies));
    EXPECT_EQ(body.color, (std::array<float, 4>{1.0F, 1.0F, 1.0F, 1.0F}));
    // Details share the bodies' white block, so the three items need only two blocks.
    EXPECT_EQ(fish().uniform_offset(Payload::Details), fish().uniform_offset(Payload::Bodies));
    // The GPU accepts a dynamic uniform offset only at a multiple of its alignment.
    EXPECT_EQ(fish().uniform_offset(Payload::Shadows) % rig().upload.uniform_alignment(), 0U);
}

TEST_F(TinyFishPassTest, PreparingAFrameAllocatesNothing) {
    const Settings settings = fish_settings();
    std::vector<TinyFishView> school;
    for (std::size_t i = 0; i < 400; ++i) school.push_back(fish_at(static_cast<double>(i), 40.0, {1.0, 1.0}, i % 4, i));
    const auto view = pond_with(school);
    // The first frame may allocate. 400 fish fill the shadow and body batches to their limits, so
    // the storage of those two is then as large as it gets.
    prepare(view, settings);
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        rig().prepare(view, settings, 1.0, 0.5);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
}

TEST_F(TinyFishPassTest, DrawingAnUnknownPayloadStops) {
    // Runs the check in a freshly started copy of the test program. Payload 3 is one past the
    // details, and the program has to stop before it touches the null encoder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(fish().draw(3, nullptr, rig().shared, rig().upload), "(^|\n)tiny fish draw payload above 2\n$");
}

} // namespace
} // namespace pond_render::testing
