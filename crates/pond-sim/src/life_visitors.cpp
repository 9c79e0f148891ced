#include "pond_sim/life_visitors.hpp"

namespace pond_sim::life_visitors {

VisitorSystem::VisitorSystem(std::uint32_t seed) : seed_rng{seed} { senses.reserve(2); }

} // namespace pond_sim::life_visitors
