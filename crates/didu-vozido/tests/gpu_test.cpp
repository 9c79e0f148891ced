#include "gpu_support.hpp"

#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string_view>

namespace pond_render::testing {
namespace {

using GpuDevice = GpuTest;

TEST_F(GpuDevice, RunsOnAVulkanCpuAdapter) {
    WGPUAdapterInfo info{};
    ASSERT_EQ(wgpuAdapterGetInfo(gpu().adapter(), &info), WGPUStatus_Success);
    const WGPUBackendType backend = info.backendType;
    const WGPUAdapterType type = info.adapterType;
    wgpuAdapterInfoFreeMembers(info);
    EXPECT_EQ(backend, WGPUBackendType_Vulkan);
    EXPECT_EQ(type, WGPUAdapterType_CPU);
    EXPECT_EQ(new_errors(), 0U);
}

// Our declaration of WGPULimits must be exactly as long as the library's: it
// writes the whole struct and not a byte more.
TEST_F(GpuDevice, AdapterLimitsFillExactlyTheDeclaredStruct) {
    constexpr std::size_t slack = 64;
    constexpr std::uint8_t sentinel = 0xA5;
    alignas(WGPULimits) std::uint8_t storage[sizeof(WGPULimits) + slack];
    std::memset(storage, sentinel, sizeof storage);
    auto* limits = reinterpret_cast<WGPULimits*>(storage);
    limits->nextInChain = nullptr;
    ASSERT_EQ(wgpuAdapterGetLimits(gpu().adapter(), limits), WGPUStatus_Success);

    for (std::size_t i = sizeof(WGPULimits); i < sizeof storage; ++i) {
        EXPECT_EQ(storage[i], sentinel) << "byte " << i << " past the struct was written";
    }
    // The last member was written too.
    std::uint32_t last = 0;
    std::memcpy(&last, storage + offsetof(WGPULimits, maxImmediateSize), sizeof last);
    EXPECT_NE(last, 0xA5A5A5A5U);
    EXPECT_GE(limits->maxTextureDimension2D, 8192U);
}

TEST_F(GpuDevice, HasTheRequestedLimits) {
    WGPULimits limits{};
    ASSERT_EQ(wgpuDeviceGetLimits(gpu().device(), &limits), WGPUStatus_Success);
    WGPULimits adapter{};
    ASSERT_EQ(wgpuAdapterGetLimits(gpu().adapter(), &adapter), WGPUStatus_Success);
    EXPECT_EQ(limits.maxTextureDimension2D, adapter.maxTextureDimension2D);
    EXPECT_EQ(limits.minUniformBufferOffsetAlignment, 256U);
    EXPECT_EQ(limits.minStorageBufferOffsetAlignment, 256U);
    EXPECT_GE(limits.maxBindGroups, 4U);
    EXPECT_GE(limits.maxDynamicUniformBuffersPerPipelineLayout, 8U);
    EXPECT_GE(limits.maxStorageBufferBindingSize, 134217728U);
    EXPECT_GE(limits.maxBufferSize, 268435456U);
    // A budget below the standard's default is raised to the default.
    EXPECT_EQ(limits.maxUniformBufferBindingSize, 65536U);
}

TEST_F(GpuDevice, MakesSingleAndMultisampledTargets) {
    const gpu::Target single(gpu().device(), "single", 6, 4, WGPUTextureFormat_RGBA8Unorm);
    EXPECT_EQ(single.width, 6U);
    EXPECT_EQ(single.height, 4U);
    EXPECT_EQ(wgpuTextureGetSampleCount(single.texture.get()), 1U);
    EXPECT_EQ(wgpuTextureGetUsage(single.texture.get()),
              WGPUTextureUsage_CopySrc | WGPUTextureUsage_TextureBinding | WGPUTextureUsage_RenderAttachment);
    const gpu::Target multi =
        gpu::Target::multisampled(gpu().device(), "multi", 6, 4, WGPUTextureFormat_RGBA8Unorm, 4);
    EXPECT_EQ(wgpuTextureGetSampleCount(multi.texture.get()), 4U);
    EXPECT_EQ(wgpuTextureGetUsage(multi.texture.get()), WGPUTextureUsage_RenderAttachment);
    EXPECT_TRUE(multi.view);
    EXPECT_EQ(new_errors(), 0U);
}

// --- pipelines built in the background
// ---------------------------------------------

constexpr std::string_view tiny_shader = R"(
@vertex
fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4f {
    return vec4f(f32(i) * 0.0, 0.0, 0.5, 1.0);
}
@fragment
fn fs() -> @location(0) vec4f {
    return vec4f(1.0, 0.5, 0.25, 1.0);
}
)";

gpu::PipelineDescription tiny_pipeline(WGPUShaderModule module, std::string_view fragment = "fs") {
    return {.label = "tiny",
            .vertex_entry = "vs",
            .fragment_entry = fragment,
            .vertex_buffers = {},
            .bind_group_layouts = {},
            .module = module,
            .blend = std::nullopt,
            .sample_count = 1,
            .format = WGPUTextureFormat_RGBA8Unorm,
            .topology = gpu::Topology::TriangleList,
            .side = gpu::Side::Both};
}

// Nothing ends a build but a poll of the instance or a wait on it: until then
// the pipeline counts as building, whatever the driver's speed.
TEST_F(GpuDevice, APipelineIsBuiltInTheBackgroundAndCountedUntilItIs) {
    const WGPUDevice device = gpu().device();
    const std::size_t before = gpu::pipelines_building(device);
    const gpu::ShaderModule module = gpu::shader(device, "tiny", tiny_shader);
    const gpu::RenderPipeline first = gpu::pipeline(device, tiny_pipeline(module.get()));
    const gpu::RenderPipeline second = gpu::pipeline(device, tiny_pipeline(module.get()));
    EXPECT_FALSE(first.ready());
    EXPECT_EQ(gpu::pipelines_building(device), before + 2);
    gpu::await_pipelines(gpu());
    EXPECT_TRUE(first.ready());
    EXPECT_TRUE(second.ready());
    EXPECT_EQ(gpu::pipelines_building(device), 0U);
    EXPECT_NE(first.get(), nullptr);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(GpuDevice, UsingAPipelineWaitsForItsBuild) {
    const gpu::ShaderModule module = gpu::shader(gpu().device(), "tiny", tiny_shader);
    const gpu::RenderPipeline pipeline = gpu::pipeline(gpu().device(), tiny_pipeline(module.get()));
    EXPECT_FALSE(pipeline.ready());
    EXPECT_NE(pipeline.get(), nullptr);
    EXPECT_TRUE(pipeline.ready());
    EXPECT_FALSE(gpu::RenderPipeline().ready());
    EXPECT_EQ(gpu::RenderPipeline().get(), nullptr);
    EXPECT_EQ(new_errors(), 0U);
}

// As a pipeline asked for at once: the library's error object, and the error
// reported as the device's.
TEST_F(GpuDevice, AFailedBuildEndsWithTheErrorObjectReportedAsTheDevicesError) {
    const gpu::ShaderModule module = gpu::shader(gpu().device(), "tiny", tiny_shader);
    const gpu::RenderPipeline pipeline = gpu::pipeline(gpu().device(), tiny_pipeline(module.get(), "nowhere"));
    gpu::await_pipelines(gpu());
    EXPECT_TRUE(pipeline.ready());
    EXPECT_NE(pipeline.get(), nullptr);
    EXPECT_EQ(new_errors(), 1U);
}

TEST_F(GpuDevice, APipelineDroppedBeforeItsBuildEndsGoesWhenItArrives) {
    const WGPUDevice device = gpu().device();
    const std::size_t before = gpu::pipelines_building(device);
    {
        const gpu::ShaderModule module = gpu::shader(device, "tiny", tiny_shader);
        const gpu::RenderPipeline dropped = gpu::pipeline(device, tiny_pipeline(module.get()));
    }
    EXPECT_EQ(gpu::pipelines_building(device), before + 1);
    gpu::await_pipelines(gpu());
    EXPECT_EQ(gpu::pipelines_building(device), 0U);
    EXPECT_EQ(new_errors(), 0U);
}

using GpuLoss = GpuTest;

// Each test loses a device of its own, never the one the other tests share.
TEST_F(GpuLoss, IsRecordedWithItsReasonAndText) {
    struct Case {
        const char* how;
        void (*lose)(WGPUDevice);
        gpu::LossReason reason;
        std::string_view message_start; // the library may add lines of its own
    };
    const Case cases[] = {
        {"destroyed", [](WGPUDevice device) { wgpuDeviceDestroy(device); }, gpu::LossReason::Destroyed,
         "Device was destroyed."},
        {"failed",
         [](WGPUDevice device) {
             wgpuDeviceForceLoss(device, WGPUDeviceLostReason_Unknown, gpu::view("the driver went away"));
         },
         gpu::LossReason::Failed, "the driver went away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        auto own = gpu::Gpu::request();
        ASSERT_TRUE(own.has_value()) << own.error();
        EXPECT_FALSE(own->lost());
        EXPECT_FALSE(own->loss().has_value());

        c.lose(own->device());
        EXPECT_TRUE(own->lost());
        const std::optional<gpu::Loss> loss = own->loss();
        ASSERT_TRUE(loss.has_value());
        EXPECT_EQ(loss->reason, c.reason);
        EXPECT_TRUE(loss->message.starts_with(c.message_start)) << loss->message;
    }
}

// Assigning over a Gpu releases its device, whose loss the library reports at
// once into that Gpu's reports: they must still be there (the sanitizer build
// sees it when they are not).
TEST_F(GpuLoss, AssignmentReleasesTheOldDeviceBeforeItsReports) {
    auto kept = gpu::Gpu::request();
    auto replaced = gpu::Gpu::request();
    ASSERT_TRUE(kept.has_value() && replaced.has_value());
    *replaced = std::move(*kept);
    EXPECT_FALSE(replaced->lost());
    wgpuDeviceDestroy(replaced->device());
    EXPECT_TRUE(replaced->lost());
}

TEST(GpuRequest, FailsWithoutAVulkanDriver) {
    // In a fresh process: the driver list is read when the instance is made.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("VK_DRIVER_FILES", "/nonexistent/quorel-icd.json", 1);
            auto gpu = gpu::Gpu::request();
            std::cerr << "\nrequest: " << (gpu ? std::string("a device") : gpu.error()) << std::endl;
            std::_Exit(gpu ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "\nrequest: no adapter: ");
}

} // namespace
} // namespace pond_render::testing
