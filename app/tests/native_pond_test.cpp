/*
 * Checks the order in which ponds and wallpaper records are torn down, and which pause decisions a
 * pond writes to standard error. The counting classes append to a log owned by the test when they
 * are shut down or destroyed, so the order of events can be read back from it. The lists of ponds
 * and wallpapers are global, so the tests that fill them also empty them through release and
 * end_all.
 */
#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/native_pond.hpp"

#include "conditions_app.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib {
namespace {

using Log = std::vector<std::string>;

class CountingEngine final : public native_pond::Engine {
public:
    CountingEngine(Log& log, int index) : log_(log), index_(index) {}
    // Writes through the reference on destruction, so the log must outlive the engine. The test
    // meets this by releasing the ponds before its log goes out of scope.
    ~CountingEngine() override { log_.push_back("dropped " + std::to_string(index_)); }
    void shutdown() override { log_.push_back("shut down " + std::to_string(index_)); }
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}

private:
    Log& log_;
    int index_;
};

// Its destruction is the only event it records, so an "ended" line marks the moment a record lets
// go of its watch.
class CountingWatch final : public displays::WindowWatch {
public:
    CountingWatch(Log& log, int index) : log_(log), index_(index) {}
    ~CountingWatch() override { log_.push_back("ended " + std::to_string(index_)); }

private:
    Log& log_;
    int index_;
};

TEST(NativePond, ReleaseShutsEveryPondDownOnceInListOrder) {
    Log log;
    for (int index = 0; index < 3; ++index) {
        // The list ends up as the sole owner of the engine, so dropping the pond also destroys the
        // engine and writes its "dropped" line.
        native_pond::PONDS.write()->push_back({.runner = std::make_shared<CountingEngine>(log, index), .rain = {}, .displays = {}});
    }
    native_pond::release();
    // Every pond is shut down before any is dropped.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(Log(log.begin(), log.begin() + 3), (Log{"shut down 0", "shut down 1", "shut down 2"}));
    // Sorted first, because the order in which the ponds are destroyed is not part of what is
    // checked.
    Log drops(log.begin() + 3, log.end());
    std::ranges::sort(drops);
    EXPECT_EQ(drops, (Log{"dropped 0", "dropped 1", "dropped 2"}));
    EXPECT_TRUE(native_pond::PONDS.read()->empty());

    // The list is empty by now, so a second release adds no line.
    native_pond::release();
    EXPECT_EQ(log.size(), 6u);
}

// Keeps the reports it receives in order, so a test can look at the latest one.
class PausingEngine final : public native_pond::Engine {
public:
    void shutdown() override {}
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}
    void report(std::uint8_t reason, bool on) override { reports.emplace_back(reason, on); }
    std::vector<std::pair<std::uint8_t, bool>> reports;
};

// What `apply_seen` writes to the log, one decision after another.
TEST(NativePond, EachPauseAndResumeIsLoggedOnceWithItsReason) {
    fakes::ConditionsApp app;
    prefs::Prefs prefs;
    native_pond::Pond pond{
        .runner = std::make_shared<PausingEngine>(),
        .rain = std::nullopt,
        .displays = {{"wallpaper-0", native_pond::Screen{}}, {"wallpaper-1", native_pond::Screen{}}}};
    // Captures standard error around a single decision, so the returned text holds only what that
    // decision logged. State carried over from the decision before lives in the pond.
    const auto decide = [&] {
        ::testing::internal::CaptureStderr();
        pond.apply_seen(app, prefs);
        return ::testing::internal::GetCapturedStderr();
    };
    EXPECT_EQ(decide(), "") << "a pond that starts playing says nothing";
    system::report_display(app, system::APP_LABEL, system::Condition::ScreenLocked, true);
    EXPECT_EQ(decide(), "pond wallpaper-0,wallpaper-1: paused (screen locked)\n");
    // Nothing has changed since the last decision, so the pause is not logged again.
    EXPECT_EQ(decide(), "");
    prefs.paused = true;
    EXPECT_EQ(decide(), "") << "paused still, for another reason";
    system::report_display(app, system::APP_LABEL, system::Condition::ScreenLocked, false);
    prefs.paused = false;
    // The lock and the user's pause are lifted and the screensaver starts before the next
    // decision. The pond therefore goes from paused to playing in one step, and the line names the
    // screensaver as the reason.
    system::report_display(app, system::APP_LABEL, system::Condition::ScreensaverShowing, true);
    EXPECT_EQ(decide(), "pond wallpaper-0,wallpaper-1: resumed (screensaver)\n");
    // The pond played before and plays on without the screensaver, so only the reason changes and
    // nothing is logged.
    system::report_display(app, system::APP_LABEL, system::Condition::ScreensaverShowing, false);
    EXPECT_EQ(decide(), "");
    // The cast holds because this pond's runner was made as a PausingEngine above.
    EXPECT_EQ(static_cast<PausingEngine&>(*pond.runner).reports.back(), (std::pair<std::uint8_t, bool>{5, false}));

    // A pond that starts paused says so at once.
    prefs.pause_on_battery = true;
    system::report_display(app, system::APP_LABEL, system::Condition::OnBattery, true);
    // A new pond with no earlier decision behind it: its first one is logged because it is a
    // pause, while the first pond above began by playing and stayed silent.
    native_pond::Pond resting{.runner = std::make_shared<PausingEngine>(),
                              .rain = std::nullopt,
                              .displays = {{"wallpaper-2", native_pond::Screen{}}}};
    ::testing::internal::CaptureStderr();
    resting.apply_seen(app, prefs);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "pond wallpaper-2: paused (on battery)\n");
}

TEST(NativePond, ReleaseWithNoPondDoesNothing) {
    native_pond::release();
    EXPECT_TRUE(native_pond::PONDS.read()->empty());
}

TEST(Displays, EndAllEndsEveryRecordInListOrder) {
    Log log;
    for (int index = 0; index < 3; ++index) {
        // Only the first record has data_folder set, and all three must end alike.
        displays::WALLPAPERS.write()->push_back(
            {.occlusion = std::make_unique<CountingWatch>(log, index), .window = {}, .screen = {}, .data_folder = index == 0});
    }
    displays::end_all();
    // Compared without sorting, unlike the dropped ponds, so here the order of destruction itself
    // is part of the check.
    EXPECT_EQ(log, (Log{"ended 0", "ended 1", "ended 2"}));
    EXPECT_TRUE(displays::WALLPAPERS.read()->empty());
}

} // namespace
} // namespace quorel_desktop_lib
