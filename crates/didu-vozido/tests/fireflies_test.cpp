/*
 * Checks fireflies at four levels: the records reckoned for a moment, a double-precision model of
 * where a firefly glows, the pass's pixels, and the whole renderer. The pixel tests feed one set
 * of settings and one time to both the model and the pass, then compare the drawn core and halo
 * with the model's centre and brightness. For a draw, the rig clears the upload, pushes the
 * globals, lets the pass prepare, writes the upload to the queue, and then encodes, submits and
 * reads back. That order matters, because what prepare adds must be in the upload before it is
 * written.
 */
#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/fireflies.hpp"
#include "pond_render/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace pond_render::testing {
namespace {

using passes::fireflies::Fireflies;
using passes::fireflies::firefly_records;
using passes::fireflies::FireflyFrame;
using pond_settings::types::Settings;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Green is the largest channel, so the pixel tests look for the core in channel 1, where the
// signal is strongest.
constexpr std::array<double, 3> green_glow{0.4, 0.8, 0.2};

// Fields not set here keep their default settings, so a test depends on those defaults as well as
// on its arguments.
pond_settings::types::Fireflies fireflies_with(double count, std::array<double, 2> life = {4.0, 9.0},
                                               double glow_size = 6.0) {
    pond_settings::types::Fireflies f = default_settings().fireflies;
    f.count = count;
    f.life_seconds = life;
    f.glow_size = glow_size;
    return f;
}

// A fraction is cut off, not rounded (39.99 gives 39 and 0.5 gives 0), and the result is held
// between 0 and 40. The infinities land on those two ends, while NaN counts as 0.
TEST(FireflyRecords, CountIsAWholeNumberFromZeroToForty) {
    const std::pair<double, std::uint32_t> cases[] = {{0.0, 0},   {-1.0, 0},   {nan, 0},    {100.0, 40},
                                                      {40.0, 40}, {39.99, 39}, {3.9, 3},    {inf, 40},
                                                      {-inf, 0},  {0.5, 0}};
    for (const auto& [count, expected] : cases) {
        EXPECT_EQ(firefly_records(green_glow, fireflies_with(count), 1.0).count, expected) << "count " << count;
    }
}

// One channel above the threshold is enough: 0.002 in all three gives no fireflies, yet 0.0021 in
// a single channel keeps all 16, even with a NaN beside it. A NaN does not count as a glow by
// itself.
TEST(FireflyRecords, NoGlowMeansNoFireflies) {
    const std::pair<std::array<double, 3>, std::uint32_t> cases[] = {
        {{0.001, 0.001, 0.001}, 0}, {{0.002, 0.002, 0.002}, 0}, {{0.0, 0.0, 0.0021}, 16},
        {{nan, nan, nan}, 0},       {{0.0021, nan, 0.0}, 16},
    };
    for (const auto& [glow, expected] : cases) {
        const FireflyFrame frame = firefly_records(glow, fireflies_with(16), 1.0);
        EXPECT_EQ(frame.count, expected) << glow[0] << ", " << glow[1] << ", " << glow[2];
        if (expected == 0) {
            // With a count of zero the block must equal a fresh one, so neither the glow nor a
            // record may be left in it.
            EXPECT_EQ(frame.block, passes::fireflies::FirefliesBlock{});
        }
    }
}

// A record holds the seed of the current life, the age in seconds, the length of the life in
// seconds, and a zero. The age runs from zero up to the length and then starts again.
TEST(FireflyRecords, LivesLastAtLeastOneSecond) {
    for (const double time : {0.0, 0.7, 13.3, 1000.25}) {
        // The whole range of 0.2 to 0.5 s lies below the one-second floor, so each life must come
        // out as exactly 1, not merely as at least 1.
        const FireflyFrame short_lives = firefly_records(green_glow, fireflies_with(40, {0.2, 0.5}), time);
        ASSERT_EQ(short_lives.count, 40U);
        for (const auto& fly : short_lives.block.flies) {
            EXPECT_EQ(fly[2], 1.0F);
            EXPECT_TRUE(fly[1] >= 0.0F && fly[1] <= 1.0F) << fly[1];
        }
        // An ordinary range is left as it is. The upper bound on the age is inclusive, since
        // narrowing to float can round an age just under the length up to it.
        const FireflyFrame lives = firefly_records(green_glow, fireflies_with(40, {4.0, 9.0}), time);
        for (const auto& fly : lives.block.flies) {
            EXPECT_TRUE(fly[2] >= 4.0F && fly[2] <= 9.0F) << fly[2];
            EXPECT_TRUE(fly[1] >= 0.0F && fly[1] <= fly[2]) << fly[1];
        }
    }
}

// Exact equality is meant here. The seeds are below 2^24 (16777216), so a float holds them without
// loss, and glow_of can turn them back into integers.
TEST(FireflyRecords, AreAPureFunctionOfTheIndexTheTimeAndTheSettings) {
    const FireflyFrame forty = firefly_records(green_glow, fireflies_with(40), 10.0);
    EXPECT_EQ(firefly_records(green_glow, fireflies_with(40), 10.0).block, forty.block);
    // Worked out apart from this code.
    EXPECT_EQ(forty.block.flies[0], (std::array<float, 4>{3365945.0F, 1.7131891250610352F, 4.6053853034973145F, 0.0F}));
    EXPECT_EQ(forty.block.flies[3], (std::array<float, 4>{14914903.0F, 3.074937582015991F, 8.444987297058105F, 0.0F}));
    EXPECT_EQ(forty.block.glow, (std::array<float, 4>{0.4F, 0.8F, 0.2F, 6.0F})) << "the glow size in pixels";

    // Fewer fireflies: the same first records, zeros after them.
    const FireflyFrame five = firefly_records(green_glow, fireflies_with(5), 10.0);
    // A record may not depend on the count. Otherwise changing the number of fireflies would make
    // those already showing jump elsewhere.
    for (std::size_t i = 0; i < 40; ++i) {
        const std::array<float, 4> expected = i < 5 ? forty.block.flies[i] : std::array<float, 4>{};
        EXPECT_EQ(five.block.flies[i], expected) << "firefly " << i;
    }
}

// Follows one firefly for a minute in steps of 0.05 s. A life lasts at least 4 s, so two samples
// can't straddle more than one restart, and an age that falls marks a new life. The length stays
// the same from life to life; the seed changes only at a restart.
TEST(FireflyRecords, EachNewLifeTakesANewSeed) {
    const auto fly = [](double time) { return firefly_records(green_glow, fireflies_with(1), time).block.flies[0]; };
    const float life = fly(0.0)[2];
    int lives = 0;
    std::array<float, 4> previous = fly(0.0);
    for (double t = 0.05; t < 60.0; t += 0.05) {
        const auto now = fly(t);
        EXPECT_EQ(now[2], life);
        if (now[1] < previous[1]) {
            ++lives;
            EXPECT_NE(now[0], previous[0]) << "a new life at " << t;
        } else {
            EXPECT_EQ(now[0], previous[0]);
            EXPECT_NEAR(now[1] - previous[1], 0.05, 1e-4);
        }
        previous = now;
    }
    // Firefly 0 lives about 4.605 s with these settings, so 60 s hold about 13.03 lives. Where the
    // first life stands at time 0 can add or remove one restart, hence the tolerance.
    EXPECT_NEAR(lives, 60.0 / life, 1.0);
}

// --- the shader, reckoned on the CPU ----------------------------------------------

double random(std::uint32_t seed, std::uint32_t key) {
    // Each key draws a different number from the same seed. The shift leaves 24 bits, so dividing
    // by 2^24 gives a value from 0 up to but not including 1, exact in a float too. The
    // multiplication is meant to wrap at 32 bits.
    return (passes::fireflies::lowbias32(seed ^ (key * 0x9E3779B9U)) >> 8) / 16777216.0;
}

// The expected result for one firefly at one moment, which the pixel test compares with what was
// drawn.
struct Glow {
    std::array<double, 2> centre; // pond pixels, y down
    double brightness;
};

// Where firefly `fly` glows in a width × height pond, and how brightly.
Glow glow_of(const std::array<float, 4>& fly, double width, double height) {
    const auto seed = static_cast<std::uint32_t>(fly[0]);
    const double t = fly[1];
    const double life = fly[2];
    // Picks one of the four corners: 0 is the near edge of an axis and 1 the far edge.
    const double corner[2] = {random(seed, 1) < 0.5 ? 1.0 : 0.0, random(seed, 2) < 0.5 ? 1.0 : 0.0};
    // The distance from the corner as a share of the pond: 0.03 to 0.25, and for a quarter of the
    // seeds 0.18 more. The power above 1 crowds the values toward the low end.
    const double along =
        0.03 + 0.22 * std::pow(random(seed, 3), 1.4) + (random(seed, 4) < 0.25 ? 0.18 : 0.0);
    const double in = 0.03 + 0.18 * std::pow(random(seed, 5), 1.6);
    double reach[2] = {along, in};
    // For half the seeds the longer reach goes to the other axis, so fireflies start along both
    // the sides and the top and bottom.
    if (random(seed, 6) < 0.5) std::swap(reach[0], reach[1]);
    const double resolution[2] = {width, height};
    double start[2];
    // Corner 0 gives the reach itself and corner 1 its mirror image: with a reach of 0.1 and a
    // width of 160, the start is at 16 or at 144.
    for (int i = 0; i < 2; ++i) start[i] = (reach[i] + (1.0 - 2.0 * reach[i]) * corner[i]) * resolution[i];

    const double inward[2] = {width * 0.5 - start[0], height * 0.5 - start[1]};
    // Points toward the middle of the pond, turned by up to 1.2 radians either way, so the drift
    // leads inward from the edge without all paths meeting.
    const double heading = std::atan2(inward[1], inward[0]) + (random(seed, 7) - 0.5) * 2.4;
    // A steady drift of 1.5 to 5 pixels a second, multiplied by the age to give a distance.
    const double speed = (1.5 + 3.5 * random(seed, 8)) * t;
    double path[2] = {std::cos(heading) * speed, std::sin(heading) * speed};
    // Three sways are added to the drift, with sizes of 14, 10 and 6 pixels scaled by 0.5 to 1.5.
    // Their keys run 10 to 13, 14 to 17 and 18 to 21, clear of the other draws. The phases make
    // the sway nonzero even at age 0, so a life need not begin exactly at its start point.
    for (std::uint32_t k = 0; k < 3; ++k) {
        const std::uint32_t key = 10 + 4 * k;
        const double rate = 0.25 + 0.9 * random(seed, key);
        const double size = (14.0 - 4.0 * k) * (0.5 + random(seed, key + 1));
        const double phase = random(seed, key + 2) * 6.2832;
        const double tilt = random(seed, key + 3) * 6.2832;
        path[0] += std::sin(t * rate + phase + tilt) * size;
        path[1] += std::cos(t * rate * 0.83 + phase) * size;
    }
    Glow glow{};
    for (int i = 0; i < 2; ++i) {
        // The centre is kept inside the pond and then snapped to the middle of a pixel: 57.8
        // becomes 57.5. At a width of 160 the clamp stops at 159, which gives 159.5, the last
        // column.
        glow.centre[i] = std::floor(std::clamp(start[i] + path[i], 1.0, resolution[i] - 1.0)) + 0.5;
    }
    // The light rises over the first 1.2 s and falls over the 1.5 s before 80 % of the life. A
    // life of 5 s fades from 2.5 s to 4 s and stays dark for its last second.
    const double shown = 0.8 * life;
    const double envelope = smoothstep(0.0, 1.2, t) * (1.0 - smoothstep(shown - 1.5, shown, t));
    const double period = 2.2 + 2.6 * random(seed, 30);
    // The fractional part of the cycle, turned back into seconds since the current flash period
    // began; the second draw shifts where the cycle starts.
    const double at = (t / period + random(seed, 31) - std::floor(t / period + random(seed, 31))) * period;
    const double away = (at - 0.3) / 0.16;
    // The flash peaks 0.3 s into its period. Away from the peak the exponential dies out and
    // leaves 0.3 of the envelope as a faint steady glow.
    glow.brightness = envelope * (0.3 + 0.7 * std::exp(-away * away));
    return glow;
}

// A moment at which firefly 0 flashes brightly.
double bright_moment(const pond_settings::types::Fireflies& settings, double width, double height) {
    // The search has no upper end, so the settings must yield a firefly whose life is long enough
    // to brighten. An empty record keeps an age of 0, which is dark, and the loop would not
    // return.
    for (double t = 0.0;; t += 0.01) {
        const auto fly = firefly_records(green_glow, settings, t).block.flies[0];
        if (glow_of(fly, width, height).brightness > 0.8) return t;
    }
}

// A fireflies pass of its own drawing into a black target of the pond's size.
struct FirefliesRig {
    // Members are built in the order declared: the shared state needs the upload, and both passes
    // need the two of them, so this order must stay.
    gpu::Upload upload;
    gpu::Shared shared;
    Fireflies offscreen; // "vs": row 0 the pond's bottom
    Fireflies top;       // "vs_top": row 0 the pond's top

