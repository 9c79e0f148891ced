/*
 * Tests how the program decides that a wallpaper window is hidden: first the rectangle and
 * window-list arithmetic alone, then the running checks against a scripted desktop. A watch or
 * check() reads the front window and the samples from FakeDesktop, and the verdicts come back
 * through FakeApp::run_on_main_thread() into a queue. The fixture runs that queue by hand, so a
 * test chooses when and in what order verdicts arrive. The fake clock moves only in advance() and
 * front(). Globals such as LATEST, SHARED and FRONT_APP outlive a single test, which is why set-up
 * resets some and tear-down ends the watches and drains the queue.
 */
#include "quorel_desktop_lib/occlusion.hpp"

#include "quorel_desktop_lib/clicks.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::platform::linux::occlusion {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Rect::subtract

TEST(RectSubtract, SharingAnEdgeLeavesTheFirstUnchanged) {
    const Rect first{0, 0, 10, 10};
    // The first ends at x = 10 where the other begins, so the overlap has no width. The result
    // must be the original rectangle, not pieces of it.
    EXPECT_EQ(first.subtract({10, 0, 5, 10}), std::vector<Rect>{first});
    EXPECT_EQ(first.subtract({0, 10, 10, 5}), std::vector<Rect>{first});
    // No overlap keeps even an empty rectangle as it is.
    const Rect empty{0, 0, 0, 5};
    EXPECT_EQ(empty.subtract({20, 20, 1, 1}), std::vector<Rect>{empty});
}

TEST(RectSubtract, InsideTheOtherLeavesNothing) {
    // The second case has equal rectangles: touching all four edges still counts as lying inside.
    EXPECT_TRUE((Rect{2, 2, 3, 3}.subtract({0, 0, 10, 10}).empty()));
    EXPECT_TRUE((Rect{0, 0, 10, 10}.subtract({0, 0, 10, 10}).empty()));
}

TEST(RectSubtract, AHoleGivesAboveBelowLeftRight) {
    // The hole spans x 3 to 6 and y 2 to 5. Above and below keep the full width, while left and
    // right get only the hole's height, so no pieces overlap: 20 + 50 + 9 + 12 = 91, which is 100
    // less the hole's 9. The order of the pieces is part of the expectation.
    const std::vector<Rect> expected{{0, 0, 10, 2}, {0, 5, 10, 5}, {0, 2, 3, 3}, {6, 2, 4, 3}};
    EXPECT_EQ((Rect{0, 0, 10, 10}.subtract({3, 2, 3, 3})), expected);
}

TEST(RectSubtract, ANaNOperandTakesTheOther) {
    // The other's left edge is not a number: the overlap starts at our own.
    const std::vector<Rect> expected{{0, 5, 10, 5}};
    // The other's right edge, NaN + 20, is not a number either, so the overlap also ends at our
    // own edge. It is 0 to 10 by 0 to 5, and the lower half remains.
    EXPECT_EQ((Rect{0, 0, 10, 10}.subtract({NaN, 0, 20, 5})), expected);
}

// covered_by

TEST(CoveredBy, FivePercentVisibleIsCoveredALittleMoreIsNot) {
    const Rect rect{0, 0, 100, 100};
    // 0.050000000000000044 of the area is the limit: 500.00000000000045.
    const double limit = 10000 * (1 - 0.95);
    EXPECT_EQ(limit, 10000 * 0.050000000000000044);
    const double kept = limit / 100; // a strip of that height stays visible
    // The visible strip has about the limit's own area, so reaching the limit still counts as
    // covered.
    EXPECT_TRUE(covered_by(rect, std::vector<Rect>{{0, kept, 100, 100 - kept}}));
    EXPECT_TRUE(covered_by(rect, std::vector<Rect>{{0, 5, 100, 95}}));
    // Here 5.001 * 100 = 500.1 stays visible, just over the limit.
    EXPECT_FALSE(covered_by(rect, std::vector<Rect>{{0, 5.001, 100, 94.999}}));
}

