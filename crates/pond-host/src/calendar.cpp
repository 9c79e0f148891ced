/*
 * Converts between Unix milliseconds and the machine's local time, and tells which entry of a list
 * of daily start minutes applies now and how long until the next one. The entry lookups first fold
 * their minute into one day with `day_minute`. Both walks rely on entries sorted by ascending
 * start.
 */
#include "pond_host/calendar.hpp"

#include "pond_settings/convert.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>

namespace pond_host::calendar {

namespace {

using pond_settings::convert::saturating_cast;

// The whole second at or below `ms`, as the C library's time.
std::time_t whole_second(double ms) {
    return static_cast<std::time_t>(saturating_cast<std::int64_t>(std::floor(ms / 1000.0)));
}

// Clamps rather than wraps, so the year arithmetic done in 64 bits stays at the nearest limit.
std::int32_t to_int32(std::int64_t value) {
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(value < low ? low : value > high ? high : value);
}

} // namespace

pond_sim::life_greeting::LocalDate SystemCalendar::date(double ms) const {
    const std::time_t s = whole_second(ms);
    std::tm local{};
    if (::localtime_r(&s, &local) == nullptr) return {};
    // The month stays zero-based as in `tm_mon` (January is 0), while the year becomes the full
    // one.
    return {to_int32(std::int64_t{local.tm_year} + 1900), local.tm_mon, local.tm_mday};
}

double SystemCalendar::at(std::int32_t year, std::int32_t month, std::int32_t day, std::int32_t hour) const {
    std::tm local{};
    local.tm_year = to_int32(std::int64_t{year} - 1900);
    // mktime normalises fields out of range: month 0 with day 32 becomes 1 February.
    local.tm_mon = month;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1; // daylight saving decided by the zone's rules
    return static_cast<double>(std::mktime(&local)) * 1000.0;
}

pond_sim::sim::LocalTime SystemCalendar::local_time(double ms) const {
    const double seconds = ms / 1000.0;
    // Floor, not truncation, matches `whole_second` before 1970: -250 ms is second -1 plus 0.75.
    const double fraction = seconds - std::floor(seconds);
    const std::time_t s = whole_second(ms);
    std::tm local{};
    if (::localtime_r(&s, &local) == nullptr) return {fraction, 0, 0};
    return {static_cast<double>(local.tm_sec) + fraction, static_cast<std::uint8_t>(local.tm_hour),
            static_cast<std::uint8_t>(local.tm_min)};
}

double minute_of_day(std::chrono::system_clock::time_point now) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const double t = ms < 0 ? 0.0 : static_cast<double>(ms);
    const double s = std::floor(t / 1000.0);
    const auto whole = static_cast<std::time_t>(s);
    std::tm local{};
    if (::localtime_r(&whole, &local) == nullptr) return 0.0;
    return local.tm_hour * 60.0 + local.tm_min + (local.tm_sec + (t / 1000.0 - s)) / 60.0;
}

double day_minute(double minute) {
    double m = std::fmod(minute, 1440.0);
    // fmod keeps the sign of its argument: -30 gives -30, which becomes 1410 (23:30).
    if (m < 0) m += 1440.0;
    return m;
}

std::optional<std::string> clock_slot(const std::optional<pond_settings::times::Times>& times,
                                      std::string_view theme, double minute) {
    if (!times || theme != "auto" || times->entries.empty()) return std::nullopt;
    const double m = day_minute(minute);
    for (auto it = times->entries.rbegin(); it != times->entries.rend(); ++it)
        if (static_cast<double>(it->second) <= m) return it->first;
    // Before the day's first start, the last entry still runs from yesterday: with starts 360 and
    // 1200, minute 100 gets the one of 1200.
    return times->entries.back().first;
}

std::optional<double> slot_delay(const pond_settings::times::Times& times, double minute) {
    if (times.entries.empty()) return std::nullopt;
    const double m = day_minute(minute);
    // After the last start, the next change is tomorrow's first: with starts 360 and 1200, minute
    // 1300 waits 1800 - 1300 = 500 minutes.
    double next = static_cast<double>(times.entries.front().second) + 1440.0;
    for (const auto& [name, start] : times.entries) {
        if (static_cast<double>(start) > m) {
            next = static_cast<double>(start);
            break;
        }
    }
    // In seconds; the extra second lands the caller past the change, and the floor makes the
    // shortest delay about two seconds.
    return std::fmax(next - m, 1.0 / 60.0) * 60.0 + 1.0;
}

} // namespace pond_host::calendar
