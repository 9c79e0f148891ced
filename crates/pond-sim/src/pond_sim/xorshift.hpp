#pragma once
// The 32-bit random state that the koi, the school, the food, the ripples and
// the small creatures each keep: one xorshift step per draw, so a pond is
// reproducible from its seed. A state of 0 stays 0; seeds are never 0.

#include <array>
#include <cstddef>
#include <cstdint>

namespace pond_sim {

struct XorShift32 {
    std::uint32_t state = 1;

    // Advances the state one step and returns the new state.
    constexpr std::uint32_t next_u32() {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;
        return x;
    }

    // U in [0, 1): the low 24 bits of the next state over 2^24.
    constexpr double next_f64() { return static_cast<double>(next_u32() & 0xFFFFFFu) / 16777216.0; }

    // low + U × (high − low).
    constexpr double range(double low, double high) { return low + next_f64() * (high - low); }
    // The same over a (low, high) pair.
    constexpr double range(const std::array<double, 2>& pair) { return range(pair[0], pair[1]); }
};

// The seed of the i-th koi's own generator, and of the i-th butterfly's
// (which steps another way): neighbouring indices get distant seeds.
constexpr std::uint32_t index_seed(std::size_t i) {
    return static_cast<std::uint32_t>(i + 1) * 0x85EBCA6Bu ^ 0x9E3779B9u;
}

} // namespace pond_sim
