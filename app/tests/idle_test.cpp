/*
 * Runs idle::arm and idle::fire against a fake system whose limit, idle time and refusal flags are
 * plain fields, then checks the timer they asked for and the number of starts. No real time
 * passes: a test sets the idle time by hand and calls fire itself with the planned time a real
 * timer would carry. The two tests at the end need no fake; they check the functions that judge
 * from inhibitor entries and X saver values whether something holds the display awake.
 */
#include "quorel_desktop_lib/idle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using idle::Duration;
using idle::Timer;
using std::chrono::minutes;
using std::chrono::seconds;

class FakeSystem final : public idle::Environment {
public:
    std::uint32_t minutes() override { return after_minutes; }
    Duration idle_for() override { return idle; }
    system::Conditions conditions() override { return flags; }
    bool display_kept_awake() override { return kept_awake; }
    void start_screensaver() override { ++starts; }
    // Setting over a pending timer counts as a cancellation, also when the new value is another
    // timer. Nothing here clears the timer when it fires, so a re-arm from fire counts too if a
    // timer was set before.
    void set_timer(std::optional<Timer> next) override {
        if (timer) ++cancelled;
        timer = next;
    }

    std::uint32_t after_minutes = 5;
    Duration idle{0};
    system::Conditions flags;
    bool kept_awake = false;
    int starts = 0;
    int cancelled = 0;
    std::optional<Timer> timer;
};

TEST(IdleTimer, AimsAtTheMomentTheIdleTimeReachesTheLimit) {
    struct Row {
        Duration idle;
        Duration interval;
    };
    // The limit is five minutes throughout. Idle for 4:30 leaves 30 s; at or past the limit the
    // wait is one second, not zero or negative; and 400 ms left is raised to a full second. The
    // planned time stays five minutes in each row.
    const std::vector<Row> rows = {
        {minutes(4) + seconds(30), seconds(30)},
        {Duration(0), minutes(5)},
        {minutes(6), seconds(1)},
        {minutes(5), seconds(1)},
        {minutes(5) - std::chrono::milliseconds(400), seconds(1)},
    };
    for (const Row& row : rows) {
        FakeSystem system;
        system.idle = row.idle;
        idle::arm(system);
        ASSERT_TRUE(system.timer);
        EXPECT_EQ(*system.timer, (Timer{.interval = row.interval, .planned = minutes(5)})) << row.idle.count();
    }
}

TEST(IdleTimer, IdleLongerThanTheLimitStartsAfterOneSecond) {
    FakeSystem system;
    system.idle = minutes(6);
    idle::arm(system);
    ASSERT_TRUE(system.timer);
    EXPECT_EQ(system.timer->interval, seconds(1));
    // The second passes by hand, so 6:01 of idle meets the planned 5:00 and the screensaver
    // starts. The next timer is for the whole five minutes; computed from the idle time, as arm
    // does it, it would be one second again.
    system.idle += seconds(1);
    idle::fire(system, system.timer->planned);
    EXPECT_EQ(system.starts, 1);
    EXPECT_EQ(*system.timer, (Timer{.interval = minutes(5), .planned = minutes(5)}));
}

TEST(IdleTimer, InputBeforeTheFiringReArmsForTheRest) {
    FakeSystem system;
    idle::arm(system);
    system.idle = minutes(2); // typed two minutes before the firing
    // Two minutes of idle fall short of the planned five, so fire starts nothing and waits for the
    // other three.
    idle::fire(system, minutes(5));
    EXPECT_EQ(system.starts, 0);
    EXPECT_EQ(*system.timer, (Timer{.interval = minutes(3), .planned = minutes(5)}));
}

TEST(IdleTimer, IdleExactlyThePlannedTimeStarts) {
    FakeSystem system;
    // The comparison includes the limit itself: equal is long enough.
    system.idle = minutes(5);
    idle::fire(system, minutes(5));
    EXPECT_EQ(system.starts, 1);
}

