/*
 * Runs the renderer on a real GPU device and compares what comes out with values computed on the
 * CPU. Settings go in first, then prepare takes a view and makes the targets and draw items, then
 * submit_to encodes the render passes into the output texture, which is read back as pixels.
 * Calling these steps out of order is an error or stops the process, and the first tests pin that
 * down. The fixture gives each test its own renderer and output texture, and its teardown fails a
 * test that raised GPU errors. Tests that are not about colour look at pass names, texture
 * handles, draw items or the log written by recording passes.
 */
#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/renderer.hpp"
#include "pond_sim/area.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <span>

namespace pond_render::testing {
namespace {

using pass::DrawItem;
using pass::PassId;
using pass::RenderMode;
using renderer::Renderer;

// At a render scale of 1 one output pixel is one pond point, so the pixel loops below can use pond
// coordinates directly. Half of this size is the 32 by 24 disturbance field that some tests
// expect.
constexpr std::uint32_t pond_width = 64;
constexpr std::uint32_t pond_height = 48;

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The renderer is built for the same format as the output texture, which submit_to needs.
        // The texture is made on the renderer's own device, because WebGPU objects of different
        // devices cannot be used together.
        renderer_.emplace(Renderer::build(fresh_gpu(), WGPUTextureFormat_BGRA8Unorm));
        output_.emplace(renderer_->gpu().device(), "test output", pond_width, pond_height,
                        WGPUTextureFormat_BGRA8Unorm);
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a failed SetUp, so the renderer may not exist here.
        if (renderer_) {
            // A validation error counts against the test even when all of its own expectations
            // hold. Renderers that a test builds for itself are not covered by this check.
            EXPECT_EQ(renderer_->gpu().error_count(), 0U) << "GPU errors";
        }
    }

    Renderer& renderer() { return *renderer_; }

    // Prepares, submits into the test output and reads it back, as r, g, b, a.
    Pixels frame(const pond_sim::view::SimView& view, double time = 12.5, RenderMode mode = RenderMode::Full) {
        // An ASSERT macro needs a function that returns void, so a failed prepare is reported here
        // without ending the test.
        auto prepared = renderer().prepare(view, mode, time, 0.5);
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().text());
        renderer().submit_to(output_->view.get());
        Pixels pixels = read_back(renderer().gpu(), *output_);
        // The output is BGRA, so bytes 0 and 2 of each pixel change places: 10, 20, 30, 255
        // becomes 30, 20, 10, 255. Without this, red and blue would be compared with each other.
        for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
        return pixels;
    }

    // Copies the list into a vector so that it can be compared with the expected vectors. The
    // names themselves are viewed, not copied.
    std::vector<std::string_view> encoded() const {
        const auto passes = renderer_->encoded_passes();
        return {passes.begin(), passes.end()};
    }

private:
    // Members are destroyed in reverse order, so the output texture goes before the renderer whose
    // device made it. Keep this order.
    std::optional<Renderer> renderer_;
    std::optional<gpu::Target> output_;
};

// Turns a colour in 0 … 1 into the bytes an 8-bit target would hold: clamped first, then rounded
// to the nearest step. So 0.5 gives 127.5 and thus 128, and 1.2 gives 255. Alpha is fixed at
// opaque.
Rgba bytes_of(const Color& c) {
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return {byte(c[0]), byte(c[1]), byte(c[2]), 255};
}