    explicit FirefliesRig(const gpu::Gpu& gpu)
        : upload(gpu.device()),
          shared(gpu.device(), upload, 1),
          offscreen(gpu, shared, upload, WGPUTextureFormat_RGBA8Unorm, false),
          top(gpu, shared, upload, WGPUTextureFormat_RGBA8Unorm, true) {}

    Pixels draw(const gpu::Gpu& gpu, Fireflies& fireflies, const pond_sim::view::SimView& view,
                const Settings& settings, double time) {
        const auto width = static_cast<std::uint32_t>(view.size.width);
        const auto height = static_cast<std::uint32_t>(view.size.height);
        // Starts afresh for each draw, so the globals are the first thing pushed and nothing from
        // an earlier draw remains.
        upload.clear();
        gpu::push_block(upload, globals(static_cast<float>(width), static_cast<float>(height)));
        fireflies.prepare(view, settings, upload, time);
        upload.write(gpu.queue());
        gpu::Target target(gpu.device(), "fireflies test target", width, height, WGPUTextureFormat_RGBA8Unorm);
        gpu::CommandEncoder encoder(wgpuDeviceCreateCommandEncoder(gpu.device(), nullptr));
        // The target is cleared to opaque black, so colour found in a pixel came from the
        // fireflies.
        const WGPURenderPassColorAttachment color{
            .view = target.view.get(),
            .depthSlice = WGPU_DEPTH_SLICE_UNDEFINED,
            .loadOp = WGPULoadOp_Clear,
            .storeOp = WGPUStoreOp_Store,
            .clearValue = {0.0, 0.0, 0.0, 1.0},
        };
        const WGPURenderPassDescriptor descriptor{.colorAttachmentCount = 1, .colorAttachments = &color};
        gpu::RenderPassEncoder pass(wgpuCommandEncoderBeginRenderPass(encoder.get(), &descriptor));
        wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, shared.globals_group.get(), 0, nullptr);
        fireflies.draw(pass.get());
        wgpuRenderPassEncoderEnd(pass.get());
        // The finished pass encoder is released before the command encoder it came from is moved
        // away and submitted.
        pass.reset();
        submit_and_wait(gpu, std::move(encoder));
        return read_back(gpu, target);
    }
};

