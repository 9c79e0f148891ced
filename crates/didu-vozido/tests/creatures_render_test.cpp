// The small-creature passes drawn through the whole renderer: each changes
// the frame only where its creature and its shadow lie, give or take the
// water's wobble of the underwater image.

#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/renderer.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using pond_settings::types::Settings;
using pond_sim::math::Vec2;

constexpr std::uint32_t pond_width = 160;
constexpr std::uint32_t pond_height = 90;
constexpr double frame_time = 3.0;
// How far the water's wobble and the rasteriser may carry a changed pixel
// beyond a footprint.
constexpr double margin = 2.0;

// A disc that a creature or its shadow may cover.
struct Footprint {
    Vec2 centre;
    double radius;
};

class CreatureFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        renderer_.emplace(renderer::Renderer::build(fresh_gpu(), WGPUTextureFormat_BGRA8Unorm));
        output_.emplace(renderer_->gpu().device(), "test output", pond_width, pond_height,
                        WGPUTextureFormat_BGRA8Unorm);
    }
    void TearDown() override {
        if (renderer_) {
            EXPECT_EQ(renderer_->gpu().error_count(), 0U) << "GPU errors";
        }
    }

    // One frame of `view` under `settings`, row 0 the pond's top.
    Pixels frame(const pond_sim::view::SimView& view, const Settings& settings) {
        renderer_->set_settings(settings);
        auto prepared = renderer_->prepare(view, RenderMode::Full, frame_time, 1.0);
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().text());
        renderer_->submit_to(output_->view.get());
        return read_back(renderer_->gpu(), *output_);
    }

    // Every pixel that differs between the two frames lies within `margin`
    // of a footprint, and some pixels differ.
    static void expect_changes_within(const Pixels& before, const Pixels& after,
                                      const std::vector<Footprint>& footprints) {
        std::size_t changed = 0;
        for (std::uint32_t row = 0; row < pond_height; ++row) {
            for (std::uint32_t x = 0; x < pond_width; ++x) {
                if (before.at(x, row) == after.at(x, row)) continue;
                ++changed;
                const Vec2 p{x + 0.5, row + 0.5};
                bool inside = false;
                for (const auto& f : footprints) {
                    inside = inside || std::hypot(p.x - f.centre.x, p.y - f.centre.y) <= f.radius + margin;
                }
                EXPECT_TRUE(inside) << "pixel (" << x << ", " << row << ") changed";
            }
        }
        EXPECT_GT(changed, 20U);
    }

    static pond_sim::view::SimView pond() { return empty_pond(pond_width, pond_height); }

private:
    std::optional<renderer::Renderer> renderer_;
    std::optional<gpu::Target> output_;
};

TEST_F(CreatureFrameTest, ATinyFishChangesOnlyItsBodyAndShadow) {
    Settings settings = bare_settings();
    auto& t = settings.tiny_fish;
    t.visible_school_count = 1.0;
    t.tail_length_scale = 0.5;
    t.tail_width_scale = 0.8;
    t.fin_reach_scale = 1.2;
    t.shadow.offset = {12.0, 18.0};
    t.shadow.opacity = 0.6;
    ASSERT_FALSE(t.palettes.empty());
    const Pixels before = frame(pond(), settings);

    pond_sim::view::TinyFishView fish;
    fish.prev_pos = fish.pos = {70.0, 40.0};
    fish.prev_vel = fish.vel = {3.0, 1.0};
    fish.length = 14.0;
    fish.width = 4.0;
    fish.prev_tail_phase = fish.tail_phase = 1.0;
    auto view = pond();
    view.tiny_fish = {fish};
    const Pixels after = frame(view, settings);
    // From the centre: the tail tips reach 0.44 L + T back and H + |S| aside.
    const double reach = std::hypot(0.44 * 14.0 + 7.0, 0.8 * 4.0 + 0.44 * 4.0);
    expect_changes_within(before, after, {{{70.0, 40.0}, reach}, {{82.0, 58.0}, reach}});
}

