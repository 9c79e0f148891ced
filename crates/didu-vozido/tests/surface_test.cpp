// Whole frames of the surface passes read back from the GPU: the water with
// its ripples, current lines and wind, the weather grade and the cloud shade.

#include "allocations.hpp"
#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/renderer.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/ripple_system.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pond_render::testing {
namespace {

using pass::RenderMode;
using passes::surface::WaterBlock;
using pond_settings::types::Settings;
using pond_sim::view::RippleView;
using pond_sim::view::SimView;
using renderer::Renderer;

// A renderer drawing into a surface of the pond's size, at render scale 1.
class SurfaceTest : public ::testing::Test {
protected:
    // Each test gets a renderer of its own, so the switches and settings one test changes do not
    // reach the next.
    void SetUp() override {
        renderer_.emplace(Renderer::build(fresh_gpu(), WGPUTextureFormat_BGRA8Unorm));
        renderer_->set_settings(bare_settings());
    }
    void TearDown() override {
        // TearDown also runs when SetUp did not finish, hence the guard. The count is checked
        // after the test body, so an error the GPU reported fails the test even when its pixels
        // came out right.
        if (renderer_) {
            EXPECT_EQ(renderer_->gpu().error_count(), 0U) << "GPU errors";
        }
    }

    Renderer& renderer() { return *renderer_; }

    // Prepares, submits into an output of the view's size and reads it back,
    // as r, g, b, a with row 0 at the pond's top.
    Pixels frame(const SimView& view, double time = 12.5, RenderMode mode = RenderMode::Full) {
        const auto width = static_cast<std::uint32_t>(view.size.width);
        const auto height = static_cast<std::uint32_t>(view.size.height);
        if (!output_ || output_->width != width || output_->height != height) {
            output_.emplace(renderer().gpu().device(), "test output", width, height, WGPUTextureFormat_BGRA8Unorm);
        }
        // The frame has to be prepared before submit_to can draw it. Alpha is fixed at 0.5, so two
        // frames differ only through the view, the time, the mode and what the test changed on the
        // renderer.
        auto prepared = renderer().prepare(view, mode, time, 0.5);
        EXPECT_TRUE(prepared.has_value()) << (prepared ? "" : prepared.error().text());
        renderer().submit_to(output_->view.get());
        Pixels pixels = read_back(renderer().gpu(), *output_);
        // The target stores b, g, r, a; swapping bytes 0 and 2 of each pixel gives r, g, b, a.
        for (std::size_t i = 0; i < pixels.bytes.size(); i += 4) std::swap(pixels.bytes[i], pixels.bytes[i + 2]);
        return pixels;
    }

    // The water uniform of the last prepare.
    WaterBlock water_block() const {
        WaterBlock block;
        const auto upload = renderer_->frame_upload();
        const std::uint32_t at = renderer_->current_parts().water.offsets()[0];
        // The upload is raw bytes, so the block is copied out and not read through a cast pointer.
        // Bytes and offset both belong to the last frame, so a prepare has to come first.
        std::memcpy(&block, upload.data() + at, sizeof block);
        return block;
    }

