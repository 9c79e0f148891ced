#pragma once
// The food pellets on the water, oldest first, each with an id counted from
// 1 that is never reused; koi and small fish refer to a pellet by its id.
// The pellets draw from their own random state with a fixed seed.
//
// Single-threaded: the food belongs to one pond's school.

#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::food {

inline constexpr std::size_t kMaxPellets = 96;
inline constexpr std::uint32_t kFoodSeed = 0xF00D5EED;

struct FoodPellet {
    math::Vec2 position;
    math::Vec2 velocity;
    std::uint64_t id = 0;
    double size = 0;        // radius in pond points
    double bites_left = 0;
    double bites = 0;       // bites needed when dropped
    double age = 0;
    double lifetime = 0;
    double drift_phase = 0;
};

struct FoodSystem {
    // No pellets yet, room for kMaxPellets.
    FoodSystem();

    std::vector<FoodPellet> pellets;
    std::uint64_t next_id = 1;
    XorShift32 rng{kFoodSeed};
};

} // namespace pond_sim::food
