// The shared random state against values computed independently.

#include "pond_sim/xorshift.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace pond_sim {
namespace {

// Expected states from a separate Python model of the generator:
//   def step(x):
//       x ^= (x << 13) & 0xFFFFFFFF; x ^= x >> 17; x ^= (x << 5) & 0xFFFFFFFF
//       return x
// applied five times to each seed; uniforms are (state & 0xFFFFFF) / 2**24.
struct Sequence {
    std::uint32_t seed;
    std::array<std::uint32_t, 5> states;
    std::array<double, 3> uniforms;
};

constexpr Sequence sequences[] = {
    {0x00000001u,
     {0x00042021u, 0x04080601u, 0x9dcca8c5u, 0x1255994fu, 0x8ef917d1u},
     {0.016115248203277588, 0.031341612339019775, 0.7994502186775208}},
    {0xF00D5EEDu,
     {0x21cab3a5u, 0x807b273au, 0x771ebbf4u, 0xac6d1344u, 0xceb71c86u},
     {0.7918036580085754, 0.4810672998428345, 0.1200554370880127}},
    {0xDEADBEEFu,
     {0x477d20b7u, 0x8e1d9142u, 0xba8c2458u, 0xfee0503bu, 0x680e0348u},
     {0.4887804388999939, 0.11549770832061768, 0.5474295616149902}},
};

TEST(XorShift32Reference, StatesMatchAnIndependentModel) {
    for (const Sequence& s : sequences) {
        XorShift32 rng{s.seed};
        for (std::uint32_t expected : s.states) EXPECT_EQ(rng.next_u32(), expected) << std::hex << s.seed;
    }
}

TEST(XorShift32Reference, UniformsAreTheLow24BitsOfTheNewState) {
    for (const Sequence& s : sequences) {
        XorShift32 rng{s.seed};
        for (double expected : s.uniforms) EXPECT_EQ(rng.next_f64(), expected) << std::hex << s.seed;
    }
}

TEST(XorShift32Reference, ThousandStepsFromOne) {
    // Same Python model, 1000 steps from state 1.
    XorShift32 rng{1};
    for (int i = 0; i < 1000; ++i) rng.next_u32();
    EXPECT_EQ(rng.state, 0x10173c27u);
}

TEST(XorShift32Reference, RangeDrawsBetweenItsBounds) {
    XorShift32 rng{0xDEADBEEFu};
    EXPECT_EQ(rng.range(-2.0, 6.0), -2.0 + 0.4887804388999939 * 8.0);
}

TEST(XorShift32Reference, RangeOverAPairDrawsTheSame) {
    XorShift32 a{0xDEADBEEFu};
    XorShift32 b{0xDEADBEEFu};
    EXPECT_EQ(a.range({-2.0, 6.0}), b.range(-2.0, 6.0));
    EXPECT_EQ(a.state, b.state);
}

TEST(IndexSeed, SpreadsNeighbouringIndices) {
    EXPECT_EQ(index_seed(0), 0x85EBCA6Bu ^ 0x9E3779B9u);
    EXPECT_EQ(index_seed(1), (2u * 0x85EBCA6Bu) ^ 0x9E3779B9u);
    EXPECT_EQ(index_seed(47), (48u * 0x85EBCA6Bu) ^ 0x9E3779B9u);
}

} // namespace
} // namespace pond_sim
