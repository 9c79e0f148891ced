/*
 * Checks how readings from the desktop turn into on and off conditions. Rows of NOTIFICATIONS are
 * fed to Sources one value at a time, and its callback must report the state of the row's kind
 * over its sources. DpmsWatch is driven by polling: check() looks at the power state, calls back
 * on a change and returns how long to wait before the next look. No test sleeps: the DpmsWatch
 * ones set FakePower's fields and compare the returned waits, or add them up to a clock of their
 * own.
 */
#include "quorel_desktop_lib/session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::session {
namespace {

using namespace std::chrono_literals;
using system::Condition;
using Reports = std::vector<std::pair<Condition, bool>>;

TEST(SessionNotifications, FeedTheFourSessionConditions) {
    std::set<Condition> kinds;
    // Several rows can share a kind, so the kinds go into a set: the comparison then fails for a
    // missing condition as well as for an extra one, however many rows feed each.
    for (const Notification& source : NOTIFICATIONS) kinds.insert(source.kind);
    EXPECT_EQ(kinds, (std::set<Condition>{Condition::DisplaysAsleep, Condition::ScreenLocked,
                                          Condition::SessionInactive, Condition::SystemScreensaver}));
    EXPECT_EQ(NOTIFICATIONS[row::SESSION_ACTIVE].member, "Active");
    // on_when is the value that turns the condition on. Here Active = false turns SessionInactive
    // on, and Active = true turns it off.
    EXPECT_FALSE(NOTIFICATIONS[row::SESSION_ACTIVE].on_when) << "an inactive session is the condition";
    EXPECT_EQ(NOTIFICATIONS[row::LOCKED_HINT].member, "LockedHint");
    EXPECT_EQ(NOTIFICATIONS[row::PREPARE_FOR_SLEEP].member, "PrepareForSleep");
    EXPECT_EQ(NOTIFICATIONS[row::DPMS].kind, Condition::DisplaysAsleep);
    EXPECT_EQ(NOTIFICATIONS[row::X_SCREEN_SAVER].kind, Condition::SystemScreensaver);
    for (const Notification& source : NOTIFICATIONS) {
        EXPECT_NE(source.member, "Lock") << "a request to lock is not the lock";
        EXPECT_NE(source.member, "Unlock");
    }
}

// One notification and the report it must cause. The report carries the state of the whole kind,
// so it can differ from what value alone says.
struct Step {
    std::size_t row;
    bool value;
    std::pair<Condition, bool> report;
};

// The order of the steps matters, as each result depends on the earlier values of the other rows.
// GNOME_SCREENSAVER and X_SCREEN_SAVER both go on; the first going off leaves the kind on, the
// second ends it. LOCKED_HINT is sent true twice and false once and ends up off, so repeats do not
// add up.
TEST(SessionSources, EachNotificationReportsItsKindOnWhileAnySourceIs) {
    const std::vector<Step> steps = {
        {row::PREPARE_FOR_SLEEP, true, {Condition::DisplaysAsleep, true}},
        {row::DPMS, true, {Condition::DisplaysAsleep, true}},
        {row::PREPARE_FOR_SLEEP, false, {Condition::DisplaysAsleep, true}}, // the displays still sleep
        {row::DPMS, false, {Condition::DisplaysAsleep, false}},
        {row::SESSION_ACTIVE, false, {Condition::SessionInactive, true}},
        {row::SESSION_ACTIVE, true, {Condition::SessionInactive, false}},
        {row::LOCKED_HINT, true, {Condition::ScreenLocked, true}},
        {row::LOCKED_HINT, true, {Condition::ScreenLocked, true}},
        {row::GNOME_SCREENSAVER, true, {Condition::SystemScreensaver, true}},
        {row::X_SCREEN_SAVER, true, {Condition::SystemScreensaver, true}},
        {row::FREEDESKTOP_SCREENSAVER, false, {Condition::SystemScreensaver, true}},
        {row::GNOME_SCREENSAVER, false, {Condition::SystemScreensaver, true}},
        {row::X_SCREEN_SAVER, false, {Condition::SystemScreensaver, false}},
        {row::LOCKED_HINT, false, {Condition::ScreenLocked, false}},
    };
    Reports reports;
    Sources sources([&](Condition kind, bool on) { reports.emplace_back(kind, on); });
    for (std::size_t index = 0; index < steps.size(); ++index) {
        sources.on_session_notification(steps[index].row, steps[index].value);
        // Fatal, because back() on an empty vector is undefined. It also requires a report for a
        // repeated value, made before on_session_notification returns.
        ASSERT_EQ(reports.size(), index + 1) << "one report per notification";
        EXPECT_EQ(reports.back(), steps[index].report) << "step " << index;
    }
}

// A server whose power management the test sets, counting level readings.
class FakePower final : public DisplayPower {
public:
    bool is_enabled = true;
    bool is_asleep = false;
    // In the order standby, suspend, off; a 0 means that timeout is not used.
    DpmsTimeouts dpms{600s, 600s, 600s};
    std::chrono::milliseconds idle_time{0};
    // Counts calls of asleep() alone, so a test can tell a look that read the level from one that
    // did not.
    int readings = 0;

