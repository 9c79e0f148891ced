// Reading a frame back from the GPU into a PNG file.

#include "pond_host/shot.hpp"

#include "gpu_support.hpp"
#include "png_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace pond_host::shot {
namespace {

namespace gpu = pond_render::gpu;

// Sends textures with known pixels through save_bgra and checks the resulting PNG, both in its raw
// header bytes and in its decoded pixels. The fixture uploads the pattern, and save_bgra reads it
// back from the GPU and writes the file. Rows read back are padded to a multiple of 256 bytes at 4
// bytes a pixel: 65 pixels take 260 bytes and so 512, while 64 fit 256 exactly. That arithmetic is
// checked alone, without a GPU.
TEST(PaddedRowBytes, RowsAreRoundedUpTo256Bytes) {
    EXPECT_EQ(padded_row_bytes(1000), 4096u);
    EXPECT_EQ(padded_row_bytes(64), 256u);
    EXPECT_EQ(padded_row_bytes(65), 512u);
    EXPECT_EQ(padded_row_bytes(1), 256u);
}

// The big-endian 32-bit number at `at` of `bytes`.
std::uint32_t big_endian(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Each byte is widened to an unsigned 32-bit number before the shift, so a high top byte
    // cannot run into the sign of an int.
    return std::uint32_t{bytes.at(at)} << 24 | std::uint32_t{bytes.at(at + 1)} << 16 |
           std::uint32_t{bytes.at(at + 2)} << 8 | std::uint32_t{bytes.at(at + 3)};
}

class SaveBgraTest : public pond_render::testing::GpuTest {
protected:
    // A BGRA texture of `width` × `height` whose pixel (x, y) is B = x mod
    // 256, G = y, R = 7, A = 9 (the alpha must not reach the file).
    gpu::Texture texture(std::uint32_t width, std::uint32_t height) {
        // CopyDst allows the upload below and CopySrc the copy back out.
        const WGPUTextureDescriptor descriptor{
            .label = gpu::view("frame"),
            .usage = WGPUTextureUsage_CopySrc | WGPUTextureUsage_CopyDst,
            .dimension = WGPUTextureDimension_2D,
            .size = {width, height, 1},
            .format = WGPUTextureFormat_BGRA8Unorm,
            .mipLevelCount = 1,
            .sampleCount = 1};
        gpu::Texture made(wgpuDeviceCreateTexture(gpu().device(), &descriptor));
        std::vector<std::uint8_t> bgra;
        for (std::uint32_t y = 0; y < height; ++y) {
            for (std::uint32_t x = 0; x < width; ++x) {
                bgra.insert(bgra.end(), {static_cast<std::uint8_t>(x % 256), static_cast<std::uint8_t>(y), 7, 9});
            }
        }
        const WGPUTexelCopyTextureInfo to{
            .texture = made.get(), .mipLevel = 0, .origin = {0, 0, 0}, .aspect = WGPUTextureAspect_All};
        // The rows are packed without padding: a queue write, unlike a copy between a buffer and a
        // texture, does not need rows aligned to 256 bytes.
        const WGPUTexelCopyBufferLayout layout{.offset = 0, .bytesPerRow = width * 4, .rowsPerImage = height};
        const WGPUExtent3D extent{width, height, 1};
        wgpuQueueWriteTexture(gpu().queue(), &to, bgra.data(), bgra.size(), &layout, &extent);
        return made;
    }

    test_support::TempFolder folder_;
};

TEST_F(SaveBgraTest, WritesAnRgbPngWithTheChannelsInOrder) {
    // 1000 pixels a row: the read-back rows are padded to 4096 bytes.
    const gpu::Texture frame = texture(1000, 3);
    const auto path = folder_.path() / "frame.png";
    const auto saved = save_bgra(gpu(), frame.get(), path);
    ASSERT_TRUE(saved) << saved.error();

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Eight bytes of signature, four of chunk length and four of chunk type put the width at 16.
    // The last header byte read is 28.
    ASSERT_GT(file.size(), 29u);
    EXPECT_EQ(big_endian(file, 16), 1000u); // the header's width and height
    EXPECT_EQ(big_endian(file, 20), 3u);
    EXPECT_EQ(file.at(24), 8);  // bit depth
    EXPECT_EQ(file.at(25), 2);  // colour type: RGB, no alpha
    EXPECT_EQ(file.at(28), 0);  // not interlaced

    const auto pixels = pond_render::testing::read_png(path);
    ASSERT_TRUE(pixels) << pixels.error();
    ASSERT_EQ(pixels->width, 1000u);
    ASSERT_EQ(pixels->height, 3u);
    // Columns 255 and 256 lie on either side of the wrap in blue. Column 999 and row 2 are the
    // last ones, where a wrong row stride would show.
    for (const std::uint32_t x : {0u, 1u, 255u, 256u, 999u}) {
        for (const std::uint32_t y : {0u, 2u}) {
            // Red and blue change places against the texture. The 255 is the reader's alpha for a
            // file without one, not the 9 uploaded.
            const pond_render::testing::Rgba want{7, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(x % 256),
                                                  255};
            EXPECT_EQ(pixels->at(x, y), want) << x << "," << y;
        }
    }
    EXPECT_EQ(new_errors(), 0u);
}

TEST_F(SaveBgraTest, AFileThatCannotBeCreatedNamesThePath) {
    const gpu::Texture frame = texture(4, 4);
    // The folder "missing" is not created, so opening the file fails.
    const auto path = folder_.path() / "missing" / "frame.png";
    const auto saved = save_bgra(gpu(), frame.get(), path);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), path.string() + ": No such file or directory");
}

} // namespace
} // namespace pond_host::shot
