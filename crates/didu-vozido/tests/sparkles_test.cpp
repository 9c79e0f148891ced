/*
 * Tests the stars and twinkles at two levels: first the plain functions that place them for given
 * settings and a given time, then the pass that turns them into GPU batches and draw items. The
 * pass tests run through a rig whose prepare fills the upload, the batches and the item list, and
 * whose draw sends that upload to the GPU, renders the items and reads the pixels back, so a
 * prepare has to come before a draw. The picture read back is compared with one added up on the
 * CPU from the same stars and twinkles.
 */
#include "allocations.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/sparkles.hpp"
#include "pond_sim/looks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <set>

namespace pond_render::testing {
namespace {

using passes::sparkles::Payload;
using passes::sparkles::SparklesPass;
using passes::sparkles::Star;
using passes::sparkles::Twinkle;
using pond_settings::types::Settings;
using pond_settings::types::Sparkles;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Everything but the two counts and the seed keeps its default. The counts are doubles so that a
// test can pass fractions, negative numbers, NaN or infinity through the same path.
Sparkles sparkles_with(double stars, double twinkles, double seed = 7.0) {
    Sparkles s = default_settings().sparkles;
    s.star_count = stars;
    s.twinkle_count = twinkles;
    s.seed = seed;
    return s;
}

std::vector<Star> stars_of(const Sparkles& settings) {
    std::vector<Star> stars;
    passes::sparkles::place_stars(stars, settings);
    return stars;
}

TEST(SparkleStars, CountDropsTheFractionAndStopsAtSixHundred) {
    // 599.9 must give 599, so the fraction is cut off and not rounded. NaN, infinity and negative
    // counts need a defined answer too, since casting NaN or infinity straight to an integer is
    // undefined in C++.
    const std::pair<double, std::size_t> cases[] = {
        {1000.0, 600}, {600.0, 600}, {599.9, 599}, {2.7, 2}, {0.0, 0}, {-5.0, 0}, {nan, 0}, {inf, 600}, {-inf, 0},
    };
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(stars_of(sparkles_with(count, 0)).size(), expected) << "starCount " << count;
    }
}

TEST(SparkleStars, SeedZeroPlacesThemAsSeedOne) {
    const auto one = stars_of(sparkles_with(50, 0, 1.0));
    // Zero, negative and NaN seeds all fall back to 1; a fractional seed is cut to its whole part,
    // and one above the 32-bit range stops at 4294967295.
    EXPECT_EQ(stars_of(sparkles_with(50, 0, 0.0)), one);
    EXPECT_EQ(stars_of(sparkles_with(50, 0, -7.0)), one);
    EXPECT_EQ(stars_of(sparkles_with(50, 0, nan)), one);
    EXPECT_EQ(stars_of(sparkles_with(50, 0, 3.9)), stars_of(sparkles_with(50, 0, 3.0)));
    EXPECT_EQ(stars_of(sparkles_with(50, 0, 1e12)), stars_of(sparkles_with(50, 0, 4294967295.0)));
    EXPECT_NE(stars_of(sparkles_with(50, 0, 2.0)), one) << "another seed moves them";
    EXPECT_EQ(passes::sparkles::seed_of(0.0), 1U);
    // Just above 2^32, where wrapping round would give 0 instead of the largest seed.
    EXPECT_EQ(passes::sparkles::seed_of(4294967296.5), 4294967295U);
}

TEST(SparkleStars, AttributesStayInTheirRanges) {
    // The full 600 stars, so that the share of wide ones counted below is steady enough to bound.
    const auto stars = stars_of(sparkles_with(600, 0));
    std::size_t large = 0;
    for (const Star& star : stars) {
        EXPECT_TRUE(star.u >= 0.0 && star.u <= 1.0 && star.v >= 0.0 && star.v <= 1.0);
        EXPECT_TRUE(star.size == 1 || star.size == 2);
        EXPECT_TRUE(star.phase >= 0.0 && star.phase <= 2.0 * std::numbers::pi);
        EXPECT_TRUE(star.rate >= 0.25 && star.rate <= 1.15);
        if (star.size == 2) ++large;
    }
    // About one in seven is two points wide.
    EXPECT_GT(large, 50U);
    // A seventh of 600 is about 86, and the bounds leave room on both sides of it. The seed is
    // fixed, so the count is the same on every run.
    EXPECT_LT(large, 120U);
    // The first star of seed 7, worked out apart from this code.
    EXPECT_EQ(passes::sparkles::hash(1), 0x688990c0U);
    // Exact values pin the hash bit for bit: any change to it would move the stars of every saved
    // seed.
    EXPECT_EQ(passes::sparkles::hash(0x12345678U), 0xf5e71c96U);
    // Seed 7 is the default of sparkles_with, so these numbers hold only while that default stays.
    EXPECT_DOUBLE_EQ(stars[0].u, 0.9091704264071702);
    EXPECT_DOUBLE_EQ(stars[0].v, 0.8356470984489767);
    EXPECT_EQ(stars[0].size, 1U);
}

TEST(SparkleTwinkles, CountStopsAtEighty) {
    const std::pair<double, std::uint32_t> cases[] = {{1000.0, 80}, {80.0, 80}, {3.9, 3}, {-2.0, 0}, {nan, 0}};
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(passes::sparkles::twinkle_count(sparkles_with(0, count)), expected) << "twinkleCount " << count;
    }
}

