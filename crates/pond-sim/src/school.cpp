#include "pond_sim/school.hpp"

namespace pond_sim::school {

std::uint32_t seed_for(std::uint32_t seed, std::uint32_t salt) {
    if (seed == 0) return salt;
    std::uint64_t z = (static_cast<std::uint64_t>(salt) << 32) | seed;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    const auto r = static_cast<std::uint32_t>(z ^ (z >> 31));
    return r == 0 ? salt : r;
}

} // namespace pond_sim::school
