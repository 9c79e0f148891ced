#pragma once
// The local calendar the greeting asks: which local date a Unix time falls
// on, and when a local date's hour begins. Declared here, implemented by the
// host on the system's time zone; the simulation owns it as a boxed
// interface and never reads a clock itself.
//
// Implementations keep no state that a call changes; the simulation calls
// them on its own thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::life_greeting {

// A local date: month counted from 0, day of the month from 1.
struct LocalDate {
    std::int32_t year = 0;
    std::int32_t month = 0;
    std::int32_t day = 0;
    bool operator==(const LocalDate&) const = default;
};

class LocalCalendar {
public:
    virtual ~LocalCalendar() = default;

    // The local date of the whole second at or below `ms` (Unix
    // milliseconds).
    virtual LocalDate date(double ms) const = 0;
    // Unix milliseconds of that local date at `hour`:00:00, daylight saving
    // decided by the platform. Out-of-range parts are normalised the way
    // the C library's mktime does: day 0 is the last day of the previous
    // month, day 32 of month 0 is 1 February.
    virtual double at(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) const = 0;
};

// The working lists of a greeting's plan: the candidates' rank order and
// the shuffled places. Kept by the school between greetings and refilled.
struct GreetingPlanner {
    GreetingPlanner();
    std::vector<std::size_t> order;
    std::vector<std::size_t> slots;
};

} // namespace pond_sim::life_greeting