TEST(SparkleTwinkles, PeriodStaysWithinTheRangeInEitherOrderAndAtLeastATenth) {
    Sparkles s = sparkles_with(0, 80);
    // A range of no width at zero, so every twinkle has to land exactly on the floor of 0.1
    // seconds.
    s.twinkle_seconds = {0.0, 0.0};
    for (std::uint32_t i = 0; i < 80; ++i) EXPECT_EQ(passes::sparkles::twinkle_period(s, i), 0.1);

    Sparkles forward = s;
    forward.twinkle_seconds = {2.5, 5.0};
    Sparkles backward = s;
    backward.twinkle_seconds = {5.0, 2.5};
    for (std::uint32_t i = 0; i < 80; ++i) {
        const double period = passes::sparkles::twinkle_period(forward, i);
        EXPECT_TRUE(period >= 2.5 && period <= 5.0) << period;
        // Exact equality, not just the same range: the ends have to be put in order before a
        // period is picked between them, or swapped ends could mirror the result.
        EXPECT_EQ(passes::sparkles::twinkle_period(backward, i), period);
    }
}

TEST(SparkleTwinkles, ShowOnlyDuringTheFirstSeventyPercentOfACycleAndMoveOnlyBetweenCycles) {
    Sparkles s = sparkles_with(0, 1);
    // Equal ends fix the period at exactly 3 seconds, so 3000 samples make one cycle, one every
    // millisecond.
    s.twinkle_seconds = {3.0, 3.0};
    s.twinkle_size = 4.0;
    constexpr int samples_per_cycle = 3000;
    constexpr int cycles = 8;
    int shown = 0;
    int places = 0;
    std::set<std::pair<double, double>> seen;
    std::optional<Twinkle> previous;
    for (int n = 0; n < samples_per_cycle * cycles; ++n) {
        const double t = 100.0 + 3.0 * n / samples_per_cycle;
        const auto twinkle = passes::sparkles::twinkle_at(s, 0, t, 480.0, 270.0);
        if (twinkle) {
            ++shown;
            EXPECT_GE(twinkle->intensity, 0.04);
            EXPECT_LE(twinkle->intensity, 1.0);
            // An empty previous sample marks the start of a shown stretch. A move without a dark
            // gap before it therefore fails the equality checks instead of counting as a new
            // place.
            if (previous) {
                EXPECT_EQ(twinkle->x0, previous->x0) << "a place lasts the whole cycle";
                EXPECT_EQ(twinkle->y0, previous->y0);
            } else {
                ++places;
                seen.insert({twinkle->x0, twinkle->y0});
            }
        }
        // Empty results are stored as well, as they are what separates one cycle's place from the
        // next.
        previous = twinkle;
    }
    // sin² of the first 70 % reaches 0.04 at asin(0.2) / π from either end.
    const double fraction = 0.7 * (1.0 - 2.0 * std::asin(0.2) / std::numbers::pi);
    // sin² is 0.04 where the sine is 0.2. asin(0.2) / π is about 0.064, so 0.7 × (1 − 0.128) gives
    // about 0.61: a twinkle shows in some 61 % of the samples. The tolerance of 0.002 is 48 of the
    // 24000.
    EXPECT_NEAR(static_cast<double>(shown) / (samples_per_cycle * cycles), fraction, 0.002);
    // The sampling may begin in the middle of a shown stretch, which then counts in two parts, at
    // the start and at the end, so eight cycles can give nine places.
    EXPECT_GE(places, cycles);
    // One fewer is accepted, so that a single repeated position does not fail the test.
    EXPECT_GE(seen.size(), static_cast<std::size_t>(places - 1)) << "every cycle a new place";
}

