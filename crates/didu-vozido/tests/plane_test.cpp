/*
 * Checks vertex and index data on a real device: one test reads back the size of a small static
 * buffer, the other renders a plane offscreen and compares its four corner pixels. The drawing
 * test goes from globals and pipeline through one render pass to a submit, then reads the target
 * back. Both end by expecting no new device errors, so a call that fails validation fails the test
 * even if the values match.
 */
#include "gpu_support.hpp"

#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <array>

namespace pond_render::testing {
namespace {

using PlaneDraw = GpuTest;

TEST_F(PlaneDraw, StaticBufferRoundsItsSizeToFourBytes) {
    const std::array<std::byte, 6> bytes{};
    gpu::Buffer buffer = gpu::static_buffer(gpu().device(), "six bytes", bytes, WGPUBufferUsage_Vertex);
    // Six bytes round up to the next multiple of four, 8, since WebGPU accepts buffer writes only
    // in multiples of four bytes.
    EXPECT_EQ(wgpuBufferGetSize(buffer.get()), 8U);
    EXPECT_EQ(new_errors(), 0U);
}

// The plane's buffers drawn through a pipeline of our own: texture
// coordinates as red and green show where each corner landed.
TEST_F(PlaneDraw, DrawsItsQuadWithTextureCoordinates) {
    // The source uses globals and gl_position without declaring them, so it compiles only with
    // what gpu::shader adds. Adding half the resolution moves the plane from around the origin to
    // the middle of the pond, so a 16 × 16 plane fills the target.
    constexpr std::string_view source = R"(
struct Out {
    @builtin(position) clip: vec4f,
    @location(0) uv: vec2f,
};
@vertex
fn vs(@location(0) position: vec3f, @location(1) uv: vec2f) -> Out {
    let at = position.xy + 0.5 * globals.resolution;
    return Out(gl_position(globals.projection * vec4f(at, 0.0, 1.0)), uv);
}
@fragment
fn fs(in: Out) -> @location(0) vec4f {
    return vec4f(in.uv, 0.0, 1.0);
}
)";
    const WGPUDevice device = gpu().device();
    gpu::Upload upload(device);
    gpu::Shared shared(device, upload, 1);
    gpu::ShaderModule module = gpu::shader(device, "plane test", source);
    // The stride of 20 bytes is three position floats (12) followed by two uv floats (8), which is
    // why the uv attribute starts at 12. Format and sample count must match the target of the pass
    // below.
    gpu::RenderPipeline pipeline = gpu::pipeline(
        device, {
                    .label = "plane test",
                    .vertex_entry = "vs",
                    .fragment_entry = "fs",
                    .vertex_buffers = {{20,
                                        WGPUVertexStepMode_Vertex,
                                        {{WGPUVertexFormat_Float32x3, 0, 0}, {WGPUVertexFormat_Float32x2, 12, 1}}}},
                    .bind_group_layouts = {shared.globals_layout.get()},
                    .module = module.get(),
                    .blend = std::nullopt,
                    .sample_count = 1,
                    .format = WGPUTextureFormat_RGBA8Unorm,
                    .topology = gpu::Topology::TriangleList,
                    .side = gpu::Side::Both,
                });
    const gpu::Plane plane(device, 16, 16);
    const gpu::Globals block = globals(16, 16);
    // The globals have to reach the queue before the submit, or the draw would run without its
    // projection.
    upload.push_bytes(std::as_bytes(std::span(&block, 1)), upload.uniform_alignment());
    upload.write(gpu().queue());

    gpu::Target target(device, "plane test", 16, 16, WGPUTextureFormat_RGBA8Unorm);
    // Cleared to full blue while the shader writes blue 0, so a corner the quad misses fails the
    // comparison.
    const WGPURenderPassColorAttachment color{
        .view = target.view.get(),
        .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
        .loadOp = WGPULoadOp_Clear,
        .storeOp = WGPUStoreOp_Store,
        .clearValue = {.r = 0, .g = 0, .b = 1, .a = 1},
    };
    const WGPURenderPassDescriptor pass_descriptor{
        .label = gpu::view("plane test"), .colorAttachmentCount = 1, .colorAttachments = &color};
    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("plane test")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, &encoder_descriptor));
    {
        // The inner scope releases the pass encoder before the command encoder is moved into the
        // submit; the pass must also be ended before the commands can be finished.
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        wgpuRenderPassEncoderSetVertexBuffer(pass.get(), 0, plane.vertices.get(), 0, WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderSetIndexBuffer(pass.get(), plane.indices.get(), WGPUIndexFormat_Uint16, 0,
                                            WGPU_WHOLE_SIZE);
        wgpuRenderPassEncoderDrawIndexed(pass.get(), 6, 1, 0, 0, 0);
        wgpuRenderPassEncoderEnd(pass.get());
    }
    submit_and_wait(gpu(), std::move(encoder));
    const Pixels pixels = read_back(gpu(), target);

    // Plane y grows with pond y, and row 0 is the pond's bottom: v is 1 there.
    EXPECT_TRUE(near(pixels.at(0, 0), {8, 247, 0, 255}, 3));
    // Pixel centres give the values: 15.5 / 16 × 255 is about 247 and 0.5 / 16 × 255 about 8.
    EXPECT_TRUE(near(pixels.at(15, 0), {247, 247, 0, 255}, 3));
    EXPECT_TRUE(near(pixels.at(0, 15), {8, 8, 0, 255}, 3));
    EXPECT_TRUE(near(pixels.at(15, 15), {247, 8, 0, 255}, 3));
    EXPECT_EQ(new_errors(), 0U);
}

} // namespace
} // namespace pond_render::testing
