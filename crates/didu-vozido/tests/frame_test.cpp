/*
 * Checks the CPU side of a frame, with no GPU device: how a pond's size and scale become texture
 * sizes, and how a view, the frame's choices, a time and an alpha become the uniform blocks the
 * shaders read. The block tests build looks, pass them through empty_pond to frame_blocks and
 * compare the packed floats, so a moved component fails here. The last tests cover an upload that
 * has no buffer behind it and the text of a render error.
 */
#include "render_support.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using renderer::FrameChoices;
using renderer::TargetSizes;

// Fed in as a size, a scale and a cloud strength, to pin down that NaN falls back to the smallest
// value instead of spreading through the arithmetic.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// The pond is rounded first and the scale is applied to the rounded size: 0.4 becomes 1, and 1 ×
// 2.5 rounds to 3, where 0.4 × 2.5 would have given 1. Half and eighth sizes round up, so 1001
// gives 501 and 126.
TEST(TargetSizes, FollowTheRoundedPondSizeAndTheScale) {
    struct Case {
        double width;
        double height;
        double scale;
        TargetSizes expected;
    };
    // Read-back rows are four bytes a pixel rounded up to 256: 720 × 4 = 2880 becomes 3072. The
    // water's fields go by the rounded sizes, not the scale: 1.999 still gives 960 pixels for 480
    // points and so 481 × 271 texels, while 1.99 gives 955 and none. NaN, negative and zero inputs
    // end at 1, and 1e12 saturates at the largest 32-bit value, whose row length needs 64 bits.
    const Case cases[] = {
        // pond, scaled, disturbance (half), clouds (eighth), read-back row,
        // the water's fields (a texel per pond point from two pixels on)
        {0.4, 0.4, 2.5, {1, 1, 3, 3, 1, 1, 1, 1, 256, 2, 2}},
        {1000.5, 601, 1.0, {1001, 601, 1001, 601, 501, 301, 126, 76, 4096, 0, 0}},
        {480, 270, 1.5, {480, 270, 720, 405, 240, 135, 60, 34, 3072, 0, 0}},
        {480, 270, 2.0, {480, 270, 960, 540, 240, 135, 60, 34, 3840, 481, 271}},
        {480, 270, 4.0, {480, 270, 1920, 1080, 240, 135, 60, 34, 7680, 481, 271}},
        {480, 269.6, 1.999, {480, 270, 960, 540, 240, 135, 60, 34, 3840, 481, 271}},
        {480, 270, 1.99, {480, 270, 955, 537, 240, 135, 60, 34, 3840, 0, 0}},
        {64, 65, 1.0, {64, 65, 64, 65, 32, 33, 8, 9, 256, 0, 0}},
        {65, 1, 0.5, {65, 1, 33, 1, 33, 1, 9, 1, 256, 0, 0}},
        {2.5, 1.49, 1.0, {3, 1, 3, 1, 2, 1, 1, 1, 256, 0, 0}},
        {nan, -5.0, nan, {1, 1, 1, 1, 1, 1, 1, 1, 256, 0, 0}},
        {1e12, 3.0, 0.0, {4294967295U, 3, 1, 1, 2147483648U, 2, 536870912U, 1, 256, 0, 0}},
        {1e12, 3.0, 2.0, {4294967295U, 3, 4294967295U, 6, 2147483648U, 2, 536870912U, 1, 17179869184U, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(renderer::target_sizes(c.width, c.height, c.scale), c.expected)
            << c.width << " × " << c.height << " at " << c.scale;
    }
}

// A baseline with clouds and surface on and the bowl off, so that a test changes just the choice
// it is about. The plane size matches the 480 × 270 pond used with it.
FrameChoices choices(RenderMode mode = RenderMode::Full) {
    return {.mode = mode, .cloud_shadows = true, .bowl = false, .surface = true, .plane_size = {480.0, 270.0}};
}

TEST(FrameBlocks, GlobalsMapPondPointsToClipSpace) {
    auto looks = plain_looks();
    looks.surface_light_color = {0.9, 0.8, 0.7};
    looks.koi_light_tint = {0.5, 0.6, 0.7};
    const auto blocks = renderer::frame_blocks(empty_pond(480.0, 270.0, looks), choices(), 12.25, 0.75);
    const auto& g = blocks.globals;
    // Multiplies the column-major matrix by (x, y, 0, 1). The z column drops out, which is why
    // projection[10] is checked separately below.
    const auto clip = [&](double x, double y) {
        const auto& m = g.projection; // column by column
        return std::array<double, 4>{m[0] * x + m[4] * y + m[12], m[1] * x + m[5] * y + m[13],
                                     m[2] * x + m[6] * y + m[14], m[3] * x + m[7] * y + m[15]};
    };
    EXPECT_EQ(clip(0, 0), (std::array<double, 4>{-1, 1, 0, 1}));
    EXPECT_NEAR(clip(480, 270)[0], 1.0, 1e-6);
    EXPECT_NEAR(clip(480, 270)[1], -1.0, 1e-6);
    // A quarter of the way across and down: 2 × 120 / 480 - 1 = -0.5, and 1 - 2 × 67.5 / 270 =
    // 0.5, since y points down in the pond and up in clip space.
    EXPECT_NEAR(clip(120, 67.5)[0], -0.5, 1e-6);
    EXPECT_NEAR(clip(120, 67.5)[1], 0.5, 1e-6);
    EXPECT_EQ(g.projection[10], -0.1F);
    // The entry is negative zero. An equality check cannot tell it from 0, as the corner test
    // above shows, so the sign bit is read directly.
    EXPECT_TRUE(std::signbit(g.projection[14]));
    EXPECT_EQ(g.resolution, (std::array<float, 2>{480.0F, 270.0F}));
    EXPECT_EQ(g.time, 12.25F);
    EXPECT_EQ(g.alpha, 0.75F);
    EXPECT_EQ(g.surface_light, (std::array<float, 4>{0.9F, 0.8F, 0.7F, 1.0F}));
    EXPECT_EQ(g.koi_light, (std::array<float, 4>{0.5F, 0.6F, 0.7F, 1.0F}));
}

TEST(FrameBlocks, BedCoversThePondPlane) {
    FrameChoices c = choices();
    c.plane_size = {1001.0, 601.0};
    const auto bed = renderer::frame_blocks(empty_pond(1000.5, 601.0), c, 0.0, 0.0).bed;
    // The translation is half the plane, 1001 / 2 and 601 / 2, not half the pond, which would give
    // 500.25 across.
    EXPECT_EQ(bed.model_view, (std::array<float, 16>{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 500.5F, 300.5F, -1, 1}));
    EXPECT_EQ(bed.deep_color, (std::array<float, 4>{0.10F, 0.25F, 0.30F, 0.0F}));
    EXPECT_EQ(bed.shallow_color, (std::array<float, 4>{0.45F, 0.55F, 0.35F, 0.0F}));
    EXPECT_EQ(bed.tone, (std::array<float, 4>{0.8F, 1.0F, 0.4F, 0.0F}));
}

TEST(FrameBlocks, CloudsNeedTheFullModeTheSwitchAndAStrengthAboveAThousandth) {
    struct Case {
        RenderMode mode;
        bool on;
        double strength;
        double expected;
    };
    // The threshold is exclusive: 0.001 turns clouds off and 0.0011 passes through unchanged.
    // Strengths above 1 are capped, and NaN counts as off.
    const Case cases[] = {
        {RenderMode::Full, true, 0.5, 0.5},       {RenderMode::Full, true, 0.001, 0.0},
        {RenderMode::Full, true, 0.0011, 0.0011}, {RenderMode::Full, true, 1.7, 1.0},
        {RenderMode::Full, true, nan, 0.0},       {RenderMode::Full, false, 0.5, 0.0},
        {RenderMode::Surface, true, 0.5, 0.0},    {RenderMode::Koi, true, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        auto looks = plain_looks();
        looks.cloud_shadow_strength = c.strength;
        looks.cloud_offset = {12.0, -3.0};
        looks.cloud_size = 90.0;
        looks.cloud_coverage = 0.4;
        looks.cloud_softness = 0.15;
        looks.cloud_shade_color = {0.2, 0.3, 0.4};
        looks.cloud_shade_opacity = 0.5;
        looks.sun_lift = 0.2;
        FrameChoices choice = choices(c.mode);
        choice.cloud_shadows = c.on;
        const auto blocks = renderer::frame_blocks(empty_pond(480.0, 270.0, looks), choice, 7.0, 0.0);
        SCOPED_TRACE(::testing::Message() << "mode " << int(c.mode) << ", switch " << c.on << ", " << c.strength);
        EXPECT_EQ(blocks.cloud_strength, c.expected);
        // The cloud block exists exactly when the strength is above zero, so its absence can stand
        // for a skipped cloud pass.
        EXPECT_EQ(blocks.clouds.has_value(), c.expected > 0.0);
        const float s = static_cast<float>(c.expected);
        // Sun lift and shade opacity are scaled by the effective strength, so both fall to zero
        // with the clouds. The products are formed in double and narrowed once, which the exact
        // comparison relies on.
        EXPECT_EQ(blocks.weather.clouds, (std::array<float, 4>{s, static_cast<float>(0.2 * c.expected), 0, 0}));
        EXPECT_EQ(blocks.weather.cloud_shade[3], static_cast<float>(0.5 * c.expected));
        if (blocks.clouds) {
            EXPECT_EQ(blocks.clouds->shape, (std::array<float, 4>{12.0F, -3.0F, 90.0F, 0.4F}));
            EXPECT_EQ(blocks.clouds->misc, (std::array<float, 4>{0.15F, 7.0F, 0.0F, 0.0F}));
        }
    }
}

TEST(FrameBlocks, TheBowlTakesOverEdgeDarkeningAndVignette) {
    auto looks = plain_looks();
    looks.edge_darkening = 0.4;
    looks.vignette = 0.3;
    const auto view = empty_pond(480.0, 270.0, looks);
    struct Case {
        bool bowl;
        bool surface;
    };
    // With the bowl on, edge darkening and vignette leave the bed and weather blocks as zeros and
    // turn up in the bowl block, so neither is applied twice. The third bowl component tells
    // whether the surface is drawn.
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        FrameChoices choice = choices();
        choice.bowl = c.bowl;
        choice.surface = c.surface;
        const auto blocks = renderer::frame_blocks(view, choice, 3.0, 0.0);
        SCOPED_TRACE(::testing::Message() << "bowl " << c.bowl << ", surface " << c.surface);
        EXPECT_EQ(blocks.bed.tone[2], c.bowl ? 0.0F : 0.4F);
        EXPECT_EQ(blocks.weather.misc, (std::array<float, 4>{c.bowl ? 0.0F : 0.3F, 0.5F, 3.0F, 0.0F}));
        ASSERT_EQ(blocks.bowl.has_value(), c.bowl);
        if (c.bowl) {
            EXPECT_EQ(blocks.bowl->strength, (std::array<float, 4>{0.4F, 0.3F, c.surface ? 1.0F : 0.0F, 0.0F}));
        }
    }
}

TEST(FrameBlocks, WeatherCarriesTheGrade) {
    // No looks are passed, so the expected numbers are the ones empty_pond supplies by default.
    const auto weather = renderer::frame_blocks(empty_pond(480.0, 270.0), choices(), 0.0, 0.0).weather;
    EXPECT_EQ(weather.tint, (std::array<float, 4>{1.0F, 0.95F, 0.9F, 1.1F}));
    EXPECT_EQ(weather.light_color, (std::array<float, 4>{1.0F, 0.9F, 0.7F, 0.05F}));
    EXPECT_EQ(weather.light_direction, (std::array<float, 4>{-0.6F, 0.8F, 1.2F, 0.8F}));
}

TEST(DetachedUpload, PushesWithTheDeviceAlignmentsAndCannotWrite) {
    gpu::Upload upload = gpu::Upload::detached();
    EXPECT_EQ(upload.uniform_alignment(), 256U);
    EXPECT_EQ(upload.storage_alignment(), 256U);
    EXPECT_EQ(upload.buffer(), nullptr);
    const gpu::Globals globals{};
    EXPECT_EQ(gpu::push_block(upload, globals), 0U);
    // The first block is shorter than 256 bytes, so the second starts at the next aligned offset.
    // The staging size that follows shows that no padding is added after the last block.
    EXPECT_EQ(gpu::push_block(upload, passes::surface::WeatherBlock{}), 256U);
    EXPECT_EQ(upload.staging().size(), 256U + sizeof(passes::surface::WeatherBlock));
    // The threadsafe style runs the death test in a freshly started process instead of carrying on
    // from a fork, which matters once other threads may exist in the test binary.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(upload.write(nullptr), "(^|\n)frame upload without a buffer\n$");
}

TEST(RenderError, ReadsAsAGpuError) {
    EXPECT_EQ((RenderError{"set_settings before render"}.text()), "GPU: set_settings before render");
}

} // namespace
} // namespace pond_render::testing