TEST(SparkleTwinkles, ArmsFollowTheSizeAndTheIntensity) {
    Sparkles s = sparkles_with(0, 80);
    s.twinkle_seconds = {2.0, 6.0};
    struct Case {
        double size;
        double full_inner; // at an intensity near 1
        double full_outer;
    };
    // At size 5 and full intensity the arm is 5 long: inner is ceil(5 / 2) = 3 and outer the
    // remaining 2. Sizes 0 and NaN still give an arm of 1, all of it inner.
    const Case cases[] = {{0.0, 1, 0}, {1.0, 1, 0}, {4.0, 2, 2}, {5.0, 3, 2}, {nan, 1, 0}};
    for (const Case& c : cases) {
        s.twinkle_size = c.size;
        int full = 0;
        for (std::uint32_t i = 0; i < 80; ++i) {
            // Six seconds is the longest period allowed above, so each twinkle runs through at
            // least one whole cycle and its brightest moment.
            for (double t = 50.0; t < 56.0; t += 0.05) {
                const auto twinkle = passes::sparkles::twinkle_at(s, i, t, 480.0, 270.0);
                if (!twinkle) continue;
                // The arm shrinks with the intensity and is rounded, but never drops below one.
                // NaN is replaced by 0 first and so ends at that minimum.
                const double arm = std::fmax(std::round(twinkle->intensity * (std::isnan(c.size) ? 0.0 : c.size)), 1.0);
                EXPECT_EQ(twinkle->inner + twinkle->outer, arm);
                EXPECT_EQ(twinkle->inner, std::ceil(arm / 2.0));
                // Above 0.95 the rounding still reaches the full size for these cases: 5 × 0.95 =
                // 4.75 rounds to 5. A much larger size would need a higher threshold, as 12 × 0.95
                // = 11.4 rounds to 11.
                if (twinkle->intensity > 0.95) {
                    ++full;
                    EXPECT_EQ(twinkle->inner, c.full_inner) << "size " << c.size;
                    EXPECT_EQ(twinkle->outer, c.full_outer) << "size " << c.size;
                }
            }
        }
        // Without this, a size whose twinkles never came near full intensity would pass with its
        // table row unchecked.
        EXPECT_GT(full, 0);
    }
}

TEST(SparkleTwinkles, KeepFourPercentAwayFromEveryEdge) {
    const Sparkles s = sparkles_with(0, 80);
    for (std::uint32_t i = 0; i < 80; ++i) {
        for (double t = 0.0; t < 40.0; t += 0.25) {
            const auto twinkle = passes::sparkles::twinkle_at(s, i, t, 400.0, 300.0);
            if (!twinkle) continue;
            // 4 % of 400 is 16 and 4 % of 300 is 12, which leaves 16 to 384 across and 12 to 288
            // up and down.
            EXPECT_TRUE(twinkle->x0 >= 16.0 && twinkle->x0 <= 384.0) << twinkle->x0;
            EXPECT_TRUE(twinkle->y0 >= 12.0 && twinkle->y0 <= 288.0) << twinkle->y0;
        }
    }
}

// --- the pass -------------------------------------------------------------------

// A sparkles pass of its own with the upload and shared state it is built on.
struct SparklesRig {
    // The order of these members matters: shared is built from upload, and sparkles from both, and
    // C++ initialises members in the order they are declared.
    gpu::Upload upload;
    gpu::Shared shared;
    SparklesPass sparkles;
    std::vector<pass::DrawItem> items;

    explicit SparklesRig(const gpu::Gpu& gpu)
        : upload(gpu.device()), shared(gpu.device(), upload, 1), sparkles(gpu, shared, upload) {
        // Room set aside once, so that pushing items during a prepare does not grow the vector;
        // the allocation test counts on it.
        items.reserve(8);
    }

