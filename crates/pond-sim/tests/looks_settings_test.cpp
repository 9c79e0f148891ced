// The looks of a settings tree and a grade.

#include "pond_sim/looks.hpp"

#include "pond_settings/types.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace pond_sim::looks {
namespace {

using pond_settings::color::Color;
using pond_settings::types::Grade;
using pond_settings::types::Settings;

// Gives neighbouring values different numbers, so that a look filled from the wrong setting shows
// up in ConvertsEveryValue.
Settings sample_settings() {
    Settings s;
    s.koi.shadow.color = Color{0x0A80FF}; // 10, 128, 255
    s.light.surface_color = Color{0xFF8000};
    s.light.koi_share = 0.5;
    s.fireflies.color = Color{0x336699};
    // Beyond the range on purpose, to show the limit.
    s.fireflies.brightness = 2.0; // held to 1
    s.pond_bed.deep_color = {0.5, 0.4, 0.2};
    s.pond_bed.deep_tint = {2.0, 0.5, 1.0};
    s.pond_bed.shallow_color = {0.1, 0.2, 0.3};
    s.pond_bed.shallow_tint = {1.0, 1.0, 3.0};
    s.pond_bed.speck_color = {0.7, 0.6, 0.5};
    s.pond_bed.vertical_tone = 0.11;
    s.pond_bed.grain_scale = 0.12;
    s.pond_bed.edge_darkening = 0.13;
    s.water.color_tint = {0.9, 1.0, 1.1};
    s.water.clarity = 0.8;
    s.water.current_tint = {0.5, 1.0, 2.0};
    s.water.current_brightness = 0.5;
    s.water.large_current_color = {0.2, 0.2, 0.2};
    s.water.large_current_core_color = {0.4, 0.4, 0.4};
    s.water.large_cell_size = 300;
    s.water.large_current_opacity = 0.6;
    s.water.large_current_speed = 0.01;
    s.water.secondary_large_current_color = {0.1, 0.1, 0.1};
    s.water.secondary_large_current_core_color = {0.3, 0.3, 0.3};
    s.water.secondary_large_cell_size = 200;
    s.water.secondary_large_current_opacity = 0.4;
    s.water.secondary_large_current_speed = 0.02;
    s.water.detail_current_color = {0.05, 0.05, 0.05};
    s.water.detail_current_core_color = {0.15, 0.15, 0.15};
    s.water.detail_cell_size = 50;
    s.water.detail_current_opacity = 0.2;
    s.water.detail_current_speed = 0.03;
    // Turned off while lens is 0.9, so the strength of 0 expected below can only come from this
    // switch.
    s.water.wind_surface.enabled = false;
    s.water.wind_surface.lens = 0.9;
    s.water.wind_surface.speed = 1.5;
    s.water.wind_surface.gust_contrast = 0.4;
    s.water.wind_surface.sheen = 0.3;
    s.cloud_shadows.speed = 10.0;
    s.cloud_shadows.direction = 90.0;
    s.cloud_shadows.strength = 0.35;
    s.cloud_shadows.coverage = 0.5;
    s.cloud_shadows.size = 400;
    s.cloud_shadows.softness = 0.6;
    s.cloud_shadows.sun_lift = 0.1;
    s.lotus.shadow.color = Color{0x000000};
    s.lotus.shadow.opacity = 0.45;
    return s;
}

Grade sample_grade() {
    Grade g;
    g.tint = {1.0, 0.9, 0.8};
    g.brightness = 1.1;
    g.contrast = 1.2;
    g.saturation = 0.9;
    g.vignette = 0.3;
    g.cloud_strength = 0.7;
    g.light_color = {1.0, 0.8, 0.6};
    g.light_strength = 0.25;
    g.light_direction = {-0.5, -1.0};
    g.rain_strength = 1.0;
    return g;
}

TEST(LooksFromSettings, ConvertsEveryValue) {
    const Looks l = from_settings(sample_settings(), sample_grade());
    // sRGB channels as checked in SrgbToLinear: 10, 128, 255.
    EXPECT_DOUBLE_EQ(l.koi_shadow_color[0], 0.0030352698352941175);
    // The shadow colour is converted from sRGB to linear light: 128 / 255 is about 0.502 and
    // becomes about 0.216.
    EXPECT_DOUBLE_EQ(l.koi_shadow_color[1], 0.21586050010324417);
    EXPECT_DOUBLE_EQ(l.koi_shadow_color[2], 1.0);
    // This colour is just divided by 255, without the linear conversion used for the shadow.
    EXPECT_EQ(l.surface_light_color, (Rgb{1.0, 128 / 255.0, 0.0}));
    EXPECT_DOUBLE_EQ(l.koi_light_tint[0], 1.0);
    // The tint goes from white towards the surface light colour by koi_share: half way from 1 to
    // 0.502 is about 0.751.
    EXPECT_DOUBLE_EQ(l.koi_light_tint[1], 1.0 + 0.5 * (128 / 255.0 - 1.0));
    EXPECT_DOUBLE_EQ(l.koi_light_tint[2], 0.5);
    // The brightness of 2 is held to 1, so the colour comes through unchanged.
    EXPECT_EQ(l.firefly_glow_color, (Rgb{0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0}));
    // The bed colours are the colour times its tint, channel by channel: 0.5 × 2, 0.4 × 0.5 and
    // 0.2 × 1.
    EXPECT_EQ(l.deep_bed_color, (Rgb{1.0, 0.2, 0.2}));
    // The last channel is written as a product because 0.3 × 3.0 in doubles is not exactly 0.9,
    // and the comparison is exact.
    EXPECT_EQ(l.shallow_bed_color, (Rgb{0.1, 0.2, 0.3 * 3.0}));
    EXPECT_EQ(l.speck_color, (Rgb{0.7, 0.6, 0.5}));
    EXPECT_EQ(l.vertical_tone, 0.11);
    EXPECT_EQ(l.grain_scale, 0.12);
    EXPECT_EQ(l.edge_darkening, 0.13);
    EXPECT_EQ(l.water_color_tint, (Rgb{0.9, 1.0, 1.1}));
    EXPECT_EQ(l.clarity, 0.8);
    // The three currents share current_tint: 0.2 times {0.5, 1, 2}. The brightness is not part of
    // the colour.
    EXPECT_EQ(l.large_current_color, (Rgb{0.1, 0.2, 0.4}));
    EXPECT_EQ(l.large_current_core_color, (Rgb{0.2, 0.4, 0.8}));
    EXPECT_EQ(l.large_cell_size, 300.0);
    // current_brightness goes into the opacity instead: 0.6 × 0.5 here, and likewise for the two
    // smaller currents.
    EXPECT_EQ(l.large_current_opacity, 0.3);
    EXPECT_EQ(l.large_current_speed, 0.01);
    EXPECT_EQ(l.secondary_current_color, (Rgb{0.05, 0.1, 0.2}));
    EXPECT_EQ(l.secondary_current_core_color, (Rgb{0.15, 0.3, 0.6}));
    EXPECT_EQ(l.secondary_cell_size, 200.0);
    EXPECT_EQ(l.secondary_current_opacity, 0.2);
    EXPECT_EQ(l.secondary_current_speed, 0.02);
    EXPECT_EQ(l.detail_current_color, (Rgb{0.025, 0.05, 0.1}));
    EXPECT_EQ(l.detail_current_core_color, (Rgb{0.075, 0.15, 0.3}));
    EXPECT_EQ(l.detail_cell_size, 50.0);
    EXPECT_EQ(l.detail_current_opacity, 0.1);
    EXPECT_EQ(l.detail_current_speed, 0.03);
    // The settings give speeds; the clocks start at zero.
    EXPECT_EQ(l.large_current_clock, 0.0);
    EXPECT_EQ(l.secondary_current_clock, 0.0);
    EXPECT_EQ(l.detail_current_clock, 0.0);
    // The direction is taken as given and not scaled to length 1; this one is about 1.118 long.
    EXPECT_EQ(l.light_direction, (math::Vec2{-0.5, -1.0}));
    EXPECT_EQ(l.grade_tint, (Rgb{1.0, 0.9, 0.8}));
    EXPECT_EQ(l.brightness, 1.1);
    EXPECT_EQ(l.contrast, 1.2);
    EXPECT_EQ(l.saturation, 0.9);
    EXPECT_EQ(l.vignette, 0.3);
    EXPECT_EQ(l.grade_cloud_strength, 0.7);
    EXPECT_EQ(l.light_color, (Rgb{1.0, 0.8, 0.6}));
    EXPECT_EQ(l.light_strength, 0.25);
    // 90 degrees: straight down the pond (y grows downward).
    EXPECT_NEAR(l.cloud_velocity.x, 0.0, 1e-12);
    // The velocity is the speed times the cosine and sine of the direction. The x above needs a
    // tolerance because the cosine of a rounded right angle is a tiny number instead of 0.
    EXPECT_DOUBLE_EQ(l.cloud_velocity.y, 10.0);
    EXPECT_EQ(l.cloud_offset, (math::Vec2{0.0, 0.0}));
    EXPECT_EQ(l.cloud_shadow_strength, 0.35);
    // The shade's colour and opacity come from the lotus shadow settings, not from cloud_shadows,
    // so a change to the lotus shadow also changes the cloud shade.
    EXPECT_EQ(l.cloud_shade_color, (Rgb{0.0, 0.0, 0.0}));
    EXPECT_EQ(l.cloud_shade_opacity, 0.45);
    EXPECT_EQ(l.cloud_coverage, 0.5);
    EXPECT_EQ(l.cloud_size, 400.0);
    EXPECT_EQ(l.cloud_softness, 0.6);
    EXPECT_EQ(l.sun_lift, 0.1);
    // A disabled wind surface has no strength but keeps its other values.
    EXPECT_EQ(l.wind_surface_strength, 0.0);
    EXPECT_EQ(l.wind_speed, 1.5);
    EXPECT_EQ(l.gust_contrast, 0.4);
    EXPECT_EQ(l.sheen, 0.3);
    EXPECT_EQ(l.wind_clock, 0.0);
    EXPECT_TRUE(l.order.empty());
}

TEST(LooksFromSettings, KoiShareAndBrightnessAreHeldToZeroToOne) {
    Settings s = sample_settings();
    struct Case {
        double share;
        Rgb tint;
    };
    // A share of -3 acts as 0 and leaves the koi untinted; 7 acts as 1 and gives the surface light
    // colour itself. Without the limit, 7 would push the blue channel to 1 + 7 × (0 - 1) = -6.
    for (const Case c : {Case{0.0, {1.0, 1.0, 1.0}}, Case{-3.0, {1.0, 1.0, 1.0}},
                         Case{1.0, {1.0, 128 / 255.0, 0.0}}, Case{7.0, {1.0, 128 / 255.0, 0.0}}}) {
        s.light.koi_share = c.share;
        EXPECT_EQ(from_settings(s, sample_grade()).koi_light_tint, c.tint) << c.share;
    }
    // Held to 0, the brightness turns the glow black rather than negative.
    s.fireflies.brightness = -1.0;
    EXPECT_EQ(from_settings(s, sample_grade()).firefly_glow_color, (Rgb{0.0, 0.0, 0.0}));
}

TEST(LooksFromSettings, EnabledWindSurfaceTakesItsLens) {
    Settings s = sample_settings();
    // The one difference from the sample settings, where the same lens gives a strength of 0.
    s.water.wind_surface.enabled = true;
    EXPECT_EQ(from_settings(s, sample_grade()).wind_surface_strength, 0.9);
}

TEST(LooksFromSettings, StateStartsAtTheLooksAndBlendsToANewTarget) {
    LooksState state(from_settings(sample_settings(), sample_grade()));
    // A new state has nothing to blend: it starts at its target instead of fading in.
    EXPECT_EQ(state.current, state.target);
    EXPECT_EQ(state.rate, 2.25);
    EXPECT_FALSE(state.last_time.has_value());
    Grade night = sample_grade();
    night.brightness = 0.5;
    // Assigning through a LookValues reference replaces just that part of the target.
    static_cast<LookValues&>(state.target) = from_settings(sample_settings(), night);
    // A blend of 1 goes the whole way, from a brightness of 1.1 to exactly 0.5, so no tolerance is
    // needed.
    state.blend(1.0);
    EXPECT_EQ(state.current.brightness, 0.5);
}

} // namespace
} // namespace pond_sim::looks
