#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "koi_support.hpp"
#include "png_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/koi.hpp"
#include "pond_render/renderer.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using passes::koi_fins::Rgb;

class KoiRenderTest : public GpuTest {};

// Three koi of different palettes at 480 × 270: a bending Kohaku with its
// patches, a hovering Sanke with striped pectoral fins and a deeper, greyer
// Ogon, all three glowing.
pond_sim::view::SimView three_koi() {
    KoiView kohaku = straight_koi(0, 250.0, 110.0, 0.35, 90.0, 16.0, 0.05);
    kohaku.swim_phase = kohaku.previous_swim_phase = 2.0;
    kohaku.wave_amplitude = 0.6;
    kohaku.idle_amplitude = 0.3;
    kohaku.effort = 0.8;
    kohaku.envelope_exponent = 1.72;
    kohaku.wavelength = 1.35;
    kohaku.seed = 17.0;
    KoiView sanke = straight_koi(1, 130.0, 200.0, -2.6, 80.0, 15.0, 0.1);
    sanke.swim_state = 2; // hovering: fins held wide
    sanke.seed = 40.0;
    KoiView ogon = straight_koi(3, 400.0, 170.0, 1.9, 85.0, 15.0, 0.6);
    ogon.chase_phase = 2; // approaching: fins folded
    ogon.swim_phase = ogon.previous_swim_phase = 1.0;
    // The deep one first, as the drawing order puts it.
    auto view = pond_of({kohaku, sanke, ogon}, 480.0, 270.0);
    view.koi_order = {2, 1, 0};
    view.looks.koi_shadow_color = pond_sim::looks::linear_rgb(pond_settings::color::Color{0x0b211e});
    view.looks.koi_light_tint = {1.0, 0.97, 0.92};
    return view;
}

TEST_F(KoiRenderTest, ThreeKoiMatchTheirGoldenImage) {
    Settings settings = default_settings();
    settings.koi.glow.strength = 0.6;
    settings.koi.glow.rings = 3.0;
    settings.koi.glow.width = 4.0;
    KoiRig rig(gpu());
    rig.koi.configure(gpu(), settings);
    const Pixels pixels = rig.draw(gpu(), three_koi(), settings, {0.16, 0.24, 0.21, 1.0});
    EXPECT_EQ(new_errors(), 0U);
    // Lavapipe's blending may differ from exact arithmetic by 1 in a channel;
    // a few edge pixels may fall differently on another rasteriser.
    EXPECT_TRUE(matches_golden("koi_three", upright(pixels), {.channel = 2, .pixels = 64}));
}

// --- through the renderer ----------------------------------------------------------

constexpr std::uint32_t pond_width = 160;
constexpr std::uint32_t pond_height = 90;

class KoiFrameTest : public ::testing::Test {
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

    renderer::Renderer& renderer() { return *renderer_; }

    // Prepares, submits into the output and reads it back as r, g, b, a; row
    // 0 is the pond's top.
    Pixels frame(const pond_sim::view::SimView& view) {
        auto prepared = renderer().prepare(view, RenderMode::Full, 3.0, 1.0);
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().text());
        renderer().submit_to(output_->view.get());
        Pixels pixels = read_back(renderer().gpu(), *output_);
        for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
        return pixels;
    }

private:
    std::optional<renderer::Renderer> renderer_;
    std::optional<gpu::Target> output_;
};

// Looks under which the frame shows the scene as it is: a water that only
// passes it on and a grade that changes nothing.
pond_sim::looks::LookValues neutral_looks() {
    auto looks = plain_looks();
    looks.water_color_tint = {1.0, 1.0, 1.0};
    looks.grade_tint = {1.0, 1.0, 1.0};
    looks.brightness = 1.0;
    looks.contrast = 1.0;
    looks.saturation = 1.0;
    looks.vignette = 0.0;
    looks.light_strength = 0.0;
    looks.grade_cloud_strength = 0.0;
    looks.koi_light_tint = {0.8, 0.9, 1.0};
    looks.koi_shadow_color = {0.05, 0.1, 0.08};
    return looks;
}