    // The globals first, then the pass's prepare, as the renderer does it.
    void prepare(const Settings& settings, double width, double height, double time) {
        // The upload and the item list both start empty, so after a prepare they hold one frame
        // alone. The tests that check the staging size and the exact items rely on that.
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(width), static_cast<float>(height)));
        items.clear();
        const pond_sim::view::SimView view = empty_pond(width, height);
        pass::FrameInputs frame{
            .view = view,
            .settings = settings,
            .spines = {},
            .upload = upload,
            .items = items,
            .time = time,
            .alpha = 0.0,
            .width = width,
            .height = height,
            .scale = 1.0,
        };
        sparkles.prepare(frame);
        pass::sort_draw_items(items);
    }

    // Draws the prepared items alone into a black Rgba8Unorm target of
    // width × height; row 0 is the pond's bottom.
    Pixels draw(const gpu::Gpu& gpu, std::uint32_t width, std::uint32_t height) {
        // The staged bytes have to be queued before the commands that read them are submitted.
        upload.write(gpu.queue());
        gpu::Target target(gpu.device(), "sparkles test target", width, height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        // Clearing to black leaves in each pixel only the light the items add. The depth slice has
        // to stay undefined because the target is not a 3D texture.
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = {0.0, 0.0, 0.0, 1.0},
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        // Bound once for all the items, as group 0 keeps its binding across the draws of a render
        // pass.
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        for (const auto& item : items) sparkles.draw(item.payload, pass.get(), shared, upload);
        wgpuRenderPassEncoderEnd(pass.get());
        // Released after its end and before the command encoder is moved away to be finished and
        // submitted.
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, target);
    }
};

class SparklesPassTest : public RigTest<SparklesRig> {
protected:
    SparklesPass& sparkles() { return rig().sparkles; }

    void prepare(const Settings& settings, double width = 96.0, double height = 64.0, double time = 20.0) {
        // Configured before every prepare, so a test may change its settings between calls. The
        // default time of 20 matches the time some tests give twinkle_at when they work out what
        // should be shown.
        sparkles().configure(gpu(), settings);
        rig().prepare(settings, width, height, time);
    }
};

Settings settings_with(const Sparkles& sparkles) {
    Settings settings = default_settings();
    settings.sparkles = sparkles;
    return settings;
}

TEST_F(SparklesPassTest, PutsTheStarsUnderTheWaterAndTheTwinklesOnIt) {
    Sparkles s = sparkles_with(30, 80);
    s.twinkle_seconds = {2.0, 4.0};
    prepare(settings_with(s));
    // Were all the twinkles dark at this moment, their item would be missing and the comparison
    // below would fail for the wrong reason.
    ASSERT_GT(sparkles().twinkle_batch().vertex_count(), 0U);
    using pass::DrawItem;
    using pass::PassId;
    const DrawItem stars{
        .payload = 0, .order = 0, .key2 = 40, .key3 = 70, .transparent = 0, .pass = PassId::Sparkles, .layer = 0};
    const DrawItem twinkles{
        .payload = 1, .order = 20, .key2 = 41, .key3 = 71, .transparent = 1, .pass = PassId::Sparkles, .layer = 4};
    // Whole items are compared after sorting, so a change to any key or to the order of the two
    // shows here.
    EXPECT_EQ(rig().items, (std::vector<DrawItem>{stars, twinkles}));
    // Each star is a square of two triangles, six vertices, so 30 stars make 180.
    EXPECT_EQ(sparkles().star_batch().vertex_count(), 30U * 6U);
}

TEST_F(SparklesPassTest, AKindWithNothingToShowPushesNeitherDataNorItem) {
    // The bytes of the globals block, which the rig pushes before the pass prepares; a larger
    // staging size means that the pass added data.
    const std::size_t globals_only = 112;
    prepare(settings_with(sparkles_with(-5, 0)));
    EXPECT_TRUE(rig().items.empty());
    EXPECT_EQ(rig().upload.staging().size(), globals_only) << "nothing pushed";
    EXPECT_TRUE(sparkles().stars().empty());

    prepare(settings_with(sparkles_with(12, 0)));
    ASSERT_EQ(rig().items.size(), 1U);
    EXPECT_EQ(rig().items[0].payload, 0U);

    // Twinkles only.
    const Sparkles twinkles = sparkles_with(0, 80);
    prepare(settings_with(twinkles));
    ASSERT_EQ(rig().items.size(), 1U);
    // The payload names the kind and not the place in the list: twinkles keep 1 even when they are
    // the only item.
    EXPECT_EQ(rig().items[0].payload, 1U);

    // One twinkle, dark at this moment: no item either.
    const Sparkles one = sparkles_with(0, 1);
    // Steps forward from 20 seconds until the twinkle is dark, which each cycle brings in its last
    // 30 %. The width and height must be those of the prepare that follows.
    double dark = 20.0;
    while (passes::sparkles::twinkle_at(one, 0, dark, 96.0, 64.0)) dark += 0.1;
    prepare(settings_with(one), 96.0, 64.0, dark);
    EXPECT_TRUE(rig().items.empty());
    EXPECT_EQ(rig().upload.staging().size(), globals_only);
}