TEST(CoveredBy, TwoHalvesCover) {
    // Neither half is enough alone: one leaves 2500 of 5000 visible. The rectangles have to be
    // taken away one after the other from what is left.
    EXPECT_TRUE(covered_by({0, 0, 100, 50}, std::vector<Rect>{{0, 0, 50, 50}, {50, 0, 50, 50}}));
    EXPECT_FALSE(covered_by({0, 0, 100, 50}, std::vector<Rect>{{0, 0, 50, 50}}));
}

TEST(CoveredBy, AnEmptyRectangleIsNeverCovered) {
    // With no area, nothing would be left visible and a plain comparison with the limit would say
    // covered. Zero and negative widths must both be ruled out first.
    EXPECT_FALSE(covered_by({0, 0, 0, 10}, std::vector<Rect>{{-5, -5, 50, 50}}));
    EXPECT_FALSE(covered_by({0, 0, -4, 10}, std::vector<Rect>{{-5, -5, 50, 50}}));
}

TEST(Obstacles, TranslucentNegativeAndDockLevelWindowsNeverCover) {
    const Rect whole{0, 0, 1920, 1080};
    const Rect desktop{0, 0, 1920, 1080};
    struct Row {
        ListedWindow window;
        bool covers;
    };
    // The rows sit on both sides of each limit: alpha 0.99 still covers and 0.98 does not, and a
    // layer has to be at least 0 and below DOCK_LEVEL.
    const std::vector<Row> rows{
        {{.layer = 0, .alpha = 1, .bounds = whole}, true},
        {{.layer = 0, .alpha = 0.99, .bounds = whole}, true},
        {{.layer = 0, .alpha = 0.98, .bounds = whole}, false},
        {{.layer = -1, .alpha = 1, .bounds = whole}, false},
        {{.layer = DOCK_LEVEL, .alpha = 1, .bounds = whole}, false},
        {{.layer = DOCK_LEVEL - 1, .alpha = 1, .bounds = whole}, true},
    };
    for (const Row& row : rows) {
        // Each row is tried alone against one desktop of the same size, so the verdict depends on
        // that window's layer and alpha only.
        const std::vector<std::optional<Rect>> rects{desktop};
        EXPECT_EQ(desktops_covered(rects, obstacles(std::vector<ListedWindow>{row.window})),
                  std::vector<Verdict>{row.covers})
            << "layer " << row.window.layer << " alpha " << row.window.alpha;
    }
}

// The window list from the top-level windows, front to back.

TEST(WindowList, TakesShownDrawingWindowsAndOpaqueDesktopsEachAboveTheWallpapersBelowIt) {
    const Rect whole{0, 0, 1920, 1080};
    using Kind = TopWindow::Kind;
    // The order carries meaning: an entry before one of ours lies above it. Windows 1 to 6 are
    // therefore above both 100 and 101, and window 7 only above 101.
    const std::vector<TopWindow> tops{
        {.kind = Kind::OverrideRedirect, .window = 1, .shown = true, .input_only = true, .bounds = whole},
        {.kind = Kind::OverrideRedirect, .window = 2, .shown = true, .argb = true, .alpha = 0.5, .bounds = whole},
        {.kind = Kind::Client, .window = 3, .shown = true, .desktop = true, .argb = true, .bounds = whole},
        {.kind = Kind::Client, .window = 4, .shown = true, .desktop = true, .bounds = whole},
        {.kind = Kind::Client, .window = 5, .shown = true, .dock = true, .bounds = {0, 0, 1920, 30}},
        {.kind = Kind::Client, .window = 6, .shown = false, .bounds = whole},
        {.kind = Kind::Ours, .window = 100},
        {.kind = Kind::Client, .window = 7, .shown = true, .argb = true, .bounds = {10, 10, 50, 50}},
        {.kind = Kind::Ours, .window = 101},
    };
    // 102 has no entry in `tops`, so nothing is known of its place, and it is expected in the
    // `above` list of every window checked for it below.
    const std::vector<std::uint64_t> ours{100, 101, 102};
    const std::vector<ListedWindow> found = listed(tops, ours);
    // Windows 2, 4, 5 and 7 remain. Window 1 only takes input, 3 is a desktop window with an alpha
    // channel, 6 is not shown, and our own are never obstacles.
    ASSERT_EQ(found.size(), 4U);
    // A window no window manager handles counts like any other.
    EXPECT_EQ(found[0].layer, NORMAL_LEVEL);
    // A translucent window is still listed with its alpha; leaving it out as cover is the job of
    // obstacles().
    EXPECT_EQ(found[0].alpha, 0.5);
    EXPECT_EQ(found[0].above, (std::vector<std::uint64_t>{100, 101, 102}));
    // Only the opaque desktop window, as an ordinary one.
    EXPECT_EQ(found[1].layer, NORMAL_LEVEL);
    EXPECT_EQ(found[1].bounds, whole);
    EXPECT_EQ(found[2].layer, DOCK_LEVEL);
    // Below the first of ours: above the second and the one never placed.
    EXPECT_EQ(found[3].bounds, (Rect{10, 10, 50, 50}));
    EXPECT_EQ(found[3].above, (std::vector<std::uint64_t>{101, 102}));
}