Settings plain_koi_settings() {
    Settings settings = default_settings();
    settings.koi_palettes = {palette("Plain", 0xc08040), palette("Blue", 0x3060c0)};
    settings.koi_patterns = {};
    settings.koi.glow.strength = 0.0;
    settings.koi.shadow.surface_opacity = 0.5;
    settings.koi.shadow.deep_opacity = 0.9;
    settings.koi.shadow.offset = {4.4, 10.4};
    settings.koi.depth.visual_start = 0.1;
    settings.koi.depth.visual_end = 0.72;
    return settings;
}

// A koi along +x with its head at (120, 45), its spine points 8 apart, at
// the shallow edge of the visual band.
pond_sim::view::SimView one_koi(std::size_t id = 0) {
    auto view = pond_of({straight_koi(id, 120.0, 45.0, 0.0, 104.0, 12.0, 0.1)}, pond_width, pond_height);
    view.looks = neutral_looks();
    return view;
}

Rgba byte_color(const Rgb& c) {
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(c[0]), byte(c[1]), byte(c[2]), 255};
}

Rgb lit(const Rgb& color, const Rgb& light) { return {color[0] * light[0], color[1] * light[1], color[2] * light[2]}; }

TEST_F(KoiFrameTest, TheBodyShowsItsBaseColourInKoiLightAndItsShadowLiesAtTheOffset) {
    const Settings settings = plain_koi_settings();
    renderer().set_settings(settings);
    auto bare = one_koi();
    bare.koi.clear();
    bare.koi_order.clear();

    for (const bool msaa : {false, true}) {
        renderer().set_msaa(msaa);
        SCOPED_TRACE(msaa ? "4 samples" : "1 sample");
        const Pixels bed = frame(bare);
        const Pixels pixels = frame(one_koi());

        // The middle of the body (spine point 6): the palette's base colour times the koi light.
        const Rgb base = pond_sim::looks::linear_rgb(settings.koi_palettes[0].base);
        EXPECT_TRUE(near(pixels.at(72, 45), byte_color(lit(base, neutral_looks().koi_light_tint))));

        // Spine point 11 moved by the shadow offset lies off the body: the
        // bed there darkens toward the shadow colour by the surface opacity.
        const Rgba under = bed.at(36, 55);
        const Rgba shaded = pixels.at(36, 55);
        const auto& shade = neutral_looks().koi_shadow_color;
        Rgb expected{};
        for (std::size_t c = 0; c < 3; ++c) expected[c] = under[c] / 255.0 * 0.5 + shade[c] * 0.5;
        EXPECT_TRUE(near(shaded, byte_color(expected), 3));
        for (std::size_t c = 0; c < 3; ++c) EXPECT_LT(shaded[c], under[c]) << "channel " << c;
        // The same point without the offset, beside the body on the other side, has no shadow.
        EXPECT_TRUE(near(pixels.at(36, 34), bed.at(36, 34)));
        // Far from the koi nothing changes.
        EXPECT_EQ(pixels.at(150, 10), bed.at(150, 10));
    }
}

TEST_F(KoiFrameTest, APreviewedPaletteFamilyLastsUntilThePartsAreRebuilt) {
    const Settings settings = plain_koi_settings();
    const auto body = [&](std::size_t palette) {
        return byte_color(
            lit(pond_sim::looks::linear_rgb(settings.koi_palettes[palette].base), neutral_looks().koi_light_tint));
    };
    renderer().preview_koi_family(1); // no settings yet: nothing to preview
    renderer().set_settings(settings);
    EXPECT_TRUE(near(frame(one_koi()).at(72, 45), body(0)));

    renderer().preview_koi_family(1);
    EXPECT_TRUE(near(frame(one_koi()).at(72, 45), body(1)));
    renderer().preview_koi_family(7);
    EXPECT_TRUE(near(frame(one_koi()).at(72, 45), body(1))) << "beyond the list: the last palette";
    renderer().preview_koi_family(std::nullopt);
    EXPECT_TRUE(near(frame(one_koi(1)).at(72, 45), body(1)));
    EXPECT_TRUE(near(frame(one_koi(0)).at(72, 45), body(0)));

    renderer().preview_koi_family(1);
    renderer().set_msaa(true);
    EXPECT_TRUE(near(frame(one_koi()).at(72, 45), body(0))) << "a new koi pass previews nothing";
}

// --- the koi pass on its own ----------------------------------------------------------

constexpr WGPUColor bed_color{0.3, 0.5, 0.4, 1.0};
const Rgba bed_bytes{77, 128, 102, 255};

