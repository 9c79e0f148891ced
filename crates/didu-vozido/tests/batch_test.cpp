/*
 * Checks how vertices are collected in a batch, placed in the upload buffer and drawn, along with
 * the plane's quad and the sampler rule of unfiltered texture layouts. `point` and `point_alpha`
 * append on the CPU, `commit` copies the lists into staging memory and returns their byte ranges,
 * and the resulting `Committed` issues the draw. The `Batch` and `Plane` tests need no GPU; the
 * `BatchUpload` ones take a device from `GpuTest`.
 */
#include "gpu_support.hpp"

#include "pond_render/batch.hpp"
#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pond_render::testing {
namespace {

using batch::Batch;
using batch::Colors;

TEST(Batch, DropsTheVertexThatWouldPassTheLimit) {
    Batch batch(9, Colors::Rgb);
    // The limit counts position floats, so 9 holds three vertices. The fourth, (3, 6), must be
    // dropped from both lists, or positions and colours would fall out of step.
    for (int i = 0; i < 4; ++i) batch.point_alpha({0.5, 0.25, 0.125}, i, 2 * i, 1.0);
    EXPECT_EQ(batch.positions, (std::vector<float>{0, 0, 0, 1, 2, 0, 2, 4, 0}));
    EXPECT_EQ(*batch.colors, (std::vector<float>{0.5F, 0.25F, 0.125F, 0.5F, 0.25F, 0.125F, 0.5F, 0.25F, 0.125F}));
    EXPECT_EQ(batch.vertex_count(), 3U);
}

// `point` takes no colour, so the batch fills in ones: three floats per vertex for `Rgb`, four for
// `Rgba`, and no list at all for `None`.
TEST(Batch, GivesAPlainVertexWhiteAndOpaque) {
    Batch rgb(9, Colors::Rgb);
    rgb.point(1.5, -2.5);
    EXPECT_EQ(rgb.positions, (std::vector<float>{1.5F, -2.5F, 0.0F}));
    EXPECT_EQ(*rgb.colors, (std::vector<float>{1, 1, 1}));

    Batch rgba(9, Colors::Rgba);
    rgba.point(1.5, -2.5);
    EXPECT_EQ(*rgba.colors, (std::vector<float>{1, 1, 1, 1}));

    Batch plain(9, Colors::None);
    plain.point(1.5, -2.5);
    EXPECT_FALSE(plain.colors.has_value());
}

TEST(Batch, StoresAlphaOnlyInAnRgbaBatch) {
    Batch rgba(18, Colors::Rgba);
    rgba.point_alpha({0.1, 0.2, 0.3}, 0, 0, 0.4);
    EXPECT_EQ(*rgba.colors, (std::vector<float>{0.1F, 0.2F, 0.3F, 0.4F}));
    // Without a colour list both the colour and the alpha are ignored, yet the position is still
    // stored.
    Batch plain(18, Colors::None);
    plain.point_alpha({0.1, 0.2, 0.3}, 0, 0, 0.4);
    EXPECT_EQ(plain.positions.size(), 3U);
}

TEST(Batch, IsAllocatedOnceAtItsLimit) {
    // 900 position floats are 300 vertices, which need 300 × 4 = 1200 colour floats.
    Batch batch(900, Colors::Rgba);
    EXPECT_GE(batch.positions.capacity(), 900U);
    EXPECT_GE(batch.colors->capacity(), 1200U);
    // Taken before the first vertex is added, so a reallocation in any of the frames below would
    // show as a changed address.
    const float* positions = batch.positions.data();
    const float* colors = batch.colors->data();
    for (int frame = 0; frame < 3; ++frame) {
        batch.clear();
        // 100 vertices more than fit: the overflow must be dropped, not make the lists grow.
        for (int i = 0; i < 400; ++i) batch.point_alpha({0.5, 0.5, 0.5}, i, i, 0.5);
        EXPECT_EQ(batch.vertex_count(), 300U);
        EXPECT_EQ(batch.colors->size(), 1200U);
    }
    // Filled to the limit frame after frame, neither list ever moved.
    EXPECT_EQ(batch.positions.data(), positions);
    EXPECT_EQ(batch.colors->data(), colors);
}

TEST(Plane, HasTheQuadOfItsSize) {
    // Five floats per corner: x, y, z, then u, v. A 4 × 2 plane spans ±2 and ±1 around its centre,
    // and v is 1 along the top edge.
    EXPECT_EQ(gpu::Plane::vertex_data(4, 2), (std::array<float, 20>{-2, 1, 0, 0, 1, //
                                                                  2, 1, 0, 1, 1,  //
                                                                  -2, -1, 0, 0, 0, //
                                                                  2, -1, 0, 1, 0}));
    // Both triangles run counter-clockwise with y up: top left, bottom left, top right, then
    // bottom left, bottom right, top right.
    EXPECT_EQ(gpu::Plane::index_data, (std::array<std::uint16_t, 6>{0, 2, 1, 2, 3, 1}));
}

using BatchUpload = GpuTest;

TEST_F(BatchUpload, CommitsPositionsThenColoursAt16Bytes) {
    gpu::Upload upload(gpu().device());
    // Three stray bytes put the buffer off alignment, so the start of the positions has to be
    // rounded up.
    upload.push_bytes(std::vector<std::byte>(3), 1);
    Batch batch(9, Colors::Rgba);
    batch.point_alpha({0.25, 0.5, 0.75}, 1, 2, 0.5);
    batch.point(3, 4);
    const batch::Committed committed = batch.commit(upload);
    // Positions start at 3 rounded up to 16 and take 2 × 12 bytes, ending at 40. Colours start at
    // 48 and take 2 × 16 bytes, ending at 80.
    EXPECT_EQ(committed.position_start, 16U);
    EXPECT_EQ(committed.position_end, 40U);
    EXPECT_EQ(committed.color_start, 48U);
    EXPECT_EQ(committed.color_end, 80U);
    EXPECT_EQ(committed.vertex_count, 2U);

    std::vector<float> colors(8);
    std::memcpy(colors.data(), upload.staging().data() + 48, 32);
    EXPECT_EQ(colors, (std::vector<float>{0.25F, 0.5F, 0.75F, 0.5F, 1, 1, 1, 1}));

    Batch plain(9, Colors::None);
    plain.point(1, 1);
    const batch::Committed uncolored = plain.commit(upload);
    // 80 is already a multiple of 16, so no padding is added. An uncoloured batch reports an empty
    // colour range at 0.
    EXPECT_EQ(uncolored.position_start, 80U);
    EXPECT_EQ(uncolored.color_start, 0U);
    EXPECT_EQ(uncolored.color_end, 0U);
}

// A pass with no pipeline set fails validation on any draw: an empty batch
// must issue none.
TEST_F(BatchUpload, DrawsNothingWithoutVertices) {
    gpu::Upload upload(gpu().device());
    // The temporary batch is gone after this line; only the committed result is used for the draw.
    const batch::Committed empty = Batch(9, Colors::Rgb).commit(upload);
    gpu::Target target(gpu().device(), "empty draw", 4, 4, WGPUTextureFormat_RGBA8Unorm);
    const WGPUCommandEncoderDescriptor descriptor{.label = gpu::view("empty draw")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu().device(), &descriptor));
    const WGPURenderPassColorAttachment color{
        .view = target.view.get(),
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = WGPUStoreOp_Store,
        .clearValue = {.r = 0, .g = 0, .b = 0, .a = 0},
    };
    const WGPURenderPassDescriptor pass_descriptor{
        .label = gpu::view("empty draw"), .colorAttachmentCount = 1, .colorAttachments = &color};
    {
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        empty.draw(pass.get(), upload.buffer());
        wgpuRenderPassEncoderEnd(pass.get());
    }
    submit_and_wait(gpu(), std::move(encoder));
    EXPECT_EQ(new_errors(), 0U);
}

