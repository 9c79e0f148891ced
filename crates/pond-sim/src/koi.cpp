#include "pond_sim/koi.hpp"

#include "pond_sim/stop.hpp"

namespace pond_sim::koi {

double range_at(motion_tuning::TuningRef leaf, double u) {
    const auto low = leaf.at(0);
    const auto high = leaf.at(1);
    if (!leaf.is_array() || !low.is_number() || !high.is_number()) stop(motion_tuning::stops::tuning_range);
    return low.number() + u * (high.number() - low.number());
}

} // namespace pond_sim::koi
