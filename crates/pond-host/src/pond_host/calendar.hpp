#pragma once
// Local time for the pond: the calendar the host gives the simulation, on
// the system's time zone and daylight-saving rules, and the arithmetic of
// the time-of-day slots that the host follows when the theme is "auto".
//
// SystemCalendar keeps no state; it asks the C library (localtime_r,
// mktime), which reads the zone from TZ or the system's settings. A change
// of TZ inside a running process takes effect after tzset(). Any thread may
// call it.
//
// The slot functions are plain arithmetic on a scene's times and a minute
// of the day: the host passes the minute (the clock's, or a fixed one) and
// arms its own timer with the delay.

#include "pond_settings/times.hpp"
#include "pond_sim/sim.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pond_host::calendar {

class SystemCalendar final : public pond_sim::sim::Calendar {
public:
    // The local date of the whole second at or below `ms`; a time beyond
    // the C library's range gives all parts 0.
    pond_sim::life_greeting::LocalDate date(double ms) const override;
    // The local time of that date and hour, minute 0, second 0, as Unix
    // milliseconds; out-of-range parts are normalised by mktime (day 32 of
    // month 11 is 1 January of the next year). A date mktime cannot
    // represent gives its failure value, -1 s.
    double at(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) const override;
    // The local hour and minute of the whole second at or below `ms`, and
    // the second with the fraction of `ms` added (a NaN `ms` counts as
    // second 0 of the epoch, its fraction staying NaN).
    pond_sim::sim::LocalTime local_time(double ms) const override;
};

// `minute` taken into one day: 0 to below 1440 (NaN stays NaN).
double day_minute(double minute);

// The local minute of the day at `now`, with the fraction of the minute:
// hour × 60 + minute + seconds / 60 (an instant before the epoch counts as
// the epoch; a time the C library cannot convert gives 0).
double minute_of_day(std::chrono::system_clock::time_point now);

// The slot the clock calls for at `minute` of the day when the theme in
// force is `theme`: none unless the scene has times, the theme is exactly
// "auto" and the times hold a slot. It is the last slot in list order that
// has begun, or, before the first start, the list's last slot, which began
// the evening before.
std::optional<std::string> clock_slot(const std::optional<pond_settings::times::Times>& times,
                                      std::string_view theme, double minute);

// Seconds from `minute` of the day until one second after the next slot
// start (the first start later in the day, else the first start of the next
// day), at least 2 s, so that the slot has begun when the timer fires; none
// when the times hold no slot.
std::optional<double> slot_delay(const pond_settings::times::Times& times, double minute);

} // namespace pond_host::calendar
