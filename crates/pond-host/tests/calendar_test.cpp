// The system calendar under fixed time zones (POSIX TZ rules, so no zone
// database is needed) and the arithmetic of the time-of-day slots.

#include "pond_host/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace pond_host::calendar {
namespace {

using pond_settings::times::Times;

// Central European time: UTC+1, summer time UTC+2 from the last Sunday of
// March 02:00 to the last Sunday of October 03:00.
constexpr const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";

void use_zone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

TEST(SystemCalendar, AtNormalisesOutOfRangeDays) {
    const SystemCalendar calendar;
    use_zone("UTC0");
    EXPECT_EQ(calendar.at(2025, 11, 32, 7), 1'767'250'800'000.0); // 1 January 2026, 07:00
    EXPECT_EQ(calendar.at(2025, 2, 0, 0), 1'740'700'800'000.0);   // day 0 of March: 28 February
    EXPECT_EQ(calendar.at(1970, 0, 1, 0), 0.0);
    use_zone(central_europe);
    EXPECT_EQ(calendar.at(2025, 11, 32, 7), 1'767'247'200'000.0); // 07:00 CET is 06:00 UTC
    EXPECT_EQ(calendar.at(2025, 6, 1, 12), 1'751'364'000'000.0);  // 12:00 CEST is 10:00 UTC
}

TEST(SystemCalendar, DateIsTheLocalDateOfTheWholeSecond) {
    const SystemCalendar calendar;
    const double new_year_utc = 1'767'225'600'000.0; // 2026-01-01 00:00 UTC
    use_zone("UTC0");
    EXPECT_EQ(calendar.date(new_year_utc), (pond_sim::life_greeting::LocalDate{2026, 0, 1}));
    EXPECT_EQ(calendar.date(new_year_utc - 0.5), (pond_sim::life_greeting::LocalDate{2025, 11, 31}));
    EXPECT_EQ(calendar.date(-1.0), (pond_sim::life_greeting::LocalDate{1969, 11, 31}));
    use_zone(central_europe);
    EXPECT_EQ(calendar.date(new_year_utc - 1'800'000.0), (pond_sim::life_greeting::LocalDate{2026, 0, 1}));
}

TEST(SystemCalendar, LocalTimeKeepsTheFractionOfTheSecond) {
    const SystemCalendar calendar;
    use_zone(central_europe);
    // 2025-07-01 10:00:30.25 UTC is 12:00:30.25 in summer time.
    EXPECT_EQ(calendar.local_time(1'751'364'030'250.0), (pond_sim::sim::LocalTime{30.25, 12, 0}));
    use_zone("UTC0");
    const auto before_epoch = calendar.local_time(-1.0); // 23:59:59.999 on the last day of 1969
    EXPECT_DOUBLE_EQ(before_epoch.second, 59.999);
    EXPECT_EQ(before_epoch.hour, 23);
    EXPECT_EQ(before_epoch.minute, 59);
    EXPECT_EQ(calendar.local_time(1'767'250'800'000.0 + 61'500.0), (pond_sim::sim::LocalTime{1.5, 7, 1}));
}

TEST(SystemCalendar, TimesBeyondTheLibrarysRangeStayDefined) {
    const SystemCalendar calendar;
    use_zone("UTC0");
    const auto not_a_number = calendar.local_time(std::nan(""));
    EXPECT_TRUE(std::isnan(not_a_number.second));
    EXPECT_EQ(not_a_number.hour, 0);
    EXPECT_EQ(not_a_number.minute, 0);
    EXPECT_EQ(calendar.local_time(1e300), (pond_sim::sim::LocalTime{0.0, 0, 0}));
    EXPECT_EQ(calendar.date(1e300), (pond_sim::life_greeting::LocalDate{}));
    EXPECT_EQ(calendar.date(-std::numeric_limits<double>::infinity()), (pond_sim::life_greeting::LocalDate{}));
    // Years at the ends of the 32-bit range: no overflow on the way to the
    // C library, which still places them.
    EXPECT_GT(calendar.at(std::numeric_limits<std::int32_t>::max(), 0, 1, 0), 6e19);
    EXPECT_LT(calendar.at(std::numeric_limits<std::int32_t>::min(), 0, 1, 0), -6e19);
    EXPECT_EQ(calendar.at(2025, 0, 1, std::numeric_limits<std::int32_t>::max()),
              calendar.at(2025, 0, 1, 0) + 2'147'483'647.0 * 3'600'000.0);
}

TEST(SystemCalendar, ServesTheSimulationsCalendarInterfaces) {
    use_zone("UTC0");
    const SystemCalendar calendar;
    const pond_sim::sim::Calendar& as_calendar = calendar;
    const pond_sim::life_greeting::LocalCalendar& as_local = calendar;
    EXPECT_EQ(as_calendar.local_time(90'000.0).minute, 1);
    EXPECT_EQ(as_local.at(1970, 0, 2, 0), 86'400'000.0);
}

struct SlotCase {
    double minute;
    const char* slot;
    double delay;
};

TEST(MinuteOfDay, IsTheLocalMinuteWithItsFraction) {
    using std::chrono::system_clock;
    const auto at = [](std::int64_t ms) { return system_clock::time_point(std::chrono::milliseconds(ms)); };
    use_zone(central_europe);
    // 2025-07-01 10:00:30.25 UTC is 12:00:30.25 in summer time.
    EXPECT_DOUBLE_EQ(minute_of_day(at(1'751'364'030'250)), 720 + 30.25 / 60);
    use_zone("UTC0");
    EXPECT_DOUBLE_EQ(minute_of_day(at(1'767'250'800'000 + 61'500)), 7 * 60 + 1 + 1.5 / 60);
    EXPECT_EQ(minute_of_day(at(-5'000)), 0.0); // before the epoch: the epoch
}

TEST(Slots, TheDefaultDayGivesTheDocumentedSlotsAndDelays) {
    const std::optional<Times> times = Times::default_(); // dawn 330, day 450, golden-hour 990, dusk 1080, night 1170
    const SlotCase cases[] = {
        {30, "night", 18'001},                       // 00:30: dawn plus one second
        {1200, "night", 34'201},                     // 20:00: dawn of the next day
        {330, "dawn", 7'201},                        // exactly 05:30
        {1079 + 59.99 / 60, "golden-hour", 2},       // 17:59:59.99: at least 1/60 minute
        {0, "night", 19'801},                        // midnight
        {1440, "night", 19'801},                     // a whole day is midnight again
        {-30, "night", 21'601},                      // 23:30 the day before
        {1170, "night", 36'001},                     // night begins
        {1169.5, "dusk", 31},
        {450, "day", 32'401},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clock_slot(times, "auto", c.minute), c.slot) << c.minute;
        EXPECT_DOUBLE_EQ(slot_delay(*times, c.minute).value_or(-1), c.delay) << c.minute;
    }
}

TEST(Slots, TheClockCallsForNoSlotWithoutAutoThemeOrTimes) {
    const std::optional<Times> times = Times::default_();
    EXPECT_EQ(clock_slot(times, "night", 30), std::nullopt);
    EXPECT_EQ(clock_slot(times, "Auto", 30), std::nullopt);
    EXPECT_EQ(clock_slot(std::nullopt, "auto", 30), std::nullopt); // an art scene
    const std::optional<Times> none = Times{};
    EXPECT_EQ(clock_slot(none, "auto", 30), std::nullopt);
    EXPECT_EQ(slot_delay(*none, 30), std::nullopt);
}

TEST(Slots, ANaNMinuteGivesTheLastSlotAndTheShortestDelay) {
    const std::optional<Times> times = Times::default_();
    EXPECT_EQ(clock_slot(times, "auto", std::nan("")), "night");
    EXPECT_EQ(slot_delay(*times, std::nan("")), 2.0);
}

TEST(Slots, OneSlotRunsAllDay) {
    const std::optional<Times> times = Times{{{"day", 600}}};
    EXPECT_EQ(clock_slot(times, "auto", 0), "day");
    EXPECT_EQ(clock_slot(times, "auto", 700), "day");
    EXPECT_EQ(slot_delay(*times, 700), (1440 + 600 - 700) * 60 + 1.0);
    EXPECT_EQ(slot_delay(*times, 500), (600 - 500) * 60 + 1.0);
}

} // namespace
} // namespace pond_host::calendar
