/*
 * Works out how far a pellet has faded and how much its radius has shrunk through bites and
 * fading.
 */
#include "pond_sim/view.hpp"

#include <cmath>

namespace pond_sim::view {

double pellet_fade(double lifetime, double age) {
    // With 2 left to live, f is 0.5.
    const double f = (lifetime - age) * 0.25;
    return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f);
}

double pellet_radius(double size, double bites_left, double bites_at_start, double fade) {
    const double left = bites_at_start > 0.0 ? std::fmax(bites_left, 0.0) / bites_at_start : 0.0;
    return size * (0.45 + 0.55 * std::sqrt(left)) * (0.35 + 0.65 * fade);
}

} // namespace pond_sim::view
