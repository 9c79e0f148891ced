#pragma once
// Shared helpers of the renderer tests: the device of the test process and a
// read-back of render targets through a mapped buffer.

#include "pond_render/gpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace pond_render::testing {

// The process's device, requested on first use. Tests that need it derive from
// GpuTest, which fails them (never skips) when no Vulkan adapter exists.
[[nodiscard]] const std::expected<gpu::Gpu, std::string>& process_gpu();

class GpuTest : public ::testing::Test {
protected:
    void SetUp() override;
    const gpu::Gpu& gpu() const { return *process_gpu(); }
    // The GPU errors reported since this test began: the count is the
    // process's, shared by every test that runs in it.
    std::uint64_t new_errors() const { return gpu().error_count() - errors_at_start_; }

private:
    std::uint64_t errors_at_start_ = 0;
};

// A fixture whose rig (a pass with what it is built on) is built once for
// its whole suite: pipelines take a while to make.
template <class Rig>
class RigTest : public GpuTest {
protected:
    void SetUp() override {
        GpuTest::SetUp();
        if (!rig_) rig_ = std::make_unique<Rig>(gpu());
    }
    static void TearDownTestSuite() { rig_.reset(); }

    Rig& rig() { return *rig_; }
    const Rig& rig() const { return *rig_; }

private:
    static inline std::unique_ptr<Rig> rig_;
};

using Rgba = std::array<std::uint8_t, 4>;

// The pixels of an Rgba8Unorm target, row by row from row 0.
struct Pixels {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bytes;

    Rgba at(std::uint32_t x, std::uint32_t y) const;
};

Pixels read_back(const gpu::Gpu& gpu, const gpu::Target& target);

// The texels of any single-sample texture with copy-source usage, rows
// unpadded, `bytes_per_texel` bytes a texel.
std::vector<std::uint8_t> read_texture(const gpu::Gpu& gpu, WGPUTexture texture, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t bytes_per_texel);

// An orthographic projection of a width × height pond, y down.
std::array<float, 16> projection(float width, float height);

// A `Globals` block for a width × height pond with both lights white.
gpu::Globals globals(float width, float height);

// Submits one command buffer and blocks until the GPU has run it.
void submit_and_wait(const gpu::Gpu& gpu, gpu::CommandEncoder encoder);

// True when every channel of `actual` lies within `tolerance` of `expected`.
::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance = 2);

} // namespace pond_render::testing
