// The window layers on a private X server: what the window shows after
// `show`, read back from the server.

#include "pond_host/linux/layer.hpp"

#include "frames.hpp"
#include "gpu_support.hpp"
#include "pond_settings/stop.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace pond_host::linux::layer {
namespace {

namespace gpu = pond_render::gpu;
using namespace std::chrono_literals;
using testing::TestWindow;

struct Colour {
    std::uint8_t r, g, b;

    std::uint32_t pixel() const { return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b; }
};

constexpr Colour sky{51, 153, 255};
constexpr Colour moss{34, 102, 0};
constexpr Colour clay{204, 85, 17};

class WindowLayerTest : public pond_render::testing::GpuTest {
protected:
    void SetUp() override {
        // The display first: made first, it is closed last, after the
        // process's GPU device (and the swap chains it still holds) are gone.
        const auto display = testing::private_display();
        ASSERT_TRUE(display) << "no private X server: " << display.error();
        display_ = *display;
        GpuTest::SetUp();
        if (HasFatalFailure()) return;
        queue_.emplace(gpu());
    }

    View view(const TestWindow& window) const { return {display_, window.id()}; }

    // An output of `size` on `window` through the layer `make` gives.
    LayerOutput output(const TestWindow& window, Size size,
                       const std::function<std::expected<std::unique_ptr<Layer>, std::string>(View,
                                                                                              const gpu::Gpu&)>& make) {
        auto layer = make(view(window), gpu());
        if (!layer) pond_settings::stop("layer: " + layer.error());
        auto made = LayerOutput::create(std::move(*layer), gpu(), size);
        if (!made) pond_settings::stop("layer output: " + made.error());
        return std::move(*made);
    }

    // Shows `output`'s frames until none is in flight: each show waits at
    // most 100 ms for the GPU, and a loaded machine may take longer.
    void show_all(LayerOutput& output) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        do {
            output.show(*queue_, true);
        } while (output.in_flight() && std::chrono::steady_clock::now() < deadline);
    }

    // Renders a frame of one colour into the next buffer and submits it.
    void clear_frame(LayerOutput& output, Colour colour) {
        testing::render_frame(gpu(), output, *queue_, {colour.r / 255.0, colour.g / 255.0, colour.b / 255.0});
    }

    // Writes a frame of pixels (row by row, `at(x, y)`) into the next buffer.
    void write_frame(LayerOutput& output, const std::function<Colour(std::uint32_t, std::uint32_t)>& at) {
        const Size size = output.size();
        std::vector<std::uint8_t> bgra(std::size_t{size.width} * size.height * 4);
        for (std::uint32_t y = 0; y < size.height; ++y) {
            for (std::uint32_t x = 0; x < size.width; ++x) {
                const Colour c = at(x, y);
                const std::size_t i = (std::size_t{y} * size.width + x) * 4;
                bgra[i] = c.b;
                bgra[i + 1] = c.g;
                bgra[i + 2] = c.r;
                bgra[i + 3] = 255;
            }
        }
        const WGPUTexelCopyTextureInfo destination{.texture = output.next_buffer().texture.get(),
                                                   .mipLevel = 0,
                                                   .origin = {},
                                                   .aspect = WGPUTextureAspect_All};
        const WGPUTexelCopyBufferLayout layout{.offset = 0, .bytesPerRow = size.width * 4, .rowsPerImage = size.height};
        const WGPUExtent3D extent{.width = size.width, .height = size.height, .depthOrArrayLayers = 1};
        wgpuQueueWriteTexture(gpu().queue(), &destination, bgra.data(), bgra.size(), &layout, &extent);
        output.submitted(*queue_);
    }

