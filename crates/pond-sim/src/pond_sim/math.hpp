#pragma once
// The small vector vocabulary of the simulation: a 2-D point or direction,
// a size, and the two helpers every creature uses to measure and steer.
//
// Pure functions of their arguments; safe on any thread.

#include <cmath>

namespace pond_sim::math {

// A point or a direction in pond points (x right, y down).
struct Vec2 {
    double x = 0.0;
    double y = 0.0;

    bool operator==(const Vec2&) const = default;
};

// A width and a height in pond points.
struct Size {
    double width = 0.0;
    double height = 0.0;

    bool operator==(const Size&) const = default;
};

// The Euclidean length of (x, y), without overflow or underflow in the
// intermediate squares (1e200 and 1e-200 components still measure right).
inline double length(double x, double y) { return std::hypot(x, y); }

// (x, y) scaled to unit length, or the fallback (fx, fy) when the vector is
// too short (length 1e-4 or less) to have a trustworthy direction.
inline Vec2 normalize(double x, double y, double fx, double fy) {
    const double l = length(x, y);
    if (l > 1e-4) return {x / l, y / l};
    return {fx, fy};
}

} // namespace pond_sim::math