TEST_F(SparklesPassTest, SeedZeroDrawsAsSeedOne) {
    Sparkles s = sparkles_with(200, 80, 1.0);
    prepare(settings_with(s));
    // Taken by value, because the second prepare fills the same batches again.
    const auto stars = sparkles().star_batch().positions;
    const auto star_colors = *sparkles().star_batch().colors;
    const auto twinkles = sparkles().twinkle_batch().positions;
    // Two empty batches would compare equal and prove nothing.
    ASSERT_FALSE(twinkles.empty());
    s.seed = 0.0;
    prepare(settings_with(s));
    EXPECT_EQ(sparkles().star_batch().positions, stars);
    EXPECT_EQ(*sparkles().star_batch().colors, star_colors);
    EXPECT_EQ(sparkles().twinkle_batch().positions, twinkles);
}

TEST_F(SparklesPassTest, SixHundredStarsAndEightyFullTwinklesFitTheirBatches) {
    Sparkles s = sparkles_with(1000, 1000);
    s.twinkle_size = 14.0;
    s.twinkle_seconds = {0.5, 20.0};
    prepare(settings_with(s), 480.0, 270.0);
    EXPECT_EQ(sparkles().stars().size(), 600U);
    // The limit counts position numbers and not stars, and 600 stars fill it exactly.
    EXPECT_EQ(sparkles().star_batch().positions.size(), passes::sparkles::star_limit);
    // Every shown twinkle of the eighty is whole: its nine bars are there.
    std::size_t bars = 0;
    for (std::uint32_t i = 0; i < 80; ++i) {
        // A centre and four inner bars make five; four outer bars bring it to nine. Outer is 0
        // when the arm is only 1 long, as at size 14 and intensity 0.04, where 0.56 rounds to 1.
        if (const auto t = passes::sparkles::twinkle_at(s, i, 20.0, 480.0, 270.0)) bars += t->outer > 0 ? 9 : 5;
    }
    ASSERT_GT(bars, 0U);
    EXPECT_EQ(sparkles().twinkle_batch().vertex_count(), bars * 6);
    // A bar has six vertices of three coordinates, 18 numbers in all, and the limit is counted in
    // those numbers.
    EXPECT_LE(bars * 18, passes::sparkles::twinkle_limit);
}

// The sparkles reckoned on the CPU: every square and bar adds its colour to
// the pixels whose centres it covers. Rows from the pond's top.
struct Light {
    std::uint32_t width;
    std::uint32_t height;
    std::vector<Color> pixels;

    Light(std::uint32_t w, std::uint32_t h) : width(w), height(h), pixels(std::size_t{w} * h, Color{}) {}

    // Takes whole-number corners, lower edge included and upper edge excluded, and clips to the
    // picture. In a width of 96, a square from 95 to 97 lights only column 95, and one starting at
    // 96 lights nothing.
    void add(double x0, double y0, double x1, double y1, const Color& color) {
        for (double y = std::fmax(y0, 0.0); y < std::fmin(y1, height); ++y) {
            for (double x = std::fmax(x0, 0.0); x < std::fmin(x1, width); ++x) {
                Color& p = pixels[static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)];
                for (std::size_t c = 0; c < 3; ++c) p[c] += color[c];
            }
        }
    }
    // The bars touch but do not overlap, so no pixel of a twinkle is lit twice. With x0 = 10,
    // inner 3 and outer 2, the centre is column 10, the bright arm covers 11 to 13 and the faint
    // one 14 and 15; to the left they cover 7 to 9 and 5 to 6.
    void add_twinkle(const Twinkle& t, const Color& color) {
        Color bright;
        Color faint;
        for (std::size_t c = 0; c < 3; ++c) {
            bright[c] = color[c] * t.intensity;
            faint[c] = color[c] * t.intensity * 0.45;
        }
        const double x = t.x0;
        const double y = t.y0;
        add(x, y, x + 1, y + 1, bright);
        add(x + 1, y, x + 1 + t.inner, y + 1, bright);
        add(x - t.inner, y, x, y + 1, bright);
        add(x, y + 1, x + 1, y + 1 + t.inner, bright);
        add(x, y - t.inner, x + 1, y, bright);
        if (t.outer == 0) return;
        add(x + 1 + t.inner, y, x + 1 + t.inner + t.outer, y + 1, faint);
        add(x - t.inner - t.outer, y, x - t.inner, y + 1, faint);
        add(x, y + 1 + t.inner, x + 1, y + 1 + t.inner + t.outer, faint);
        add(x, y - t.inner - t.outer, x + 1, y - t.inner, faint);
    }
};

