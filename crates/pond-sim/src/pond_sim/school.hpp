#pragma once
// The school: all life of one pond.

#include <cstdint>

namespace pond_sim::school {

// The seed of one of the school's random states: the salt itself for the
// default seed 0, else a 64-bit mix of salt and seed (never 0).
std::uint32_t seed_for(std::uint32_t seed, std::uint32_t salt);

} // namespace pond_sim::school
