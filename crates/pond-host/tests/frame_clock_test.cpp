// The frame loop's arithmetic: the fade, the step clock, the part rectangles
// of a span and the skip rule of an output.

#include "pond_host/frame_clock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace pond_host::host {
namespace {

// A clock that has faded in completely.
FrameClock faded_in() {
    FrameClock clock;
    clock.fade = 1.0;
    return clock;
}

TEST(FrameClock, SixtyHertzCallbacksTakeOneStepEverySecondCallback) {
    FrameClock clock = faded_in();
    std::vector<std::uint32_t> steps;
    for (int i = 0; i <= 12; ++i) steps.push_back(clock.advance(i / 60.0));
    // The first callback only starts the clock.
    EXPECT_EQ(steps, (std::vector<std::uint32_t>{0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}));
}

TEST(FrameClock, AlphaAlternatesBetweenAHalfAndNothing) {
    FrameClock clock = faded_in();
    clock.advance(0.0);
    for (int i = 1; i <= 8; ++i) {
        clock.advance(i / 60.0);
        if (i % 2 == 1) {
            EXPECT_NEAR(clock.alpha, 0.5, 1e-6) << i;
        } else {
            EXPECT_NEAR(clock.alpha, 0.0, 1e-6) << i;
        }
    }
}

TEST(FrameClock, ALongGapGivesFiveStepsAndAnEmptyAccumulator) {
    FrameClock clock = faded_in();
    clock.advance(0.0);
    clock.advance(1 / 60.0);
    ASSERT_EQ(clock.advance(2 / 60.0), 1u);
    EXPECT_EQ(clock.advance(10 + 2 / 60.0), 5u);
    EXPECT_EQ(clock.accumulator, 0.0);
    EXPECT_EQ(clock.alpha, 0.0);
    // Nothing of the gap is carried over.
    EXPECT_EQ(clock.advance(10 + 3 / 60.0), 0u);
    EXPECT_EQ(clock.advance(10 + 4 / 60.0), 1u);
}

TEST(FrameClock, FadesInOverOneAndAHalfSecondsFromAStandstill) {
    FrameClock clock;
    std::uint32_t steps = 0;
    std::uint32_t first_step_callback = 0;
    for (std::uint32_t i = 0; i <= 90; ++i) {
        const std::uint32_t n = clock.advance(i / 60.0);
        if (n > 0 && first_step_callback == 0) first_step_callback = i;
        steps += n;
    }
    EXPECT_NEAR(clock.fade, 1.0, 1e-9);
    // The smoothstep integrates to half of the 1.5 s: about 0.75 s of motion.
    EXPECT_NEAR(steps / 30.0, 0.75, 1.0 / 30.0);
    EXPECT_GT(first_step_callback, 2u);
}

TEST(FrameClock, FadingOutStopsTheMotion) {
    FrameClock clock = faded_in();
    clock.fading_out = true;
    std::uint32_t steps = 0;
    for (int i = 0; i <= 150; ++i) steps += clock.advance(i / 60.0);
    EXPECT_EQ(clock.fade, 0.0);
    EXPECT_NEAR(steps / 30.0, 0.75, 1.0 / 30.0);
    EXPECT_EQ(clock.advance(10.0), 0u);
}

TEST(FrameClock, TimeRunningBackwardsAdvancesNothing) {
    FrameClock clock = faded_in();
    clock.advance(5.0);
    EXPECT_EQ(clock.advance(4.0), 0u);
    EXPECT_EQ(clock.accumulator, 0.0);
    EXPECT_EQ(clock.advance(4.0 + 1 / 30.0), 1u);
}

TEST(FrameClock, ElapsedTimeCountsFromTheFirstCallback) {
    FrameClock clock;
    EXPECT_EQ(clock.begin(100.0), 0.0);
    EXPECT_EQ(clock.begin(112.5), 12.5);
    EXPECT_EQ(clock.last, 112.5);
}

struct PartCase {
    Rect part;
    Size texture;
    Size pond;
    PixelRect pixels;
};

TEST(PartPixels, ScaleRoundAndCutAtTheTexture) {
    const PartCase cases[] = {
        // Two displays side by side, at one pixel a point and at two.
        {{0, 0, 1920, 1080}, {3840, 1080}, {3840, 1080}, {0, 0, 1920, 1080}},
        {{1920, 0, 1920, 1080}, {7680, 2160}, {3840, 1080}, {3840, 0, 3840, 2160}},
        // Half a pixel rounds away from zero.
        {{0.5, 0.5, 10, 10}, {100, 100}, {100, 100}, {1, 1, 10, 10}},
        // A far edge beyond the texture is cut there.
        {{90, 0, 20, 100}, {100, 100}, {100, 100}, {90, 0, 10, 100}},
        // A part that rounds to no width gets one pixel.
        {{10, 10, 0.2, 0.2}, {100, 100}, {100, 100}, {10, 10, 1, 1}},
        // An origin beyond the texture is held to its last pixel.
        {{150, 150, 10, 10}, {100, 100}, {100, 100}, {99, 99, 1, 1}},
        // Negative and NaN coordinates count as 0.
        {{-5, std::nan(""), 10, 10}, {100, 100}, {100, 100}, {0, 0, 5, 1}},
        // A pond of no size counts as one point.
        {{0, 0, 1, 1}, {64, 32}, {0, 0}, {0, 0, 64, 32}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(part_pixels(c.part, c.texture, c.pond), c.pixels)
            << c.part.x << "," << c.part.y << " " << c.part.width << "x" << c.part.height;
    }
}

} // namespace
} // namespace pond_host::host