TEST_F(SparklesPassTest, StarsAndTwinklesAddTheirLightToTheirPixels) {
    constexpr std::uint32_t width = 96;
    constexpr std::uint32_t height = 64;
    constexpr double time = 20.0;
    Sparkles s = sparkles_with(60, 12, 3.0);
    // The three channels differ, so mixed-up channels would show in the pixels.
    s.star_color = pond_settings::color::Color{0x8040ff};
    s.star_brightness = 0.8;
    s.star_pulse = 0.5;
    s.twinkle_color = pond_settings::color::Color{0xffe0a0};
    s.twinkle_size = 6.0;
    s.twinkle_seconds = {1.0, 3.0};
    prepare(settings_with(s), width, height, time);
    const Pixels pixels = rig().draw(gpu(), width, height);

    Light light(width, height);
    // The light is summed in linear values and converted by stored only when the sums are
    // compared; adding converted values would give wrong overlaps.
    const auto star_color = pond_sim::looks::linear_rgb(s.star_color);
    for (const Star& star : sparkles().stars()) {
        // The last 0.5 and the 0.8 repeat star_pulse and star_brightness from above and must
        // change with them. The wave runs from 0 to 1, so the brightness swings between 0.8 and (1
        // − 0.5) × 0.8 = 0.4.
        const double b = (1.0 - (0.5 + 0.5 * std::sin(star.rate * time + star.phase)) * 0.5) * 0.8;
        // Stars sit on whole pixels: u = 0.909 across 96 is 87.3, which becomes column 87.
        const double x = std::floor(star.u * width);
        const double y = std::floor(star.v * height);
        light.add(x, y, x + star.size, y + star.size, {star_color[0] * b, star_color[1] * b, star_color[2] * b});
    }
    int twinkles = 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        if (const auto t = passes::sparkles::twinkle_at(s, i, time, width, height)) {
            light.add_twinkle(*t, pond_sim::looks::linear_rgb(s.twinkle_color));
            ++twinkles;
        }
    }
    ASSERT_GT(twinkles, 2);

    int wrong = 0;
    int lit = 0;
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Color& c = light.pixels[std::size_t{row} * width + x];
            const Rgba expected{static_cast<std::uint8_t>(std::lround(stored(c[0]) * 255)),
                                static_cast<std::uint8_t>(std::lround(stored(c[1]) * 255)),
                                static_cast<std::uint8_t>(std::lround(stored(c[2]) * 255)), 255};
            // Counts the pixels that ought to be lit, so that a scene with next to nothing in it
            // cannot pass as a match.
            if (expected[0] + expected[1] + expected[2] > 0) ++lit;
            // Row 0 of the target is the pond's bottom.
            const auto result = near(pixels.at(x, height - 1 - row), expected);
            // Every mismatch is counted, but only the first five are printed; the increment runs
            // only when the comparison has failed.
            if (!result && ++wrong <= 5) {
                ADD_FAILURE() << "pond pixel (" << x << ", " << row << "): " << result.message();
            }
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(lit, 100);
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(SparklesPassTest, PreparingAFrameAllocatesNothing) {
    const Settings settings = settings_with(sparkles_with(600, 80));
    // The first prepare, with its configure, may allocate, so it stays outside the count.
    prepare(settings, 480.0, 270.0, 1.0);
    std::size_t allocations = 0;
    {
        AllocationCounter counter;
        // Calls the rig directly to leave configure out. The uneven step gives eleven frames at
        // different points of the twinkle cycles, so the number of vertices varies between them.
        for (double t = 2.0; t < 40.0; t += 3.7) rig().prepare(settings, 480.0, 270.0, t);
        // Read inside the block and checked after it, so the counter is gone before the test macro
        // runs.
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0U);
}

TEST_F(SparklesPassTest, DrawingAnUnknownPayloadStops) {
    // This style runs the death test in a freshly started process instead of a bare fork, which
    // matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Payloads 0 and 1 are the two kinds, so 2 is the first one out of range. The encoder is null,
    // so the payload has to be rejected before anything is recorded.
    EXPECT_DEATH(sparkles().draw(2, nullptr, rig().shared, rig().upload), "(^|\n)sparkles draw payload above 1\n$");
}

} // namespace
} // namespace pond_render::testing
