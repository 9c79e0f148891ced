/*
 * Turns the visible lotus leaves into pads in pond coordinates, rebuilding the list only when a
 * number summed from the inputs changes.
 */
#include "pond_sim/pads.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::pads {

void PadCache::sync(const std::vector<pond_settings::types::LotusLeaf>& leaves,
                    const pond_settings::types::Lotus& lotus, double width, double height) {
    const std::size_t n = std::min(
        leaves.size(), pond_settings::convert::saturating_cast<std::size_t>(std::round(lotus.visible_leaf_count)));

    // Every input the pads are built from must enter this sum, or a change to it would leave old
    // pads in place.
    double next = 4099 * lotus.visible_leaf_count + 2029 * lotus.vertical_scale + 1013 * lotus.radius_scale +
                  17 * height + 31 * width;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& leaf = leaves[i];
        next += static_cast<double>(i + 1) * (7 * leaf.x + 13 * leaf.y + 29 * leaf.radius);
    }
    next += 8191 * static_cast<double>(leaves.size());
    if (next == key) return;

    key = next;
    pads.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& leaf = leaves[i];
        const double rx = leaf.radius * lotus.radius_scale;
        // Positions stretch from the 480 × 270 design space, so x 240 in a 960-wide pond becomes
        // 480; radii ignore the pond size.
        pads.push_back({i, leaf.x / 480 * width, leaf.y / 270 * height, rx, rx * lotus.vertical_scale});
    }
}

} // namespace pond_sim::pads