// Every pixel of the frame against the bed, the water and the grade reckoned
// on the CPU.
void expect_plain_frame(const Pixels& pixels, const pond_sim::looks::LookValues& looks, double time) {
    // Counts all pixels that are off but describes just the first five. A wholly wrong frame of 64
    // by 48 would otherwise print 3072 messages. The increment sits behind the && so that good
    // pixels do not count.
    int wrong = 0;
    for (std::uint32_t row = 0; row < pixels.height; ++row) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            const Rgba expected = bytes_of(final_pixel(looks, x, row, pixels.width, pixels.height, time));
            const auto result = near(pixels.at(x, row), expected);
            if (!result && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << row << "): " << result.message();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The refusal has to come before prepare has any effect: no targets, no upload bytes and no call
// to the installed pass, whose log would show it.
TEST_F(RendererTest, PrepareBeforeSetSettingsFailsAndMakesNoTargets) {
    PassLog log;
    renderer().install(PassId::Koi, std::make_unique<RecordingPass>(PassId::Koi, log));
    const auto prepared = renderer().prepare(empty_pond(pond_width, pond_height), RenderMode::Full, 1.0, 0.5);
    ASSERT_FALSE(prepared.has_value());
    EXPECT_EQ(prepared.error().message, "set_settings before render");
    EXPECT_EQ(prepared.error().text(), "GPU: set_settings before render");
    EXPECT_EQ(renderer().targets(), nullptr);
    EXPECT_TRUE(renderer().frame_upload().empty());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(RendererTest, SubmittingFromAnOffscreenRendererStops) {
    // The threadsafe style starts the test binary anew for the dying process instead of going on
    // in a plain fork. A fork carries over the calling thread alone, while a GPU driver may run
    // threads of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block sets the settings and prepares first, so the one reason left to stop is that this
    // renderer was built without an output format. The pattern wants the message on a line of its
    // own at the end of the error output.
    EXPECT_DEATH(
        {
            Renderer offscreen = Renderer::build(fresh_gpu(), std::nullopt);
            offscreen.set_settings(bare_settings());
            (void)offscreen.prepare(empty_pond(pond_width, pond_height), RenderMode::Full, 0.0, 0.0);
            offscreen.submit_to(nullptr);
        },
        "(^|\n)an offscreen renderer draws with submit\n$");
}

TEST_F(RendererTest, EncodingBeforePrepareStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With the settings in place, the missing prepare is what stops the submit.
    renderer().set_settings(bare_settings());
    EXPECT_DEATH(renderer().submit_to(nullptr), "(^|\n)prepare before submit\n$");
}

TEST_F(RendererTest, TargetsFollowTheViewAndTheScale) {
    renderer().set_settings(bare_settings());
    // One view size and scale with the sizes they must lead to. The pond size is rounded first and
    // raised to at least 1, and the scale is applied to that result.
    struct Case {
        double width;
        double height;
        double scale;
        std::uint32_t scaled_width;
        std::uint32_t scaled_height;
        std::array<std::uint32_t, 4> small; // disturbance, cloud shadows
    };
    // In the first case 0.4 becomes a pond of 1, and 1 × 2.5 = 2.5 becomes 3; scaling before
    // rounding would have given 1. In the second, 1000.5 becomes 1001. Its half, 500.5, becomes
    // 501 and its eighth, 125.125, becomes 126, so the fractions of the small targets go up.
    const Case cases[] = {
        {0.4, 0.4, 2.5, 3, 3, {1, 1, 1, 1}},
        {1000.5, 601.0, 1.0, 1001, 601, {501, 301, 126, 76}},
    };
    for (const Case& c : cases) {
        // Writing the field does nothing by itself; the next prepare picks it up.
        renderer().render_scale = c.scale;
        ASSERT_TRUE(renderer().prepare(empty_pond(c.width, c.height), RenderMode::Full, 0.0, 0.0).has_value());
        const renderer::Targets* t = renderer().targets();
        ASSERT_NE(t, nullptr);
        SCOPED_TRACE(::testing::Message() << c.width << " × " << c.height << " at " << c.scale);
        for (const gpu::Target* scaled : {&t->underwater, &t->composite}) {
            EXPECT_EQ(scaled->width, c.scaled_width);
            EXPECT_EQ(scaled->height, c.scaled_height);
        }
        // The small targets follow the pond size and not the scale. In the first case half of the
        // scaled 3 would come to 2, not the 1 expected here.
        EXPECT_EQ(t->disturbance.width, c.small[0]);
        EXPECT_EQ(t->disturbance.height, c.small[1]);
        EXPECT_EQ(t->cloud_shadows.width, c.small[2]);
        EXPECT_EQ(t->cloud_shadows.height, c.small[3]);
        // These four exist just with multisampling, with FXAA or in an offscreen renderer. None of
        // that applies here.
        EXPECT_FALSE(t->underwater_samples || t->composite_samples || t->unsmoothed_frame || t->offscreen);
        // The bed works with the whole-number pond size, neither the view's fraction nor the
        // scaled size.
        EXPECT_EQ(renderer().current_parts().bed.plane_size(),
                  (std::array<double, 2>{static_cast<double>(t->pond_width), static_cast<double>(t->pond_height)}));
    }
}

TEST_F(RendererTest, AnOffscreenRendererAddsOutputAndReadBack) {
    Renderer offscreen = Renderer::build(fresh_gpu(), std::nullopt);
    offscreen.set_settings(bare_settings());
    offscreen.render_scale = 1.5;
    ASSERT_TRUE(offscreen.prepare(empty_pond(100, 30), RenderMode::Full, 0.0, 0.0).has_value());
    // The reference points into the targets, so it holds only until a later prepare remakes them.
    const auto& out = offscreen.targets()->offscreen;
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->output.width, 150U);
    EXPECT_EQ(out->output.height, 45U);
    // A row of 150 pixels has 600 bytes. WebGPU wants the rows of a texture-to-buffer copy to
    // start at multiples of 256 bytes, so each row takes 768, and the buffer holds 45 of them.
    EXPECT_EQ(wgpuBufferGetSize(out->readback.get()), 3U * 256U * 45U); // 150 pixels: 3 rows of 64
    // The fixture's teardown asks its own renderer for errors, not this one, so the check is made
    // here.
    EXPECT_EQ(offscreen.gpu().error_count(), 0U);
}

// Which targets the last prepare made, by their handles.
std::vector<WGPUTexture> handles(const renderer::Targets& t) {
    // Two equal lists mean that prepare kept its textures. The multisampled and offscreen textures
    // are not listed.
    std::vector<WGPUTexture> list{t.disturbance.texture.get(), t.cloud_shadows.texture.get(),
                                  t.underwater.texture.get(), t.composite.texture.get()};
    // This entry is present just with FXAA, so a list of five instead of four shows that it is on.
    if (t.unsmoothed_frame) list.push_back(t.unsmoothed_frame->texture.get());
    return list;
}

// Stricter than comparing the lists for inequality, which would already hold if a single texture
// had been remade.
bool none_shared(const std::vector<WGPUTexture>& a, const std::vector<WGPUTexture>& b) {
    for (WGPUTexture x : a) {
        if (std::find(b.begin(), b.end(), x) != b.end()) return false;
    }
    return true;
}

TEST_F(RendererTest, RemakesTargetsOnlyWhenSizeScaleSamplesOrFxaaChange) {
    renderer().set_settings(bare_settings());
    const auto view = empty_pond(pond_width, pond_height);
    // Prepares at the renderer's current scale and FXAA switch, so each change of a field below
    // takes effect at the next call.
    auto prepare = [&](const pond_sim::view::SimView& v) {
        EXPECT_TRUE(renderer().prepare(v, RenderMode::Full, 0.0, 0.0).has_value());
        return handles(*renderer().targets());
    };
    const auto first = prepare(view);
    // 64.3 rounds to 64 and 47.7 to 48, so nothing has changed for the targets.
    EXPECT_EQ(prepare(empty_pond(pond_width + 0.3, pond_height - 0.3)), first) << "the same rounded size";

    renderer().render_scale = 2.0;
    const auto scaled = prepare(view);
    EXPECT_TRUE(none_shared(first, scaled)) << "a new scale remakes every target, the small ones too";
    // Still half the pond width of 64, although the texture is a new one.
    EXPECT_EQ(renderer().targets()->disturbance.width, 32U);

    renderer().fxaa = true;
    const auto smoothed = prepare(view);
    ASSERT_EQ(smoothed.size(), 5U);
    // The frame that FXAA reads has the scaled size, 64 × 2 = 128, like the underwater target.
    EXPECT_EQ(renderer().targets()->unsmoothed_frame->width, 128U);
    EXPECT_EQ(renderer().targets()->underwater.width, 128U);
    EXPECT_TRUE(renderer().current_parts().fxaa.has_frame());
    renderer().fxaa = false;
    EXPECT_EQ(prepare(view).size(), 4U);

    // NaN is unequal to itself, so the comparison with the last scale fails at each prepare and
    // the targets are made anew. The size computed from it falls back to 1 rather than to
    // something unusable.
    renderer().render_scale = std::numeric_limits<double>::quiet_NaN();
    const auto unscaled = prepare(view);
    EXPECT_TRUE(none_shared(unscaled, prepare(view))) << "a NaN scale equals nothing, not even itself";
    EXPECT_EQ(renderer().targets()->underwater.width, 1U);
}

TEST_F(RendererTest, SetSettingsConfiguresThePassesOnlyWhenTheSettingsDiffer) {
    PassLog log;
    renderer().install(PassId::Koi, std::make_unique<RecordingPass>(PassId::Koi, log));
    renderer().install(PassId::Canopy, std::make_unique<RecordingPass>(PassId::Canopy, log));
    pond_settings::types::Settings settings = bare_settings();
    // The log names a pass by the number of its id: 0 is Koi and 10 is Canopy. One round of
    // configuring therefore adds two lines.
    const std::vector<std::string> once{"configure 0", "configure 10"};

    renderer().set_settings(settings);
    EXPECT_EQ(log.lines, once);
    renderer().set_settings(bare_settings());
    EXPECT_EQ(log.lines, once) << "equal settings";

    // A section no pass draws from still counts.
    settings.koi_life.greeting.day_start_hour += 1.0;
    // Two more lines, four in all: the comparison covers the whole settings, not just the parts
    // that passes read.
    renderer().set_settings(settings);
    EXPECT_EQ(log.lines.size(), 4U);

    // The first call below differs from the stored settings anyway. The second differs only
    // because the NaN is unequal to itself, so both configure: 4 + 2 + 2 = 8 lines.
    settings.water.clarity = std::numeric_limits<double>::quiet_NaN();
    renderer().set_settings(settings);
    renderer().set_settings(settings);
    EXPECT_EQ(log.lines.size(), 8U) << "settings holding a NaN never equal the stored copy";
}

TEST_F(RendererTest, MultisamplingRebuildsThePartsOnlyOnAChange) {
    renderer().set_msaa(false);
    // Kept for its address alone. After the rebuild it must not be read through, only compared.
    const renderer::Parts* single = &renderer().current_parts();
    EXPECT_EQ(renderer().sample_count(), 1U);

    renderer().set_settings(bare_settings());
    ASSERT_TRUE(renderer().prepare(empty_pond(pond_width, pond_height), RenderMode::Full, 0.0, 0.0).has_value());
    renderer().set_msaa(true);
    EXPECT_EQ(renderer().sample_count(), 4U);
    EXPECT_EQ(renderer().current_parts().shared.sample_count, 4U);
    EXPECT_EQ(renderer().targets(), nullptr) << "the targets go with the old parts";
    const renderer::Parts* multi = &renderer().current_parts();
    EXPECT_NE(multi, single);
    renderer().set_msaa(true);
    EXPECT_EQ(&renderer().current_parts(), multi);

    // This prepare succeeds without a new set_settings, so the rebuilt parts must have been given
    // the stored settings.
    ASSERT_TRUE(renderer().prepare(empty_pond(pond_width, pond_height), RenderMode::Full, 0.0, 0.0).has_value());
    const renderer::Targets* t = renderer().targets();
    ASSERT_TRUE(t->underwater_samples && t->composite_samples);
    // The multisampled textures come in addition to the plain targets, which stay at one sample.
    // Code that reads an underwater or composite target therefore works the same in both modes.
    EXPECT_EQ(wgpuTextureGetSampleCount(t->underwater_samples->texture.get()), 4U);
    EXPECT_EQ(wgpuTextureGetSampleCount(t->composite_samples->texture.get()), 4U);
    EXPECT_EQ(wgpuTextureGetSampleCount(t->underwater.texture.get()), 1U);

    renderer().set_msaa(false);
    EXPECT_EQ(renderer().sample_count(), 1U);
    EXPECT_EQ(renderer().targets(), nullptr);
}

TEST_F(RendererTest, KeepsAnAreaOnlyWhileItSpansSeveralDisplays) {
    using pond_sim::area::Area;
    // A single rectangle covering the pond is no area worth keeping: the renderer stores nothing
    // and the bowl has no mask.
    renderer().set_area(Area({{0, 0, 64, 48}}));
    EXPECT_FALSE(renderer().area().has_value());
    EXPECT_FALSE(renderer().current_parts().bowl.has_area());

    // Two displays side by side, given as x, y, width and height, that meet at x = 32.
    const Area two({{0, 0, 32, 48}, {32, 0, 32, 48}});
    renderer().set_area(two);
    ASSERT_TRUE(renderer().area().has_value());
    EXPECT_EQ(*renderer().area(), two);
    EXPECT_TRUE(renderer().current_parts().bowl.has_area());

    renderer().set_msaa(true);
    EXPECT_TRUE(renderer().current_parts().bowl.has_area()) << "new parts keep the bowl mask";

    // Going back to one display has to remove both the stored area and the mask made from it.
    renderer().set_area(Area({{0, 0, 64, 48}}));
    EXPECT_FALSE(renderer().area().has_value());
    EXPECT_FALSE(renderer().current_parts().bowl.has_area());
}

TEST_F(RendererTest, EmptyPondDrawsTheBedAndWaterUnderTheGrade) {
    renderer().set_settings(bare_settings());
    const auto looks = plain_looks();
    const Pixels pixels = frame(empty_pond(pond_width, pond_height, looks), 12.5);

    EXPECT_EQ(encoded(), (std::vector<std::string_view>{"disturbance", "underwater", "composite", "weather"}));
    // The koi (2 items), tiny-fish (3), food (2) and butterfly (3) passes
    // push their items without creatures; they draw nothing.
    EXPECT_EQ(renderer().draw_items().size(), 10U);
    for (const DrawItem& item : renderer().draw_items()) {
        EXPECT_TRUE(item.pass == PassId::Koi || item.pass == PassId::TinyFish || item.pass == PassId::Food ||
                    item.pass == PassId::Butterfly)
            << static_cast<int>(item.pass);
    }
    // Spines are made per koi, and this view has none.
    EXPECT_TRUE(renderer().spines().empty());

    const renderer::Targets& t = *renderer().targets();
    // Half the pond size gives 32 × 24 texels of 8 bytes, 6144 bytes to look through.
    const auto field = read_texture(renderer().gpu(), t.disturbance.texture.get(), t.disturbance.width,
                                    t.disturbance.height, 8);
    ASSERT_EQ(field.size(), std::size_t{32} * 24 * 8);
    EXPECT_TRUE(std::all_of(field.begin(), field.end(), [](std::uint8_t b) { return b == 0; }))
        << "the disturbance field is (0, 0, 0, 0) everywhere";

    expect_plain_frame(pixels, looks, 12.5);
    // The shallow end is at the pond's bottom, the top of the frame is row 0.
    EXPECT_LT(pixels.at(32, 2)[1], pixels.at(32, 45)[1]);
}

// A zero vector has no direction: dividing it by its own length of 0 would give NaN and spoil the
// frame. The strength is above zero, so a wrongly added light would show against the CPU result.
TEST_F(RendererTest, ALightWithoutDirectionAddsNothing) {
    renderer().set_settings(bare_settings());
    auto looks = plain_looks();
    looks.light_direction = {0.0, 0.0};
    looks.light_strength = 0.5;
    expect_plain_frame(frame(empty_pond(pond_width, pond_height, looks)), looks, 12.5);
}

TEST_F(RendererTest, CloudsAndFxaaAddTheirRenderPasses) {
    renderer().set_settings(bare_settings());
    // Looks with clouds in them. Whether the cloud pass then runs also depends on the renderer's
    // switch and the mode, tried at the end.
    auto cloudy = plain_looks();
    cloudy.cloud_shadow_strength = 0.6;
    cloudy.cloud_size = 20.0;
    cloudy.cloud_coverage = 0.5;
    cloudy.cloud_softness = 0.2;
    struct Case {
        bool clouds;
        bool fxaa;
        std::vector<std::string_view> passes;
    };
    const Case cases[] = {
        {false, false, {"disturbance", "underwater", "composite", "weather"}},
        {true, false, {"disturbance", "cloud shadows", "underwater", "composite", "weather"}},
        {false, true, {"disturbance", "underwater", "composite", "weather", "fxaa"}},
        {true, true, {"disturbance", "cloud shadows", "underwater", "composite", "weather", "fxaa"}},
    };
    // One renderer goes through all four combinations, so turning either feature on or off between
    // frames is covered too. The cloud shadows are encoded before the underwater pass, and FXAA
    // comes last.
    for (const Case& c : cases) {
        renderer().fxaa = c.fxaa;
        frame(empty_pond(pond_width, pond_height, c.clouds ? cloudy : plain_looks()));
        EXPECT_EQ(encoded(), c.passes) << "clouds " << c.clouds << ", FXAA " << c.fxaa;
    }
    // The switch and the mode turn the clouds off as well.
    renderer().fxaa = false;
    renderer().cloud_shadows = false;
    frame(empty_pond(pond_width, pond_height, cloudy));
    EXPECT_EQ(encoded().size(), 4U);
    // Back on, so that the Surface mode alone is left to drop the cloud pass.
    renderer().cloud_shadows = true;
    frame(empty_pond(pond_width, pond_height, cloudy), 0.0, RenderMode::Surface);
    EXPECT_EQ(encoded().size(), 4U);
}

// A frame without hard edges gives neither method anything to smooth, so the same CPU result holds
// for both. Multisampling adds no render pass of its own to the list.
TEST_F(RendererTest, FxaaAndMultisamplingKeepASmoothFrame) {
    renderer().set_settings(bare_settings());
    const auto looks = plain_looks();
    renderer().fxaa = true;
    expect_plain_frame(frame(empty_pond(pond_width, pond_height, looks)), looks, 12.5);
    renderer().fxaa = false;
    renderer().set_msaa(true);
    expect_plain_frame(frame(empty_pond(pond_width, pond_height, looks)), looks, 12.5);
    EXPECT_EQ(encoded(), (std::vector<std::string_view>{"disturbance", "underwater", "composite", "weather"}));
}

TEST_F(RendererTest, DrawsEachItemInTheRenderPassOfItsLayer) {
    renderer().set_settings(bare_settings());
    PassLog log;
    const auto item = [](PassId pass, std::uint8_t layer, std::uint32_t payload, std::int32_t order) {
        return DrawItem{.payload = payload, .order = order, .pass = pass, .layer = layer};
    };
    // Only the two recording passes push items.
    for (const PassId other : {PassId::TinyFish, PassId::Duckweed, PassId::Food, PassId::Butterfly}) {
        // Installing null takes the pass out. Otherwise its items would add to the seven counted
        // at the end.
        renderer().install(other, nullptr);
    }
    // Pushed out of order by two passes; layer 5 is never drawn. An item goes
    // to the pass it names.
    renderer().install(PassId::Frog,
                       std::make_unique<RecordingPass>(PassId::Frog, log,
                                                       std::vector<DrawItem>{item(PassId::Frog, 4, 1, 0),
                                                                             item(PassId::Frog, 0, 2, 5),
                                                                             item(PassId::Frog, 5, 3, 0),
                                                                             item(PassId::Koi, 4, 7, 1)},
                                                       &renderer()));
    renderer().install(PassId::Koi,
                       std::make_unique<RecordingPass>(PassId::Koi, log,
                                                       std::vector<DrawItem>{item(PassId::Koi, 3, 4, 0),
                                                                             item(PassId::Koi, 2, 5, 0),
                                                                             item(PassId::Koi, 0, 6, -1)},
                                                       &renderer()));
    frame(empty_pond(pond_width, pond_height));
    // A draw line reads pass:payload. Layers 0 and 2 are drawn in underwater, 3 and 4 in
    // composite, and within a layer the lower order goes first: in layer 0, payload 6 with order
    // -1 precedes payload 2 with order 5. Payload 7 was pushed by Frog but is drawn by pass 0. The
    // prepare lines follow the ids, although Frog was installed first.
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{"prepare 0", "prepare 6", "draw 0:6 in underwater", "draw 6:2 in underwater",
                                        "draw 0:5 in underwater", "draw 0:4 in composite", "draw 6:1 in composite",
                                        "draw 0:7 in composite"}));
    // The item in layer 5 is counted here as well: it stays in the list and is skipped when
    // drawing.
    EXPECT_EQ(renderer().draw_items().size(), 7U);
}

