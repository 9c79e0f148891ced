/*
 * Runs the FXAA pass alone on small images made on the CPU and compares what the GPU draws with
 * the same filter worked out in double precision. FxaaRig uploads an image, draws the pass into a
 * target of equal size and reads it back; fxaa_at predicts a pixel from the same image by way of
 * sample and luma. Flat images must come back exactly, while a diagonal edge must agree with the
 * prediction within a small tolerance and show real blending.
 */
#include "gpu_support.hpp"

#include "pond_render/passes/fxaa.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>

namespace pond_render::testing {
namespace {

using passes::fxaa::Fxaa;

// An Rgba8Unorm image, rows from the top.
struct Image {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<std::uint8_t> bytes;

    Rgba at(std::uint32_t x, std::uint32_t y) const {
        // The row index is widened before the multiplication so that the byte offset is computed
        // in std::size_t. Coordinates are not checked: x must be below width and y below height.
        const std::size_t i = (std::size_t{y} * width + x) * 4;
        return {bytes[i], bytes[i + 1], bytes[i + 2], bytes[i + 3]};
    }
};

// Calls pixel row by row, x fastest, because appending in that order is what makes the offsets in
// Image::at correct.
Image image_of(std::uint32_t width, std::uint32_t height,
               const std::function<Rgba(std::uint32_t, std::uint32_t)>& pixel) {
    Image image{width, height, {}};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba p = pixel(x, y);
            image.bytes.insert(image.bytes.end(), p.begin(), p.end());
        }
    }
    return image;
}

// The FXAA pass of its own, smoothing an image given as a texture into a
// target of the same size.
struct FxaaRig {
    // The declaration order matters: members are initialised in this order, shared takes upload,
    // and fxaa takes shared.
    gpu::Upload upload;
    gpu::Shared shared;
    Fxaa fxaa;

    explicit FxaaRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), fxaa(gpu, shared, WGPUTextureFormat_RGBA8Unorm) {}

    // The rig is shared by the whole suite, so each call binds its own image and refills the
    // upload; nothing from the previous call may be relied on.
    Pixels smooth(const gpu::Gpu& gpu, const Image& image) {
        const WGPUDevice device = gpu.device();
        const WGPUTextureDescriptor descriptor{
            .label = gpu::view("unsmoothed frame"),
            .usage = WGPUTextureUsage_CopyDst | WGPUTextureUsage_TextureBinding,
            .dimension = WGPUTextureDimension_2D,
            .size = {.width = image.width, .height = image.height, .depthOrArrayLayers = 1},
            .format = WGPUTextureFormat_RGBA8Unorm,
            .mipLevelCount = 1,
            .sampleCount = 1,
        };
        gpu::Texture texture(wgpuDeviceCreateTexture(device, &descriptor));
        const WGPUTexelCopyTextureInfo destination{.texture = texture.get(), .aspect = WGPUTextureAspect_All};
        // Rows are tightly packed. A queue write accepts that, unlike the texture-to-buffer copy
        // used for reading back, which needs rows at multiples of 256 bytes.
        const WGPUTexelCopyBufferLayout rows{.offset = 0, .bytesPerRow = 4 * image.width, .rowsPerImage = image.height};
        const WGPUExtent3D extent{.width = image.width, .height = image.height, .depthOrArrayLayers = 1};
        wgpuQueueWriteTexture(gpu.queue(), &destination, image.bytes.data(), image.bytes.size(), &rows, &extent);
        gpu::TextureView view(wgpuTextureCreateView(texture.get(), nullptr));
        fxaa.bind_frame(device, shared, view.get());

        // Clearing first puts the globals block back at offset 0, where the bind group set without
        // dynamic offsets reads it. The write is queued ahead of the submission, so the draw sees
        // this image's size.
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(image.width), static_cast<float>(image.height)));
        upload.write(gpu.queue());
        gpu::Target output(device, "fxaa test output", image.width, image.height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(device, nullptr));
        const WGPURenderPassColorAttachment color{
            .view = output.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = {0.0, 0.0, 0.0, 1.0},
        };
        const WGPURenderPassDescriptor pass_descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_descriptor));
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        fxaa.draw(pass.get());
        // The pass has to be ended before submit_and_wait finishes the encoder, as an encoder with
        // an open pass cannot produce a valid command buffer.
        wgpuRenderPassEncoderEnd(pass.get());
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, output);
    }
};

