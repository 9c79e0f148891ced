// Seeds of the school's random states.

#include "pond_sim/school.hpp"

#include <gtest/gtest.h>

namespace pond_sim::school {
namespace {

// With seed 0 the mixing drops out and the salt itself comes back.
TEST(SeedFor, DefaultSeedGivesTheSalt) {
    for (std::uint32_t salt : {0xC0FFEEu, 0x600D5EEDu, 0x7A15E0F1u, 0x11FE5EEDu, 0x0F20C0DEu}) {
        EXPECT_EQ(seed_for(0, salt), salt);
    }
}

TEST(SeedFor, MixesSeedAndSalt) {
    // Pinned results: the same seed and salt must keep giving the same state.
    EXPECT_EQ(seed_for(1, 0xC0FFEE), 0xF380C3F2u);
    EXPECT_EQ(seed_for(12345, 0xC0FFEE), 0x18877B42u);
}

} // namespace
} // namespace pond_sim::school
