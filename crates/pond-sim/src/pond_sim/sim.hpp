#pragma once
// The simulation facade's vocabulary that the school reads: the local time
// of day that the host's calendar gives for the current wall-clock time.

#include <cstdint>

namespace pond_sim::sim {

// The local time of day of a Unix time.
struct LocalTime {
    double second = 0;      // seconds within the minute, with the fraction
    std::uint8_t hour = 0;  // 0 … 23
    std::uint8_t minute = 0; // 0 … 59
    bool operator==(const LocalTime&) const = default;
};

} // namespace pond_sim::sim
