#pragma once
// The local time of day that the host's calendar gives for a wall-clock
// time, and that calendar, on top of the greeting's local calendar. The host
// implements it and hands it to the simulation, which writes the local time
// of every step into the school.
//
// Implementations keep no state that a call changes; the simulation calls
// them on its own thread only.

#include "pond_sim/life_greeting.hpp"

#include <cstdint>

namespace pond_sim::sim {

// The local time of day of a Unix time.
struct LocalTime {
    double second = 0;       // seconds within the minute, with the fraction
    std::uint8_t hour = 0;   // 0 … 23
    std::uint8_t minute = 0; // 0 … 59
    bool operator==(const LocalTime&) const = default;
};

using LocalCalendar = life_greeting::LocalCalendar;

class Calendar : public life_greeting::LocalCalendar {
public:
    // The local time of day of `ms` (Unix milliseconds).
    virtual LocalTime local_time(double ms) const = 0;
};

} // namespace pond_sim::sim
