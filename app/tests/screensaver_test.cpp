/*
 * Drives the screensaver's start, stop and input handling against fake windows and a clock that
 * moves only when a test moves it. A start enters each window and shows once all that entered have
 * answered through their callbacks; input or lost focus then ends it. The fake logs every enter
 * and leave, so tests can check which windows were touched and in which order. Part of the state
 * lives in globals of the screensaver, which the fixture clears after each test.
 */
#include "quorel_desktop_lib/screensaver.hpp"

#include "conditions_app.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using screensaver::Event;
using screensaver::Input;
using std::chrono::milliseconds;

using Conditions = fakes::ConditionsApp;

// Stands in for the window system. By default a window gets on top at once; a test can make a
// window fail or hold its answer back until lift is called.
class FakeWindows final : public screensaver::Platform {
public:
    std::vector<std::string> wallpapers() override { return labels; }
    std::expected<void, std::string> enter(const std::string& label, Lifted lifted) override {
        log.push_back("enter " + label);
        // A failing window reports through the return value and its callback is never called,
        // unlike one that is lifted with false later.
        if (failing.contains(label)) return std::unexpected(failing[label]);
        if (waiting) {
            // As while a window manager has not given a window back yet.
            waiting_lifts[label] = std::move(lifted);
        } else {
            // The answer arrives before enter has returned, so the code under test must already be
            // prepared for it when it makes the call.
            lifted(true);
        }
        return {};
    }
    std::expected<void, std::string> leave(const std::string& label) override {
        log.push_back("leave " + label);
        // Dropping the callback means a window that has left can no longer answer for the start it
        // belonged to.
        waiting_lifts.erase(label);
        return {};
    }
    // The window `label` gets on top (or fails to) now.
    void lift(const std::string& label, bool entered = true) {
        // The callback is taken out of the map before it runs, because it may lead back into enter
        // or leave, which change the map. Lifting a label that is not waiting throws.
        Lifted lifted = std::move(waiting_lifts.at(label));
        waiting_lifts.erase(label);
        lifted(entered);
    }
    bool ours_focused() override { return focused; }
    screensaver::Clock::time_point now() override { return clock; }

    std::vector<std::string> labels{"wallpaper-0", "wallpaper-1"};
    std::map<std::string, std::string> failing;
    bool waiting = false;
    std::map<std::string, Lifted> waiting_lifts;
    std::vector<std::string> log;
    bool focused = true;
    // Starts well above zero, so that a test can also move it backwards.
    screensaver::Clock::time_point clock{std::chrono::seconds(1000)};
};

bool showing(const Conditions& app) { return system::get(app).screensaver_showing; }

class Screensaver : public ::testing::Test {
protected:
    // Both are globals, so a screensaver left showing or half started would leak into the next
    // test. This runs while app_ and windows_ still exist.
    void TearDown() override {
        screensaver::INPUT_MONITOR.reset();
        screensaver::STARTING.reset();
    }
    Conditions app_;
    FakeWindows windows_;
};

TEST_F(Screensaver, StartingTwiceStartsOnce) {
    screensaver::start(app_, windows_);
    screensaver::start(app_, windows_);
    EXPECT_TRUE(showing(app_));
    EXPECT_EQ(windows_.log, (std::vector<std::string>{"enter wallpaper-0", "enter wallpaper-1"}));
    // One change in all: the second start neither enters windows again nor announces anything.
    EXPECT_EQ(app_.changes, 1);
}

// A start whose windows the window manager has not given back yet: it
// shows once every window is on top, the grace time counting from the last,
// and a second start meanwhile does nothing.
TEST_F(Screensaver, AStartShowsOnceEveryWindowIsOnTop) {
    windows_.waiting = true;
    screensaver::start(app_, windows_);
    screensaver::start(app_, windows_);
    EXPECT_FALSE(showing(app_));
    EXPECT_EQ(windows_.log, (std::vector<std::string>{"enter wallpaper-0", "enter wallpaper-1"}));
    // One of two windows is up, which is not enough to show.
    windows_.lift("wallpaper-1");
    EXPECT_FALSE(showing(app_));
    windows_.clock += milliseconds(1000);
    windows_.lift("wallpaper-0");
    EXPECT_TRUE(showing(app_));
    EXPECT_EQ(app_.changes, 1);
    windows_.clock += milliseconds(1000);
    // 2000 ms after the start but only 1000 ms after the last window came up. The input would stop
    // it if the grace time counted from the start.
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::Moved));
    EXPECT_TRUE(showing(app_));
}

