// The nearest scaling the shared-memory image layer enlarges small frames
// with: each target pixel takes the source pixel a nearest sampler picks at
// the target pixel's centre.

#include "linux/present.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace pond_host::linux::layer {
namespace {

// Scales a frame of pixels whose value is (row << 8 | column) and returns
// the target's pixels; `padding` extra bytes end each row on either side.
std::vector<std::uint32_t> scaled(Size from, Size to, std::size_t padding = 0) {
    const std::size_t source_row = std::size_t{from.width} * 4 + padding;
    const std::size_t target_row = std::size_t{to.width} * 4 + padding;
    std::vector<std::byte> source(source_row * from.height);
    for (std::uint32_t y = 0; y < from.height; ++y) {
        for (std::uint32_t x = 0; x < from.width; ++x) {
            const std::uint32_t value = y << 8 | x;
            std::memcpy(source.data() + y * source_row + std::size_t{x} * 4, &value, 4);
        }
    }
    std::vector<std::byte> target(target_row * to.height);
    NearestScale scale;
    scale.fit(from, to);
    scale.apply(source.data(), source_row, target.data(), target_row);
    std::vector<std::uint32_t> pixels;
    for (std::uint32_t y = 0; y < to.height; ++y) {
        for (std::uint32_t x = 0; x < to.width; ++x) {
            std::uint32_t value = 0;
            std::memcpy(&value, target.data() + y * target_row + std::size_t{x} * 4, 4);
            pixels.push_back(value);
        }
    }
    return pixels;
}

std::vector<std::uint32_t> columns_of(const std::vector<std::uint32_t>& pixels, std::uint32_t width) {
    std::vector<std::uint32_t> columns;
    for (std::uint32_t x = 0; x < width; ++x) columns.push_back(pixels[x] & 0xFF);
    return columns;
}

TEST(NearestScale, EachTargetPixelTakesTheSourcePixelUnderItsCentre) {
    struct Case {
        std::uint32_t from;
        std::uint32_t to;
        std::vector<std::uint32_t> columns;
    };
    const Case cases[] = {
        {3, 7, {0, 0, 1, 1, 1, 2, 2}},    // an uneven enlargement
        {2, 8, {0, 0, 0, 0, 1, 1, 1, 1}}, // four times: whole blocks
        {7, 3, {1, 3, 5}},                // a reduction
        {5, 5, {0, 1, 2, 3, 4}},          // one to one
        {1, 3, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<std::uint32_t> pixels = scaled({c.from, 1}, {c.to, 1});
        EXPECT_EQ(columns_of(pixels, c.to), c.columns) << c.from << " to " << c.to;
    }
}

TEST(NearestScale, RowsFollowTheSameRuleAndPaddedRowsAreSkipped) {
    const Size from{4, 3};
    const Size to{10, 7};
    const std::vector<std::uint32_t> pixels = scaled(from, to, 12);
    for (std::uint32_t y = 0; y < to.height; ++y) {
        for (std::uint32_t x = 0; x < to.width; ++x) {
            const std::uint32_t row = (2 * y + 1) * from.height / (2 * to.height);
            const std::uint32_t column = (2 * x + 1) * from.width / (2 * to.width);
            EXPECT_EQ(pixels[y * to.width + x], row << 8 | column) << x << ", " << y;
        }
    }
}

TEST(NearestScale, AFitToOtherSizesTakesEffect) {
    EXPECT_EQ(columns_of(scaled({3, 1}, {7, 1}), 7), (std::vector<std::uint32_t>{0, 0, 1, 1, 1, 2, 2}));
    // The same object refitted: the maps follow the new sizes.
    NearestScale scale;
    scale.fit({3, 1}, {7, 1});
    scale.fit({2, 2}, {4, 4});
    const std::uint32_t source[4] = {1, 2, 3, 4};
    std::uint32_t target[16] = {};
    scale.apply(reinterpret_cast<const std::byte*>(source), 8, reinterpret_cast<std::byte*>(target), 16);
    const std::uint32_t expected[16] = {1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4};
    EXPECT_EQ(std::vector<std::uint32_t>(target, target + 16), std::vector<std::uint32_t>(expected, expected + 16));
}

} // namespace
} // namespace pond_host::linux::layer
