#pragma once
// Float to integer without undefined behaviour.
//
// A plain cast of a NaN or of a double beyond the target's range is undefined
// in C++. Every place that takes a setting "as a whole count", "with the
// fraction dropped" or "truncated", or that converts a float to an integer
// with saturation, goes through saturating_cast: the fraction is dropped
// (toward zero), a NaN gives 0, and a value beyond the target's range gives
// the nearer bound. Rounding is the caller's step before it, with std::round
// (halves away from zero).

#include <cmath>
#include <concepts>
#include <limits>

namespace pond_settings::convert {

template <std::integral T>
    requires(!std::same_as<T, bool>)
constexpr T saturating_cast(double value) noexcept {
    if (value != value) return T{0}; // NaN
    const double whole = std::trunc(value);
    // Both bounds are exact doubles: 0 or -2^(digits) below, 2^(digits) above.
    constexpr double lower = static_cast<double>(std::numeric_limits<T>::min());
    constexpr double upper = 2.0 * static_cast<double>(T{1} << (std::numeric_limits<T>::digits - 1));
    if (whole < lower) return std::numeric_limits<T>::min();
    if (whole >= upper) return std::numeric_limits<T>::max();
    return static_cast<T>(whole);
}

} // namespace pond_settings::convert