    std::vector<std::string_view> encoded() const {
        const auto passes = renderer_->encoded_passes();
        return {passes.begin(), passes.end()};
    }

private:
    std::optional<Renderer> renderer_;
    std::optional<gpu::Target> output_;
};

RippleView ripple(std::string kind, double x, double y, double age) {
    RippleView view;
    view.kind = std::move(kind);
    view.x = x;
    view.y = y;
    view.age = age;
    view.strength = 1.0;
    view.alive = true;
    return view;
}

// Plain looks with a speckled bed, so that any bending of the view shows.
pond_sim::looks::LookValues speckled_looks() {
    auto looks = plain_looks();
    looks.speck_color = {0.6, 0.6, 0.6};
    looks.grain_scale = 0.5;
    return looks;
}

// Plain looks with bright current lines of every layer.
pond_sim::looks::LookValues lined_looks() {
    auto looks = plain_looks();
    looks.clarity = 0.0;
    looks.large_current_color = {0.3, 0.3, 0.3};
    looks.large_current_core_color = {0.5, 0.5, 0.5};
    looks.large_cell_size = 30.0;
    looks.large_current_opacity = 0.9;
    looks.secondary_current_color = {0.2, 0.2, 0.2};
    looks.secondary_current_core_color = {0.4, 0.4, 0.4};
    looks.secondary_cell_size = 10.0;
    looks.secondary_current_opacity = 0.5;
    looks.detail_current_color = {0.2, 0.2, 0.2};
    looks.detail_current_core_color = {0.4, 0.4, 0.4};
    looks.detail_cell_size = 8.0;
    looks.detail_current_opacity = 0.9;
    return looks;
}

// Counts a pixel once however many of its channels differ. The bounds come from a, so b must be at
// least as large.
std::size_t differing(const Pixels& a, const Pixels& b) {
    std::size_t count = 0;
    for (std::uint32_t y = 0; y < a.height; ++y) {
        for (std::uint32_t x = 0; x < a.width; ++x) count += a.at(x, y) != b.at(x, y);
    }
    return count;
}

// Every pixel against the frame reckoned without ripples, wind or current
// lines.
void expect_plain_frame(const Pixels& pixels, const pond_sim::looks::LookValues& looks, double time) {
    int wrong = 0;
    for (std::uint32_t row = 0; row < pixels.height; ++row) {
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            const Color c = final_pixel(looks, x, row, pixels.width, pixels.height, time);
            const auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v * 255.0)); };
            const auto result = near(pixels.at(x, row), {byte(c[0]), byte(c[1]), byte(c[2]), 255});
            // The count goes up for each wrong pixel, but only the first five print, so a broken
            // frame does not flood the log.
            if (!result && ++wrong <= 5) ADD_FAILURE() << "pixel (" << x << ", " << row << "): " << result.message();
        }
    }
    EXPECT_EQ(wrong, 0);
}

// The rings of the water's visible ripples.
struct Ring {
    double x;
    double y;
    double inner;
    double outer;
    std::size_t changed = 0;
};

// Counts, ring by ring, the pixels that differ between the two frames and
// fails for every differing pixel outside all rings.
void expect_changes_only_within(std::vector<Ring>& rings, const Pixels& before, const Pixels& after) {
    int changed_outside = 0;
    for (std::uint32_t row = 0; row < before.height; ++row) {
        for (std::uint32_t x = 0; x < before.width; ++x) {
            const bool changed = before.at(x, row) != after.at(x, row);
            bool inside = false;
            for (Ring& ring : rings) {
                const double d = std::hypot(x + 0.5 - ring.x, row + 0.5 - ring.y);
                if (d >= ring.inner && d <= ring.outer) {
                    inside = true;
                    // Adds 0 or 1. A pixel where two rings overlap counts for both.
                    ring.changed += changed;
                }
            }
            if (changed && !inside && ++changed_outside <= 5) {
                ADD_FAILURE() << "pixel (" << x << ", " << row << ") outside the rings changed";
            }
        }
    }
    EXPECT_EQ(changed_outside, 0);
}

