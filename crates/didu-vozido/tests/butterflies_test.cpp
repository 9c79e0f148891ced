/*
 * Prepares small ponds of butterflies with known measures and compares the vertices, colours, draw
 * items and uniform values that come out with figures worked out by hand. A test builds settings
 * and views with the helpers, calls prepare, and then reads the shadow, butterfly and antenna
 * buffers, so prepare has to come before the reads. The vertex numbers in the expectations depend
 * on the order in which the pass emits its parts.
 */
#include "allocations.hpp"
#include "creature_support.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/butterflies.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

namespace pond_render::testing {
namespace {

using passes::butterflies::ButterflyPass;
using passes::butterflies::Payload;
using pond_settings::types::ButterflyPalette;
using pond_settings::types::Settings;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;
using pond_sim::view::ButterflyView;

// Per butterfly: 12 vertices of shadow, 66 of wings, body, head and spots, 4 of antennae.
constexpr std::size_t shadow_vertices = 12;
// Wings start at vertex 0, the body at 12, the head at 18 and the spots at 36. The tests read by
// these numbers, so moving a part breaks them even if the total stays 66.
constexpr std::size_t butterfly_vertices = 66;
constexpr std::size_t antenna_vertices = 4;

ButterflyPalette butterfly_palette(std::uint32_t wing, std::uint32_t light, std::uint32_t accent,
                                   std::uint32_t body) {
    ButterflyPalette p;
    p.wing = color(wing);
    p.wing_light = color(light);
    p.accent = color(accent);
    p.body = color(body);
    return p;
}

// Round measures keep the expected positions easy to work out: h is 6 and the wing width 5. Three
// palettes let a test wrap an index around the list.
Settings butterfly_settings() {
    Settings s = default_settings();
    auto& b = s.butterflies;
    b.wing_length = 6.0;
    b.wing_width = 5.0;
    b.body_length = 4.0;
    b.body_width = 0.6;
    b.head_radius = 0.9;
    b.wing_spot_radius = 0.8;
    b.shadow.color = color(0x102018);
    b.shadow.opacity = 0.25;
    b.shadow.offset = {6.0, 9.0};
    b.shadow.scale = 0.9;
    b.palettes = {butterfly_palette(0xe08020, 0xf0c060, 0x202020, 0x302010),
                  butterfly_palette(0x2040e0, 0x80a0f0, 0xffffff, 0x101010),
                  butterfly_palette(0xf0f0f0, 0xffffe0, 0xff8000, 0x404040)};
    return s;
}

// The default velocity points along +x, so forward is (1, 0) and sideways (0, 1), and expectations
// are plain sums on x and y. Both positions are equal, which makes the frame's alpha irrelevant
// unless a test changes prev_pos.
ButterflyView butterfly_at(double x, double y, Vec2 vel = {3.0, 0.0}, std::string mode = "wander",
                           std::size_t palette = 0, double phase = 0.0) {
    ButterflyView b;
    b.mode = std::move(mode);
    b.prev_pos = b.pos = {x, y};
    b.vel = vel;
    b.flap_speed = 10.0;
    b.phase = phase;
    b.palette = palette;
    return b;
}

pond_sim::view::SimView pond_with(std::vector<ButterflyView> butterflies) {
    auto view = empty_pond(480.0, 270.0);
    view.butterflies = std::move(butterflies);
    return view;
}

class ButterflyPassTest : public PassTest<ButterflyPass> {};

void expect_at(Vec2 actual, Vec2 expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4);
    EXPECT_NEAR(actual.y, expected.y, 1e-4);
}

TEST_F(ButterflyPassTest, ARestingButterflySpreadsItsWingsHalfWithoutFlapping) {
    const Settings settings = butterfly_settings();
    for (const double time : {0.0, 0.37, 1.9}) {
        prepare(pond_with({butterfly_at(100.0, 50.0, {3.0, 0.0}, "rest")}), settings, time);
        // tip− = c − l s + 0.42 h f with l = 0.424 × 5, s = +y.
        const double l = 0.424 * 5.0;
        // That is (102.52, 47.88) at all three times; a spread that followed the time would miss
        // it.
        expect_at(vertex_at(pass().butterflies(), 1), {100.0 + 0.42 * 6.0, 50.0 - l});
        // The first spot moves in with the spread: around c − 0.68 l s − 0.08 h f.
        expect_at(vertex_at(pass().butterflies(), 36), {100.0 - 0.48, 50.0 - 0.68 * l});
    }
}

TEST_F(ButterflyPassTest, AFlyingButterflyFlapsBetweenHalfAndFullSpread) {
    const Settings settings = butterfly_settings();
    struct Case {
        double time; // flap rate 10, phase 0
        double spread;
    };
    // At these times the spread is 0.28 + 0.72 × (0.3 + 0.7 sin(10 t)): 0.496 at 0, 1 at π/20
    // where the sine peaks, and about 0.920 at 0.1.
    for (const auto& [time, spread] :
         {Case{0.0, 0.28 + 0.72 * 0.3}, Case{std::numbers::pi / 20.0, 1.0}, Case{0.1, 0.28 + 0.72 * (0.3 + 0.7 * std::sin(1.0))}}) {
        prepare(pond_with({butterfly_at(100.0, 50.0)}), settings, time);
        EXPECT_NEAR(50.0 - vertex_at(pass().butterflies(), 1).y, spread * 5.0, 1e-5) << "time " << time;
    }
}

TEST_F(ButterflyPassTest, AHoveringButterflyFacesItsPhaseAngle) {
    const Settings settings = butterfly_settings();
    const double phase = 2.0;
    // The speed 0.00005 is too small to give a heading, so the phase serves as the angle. Along
    // the velocity the root would be at (101.2, 50); with phase 2 it is near (99.50, 51.09).
    prepare(pond_with({butterfly_at(100.0, 50.0, {0.00005, 0.0}, "rest", 0, phase)}), settings);
    // The wing root lies 0.2 h ahead along (cos φ, sin φ).
    expect_at(vertex_at(pass().butterflies(), 0), {100.0 + 1.2 * std::cos(phase), 50.0 + 1.2 * std::sin(phase)});
}

TEST_F(ButterflyPassTest, ColoursComeFromThePaletteIndexModuloTheList) {
    const Settings settings = butterfly_settings();
    prepare(pond_with({butterfly_at(100.0, 50.0, {3.0, 0.0}, "wander", 5)}), settings);
    const auto& p = pass().palettes()[2];
    EXPECT_EQ(p.wing, linear_rgb(settings.butterflies.palettes[2].wing));
    const auto& b = pass().butterflies();
    EXPECT_EQ(color_at(b, 0), f32(p.wing_light)); // front outer half
    EXPECT_EQ(color_at(b, 3), f32(p.wing));       // rear half
    EXPECT_EQ(color_at(b, 12), f32(p.body));      // body
    EXPECT_EQ(color_at(b, 18), f32(p.body));      // head
    EXPECT_EQ(color_at(b, 36), f32(p.accent));    // spots
    EXPECT_EQ(color_at(pass().antennae(), 0), f32(p.body));
}

TEST_F(ButterflyPassTest, TheShadowIsTheScaledWingsAtTheOffsetAndTheAntennaeAreFixedInLength) {
    const Settings settings = butterfly_settings();
    prepare(pond_with({butterfly_at(100.0, 50.0, {3.0, 0.0}, "rest")}), settings);
    // The shadow's wing root: c + offset + 0.2 × h × scale along f.
    expect_at(vertex_at(pass().shadows(), 0), {106.0 + 0.2 * 6.0 * 0.9, 59.0});
    // The scale shrinks length and width alike, 6 to 5.4 and 5 to 4.5, while the offset (6, 9) is
    // added unscaled: (108.268, 57.092).
    expect_at(vertex_at(pass().shadows(), 1), {106.0 + 0.42 * 5.4, 59.0 - 0.424 * 5.0 * 0.9});
    // Antenna base: front + 0.4 × head radius; tips 2 ahead and 0.95 aside.
    const double base = 100.0 + 0.58 * 4.0 + 0.4 * 0.9;
    expect_at(vertex_at(pass().antennae(), 0), {base, 50.0});
    expect_at(vertex_at(pass().antennae(), 1), {base + 2.0, 49.05});
    expect_at(vertex_at(pass().antennae(), 3), {base + 2.0, 50.95});
    EXPECT_EQ(pass().shadow_color(), linear_rgb(settings.butterflies.shadow.color));
    const auto shade = pass().shadow_color();
    const auto block = rig().block_at<passes::basic::Block>(pass().uniform_offset(Payload::Shadows));
    EXPECT_EQ(block.color, (std::array<float, 4>{static_cast<float>(shade[0]), static_cast<float>(shade[1]),
                                                 static_cast<float>(shade[2]), 0.25F}));
}

TEST_F(ButterflyPassTest, ButterfliesBeyondFortyOneLoseTheirGeometryInWholeTriangles) {
    const Settings settings = butterfly_settings();
    std::vector<ButterflyView> many;
    for (std::size_t i = 0; i < 50; ++i) {
        many.push_back(butterfly_at(10.0 + 9.0 * static_cast<double>(i), 100.0, {1.0, 1.0}, "wander", i));
    }
    prepare(pond_with(many), settings, 0.4);
    // 8192 floats leave 2730 vertices: 41 whole butterflies and 24 whole
    // triangles of the 42nd.
    EXPECT_EQ(pass().butterflies().vertex_count(), 2730U);
    EXPECT_EQ(pass().butterflies().vertex_count() % 3, 0U);
    // 41 × 66 = 2706, and 24 more make 2730: the last butterfly keeps its wings, its body and the
    // first 6 vertices of its head.
    EXPECT_EQ(pass().butterflies().vertex_count(), 41U * butterfly_vertices + 24U);
    // Their shadows and antennae are all drawn.
    EXPECT_EQ(pass().shadows().vertex_count(), 50U * shadow_vertices);
    EXPECT_EQ(pass().antennae().vertex_count(), 50U * antenna_vertices);
}

TEST_F(ButterflyPassTest, WithoutPalettesNothingIsDrawnButTheThreeItemsArePushed) {
    Settings settings = butterfly_settings();
    // An index modulo an empty list has no value, so the pass must leave out the geometry but
    // still push its items.
    settings.butterflies.palettes.clear();
    prepare(pond_with({butterfly_at(100.0, 50.0)}), settings);
    EXPECT_EQ(pass().shadows().vertex_count() + pass().butterflies().vertex_count() +
                  pass().antennae().vertex_count(),
              0U);
    using pass::DrawItem;
    using pass::PassId;
    const std::vector<DrawItem> expected{
        {.payload = 0, .order = 4, .key2 = 11, .key3 = 37, .transparent = 1, .pass = PassId::Butterfly, .layer = 3},
        {.payload = 1, .order = 10, .key2 = 12, .key3 = 38, .transparent = 0, .pass = PassId::Butterfly, .layer = 4},
        {.payload = 2, .order = 11, .key2 = 13, .key3 = 39, .transparent = 0, .pass = PassId::Butterfly, .layer = 4},
    };
    EXPECT_EQ(rig().items, expected);
}

TEST_F(ButterflyPassTest, TheButterflyIsInterpolatedWithTheFramesAlpha) {
    const Settings settings = butterfly_settings();
    ButterflyView b = butterfly_at(100.0, 50.0, {3.0, 0.0}, "rest");
    // At alpha 0.25 the position is 90 + 0.25 × 10 = 92.5 and 40 + 0.25 × 10 = 42.5; the wing root
    // lies 0.2 × 6 = 1.2 further ahead.
    b.prev_pos = {90.0, 40.0};
    prepare(pond_with({b}), settings, 0.0, 0.25);
    expect_at(vertex_at(pass().butterflies(), 0), {92.5 + 1.2, 42.5});
}

TEST_F(ButterflyPassTest, PreparingAFrameAllocatesNothing) {
    const Settings settings = butterfly_settings();
    std::vector<ButterflyView> many;
    for (std::size_t i = 0; i < 50; ++i) many.push_back(butterfly_at(static_cast<double>(i), 100.0));
    const auto view = pond_with(many);
    // This first frame may allocate while buffers grow; only the second is counted. Fifty
    // butterflies also exceed the butterfly buffer, so cutting the geometry is covered too.
    prepare(view, settings);
    std::size_t allocations = 0;
    {
        // The count is taken before the expectation runs, so that allocations of the test library
        // stay out of it.
        const AllocationCounter counter;
        rig().prepare(view, settings, 1.0, 0.5);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
}

TEST_F(ButterflyPassTest, DrawingAnUnknownPayloadStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // 3 is the first payload above the three that exist. The regex wants the message as the last
    // line of the output, so a crash on the null pointer would not pass for the intended stop.
    EXPECT_DEATH(pass().draw(3, nullptr, rig().shared, rig().upload), "(^|\n)butterfly draw payload above 2\n$");
}

} // namespace
} // namespace pond_render::testing
