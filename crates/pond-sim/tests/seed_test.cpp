// Seeds and the shared random state.

#include "pond_sim/school.hpp"
#include "pond_sim/xorshift.hpp"

#include <gtest/gtest.h>

namespace pond_sim::school {
namespace {

TEST(SeedFor, DefaultSeedGivesTheSalt) {
    for (std::uint32_t salt : {0xC0FFEEu, 0x600D5EEDu, 0x7A15E0F1u, 0x11FE5EEDu, 0x0F20C0DEu}) {
        EXPECT_EQ(seed_for(0, salt), salt);
    }
}

TEST(SeedFor, MixesSeedAndSalt) {
    EXPECT_EQ(seed_for(1, 0xC0FFEE), 0xF380C3F2u);
    EXPECT_EQ(seed_for(12345, 0xC0FFEE), 0x18877B42u);
}

TEST(XorShift32, StepsAndDrawsFromTheLow24Bits) {
    XorShift32 rng{1};
    EXPECT_EQ(rng.next_u32(), 270369u);
    EXPECT_EQ(rng.state, 270369u);
    XorShift32 again{1};
    EXPECT_EQ(again.next_f64(), 270369.0 / 16777216.0);
    XorShift32 ranged{1};
    EXPECT_EQ(ranged.range(10, 20), 10 + 270369.0 / 16777216.0 * 10);
}

} // namespace
} // namespace pond_sim::school