class FirefliesPassTest : public RigTest<FirefliesRig> {};

Settings settings_with(const pond_settings::types::Fireflies& fireflies) {
    Settings settings = bare_settings();
    settings.fireflies = fireflies;
    return settings;
}

TEST_F(FirefliesPassTest, AFireflyGlowsWhereItsLifeTakesItAndFadesAwayFromItsCore) {
    constexpr double width = 160.0;
    constexpr double height = 90.0;
    constexpr double glow_size = 3.0;
    const Settings settings = settings_with(fireflies_with(1, {4.0, 9.0}, glow_size));
    const double time = bright_moment(settings.fireflies, width, height);
    // The model uses green_glow directly, while the pass takes its glow from the looks of the
    // view. Both must be the same colour, or the brightness compared below means nothing.
    const auto fly = firefly_records(green_glow, settings.fireflies, time).block.flies[0];
    const Glow glow = glow_of(fly, width, height);
    auto looks = plain_looks();
    looks.firefly_glow_color = green_glow;
    const auto view = empty_pond(width, height, looks);

    // With row 0 at the pond's bottom, then at its top.
    for (Fireflies* fireflies : {&rig().offscreen, &rig().top}) {
        const bool top = fireflies == &rig().top;
        SCOPED_TRACE(top ? "vs_top" : "vs");
        const Pixels pixels = rig().draw(gpu(), *fireflies, view, settings, time);
        ASSERT_EQ(fireflies->count(), 1U);
        // The brightest pixel is the core, within a pixel of the reckoning
        // (float against double).
        std::uint32_t best_x = 0;
        std::uint32_t best_row = 0;
        // Starting below zero lets the first pixel win even if it is black. Of equally bright
        // pixels, the first one scanned is kept.
        int best = -1;
        for (std::uint32_t row = 0; row < pixels.height; ++row) {
            for (std::uint32_t x = 0; x < pixels.width; ++x) {
                if (pixels.at(x, row)[1] > best) {
                    best = pixels.at(x, row)[1];
                    best_x = x;
                    best_row = row;
                }
            }
        }
        // The model's centre lies at the middle of a pixel, so taking off one half gives the
        // pixel's index.
        const double core_x = glow.centre[0] - 0.5;
        const double core_y = glow.centre[1] - 0.5; // from the top
        // With row 0 at the bottom the rows count the other way: at a height of 90, a core 20 rows
        // from the top is found in row 69.
        const double row = top ? core_y : height - 1.0 - core_y;
        EXPECT_LE(std::abs(best_x - core_x), 1.0);
        EXPECT_LE(std::abs(best_row - row), 1.0);
        // The core and the halo both shine at the centre: (1 + 0.45) × the
        // glow × the flash.
        const Rgba core = pixels.at(best_x, best_row);
        // The sum can pass full brightness, so it is capped: at a flash of 1, green reaches 0.8 ×
        // 1.45 = 1.16 and reads 255, while red reaches 0.58 and reads about 148.
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(core[c], std::min(green_glow[c] * 1.45 * glow.brightness, 1.0) * 255.0, 3.0) << c;
        }
        // Two pixels out, toward the middle, there is only the halo.
        const Rgba halo = pixels.at(best_x < width / 2 ? best_x + 2 : best_x - 2, best_row);
        // Two pixels out with a glow size of 3, the squared distance is 4/9. The halo there is
        // exp(-1.11), about 0.33, which makes green about 30 of 255 at full flash.
        const double expected = green_glow[1] * std::exp(-(4.0 / 9.0) * 2.5) * 0.45 * glow.brightness * 255.0;
        EXPECT_NEAR(halo[1], expected, 3.0);
        // Beyond the quad (glow size × 2 + 1 pixels) nothing at all.
        int lit_far = 0;
        for (std::uint32_t r = 0; r < pixels.height; ++r) {
            for (std::uint32_t x = 0; x < pixels.width; ++x) {
                // The larger of the two axis distances is used because the quad is a square. It
                // reaches 7 pixels here, and the check begins beyond 8 to leave a pixel of slack.
                const double far = std::max(std::abs(x - static_cast<double>(best_x)),
                                            std::abs(r - static_cast<double>(best_row)));
                if (far > 2.0 * glow_size + 2.0 && pixels.at(x, r)[1] != 0) ++lit_far;
            }
        }
        EXPECT_EQ(lit_far, 0);
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(FirefliesPassTest, ALifeIsDarkAtItsStartAndFromEightyPercentOfItOn) {
    const Settings settings = settings_with(fireflies_with(1, {4.0, 9.0}, 3.0));
    const auto fly_at = [&](double time) { return firefly_records(green_glow, settings.fireflies, time).block.flies[0]; };
    // The first moments that are just after a new life starts, and well past
    // 80 % of one.
    double start = -1.0;
    // Minus one means not found yet. Both moments are sought in one sweep of 30 s, and the
    // assertions after it stop the test if either is missing.
    double late = -1.0;
    for (double t = 0.0; t < 30.0 && (start < 0.0 || late < 0.0); t += 0.01) {
        const auto fly = fly_at(t);
        if (start < 0.0 && fly[1] < 0.005) start = t;
        if (late < 0.0 && fly[1] > 0.8F * fly[2] + 0.05F) late = t;
    }
    ASSERT_GE(start, 0.0);
    ASSERT_GE(late, 0.0);
    auto looks = plain_looks();
    looks.firefly_glow_color = green_glow;
    const auto view = empty_pond(96, 64, looks);
    for (const double time : {start, late}) {
        const Pixels pixels = rig().draw(gpu(), rig().offscreen, view, settings, time);
        // The firefly must still be counted. The darkness then comes from its envelope while it is
        // being drawn, not from the pass having nothing to draw.
        ASSERT_EQ(rig().offscreen.count(), 1U);
        int lit = 0;
        for (std::uint32_t row = 0; row < pixels.height; ++row) {
            for (std::uint32_t x = 0; x < pixels.width; ++x) {
                if (pixels.at(x, row) != Rgba{0, 0, 0, 255}) ++lit;
            }
        }
        EXPECT_EQ(lit, 0) << "at " << fly_at(time)[1] << " s of a life of " << fly_at(time)[2] << " s";
    }
    EXPECT_EQ(new_errors(), 0U);
}

TEST_F(FirefliesPassTest, NothingIsPushedOrDrawnWithoutFireflies) {
    auto looks = plain_looks();
    // Forty fireflies are asked for, so it is the dim glow alone that brings the count to zero.
    looks.firefly_glow_color = {0.001, 0.001, 0.001};
    const Pixels pixels =
        rig().draw(gpu(), rig().offscreen, empty_pond(32, 16, looks), settings_with(fireflies_with(40)), 5.0);
    EXPECT_EQ(rig().offscreen.count(), 0U);
    // The rig pushes the globals itself. A staging size of exactly that block shows that prepare
    // added nothing.
    EXPECT_EQ(rig().upload.staging().size(), sizeof(gpu::Globals));
    for (std::uint32_t row = 0; row < 16; ++row) {
        for (std::uint32_t x = 0; x < 32; ++x) EXPECT_EQ(pixels.at(x, row), (Rgba{0, 0, 0, 255}));
    }
}

// --- in the renderer -------------------------------------------------------------

TEST(FirefliesInAFrame, ShowOnlyInTheFullModeWhileTheSwitchIsOn) {
    renderer::Renderer renderer = renderer::Renderer::build(fresh_gpu(), WGPUTextureFormat_RGBA8Unorm);
    gpu::Target output(renderer.gpu().device(), "test output", 96, 64, WGPUTextureFormat_RGBA8Unorm);
    renderer.set_settings(settings_with(fireflies_with(40, {4.0, 9.0}, 2.0)));
    auto looks = plain_looks();
    looks.firefly_glow_color = green_glow;
    const auto view = empty_pond(96, 64, looks);
    // Each picture is prepared with the same view and numbers, so two of them can differ only
    // through the mode and the switch.
    const auto frame = [&](pass::RenderMode mode) {
        EXPECT_TRUE(renderer.prepare(view, mode, 30.0, 0.0).has_value());
        renderer.submit_to(output.view.get());
        return read_back(renderer.gpu(), output);
    };

    renderer.fireflies = false;
    const Pixels without = frame(pass::RenderMode::Full);
    EXPECT_EQ(renderer.current_parts().fireflies.count(), 0U);
    renderer.fireflies = true;
    const Pixels with = frame(pass::RenderMode::Full);
    EXPECT_EQ(renderer.current_parts().fireflies.count(), 40U);
    // The switch is still on here, so the mode alone must bring the count to zero, and the bytes
    // must match the full picture without fireflies.
    const Pixels surface_only = frame(pass::RenderMode::Surface);
    EXPECT_EQ(renderer.current_parts().fireflies.count(), 0U);

    EXPECT_EQ(surface_only.bytes, without.bytes);
    // The fireflies only add light.
    int brighter = 0;
    // Compares every byte, alpha included. The margin of 8 levels keeps faint differences from
    // counting as fireflies.
    for (std::size_t i = 0; i < with.bytes.size(); ++i) {
        EXPECT_GE(with.bytes[i], without.bytes[i]);
        if (with.bytes[i] > without.bytes[i] + 8) ++brighter;
    }
    EXPECT_GT(brighter, 40);
    EXPECT_EQ(renderer.gpu().error_count(), 0U);
}

} // namespace
} // namespace pond_render::testing