TEST(Obstacles, OnlyWhatLiesAboveAWallpaperWindowHidesIt) {
    const Rect whole{0, 0, 1920, 1080};
    const std::vector<ListedWindow> windows{
        {.layer = NORMAL_LEVEL, .alpha = 1, .bounds = whole, .overlay = false, .above = std::vector<std::uint64_t>{7}},
    };
    // The only window lies above wallpaper 7, so for wallpaper 5 it is no obstacle although it
    // fills the screen.
    EXPECT_TRUE(obstacles(windows, 5).opaque.empty());
    EXPECT_EQ(obstacles(windows, 7).opaque.size(), 1U);
    EXPECT_EQ(obstacles(windows, 0).opaque.size(), 1U) << "an unknown window may be hidden by any";
    // Without an `above` list the window's place is unknown, and it counts against every wallpaper
    // window.
    const std::vector<ListedWindow> anywhere{{.layer = NORMAL_LEVEL, .alpha = 1, .bounds = whole}};
    EXPECT_EQ(obstacles(anywhere, 5).opaque.size(), 1U);
}

TEST(DesktopsCovered, NoRectangleIsUncoveredAndAWholeOverlayUndecided) {
    // The first desktop has no known rectangle. Its verdict is a plain false in both calls, never
    // undecided.
    const std::vector<std::optional<Rect>> rects{std::nullopt, Rect{0, 0, 100, 100}};
    Obstacles found;
    found.opaque.push_back({0, 0, 100, 100});
    EXPECT_EQ(desktops_covered(rects, found), (std::vector<Verdict>{false, true}));
    // The opaque window still covers the desktop, yet the overlay turns the verdict from true to
    // undecided, so overlays outweigh opaque cover.
    found.overlays.push_back({0, 0, 100, 100});
    EXPECT_EQ(desktops_covered(rects, found), (std::vector<Verdict>{false, std::nullopt}));
}

// The checks, around a fake desktop and application.

struct FakeDesktop final : Platform {
    double time = 0; // seconds since the test began
    // An hour past the clock's epoch, so that instants a little before now(), such as a click two
    // seconds ago, are not negative.
    Clock::time_point origin = Clock::time_point() + 1h;
    // By timer id: the time it is due, in seconds of `time`, and what to call then.
    std::map<std::uint64_t, std::pair<double, std::function<void()>>> timers;
    std::uint64_t next_timer = 1;
    std::function<void()> activity;
    bool activity_running = false;
    bool mouse_up = true; // button releases can be watched
    std::vector<std::uint64_t> watching;
    Front front_window{.kind = Front::Kind::Other, .app = "org.example.Editor"};
    // By watch id. Tests fill in the entry for NEXT_ID before they create the watch, because
    // creating it already runs a check.
    std::map<std::uint64_t, Sample> samples;
    // How long front() seems to take. It is added to the fake clock, so a slow check needs no real
    // waiting.
    std::chrono::nanoseconds front_takes{0};
    std::vector<ListedWindow> windows;
    // Counts the calls of front(), which tests read as the number of checks run.
    int checks = 0;
    std::vector<double> check_times;