TEST_F(CreatureFrameTest, APelletChangesOnlyItsDiscAndShadow) {
    const Settings settings = bare_settings();
    const Pixels before = frame(pond(), settings);
    pond_sim::view::PelletView pellet;
    pellet.position = {60.0, 40.0};
    pellet.radius = 3.0;
    pellet.fade = 1.0;
    pellet.spin = 0.4;
    auto view = pond();
    view.pellets = {pellet};
    const Pixels after = frame(view, settings);
    expect_changes_within(before, after, {{{60.0, 40.0}, 3.0 + 0.18}, {{62.1, 43.9}, 1.05 * 3.0 + 0.18}});
}

TEST_F(CreatureFrameTest, AButterflyChangesOnlyItsWingsBodyAntennaeAndShadow) {
    Settings settings = bare_settings();
    auto& b = settings.butterflies;
    b.wing_length = 6.0;
    b.wing_width = 5.0;
    b.body_length = 4.0;
    b.body_width = 0.6;
    b.head_radius = 0.9;
    b.wing_spot_radius = 0.8;
    b.shadow.offset = {8.0, 12.0};
    b.shadow.scale = 0.9;
    b.shadow.opacity = 0.5;
    ASSERT_FALSE(b.palettes.empty());
    const Pixels before = frame(pond(), settings);
    pond_sim::view::ButterflyView butterfly;
    butterfly.mode = "wander";
    butterfly.prev_pos = butterfly.pos = {100.0, 40.0};
    butterfly.vel = {-2.0, 1.0};
    butterfly.flap_speed = 9.0;
    auto view = pond();
    view.butterflies = {butterfly};
    const Pixels after = frame(view, settings);
    // The wing tips lie furthest out: l aside and 0.42 h ahead; the antennae
    // reach 0.58 × 4 + 0.4 × 0.9 + 2 ahead.
    const double reach = std::hypot(5.0, 0.42 * 6.0);
    expect_changes_within(before, after, {{{100.0, 40.0}, std::fmax(reach, 0.58 * 4.0 + 0.36 + 2.0 + 1.0)},
                                          {{108.0, 52.0}, 0.9 * reach}});
}

TEST_F(CreatureFrameTest, ADuckweedPatchChangesOnlyItsLeavesAndShadow) {
    Settings settings = bare_settings();
    auto& d = settings.duckweed;
    d.visible_patch_count = 1.0;
    d.minimum_leaf_radius = 1.2;
    d.maximum_leaf_radius = 2.0;
    d.pair_chance = 0.5;
    d.drift_x = 0.0;
    d.drift_y = 0.0;
    d.shadow.offset = {2.0, 3.0};
    d.shadow.opacity = 0.5;
    d.ripple_response.enabled = false;
    ASSERT_FALSE(d.palettes.empty());
    const Pixels before = frame(pond(), settings);
    pond_settings::types::DuckweedPatch patch;
    // (240, 135) of the design grid is the middle of the pond.
    patch.x = 240.0;
    patch.y = 135.0;
    patch.radius = 10.0;
    patch.count = 30.0;
    patch.phase = 0.5;
    settings.duckweed_patches = {patch};
    const Pixels after = frame(pond(), settings);
    // Leaf centres lie within the patch radius; a pair reaches 2.64 leaf
    // radii beyond.
    const double reach = 10.0 + 2.64 * 2.0;
    expect_changes_within(before, after, {{{80.0, 45.0}, reach}, {{82.0, 48.0}, reach}});
}

