#pragma once
// The painter's order of the koi: deeper koi first, without flicker.
//
// Two koi swap places only when their depths differ by more than the
// hysteresis, so koi at nearly the same depth keep last step's order.

#include <cstddef>
#include <span>
#include <vector>

namespace pond_sim::draw_order {

// The school never holds more koi than this, so an order never holds more
// entries.
inline constexpr std::size_t max_koi = 48;

// Brings `order` up to date for koi 0 .. n - 1 with depths `depths` (larger
// is deeper): drops entries beyond n, repeated entries and indices not below
// n; appends the missing indices in increasing order; then moves each entry
// forward past every predecessor it is deeper than by more than
// `hysteresis`. Indices beyond 48 or beyond the depth list take no part.
// Keeps the list's capacity.
void update_depth_order(std::vector<std::size_t>& order, std::size_t n, std::span<const double> depths,
                        double hysteresis);

} // namespace pond_sim::draw_order