    // The result speaks only of button releases; the rest of the activity watching runs even when
    // it is false.
    bool start_activity(std::function<void()> on_activity) override {
        activity = std::move(on_activity);
        activity_running = true;
        return mouse_up;
    }
    void stop_activity() override { activity_running = false; }
    void watch(std::uint64_t id, const std::optional<framework::Window>&) override { watching.push_back(id); }
    void forget(std::uint64_t id) override { std::erase(watching, id); }
    Front front() override {
        ++checks;
        // Noted before the clock moves on, so this is the start of the check and not its end.
        check_times.push_back(time);
        time += std::chrono::duration<double>(front_takes).count();
        return front_window;
    }
    Sample sample(const Watched& watched) override {
        // An id no test prepared gets a default sample here. The id is set afterwards because
        // tests leave it at 0.
        Sample sample = samples[watched.id];
        sample.id = watched.id;
        return sample;
    }
    std::uint64_t start_timer(double seconds, std::function<void()> fire) override {
        timers[next_timer] = {time + seconds, std::move(fire)};
        return next_timer++;
    }
    // Erasing an id that has already fired does nothing, so a late cancel is harmless.
    void cancel_timer(std::uint64_t timer) override { timers.erase(timer); }
    Clock::time_point now() override {
        return origin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(time));
    }
    // The ids are ignored: tests write the `above` lists into `windows` themselves.
    std::optional<std::vector<ListedWindow>> list_windows(std::span<const std::uint64_t>) const override {
        return windows;
    }

    // Moves the clock to `until`, firing the timers due on the way.
    void advance(double until) {
        // Looks for the earliest due timer afresh each round, because a callback may start or
        // cancel timers. Of two due at the same time, the one started first fires first, since ids
        // rise and the comparison is strict.
        for (;;) {
            auto next = timers.end();
            for (auto at = timers.begin(); at != timers.end(); ++at) {
                if (at->second.first <= until && (next == timers.end() || at->second.first < next->second.first)) {
                    next = at;
                }
            }
            if (next == timers.end()) break;
            // The clock stands at the due time while the callback runs, so a timer started there
            // counts from it: a recheck fired at 1.7 puts the next at 3.7, even on the way to 10.
            time = next->second.first;
            // Moved out and erased before the call, because the callback may change `timers` and
            // would otherwise pull away the function that is running.
            std::function<void()> fire = std::move(next->second.second);
            timers.erase(next);
            fire();
        }
        time = until;
    }
};

// The test's thread is the main thread: work handed back waits in a queue.
class FakeApp final : public system::Application {
public:
    // Held through a shared pointer so that a copy() of the application hands its work to the same
    // queue the test reads.
    struct State {
        system::ConditionsState conditions;
        system::Displays displays;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<framework::Work> queue;
    };
    explicit FakeApp(std::shared_ptr<State> state) : state_(std::move(state)) {}