// Draws one pond without ripples, then with one and with two, at the same time and alpha, so a
// changed pixel can only come from a ripple. The rings are taken from the field's own records,
// which ties the pixels that change to the bounds the field reckoned.
TEST_F(SurfaceTest, RipplesBendTheWaterWithinTheirRingsAndNowhereElse) {
    const auto looks = speckled_looks();
    SimView still = empty_pond(256, 192, looks);
    still.ripples.resize(6); // free slots draw nothing
    const Pixels before = frame(still);

    // One touch in the upper left; then a koi's mouth in the lower right as
    // well, each reaching a few tiles of its own.
    SimView rippled = still;
    rippled.ripples[2] = ripple("touch", 70, 60, 0.3);
    for (const std::size_t count : {1U, 2U}) {
        SCOPED_TRACE(::testing::Message() << count << " ripples");
        if (count == 2) rippled.ripples[4] = ripple("mouth", 200, 150, 0.25);
        const Pixels after = frame(rippled);
        const auto& field = renderer().current_parts().water.ripples();
        ASSERT_EQ(field.visible(), count);
        EXPECT_EQ(water_block().ripple_count, count);
        // One mask word covers up to 32 ripples, so one is enough for either count; 96 ripples
        // take three.
        EXPECT_EQ(water_block().ripple_mask_words, 1U);
        std::vector<Ring> rings;
        for (std::size_t k = 0; k < count; ++k) {
            const auto& bounds = field.records()[k].bounds;
            // The last two bounds are squared radii, hence the roots. Records are indexed by
            // visible ripple and not by slot: the ripples of slots 2 and 4 are records 0 and 1.
            rings.push_back({bounds[0], bounds[1], std::sqrt(bounds[2]), std::sqrt(bounds[3])});
        }
        if (count == 2) {
            // The centres are 158.1 apart. If the rings overlapped, one ripple's pixels could
            // count for the other and hide that it drew nothing.
            ASSERT_LT(rings[0].outer + rings[1].outer, std::hypot(200.0 - 70.0, 150.0 - 60.0)) << "apart";
        }
        expect_changes_only_within(rings, before, after);
        EXPECT_GT(rings[0].changed, 200U);
        if (count == 2) {
            EXPECT_GT(rings[1].changed, 100U);
        }
    }

    // The same frame again without the ripples is the first one again.
    EXPECT_EQ(differing(frame(still), before), 0U);
}

