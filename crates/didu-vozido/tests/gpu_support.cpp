/*
 * Gives the renderer tests one shared GPU device, a blocking way to submit work and a way to get
 * texture contents back as plain bytes. A read-back copies the texture into a mappable buffer,
 * waits for the queue, maps the buffer and strips the row padding. The projection, globals and
 * near helpers supply common shader inputs and a pixel comparison with a readable message.
 */
#include "gpu_support.hpp"

#include "pond_settings/stop.hpp"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace pond_render::testing {

const std::expected<gpu::Gpu, std::string>& process_gpu() {
    // The result is kept whether or not the request succeeded, so a missing adapter is looked for
    // once and each later test sees the same error.
    static const std::expected<gpu::Gpu, std::string> gpu = gpu::Gpu::request();
    return gpu;
}

void GpuTest::SetUp() {
    const auto& gpu = process_gpu();
    const char* drivers = std::getenv("VK_DRIVER_FILES");
    // A failed assertion returns from this function, so the error count below is read only when
    // there is a device.
    ASSERT_TRUE(gpu.has_value()) << "no Vulkan adapter (VK_DRIVER_FILES="
                                 << (drivers != nullptr ? drivers : "unset") << "): " << gpu.error();
    errors_at_start_ = gpu->error_count();
}

Rgba Pixels::at(std::uint32_t x, std::uint32_t y) const {
    const std::size_t i = (std::size_t{y} * width + x) * 4;
    return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
}

namespace {

// Runs inside gpu.wait, so the string it writes to, a local of read_texture, is still alive. An
// empty string means the mapping succeeded.
void on_mapped(WGPUMapAsyncStatus status, WGPUStringView message, void* userdata, void*) {
    if (status != WGPUMapAsyncStatus_Success) {
        *static_cast<std::string*>(userdata) = "map failed: " + gpu::text(message);
    }
}

} // namespace

// Assumes four bytes a texel and keeps the target's channel order, so a BGRA target yields blue
// first and the caller has to swap.
Pixels read_back(const gpu::Gpu& gpu, const gpu::Target& target) {
    return {target.width, target.height, read_texture(gpu, target.texture.get(), target.width, target.height, 4)};
}

std::vector<std::uint8_t> read_texture(const gpu::Gpu& gpu, WGPUTexture texture, std::uint32_t width,
                                       std::uint32_t height, std::uint32_t bytes_per_texel) {
    const std::uint32_t row = width * bytes_per_texel;
    // For example, 40 texels of 4 bytes make 160 bytes and are padded to 256, while 480 make 1920
    // and are padded to 2048.
    const std::uint32_t padded_row = (row + 255) / 256 * 256; // copies need rows at 256 bytes
    const std::uint64_t size = std::uint64_t{padded_row} * height;
    const WGPUBufferDescriptor descriptor{
        .label = gpu::view("read-back"),
        .usage = WGPUBufferUsage_MapRead | WGPUBufferUsage_CopyDst,
        .size = size,
        .mappedAtCreation = 0,
    };
    gpu::Buffer buffer(wgpuDeviceCreateBuffer(gpu.device(), &descriptor));

    const WGPUCommandEncoderDescriptor encoder_descriptor{.label = gpu::view("read-back")};
    gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), &encoder_descriptor));
    const WGPUTexelCopyTextureInfo source{.texture = texture,
                                          .mipLevel = 0,
                                          .origin = {.x = 0, .y = 0, .z = 0},
                                          .aspect = WGPUTextureAspect_All};
    const WGPUTexelCopyBufferInfo destination{
        .layout = {.offset = 0, .bytesPerRow = padded_row, .rowsPerImage = height}, .buffer = buffer.get()};
    const WGPUExtent3D extent{.width = width, .height = height, .depthOrArrayLayers = 1};
    wgpuCommandEncoderCopyTextureToBuffer(encoder.get(), &source, &destination, &extent);
    // The copy must have been submitted before the buffer is mapped, because a buffer that is
    // mapped or waiting to be cannot be used by a submission.
    submit_and_wait(gpu, std::move(encoder));

    std::string failure;
    gpu.wait(wgpuBufferMapAsync(buffer.get(), WGPUMapMode_Read, 0, size,
                                {.mode = WGPUCallbackMode_WaitAnyOnly, .callback = on_mapped, .userdata1 = &failure}));
    if (!failure.empty()) pond_settings::stop(failure);
    const auto* mapped = static_cast<const std::uint8_t*>(wgpuBufferGetConstMappedRange(buffer.get(), 0, size));
    if (mapped == nullptr) pond_settings::stop("read-back: no mapped range");

    std::vector<std::uint8_t> texels(std::size_t{row} * height);
    // Copies only the texel bytes of each row, so the result is contiguous whatever the width.
    // This has to finish before the unmap, which makes the mapped pointer invalid.
    for (std::uint32_t y = 0; y < height; ++y) {
        std::memcpy(texels.data() + std::size_t{y} * row, mapped + std::size_t{y} * padded_row, row);
    }
    wgpuBufferUnmap(buffer.get());
    return texels;
}

// For a 480 × 270 pond, (0, 0) goes to (-1, 1) and (480, 270) to (1, -1); z passes through
// unchanged.
std::array<float, 16> projection(float width, float height) {
    // Column-major: x' = 2x / W - 1, y' = 1 - 2y / H.
    return {2.0F / width, 0.0F, 0.0F, 0.0F, //
            0.0F, -2.0F / height, 0.0F, 0.0F, //
            0.0F, 0.0F, 1.0F, 0.0F, //
            -1.0F, 1.0F, 0.0F, 1.0F};
}

gpu::Globals globals(float width, float height) {
    // Filled by position, so a change to the order of the members of Globals must be followed
    // here. Time and alpha are both zero.
    return {projection(width, height), {width, height}, 0.0F, 0.0F, {1, 1, 1, 1}, {1, 1, 1, 1}};
}

// Takes the encoder by value because finishing it uses it up. The completion callback is empty:
// the wait on its future does the blocking, and GPU errors show up in the device's error count.
void submit_and_wait(const gpu::Gpu& gpu, gpu::CommandEncoder encoder) {
    const WGPUCommandBufferDescriptor descriptor{.label = gpu::view("test commands")};
    gpu::CommandBuffer commands(wgpuCommandEncoderFinish(encoder.get(), &descriptor));
    WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue(), 1, list);
    gpu.wait(wgpuQueueOnSubmittedWorkDone(
        gpu.queue(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                      .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}}));
}

::testing::AssertionResult near(const Rgba& actual, const Rgba& expected, int tolerance) {
    for (std::size_t c = 0; c < 4; ++c) {
        // The tolerance is inclusive, and the first channel outside it decides the result. The
        // values are converted to int for the message too, since a std::uint8_t would be printed
        // as a character.
        if (std::abs(int{actual[c]} - int{expected[c]}) > tolerance) {
            std::ostringstream out;
            out << "pixel (" << int{actual[0]} << ", " << int{actual[1]} << ", " << int{actual[2]} << ", "
                << int{actual[3]} << ") is not within " << tolerance << " of (" << int{expected[0]} << ", "
                << int{expected[1]} << ", " << int{expected[2]} << ", " << int{expected[3]} << ")";
            return ::testing::AssertionFailure() << out.str();
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace pond_render::testing