TEST_F(RendererTest, SurfaceModeDrawsNoScenePass) {
    renderer().set_settings(bare_settings());
    PassLog log;
    // Layer 2 would be drawn in Full mode, so the empty log comes from the mode. Here the pass is
    // not even prepared. Installing it after set_settings leaves no configure line either.
    renderer().install(PassId::Koi, std::make_unique<RecordingPass>(
                                        PassId::Koi, log, std::vector<DrawItem>{DrawItem{.layer = 2}}));
    const auto looks = plain_looks();
    expect_plain_frame(frame(empty_pond(pond_width, pond_height, looks), 12.5, RenderMode::Surface), looks, 12.5);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(renderer().draw_items().empty());
}

TEST_F(RendererTest, FrameUploadStartsWithTheGlobals) {
    renderer().set_settings(bare_settings());
    auto view = empty_pond(pond_width, pond_height);
    view.koi.resize(3);
    ASSERT_TRUE(renderer().prepare(view, RenderMode::Full, 4.0, 0.25).has_value());
    // Builds the expected blocks directly from the same view, with the flags this renderer should
    // arrive at: clouds switched on, no bowl because no area was set, and the rounded pond as the
    // plane.
    const auto expected = renderer::frame_blocks(view,
                                                 {.mode = RenderMode::Full,
                                                  .cloud_shadows = true,
                                                  .bowl = false,
                                                  .surface = true,
                                                  .plane_size = {64.0, 48.0}},
                                                 4.0, 0.25);
    const auto upload = renderer().frame_upload();
    // The globals lie at byte 0 and the bed block at byte 256, a multiple of the offset alignment
    // that WebGPU uses for uniform buffers by default.
    ASSERT_GE(upload.size(), sizeof(gpu::Globals) + 256);
    EXPECT_EQ(std::memcmp(upload.data(), &expected.globals, sizeof(gpu::Globals)), 0);
    EXPECT_EQ(std::memcmp(upload.data() + 256, &expected.bed, sizeof(passes::surface::BedBlock)), 0);
    EXPECT_EQ(renderer().spines().size(), 3U);
}