TEST_F(SurfaceTest, TheGradesCloudStrengthDarkensEveryPixelBetweenFiveAndAHalfAndThirteenPercent) {
    auto looks = plain_looks();
    looks.deep_bed_color = {0.70, 0.68, 0.66};
    looks.shallow_bed_color = {0.80, 0.78, 0.76};
    looks.edge_darkening = 0.1;
    // From here to the cloud strength the looks are neutral, so the two frames differ by the
    // grade's cloud strength alone.
    looks.grade_tint = {1.0, 1.0, 1.0};
    looks.brightness = 1.0;
    looks.contrast = 1.0;
    looks.light_strength = 0.0;
    looks.cloud_shadow_strength = 0.0;
    looks.grade_cloud_strength = 0.0;
    const Pixels clear = frame(empty_pond(96, 64, looks));
    looks.grade_cloud_strength = 1.0;
    const Pixels dimmed = frame(empty_pond(96, 64, looks));
    // No cloud shadow pass runs: this darkening works without the shadow mask and needs no
    // cloud_shadow_strength.
    EXPECT_EQ(encoded(), (std::vector<std::string_view>{"disturbance", "underwater", "composite", "weather"}));

    double least = 1.0;
    double most = 0.0;
    int wrong = 0;
    for (std::uint32_t row = 0; row < 64; ++row) {
        for (std::uint32_t x = 0; x < 96; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                const double before = clear.at(x, row)[c];
                const double after = dimmed.at(x, row)[c];
                ASSERT_GE(before, 100.0) << "bright enough to measure a percent";
                const double darker = 1.0 - after / before;
                // Each value is rounded to a whole step of 255: one step of slack.
                const double slack = 1.0 / before;
                // Going from 200 to 180 is 10 % darker, with a slack of 0.005, so the accepted
                // range there is 5 to 13.5 %.
                if ((darker < 0.055 - slack || darker > 0.13 + slack) && ++wrong <= 5) {
                    ADD_FAILURE() << "pixel (" << x << ", " << row << ") channel " << c << " is " << darker * 100
                                  << " % darker";
                }
                least = std::min(least, darker);
                most = std::max(most, darker);
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    // An even dimming of 9 % would pass the range check; a spread of more than one percent rules
    // it out.
    EXPECT_GT(most - least, 0.01) << "the slow cloud wave varies over the pond";
}

TEST_F(SurfaceTest, CloudsOffDrawNoCloudShadowsAndShadeNothing) {
    auto cloudy = plain_looks();
    cloudy.cloud_shadow_strength = 0.6;
    cloudy.cloud_shade_opacity = 0.5;
    cloudy.cloud_size = 20.0;
    cloudy.cloud_coverage = 0.5;
    cloudy.cloud_softness = 0.2;

    frame(empty_pond(64, 48, cloudy));
    EXPECT_EQ(encoded(),
              (std::vector<std::string_view>{"disturbance", "cloud shadows", "underwater", "composite", "weather"}));
    EXPECT_FLOAT_EQ(water_block().clouds[0], 0.6F);

    // Only the renderer's switch changes; the looks still ask for a strength of 0.6, so the
    // leading 0 in the block below has to come from the switch.
    renderer().cloud_shadows = false;
    const Pixels off = frame(empty_pond(64, 48, cloudy));
    EXPECT_EQ(encoded(), (std::vector<std::string_view>{"disturbance", "underwater", "composite", "weather"}));
    EXPECT_EQ(water_block().clouds, (passes::surface::Vec4{0.0F, 0.5F, 0.9F, 0.0F}));
    // Without clouds the frame is the plain one, whatever the cloud looks say.
    expect_plain_frame(off, cloudy, 12.5);
}

TEST_F(SurfaceTest, ACloudsShadeTakesHalfOfTheLargeCurrentLines) {
    // Lines dim enough never to clip.
    auto looks = lined_looks();
    looks.large_current_color = {0.1, 0.1, 0.1};
    looks.large_current_core_color = {0.2, 0.2, 0.2};
    looks.secondary_current_opacity = 0.0;
    looks.detail_current_opacity = 0.0;
    // The shade may not darken the water itself, or the loss could not be put down to the lines.
    looks.cloud_shade_opacity = 0.0;
    looks.cloud_size = 40.0;
    looks.cloud_coverage = 1.0; // shade wherever the noise is above 0.02
    looks.cloud_softness = 0.02;
    // Works on a copy of the looks, so the three calls do not affect each other, and reads back
    // the composite target, which is filled before the weather pass runs.
    const auto composite = [&](double clouds, double opacity) {
        auto l = looks;
        l.cloud_shadow_strength = clouds;
        l.large_current_opacity = opacity;
        frame(empty_pond(96, 64, l));
        return read_back(renderer().gpu(), renderer().targets()->composite);
    };
    const Pixels without = composite(0.0, 0.0);
    const Pixels sunny = composite(0.0, 0.9);
    // This has to be the last of the three: the shadow mask read below is the one its frame left
    // behind.
    const Pixels shaded = composite(1.0, 0.9);
    const renderer::Targets& t = *renderer().targets();
    const auto mask = read_texture(renderer().gpu(), t.cloud_shadows.texture.get(), t.cloud_shadows.width,
                                   t.cloud_shadows.height, 1);
    // A mask byte below 255 would mean partial shade, and the lines there would lose less than
    // half.
    ASSERT_TRUE(std::all_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m == 255; }))
        << "full shade over the whole pond";

    int compared = 0;
    int wrong = 0;
    for (std::uint32_t y = 0; y < 64; ++y) {
        for (std::uint32_t x = 0; x < 96; ++x) {
            for (std::size_t c = 0; c < 3; ++c) {
                const int lines = sunny.at(x, y)[c] - without.at(x, y)[c];
                const int dimmed = shaded.at(x, y)[c] - without.at(x, y)[c];
                // Where the lines add less than 20 steps, rounding weighs too much to measure a
                // half.
                if (lines < 20) continue;
                ++compared;
                // Compares twice the shaded part with the sunny one to stay in whole numbers. A
                // difference of two rounded bytes can be off by 1, doubled 2, and the sunny one by
                // 1 more, which makes 3. Lines of 41 in sun and 20 in shade give 1 and pass.
                if (std::abs(2 * dimmed - lines) > 3 && ++wrong <= 5) {
                    ADD_FAILURE() << "at (" << x << ", " << y << ") the lines add " << lines << " in sun, " << dimmed
                                  << " in shade";
                }
            }
        }
    }
    // Without this the test would pass if no pixel had lines bright enough to compare.
    EXPECT_GT(compared, 50);
    EXPECT_EQ(wrong, 0);
}

