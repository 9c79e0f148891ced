#include "pond_sim/frog.hpp"

namespace pond_sim::frog {

Frog::Frog(std::uint32_t seed, const pond_settings::types::Frog& settings) : rng{seed} {
    const auto& minutes = settings.visit_minutes;
    next_arrival = 60 * (minutes[0] + rng.next_f64() * (minutes[1] - minutes[0]));
}

} // namespace pond_sim::frog