    bool enabled() override { return is_enabled; }
    bool asleep() override {
        ++readings;
        return is_asleep;
    }
    DpmsTimeouts timeouts() override { return dpms; }
    std::chrono::milliseconds idle() override { return idle_time; }
};

TEST(DpmsSchedule, DisabledIsNeverRead) {
    FakePower power;
    power.is_enabled = false;
    power.is_asleep = true;
    std::vector<bool> reports;
    DpmsWatch watch(power, [&](bool asleep) { reports.push_back(asleep); });
    for (int look = 0; look < 5; ++look) EXPECT_EQ(watch.check(), DpmsWatch::RECHECK_EVERY);
    // The count is the telling check: had the level been read, the first reading would be a
    // baseline and the others no change, leaving the reports empty anyway.
    EXPECT_EQ(power.readings, 0);
    EXPECT_TRUE(reports.empty());
}

TEST(DpmsSchedule, ReadsWhenTheEarliestTimeoutCanHavePassedThenEverySecondWhileAsleep) {
    FakePower power;
    power.dpms = {0s, 900s, 600s}; // no standby: the earliest is off's
    power.idle_time = 590s;
    std::vector<bool> reports;
    DpmsWatch watch(power, [&](bool asleep) { reports.push_back(asleep); });

    // The earliest timeout in use is 600 s and the idle time 590 s, which leaves 10 s. The level
    // is read even so, to have something to compare later readings with.
    EXPECT_EQ(watch.check(), 10s);
    EXPECT_EQ(power.readings, 1);
    EXPECT_TRUE(reports.empty()) << "the first reading is the baseline";

    power.idle_time = 600s;
    power.is_asleep = true;
    EXPECT_EQ(watch.check(), 1s);
    EXPECT_EQ(reports, std::vector<bool>{true});
    EXPECT_EQ(watch.check(), 1s);
    EXPECT_EQ(reports, std::vector<bool>{true}) << "no change, no report";

    power.is_asleep = false;
    power.idle_time = 2s; // someone moved the mouse
    // Activity restarts the count: 600 s − 2 s = 598 s.
    EXPECT_EQ(watch.check(), 598s);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

TEST(DpmsSchedule, AsleepAtTheFirstReadingIsNoReport) {
    FakePower power;
    power.is_asleep = true;
    std::vector<bool> reports;
    DpmsWatch watch(power, [&](bool asleep) { reports.push_back(asleep); });
    EXPECT_EQ(watch.check(), 1s);
    EXPECT_TRUE(reports.empty());
    power.is_asleep = false;
    // The wake is a change from the baseline and is reported, though the sleep before it was not.
    // With an idle time of 0 the wait is the full 600 s.
    EXPECT_EQ(watch.check(), 600s);
    EXPECT_EQ(reports, std::vector<bool>{false});
}

TEST(DpmsSchedule, PastTheTimeoutAndStillOnLooksEverySecond) {
    FakePower power;
    power.idle_time = 700s;
    DpmsWatch watch(power, [](bool) {});
    // The time left would be 600 s − 700 s, below zero; the wait is 1 s instead, so the caller
    // neither spins nor misses a late switch-off for long.
    EXPECT_EQ(watch.check(), 1s);
}

TEST(DpmsSchedule, NoTimeoutsLooksEveryFewSeconds) {
    FakePower power;
    power.dpms = {0s, 0s, 0s};
    DpmsWatch watch(power, [](bool) {});
    EXPECT_EQ(watch.check(), DpmsWatch::UNTIMED_EVERY);
}

// A power daemon switches the displays off itself, every X timeout being 0:
// on a clock that runs from reading to reading, the change is reported
// within 5 s, whenever it happens, and so is the wake.
TEST(DpmsSchedule, WithoutTimeoutsDisplaysSwitchedOffAreSeenWithinFiveSeconds) {
    for (const std::chrono::milliseconds off_at : {0ms, 1ms, 3999ms, 17'500ms, 61'000ms}) {
        FakePower power;
        power.dpms = {0s, 0s, 0s};
        std::chrono::milliseconds now{0};
        std::optional<std::chrono::milliseconds> asleep_seen;
        std::optional<std::chrono::milliseconds> awake_seen;
        // Called from inside check(), before its result is added to now, so the stamp is the time
        // of the reading that saw the change.
        DpmsWatch watch(power, [&](bool asleep) { (asleep ? asleep_seen : awake_seen) = now; });
        const std::chrono::milliseconds on_at = off_at + 30s;
        while (now < on_at + 10s) {
            // Strictly after off_at, so that even with off_at = 0 the reading at 0 finds the
            // displays on. That reading is the baseline; were it asleep already, the switch-off
            // would never be reported.
            power.is_asleep = now > off_at && now <= on_at;
            now += watch.check();
        }
        ASSERT_TRUE(asleep_seen && awake_seen) << off_at.count();
        EXPECT_LE(*asleep_seen - off_at, 5s) << off_at.count();
        EXPECT_LE(*awake_seen - on_at, 5s) << off_at.count();
    }
}

TEST(DpmsSchedule, DisablingWhileAsleepWakesTheDisplays) {
    FakePower power;
    std::vector<bool> reports;
    DpmsWatch watch(power, [&](bool asleep) { reports.push_back(asleep); });
    (void)watch.check();
    power.is_asleep = true;
    (void)watch.check();
    power.is_enabled = false;
    // is_asleep is still true here, so the closing false report comes from power management being
    // disabled and not from a level reading.
    EXPECT_EQ(watch.check(), DpmsWatch::RECHECK_EVERY);
    EXPECT_EQ(reports, (std::vector<bool>{true, false}));
}

} // namespace
} // namespace quorel_desktop_lib::session
