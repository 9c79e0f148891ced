// The lotus pass: what it pushes, what it bakes on lavapipe and how its two
// quads look, with a golden image of the shipped koi pond's pads.

#include "gpu_support.hpp"
#include "png_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/lotus.hpp"
#include "pond_settings/lib.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#ifndef QUOREL_LIBRARY_DIR
#error "QUOREL_LIBRARY_DIR must name the shipped scene library"
#endif

namespace pond_render::testing {
namespace {

using passes::lotus::LotusPass;
using pond_settings::types::LotusFlower;
using pond_settings::types::LotusLeaf;
using pond_settings::types::Settings;

LotusLeaf leaf(double x, double y, double radius, std::size_t palette, double angle = 0.0) {
    LotusLeaf l;
    l.x = x;
    l.y = y;
    l.radius = radius;
    l.angle = angle;
    l.phase = 0.0;
    l.palette = palette;
    return l;
}

// A lotus pass of its own with the upload and shared state it is built on.
struct LotusRig {
    gpu::Upload upload;
    gpu::Shared shared;
    LotusPass lotus;
    std::vector<pass::DrawItem> items;
    pond_sim::view::SimView view;

    explicit LotusRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), lotus(gpu, shared, upload) {
        items.reserve(8);
        // The bake needs the pass's pipelines, built in the background.
        gpu::await_pipelines(gpu);
    }

    // A frame as the renderer prepares it: the globals first, then the pass.
    void prepare(const Settings& settings, double width, double height, double scale = 1.0) {
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(width), static_cast<float>(height)));
        view.size = {width, height};
        items.clear();
        pass::FrameInputs frame{.view = view,
                                .settings = settings,
                                .spines = {},
                                .upload = upload,
                                .items = items,
                                .time = 0.0,
                                .alpha = 1.0,
                                .width = width,
                                .height = height,
                                .scale = scale};
        lotus.prepare(frame);
        pass::sort_draw_items(items);
    }

    // Prepares and draws the items into a pond-sized target cleared to
    // `clear`; row 0 is the pond's bottom.
    // Only the item of `only`, when given.
    Pixels draw(const gpu::Gpu& gpu, const Settings& settings, std::uint32_t width, std::uint32_t height,
                const WGPUColor& clear, std::optional<passes::lotus::Payload> only = std::nullopt) {
        prepare(settings, width, height);
        upload.write(gpu.queue());
        gpu::Target target(gpu.device(), "lotus test target", width, height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = clear,
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        for (const auto& item : items) {
            if (!only || item.payload == static_cast<std::uint32_t>(*only)) {
                lotus.draw(item.payload, pass.get(), shared, upload);
            }
        }
        wgpuRenderPassEncoderEnd(pass.get());
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, target);
    }
};

// The texel of a baked target under pond pixel (x, y) at detail 1: row 0 of
// the target is the pond's bottom.
Rgba under(const Pixels& pixels, std::uint32_t x, std::uint32_t y) { return pixels.at(x, pixels.height - 1 - y); }

class LotusPassTest : public GpuTest {};

// --- what a frame pushes ------------------------------------------------------------

TEST_F(LotusPassTest, NothingIsPushedBeforeConfigure) {
    LotusRig rig(gpu());
    rig.prepare(default_settings(), 480.0, 270.0);
    EXPECT_TRUE(rig.items.empty());
    EXPECT_FALSE(rig.lotus.bake().has_value());
    EXPECT_EQ(rig.upload.staging().size(), sizeof(gpu::Globals)); // the globals alone
    rig.lotus.rebake(480, 270, 1.0);
    EXPECT_FALSE(rig.lotus.bake().has_value());
    EXPECT_EQ(new_errors(), 0U);
}