// The bowl mask sampled as the linear sampler does, at a pond point.
std::array<double, 2> bowl_at(const passes::bowl::Mask& mask, double x, double y) {
    // One texel covers 4 pond points, so texel centres lie at 2, 6, 10 and so on. A point at x = 6
    // gives 1.0, exactly texel 1, and x = 4 gives 0.5, halfway between texels 0 and 1.
    const double tx = x / 4.0 - 0.5;
    const double ty = y / 4.0 - 0.5;
    const auto i0 = static_cast<int>(std::floor(tx));
    const auto j0 = static_cast<int>(std::floor(ty));
    const double fx = tx - i0;
    const double fy = ty - j0;
    auto texel = [&](int i, int j, int channel) {
        // Indices outside the mask take the nearest edge texel. At x = 0.5 the left index is -1,
        // so both neighbours are texel 0 and the result is its plain value.
        i = std::clamp(i, 0, static_cast<int>(mask.width) - 1);
        j = std::clamp(j, 0, static_cast<int>(mask.height) - 1);
        // Two bytes per texel, row after row: channel 0 is used below for the edge darkening and
        // channel 1 for the vignette.
        return mask.bytes[(static_cast<std::size_t>(j) * mask.width + static_cast<std::size_t>(i)) * 2 +
                          static_cast<std::size_t>(channel)] /
               255.0;
    };
    std::array<double, 2> factors{};
    for (int c = 0; c < 2; ++c) {
        // Blends across in the upper and the lower texel row, then down between the two results.
        const double top = texel(i0, j0, c) + (texel(i0 + 1, j0, c) - texel(i0, j0, c)) * fx;
        const double bottom = texel(i0, j0 + 1, c) + (texel(i0 + 1, j0 + 1, c) - texel(i0, j0 + 1, c)) * fx;
        factors[static_cast<std::size_t>(c)] = top + (bottom - top) * fy;
    }
    return factors;
}

