/*
 * Pins down how a double becomes an integer of a chosen type: the fraction is cut toward zero, NaN
 * gives 0, and a value outside the target's range gives the nearer bound. Some checks run as
 * static_assert, so the cast must stay usable in constant expressions; losing that stops the build
 * instead of failing a test.
 */
#include "pond_settings/convert.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace pond_settings::convert {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(SaturatingCast, DropsTheFractionWithinRange) {
    EXPECT_EQ(saturating_cast<int>(3.9), 3);
    EXPECT_EQ(saturating_cast<int>(-3.9), -3);
    EXPECT_EQ(saturating_cast<std::uint32_t>(16777215.0), 16777215u);
    EXPECT_EQ(saturating_cast<std::uint64_t>(0.999), 0u);
    // The literal itself is rounded first: 2^53 + 1 has no double and the tie goes to the even
    // neighbour, so the cast already receives -9007199254740992.
    EXPECT_EQ(saturating_cast<std::int64_t>(-9007199254740993.0), -9007199254740992);
}

TEST(SaturatingCast, GivesZeroForNanAndTheBoundBeyondTheRange) {
    using I64 = std::numeric_limits<std::int64_t>;
    using U64 = std::numeric_limits<std::uint64_t>;
    EXPECT_EQ(saturating_cast<int>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint64_t>(nan), 0u);
    // 2^63 is one above I64::max(), and that maximum turned into a double rounds up to 2^63 as
    // well. A range check that tests only for greater than would let this value through.
    EXPECT_EQ(saturating_cast<std::int64_t>(9223372036854775808.0), I64::max());
    EXPECT_EQ(saturating_cast<std::int64_t>(-9223372036854775808.0), I64::min());
    EXPECT_EQ(saturating_cast<std::int64_t>(-inf), I64::min());
    EXPECT_EQ(saturating_cast<std::uint64_t>(18446744073709551616.0), U64::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(inf), U64::max());
    EXPECT_EQ(saturating_cast<std::uint64_t>(-1.0), 0u);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0), 255);
    EXPECT_EQ(saturating_cast<std::int8_t>(-129.5), -128);
    EXPECT_EQ(saturating_cast<std::int32_t>(2147483647.5), 2147483647);
    static_assert(saturating_cast<std::int16_t>(1e9) == 32767);
}

TEST(SaturatingCast, HoldsNarrowAndWideTypesToTheirBounds) {
    static_assert(saturating_cast<std::uint32_t>(5e9) == 4294967295u);
    static_assert(saturating_cast<std::int32_t>(-2.9) == -2);
    static_assert(saturating_cast<std::int32_t>(-2147483648.9) == -2147483647 - 1);
    static_assert(saturating_cast<std::int32_t>(-2147483649.0) == -2147483647 - 1);
    static_assert(saturating_cast<std::int32_t>(2147483647.5) == 2147483647);
    static_assert(saturating_cast<std::int32_t>(2147483648.0) == 2147483647);
    static_assert(saturating_cast<std::int64_t>(9.3e18) == std::numeric_limits<std::int64_t>::max());
    static_assert(saturating_cast<std::int64_t>(-9.3e18) == std::numeric_limits<std::int64_t>::min());
    static_assert(saturating_cast<std::uint64_t>(1.8446744073709552e19) == std::numeric_limits<std::uint64_t>::max());
    // Doubles just below 2^64 lie 2048 apart, so this literal becomes 2^64 - 2048, the largest
    // double that still fits and must not be clamped.
    static_assert(saturating_cast<std::uint64_t>(1.8446744073709550e19) == 18446744073709549568u);
    static_assert(saturating_cast<std::uint8_t>(255.99) == 255);
    static_assert(saturating_cast<std::uint8_t>(256.0) == 255);
    static_assert(saturating_cast<std::int16_t>(-40000.0) == -32768);
    EXPECT_EQ(saturating_cast<std::int32_t>(nan), 0);
    EXPECT_EQ(saturating_cast<std::uint64_t>(-nan), 0u);
    EXPECT_EQ(saturating_cast<std::int64_t>(-inf),
              std::numeric_limits<std::int64_t>::min());
}

} // namespace
} // namespace pond_settings::convert
