#pragma once
// The one way a double becomes an integer. A plain cast of NaN or of a value
// beyond the target's range is undefined behaviour, and settings values come
// from files: so NaN gives 0, a value beyond the range gives the nearest
// bound, and anything else loses its fraction (truncation toward zero).

#include <concepts>
#include <limits>
#include <type_traits>

namespace pond_settings {

template <std::integral Int>
    requires(!std::same_as<Int, bool>)
constexpr Int saturating_cast(double value) {
    using Limits = std::numeric_limits<Int>;
    // 2^digits: the first value above the range, exact as a double (the
    // maximum itself may not be, e.g. 2^63 - 1 rounds up to 2^63).
    constexpr double above = static_cast<double>(Limits::max() / 2 + 1) * 2.0;
    constexpr double lowest = static_cast<double>(Limits::min()); // 0 or -2^digits, exact
    if (value != value) return 0;
    if (value >= above) return Limits::max();
    if (value <= lowest) return Limits::min();
    return static_cast<Int>(value);
}

} // namespace pond_settings