// Bindings 1 and 3 of a non-filterable layout take only non-filtering samplers.
TEST_F(BatchUpload, TextureLayoutWithoutFilteringTakesNearestSamplers) {
    const WGPUDevice device = gpu().device();
    gpu::Upload upload(device);
    gpu::Shared shared(device, upload, 1);
    gpu::BindGroupLayout layout = gpu::texture_layout(device, "two unfiltered", 2, false);
    gpu::Target a(device, "a", 2, 2, WGPUTextureFormat_R32Float);
    gpu::Target b(device, "b", 2, 2, WGPUTextureFormat_RGBA8Unorm);
    // One float texture that cannot be filtered by default and one that can: the layout accepts
    // both as long as the samplers are nearest.
    const std::pair<WGPUTextureView, WGPUSampler> nearest[] = {{a.view.get(), shared.nearest_sampler.get()},
                                                                {b.view.get(), shared.nearest_sampler.get()}};
    gpu::BindGroup good = gpu::texture_group(device, "two unfiltered", layout.get(), nearest);
    EXPECT_EQ(new_errors(), 0U);
    // Only the second sampler differs from the valid group, so the single error below is due to it
    // and not to a texture.
    const std::pair<WGPUTextureView, WGPUSampler> linear[] = {{a.view.get(), shared.nearest_sampler.get()},
                                                               {b.view.get(), shared.linear_sampler.get()}};
    gpu::BindGroup bad = gpu::texture_group(device, "two unfiltered", layout.get(), linear);
    EXPECT_EQ(new_errors(), 1U);
}

} // namespace
} // namespace pond_render::testing
