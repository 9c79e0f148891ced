// The look: render scale, buffer sizes, upscale mode and filters from the
// display's backing size and the preferences; the upscale pass's filters on
// the CPU driver; the host applying its look.

#include "pond_host/decimal.hpp"
#include "pond_host/host.hpp"
#include "pond_host/look.hpp"
#include "pond_host/upscale.hpp"

#include "gpu_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace pond_host::host {
namespace {

using pond_settings::prefs::AntiAliasing;
using pond_settings::prefs::Prefs;
using upscale::UpscaleMode;

// Preferences with the automatic scale off (`fit_display` 0), so that `render_scale` decides.
// Tests of the automatic scale set `fit_display` again afterwards.
Prefs fixed(double render_scale) {
    Prefs prefs;
    prefs.render_scale = render_scale;
    prefs.fit_display = 0;
    return prefs;
}

// A part of the given size in units, with `backing` as its size in screen pixels. As the drawable
// is not fixed, the look may choose an output size other than the backing.
Screen view(double width, double height, Size backing) {
    return {.width = width, .height = height, .drawable = backing, .fixed = false};
}

// 1512 × 982 is 1,484,784 units; the root of 4,000,000 / 1,484,784 is 1.641, which gives 2482 ×
// 1612, about four million pixels. The fixed scale of 3 has no say here, nor does the backing's
// scale of 2.
TEST(Look, AutomaticScaleKeepsFourMillionPixels) {
    Prefs prefs = fixed(3);
    prefs.fit_display = 1.0;
    const Look look = choose_look({1512, 982}, view(1512, 982, {3024, 1964}), std::nullopt, prefs);
    EXPECT_EQ(look.line(),
              "render: scale 1.64 (2482x1612) into 2482x1612, upscale None, smooth true, msaa false, fxaa false");
}

// The numeric part of a locale that writes a decimal comma, as GTK sets it
// on a German desktop, in force while the object lives. It is compiled from
// a few lines into a folder of its own, so no system locale need be
// installed; the program's other categories stay "C".
class CommaLocale {
public:
    // The locale has to be compiled and `LOCPATH` set before `setlocale` can find it by name. A
    // failure at any of these steps shows up in `set()`, which the test must check first.
    CommaLocale() {
        test_support::write_file(folder_.path() / "comma.def", "LC_NUMERIC\ndecimal_point \",\"\n"
                                                                "thousands_sep \".\"\ngrouping 3;3\n"
                                                                "END LC_NUMERIC\n");
        // localedef warns about the categories left out and says so in its
        // status; the numeric one is written all the same.
        const std::string command = "localedef -c -i '" + (folder_.path() / "comma.def").string() + "' '" +
                                    (folder_.path() / "comma").string() + "' >/dev/null 2>&1";
        (void)std::system(command.c_str());
        ::setenv("LOCPATH", folder_.path().c_str(), 1);
        set_ = std::setlocale(LC_NUMERIC, "comma") != nullptr;
    }
    // Back to "C" while the folder still exists: `folder_` is removed after this body has run.
    ~CommaLocale() {
        std::setlocale(LC_NUMERIC, "C");
        ::unsetenv("LOCPATH");
    }
    // A copy's destructor would end the comma locale while the first object still lives.
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    bool set() const { return set_; }

private:
    test_support::TempFolder folder_;
    bool set_ = false;
};

TEST(Look, TheLineWritesAFullStopUnderACommaLocale) {
    const CommaLocale comma;
    ASSERT_TRUE(comma.set()) << "localedef made no comma locale";
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 1.64);
    // Without this check the test would also pass where the locale never took effect, and would
    // prove nothing about `decimal::fixed`.
    ASSERT_STREQ(printed, "1,64"); // the locale is in force
    EXPECT_EQ(decimal::fixed(1.64, 2), "1.64");
    EXPECT_EQ(decimal::fixed(12.345678, 1), "12.3");
    Prefs prefs = fixed(3);
    prefs.fit_display = 1.0;
    const Look look = choose_look({1512, 982}, view(1512, 982, {3024, 1964}), std::nullopt, prefs);
    EXPECT_EQ(look.line(),
              "render: scale 1.64 (2482x1612) into 2482x1612, upscale None, smooth true, msaa false, fxaa false");
}

