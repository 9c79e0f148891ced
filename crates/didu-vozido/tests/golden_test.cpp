// Whole frames against golden images kept in tests/golden.
//
// A frame matches its golden image when no channel of any pixel differs by
// more than 3 (of 255) and at most 0.1 % of the pixels differ by more than 1:
// lavapipe rounds its filtering and blending a step either way of exact
// arithmetic, and a driver update may move a few pixels by one.
//
// Each run can write what it drew: with QUOREL_GOLDEN_OUT naming a folder
// the test writes there, for each golden image, the frame it drew
// (<name>.png) and a comparison (<name>.compare.png: expected, actual and
// their difference magnified 16 times, side by side). A frame that does not
// match is written into "golden-actual" in the working folder when
// QUOREL_GOLDEN_OUT is not set. tests/golden/refresh shows them and, when
// asked to, replaces a golden image.

#include "gpu_support.hpp"
#include "png_support.hpp"

#include "pond_render/renderer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#ifndef DIDU_VOZIDO_GOLDEN
#error "DIDU_VOZIDO_GOLDEN must name the golden image folder"
#endif
#ifndef QUOREL_LIBRARY_DIR
#error "QUOREL_LIBRARY_DIR must name the shipped scene library"
#endif

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using renderer::Renderer;

constexpr int largest_difference = 3;
constexpr double most_off_by_more_than_one = 0.001;

// The folder the frames are written to, when they are.
std::optional<std::filesystem::path> out_folder(bool matched) {
    if (const char* out = std::getenv("QUOREL_GOLDEN_OUT"); out != nullptr && *out != '\0') return out;
    if (matched) return std::nullopt;
    return std::filesystem::current_path() / "golden-actual";
}

// Expected, actual and their difference × 16, side by side.
Image comparison(const Image& expected, const Image& actual) {
    const std::uint32_t width = actual.width;
    const std::uint32_t height = actual.height;
    Image out{width * 3, height, std::vector<std::uint8_t>(std::size_t{width} * 3 * height * 4, 0)};
    const auto put = [&](std::uint32_t panel, std::uint32_t x, std::uint32_t y, const std::uint8_t* rgba) {
        std::copy_n(rgba, 4, out.rgba.data() + (std::size_t{y} * out.width + panel * width + x) * 4);
    };
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t i = (std::size_t{y} * width + x) * 4;
            const bool both = x < expected.width && y < expected.height;
            const std::uint8_t* e = both ? expected.rgba.data() + (std::size_t{y} * expected.width + x) * 4 : nullptr;
            std::uint8_t difference[4] = {0, 0, 0, 255};
            for (std::size_t c = 0; c < 3; ++c) {
                const int d = e != nullptr ? std::abs(int{e[c]} - int{actual.rgba[i + c]}) : 255;
                difference[c] = static_cast<std::uint8_t>(std::min(d * 16, 255));
            }
            if (e != nullptr) put(0, x, y, e);
            put(1, x, y, actual.rgba.data() + i);
            put(2, x, y, difference);
        }
    }
    return out;
}

// Compares `actual` with tests/golden/<name>.png, writing what the header says.
void expect_golden(const std::string& name, const Image& actual) {
    const std::filesystem::path golden = std::filesystem::path(DIDU_VOZIDO_GOLDEN) / (name + ".png");
    const auto expected = read_png(golden);
    bool matched = false;
    if (!expected) {
        ADD_FAILURE() << "no golden image: " << expected.error();
    } else if (expected->width != actual.width || expected->height != actual.height) {
        ADD_FAILURE() << golden.string() << " is " << expected->width << " × " << expected->height << ", the frame "
                      << actual.width << " × " << actual.height;
    } else {
        int worst = 0;
        std::size_t off = 0;
        for (std::size_t i = 0; i < actual.rgba.size(); i += 4) {
            int pixel = 0;
            for (std::size_t c = 0; c < 4; ++c) {
                pixel = std::max(pixel, std::abs(int{expected->rgba[i + c]} - int{actual.rgba[i + c]}));
            }
            worst = std::max(worst, pixel);
            off += pixel > 1;
        }
        const std::size_t pixels = actual.rgba.size() / 4;
        matched = worst <= largest_difference && static_cast<double>(off) <= most_off_by_more_than_one * pixels;
        EXPECT_TRUE(matched) << name << ": a channel differs by up to " << worst << ", " << off << " of " << pixels
                             << " pixels by more than 1 (allowed: " << largest_difference << ", "
                             << most_off_by_more_than_one * 100 << " %)";
    }
    const auto out = out_folder(matched);
    if (!out) return;
    std::filesystem::create_directories(*out);
    const auto written = write_png(*out / (name + ".png"), actual);
    EXPECT_TRUE(written.has_value()) << (written ? "" : written.error());
    if (expected) {
        const auto compared = write_png(*out / (name + ".compare.png"), comparison(*expected, actual));
        EXPECT_TRUE(compared.has_value()) << (compared ? "" : compared.error());
    }
    if (!matched) ADD_FAILURE() << "the frame is in " << (*out / (name + ".png")).string();
}

// The library's koi pond in its day theme, as a pond starts with it.
pond_settings::Composed koi_pond() {
    auto library = pond_settings::Library::open(std::nullopt, QUOREL_LIBRARY_DIR);
    if (!library) throw std::runtime_error(library.error());
    auto composed = library->compose("koi-pond", "day");
    if (!composed) throw std::runtime_error(composed.error());
    return std::move(*composed);
}

pond_sim::view::RippleView ripple(std::string kind, double x, double y, double age, double strength) {
    pond_sim::view::RippleView view;
    view.kind = std::move(kind);
    view.x = x;
    view.y = y;
    view.age = age;
    view.strength = strength;
    view.alive = true;
    return view;
}

class Golden : public GpuTest {};

TEST_F(Golden, KoiPondBedAndWater) {
    const pond_settings::Composed pond = koi_pond();
    auto gpu = gpu::Gpu::request();
    ASSERT_TRUE(gpu.has_value()) << gpu.error();
    Renderer renderer = Renderer::build(std::move(*gpu), WGPUTextureFormat_BGRA8Unorm);
    renderer.set_settings(pond.settings);

    pond_sim::view::SimView view;
    view.size = {480, 270};
    view.looks = pond_sim::looks::from_settings(pond.settings, pond.grade);
    view.ripples = {ripple("touch", 150, 120, 0.5, 1.0), ripple("rain", 330, 80, 0.3, 1.55),
                    ripple("rain", 390, 210, 0.15, 1.55), pond_sim::view::RippleView{}};

    gpu::Target output(renderer.gpu().device(), "golden output", 480, 270, WGPUTextureFormat_BGRA8Unorm);
    // The bed, the water and the grade only.
    ASSERT_TRUE(renderer.prepare(view, RenderMode::Surface, 10.0, 0.5).has_value());
    renderer.submit_to(output.view.get());
    Pixels pixels = read_back(renderer.gpu(), output);
    EXPECT_EQ(renderer.gpu().error_count(), 0U);
    for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
    expect_golden("koi-pond-bed-and-water", Image{pixels.width, pixels.height, std::move(pixels.bytes)});
}

} // namespace
} // namespace pond_render::testing
