/*
 * Checks the vertices, colours and draw items that the food pass makes from a list of pellets. A
 * prepared pellet becomes a disc in the pellet batch, followed directly by its highlight if it has
 * one, and a disc in a separate shadow batch. The tests read those batches back by vertex index,
 * so they rely on this order and on the fixed vertex counts. The draw items and uniform blocks are
 * read from the rig after the same prepare.
 */
#include "allocations.hpp"
#include "creature_support.hpp"

#include "pond_render/passes/basic.hpp"
#include "pond_render/passes/food.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace pond_render::testing {
namespace {

using passes::food::FoodPass;
using passes::food::Payload;
using pond_settings::types::Settings;
using pond_sim::looks::linear_rgb;
using pond_sim::math::Vec2;
using pond_sim::view::PelletView;

// A pellet is a disc of 10 triangles, and a highlight of 8 more while its fade is above 0.5.
constexpr std::size_t disc_vertices = 30;
// The highlight follows its own pellet's disc, so its first vertex is at 30 for the first pellet,
// and the next pellet begins at 54.
constexpr std::size_t highlight_vertices = 24;

// Three different colours, so a batch or block that took the wrong one would fail its comparison.
Settings food_settings() {
    Settings s = default_settings();
    s.koi.food.pellet_color = color(0xc08040);
    s.koi.food.highlight_color = color(0xfff0c0);
    s.koi.shadow.color = color(0x203040);
    return s;
}

PelletView pellet(double x, double y, double radius = 2.0, double fade = 1.0, double spin = 0.0) {
    PelletView p;
    p.position = {x, y};
    p.radius = radius;
    p.fade = fade;
    p.spin = spin;
    return p;
}

pond_sim::view::SimView pond_with(std::vector<PelletView> pellets) {
    auto view = empty_pond(160.0, 90.0);
    view.pellets = std::move(pellets);
    return view;
}

class FoodPassTest : public PassTest<FoodPass> {
protected:
    FoodPass& food() { return pass(); }
};

TEST_F(FoodPassTest, OnlyAFadeAboveOneHalfCarriesAHighlight) {
    const Settings settings = food_settings();
    struct Case {
        double fade;
        std::size_t vertices;
    };
    // The limit itself is tested: exactly 0.5 gives no highlight, 0.51 does. The shadow keeps its
    // 30 vertices at every fade, even at 0.
    for (const auto& [fade, vertices] : {Case{0.0, disc_vertices}, Case{0.5, disc_vertices},
                                         Case{0.51, disc_vertices + highlight_vertices},
                                         Case{1.0, disc_vertices + highlight_vertices}}) {
        prepare(pond_with({pellet(50.0, 40.0, 2.0, fade)}), settings);
        EXPECT_EQ(food().pellets().vertex_count(), vertices) << "fade " << fade;
        EXPECT_EQ(food().shadows().vertex_count(), disc_vertices) << "fade " << fade;
    }
}

TEST_F(FoodPassTest, APelletDimsToFiftyFivePercentAsItFadesButNotItsHighlight) {
    const Settings settings = food_settings();
    const auto pellet_color = linear_rgb(settings.koi.food.pellet_color);
    struct Case {
        double fade;
        double share;
    };
    // The share is 0.55 + 0.45 × fade, so a fade of 0.6 gives 0.55 + 0.27 = 0.82.
    for (const auto& [fade, share] : {Case{0.0, 0.55}, Case{0.6, 0.82}, Case{1.0, 1.0}}) {
        prepare(pond_with({pellet(50.0, 40.0, 2.0, fade)}), settings);
        const auto c = color_at(food().pellets(), 0);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(c[i], share * pellet_color[i], 1e-6) << "fade " << fade;
    }
    prepare(pond_with({pellet(50.0, 40.0, 2.0, 0.6)}), settings);
    // At the same fade of 0.6 the highlight is present and must have its full colour, whereas the
    // disc before it is dimmed.
    EXPECT_EQ(color_at(food().pellets(), disc_vertices), f32(linear_rgb(settings.koi.food.highlight_color)));
}

TEST_F(FoodPassTest, DiscsShadowAndHighlightLieWhereThePelletIs) {
    const Settings settings = food_settings();
    prepare(pond_with({pellet(50.0, 40.0, 2.0)}), settings);
    // Triangle 1 of each fan: the centre, then the rim at angle 0.
    EXPECT_NEAR(vertex_at(food().pellets(), 0).x, 50.0, 1e-5);
    // The difference between vertex 1 and vertex 0 is the radius of a fan. For a pellet of radius
    // 2 these are 2 for the disc, 2.1 for the shadow and 0.84 for the highlight. The shadow is
    // shifted by 1.4 and 2.6, and the highlight by 0.6 and 0.7 the other way.
    EXPECT_NEAR(vertex_at(food().pellets(), 1).x, 52.0, 1e-5);
    EXPECT_NEAR(vertex_at(food().shadows(), 0).x, 51.4, 1e-5);
    EXPECT_NEAR(vertex_at(food().shadows(), 0).y, 42.6, 1e-5);
    EXPECT_NEAR(vertex_at(food().shadows(), 1).x, 51.4 + 2.1, 1e-5);
    EXPECT_NEAR(vertex_at(food().pellets(), disc_vertices).x, 49.4, 1e-5);
    EXPECT_NEAR(vertex_at(food().pellets(), disc_vertices).y, 39.3, 1e-5);
    EXPECT_NEAR(vertex_at(food().pellets(), disc_vertices + 1).x, 49.4 + 0.84, 1e-5);
}

TEST_F(FoodPassTest, PelletsBobOutOfStepWithTheirPhases) {
    const Settings settings = food_settings();
    const double time = 3.0;
    // Both pellets share one position and differ only in spin, which serves as the phase of the
    // bobbing. At 3 s the first is raised by about 0.003 and the second by about 0.174.
    prepare(pond_with({pellet(50.0, 40.0, 2.0, 1.0, 0.0), pellet(50.0, 40.0, 2.0, 1.0, 1.3)}), settings, time);
    const std::size_t second = disc_vertices + highlight_vertices;
    EXPECT_NEAR(vertex_at(food().pellets(), 0).y, 40.0 + 0.18 * std::sin(2.1 * time), 1e-5);
    EXPECT_NEAR(vertex_at(food().pellets(), second).y, 40.0 + 0.18 * std::sin(1.3 + 2.1 * time), 1e-5);
}

TEST_F(FoodPassTest, BothItemsArePushedEvenWithNoPellets) {
    const Settings settings = food_settings();
    prepare(pond_with({}), settings);
    using pass::DrawItem;
    using pass::PassId;
    // The comparison covers the order of the items too: pellets first, then shadows. Both stay in
    // the list with zero vertices, so the number of items does not depend on the food in the pond.
    const std::vector<DrawItem> expected{
        {.payload = 0, .order = -1, .key2 = 28, .key3 = 59, .transparent = 0, .pass = PassId::Food, .layer = 4},
        {.payload = 1, .order = -1, .key2 = 29, .key3 = 60, .transparent = 1, .pass = PassId::Food, .layer = 3},
    };
    EXPECT_EQ(rig().items, expected);
    EXPECT_EQ(food().committed(Payload::Pellets).vertex_count, 0U);
    EXPECT_EQ(food().committed(Payload::Shadows).vertex_count, 0U);
}

TEST_F(FoodPassTest, TheShadowIsTheKoiShadowColourAtAFixedOpacity) {
    Settings settings = food_settings();
    PassRig<FoodPass>& r = rig();
    // A separate pass is built here, because the fixture's own may already have been configured.
    EXPECT_EQ(FoodPass(gpu(), r.shared, r.upload).shadow_color(), (std::array<double, 3>{1.0, 1.0, 1.0}))
        << "white until configured";
    prepare(pond_with({pellet(50.0, 40.0)}), settings);
    const auto shade = linear_rgb(settings.koi.shadow.color);
    EXPECT_EQ(food().shadow_color(), shade);
    const auto shadows = r.block_at<passes::basic::Block>(food().uniform_offset(Payload::Shadows));
    EXPECT_EQ(shadows.color, (std::array<float, 4>{static_cast<float>(shade[0]), static_cast<float>(shade[1]),
                                                   static_cast<float>(shade[2]), 0.32F}));
    // The pellet block is white because the pellet and highlight colours are carried by the
    // vertices. The shadow's colour is in its block instead.
    const auto pellets = r.block_at<passes::basic::Block>(food().uniform_offset(Payload::Pellets));
    EXPECT_EQ(pellets.color, (std::array<float, 4>{1.0F, 1.0F, 1.0F, 1.0F}));

    // The pellet colour follows the settings without a configure.
    settings.koi.food.pellet_color = color(0x00ff00);
    r.prepare(pond_with({pellet(50.0, 40.0)}), settings);
    EXPECT_EQ(color_at(food().pellets(), 0), f32(linear_rgb(settings.koi.food.pellet_color)));
}

TEST_F(FoodPassTest, NinetySixPelletsWithHighlightsFillTheBatchesWithoutAllocating) {
    const Settings settings = food_settings();
    std::vector<PelletView> pellets;
    // A fade of 1 gives each pellet its highlight, so the 96 pellets make 96 × 54 = 5184 vertices,
    // the fullest case for the pellet batch.
    for (std::size_t i = 0; i < 96; ++i) pellets.push_back(pellet(static_cast<double>(i), 40.0, 1.5, 1.0, 0.1 * i));
    const auto view = pond_with(pellets);
    // This first prepare may allocate while the storage grows; the one counted below must manage
    // with what is already there.
    prepare(view, settings);
    std::size_t allocations = 0;
    {
        // The count is taken within its own scope, so whatever the test library allocates in the
        // checks afterwards is left out.
        const AllocationCounter counter;
        rig().prepare(view, settings, 2.0);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(food().pellets().positions.size(), passes::food::batch_limit);
    EXPECT_EQ(food().shadows().vertex_count(), 96U * disc_vertices);
}

TEST_F(FoodPassTest, DrawingAnUnknownPayloadStops) {
    // This style runs the test again in a fresh process rather than continuing in a plain fork,
    // which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The payloads are 0 and 1, so 2 is the first one out of range. The null encoder is harmless
    // only because the check must stop the process before drawing. The pattern requires the
    // message to be the last line printed.
    EXPECT_DEATH(food().draw(2, nullptr, rig().shared, rig().upload), "(^|\n)food draw payload above 1\n$");
}

} // namespace
} // namespace pond_render::testing
