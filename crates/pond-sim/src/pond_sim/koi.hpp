#pragma once
// One koi of the school.

#include "pond_sim/motion_tuning.hpp"

namespace pond_sim::koi {

// The value of a [low, high] tuning leaf at a koi's trait position u:
// low + u × (high − low). Anything but a list whose first two elements are
// numbers stops with "numeric tuning range".
double range_at(motion_tuning::TuningRef leaf, double u);

} // namespace pond_sim::koi
