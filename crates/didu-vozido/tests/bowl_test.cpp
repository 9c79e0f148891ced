/*
 * Tests the darkening mask made from an arrangement of displays, first as bytes and then by its
 * effect on whole frames. `mask_of` samples the area at the centre of each 4 × 4 point cell, and
 * `mask_byte` turns the two factors into an interleaved pair of bytes. The frame tests give a
 * renderer the area and the looks, render, and compare pixels where the displays leave a gap with
 * pixels in open water.
 */
#include "fresh_gpu.hpp"
#include "gpu_support.hpp"
#include "render_support.hpp"

#include "pond_render/passes/bowl.hpp"
#include "pond_render/renderer.hpp"
#include "pond_sim/area.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace pond_render::testing {
namespace {

using passes::bowl::mask_byte;
using passes::bowl::mask_of;
using pond_sim::area::Area;

TEST(BowlMask, HasOneTexelPerFourPointsEachWayAndAtLeastOne) {
    struct Case {
        Area area;
        std::uint32_t width;
        std::uint32_t height;
    };
    // Sizes round up. Widths 500 + 500.5 make 1000.5 points, and 1000.5 / 4 = 250.125 gives 251
    // texels; a height of 9 gives 3. An empty area still gets one texel, since a texture cannot
    // have a zero extent.
    const Case cases[] = {
        {Area({{0, 0, 500, 3}, {500, 0, 500.5, 3}}), 251, 1},
        {Area({{0, 0, 32, 48}, {32, 0, 32, 30}}), 16, 12},
        {Area({{0, 0, 4, 9}, {4, 0, 4, 9}}), 2, 3},
        {Area({{0, 0, 0, 0}, {0, 0, 0, 0}}), 1, 1},
    };
    for (const Case& c : cases) {
        const auto mask = mask_of(c.area);
        EXPECT_EQ(mask.width, c.width) << c.area.size.width << " × " << c.area.size.height;
        EXPECT_EQ(mask.height, c.height) << c.area.size.width << " × " << c.area.size.height;
        EXPECT_EQ(mask.bytes.size(), std::size_t{2} * c.width * c.height);
    }
}

TEST(BowlMask, StoresEachFactorAsARoundedByte) {
    // Rounds to nearest after clamping to 0 to 1: 0.5 gives 127.5 and so 128, 1.6 / 255 gives 2.
    // NaN becomes 0.
    const std::pair<double, std::uint8_t> cases[] = {
        {0.5, 128}, {0.0, 0},   {1.0, 255}, {-0.3, 0}, {1.7, 255}, {0.2, 51},
        {0.499 / 255.0, 0}, {1.6 / 255.0, 2}, {std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& [factor, byte] : cases) EXPECT_EQ(mask_byte(factor), byte) << factor;
}

TEST(BowlMask, HoldsTheEdgeAndTheVignetteAtEachCellCentreRowsFromTheTop) {
    const Area area({{0, 0, 32, 48}, {32, 0, 32, 30}});
    const auto mask = mask_of(area);
    for (std::uint32_t j = 0; j < mask.height; ++j) {
        for (std::uint32_t i = 0; i < mask.width; ++i) {
            // Centres lie half a cell in: cell 0 is sampled at 2 points, cell 1 at 6.
            const auto factors = area.bowl((i + 0.5) * 4.0, (j + 0.5) * 4.0);
            // Row by row, two bytes per cell: the edge factor first, the vignette second.
            const std::size_t at = (std::size_t{j} * mask.width + i) * 2;
            EXPECT_EQ(mask.bytes[at], mask_byte(factors.x)) << i << ", " << j;
            EXPECT_EQ(mask.bytes[at + 1], mask_byte(factors.y)) << i << ", " << j;
        }
    }
    // Below the shorter display there is no water: full darkening there.
    EXPECT_EQ(mask.bytes[(11 * 16 + 12) * 2], 255);
    // Cell (12, 11) is centred at (50, 46), under the right display, which ends at 30.
    EXPECT_EQ(mask.bytes[(11 * 16 + 12) * 2 + 1], 255);
}

// A whole renderer drawing a 64 × 48 pond into a surface (row 0 the top).
class BowlFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The renderer comes first because the output target is created on its device.
        renderer_.emplace(renderer::Renderer::build(fresh_gpu(), WGPUTextureFormat_RGBA8Unorm));
        output_.emplace(renderer_->gpu().device(), "test output", 64, 48, WGPUTextureFormat_RGBA8Unorm);
        renderer_->set_settings(bare_settings());
    }
    // Counts errors over the renderer's whole life, so the tests need no check of their own.
    void TearDown() override { EXPECT_EQ(renderer_->gpu().error_count(), 0U) << "GPU errors"; }