// Finite values are clamped: 0.5 becomes 1 and 9 becomes 6 (1512 × 6 = 9072). Values that are not
// finite fall back to 1, so infinity does not end at the upper limit. `smooth` is false at scale 1
// because the 1512 pixels go into the backing's 3024 exactly twice; 4536 and 9072 have to be
// shrunk.
TEST(Look, FixedScaleIsHeldBetweenOneAndSix) {
    const struct {
        double render_scale;
        const char* line;
    } cases[] = {
        {3, "render: scale 3.00 (4536x2946) into 4536x2946, upscale None, smooth true, msaa false, fxaa false"},
        {0.5, "render: scale 1.00 (1512x982) into 1512x982, upscale None, smooth false, msaa false, fxaa false"},
        {9, "render: scale 6.00 (9072x5892) into 9072x5892, upscale None, smooth true, msaa false, fxaa false"},
        {std::nan(""), "render: scale 1.00 (1512x982) into 1512x982, upscale None, smooth false, msaa false, fxaa false"},
        {std::numeric_limits<double>::infinity(),
         "render: scale 1.00 (1512x982) into 1512x982, upscale None, smooth false, msaa false, fxaa false"},
    };
    for (const auto& c : cases) {
        const Look look = choose_look({1512, 982}, view(1512, 982, {3024, 1964}), std::nullopt, fixed(c.render_scale));
        EXPECT_EQ(look.line(), c.line) << c.render_scale;
    }
}

// The snapped scales make a rendered pixel cover whole screen pixels. With 3 screen pixels to a
// unit, scale 2 would cover 1.5 of them, and 1.5 covers 2; with 4 to a unit, 1.5 would cover 2.67,
// and 4/3 covers 3. In the first case 2 / 1.5 is 1.33, and the scale stays as asked.
TEST(Look, SpanSnapsToWholeScreenPixels) {
    const struct {
        Size backing; // of a 100 × 100 part
        double render_scale;
        double scale;
        // In the last case the square part gets 134 × 133, so its size is not simply 100 × 4/3 =
        // 133.3 rounded on both axes.
        Size source; // part 0's pixels
    } cases[] = {{{200, 200}, 1.5, 1.5, {150, 150}},
                 {{300, 300}, 2, 1.5, {150, 150}},
                 {{400, 400}, 1.5, 4.0 / 3, {134, 133}}};
    for (const auto& c : cases) {
        const Look look =
            choose_look({200, 100}, view(100, 100, c.backing), Rect{0, 0, 100, 100}, fixed(c.render_scale));
        EXPECT_DOUBLE_EQ(look.scale, c.scale) << c.backing.width << " " << c.render_scale;
        EXPECT_EQ(look.source, c.source);
    }
}

// The backing has 1.5 pixels to a unit, so the largest whole enlargement is 1 and the output stays
// 400 × 300. The rest of the way to 600 × 450 is a fractional stretch, hence `smooth`.
TEST(Look, EvenPixelsOnAFractionalDisplayUpscaleWholeMultiples) {
    Prefs prefs = fixed(1);
    prefs.even_pixels = true;
    const Look look = choose_look({400, 300}, view(400, 300, {600, 450}), std::nullopt, prefs);
    EXPECT_EQ(look.output, (Size{400, 300}));
    EXPECT_EQ(look.mode, UpscaleMode::Nearest);
    EXPECT_TRUE(look.smooth);
    EXPECT_EQ(look.line(),
              "render: scale 1.00 (400x300) into 400x300, upscale Some(Nearest), smooth true, msaa false, fxaa false");

    // 1000 / 400 is 2.5: the upscale pass doubles to 800 × 600, and a stretch of 1.25 remains.
    const Look doubled = choose_look({400, 300}, view(400, 300, {1000, 750}), std::nullopt, prefs);
    EXPECT_EQ(doubled.output, (Size{800, 600}));
}