TEST_F(RendererTest, APondOnTwoDisplaysDarkensOnlyTowardItsWalls) {
    renderer().set_settings(bare_settings());
    // The second display is shorter: below it there is no water at all, so
    // the mask reads differently upside down.
    const pond_sim::area::Area area({{0, 0, 32, 48}, {32, 0, 32, 30}});
    renderer().set_area(area);
    // A grade that changes nothing, so that the two multiplies show plainly.
    auto looks = plain_looks();
    // With no vertical tone the bed has one colour everywhere, so differences between pixels come
    // from the bowl factors alone.
    looks.vertical_tone = 0.0;
    looks.deep_bed_color = {0.8, 0.7, 0.9};
    looks.edge_darkening = 0.9;
    looks.vignette = 0.7;
    looks.grade_tint = {1.0, 1.0, 1.0};
    looks.brightness = 1.0;
    looks.contrast = 1.0;
    looks.saturation = 1.0;
    looks.light_strength = 0.0;
    looks.grade_cloud_strength = 0.0;
    const Pixels pixels = frame(empty_pond(pond_width, pond_height, looks));
    EXPECT_EQ(encoded(), (std::vector<std::string_view>{"disturbance", "underwater", "composite", "weather"}));

    // The expected mask comes from the same function on the CPU. What is tested is its way to the
    // GPU, how it is sampled and how it is applied, not its contents.
    const passes::bowl::Mask mask = passes::bowl::mask_of(area);
    ASSERT_EQ(mask.width, 16U);
    ASSERT_EQ(mask.height, 12U);
    // The bed under the bowl, as the underwater target stores it.
    const auto underwater = [&](std::uint32_t x, std::uint32_t row) {
        // A factor of 1 leaves a tenth of the bed colour, 0.5 leaves 0.55 of it, and 0 leaves it
        // as it is.
        const double edge = bowl_at(mask, x + 0.5, row + 0.5)[0];
        Color bed;
        for (std::size_t i = 0; i < 3; ++i) bed[i] = stored(looks.deep_bed_color[i] * (1.0 - edge * 0.9));
        return bed;
    };
    int wrong = 0;
    for (std::uint32_t row = 0; row < pond_height; ++row) {
        for (std::uint32_t x = 0; x < pond_width; ++x) {
            const double vignette = bowl_at(mask, x + 0.5, row + 0.5)[1];
            // The time must be the default of frame(), 12.5, since the wobble of the water depends
            // on it.
            const Color bed = wobbled(underwater, x, row, pond_width, pond_height, 12.5);
            Color color;
            // The steps follow the targets: the bed is stored, then tinted and stored, then
            // darkened by the vignette and stored. Rounding once at the end would drift from what
            // the GPU does.
            for (std::size_t i = 0; i < 3; ++i) {
                const double water = stored(bed[i] * looks.water_color_tint[i]);
                color[i] = stored(water * (1.0 - vignette * 0.7));
            }
            // Allows a difference of 3, as the mask and the wobbling water both go through the
            // GPU's own sampling.
            const auto result = near(pixels.at(x, row), bytes_of(color), 3);
            if (!result && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << row << "): " << result.message();
        }
    }
    EXPECT_EQ(wrong, 0);
    // Open water across the seam, darker at the outer walls.
    EXPECT_LT(int{pixels.at(0, 12)[0]} + 10, int{pixels.at(32, 12)[0]});
}

} // namespace
} // namespace pond_render::testing
