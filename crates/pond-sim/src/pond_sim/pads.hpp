#pragma once
// The lotus pads in pond coordinates.

#include <cstddef>

namespace pond_sim::pads {

// One pad: the lotus leaf's index and its ellipse in pond points.
struct Pad {
    std::size_t index = 0;
    double x = 0;
    double y = 0;
    double rx = 0;
    double ry = 0;
    bool operator==(const Pad&) const = default;
};

} // namespace pond_sim::pads
