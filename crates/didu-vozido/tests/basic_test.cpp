/*
 * Renders one triangle at a time through the basic pipelines into a small target and compares the
 * pixels read back with colours worked out by hand. A test takes a `Draw` from the pipeline table
 * through `draw_of`, or builds one itself, changes the uniforms it cares about, and passes it with
 * a batch to `draw`. There the globals, the block and the vertices are staged first, written to
 * the queue in one go, and only then drawn and read back. Each test also ends by checking that no
 * new GPU errors were reported, since a rejected call need not show in the pixels.
 */
#include "gpu_support.hpp"

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"
#include "pond_render/passes/basic.hpp"
#include "pond_settings/stop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <set>
#include <span>
#include <string>

namespace pond_render::testing {
namespace {

using batch::Batch;
using batch::Colors;
using passes::basic::Basic;
using passes::basic::Block;
using passes::basic::Fragment;
using passes::basic::Material;

constexpr std::uint32_t size = 8;

// Clamps before scaling, so the cast cannot wrap, and rounds halves away from zero: 0.5 × 255 =
// 127.5 gives 128, 0.4 gives 102.
std::uint8_t unorm(double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }
Rgba rgba(const std::array<double, 4>& c) { return {unorm(c[0]), unorm(c[1]), unorm(c[2]), unorm(c[3])}; }

// Inputs of one draw. The first four members choose the pipeline; the others have defaults, so a
// test sets only what it is about.
struct Draw {
    Material material;
    std::optional<WGPUBlendState> blend;
    Fragment fragment;
    bool rgba;
    // White and opaque: a factor of one, which leaves the vertex colour unchanged.
    Block block{{1, 1, 1, 1}};
    gpu::Globals globals = testing::globals(size, size);
    std::array<double, 4> clear{0, 0, 0, 0};
    std::uint32_t samples = 1;
};

// Draws `batch` with a basic pipeline into a size × size Rgba8Unorm target
// (through a multisampled one that resolves into it when samples > 1).
Pixels draw(const gpu::Gpu& gpu, const Draw& d, const Batch& batch) {
    const WGPUDevice device = gpu.device();
    gpu::Upload upload(device);
    // The sample count reaches the pipeline through `shared`; it has to equal that of the colour
    // attachment below, or the pass rejects the pipeline.
    gpu::Shared shared(device, upload, d.samples);
    auto [pipeline, group] = Basic::build(gpu, shared, upload, d.material, d.blend, d.fragment, d.rgba);

    // The returned offset is dropped: group 0 is bound without a dynamic offset, so the globals
    // must stay the first push to lie where that group looks.
    upload.push_bytes(std::as_bytes(std::span(&d.globals, 1)), upload.uniform_alignment());
    // This offset is passed as a dynamic offset when group 1 is bound, and WebGPU requires such
    // offsets to be multiples of the uniform alignment.
    const std::uint64_t block_at =
        upload.push_bytes(std::as_bytes(std::span(&d.block, 1)), upload.uniform_alignment()).first;
    const batch::Committed committed = batch.commit(upload);
    // Must follow every push and the commit, which only fill staging memory, and come before the
    // submit that reads the buffer.
    upload.write(gpu.queue());

    gpu::Target target(device, "test target", size, size, WGPUTextureFormat_RGBA8Unorm);
    std::optional<gpu::Target> multisampled;
    if (d.samples > 1) {
        multisampled = gpu::Target::multisampled(device, "test samples", size, size, WGPUTextureFormat_RGBA8Unorm,
                                                 d.samples);
    }
    // With multisampling the pass draws into the multisampled view and resolves into `target`. The
    // samples can then be discarded, because only the resolved target is read back.
    const WGPURenderPassColorAttachment color{
        .view = multisampled ? multisampled->view.get() : target.view.get(),
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .resolveTarget = multisampled ? target.view.get() : nullptr,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = multisampled ? WGPUStoreOp_Discard : WGPUStoreOp_Store,
        .clearValue = {.r = d.clear[0], .g = d.clear[1], .b = d.clear[2], .a = d.clear[3]},
    };
    const WGPURenderPassDescriptor pass_descriptor{
        .label = gpu::view("test pass"), .colorAttachmentCount = 1, .colorAttachments = &color};
    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("test pass")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    {
        // The inner scope releases the pass encoder before the command encoder is moved into the
        // submit.
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        const std::uint32_t offset = static_cast<std::uint32_t>(block_at);
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 1, group.get(), 1, &offset);
        committed.draw(pass.get(), upload.buffer());
        wgpuRenderPassEncoderEnd(pass.get());
    }
    submit_and_wait(gpu, std::move(encoder));
    return read_back(gpu, target);
}

// One triangle over the whole pond.
Batch cover(Colors colors, const std::array<double, 3>& color = {1, 1, 1}, double alpha = 1.0) {
    // The limit of 9 floats is exactly three vertices. The long side runs from (16, 0) to (0, 16)
    // through the pond's corner (8, 8), so even the farthest pixel centre, (7.5, 7.5), lies
    // inside.
    Batch batch(9, colors);
    batch.point_alpha(color, 0, 0, alpha);
    batch.point_alpha(color, 2 * size, 0, alpha);
    batch.point_alpha(color, 0, 2 * size, alpha);
    return batch;
}

// Returns a reference into the table, first match first. A misspelt label stops the run with its
// name instead of testing some other pipeline.
const passes::basic::Pipeline& entry(std::string_view label) {
    for (const auto& p : passes::basic::pipelines) {
        if (p.material.label == label) return p;
    }
    pond_settings::stop("no basic pipeline " + std::string(label));
}

// Copies the entry, so a test may change its `Draw` without touching the shared table.
Draw draw_of(std::string_view label) {
    const auto& p = entry(label);
    return {p.material, p.blend, p.fragment, p.rgba};
}

using BasicPipelines = GpuTest;

TEST_F(BasicPipelines, AllSixteenBuildWithoutErrors) {
    const WGPUDevice device = gpu().device();
    gpu::Upload upload(device);
    std::set<std::string_view> labels;
    // The set spans both rounds: building every pipeline again for 4 samples adds no label, so the
    // count below is of distinct labels, not of builds.
    for (std::uint32_t samples : {1U, 4U}) {
        gpu::Shared shared(device, upload, samples);
        for (const auto& p : passes::basic::pipelines) {
            auto [pipeline, group] = Basic::build(gpu(), shared, upload, p.material, p.blend, p.fragment, p.rgba);
            EXPECT_TRUE(pipeline) << p.material.label;
            EXPECT_TRUE(group) << p.material.label;
            labels.insert(p.material.label);
        }
    }
    EXPECT_EQ(labels.size(), 16U);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(BasicPipelines, SurfaceFragmentTakesTheSurfaceLight) {
    Draw d = draw_of("food pellets");
    // Vertex colour times light: 0.8 × 0.5 = 0.4, 0.6 × 1 = 0.6, 0.4 × 0.25 = 0.1. The dim koi
    // light would give 0.08, 0.06, 0.04 if it were picked by mistake.
    d.globals.surface_light = {0.5F, 1.0F, 0.25F, 1.0F};
    d.globals.koi_light = {0.1F, 0.1F, 0.1F, 1.0F};
    const Pixels pixels = draw(gpu(), d, cover(Colors::Rgb, {0.8, 0.6, 0.4}));
    EXPECT_TRUE(near(pixels.at(3, 3), rgba({0.4, 0.6, 0.1, 1.0})));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(BasicPipelines, KoiFragmentTakesTheKoiLight) {
    Draw d = draw_of("tiny fish");
    d.globals.koi_light = {0.25F, 0.5F, 1.0F, 1.0F};
    d.globals.surface_light = {0.1F, 0.1F, 0.1F, 1.0F};
    // The block colour multiplies in as well: blue is 0.4 × 1 × 0.5 = 0.2, while red is 0.8 × 0.25
    // × 1 = 0.2.
    d.block = {{1.0F, 1.0F, 0.5F, 1.0F}};
    const Pixels pixels = draw(gpu(), d, cover(Colors::Rgb, {0.8, 0.6, 0.4}));
    EXPECT_TRUE(near(pixels.at(3, 3), rgba({0.2, 0.3, 0.2, 1.0})));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(BasicPipelines, BlendsAsTheirTableSays) {
    // Used as the clear colour, so it is the destination that each blend reads.
    const std::array<double, 4> under{0.2, 0.4, 0.6, 0.5};
    struct Case {
        std::string_view label;
        Colors colors;
        std::array<double, 3> vertex;
        double vertex_alpha;
        Block block;
        std::array<double, 4> expected;
    };
    // Red by hand: standard 0.8 × 0.5 + 0.2 × 0.5 = 0.5, additive 0.3 + 0.2 = 0.5, maximum of 0.1
    // and 0.2 = 0.2. The two standard rows reach the same result with alpha from the block in one
    // and from the vertices in the other.
    const Case cases[] = {
        // Standard: rgb = src × a + dst × (1 − a); alpha = a + dst × (1 − a).
        {"tiny fish shadows", Colors::None, {1, 1, 1}, 1.0, {{0.8F, 0.2F, 0.4F, 0.5F}}, {0.5, 0.3, 0.5, 0.75}},
        {"koi", Colors::Rgba, {0.8, 0.2, 0.4}, 0.5, {{1, 1, 1, 1}}, {0.5, 0.3, 0.5, 0.75}},
        // Additive: src + dst.
        {"sparkles", Colors::Rgb, {0.3, 0.3, 0.1}, 1.0, {{1, 1, 1, 0.25F}}, {0.5, 0.7, 0.7, 0.75}},
        // Maximum of src and dst.
        {"koi glows", Colors::Rgb, {0.1, 0.9, 0.3}, 1.0, {{1, 1, 1, 0.3F}}, {0.2, 0.9, 0.6, 0.5}},
    };
    for (const Case& c : cases) {
        Draw d = draw_of(c.label);
        d.block = c.block;
        d.clear = under;
        const Pixels pixels = draw(gpu(), d, cover(c.colors, c.vertex, c.vertex_alpha));
        EXPECT_TRUE(near(pixels.at(3, 3), rgba(c.expected))) << c.label;
    }
    EXPECT_EQ(new_errors(), 0U);
}

// The triangle (1, 1), (7, 1), (1, 7) in pond points (y down) is clockwise on
// screen; after the y flip of gl_position it is counter-clockwise in clip
// space, so with clockwise front faces it is a back face. Row 0 of the target
// is the pond's bottom: the pond pixel (5, 1) lands in row 6.
TEST_F(BasicPipelines, CullsBySideWithTheYFlip) {
    struct Case {
        gpu::Side side;
        bool reversed;
        bool drawn;
    };
    // Each side is tried with both windings. The unreversed triangle is a back face, so `Front`
    // drops it and `Back` keeps it; reversing swaps the two, and `Both` draws either way.
    const Case cases[] = {
        {gpu::Side::Front, false, false}, {gpu::Side::Front, true, true}, {gpu::Side::Back, false, true},
        {gpu::Side::Back, true, false},   {gpu::Side::Both, false, true}, {gpu::Side::Both, true, true},
    };
    for (const Case& c : cases) {
        Draw d{{"culling", gpu::Topology::TriangleList, false, c.side}, std::nullopt, Fragment::Plain, false};
        Batch batch(9, Colors::None);
        batch.point(1, 1);
        // Swapping the last two points turns the winding round but covers the same pixels, so only
        // culling can change the result.
        if (c.reversed) {
            batch.point(1, 7);
            batch.point(7, 1);
        } else {
            batch.point(7, 1);
            batch.point(1, 7);
        }
        const Pixels pixels = draw(gpu(), d, batch);
        const Rgba white{255, 255, 255, 255};
        const Rgba clear{0, 0, 0, 0};
        SCOPED_TRACE(::testing::Message() << "side " << int(c.side) << (c.reversed ? ", reversed" : ""));
        // Pond pixel (5, 1) has its centre at (5.5, 1.5), inside the long side x + y = 8, and
        // lands in row 8 − 1 − 1 = 6.
        EXPECT_EQ(pixels.at(5, 6), c.drawn ? white : clear);
        EXPECT_EQ(pixels.at(5, 1), clear); // where the pixel would be without the flip
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(BasicPipelines, ResolvesFourSamples) {
    Draw d{{"multisampled", gpu::Topology::TriangleList, false, gpu::Side::Both}, std::nullopt, Fragment::Plain,
           false};
    d.samples = 4;
    // The long side from (8, 0) to (0, 5) is not a pixel diagonal, so it cuts pixels at varying
    // depths and leaves some with only part of their four samples covered.
    Batch batch(9, Colors::None);
    batch.point(0, 0);
    batch.point(8, 0);
    batch.point(0, 5);
    const Pixels pixels = draw(gpu(), d, batch);
    EXPECT_EQ(pixels.at(1, 6), (Rgba{255, 255, 255, 255})); // pond (1, 1): inside
    EXPECT_EQ(pixels.at(6, 1), (Rgba{0, 0, 0, 0}));         // pond (6, 6): outside
    int partial = 0;
    for (std::uint32_t y = 0; y < size; ++y) {
        for (std::uint32_t x = 0; x < size; ++x) {
            // White on transparent black has equal channels, so red alone tells the coverage.
            const std::uint8_t v = pixels.at(x, y)[0];
            if (v > 0 && v < 255) ++partial;
        }
    }
    EXPECT_GT(partial, 0) << "no pixel on the edge is partly covered";
    EXPECT_EQ(new_errors(), 0U);
}

// Without vertex colours `rgba` is ignored: one vertex buffer, "vs_plain".
TEST_F(BasicPipelines, PlainMaterialIgnoresRgba) {
    // The batch has no colours to bind, so a pipeline that expected a second vertex buffer would
    // raise a validation error here. The green must come from the block.
    Draw d{{"plain", gpu::Topology::TriangleList, false, gpu::Side::Both}, std::nullopt, Fragment::Plain, true};
    d.block = {{0.0F, 1.0F, 0.0F, 1.0F}};
    const Pixels pixels = draw(gpu(), d, cover(Colors::None));
    EXPECT_EQ(pixels.at(3, 3), (Rgba{0, 255, 0, 255}));
    EXPECT_EQ(new_errors(), 0U);
}

} // namespace
} // namespace pond_render::testing
