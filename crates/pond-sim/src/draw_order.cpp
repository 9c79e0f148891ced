#include "pond_sim/draw_order.hpp"

#include <algorithm>
#include <array>

namespace pond_sim::draw_order {

void update_depth_order(std::vector<std::size_t>& order, std::size_t n, std::span<const double> depths,
                        double hysteresis) {
    if (order.size() > n) order.resize(n);

    const std::size_t limit = std::min({n, max_koi, depths.size()});
    std::array<bool, max_koi> seen{};
    std::size_t kept = 0;
    for (std::size_t index : order) {
        if (index >= limit || seen[index]) continue;
        seen[index] = true;
        order[kept++] = index;
    }
    order.resize(kept);
    for (std::size_t index = 0; index < limit; ++index)
        if (!seen[index]) order.push_back(index);

    // Insertion sort that only moves an entry past predecessors it clearly
    // beats, so near-equal depths keep their previous order.
    for (std::size_t j = 1; j < order.size(); ++j) {
        const std::size_t e = order[j];
        std::size_t i = j;
        while (i > 0 && depths[e] - depths[order[i - 1]] > hysteresis) {
            order[i] = order[i - 1];
            --i;
        }
        order[i] = e;
    }
}

} // namespace pond_sim::draw_order