    // Whether every pixel of the window is `expected(x, y)`; the first that
    // is not is named.
    ::testing::AssertionResult shows(const TestWindow& window,
                                     const std::function<std::uint32_t(unsigned, unsigned)>& expected) const {
        unsigned width = 0;
        unsigned height = 0;
        const std::vector<std::uint32_t> pixels = window.pixels(width, height);
        if (pixels.empty()) return ::testing::AssertionFailure() << "the window's image could not be read";
        for (unsigned y = 0; y < height; ++y) {
            for (unsigned x = 0; x < width; ++x) {
                const std::uint32_t pixel = pixels[std::size_t{y} * width + x];
                if (pixel != expected(x, y)) {
                    return ::testing::AssertionFailure()
                           << "pixel (" << x << ", " << y << ") of " << width << "x" << height << " is " << std::hex
                           << pixel << ", not " << expected(x, y);
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult shows(const TestWindow& window, Colour colour) const {
        return shows(window, [&](unsigned, unsigned) { return colour.pixel(); });
    }

    Display* display_ = nullptr;
    std::optional<GpuWorkQueue> queue_;
};

// A checker of single pixels: sky where x + y is even, moss where it is odd.
Colour checker(std::uint32_t x, std::uint32_t y) { return (x + y) % 2 == 0 ? sky : moss; }

TEST_F(WindowLayerTest, AFrameOfOneColourCoversTheWholeLargerWindowWithEitherFilter) {
    for (const Filter filter : {Filter::Nearest, Filter::Linear}) {
        TestWindow window(display_, 320, 180);
        ASSERT_TRUE(window.mapped());
        LayerOutput output = this->output(window, {160, 90}, image_layer);
        output.set_filter(filter);
        clear_frame(output, sky);
        show_all(output);
        EXPECT_EQ(output.shown(), 1U);
        EXPECT_TRUE(shows(window, sky)) << (filter == Filter::Nearest ? "nearest" : "linear");
    }
}

TEST_F(WindowLayerTest, TheNearestFilterShowsEachPixelAsAnExactBlock) {
    TestWindow window(display_, 320, 180);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {160, 90}, image_layer);
    write_frame(output, checker);
    show_all(output);
    EXPECT_TRUE(shows(window, [](unsigned x, unsigned y) { return checker(x / 2, y / 2).pixel(); }));
}

TEST_F(WindowLayerTest, TheLinearFilterBlendsNeighbouringPixels) {
    TestWindow window(display_, 320, 180);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {160, 90}, image_layer);
    output.set_filter(Filter::Linear);
    write_frame(output, checker);
    show_all(output);
    unsigned width = 0;
    unsigned height = 0;
    const std::vector<std::uint32_t> pixels = window.pixels(width, height);
    std::size_t blended = 0;
    for (const std::uint32_t pixel : pixels) blended += pixel != sky.pixel() && pixel != moss.pixel() ? 1 : 0;
    EXPECT_GT(blended, pixels.size() / 2);
}

TEST_F(WindowLayerTest, AFrameOfTheWindowsSizeIsShownPixelForPixel) {
    TestWindow window(display_, 320, 180);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {320, 180}, image_layer);
    write_frame(output, checker);
    show_all(output);
    EXPECT_TRUE(shows(window, [](unsigned x, unsigned y) { return checker(x, y).pixel(); }));
}

TEST_F(WindowLayerTest, ShowsTheNewestOfTheFinishedFrames) {
    TestWindow window(display_, 96, 64);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {96, 64}, image_layer);
    clear_frame(output, sky);
    clear_frame(output, moss);
    clear_frame(output, clay);
    show_all(output);
    EXPECT_EQ(output.shown(), 3U);
    EXPECT_TRUE(shows(window, clay));
}

// A frame that does not divide the window evenly: the pixels the GPU's nearest
// filter would pick, enlarged on the CPU.
TEST_F(WindowLayerTest, AnUnevenEnlargementPicksThePixelUnderEachScreenPixelsCentre) {
    TestWindow window(display_, 200, 120);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {64, 36}, image_layer);
    const auto pattern = [](std::uint32_t x, std::uint32_t y) {
        return Colour{static_cast<std::uint8_t>(x * 4), static_cast<std::uint8_t>(y * 7), 90};
    };
    write_frame(output, pattern);
    show_all(output);
    EXPECT_TRUE(shows(window, [&](unsigned x, unsigned y) {
        return pattern((2 * x + 1) * 64 / 400, (2 * y + 1) * 36 / 240).pixel();
    }));
}