TEST(IdleTimer, ZeroMinutesCancelsThePendingTimer) {
    FakeSystem system;
    idle::arm(system);
    ASSERT_TRUE(system.timer);
    // A limit of zero means off. Arming again must then hand over an empty timer, which drops the
    // pending one, rather than leave it to fire.
    system.after_minutes = 0;
    idle::arm(system);
    EXPECT_FALSE(system.timer);
    EXPECT_EQ(system.cancelled, 1);
}

TEST(IdleTimer, RefusingConditionsSkipTheStartAndReArmForTheWholePeriod) {
    for (const system::Condition kind :
         {system::Condition::DisplaysAsleep, system::Condition::ScreenLocked, system::Condition::SessionInactive,
          system::Condition::SystemScreensaver, system::Condition::ScreensaverShowing}) {
        FakeSystem system;
        // Seven minutes is well past the limit, so the flag alone can be what stops the start. The
        // re-arm is for five minutes, not the one second arm would choose, so a refused start is
        // not retried every second.
        system.idle = minutes(7);
        system.flags[kind] = true;
        idle::fire(system, minutes(5));
        EXPECT_EQ(system.starts, 0) << static_cast<int>(kind);
        EXPECT_EQ(*system.timer, (Timer{.interval = minutes(5), .planned = minutes(5)}));
    }
    FakeSystem awake;
    awake.idle = minutes(5);
    awake.kept_awake = true;
    idle::fire(awake, minutes(5));
    EXPECT_EQ(awake.starts, 0);
    EXPECT_EQ(*awake.timer, (Timer{.interval = minutes(5), .planned = minutes(5)}));
}

TEST(IdleInhibitors, OnlyAnotherProcesssIdleInhibitorKeepsTheDisplayAwake) {
    using idle::os::Inhibitor;
    // The second argument is the process's own id: an entry of process 10 is passed over, the same
    // kind of entry of 11 counts. The kinds are a colon-separated list matched by whole words, so
    // "sleep:idle" holds and "idlex" does not.
    EXPECT_FALSE(idle::os::idle_inhibited({}, 10));
    EXPECT_TRUE(idle::os::idle_inhibited({{"idle", 11}}, 10));
    EXPECT_TRUE(idle::os::idle_inhibited({{"sleep:idle", 11}}, 10));
    EXPECT_FALSE(idle::os::idle_inhibited({{"idle:sleep", 10}}, 10));
    EXPECT_FALSE(idle::os::idle_inhibited({{"sleep:shutdown", 11}, {"handle-lid-switch", 12}}, 10));
    EXPECT_FALSE(idle::os::idle_inhibited({{"idlex", 11}}, 10));
}

// A client suspended the X server's screen saver when it should have
// started by now (a second's leeway) and has not; off, it tells nothing.
TEST(IdleInhibitors, AnXScreenSaverThatShouldShowButDoesNotIsSuspended) {
    using idle::os::XSaver;
    using std::chrono::seconds;
    struct Row {
        XSaver saver;
        bool suspended;
    };
    // With a timeout of 600 s the verdict turns at exactly 601 s of idle; 600.999 s is still
    // within the leeway. A saver that is showing, or a timeout of zero, gives false however long
    // the idle time.
    const Row rows[] = {
        {{.on = false, .timeout = seconds(600), .idle = seconds(601)}, true},
        {{.on = false, .timeout = seconds(600), .idle = std::chrono::milliseconds(600'999)}, false},
        {{.on = false, .timeout = seconds(600), .idle = seconds(300)}, false},
        {{.on = true, .timeout = seconds(600), .idle = seconds(900)}, false},
        {{.on = false, .timeout = seconds(0), .idle = seconds(900)}, false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(idle::os::x_saver_suspended(row.saver), row.suspended)
            << row.saver.on << " " << row.saver.timeout.count() << " " << row.saver.idle.count();
    }
}

} // namespace
} // namespace quorel_desktop_lib