TEST_F(SurfaceTest, CurrentLinesShowOnlyWithTheSettingTheSwitchAndSomeMurk) {
    const auto looks = lined_looks();
    struct Case {
        bool shown;
        bool on;
        double clarity;
        bool lines;
    };
    // Each row after the first takes away just one of the three conditions, so each is shown to
    // hide the lines by itself.
    const Case cases[] = {
        {true, true, 0.0, true},
        {false, true, 0.0, false},
        {true, false, 0.0, false},
        {true, true, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "shown " << c.shown << ", switch " << c.on << ", clarity " << c.clarity);
        Settings settings = bare_settings();
        settings.water.show_current_effect = c.shown;
        renderer().set_settings(settings);
        renderer().current_lines = c.on;
        auto l = looks;
        l.clarity = c.clarity;
        const Pixels pixels = frame(empty_pond(96, 64, l));
        if (c.lines) {
            auto plain = l;
            plain.large_current_opacity = plain.secondary_current_opacity = plain.detail_current_opacity = 0.0;
            EXPECT_GT(differing(pixels, frame(empty_pond(96, 64, plain))), 500U);
        } else {
            expect_plain_frame(pixels, l, 12.5);
        }
    }
}

TEST_F(SurfaceTest, FewerThanThreeCurrentWavesStillTheMissingOnes) {
    auto looks = lined_looks();
    for (std::size_t count = 0; count <= 3; ++count) {
        SCOPED_TRACE(::testing::Message() << count << " waves");
        Settings settings = bare_settings();
        settings.water.current_distortion.amplitude = 0.05;
        auto& waves = settings.water.current_distortion.waves;
        waves.resize(count);
        renderer().set_settings(settings);
        // Only the waves move the lines with the current clocks.
        looks.large_current_clock = looks.secondary_current_clock = looks.detail_current_clock = 0.0;
        const Pixels early = frame(empty_pond(96, 64, looks));
        looks.large_current_clock = looks.secondary_current_clock = looks.detail_current_clock = 3.0;
        const Pixels later = frame(empty_pond(96, 64, looks));
        // With no wave the distortion has nothing to move, so the clocks leave the picture alone
        // even at an amplitude of 0.05.
        if (count == 0) {
            EXPECT_EQ(differing(early, later), 0U);
        } else {
            EXPECT_GT(differing(early, later), 100U);
        }
    }
}

TEST_F(SurfaceTest, ALightDirectionOfZeroLengthLightsNothing) {
    Settings settings = bare_settings();
    auto grade = pond_settings::types::Grade::neutral();
    // Scaling (0, 0) to length 1 divides by zero, and the NaN would spread to the pixels. The
    // frame must instead equal the one with strength 0.
    grade.light_direction = {0.0, 0.0};
    grade.light_strength = 0.6;
    grade.light_color = {1.0, 0.5, 0.25};
    const auto frame_with = [&](const pond_settings::types::Grade& g) {
        SimView view = empty_pond(64, 48);
        view.looks = pond_sim::looks::from_settings(settings, g);
        return frame(view);
    };
    const Pixels lit_by_nothing = frame_with(grade);
    auto unlit = grade;
    unlit.light_strength = 0.0;
    EXPECT_EQ(differing(lit_by_nothing, frame_with(unlit)), 0U) << "the light adds nothing, and nothing is NaN";
    // The same light from the side changes over 1000 of the 3072 pixels, so strength and colour do
    // reach the frame once the direction has a length.
    auto sideways = grade;
    sideways.light_direction = {1.0, 0.0};
    EXPECT_GT(differing(frame_with(sideways), lit_by_nothing), 1000U);
}

