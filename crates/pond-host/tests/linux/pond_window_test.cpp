// The default pond drawn by its host into a window of the private X server,
// compared with a golden image: every channel of every pixel within 4 of
// the golden image, but for at most 1 % of the pixels (1,296 of a 480 × 270
// window). The pond runs with a fixed seed and is stepped by timestamps,
// so its frame is the same from run to run; the slack is for a driver
// update that rounds a filtered sample the other way, and for what the
// clock of the day may move in the pond's memory of feedings. A window that
// does not match is left in the build folder's crates/pond-host/golden-actual
// beside a comparison.

#include "pond_host/host.hpp"
#include "pond_host/runner.hpp"

#include "gpu_support.hpp"
#include "main_loop.hpp"
#include "png_support.hpp"
#include "temp_folder.hpp"
#include "xvfb.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace pond_host::host {
namespace {

using pond_render::testing::Pixels;
using testing::TestWindow;

class PondWindowTest : public pond_render::testing::GpuTest {
protected:
    void SetUp() override {
        // The display first: it must outlive the GPU devices of the test.
        const auto display = testing::private_display();
        ASSERT_TRUE(display) << "no private X server: " << display.error();
        display_ = *display;
        GpuTest::SetUp();
    }

    // The default pond in its day theme, seed 11, on window `main` with the
    // further `options`.
    std::expected<std::unique_ptr<Host>, std::string> make(const TestWindow& main, Size size,
                                                           HostOptions options = {}) {
        pond_settings::prefs::Prefs prefs;
        prefs.theme = "day";
        startup::Paths paths;
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        auto start = startup::Startup::with(std::move(paths), prefs, {});
        if (!start) return std::unexpected(std::move(start.error()));
        options.seed = 11;
        return Host::create(linux::layer::View{display_, main.id()}, size, std::move(*start), options);
    }

    Display* display_ = nullptr;
    test_support::TempFolder data_;
};

Pixels as_rgba(const std::vector<std::uint32_t>& pixels, unsigned width, unsigned height) {
    Pixels out{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        out.bytes[i * 4] = static_cast<std::uint8_t>(pixels[i] >> 16);
        out.bytes[i * 4 + 1] = static_cast<std::uint8_t>(pixels[i] >> 8);
        out.bytes[i * 4 + 2] = static_cast<std::uint8_t>(pixels[i]);
        out.bytes[i * 4 + 3] = 255;
    }
    return out;
}

TEST_F(PondWindowTest, TheDefaultPondDrawsKoiOverWaterInAWindow) {
    TestWindow window(display_, 480, 270);
    ASSERT_TRUE(window.mapped());
    auto made = make(window, {480, 270});
    ASSERT_TRUE(made) << made.error();
    Host& pond = **made;
    EXPECT_EQ(pond.output().layer().kind(), "X11 shared-memory image");

    // Four seconds at 30 frames a second: faded in, koi under way. Each
    // frame is finished and shown before the next, as a slow pacer would.
    linux::layer::GpuWorkQueue queue(pond.gpu());
    for (int frame = 0; frame <= 120; ++frame) {
        ASSERT_FALSE(pond.tick(frame / 30.0).stop);
        // A wait ends after 100 ms, finished or not.
        for (int wait = 0; wait < 100 && pond.output().shown() < pond.output().submitted_count(); ++wait) {
            pond.output().show(queue, true);
        }
    }
    EXPECT_EQ(pond.output().shown(), pond.output().submitted_count());
    XSync(display_, False);

    unsigned width = 0;
    unsigned height = 0;
    const std::vector<std::uint32_t> pixels = window.pixels(width, height);
    ASSERT_EQ(pixels.size(), std::size_t{480} * 270);
    EXPECT_TRUE(pond_render::testing::matches_golden("koi-pond-window", as_rgba(pixels, width, height),
                                                     {.channel = 4, .pixels = 1296}));
}

// How many colours a window shows.
std::size_t colours(const TestWindow& window) {
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> pixels = window.pixels(width, height);
    std::ranges::sort(pixels);
    return static_cast<std::size_t>(std::unique(pixels.begin(), pixels.end()) - pixels.begin());
}

// A pond that rests from its start may have shown its frame while a
// display's window did not have its size yet: the window then showed that
// picture tiled, one flat colour. When the window takes its size, the
// resting pond shows its still frame again, at that size.
TEST_F(PondWindowTest, ARestingPondShowsItsFrameAgainWhenAWindowTakesItsSize) {
    TestWindow main(display_, 160, 90);
    TestWindow second(display_, 1, 1);
    ASSERT_TRUE(main.mapped() && second.mapped());
    HostOptions options;
    options.span_rects = {{0, 0, 160, 90}, {160, 0, 160, 90}};
    auto made = make(main, {320, 90}, options);
    ASSERT_TRUE(made) << made.error();
    ASSERT_TRUE((*made)->add_output(1, linux::layer::View{display_, second.id()}).has_value());
    const runner::Runner runner = runner::Runner::create(std::move(*made), std::unique_ptr<runner::Link>());
    const std::shared_ptr<runner::HostCell>& cell = runner.inner().host();
    {
        const auto pond = cell->borrow();
        linux::layer::GpuWorkQueue queue(pond->gpu());
        for (int frame = 0; frame <= 3; ++frame) ASSERT_FALSE(pond->tick(frame / 30.0).stop);
        linux::layer::LayerOutput& shown = pond->span()->outputs.at(0).layer;
        for (int wait = 0; wait < 100 && shown.shown() < shown.submitted_count(); ++wait) shown.show(queue, true);
        ASSERT_GT(shown.shown(), 0u);
    }
    runner.report(1, true); // without a link the pond rests at once
    XSync(display_, False);
    ASSERT_EQ(colours(second), 1u);

    XResizeWindow(display_, second.id(), 160, 90);
    XFlush(display_);
    EXPECT_TRUE(testing::run_until([&] { return colours(second) > 100; }, std::chrono::seconds(20)));
}

} // namespace
} // namespace pond_host::host