// The output must equal the fixed drawable, so the upscale pass does the whole enlargement and no
// smoothing is left for afterwards. Above scale 1 the pass is Smooth, even for the exact doubling
// from 200 to 400. At scale 1, whole factors (4 and 2) take Nearest, and the factor 1.5 with even
// pixels takes Sharp.
TEST(Look, FixedDrawableSizesTakeAnUpscalePass) {
    const struct {
        double render_scale;
        bool even_pixels;
        Size drawable;
        std::optional<UpscaleMode> mode;
    } cases[] = {
        {2, false, {400, 400}, UpscaleMode::Smooth},
        {1, false, {400, 400}, UpscaleMode::Nearest},
        {1, true, {150, 150}, UpscaleMode::Sharp},
        {1, true, {200, 200}, UpscaleMode::Nearest},
    };
    for (const auto& c : cases) {
        Prefs prefs = fixed(c.render_scale);
        prefs.even_pixels = c.even_pixels;
        const Screen screen{.width = 100, .height = 100, .drawable = c.drawable, .fixed = true};
        const Look look = choose_look({100, 100}, screen, std::nullopt, prefs);
        EXPECT_EQ(look.output, c.drawable);
        EXPECT_EQ(look.mode, c.mode) << c.render_scale << " " << c.even_pixels;
        EXPECT_FALSE(look.smooth);
    }
}

// The backing has 2 pixels to a unit in every case, which shows that the render scale decides and
// not the display's.
TEST(Look, AntiAliasingRunsOnlyAboveScaleOne) {
    const struct {
        AntiAliasing aa;
        double render_scale;
        bool msaa;
        bool fxaa;
    } cases[] = {{AntiAliasing::Msaa, 1, false, false},
                 {AntiAliasing::Msaa, 2, true, false},
                 {AntiAliasing::Fxaa, 1, false, false},
                 {AntiAliasing::Fxaa, 2, false, true},
                 {AntiAliasing::Off, 2, false, false}};
    for (const auto& c : cases) {
        Prefs prefs = fixed(c.render_scale);
        prefs.anti_aliasing = c.aa;
        const Look look = choose_look({100, 100}, view(100, 100, {200, 200}), std::nullopt, prefs);
        EXPECT_EQ(look.msaa, c.msaa);
        EXPECT_EQ(look.fxaa, c.fxaa);
    }
}

class UpscaleTest : public pond_render::testing::GpuTest {
protected:
    // The first byte of each pixel of a 3 × 1 pond of 0, 100 and 200 drawn
    // over 7 × 1 pixels.
    std::vector<int> draw(UpscaleMode mode) {
        const WGPUTextureFormat format = WGPUTextureFormat_BGRA8Unorm;
        const upscale::Upscale pass(gpu().device(), 3, 1, format, mode);
        // In BGRA order the first byte is blue, so the values 0, 100 and 200 sit in the blue
        // channel. A row is 3 × 4 = 12 bytes.
        const std::uint8_t texels[] = {0, 0, 0, 255, 100, 0, 0, 255, 200, 0, 0, 255};
        const WGPUTexelCopyTextureInfo to{.texture = pass.texture(), .mipLevel = 0, .origin = {0, 0, 0},
                                          .aspect = WGPUTextureAspect_All};
        const WGPUTexelCopyBufferLayout layout{.offset = 0, .bytesPerRow = 12, .rowsPerImage = 1};
        const WGPUExtent3D extent{3, 1, 1};
        wgpuQueueWriteTexture(gpu().queue(), &to, texels, sizeof texels, &layout, &extent);
        const pond_render::gpu::Target target(gpu().device(), "upscaled", 7, 1, format);
        pass.blit(gpu().device(), gpu().queue(), target.texture.get());
        const auto bytes = pond_render::testing::read_texture(gpu(), target.texture.get(), 7, 1, 4);
        std::vector<int> first;
        for (std::size_t i = 0; i < 7; ++i) first.push_back(bytes.at(i * 4));
        return first;
    }
};