class FxaaTest : public RigTest<FxaaRig> {};

TEST_F(FxaaTest, AFlatFrameComesOutUnchanged) {
    // Alphas of 128 and 0 show that alpha is carried through. The last three colours also differ
    // from the clear value, so they would fail if the pass drew nothing.
    const Rgba colours[] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {37, 140, 201, 128}, {250, 3, 90, 0}};
    for (const Rgba& colour : colours) {
        const Pixels out = rig().smooth(gpu(), image_of(40, 24, [&](std::uint32_t, std::uint32_t) { return colour; }));
        int wrong = 0;
        for (std::uint32_t y = 0; y < out.height; ++y) {
            for (std::uint32_t x = 0; x < out.width; ++x) {
                // Every wrong pixel is counted but only the first three are reported, which keeps
                // a total failure readable.
                if (out.at(x, y) != colour && ++wrong <= 3) {
                    ADD_FAILURE() << x << ", " << y << ": " << near(out.at(x, y), colour, 0).message();
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
    // WebGPU reports validation errors through the device instead of return values, so a matching
    // picture alone does not prove the calls were valid. The count starts before the rig is built,
    // so the first test also covers the making of the pipeline.
    EXPECT_EQ(new_errors(), 0U);
}

// --- the fast FXAA reckoned on the CPU ------------------------------------------

using Colour = std::array<double, 4>;

// The image sampled as the linear clamp sampler does, at uv.
Colour sample(const Image& image, double u, double v) {
    // Texel centres lie at half steps, so subtracting 0.5 puts the centre of texel i at exactly i.
    // At such a point both fractions are 0 and the texel comes back unblended, apart from
    // rounding.
    const double tx = u * image.width - 0.5;
    const double ty = v * image.height - 0.5;
    const double x0 = std::floor(tx);
    const double y0 = std::floor(ty);
    const double fx = tx - x0;
    const double fy = ty - y0;
    const auto texel = [&](double x, double y) {
        // Clamping happens in double, before the cast, because a negative value cannot be
        // converted to unsigned. At u = 0, tx is -0.5 and the two columns are -1 and 0; both clamp
        // to 0, which repeats the border texel.
        const auto cx = static_cast<std::uint32_t>(std::clamp(x, 0.0, image.width - 1.0));
        const auto cy = static_cast<std::uint32_t>(std::clamp(y, 0.0, image.height - 1.0));
        const Rgba p = image.at(cx, cy);
        return Colour{p[0] / 255.0, p[1] / 255.0, p[2] / 255.0, p[3] / 255.0};
    };
    const Colour a = texel(x0, y0);
    const Colour b = texel(x0 + 1, y0);
    const Colour c = texel(x0, y0 + 1);
    const Colour d = texel(x0 + 1, y0 + 1);
    Colour out;
    for (std::size_t i = 0; i < 4; ++i) {
        const double top = a[i] + (b[i] - a[i]) * fx;
        const double bottom = c[i] + (d[i] - c[i]) * fx;
        out[i] = top + (bottom - top) * fy;
    }
    return out;
}

double luma(const Colour& c) { return c[0] * 0.299 + c[1] * 0.587 + c[2] * 0.114; }

// Predicts one output pixel. The brightness of the four diagonal neighbours gives the direction of
// the edge, and the colour is averaged along that direction so that a step is smeared lengthwise,
// not across.
Rgba fxaa_at(const Image& image, std::uint32_t x, std::uint32_t y) {
    const double tu = 1.0 / image.width;
    const double tv = 1.0 / image.height;
    const double u = (x + 0.5) * tu;
    const double v = (y + 0.5) * tv;
    const Colour centre = sample(image, u, v);
    const double nw = luma(sample(image, u - tu, v - tv));
    const double ne = luma(sample(image, u + tu, v - tv));
    const double sw = luma(sample(image, u - tu, v + tv));
    const double se = luma(sample(image, u + tu, v + tv));
    const double m = luma(centre);
    const double low = std::min({m, nw, ne, sw, se});
    const double high = std::max({m, nw, ne, sw, se});
    // This is the brightness gradient turned by a right angle. With the upper neighbours at 1 and
    // the lower ones at 0, dx is -2 and dy is 0: a horizontal edge is blurred horizontally.
    double dx = -((nw + ne) - (sw + se));
    double dy = (nw + sw) - (ne + se);
    // Keeps the divisor above zero when a component vanishes. In the example above it is 2 × 0.25
    // / 8 = 0.0625, so the scale is 16 and dx reaches -32, which the clamp cuts to -8 texels.
    const double reduce = std::max((nw + ne + sw + se) * 0.25 / 8.0, 1.0 / 128.0);
    const double scale = 1.0 / (std::min(std::abs(dx), std::abs(dy)) + reduce);
    dx = std::clamp(dx * scale, -8.0, 8.0) * tu;
    dy = std::clamp(dy * scale, -8.0, 8.0) * tv;
    const auto along = [&](double k) { return sample(image, u + dx * k, v + dy * k); };
    Colour near_colour;
    Colour far_colour;
    // The near colour averages two taps a sixth of the span either side of the centre; the far
    // colour gives equal weight to those and the two ends, at most four texels away on each axis.
    // Only three channels are filled, as alpha is taken from the centre.
    for (std::size_t i = 0; i < 3; ++i) {
        near_colour[i] = 0.5 * (along(1.0 / 3.0 - 0.5)[i] + along(2.0 / 3.0 - 0.5)[i]);
        far_colour[i] = near_colour[i] * 0.5 + 0.25 * (along(-0.5)[i] + along(0.5)[i]);
    }
    const double l = luma(far_colour);
    // A far colour brighter or darker than all five samples has picked up something beyond this
    // edge, so the narrower average is used instead.
    const Colour& chosen = l < low || l > high ? near_colour : far_colour;
    const auto byte = [](double c) { return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * 255.0)); };
    return {byte(chosen[0]), byte(chosen[1]), byte(chosen[2]), byte(centre[3])};
}

TEST_F(FxaaTest, AHardDiagonalEdgeIsSoftenedAlongItsStaircase) {
    constexpr std::uint32_t width = 48;
    constexpr std::uint32_t height = 32;
    constexpr Rgba dark{20, 30, 90, 255};
    constexpr Rgba light{240, 230, 150, 255};
    // A slope of 2/3: steps of one row every one and a half columns.
    const auto lit = [](std::uint32_t x, std::uint32_t y) { return 3 * y < 2 * x; };
    const Image image =
        image_of(width, height, [&](std::uint32_t x, std::uint32_t y) { return lit(x, y) ? light : dark; });
    const Pixels out = rig().smooth(gpu(), image);

    int wrong = 0;
    int softened = 0;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto result = near(out.at(x, y), fxaa_at(image, x, y), 3);
            if (!result && ++wrong <= 5) ADD_FAILURE() << x << ", " << y << ": " << result.message();
            // Away from the edge nothing changes; on it the colour lies
            // between the two sides.
            bool edge = false;
            // Looks for the other side within two pixels, clamped at the border as the sampler
            // does. Where the neighbourhood is uniform, dx and dy are zero and each tap lands on
            // the centre, so the exact comparison below holds.
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int nx = std::clamp(static_cast<int>(x) + dx, 0, static_cast<int>(width) - 1);
                    const int ny = std::clamp(static_cast<int>(y) + dy, 0, static_cast<int>(height) - 1);
                    if (lit(static_cast<std::uint32_t>(nx), static_cast<std::uint32_t>(ny)) != lit(x, y)) edge = true;
                }
            }
            const Rgba p = out.at(x, y);
            if (!edge) {
                EXPECT_EQ(p, image.at(x, y)) << x << ", " << y;
                continue;
            }
            for (std::size_t c = 0; c < 3; ++c) {
                EXPECT_GE(p[c], std::min(dark[c], light[c]) - 1) << x << ", " << y;
                EXPECT_LE(p[c], std::max(dark[c], light[c]) + 1) << x << ", " << y;
            }
            // Counts pixels whose green lies strictly between 50 and 210, well clear of the sides
            // at 30 and 230. Without this, a pass that merely copied its input could satisfy the
            // range checks above.
            if (p[1] > dark[1] + 20 && p[1] < light[1] - 20) ++softened;
        }
    }
    EXPECT_EQ(wrong, 0);
    // Most columns carry a blended pixel where the step was.
    EXPECT_GT(softened, static_cast<int>(width));
    EXPECT_EQ(new_errors(), 0U);
}

} // namespace
} // namespace pond_render::testing