// The read-back of frame 1 is stale once frame 4 is drawn into its buffer.
TEST_F(WindowLayerTest, AFrameDrawnIntoABufferStillBeingReadBackIsTheOneShown) {
    TestWindow window(display_, 96, 64);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {48, 32}, image_layer);
    clear_frame(output, sky);
    clear_frame(output, moss);
    clear_frame(output, clay);
    clear_frame(output, moss);
    show_all(output);
    EXPECT_EQ(output.shown(), 4U);
    EXPECT_TRUE(shows(window, moss));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(WindowLayerTest, FollowsTheWindowsSize) {
    TestWindow window(display_, 320, 180);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {160, 90}, image_layer);
    clear_frame(output, sky);
    show_all(output);
    XResizeWindow(display_, window.id(), 200, 120);
    XSync(display_, False);
    clear_frame(output, clay);
    show_all(output);
    unsigned width = 0;
    unsigned height = 0;
    window.pixels(width, height);
    EXPECT_EQ(width, 200U);
    EXPECT_EQ(height, 120U);
    EXPECT_TRUE(shows(window, clay));
}

// The window's background holds the frame: the server repaints what another
// window uncovers, with nobody showing the frame again.
TEST_F(WindowLayerTest, TheServerRepaintsAnUncoveredWindowFromTheShownFrame) {
    TestWindow window(display_, 160, 90);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {160, 90}, image_layer);
    write_frame(output, checker);
    show_all(output);
    {
        TestWindow cover(display_, 100, 60);
        ASSERT_TRUE(cover.mapped());
    }
    XSync(display_, False);
    EXPECT_TRUE(shows(window, [](unsigned x, unsigned y) { return checker(x, y).pixel(); }));
}

TEST_F(WindowLayerTest, TheSurfaceShowsTheFrameStretchedOverTheWindow) {
    TestWindow window(display_, 320, 180);
    ASSERT_TRUE(window.mapped());
    LayerOutput output = this->output(window, {160, 90}, surface_layer);
    EXPECT_EQ(output.layer().kind(), "WebGPU surface");
    write_frame(output, checker);
    // The frame is presented by the show after it is done (each show waits
    // at most 100 ms), and the driver puts the presented image on the window
    // on a thread of its own: wait for both, with a deadline.
    const auto expected = [](unsigned x, unsigned y) { return checker(x / 2, y / 2).pixel(); };
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    do {
        output.show(*queue_, true);
    } while (!shows(window, expected) && std::chrono::steady_clock::now() < deadline);
    EXPECT_TRUE(shows(window, expected));
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(WindowLayerTest, TheCpuAdapterGetsTheSharedMemoryImageAndNoWindowGetsNothing) {
    TestWindow window(display_, 64, 64);
    ASSERT_TRUE(window.mapped());
    const auto chosen = choose_layer(view(window), gpu());
    ASSERT_TRUE(chosen) << chosen.error();
    EXPECT_EQ((*chosen)->kind(), "X11 shared-memory image");
    const auto none = choose_layer(std::nullopt, gpu());
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->kind(), "headless");
}

TEST_F(WindowLayerTest, AWindowOfSixteenBitPixelsCannotShowBgraFrames) {
    TestWindow window(display_, 64, 64, 1);
    ASSERT_TRUE(window.mapped());
    const auto layer = image_layer(view(window), gpu());
    ASSERT_FALSE(layer);
    EXPECT_EQ(layer.error(), "the window's visual cannot show BGRA pixels");
}

} // namespace
} // namespace pond_host::linux::layer