TEST_F(KoiRenderTest, AKoiLaterInTheOrderCoversTheOtherAndOverlappingShadowsDarkenFurther) {
    Settings settings = plain_koi_settings();
    settings.koi.shadow.offset = {0.0, 14.0};
    KoiRig rig(gpu());
    rig.koi.configure(gpu(), settings);
    // Two koi crossing at (66, 45), between koi 0's fins: koi 0 along +x,
    // koi 1 along +y with its head just past koi 0.
    auto view = pond_of(
        {straight_koi(0, 120.0, 45.0, 0.0, 104.0, 12.0), straight_koi(1, 66.0, 50.0, 1.5707963267948966, 40.0, 8.0)});
    view.looks = neutral_looks();
    view.looks.koi_light_tint = {1.0, 1.0, 1.0};
    view.looks.koi_shadow_color = {0.0, 0.0, 0.0};
    const Rgb plain = pond_sim::looks::linear_rgb(settings.koi_palettes[0].base);
    const Rgb blue = pond_sim::looks::linear_rgb(settings.koi_palettes[1].base);
    for (const bool blue_last : {true, false}) {
        view.koi_order = blue_last ? std::vector<std::size_t>{0, 1} : std::vector<std::size_t>{1, 0};
        const Pixels pixels = upright(rig.draw(gpu(), view, settings, bed_color));
        EXPECT_TRUE(near(pixels.at(66, 44), byte_color(blue_last ? blue : plain))) << "blue last " << blue_last;
    }
    // Where both shadows fall (koi 0's along y 59, koi 1's across it) the bed
    // is darker than under one.
    const Pixels pixels = upright(rig.draw(gpu(), view, settings, bed_color));
    const Rgba one = pixels.at(40, 59);
    const Rgba both = pixels.at(66, 59);
    EXPECT_TRUE(near(one, byte_color({0.3 * 0.5, 0.5 * 0.5, 0.4 * 0.5})));
    EXPECT_TRUE(near(both, byte_color({0.3 * 0.25, 0.5 * 0.25, 0.4 * 0.25})));
}

TEST_F(KoiRenderTest, ShadowsOfNoOpacityLeaveTheBedAsItIs) {
    Settings settings = plain_koi_settings();
    settings.koi.shadow.surface_opacity = 0.0;
    KoiRig rig(gpu());
    rig.koi.configure(gpu(), settings);
    const Pixels pixels = upright(rig.draw(gpu(), one_koi(), settings, bed_color));
    ASSERT_EQ(rig.items.front().payload, 0U) << "the shadows are still drawn";
    EXPECT_TRUE(near(pixels.at(36, 55), bed_bytes, 1));
    EXPECT_TRUE(near(pixels.at(60, 56), bed_bytes, 1));
}

TEST_F(KoiRenderTest, TheGlowOnlyLightensAndItsRingsNeverAddUp) {
    Settings settings = plain_koi_settings();
    settings.koi.glow.strength = 0.9;
    settings.koi.glow.rings = 2.0;
    settings.koi.glow.width = 6.0;
    settings.koi.glow.body_tint = 0.0;
    settings.koi.glow.color = pond_settings::color::Color{0xffffff};
    settings.koi.shadow.surface_opacity = 0.0;
    KoiRig rig(gpu());
    rig.koi.configure(gpu(), settings);
    auto view = one_koi();
    view.looks.koi_light_tint = {1.0, 1.0, 1.0};
    const Pixels pixels = upright(rig.draw(gpu(), view, settings, bed_color));
    // Spine point 6 has a half-width of about 8.9: the inner ring reaches 3
    // beyond it, the outer one 6. Where discs and bands of a ring overlap,
    // the maximum keeps one ring's value.
    const Rgba inner = pixels.at(72, 45 - 11);
    const Rgba outer = pixels.at(72, 45 - 14);
    EXPECT_TRUE(near(inner, byte_color({0.9, 0.9, 0.9})));
    // The outer ring at half the intensity lies below the bed's green: the bed shows.
    EXPECT_TRUE(near(outer, byte_color({0.45, 0.5, 0.45})));
    EXPECT_TRUE(near(pixels.at(72, 45 - 20), bed_bytes, 1));
}

} // namespace
} // namespace pond_render::testing