    system::ConditionsState& conditions() const override { return state_->conditions; }
    system::Displays& displays() const override { return state_->displays; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    bool run_on_main_thread(framework::Work work) const override {
        // Work may be handed back from a worker thread while the test waits in take(), so the
        // queue is touched only under this lock.
        const std::lock_guard lock(state_->mutex);
        state_->queue.push_back(std::move(work));
        state_->changed.notify_all();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return std::make_shared<FakeApp>(state_); }

private:
    std::shared_ptr<State> state_;
};

struct Reported {
    std::string label;
    system::Condition kind;
    bool on;
    // Lets a test compare whole lists of reports, order included.
    bool operator==(const Reported&) const = default;
};

// GoogleTest finds this by its name and argument types, and prints readable reports when an
// expectation does not hold.
void PrintTo(const Reported& report, std::ostream* out) {
    *out << report.label << " " << static_cast<int>(report.kind) << " " << report.on;
}

// Holds the watches and collects their reports. A test that takes work with take() instead of
// drain_all() must set workers_seen_ to LATEST afterwards, or tear-down waits for pieces that are
// already gone.
class Checks : public ::testing::Test {
protected:
    void SetUp() override {
        desktop_ = std::make_shared<FakeDesktop>();
        set_platform(desktop_);
        // These globals keep the values of the test before, and the front program tests depend on
        // them.
        FRONT_APP.clear();
        clicks::FINDER_ON_DESKTOP = true;
        clicks::LAST_DESKTOP_CLICK.reset();
    }
    void TearDown() override {
        // The order matters: end the watches, then wait for work still on its way, and only then
        // take the desktop away, so that no verdict of this test turns up in the next.
        watches_.clear();
        drain_all();
        set_platform(nullptr);
    }

    std::unique_ptr<Occlusion> watch(const std::string& label) {
        // The report callback points back to the fixture, so it must not run once the fixture is
        // gone.
        return watch_occlusion(app_, std::nullopt, label,
                               [this, label](system::Condition kind, bool on) { reports_.push_back({label, kind, on}); });
    }

    // Waits for `count` pieces of work handed back; takes them.
    std::vector<framework::Work> take(std::size_t count) {
        std::unique_lock lock(state_->mutex);
        // The condition is tested before waiting, so work queued earlier is not missed. After 60
        // seconds the wait gives up and the result may hold fewer than `count` pieces; it may also
        // hold more, since the whole queue is emptied.
        state_->changed.wait_for(lock, 60s, [&] { return state_->queue.size() >= count; });
        std::vector<framework::Work> taken;
        while (!state_->queue.empty()) {
            taken.push_back(std::move(state_->queue.front()));
            state_->queue.pop_front();
        }
        return taken;
    }

    // Runs the verdicts of every worker started so far, in order.
    void drain_all() {
        // LATEST rises with each worker started and each hands back one piece, so the difference
        // is the number still to come. One take may bring several, hence the count by size.
        while (workers_seen_ < LATEST) {
            std::vector<framework::Work> work = take(1);
            for (framework::Work& piece : work) piece();
            workers_seen_ += work.size();
        }
    }

    // The last Covered reported for `label`.
    std::optional<bool> last_covered(const std::string& label) const {
        // Stays empty when nothing was reported, which is different from a reported false.
        std::optional<bool> last;
        for (const Reported& report : reports_) {
            if (report.kind == system::Condition::Covered && report.label == label) last = report.on;
        }
        return last;
    }

    std::vector<Reported> covered_reports() const {
        std::vector<Reported> only;
        for (const Reported& report : reports_) {
            if (report.kind == system::Condition::Covered) only.push_back(report);
        }
        return only;
    }

