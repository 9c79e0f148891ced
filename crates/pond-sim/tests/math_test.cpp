/*
 * Checks that length survives extreme magnitudes and that normalize returns its last two arguments
 * when the vector is too short or not a number.
 */
#include "pond_sim/math.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pond_sim::math {
namespace {

TEST(MathLength, MeasuresWithoutOverflowOrUnderflow) {
    EXPECT_EQ(length(3.0, 4.0), 5.0);
    EXPECT_EQ(length(-3.0, -4.0), 5.0);
    // Squaring 1e200 would overflow to infinity and squaring 3e-200 would underflow to zero, so a
    // plain root of summed squares fails both checks.
    EXPECT_NEAR(length(1e200, 1e200) / 1e200, std::sqrt(2.0), 1e-15);
    EXPECT_NEAR(length(3e-200, 4e-200) / 1e-200, 5.0, 1e-14);
    EXPECT_EQ(length(0.0, 0.0), 0.0);
}

TEST(MathNormalize, GivesUnitVectorsOrTheFallback) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double x, y;
        Vec2 expected;
    };
    const Case cases[] = {
        {3.0, 4.0, {0.6, 0.8}},
        {0.0, -2.0, {0.0, -1.0}},
        {1e-4, 0.0, {7.0, 8.0}},         // exactly the threshold: too short
        {0.0, 0.0, {7.0, 8.0}},
        {nan, 1.0, {7.0, 8.0}},
        {2e-4, 0.0, {1.0, 0.0}},
    };
    // The fallback (7, 8) is no unit vector, so it cannot be mistaken for a normalized result.
    for (const Case& c : cases) {
        const Vec2 n = normalize(c.x, c.y, 7.0, 8.0);
        EXPECT_DOUBLE_EQ(n.x, c.expected.x) << c.x << ", " << c.y;
        EXPECT_DOUBLE_EQ(n.y, c.expected.y) << c.x << ", " << c.y;
    }
}

} // namespace
} // namespace pond_sim::math