// The bake draws with the pass's own pipelines, which are built in the
// background: until they are, there is no bake, and the first frame after
// bakes.
TEST_F(LotusPassTest, TheBakeWaitsForItsPipelines) {
    gpu::Upload upload(gpu().device());
    gpu::Shared shared(gpu().device(), upload, 1);
    LotusPass lotus(gpu(), shared, upload);
    lotus.configure(gpu(), default_settings());
    EXPECT_FALSE(lotus.bake().has_value());
    gpu::await_pipelines(gpu());
    lotus.rebake(480, 270, 1.0);
    ASSERT_TRUE(lotus.bake().has_value());
    EXPECT_EQ(lotus.bake()->width, 480U);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LotusPassTest, DefaultLotusPushesBothItemsWithTheirKeys) {
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), default_settings());
    ASSERT_TRUE(rig.lotus.bake().has_value());
    EXPECT_EQ(rig.lotus.bake()->width, 480U); // the first bake's size
    EXPECT_EQ(rig.lotus.bake()->detail, 1.0);
    rig.prepare(default_settings(), 320.4, 180.5);
    using pass::DrawItem;
    using pass::PassId;
    const std::vector<DrawItem> expected{
        {.payload = 1, .order = 0, .key2 = 10, .key3 = 34, .transparent = 1, .pass = PassId::Lotus, .layer = 0},
        {.payload = 0, .order = 2, .key2 = 9, .key3 = 33, .transparent = 0, .pass = PassId::Lotus, .layer = 4},
    };
    EXPECT_EQ(rig.items, expected);
    // Rebaked for the frame's pond, rounded half away from zero.
    EXPECT_EQ(rig.lotus.bake()->width, 320U);
    EXPECT_EQ(rig.lotus.bake()->height, 181U);

    // The quad block: the unit quad scaled to the pond, the shadow's linear
    // colour (#0a2b26) and opacity.
    const auto staging = rig.upload.staging();
    ASSERT_EQ(rig.lotus.uniform_offset(), 256U);
    ASSERT_GE(staging.size(), 256U + sizeof(passes::lotus::Quad));
    passes::lotus::Quad quad{};
    std::memcpy(&quad, staging.data() + 256, sizeof(quad));
    EXPECT_EQ(quad.model_view, (std::array<float, 16>{320, 0, 0, 0, 0, 181, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
    EXPECT_NEAR(quad.color_opacity[0], 0.0030353, 1e-6);
    EXPECT_NEAR(quad.color_opacity[1], 0.0241576, 1e-6);
    EXPECT_NEAR(quad.color_opacity[2], 0.0193824, 1e-6);
    EXPECT_FLOAT_EQ(quad.color_opacity[3], 0.5F);
    EXPECT_EQ(rig.lotus.palette_rows(), 4U);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LotusPassTest, ItemsFollowWhatTheBakeHolds) {
    const struct {
        const char* name;
        double visible_leaves;
        double visible_flowers;
        bool leaf_palettes;
        std::vector<std::uint32_t> payloads;
    } cases[] = {
        {"nothing visible", 0.0, 0.0, true, {}},
        {"flowers without leaf palettes", 15.0, 4.0, false, {0}},
        {"leaves only", 15.0, 0.0, true, {1, 0}},
    };
    for (const auto& c : cases) {
        Settings settings = default_settings();
        settings.lotus.visible_leaf_count = c.visible_leaves;
        settings.lotus.visible_flower_count = c.visible_flowers;
        if (!c.leaf_palettes) settings.lotus.leaf_palettes.clear();
        LotusRig rig(gpu());
        rig.lotus.configure(gpu(), settings);
        rig.prepare(settings, 480.0, 270.0);
        std::vector<std::uint32_t> payloads;
        for (const auto& item : rig.items) payloads.push_back(item.payload);
        EXPECT_EQ(payloads, c.payloads) << c.name;
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LotusPassTest, TargetsFollowThePondSizeAndRenderScale) {
    const struct {
        double width;
        double height;
        double scale;
        std::uint32_t target_width;
        std::uint32_t target_height;
    } cases[] = {
        {160.0, 90.0, 2.0, 320, 180}, {0.3, 0.3, 1.0, 1, 1}, {0.3, 0.3, 2.0, 2, 2}, {161.0, 90.0, 1.5, 242, 135}};
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), default_settings());
    for (const auto& c : cases) {
        rig.prepare(default_settings(), c.width, c.height, c.scale);
        ASSERT_TRUE(rig.lotus.bake().has_value());
        const auto& bake = *rig.lotus.bake();
        EXPECT_EQ(bake.data.width, c.target_width) << c.width << " × " << c.height << " at " << c.scale;
        EXPECT_EQ(bake.data.height, c.target_height);
        EXPECT_EQ(bake.shadow_mask.width, c.target_width);
        EXPECT_EQ(bake.shadow_mask.height, c.target_height);
        EXPECT_EQ(bake.detail, c.scale);
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST(LotusBakeProjection, MapsPondPixelsOntoTheWholeTarget) {
    const auto p = passes::lotus::bake_projection(160, 90);
    const auto clip = [&](float x, float y) {
        return std::array<float, 2>{p[0] * x + p[4] * y + p[12], p[1] * x + p[5] * y + p[13]};
    };
    EXPECT_EQ(clip(0, 0), (std::array<float, 2>{-1.0F, 1.0F}));
    EXPECT_EQ(clip(160, 90), (std::array<float, 2>{1.0F, -1.0F}));
    EXPECT_EQ(p[10], -0.1F);
    EXPECT_EQ(p[15], 1.0F);
    EXPECT_EQ(passes::lotus::bake_size(160, 90, 2.5), (std::array<std::uint32_t, 2>{400, 225}));
    EXPECT_EQ(passes::lotus::bake_size(3, 3, 0.1), (std::array<std::uint32_t, 2>{1, 1}));
    EXPECT_EQ(passes::lotus::bake_size(3, 3, std::nan("")), (std::array<std::uint32_t, 2>{1, 1}));
}

TEST_F(LotusPassTest, HugeSegmentAndVeinCountsBakeWithinTheBounds) {
    Settings settings = default_settings();
    settings.lotus.leaf_segments = 1e12;
    settings.lotus.vein_count = 1e12;
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), settings);
    ASSERT_TRUE(rig.lotus.bake().has_value());
    EXPECT_TRUE(rig.lotus.bake()->has_shadow);
    EXPECT_EQ(new_errors(), 0U);
}

// --- read-backs on lavapipe -----------------------------------------------------------

// Two pads of radius 40 on a 480 × 270 pond, the second overlapping the
// first's right half, each with one vein opposite its notch: the first's
// notch points left and its vein right, the second's notch down and its
// vein up. No flowers, no shadow offset.
Settings two_pads() {
    Settings settings = default_settings();
    settings.lotus_leaves = {leaf(200.0, 135.5, 40.0, 0, std::numbers::pi),
                             leaf(232.0, 135.5, 40.0, 1, std::numbers::pi / 2.0)};
    settings.lotus_flowers.clear();
    settings.lotus.radius_scale = 1.0;
    settings.lotus.vertical_scale = 1.0;
    settings.lotus.notch_half_angle = 0.2;
    settings.lotus.vein_count = 1.0;
    settings.lotus.visible_leaf_count = 2.0;
    settings.lotus.shadow.offset = {};
    settings.lotus.shadow.opacity = 0.5;
    settings.lotus.shadow.color = pond_settings::color::Color{0x000000};
    return settings;
}

TEST_F(LotusPassTest, LaterPadCoversEarlierWhoseVeinsShowOverIt) {
    const Settings settings = two_pads();
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), settings);
    ASSERT_TRUE(rig.lotus.bake().has_value());
    const Pixels data = read_back(gpu(), rig.lotus.bake()->data);
    ASSERT_EQ(data.width, 480U);
    ASSERT_EQ(data.height, 270U);

    // Outside every pad: no lotus.
    for (const auto& [x, y] : {std::pair{5U, 5U}, std::pair{470U, 260U}, std::pair{100U, 135U}, std::pair{216U, 60U}}) {
        EXPECT_EQ(under(data, x, y)[3], 0) << x << ", " << y;
    }
    // Only the first pad: its ramp, row 0.
    EXPECT_EQ(under(data, 175, 125)[0], 5);
    EXPECT_EQ(under(data, 175, 125)[3], 1);
    // The overlap: the second pad covers the first …
    const Rgba covered = under(data, 216, 120);
    EXPECT_EQ(covered[0], 5);
    EXPECT_EQ(covered[3], 2);
    // … but the first pad's vein (along y = 135.5, to x = 227.9) lies over it.
    const Rgba vein = under(data, 216, 135);
    EXPECT_EQ(vein[0], 3);
    EXPECT_EQ(vein[3], 1);
    // The second pad's centre spot, slot 4 of row 1.
    EXPECT_EQ(under(data, 232, 135)[0], 4);
    EXPECT_EQ(under(data, 232, 135)[3], 2);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LotusPassTest, OverlappingShadowsCountTwiceAndReadDarker) {
    const Settings settings = two_pads();
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), settings);
    ASSERT_TRUE(rig.lotus.bake().has_value());
    const Pixels mask = read_back(gpu(), rig.lotus.bake()->shadow_mask);
    EXPECT_EQ(under(mask, 100, 135)[0], 0);
    EXPECT_EQ(under(mask, 175, 125)[0], 1);
    EXPECT_EQ(under(mask, 216, 120)[0], 2);
    EXPECT_EQ(under(mask, 260, 125)[0], 1);

    // The shadow quad alone over white: one shadow at opacity 0.5 halves
    // the light, two quarter it; where no shadow lies nothing is drawn.
    const Pixels frame = rig.draw(gpu(), settings, 480, 270, {1.0, 1.0, 1.0, 1.0}, passes::lotus::Payload::Shadow);
    EXPECT_TRUE(near(under(frame, 100, 135), {255, 255, 255, 255}));
    EXPECT_TRUE(near(under(frame, 175, 125), {128, 128, 128, 255}));
    EXPECT_TRUE(near(under(frame, 216, 120), {64, 64, 64, 255}));
    EXPECT_LT(under(frame, 216, 120)[0], under(frame, 175, 125)[0]);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(LotusPassTest, SurfaceDecodesTheRampAndPaletteColours) {
    Settings settings = two_pads();
    settings.lotus.leaf_palettes.at(0).vein = pond_settings::color::Color{0xff0000};
    settings.lotus.leaf_palettes.at(1).center = pond_settings::color::Color{0x0000ff};
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), settings);
    const Pixels frame = rig.draw(gpu(), settings, 480, 270, {0.0, 1.0, 0.0, 1.0}, passes::lotus::Payload::Surface);
    // Water shows where there is no pad; the first pad's vein is its
    // palette's vein colour, the second pad's centre spot its palette's
    // centre colour, both as they are under the white light.
    EXPECT_TRUE(near(under(frame, 100, 135), {0, 255, 0, 255}));
    EXPECT_TRUE(near(under(frame, 216, 135), {255, 0, 0, 255}));
    EXPECT_TRUE(near(under(frame, 232, 135), {0, 0, 255, 255}));
    // The pad's ramp: the default greens, opaque.
    const Rgba inside = under(frame, 185, 150);
    EXPECT_LT(inside[1], 128);
    EXPECT_GT(inside[1], inside[0]);
    EXPECT_EQ(inside[3], 255);
    EXPECT_EQ(new_errors(), 0U);
}

// --- the golden image -----------------------------------------------------------------

// The library's koi pond in its day theme.
Settings koi_pond_settings() {
    auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY_DIR);
    if (!library) throw std::runtime_error(library.error());
    auto composed = library->compose("koi-pond", "day");
    if (!composed) throw std::runtime_error(composed.error());
    return composed->settings;
}

TEST_F(LotusPassTest, KoiPondLotusMatchesItsGoldenImage) {
    const Settings settings = koi_pond_settings();
    LotusRig rig(gpu());
    rig.lotus.configure(gpu(), settings);
    // The shadow and the surface over a plain water colour.
    const Pixels pixels = rig.draw(gpu(), settings, 480, 270, {0.09, 0.27, 0.29, 1.0});
    EXPECT_EQ(rig.items.size(), 2U);
    EXPECT_EQ(new_errors(), 0U);
    EXPECT_TRUE(matches_golden("lotus_koi_pond", upright(pixels), {.channel = 2, .pixels = 64}));
}

} // namespace
} // namespace pond_render::testing
