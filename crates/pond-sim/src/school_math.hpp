#pragma once
// Small numeric helpers shared by the koi's swimming, steering and body
// motion. Internal to the simulation; pure functions.
//
// min and max ignore a NaN operand: the other one wins.

#include <cmath>

namespace pond_sim::school_math {

// An angle brought into [−π, π] as atan2(sin a, cos a).
inline double wrap(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

// The larger and the smaller of two numbers; a NaN operand is ignored, as
// by std::fmax and std::fmin, but inline (those are library calls here).
inline double max(double a, double b) { return a < b || a != a ? b : a; }
inline double min(double a, double b) { return b < a || a != a ? b : a; }

// min(max(x, low), high); a NaN x gives `low`.
inline double clamp(double x, double low, double high) { return min(max(x, low), high); }

// x² × (3 − 2x) on x clamped to [0, 1].
inline double smoothstep(double x) {
    const double t = clamp(x, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The share of a gap that an approach at `rate` per second closes in dt.
inline double approach_share(double rate, double dt) { return 1.0 - std::exp(-rate * dt); }

} // namespace pond_sim::school_math