    renderer::Renderer& renderer() { return *renderer_; }

    Pixels frame(const pond_sim::looks::LookValues& looks) {
        // The last two arguments are the same for every frame, so frames can differ only through
        // looks, area or settings and may be compared byte by byte.
        EXPECT_TRUE(renderer().prepare(empty_pond(64, 48, looks), pass::RenderMode::Full, 12.5, 0.5).has_value());
        renderer().submit_to(output_->view.get());
        return read_back(renderer().gpu(), *output_);
    }

private:
    // Declared before the target, so it is destroyed after it.
    std::optional<renderer::Renderer> renderer_;
    std::optional<gpu::Target> output_;
};

// Spans 64 × 48 like the pond, but the right half is only 30 high: the corner from x = 32 and y =
// 30 on has no display.
const Area two_displays({{0, 0, 32, 48}, {32, 0, 32, 30}});

TEST_F(BowlFrameTest, OneDisplayDrawsNoBowl) {
    const auto looks = plain_looks();
    // Drawn before any area is set; the last frame must match it exactly.
    const Pixels alone = frame(looks);
    renderer().set_area(two_displays);
    EXPECT_NE(frame(looks).bytes, alone.bytes);
    // A single display that fills the pond clears the area again, so no trace of the earlier mask
    // may remain.
    renderer().set_area(Area({{0, 0, 64, 48}}));
    EXPECT_FALSE(renderer().current_parts().bowl.has_area());
    EXPECT_EQ(frame(looks).bytes, alone.bytes) << "the bed and the grade darken the edges themselves again";
}

TEST_F(BowlFrameTest, ZeroStrengthsLeaveTheFrameAsItIsAndFullOnesBlackenWhereThereIsNoWater) {
    auto looks = plain_looks();
    looks.edge_darkening = 0.0;
    looks.vignette = 0.0;
    const Pixels alone = frame(looks);
    renderer().set_area(two_displays);
    EXPECT_EQ(frame(looks).bytes, alone.bytes) << "both multiplies by one";

    // No light added by the grade, so that black stays black.
    looks.edge_darkening = 1.0;
    looks.light_strength = 0.0;
    looks.contrast = 1.0;
    const Pixels walls = frame(looks);
    // Starts 8 points, or two mask cells, inside the gap on both axes, clear of the transition at
    // its borders.
    for (std::uint32_t row = 38; row < 48; ++row) {
        for (std::uint32_t x = 40; x < 64; ++x) {
            const Rgba pixel = walls.at(x, row);
            // Alpha is replaced by 0 on purpose: only the colour has to be black.
            EXPECT_EQ((Rgba{pixel[0], pixel[1], pixel[2], 0}), (Rgba{0, 0, 0, 0})) << x << ", " << row;
        }
    }
    // Open water across the seam stays lit.
    EXPECT_GT(walls.at(32, 12)[1], 40);
}

// The bed is drawn with row 0 at the pond's bottom, the graded frame into a
// surface with row 0 at its top: either way the walls darken, not the water.
TEST_F(BowlFrameTest, TheBedAndTheVignetteDarkenTheSameWalls) {
    struct Case {
        double edge_darkening;
        double vignette;
    };
    // One strength at a time, so each pass must blacken the gap without help from the other.
    const Case cases[] = {{1.0, 0.0}, {0.0, 1.0}};
    renderer().set_area(two_displays);
    for (const Case& c : cases) {
        auto looks = plain_looks();
        looks.edge_darkening = c.edge_darkening;
        looks.vignette = c.vignette;
        looks.light_strength = 0.0;
        looks.contrast = 1.0;
        const Pixels walls = frame(looks);
        // Counting gives one failure per case instead of up to 240, one for each pixel.
        int lit = 0;
        for (std::uint32_t row = 38; row < 48; ++row) {
            for (std::uint32_t x = 40; x < 64; ++x) {
                const Rgba pixel = walls.at(x, row);
                if (pixel[0] != 0 || pixel[1] != 0 || pixel[2] != 0) ++lit;
            }
        }
        EXPECT_EQ(lit, 0) << "edge " << c.edge_darkening << ", vignette " << c.vignette;
        // The water of the shorter display, mirrored to where the walls are.
        EXPECT_GT(walls.at(48, 12)[1], 40) << "edge " << c.edge_darkening << ", vignette " << c.vignette;
    }
}

} // namespace
} // namespace pond_render::testing
