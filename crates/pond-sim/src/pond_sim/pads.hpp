#pragma once
// The lotus pads in pond coordinates: the first `lotus.visibleLeafCount`
// leaves of `lotus-leaves`, scaled from the 480 × 270 design space to the
// pond, rebuilt only when a key made from those inputs changes.
//
// Single-threaded: the cache belongs to one pond's school.

#include "pond_settings/types.hpp"

#include <cstddef>
#include <limits>
#include <vector>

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

struct PadCache {
    // Rebuilds the pads when the key of the leaves, the lotus section and
    // the pond size differs (== on the number) from the one they were built
    // from; otherwise leaves them as they are.
    void sync(const std::vector<pond_settings::types::LotusLeaf>& leaves, const pond_settings::types::Lotus& lotus,
              double width, double height);

    std::vector<Pad> pads;
    // Not a number until the first sync, so that one always builds.
    double key = std::numeric_limits<double>::quiet_NaN();
};

} // namespace pond_sim::pads