TEST_F(CreatureFrameTest, ARipplePushesDuckweedLeavesOnlyWhenItsKindWeighsSomething) {
    Settings settings = bare_settings();
    auto& d = settings.duckweed;
    d.visible_patch_count = 1.0;
    d.drift_x = 0.0;
    d.drift_y = 0.0;
    d.minimum_leaf_radius = 1.2;
    d.maximum_leaf_radius = 2.0;
    d.ripple_response.enabled = true;
    d.ripple_response.max_push = 4.0;
    d.ripple_response.strength = 1.0;
    pond_settings::types::DuckweedPatch patch;
    patch.x = 240.0;
    patch.y = 135.0;
    patch.radius = 10.0;
    patch.count = 30.0;
    settings.duckweed_patches = {patch};
    // A touch ripple from the patch's middle, its front 7 points out.
    auto view = pond();
    view.ripples.resize(1);
    view.ripples[0].kind = "touch";
    view.ripples[0].x = 80.0;
    view.ripples[0].y = 45.0;
    view.ripples[0].age = (7.0 - settings.ripples.types.touch.start_radius) /
                              settings.ripples.types.touch.expansion_speed -
                          1.0 / 30.0;
    view.ripples[0].strength = 1.0;
    view.ripples[0].alive = true;

    d.ripple_response.touch_weight = 0.0;
    const Pixels still = frame(view, settings);
    d.ripple_response.enabled = false;
    const Pixels off = frame(view, settings);
    EXPECT_EQ(still.bytes, off.bytes) << "a kind of no weight moves nothing";

    d.ripple_response.enabled = true;
    d.ripple_response.touch_weight = 1.0;
    const Pixels pushed = frame(view, settings);
    // The leaves and their shadows move by at most the maximum push (and
    // turn about their own centres).
    const double reach = 10.0 + 2.64 * 2.0 + 4.0;
    const double shadow_x = 80.0 + d.shadow.offset.x;
    const double shadow_y = 45.0 + d.shadow.offset.y;
    expect_changes_within(still, pushed, {{{80.0, 45.0}, reach}, {{shadow_x, shadow_y}, reach}});
}

// The visitors are drawn on whole device pixels: a changed pixel lies
// within their reach of the centre, or of the centre moved by the shadow's
// offset.
TEST_F(CreatureFrameTest, AVisitingBallChangesOnlyItsPixelsAndShadow) {
    const Settings settings = bare_settings();
    const Pixels before = frame(pond(), settings);
    pond_sim::view::BallView ball;
    ball.position = ball.previous_position = {60.0, 40.0};
    ball.radius = 8.0;
    ball.scale = 1.0;
    ball.orientation = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    auto view = pond();
    view.ball = ball;
    const Pixels after = frame(view, settings);
    expect_changes_within(before, after, {{{60.0, 40.0}, 9.0}, {{62.0, 43.0}, 9.0}});
}

TEST_F(CreatureFrameTest, AVisitingGooseChangesOnlyItsPixelsAndShadow) {
    const Settings settings = bare_settings();
    const Pixels before = frame(pond(), settings);
    pond_sim::view::GooseView goose;
    goose.position = goose.previous_position = {80.0, 45.0};
    goose.heading = goose.previous_heading = 0.5;
    goose.length = 40.0;
    goose.neck_stretch = goose.previous_neck_stretch = 1.0;
    goose.head_size = goose.previous_head_size = 1.0;
    auto view = pond();
    view.goose = goose;
    const Pixels after = frame(view, settings);
    // From the tail at 0.38 g behind to the bill's tip and edge at 0.55 g ahead.
    expect_changes_within(before, after, {{{80.0, 45.0}, 0.56 * 40.0}, {{82.0, 48.6}, 0.56 * 40.0}});
}

TEST_F(CreatureFrameTest, ASittingFrogChangesOnlyItsPixelsAndSilhouette) {
    const Settings settings = bare_settings();
    const Pixels before = frame(pond(), settings);
    pond_sim::view::FrogView frog;
    frog.state = "sit";
    frog.pos = frog.prev_pos = {110.0, 45.0};
    frog.heading = 1.0;
    frog.bump_time = -1.0;
    auto view = pond();
    view.frog = frog;
    const Pixels after = frame(view, settings);
    // The grid reaches 18 points from the anchor.
    const auto& shadow = settings.frog.shadow;
    expect_changes_within(before, after,
                          {{{110.0, 45.0}, 18.0}, {{110.0 + shadow.offset_x, 45.0 + shadow.offset_y}, 18.0}});
}

} // namespace
} // namespace pond_render::testing