TEST_F(SurfaceTest, TheWindBendsAndShadesTheWater) {
    auto looks = speckled_looks();
    const Pixels calm = frame(empty_pond(96, 64, looks));
    looks.wind_surface_strength = 0.55;
    looks.gust_contrast = 0.85;
    looks.sheen = 0.07;
    looks.wind_clock = 3.0;
    const Pixels windy = frame(empty_pond(96, 64, looks));
    EXPECT_EQ(water_block().wind_look[0], 1.0F);
    EXPECT_GT(differing(calm, windy), 1000U);
    // Only the wind clock differs from the windy frame; the frame time stays at 12.5.
    looks.wind_clock = 4.0;
    EXPECT_GT(differing(frame(empty_pond(96, 64, looks)), windy), 1000U) << "the waves travel with the wind clock";
}

// Ripple views of every slot of a pool that rained for two seconds.
std::vector<RippleView> rained(const Settings& settings, double width, double height) {
    pond_sim::ripple_system::RippleSystem pool(settings.ripples, 27);
    pool.rain_level = 1.0;
    // 60 steps of a thirtieth of a second make the two seconds. Running the pool gives its slots
    // the positions and ages of real rain.
    for (int step = 0; step < 60; ++step) pool.update(settings.ripples, width, height, 1.0 / 30.0);
    std::vector<RippleView> views(pool.slots.size());
    // Copies slot by slot and keeps the index; a dead slot is copied with alive off and not left
    // out, so the views are as many as the slots.
    for (std::size_t i = 0; i < views.size(); ++i) {
        const auto& slot = pool.slots[i];
        views[i].kind = pond_sim::ripple_system::kind_name(slot.kind);
        views[i].x = slot.x;
        views[i].y = slot.y;
        views[i].age = slot.age;
        views[i].strength = slot.strength;
        views[i].alive = slot.alive;
    }
    return views;
}

TEST_F(SurfaceTest, AHugeRipplePoolNeverStopsTheProgram) {
    Settings settings = bare_settings();
    // Far more than a pool may hold: the 1e12 instances asked for end as 1024 slots, as checked
    // below.
    settings.ripples.maximum_instances = 1e12;
    settings.ripples.types.rain.maximum_active = 1e9;
    settings.ripples.rain_emitter.drops_per_second = 600.0;
    renderer().set_settings(settings);

    SimView view = empty_pond(320, 180);
    view.ripples = rained(settings, 320, 180);
    EXPECT_EQ(view.ripples.size(), 1024U);
    frame(view);
    const auto& field = renderer().current_parts().water.ripples();
    EXPECT_EQ(field.records().size(), 1024U);
    EXPECT_GT(field.visible(), 300U);

    // A view holding more slots than any pool: the rest are not read.
    view.ripples.resize(5000, ripple("touch", 100, 100, 0.2));
    // The 3976 added ripples are alive and would count if read; the slot count has to stay at
    // 1024.
    frame(view);
    EXPECT_EQ(renderer().current_parts().water.slot_count(), 1024U);
}

// Pushes what the koi pass pushes with all three of its batches at their
// limits: positions and colours of the shadows, bodies and glows, and three
// colour blocks.
class FullKoiBatches : public pass::Pass {
public:
    void configure(const gpu::Gpu&, const Settings&) override {}
    void prepare(pass::FrameInputs& frame) override {
        // Together 1154664 floats, or 4618656 bytes, before the colour blocks.
        const std::size_t floats[] = {200000, 200000, 200000, 266664, 144000, 144000};
        for (const std::size_t n : floats) frame.upload.push_bytes(std::as_bytes(std::span(zeros_).first(n)), 16);
        const std::array<float, 4> color{1, 1, 1, 1};
        for (int i = 0; i < 3; ++i) gpu::push_block(frame.upload, color);
    }
    void draw(std::uint32_t, WGPURenderPassEncoder, const gpu::Shared&, const gpu::Upload&) override {}

private:
    // Every push takes its floats from the front of this one list, so it must be as long as the
    // largest count, 266664.
    std::vector<float> zeros_ = std::vector<float>(266664, 0.0F);
};