// A column takes the texel under its centre, at (column + 0.5) × 3 / 7: column 1 lies at 0.64 in
// texel 0, column 2 at 1.07 in texel 1, column 5 at 2.36 in texel 2.
TEST_F(UpscaleTest, NearestRepeatsTheTexels) {
    EXPECT_EQ(draw(UpscaleMode::Nearest), (std::vector<int>{0, 0, 100, 100, 100, 200, 200}));
    EXPECT_EQ(new_errors(), 0u);
}

TEST_F(UpscaleTest, SharpBlendsOneColumnAtEachInnerEdge) {
    const std::vector<int> got = draw(UpscaleMode::Sharp);
    // Texels 0 and 2 take two whole columns, texel 1 one; the blended columns
    // hold 64 % and 36 % of the next texel; the borders blend nothing.
    const std::vector<double> want{0, 0, 64.3, 100, 135.7, 200, 200};
    // Fatal on a mismatch, because the loop below indexes `got` by the length of `want`.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2.0) << "column " << i;
    EXPECT_EQ(new_errors(), 0u);
}

// Picks out the look's lines, so that other messages on the captured stderr do not disturb the
// comparison.
std::vector<std::string> render_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("render: ")) out.push_back(line);
    return out;
}

class HostLookTest : public pond_render::testing::GpuTest {
protected:
    // A host without a view, on a data folder of its own, with theme and seed set here so that
    // they do not vary between tests. On failure it records the error and returns null, so callers
    // must check the pointer before using it.
    std::unique_ptr<Host> make(Size size, HostOptions options, const Prefs& prefs) {
        startup::Paths paths;
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        Prefs with_theme = prefs;
        with_theme.theme = "day";
        auto start = startup::Startup::with(std::move(paths), with_theme, {});
        if (!start) {
            ADD_FAILURE() << start.error();
            return nullptr;
        }
        options.seed = 7;
        auto host = Host::create(std::nullopt, size, std::move(*start), options);
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        return std::move(*host);
    }

    // Belongs to the fixture and so outlives the host, which is a local of the test body.
    test_support::TempFolder data_;
};

// The capture starts before the host is made, because creation already prints the look once.
// Applying the same preferences again must leave it at that one line.
TEST_F(HostLookTest, AnUnchangedLookPrintsNothing) {
    ::testing::internal::CaptureStderr();
    const auto host = make({96, 54}, {}, fixed(1));
    ASSERT_NE(host, nullptr);
    host->apply_look();
    const auto printed = render_lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(printed, (std::vector<std::string>{"render: scale 1.00 (96x54) into 96x54, upscale None, smooth false, "
                                                 "msaa false, fxaa false"}));
}

// At scale 1 the 96 × 54 pond fills the 192 × 108 drawable by exact doubling, hence Nearest. At
// 1.5 it renders 144 × 81, which is above scale 1, and the pass turns Smooth.
TEST_F(HostLookTest, AChangedScaleResizesTheRendererAndTheUpscalePass) {
    HostOptions options;
    options.drawable_size = Size{192, 108};
    ::testing::internal::CaptureStderr();
    const auto host = make({96, 54}, options, fixed(1));
    ASSERT_NE(host, nullptr);
    ASSERT_TRUE(host->upscaler().has_value());
    EXPECT_EQ(host->upscaler()->mode(), UpscaleMode::Nearest);

    host->prefs.render_scale = 1.5;
    host->apply_look();
    const auto printed = render_lines(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[1],
              "render: scale 1.50 (144x81) into 192x108, upscale Some(Smooth), smooth false, msaa false, fxaa false");
    EXPECT_DOUBLE_EQ(host->renderer().render_scale, 1.5);
    // The pass's source texture follows the new render size, 96 × 1.5 = 144, while the output
    // keeps the drawable's size.
    EXPECT_EQ(wgpuTextureGetWidth(host->upscaler()->texture()), 144u);
    EXPECT_EQ(host->output().size(), (Size{192, 108}));
    // Drawing after the change shows that the renderer, the pass and the output still fit
    // together: a size mismatch between them would count as a GPU error below.
    EXPECT_TRUE(host->draw(false, 0));
    EXPECT_EQ(new_errors(), 0u);
}

} // namespace
} // namespace pond_host::host