    std::shared_ptr<FakeApp::State> state_ = std::make_shared<FakeApp::State>();
    std::shared_ptr<const system::Application> app_ = std::make_shared<FakeApp>(state_);
    std::shared_ptr<FakeDesktop> desktop_;
    std::vector<Reported> reports_;
    std::vector<std::unique_ptr<Occlusion>> watches_;
    // Starts at the present LATEST, not at 0, because the counter runs on from test to test.
    std::uint64_t workers_seen_ = LATEST;
};

TEST_F(Checks, ActivityAtZeroAndHalfASecondChecksAtZeroAndAfterBothRechecks) {
    watches_.push_back(watch("wallpaper-0"));
    // Creating the watch has already run a check; only those caused by activity are of interest.
    desktop_->check_times.clear();
    desktop_->activity();
    desktop_->advance(0.5);
    // The first recheck is still waiting, due at 0.7. This activity runs no check but moves it to
    // 0.5 + 0.7 = 1.2, and the second follows two seconds later at 3.2.
    desktop_->activity();
    desktop_->advance(10);
    ASSERT_EQ(desktop_->check_times.size(), 3U);
    EXPECT_DOUBLE_EQ(desktop_->check_times[0], 0);
    EXPECT_DOUBLE_EQ(desktop_->check_times[1], 1.2);
    EXPECT_DOUBLE_EQ(desktop_->check_times[2], 3.2);
    EXPECT_TRUE(desktop_->timers.empty());
    EXPECT_EQ(SHARED->rechecks->stage, 0);
}

TEST_F(Checks, ActivityWhileTheSecondRecheckWaitsChecksAtOnce) {
    watches_.push_back(watch("wallpaper-0"));
    desktop_->check_times.clear();
    desktop_->activity();
    desktop_->advance(1.0); // the first recheck ran at 0.7
    // The second recheck was due at 2.7. Activity in this stage checks at once and starts the
    // sequence again: 1.0, then 1.7 and 3.7.
    desktop_->activity();
    desktop_->advance(10);
    EXPECT_EQ(desktop_->check_times, (std::vector<double>{0, 0.7, 1.0, 1.7, 3.7}));
}

TEST_F(Checks, EndingTheLastWatchRemovesEverythingAndALateTimerDoesNothing) {
    watches_.push_back(watch("wallpaper-0"));
    watches_.push_back(watch("wallpaper-1"));
    desktop_->activity();
    ASSERT_EQ(desktop_->timers.size(), 1U);
    // A copy of the callback plays a timer that had already gone off when it was cancelled.
    std::function<void()> late = desktop_->timers.begin()->second.second;
    watches_.pop_back();
    // One watch is left, so the shared parts must still be there; only the last one takes them
    // down.
    EXPECT_TRUE(desktop_->activity_running);
    EXPECT_TRUE(SHARED.has_value());
    watches_.clear();
    EXPECT_FALSE(desktop_->activity_running);
    EXPECT_FALSE(SHARED.has_value());
    EXPECT_TRUE(desktop_->timers.empty());
    EXPECT_TRUE(desktop_->watching.empty());
    EXPECT_TRUE(WATCHED.empty());
    const int checks = desktop_->checks;
    // SHARED is empty by now. The callback has to notice that and return without a check.
    late();
    EXPECT_EQ(desktop_->checks, checks);
}

TEST_F(Checks, AnOlderGenerationIsDroppedEvenWhenItComesFirst) {
    desktop_->windows = {{.layer = 0, .alpha = 1, .bounds = {0, 0, 100, 100}}};
    // NEXT_ID is the id the next watch will get, so the sample is ready for the check made on
    // creation.
    desktop_->samples[NEXT_ID] = {.id = 0, .occluded = false, .rect = Rect{0, 0, 100, 100}};
    watches_.push_back(watch("wallpaper-0"));
    // Taken but not run: this verdict says covered, while the one after the window list is cleared
    // says uncovered.
    std::vector<framework::Work> first = take(1);
    desktop_->windows.clear();
    check(app_);
    std::vector<framework::Work> second = take(1);
    ASSERT_EQ(first.size() + second.size(), 2U);
    // The newer verdict runs first. The older one then arrives behind it and must be dropped, or
    // the wallpaper would end up covered by a window that is gone.
    second.front()();
    first.front()();
    workers_seen_ = LATEST;
    EXPECT_EQ(covered_reports(), (std::vector<Reported>{{"wallpaper-0", system::Condition::Covered, false}}));
}

TEST_F(Checks, AWindowDroppedDuringItsCheckLosesOnlyItsOwnVerdict) {
    // 200 wide, so it covers both wallpapers, which lie side by side at x 0 to 100 and 100 to 200.
    desktop_->windows = {{.layer = 0, .alpha = 1, .bounds = {0, 0, 200, 100}}};
    desktop_->samples[NEXT_ID] = {.id = 0, .occluded = false, .rect = Rect{0, 0, 100, 100}};
    desktop_->samples[NEXT_ID + 1] = {.id = 0, .occluded = false, .rect = Rect{100, 0, 100, 100}};
    watches_.push_back(watch("wallpaper-0"));
    drain_all();
    reports_.clear();
    watches_.push_back(watch("wallpaper-1")); // checks both
    std::vector<framework::Work> verdicts = take(1);
    // The first watch ends between the check and its verdicts. The same piece of work carries the
    // verdict for the second, which must still be delivered.
    watches_.erase(watches_.begin());
    for (framework::Work& piece : verdicts) piece();
    workers_seen_ = LATEST;
    EXPECT_EQ(covered_reports(), (std::vector<Reported>{{"wallpaper-1", system::Condition::Covered, true}}));
}

TEST_F(Checks, EachWallpaperWindowIsHiddenOnlyByWhatLiesAboveIt) {
    desktop_->samples[NEXT_ID] = {.id = 0, .occluded = false, .rect = Rect{0, 0, 100, 100}, .window = 11};
    desktop_->samples[NEXT_ID + 1] = {.id = 0, .occluded = false, .rect = Rect{0, 0, 100, 100}, .window = 12};
    // Both wallpapers have the same rectangle and differ only in their window number. The window
    // lies above 12 alone, so only that one is hidden.
    desktop_->windows = {{.layer = NORMAL_LEVEL,
                          .alpha = 1,
                          .bounds = {0, 0, 100, 100},
                          .overlay = false,
                          .above = std::vector<std::uint64_t>{12}}};
    watches_.push_back(watch("wallpaper-0"));
    watches_.push_back(watch("wallpaper-1"));
    drain_all();
    EXPECT_EQ(last_covered("wallpaper-0"), false);
    EXPECT_EQ(last_covered("wallpaper-1"), true);
}

TEST_F(Checks, WithoutButtonReleasesTheMouseUpMonitorIsSaidToBeMissingOnce) {
    desktop_->mouse_up = false;
    ::testing::internal::CaptureStderr();
    watches_.push_back(watch("wallpaper-0"));
    watches_.push_back(watch("wallpaper-1"));
    // The second watch joins the activity already running, so it does not repeat the message.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to install the mouse-up monitor\n");
    EXPECT_TRUE(desktop_->activity_running);
}

TEST_F(Checks, TheWindowServersHiddenStateDecidesWhereTheListFindsNoCover) {
    // The window list is empty here, so Covered can only come from the sample's own hidden state.
    desktop_->samples[NEXT_ID] = {.id = 0, .occluded = true, .rect = Rect{0, 0, 100, 100}};
    watches_.push_back(watch("wallpaper-0"));
    drain_all();
    EXPECT_EQ(covered_reports(), (std::vector<Reported>{{"wallpaper-0", system::Condition::Covered, true}}));
}

TEST_F(Checks, AsleepLockedOrInactiveChecksNothing) {
    watches_.push_back(watch("wallpaper-0"));
    drain_all();
    for (const system::Condition kind :
         {system::Condition::DisplaysAsleep, system::Condition::ScreenLocked, system::Condition::SessionInactive}) {
        // Each condition is switched off again before the next, so each one has to stop the checks
        // by itself.
        system::report_display(*app_, system::APP_LABEL, kind, true);
        const std::uint64_t latest = LATEST;
        const int checks = desktop_->checks;
        check(app_);
        // An unchanged LATEST means no worker was started, and an unchanged `checks` that not even
        // the front window was asked for.
        EXPECT_EQ(LATEST, latest);
        EXPECT_EQ(desktop_->checks, checks);
        system::report_display(*app_, system::APP_LABEL, kind, false);
    }
}

TEST_F(Checks, NoWatchedWindowChecksNothing) {
    const std::uint64_t latest = LATEST;
    check(app_);
    EXPECT_EQ(LATEST, latest);
    EXPECT_EQ(desktop_->checks, 0);
}

TEST_F(Checks, ReportsOnlyChangesAndTheFirstValues) {
    desktop_->samples[NEXT_ID] = {.id = 0, .occluded = false, .rect = Rect{0, 0, 100, 100}};
    watches_.push_back(watch("wallpaper-0"));
    drain_all();
    check(app_);
    drain_all();
    // The first check reports both values, even the false one. The second finds the same and adds
    // nothing. The front program comes first because it is settled before the worker's verdict is
    // run.
    EXPECT_EQ(reports_, (std::vector<Reported>{{"wallpaper-0", system::Condition::OtherAppInFront, true},
                                               {"wallpaper-0", system::Condition::Covered, false}}));
}

TEST_F(Checks, AMainThreadPartOfEightMillisecondsIsLogged) {
    // The limit is inclusive: one nanosecond less gives no line, and exactly 8 ms does. The figure
    // is shown with one decimal, so 12.345678 becomes 12.3.
    EXPECT_EQ(slow_line(7999999ns), std::nullopt);
    EXPECT_EQ(slow_line(8000000ns), "slow: coverage check took 8.0 ms on the main thread");
    EXPECT_EQ(slow_line(12345678ns), "slow: coverage check took 12.3 ms on the main thread");
    desktop_->front_takes = 9ms;
    ::testing::internal::CaptureStderr();
    watches_.push_back(watch("wallpaper-0"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "slow: coverage check took 9.0 ms on the main thread\n");
}

// The program in front.

TEST_F(Checks, WithNoDesktopClickTheDesktopCountsAsAnotherProgram) {
    const Clock::time_point now = desktop_->now();
    for (const Front::Kind kind : {Front::Kind::Nothing, Front::Kind::Desktop}) {
        // Set back each round, so that both kinds have to show that they put DESKTOP_APP in its
        // place.
        FRONT_APP = "org.example.Editor";
        EXPECT_TRUE(other_app_in_front({.kind = kind, .app = "Pcmanfm"}, now));
        EXPECT_EQ(FRONT_APP, DESKTOP_APP);
    }
}

TEST_F(Checks, WithinTwoSecondsOfADesktopClickTheDesktopDoesNotCount) {
    const Clock::time_point now = desktop_->now();
    struct Row {
        std::chrono::milliseconds ago;
        bool other;
    };
    // The two seconds exclude their end: 1999 ms still belongs to the click and 2000 ms no longer
    // does.
    for (const Row& row : {Row{0ms, false}, Row{1999ms, false}, Row{2000ms, true}}) {
        // Another program must be in front before each row, because the click's age matters only
        // when the desktop newly comes to the front.
        FRONT_APP = "org.example.Editor";
        clicks::LAST_DESKTOP_CLICK = now - row.ago;
        EXPECT_EQ(other_app_in_front({.kind = Front::Kind::Desktop, .app = ""}, now), row.other)
            << row.ago.count() << " ms";
    }
    // While the desktop stays in front, the click monitor decides.
    clicks::LAST_DESKTOP_CLICK = now;
    FRONT_APP = "org.example.Editor";
    EXPECT_FALSE(other_app_in_front({.kind = Front::Kind::Nothing, .app = ""}, now));
    clicks::FINDER_ON_DESKTOP = false;
    EXPECT_TRUE(other_app_in_front({.kind = Front::Kind::Nothing, .app = ""}, now + 1min));
}

TEST_F(Checks, OurOwnWindowInFrontLeavesTheFrontProgramAsItWas) {
    FRONT_APP = "org.example.Editor";
    // Our own window is neither another program nor a change of the front program, so the stored
    // name stays.
    EXPECT_FALSE(other_app_in_front({.kind = Front::Kind::Ours, .app = "com.kelvro.quorel"}, desktop_->now()));
    EXPECT_EQ(FRONT_APP, "org.example.Editor");
    EXPECT_TRUE(other_app_in_front({.kind = Front::Kind::Other, .app = "Gimp"}, desktop_->now()));
    EXPECT_EQ(FRONT_APP, "Gimp");
    // An empty name does not count as another program, yet it is stored and replaces the name
    // before it.
    EXPECT_FALSE(other_app_in_front({.kind = Front::Kind::Other, .app = ""}, desktop_->now()));
    EXPECT_EQ(FRONT_APP, "");
}

} // namespace
} // namespace quorel_desktop_lib::platform::linux::occlusion