TEST_F(SurfaceTest, EveryRippleSlotOnTheWidestSpanWithFullKoiBatchesFitsTheFrameUpload) {
    renderer().install(pass::PassId::Koi, std::make_unique<FullKoiBatches>());
    SimView view = empty_pond(7680, 2160);
    for (std::size_t k = 0; k < 1024; ++k) {
        // 97 and 61 share no factor with 1024, so each product visits every remainder once. The
        // ripples spread over the whole pond without two at one x: the largest x is 7672.5 of
        // 7680, the largest y 2148.3 of 2160.
        const double x = static_cast<double>(k * 97 % 1024) * 7.5;
        const double y = static_cast<double>(k * 61 % 1024) * 2.1;
        view.ripples.push_back(ripple("touch", x, y, 0.1 + 0.001 * static_cast<double>(k)));
    }
    ASSERT_TRUE(renderer().prepare(view, RenderMode::Full, 3.0, 0.5).has_value());
    const auto& field = renderer().current_parts().water.ripples();
    // 1024 ripples are alive, but the field keeps 96 of them; at 32 ripples a word that makes
    // three mask words.
    EXPECT_EQ(field.visible(), 96U);
    EXPECT_EQ(field.words(), 3U);
    EXPECT_LT(renderer().frame_upload().size(), gpu::Upload::size);
    // Drawn as well: the bindings stay inside the buffer.
    frame(view, 3.0);
    EXPECT_EQ(field.visible(), 96U);
}

TEST_F(SurfaceTest, AFrameOfTheSameSizeAndSlotsAllocatesNothing) {
    SimView view = empty_pond(320, 180, lined_looks());
    view.looks.wind_surface_strength = 0.5;
    view.looks.cloud_shadow_strength = 0.5;
    view.ripples.resize(64);
    // The first prepare may allocate: it brings the lists to the size that 64 slots need.
    ASSERT_TRUE(renderer().prepare(view, RenderMode::Full, 1.0, 0.5).has_value());
    // Ripples come and go, the clocks run: the lists keep their storage.
    for (std::size_t k = 0; k < 64; k += 3) {
        const auto at = static_cast<double>(k);
        // Done before counting starts, since filling a view can allocate for its kind. k runs 0, 3
        // … 63, which makes 22 ripples.
        view.ripples[k] = ripple(k % 2 == 0 ? "rain" : "touch", 5.0 * at, 2.0 * at, 0.1);
    }
    std::size_t allocations = 0;
    {
        const AllocationCounter counter;
        const auto prepared = renderer().prepare(view, RenderMode::Full, 2.0, 0.25);
        // Read before the check below, whose own allocations must not count.
        allocations = counter.count();
        EXPECT_TRUE(prepared.has_value());
    }
    EXPECT_EQ(allocations, 0U);
    EXPECT_EQ(renderer().current_parts().water.ripples().visible(), 22U);
}

TEST_F(SurfaceTest, TheWaterCannotDrawBeforeItsTargetsAreBound) {
    // The threadsafe style starts the test program anew for the death check and does not just
    // fork, which matters when a GPU library may have threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const gpu::Gpu& gpu = renderer().gpu();
    // Builds the water pass by hand, without the renderer that would bind its targets. The null
    // encoder must not be reached, as the check on the targets has to stop the program first.
    EXPECT_DEATH(
        {
            gpu::Upload upload(gpu.device());
            gpu::Shared shared(gpu.device(), upload, 1);
            passes::surface::Water water(gpu, shared, upload);
            water.draw(nullptr);
        },
        "(^|\n)water targets bound\n$");
}

} // namespace
} // namespace pond_render::testing