TEST_F(Screensaver, AWindowThatCannotGetOnTopLeavesTheOtherShowing) {
    windows_.waiting = true;
    screensaver::start(app_, windows_);
    // A false answer still counts as an answer: the start no longer waits for this window and
    // shows with the other.
    windows_.lift("wallpaper-0", false);
    windows_.lift("wallpaper-1");
    EXPECT_TRUE(showing(app_));
}

TEST_F(Screensaver, AStopWhileWaitingEndsTheStart) {
    windows_.waiting = true;
    screensaver::start(app_, windows_);
    windows_.lift("wallpaper-0");
    // One window is up and one still waiting; the stop has to leave the waiting one too, which
    // empties the fake's map.
    screensaver::stop(app_, windows_);
    EXPECT_TRUE(windows_.waiting_lifts.empty());
    EXPECT_FALSE(showing(app_));
    // It never showed, so there is no change to announce.
    EXPECT_EQ(app_.changes, 0);
    EXPECT_FALSE(screensaver::STARTING);
    // A new start goes ahead.
    windows_.waiting = false;
    screensaver::start(app_, windows_);
    EXPECT_TRUE(showing(app_));
}

TEST_F(Screensaver, WithoutWindowsNothingShows) {
    windows_.labels.clear();
    screensaver::start(app_, windows_);
    EXPECT_FALSE(showing(app_));
    EXPECT_EQ(app_.changes, 0);
}

TEST_F(Screensaver, OneWindowFailingLeavesTheOtherShowing) {
    // Failing is per window: the error goes to stderr and the start carries on with the rest.
    windows_.failing["wallpaper-0"] = "window wallpaper-0 is closed";
    ::testing::internal::CaptureStderr();
    screensaver::start(app_, windows_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "failed to start screensaver: window wallpaper-0 is closed\n");
    EXPECT_TRUE(showing(app_));

    // The first window still fails, so now none can be entered and nothing may show.
    windows_.failing["wallpaper-1"] = "window wallpaper-1 is closed";
    // Needed first, since a start while it is showing does nothing.
    screensaver::stop(app_, windows_);
    ::testing::internal::CaptureStderr();
    screensaver::start(app_, windows_);
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(showing(app_));
}

TEST_F(Screensaver, TheFirstInputAfterTheGraceTimeStopsIt) {
    screensaver::start(app_, windows_);
    // Input 1400 ms after the start is passed on without effect; 200 ms later, at 1600 ms, the
    // same movement stops it.
    windows_.clock += milliseconds(1400);
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::Moved));
    EXPECT_TRUE(showing(app_));
    windows_.clock += milliseconds(200);
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::Moved));
    EXPECT_FALSE(showing(app_));
    EXPECT_EQ(windows_.log.back(), "leave wallpaper-1");
}

TEST_F(Screensaver, TheKeyThatStopsItIsSwallowedAndTheNextDelivered) {
    screensaver::start(app_, windows_);
    windows_.clock += milliseconds(1500);
    // False means the event is swallowed, so the key that ends the screensaver does not reach a
    // program as well. Here 1500 ms is already past the grace time.
    EXPECT_FALSE(screensaver::screensaver_input(app_, windows_, Input::KeyDown));
    EXPECT_FALSE(showing(app_));
    // Nothing is showing any more, so this key goes through.
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::KeyDown));
    // A click that stops it goes on as usual.
    screensaver::start(app_, windows_);
    // The clock was not reset, so these 1500 ms count from the second start.
    windows_.clock += milliseconds(1500);
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::LeftDown));
    EXPECT_FALSE(showing(app_));
}

TEST_F(Screensaver, AClockBehindTheStartDoesNotStopIt) {
    screensaver::start(app_, windows_);
    // The elapsed time is now -5000 ms, which must count as within the grace time and not as a
    // huge span. The key is then delivered and not swallowed.
    windows_.clock -= milliseconds(5000);
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::KeyDown));
    EXPECT_TRUE(showing(app_));
}

TEST_F(Screensaver, ANewWindowStartsTheGraceTimeAnew) {
    screensaver::start(app_, windows_);
    windows_.clock += milliseconds(1000);
    // A window that joins while it is showing. The input below comes 2000 ms after the start but
    // 1000 ms after this, so it must not stop it.
    ASSERT_TRUE(screensaver::enter(windows_, "wallpaper-2"));
    windows_.clock += milliseconds(1000);
    EXPECT_TRUE(screensaver::screensaver_input(app_, windows_, Input::Moved));
    EXPECT_TRUE(showing(app_));
}

TEST(ScreensaverInput, OnlyTheWatchedEventsCount) {
    // The masks X11 uses for held buttons and keys: button 1 is bit 8, button 3 is bit 10, Shift
    // is bit 0.
    constexpr unsigned BUTTON1 = 1u << 8;
    constexpr unsigned BUTTON3 = 1u << 10;
    constexpr unsigned SHIFT = 1u << 0;
    struct Row {
        const char* name;
        Event event;
        std::optional<Input> input;
    };
    // X11 reports scrolling as presses of buttons 4 to 7, so those count while 8 does not. Shift
    // changes nothing, but held buttons do: motion with the left one is a drag, and with the right
    // one, alone or together with the left, it is ignored. Releases and lone modifiers do not
    // count either.
    const std::vector<Row> rows = {
        {"key", {Event::Type::KeyDown, 0, 0, false}, Input::KeyDown},
        {"shifted key", {Event::Type::KeyDown, 0, SHIFT, false}, Input::KeyDown},
        {"lone modifier", {Event::Type::KeyDown, 0, 0, true}, std::nullopt},
        {"key release", {Event::Type::KeyUp, 0, 0, false}, std::nullopt},
        {"left press", {Event::Type::ButtonDown, 1, 0, false}, Input::LeftDown},
        {"middle press", {Event::Type::ButtonDown, 2, 0, false}, std::nullopt},
        {"right press", {Event::Type::ButtonDown, 3, 0, false}, Input::RightDown},
        {"scroll up", {Event::Type::ButtonDown, 4, 0, false}, Input::Scroll},
        {"scroll right", {Event::Type::ButtonDown, 7, 0, false}, Input::Scroll},
        {"back button", {Event::Type::ButtonDown, 8, 0, false}, std::nullopt},
        {"release", {Event::Type::ButtonUp, 1, BUTTON1, false}, std::nullopt},
        {"motion", {Event::Type::Motion, 0, SHIFT, false}, Input::Moved},
        {"left drag", {Event::Type::Motion, 0, BUTTON1, false}, Input::LeftDragged},
        {"right drag", {Event::Type::Motion, 0, BUTTON3, false}, std::nullopt},
        {"both held", {Event::Type::Motion, 0, BUTTON1 | BUTTON3, false}, std::nullopt},
        {"other", {Event::Type::Other, 0, 0, false}, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(screensaver::watched(row.event), row.input) << row.name;
}

TEST_F(Screensaver, FocusToAnotherProgramStopsItBetweenOursNot) {
    screensaver::start(app_, windows_);
    // Focus went from one of our windows to another of ours, so it stays up.
    windows_.focused = true;
    screensaver::focus_lost(app_, windows_);
    EXPECT_TRUE(showing(app_));
    windows_.focused = false;
    screensaver::focus_lost(app_, windows_);
    EXPECT_FALSE(showing(app_));
    // Stopping again does nothing.
    const std::size_t steps = windows_.log.size();
    // The log records enters as well as leaves, so an unchanged length proves that no window was
    // touched.
    screensaver::stop(app_, windows_);
    screensaver::focus_lost(app_, windows_);
    EXPECT_EQ(windows_.log.size(), steps);
}

} // namespace
} // namespace quorel_desktop_lib
