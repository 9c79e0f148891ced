// Pausing and resuming a headless pond on the CPU driver, its runner's pause
// decision, the host timers and following the time of day, with the wall
// clock, the monotonic clock and the timer queue in the test's hands.

#include "pond_host/calendar.hpp"
#include "pond_host/host.hpp"
#include "pond_host/runner.hpp"
#include "pond_host/watching.hpp"

#include "gpu_support.hpp"
#include "temp_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace pond_host::host {
namespace {

using namespace std::chrono_literals;
using pond_sim::sim::Input;
using runner::Runner;

// Builds a headless host whose wall clock, monotonic clock and timer queue belong to the fixture,
// then drives it by hand. make creates the host and run puts a runner around it. Tests report
// pause reasons, move wall_ or monotonic_, and fire closures collected in armed_, since no timer
// runs by itself here. Results are read from the borrowed host, the captured stderr and the list
// of armed timers. A borrow must end before a timer is fired, because a busy host ignores its
// timers, and background saves are waited for before a test's folders go.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// An instant of the local day 10 March 2026.
std::chrono::system_clock::time_point local(int hour, int minute, double second = 0) {
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so 126 and 2 stand for March 2026.
    tm.tm_year = 126;
    tm.tm_mon = 2;
    tm.tm_mday = 10;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A negative value lets mktime work out whether daylight saving time applies, so the hour
    // given is the local hour in any time zone.
    tm.tm_isdst = -1;
    const std::time_t whole = std::mktime(&tm);
    // std::tm holds whole seconds only, so the fraction is added afterwards; 17:59:59.99 depends
    // on this.
    return std::chrono::system_clock::from_time_t(whole) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(second));
}

double seconds(std::chrono::nanoseconds d) { return std::chrono::duration<double>(d).count(); }

// Records what the runner asks of its link.
class FakeLink final : public runner::Link {
public:
    // Keeps a pointer to the test's vector, which must therefore outlive the runner that owns this
    // link.
    explicit FakeLink(std::vector<bool>& calls) : calls_(&calls) {}
    void set_paused(bool paused) override { calls_->push_back(paused); }

private:
    std::vector<bool>* calls_;
};

class PauseTest : public pond_render::testing::GpuTest {
protected:
    // A timer the host asked for, kept instead of started. An entry stays in the list after it has
    // fired, so later indices do not shift.
    struct Armed {
        std::chrono::nanoseconds delay;
        linux::dispatch::Closure closure;
    };

    // A headless host of 96 × 54 on the koi pond (or `scene`) with the
    // test's clocks and timer queue, seed 7.
    std::unique_ptr<Host> make(const std::function<void(pond_settings::prefs::Prefs&)>& edit = {},
                               startup::Overrides overrides = {}) {
        pond_settings::prefs::Prefs prefs;
        // A fixed theme follows no clock, so by default no slot timer joins the greeting check in
        // armed_. Tests of the time of day set "auto" through edit, which runs after this line.
        prefs.theme = "day";
        if (edit) edit(prefs);
        startup::Paths paths;
        // Files that write() puts into this folder take precedence over those of the shipped
        // library, which is how tests change a theme or add a scene.
        paths.user_library = user_.path();
        paths.library = QUOREL_LIBRARY_DIR;
        paths.data = data_.path();
        // Read when the host is made, so a test has to set the member before it calls make or run.
        paths.prefs_from_file = prefs_from_file_;
        auto start = startup::Startup::with(std::move(paths), prefs, overrides);
        if (!start) {
            // The fatal ASSERT macros need a function returning void, so the failure is recorded
            // here and callers check for the null result.
            ADD_FAILURE() << start.error();
            return nullptr;
        }
        HostOptions options;
        options.seed = 7;
        auto host = Host::create(std::nullopt, {96, 54}, std::move(*start), options);
        if (!host) {
            ADD_FAILURE() << host.error();
            return nullptr;
        }
        // Its pipelines are built in the background; the tests draw at once.
        pond_render::gpu::await_pipelines((*host)->gpu());
        (*host)->set_clocks({.wall = [this] { return wall_; },
                             .monotonic = [this] { return monotonic_; },
                             .after = [this](std::chrono::nanoseconds delay, linux::dispatch::Closure closure) {
                                 // Only stored, in arming order. The clocks are replaced before a
                                 // runner is created, so the greeting check armed by the runner is
                                 // caught here as entry 0.
                                 armed_.push_back({delay, std::move(closure)});
                             }});
        return std::move(*host);
    }

    // A runner without a link over `make`'s host.
    std::optional<Runner> run(const std::function<void(pond_settings::prefs::Prefs&)>& edit = {},
                              startup::Overrides overrides = {}) {
        auto host = make(edit, std::move(overrides));
        if (!host) return std::nullopt;
        // The link pointer is null. Without a link a reported pause takes effect within report
        // itself, with no fade and no frame callbacks, which most of the tests below rely on.
        return Runner::create(std::move(host), std::unique_ptr<runner::Link>());
    }

    // Runs the timer armed `index`-th (from 0), once.
    void fire(std::size_t index) {
        // The closure is moved out before the call because it may arm another timer, and the
        // push_back could reallocate armed_ under a closure still running inside it. The entry is
        // left moved-from, so an index can be fired only once.
        auto closure = std::move(armed_.at(index).closure);
        closure();
    }

    // The indices of the timers armed with `delay`, in arming order.
    std::vector<std::size_t> armed_with(std::chrono::nanoseconds delay) const {
        // Fired timers are counted too, so a test proves that nothing new was armed by finding the
        // same number before and after.
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < armed_.size(); ++i) {
            if (armed_[i].delay == delay) out.push_back(i);
        }
        return out;
    }

    void write(const std::filesystem::path& relative, const std::string& text) {
        // An ofstream does not create missing folders, so "themes" or "overrides" must exist
        // first.
        std::filesystem::create_directories((user_.path() / relative).parent_path());
        // The temporary stream is destroyed at the end of the statement, so the text is flushed
        // and the file closed before a reload reads it.
        std::ofstream(user_.path() / relative) << text;
    }

    static void settle(const Runner& runner) {
        // Borrows the host for the length of the statement. A test that still holds a borrow calls
        // the wait through that one instead.
        runner.inner().host()->borrow()->memory_store().wait_for_background_saves();
    }

    // Waits (100 ms at a time, at most 20 s) until the host's last frame is
    // on screen: a still frame asked for while one is in flight waits for it.
    static void finish(Host& host) {
        linux::layer::GpuWorkQueue queue(host.gpu());
        for (int wait = 0; wait < 200 && host.output().in_flight(); ++wait) host.output().show(queue, true);
    }

    std::chrono::system_clock::time_point wall_ = local(12, 0);
    // Starts well after the clock's epoch, so a test can also step to a reading before the first
    // save.
    std::chrono::steady_clock::time_point monotonic_ = std::chrono::steady_clock::time_point() + 1000h;
    std::vector<Armed> armed_;
    bool prefs_from_file_ = false; // reloads read "prefs.json" of the user library
    test_support::TempFolder data_;
    test_support::TempFolder user_;
};

// The line a save prints to stderr. It takes the count from the live simulation, so it has to be
// built before the count changes again.
std::string saved_line(const Host& host) {
    return "memory: saved (" + std::to_string(host.sim().school.change_count) + " change(s) so far)";
}

// With a link the pond needs further callbacks to fade, so the pause comes from a frame and not
// from the report. Going up, the first callback only sets the starting time and the next four add
// 0.375 / 1.5 = 0.25 each. Going down, three frames leave 0.25 and the fourth reaches 0. Both
// steps are exact in binary, which allows comparing with 1.0 and 0.0 directly.
TEST_F(PauseTest, APauseWithALinkFadesDownOverOneAndAHalfSecondsThenPauses) {
    std::vector<bool> link;
    auto host = make();
    ASSERT_NE(host, nullptr);
    const Runner runner = Runner::create(std::move(host), std::make_unique<FakeLink>(link));
    runner::HostCell& cell = *runner.inner().host();
    // Callbacks 0.375 s apart move the fade by a quarter each.
    double t = 0;
    for (int i = 0; i < 5; ++i, t += 0.375) ASSERT_TRUE(runner::frame(cell, t).has_value());
    EXPECT_EQ(cell.borrow()->clock().fade, 1.0);

    runner.report(5, true);
    // The link is told to keep running, not to pause: the fade needs more callbacks.
    EXPECT_EQ(link, (std::vector<bool>{false}));
    EXPECT_TRUE(cell.borrow()->fading_out());
    for (int i = 0; i < 3; ++i, t += 0.375) {
        ASSERT_TRUE(runner::frame(cell, t).has_value());
        EXPECT_FALSE(cell.borrow()->paused());
    }
    ::testing::internal::CaptureStderr();
    // The frame that brings the fade to 0 also pauses and saves, and returns no value.
    EXPECT_EQ(runner::frame(cell, t), std::nullopt);
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    const auto host_now = cell.borrow();
    EXPECT_TRUE(host_now->paused());
    EXPECT_EQ(host_now->clock().fade, 0.0);
    EXPECT_EQ(printed, std::vector<std::string>{saved_line(*host_now)});
    // host_now still holds the borrow, so the wait goes through it; settle would borrow the cell a
    // second time.
    host_now->memory_store().wait_for_background_saves();
}

TEST_F(PauseTest, APondReportedPausedAtOnceWaitsForItsFirstFrame) {
    std::vector<bool> link;
    auto host = make();
    ASSERT_NE(host, nullptr);
    const Runner runner = Runner::create(std::move(host), std::make_unique<FakeLink>(link));
    runner::HostCell& cell = *runner.inner().host();
    runner.report(5, true);
    // The fade is at 0 already, but nothing was drawn yet.
    EXPECT_FALSE(cell.borrow()->paused());
    EXPECT_EQ(link, (std::vector<bool>{false}));
    // One call both draws the first frame and pauses, so a pond that starts out covered still has
    // a picture to show.
    EXPECT_EQ(runner::frame(cell, 0.0), std::nullopt);
    EXPECT_TRUE(cell.borrow()->drawn_once());
    EXPECT_TRUE(cell.borrow()->paused());
    settle(runner);
}

// Frames finish on the GPU when the test says so.
class HeldQueue final : public linux::layer::WorkQueue {
public:
    void on_work_done(std::move_only_function<void()> done) override { pending_.push_back(std::move(done)); }
    // Polling finishes nothing here, so a frame stays in flight until complete is called for it.
    void poll(bool) override {}
    // Finishes the n-th frame (from 1).
    void complete(std::size_t n) { pending_.at(n - 1)(); }

private:
    // Callbacks stay in submission order and are not removed after they run, so the n-th frame
    // remains entry n - 1.
    std::vector<std::move_only_function<void()>> pending_;
};

// A pond whose frames finish when the test says so (`queue_`), paused right
// after its first frame, which the GPU is still drawing.
class HeldPauseTest : public PauseTest {
protected:
    void SetUp() override {
        PauseTest::SetUp();
        // A fatal failure or a skip in the base SetUp only leaves that function, so it has to be
        // checked here before the GPU is used.
        if (HasFatalFailure() || IsSkipped()) return;
        auto host = make();
        ASSERT_NE(host, nullptr);
        // Set before the first frame is drawn, so that the completion of that frame already waits
        // in queue_.
        host->set_work_queue(queue_);
        runner_.emplace(Runner::create(std::move(host), std::make_unique<FakeLink>(link_)));
        runner_->report(5, true);
        // No value means that this frame paused the pond, although its GPU work is still pending.
        ASSERT_EQ(runner::frame(cell(), 0.0), std::nullopt);
        ASSERT_TRUE(cell().borrow()->paused());
    }
    void TearDown() override {
        // runner_ is empty when SetUp returned early.
        if (runner_) settle(*runner_);
        PauseTest::TearDown();
    }
    runner::HostCell& cell() const { return *runner_->inner().host(); }

    // Members are destroyed in reverse order, so runner_ goes first, while the queue its host uses
    // and the vector its link writes to still exist. Keep runner_ last.
    HeldQueue queue_;
    std::vector<bool> link_;
    std::optional<Runner> runner_;
};

TEST_F(HeldPauseTest, AFrameStillDrawingWhenThePondPausesIsShownOnceItIsDone) {
    // Pausing armed one re-show, due 100 ms later.
    ASSERT_EQ(armed_with(100ms).size(), 1u);

    // The first frame is not done yet when the re-show comes: it looks again.
    fire(armed_with(100ms)[0]);
    EXPECT_EQ(cell().borrow()->output().shown(), 0u);
    ASSERT_EQ(armed_with(100ms).size(), 2u);
    queue_.complete(1);
    fire(armed_with(100ms)[1]);
    EXPECT_EQ(cell().borrow()->output().shown(), 1u);
    // Shown: nothing more to look for.
    EXPECT_EQ(armed_with(100ms).size(), 2u);
}

// A still frame asked for while the last frame is still in flight is not
// dropped: the re-show draws it once that frame is done.
TEST_F(HeldPauseTest, AStillFrameAskedForWhileAFrameIsDrawingIsDrawnOnceItIsDone) {
    cell().borrow()->set_rain(true); // shows a still frame
    // The count stays at 1: the still frame is not submitted on top of the one in flight, but left
    // to the re-show.
    EXPECT_EQ(cell().borrow()->output().submitted_count(), 1u);
    fire(armed_with(100ms).back()); // the first frame is not done: still due
    EXPECT_EQ(cell().borrow()->output().submitted_count(), 1u);
    queue_.complete(1);
    fire(armed_with(100ms).back());
    EXPECT_EQ(cell().borrow()->output().submitted_count(), 2u);
    queue_.complete(2);
    // Taken before the last re-show is fired, so an equal count afterwards means that it armed no
    // successor.
    const std::size_t armed = armed_with(100ms).size();
    fire(armed_with(100ms).back());
    EXPECT_EQ(cell().borrow()->output().shown(), 2u);
    // On screen: nothing more to look for.
    EXPECT_EQ(armed_with(100ms).size(), armed);
}

// Each reason is held on its own, and the pond is paused while at least one holds. The reports
// give {5}, {5}, {5, 4}, {4} and at last {}, so the host hears of one pause and one resume.
TEST_F(PauseTest, OnlyAChangeOfThePauseDecisionReachesTheHost) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    ::testing::internal::CaptureStderr();
    runner->report(5, true);
    runner->report(5, true);
    runner->report(4, true);
    runner->report(5, false);
    const auto printed = lines(::testing::internal::GetCapturedStderr());
    // The single line is the save made by the first report; a second pause reaching the host could
    // not be told from the flag alone.
    EXPECT_EQ(printed.size(), 1u);
    EXPECT_TRUE(cell.borrow()->paused());
    runner->report(4, false);
    EXPECT_FALSE(cell.borrow()->paused());
    EXPECT_FALSE(runner->inner().paused());
    settle(*runner);
}

// Reason 0 counts only while the gate, taken from pause_when_covered, is on. Reason 5 in the other
// tests pauses without regard to it.
TEST_F(PauseTest, ReasonZeroPausesOnlyWhileTheGateIsOn) {
    const auto runner = run([](auto& prefs) { prefs.pause_when_covered = false; });
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    runner->report(0, true);
    EXPECT_FALSE(cell.borrow()->paused());
    runner->inner().set_gate(true);
    // The report made while the gate was off was kept, so deciding again is enough and no new
    // report is needed.
    runner->inner().reevaluate();
    EXPECT_TRUE(cell.borrow()->paused());
    settle(*runner);
}

// The simulation does not change between the pauses, so only the monotonic time since the last
// save decides. The limit is inclusive: 299 s does not save and 300 s does. Skipped saves do not
// move the starting point, or the step at 300 s would count from a later pause and print nothing.
TEST_F(PauseTest, APauseSavesUnlessNothingChangedWithinFiveMinutes) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    struct Step {
        std::chrono::seconds monotonic; // after the first save
        bool saves;
    };
    // A reading before the save counts as less than 300 s.
    const Step steps[] = {{0s, true}, {100s, false}, {299s, false}, {-50s, false}, {300s, true}};
    const auto first = monotonic_;
    for (const Step& step : steps) {
        monotonic_ = first + step.monotonic;
        ::testing::internal::CaptureStderr();
        runner->report(5, true);
        const auto printed = lines(::testing::internal::GetCapturedStderr());
        // Resumes the pond so that the next report is again a change of the decision.
        runner->report(5, false);
        EXPECT_EQ(printed.size(), step.saves ? 1u : 0u) << step.monotonic.count();
    }
    settle(*runner);
}

TEST_F(PauseTest, ResumingAfterTwoHoursSkipsThemAndChecksTheGreetingASecondLater) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    ASSERT_EQ(armed_.size(), 1u); // the greeting check armed by the bind
    EXPECT_EQ(armed_[0].delay, 1s);
    // Two ticks a second apart give the simulation a step count to compare with after the resume.
    cell.borrow()->tick(0.0);
    cell.borrow()->tick(1.0);
    const std::uint64_t steps = cell.borrow()->sim().step_count;

    runner->report(5, true);
    // Only the wall clock moves, so the length of the pause is measured on it.
    wall_ += 7200s;
    runner->report(5, false);
    {
        // The braces end this borrow before the timers are fired below; a host still borrowed
        // would ignore them.
        const auto host = cell.borrow();
        ASSERT_EQ(host->pending_inputs().size(), 1u);
        const auto* skip = std::get_if<Input::SkipTime>(&host->pending_inputs()[0].value);
        ASSERT_NE(skip, nullptr);
        EXPECT_EQ(skip->seconds, 7200.0);
        // Eight seconds lie between this tick and the last one, yet no step may be simulated for
        // them. The time away reaches the simulation only through the SkipTime input.
        host->tick(9.0);
        EXPECT_EQ(host->sim().step_count, steps);
    }
    // The re-show of the pause, then the new greeting check (an autosave
    // may come between).
    const auto greetings = armed_with(1s);
    // One check from the creation of the runner and one from the resume.
    ASSERT_EQ(greetings.size(), 2u);
    EXPECT_EQ(armed_with(100ms).size(), 1u);
    const std::size_t before = armed_.size();
    fire(greetings[0]); // armed before the pause: does nothing
    EXPECT_EQ(armed_.size(), before);
    fire(greetings[1]); // greetings are on: the check arms the day timer
    EXPECT_EQ(armed_.size(), before + 1);
    settle(*runner);
}

TEST_F(PauseTest, AChangedMemoryIsSavedThirtySecondsLaterUnlessASaveCameFirst) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    // Raising the count by hand stands for a change worth saving; the next tick notices it and
    // arms the autosave.
    cell.borrow()->sim().school.change_count += 1;
    cell.borrow()->tick(0.0);
    cell.borrow()->tick(0.1); // armed once
    ASSERT_EQ(armed_with(30s).size(), 1u);
    ::testing::internal::CaptureStderr();
    fire(armed_with(30s)[0]);
    EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()), std::vector<std::string>{saved_line(**cell.try_borrow())});

    // The count differs from the saved one again, so a fresh autosave is armed.
    cell.borrow()->sim().school.change_count += 1;
    cell.borrow()->tick(0.2);
    ASSERT_EQ(armed_with(30s).size(), 2u);
    // The monotonic clock has not moved since the autosave, but the count has changed, so the
    // five-minute rule does not hold this save back.
    runner->report(5, true); // saves, which voids the autosave
    ::testing::internal::CaptureStderr();
    fire(armed_with(30s)[1]);
    EXPECT_TRUE(::testing::internal::GetCapturedStderr().empty());
    settle(*runner);
}

// Both halves fire a greeting check, which would normally arm the day timer. An unchanged size of
// armed_ shows that the closure gave up.
TEST_F(PauseTest, ABusyOrReleasedHostIgnoresItsTimers) {
    auto runner = run();
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    {
        const auto busy = cell.borrow();
        fire(0);
    }
    EXPECT_EQ(armed_.size(), 1u);
    cell.borrow()->schedule_greeting();
    // The closure in armed_ outlives the host it was armed for and must cope with that. The
    // reference cell is dangling from here on.
    runner.reset();
    fire(1);
    EXPECT_EQ(armed_.size(), 2u);
}

TEST_F(PauseTest, TheDayTimerFiresAtTheDayStartHourAndMakesTheGreetingDue) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    cell.borrow()->tick(0.0);
    cell.borrow()->tick(0.5);
    const double now = cell.borrow()->sim().wall_ms;
    fire(0);
    // The greeting check has just armed the day timer as the last entry.
    const std::size_t day = armed_.size() - 1;
    const double delay_ms = seconds(armed_[day].delay) * 1000.0;
    EXPECT_GT(delay_ms, 0.0);
    // The next day start is at most one local day away, and a day on which the clocks go back
    // lasts 25 hours.
    EXPECT_LE(delay_ms, 25.0 * 3600 * 1000);
    // The default greeting day starts at 04:00.
    const auto at = calendar::SystemCalendar().local_time(now + delay_ms);
    EXPECT_EQ(at.hour, 4);
    EXPECT_EQ(at.minute, 0);
    EXPECT_NEAR(at.second, 0.0, 1e-3);
    EXPECT_FALSE(cell.borrow()->greeting_due);
    fire(day);
    EXPECT_TRUE(cell.borrow()->greeting_due);
    // Entries 0 to day plus one more: the timer arms its successor when it fires.
    EXPECT_EQ(armed_.size(), day + 2); // and the next day's
}

// The rain sent to the simulation is full when either the theme or the user asks for it. So
// switching the user's rain off leaves level 1 under a rainy theme and gives 0 under a dry one.
TEST_F(PauseTest, TheUsersRainOutlastsTheGrade) {
    std::ifstream day(std::filesystem::path(QUOREL_LIBRARY_DIR) / "themes" / "day.json");
    std::string text((std::istreambuf_iterator<char>(day)), std::istreambuf_iterator<char>());
    const auto at = text.find("\"rainStrength\": 0");
    ASSERT_NE(at, std::string::npos);
    // 17 is the length of the text searched for, so exactly that is replaced.
    write("themes/day.json", text.replace(at, 17, "\"rainStrength\": 0.4"));
    const auto rainy = make();
    ASSERT_NE(rainy, nullptr);
    // The first host has already read its theme. With the file gone, the second one gets the
    // shipped theme without rain.
    std::filesystem::remove(user_.path() / "themes" / "day.json");
    const auto dry = make();
    ASSERT_NE(dry, nullptr);
    struct Case {
        Host* host;
        bool on;
        double level;
    };
    const Case cases[] = {{rainy.get(), false, 1.0}, {dry.get(), false, 0.0}, {dry.get(), true, 1.0}};
    for (const Case& c : cases) {
        c.host->set_rain(c.on);
        const auto* rain = std::get_if<Input::Rain>(&c.host->pending_inputs().back().value);
        ASSERT_NE(rain, nullptr);
        EXPECT_EQ(rain->level, c.level);
        // rain() gives back the user's own choice, even where the level sent differs from it.
        EXPECT_EQ(c.host->rain(), c.on);
    }
}

TEST_F(PauseTest, TheSlotTimerFiresASecondAfterTheNextSlotStarts) {
    struct Case {
        int hour;
        int minute;
        double second;
        double delay;
    };
    // A delay is the gap to the next slot plus one second: 00:30 to 05:30 is 18000 s, so 18001. A
    // shorter gap than a second counts as one, so the last case, 0.01 s before 18:00, gives 1 + 1
    // = 2.
    const Case cases[] = {
        {0, 30, 0, 18001},   // night, then dawn at 05:30
        {20, 0, 0, 34201},   // night, then dawn the next day
        {5, 30, 0, 7201},    // dawn begins, then day at 07:30
        {17, 59, 59.99, 2},  // at least a second before the slot
    };
    for (const Case& c : cases) {
        // Set before run, because the slot timer is armed while the runner is created.
        wall_ = local(c.hour, c.minute, c.second);
        const auto runner = run([](auto& prefs) { prefs.theme = "auto"; });
        ASSERT_TRUE(runner);
        ASSERT_FALSE(armed_.empty());
        // The slot timer comes after the greeting check, so it is the last entry.
        EXPECT_NEAR(seconds(armed_.back().delay), c.delay, 1e-3) << c.hour << ":" << c.minute;
        // The list belongs to the fixture, not to the runner, and would carry over into the next
        // case.
        armed_.clear();
    }
}

TEST_F(PauseTest, NoSlotTimerForAFixedMinuteAnotherThemeOrAnArtScene) {
    struct Case {
        std::string scene;
        std::string theme;
        std::optional<double> minute;
        std::optional<std::string> slot;
    };
    // 1100 minutes after midnight is 18:20, between dusk at 18:00 and night at 19:30. A fixed
    // minute still selects a slot but cannot reach the next one, so it needs no timer.
    const Case cases[] = {{"koi-pond", "auto", 1100.0, "dusk"},
                          {"koi-pond", "dusk", std::nullopt, std::nullopt},
                          {"span-sky", "auto", std::nullopt, std::nullopt}};
    for (const Case& c : cases) {
        startup::Overrides overrides;
        overrides.minute = c.minute;
        const auto runner = run(
            [&](auto& prefs) {
                prefs.scene = c.scene;
                prefs.theme = c.theme;
            },
            overrides);
        ASSERT_TRUE(runner);
        EXPECT_EQ(armed_.size(), 1u) << c.scene << " " << c.theme; // the greeting check alone
        EXPECT_EQ(runner->inner().host()->borrow()->clock_slot(), c.slot);
        armed_.clear();
    }
}

TEST_F(PauseTest, AtASlotStartThePondBlendsIntoItsThemeOverFourMinutes) {
    wall_ = local(17, 59);
    const auto runner = run([](auto& prefs) { prefs.theme = "auto"; });
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    ASSERT_TRUE(cell.borrow()->switch_theme("golden-hour", false, 0));
    ASSERT_EQ(armed_.size(), 2u);
    // 60 s from 17:59 to the start of dusk, and the extra second.
    EXPECT_EQ(armed_[1].delay, 61s);
    // The timer's closure reads the wall clock to find the slot, so the clock has to move before
    // it is fired.
    wall_ += 61s;
    ::testing::internal::CaptureStderr();
    fire(1);
    EXPECT_EQ(lines(::testing::internal::GetCapturedStderr()), std::vector<std::string>{"time of day: dusk"});
    const auto host = cell.borrow();
    EXPECT_EQ(host->theme(), "dusk");
    const auto* stage = std::get_if<Input::Stage>(&host->pending_inputs().back().value);
    ASSERT_NE(stage, nullptr);
    EXPECT_EQ(stage->change->blend_seconds, 240.0);
    // The next: night at 19:30.
    ASSERT_EQ(armed_.size(), 3u);
    // The clock stands at 18:00:01. In minutes, 1170 is 19:30, 1080 is 18:00 and 1/60 is the
    // second already gone: 5399 s remain, plus one makes 5400.
    EXPECT_NEAR(seconds(armed_[2].delay), (1170.0 - 1080.0 - 1.0 / 60.0) * 60 + 1, 1e-6);
}

TEST_F(PauseTest, APausedPondShowsANewSlotsThemeAtOnce) {
    wall_ = local(17, 59);
    const auto runner = run([](auto& prefs) { prefs.theme = "auto"; });
    ASSERT_TRUE(runner);
    runner::HostCell& cell = *runner->inner().host();
    ASSERT_TRUE(cell.borrow()->switch_theme("golden-hour", false, 0));
    cell.borrow()->tick(0.0);
    runner->report(5, true);
    ASSERT_TRUE(cell.borrow()->paused());
    // The frame drawn for the pause must be on screen first, so that the count taken next grows by
    // just the one still frame of the new theme.
    finish(*cell.borrow());
    const std::uint64_t submitted = cell.borrow()->output().submitted_count();
    wall_ += 61s;
    fire(1);
    const auto host = cell.borrow();
    EXPECT_EQ(host->theme(), "dusk");
    // A paused pond does not tick, so the still frame itself has to take the stage change out of
    // the queue.
    EXPECT_TRUE(host->pending_inputs().empty());
    ASSERT_TRUE(host->sim().school.looks.has_value());
    // Every blended value is at its target (to rounding: a jump is a blend
    // of the whole way); the clocks run on their own.
    const auto& looks = *host->sim().school.looks;
    // Each look value is one number or a few (colours, directions).
    const auto near = [](const auto& a, const auto& b, const char* name) {
        // The values are compared one double at a time, which needs a size that is a whole number
        // of doubles.
        static_assert(sizeof a % sizeof(double) == 0);
        const auto* x = reinterpret_cast<const double*>(&a);
        const auto* y = reinterpret_cast<const double*>(&b);
        for (std::size_t i = 0; i < sizeof a / sizeof(double); ++i) EXPECT_NEAR(x[i], y[i], 1e-12) << name;
    };
// POND_LOOK_VALUES calls the macro it is given with the type, name and kind of each look value.
// The kind is pasted onto the macro name: Blended values are compared with their target, while
// Clock expands to nothing and is passed over.
#define POND_TEST_AT_TARGET_Blended(name) near(looks.current.name, looks.target.name, #name);
#define POND_TEST_AT_TARGET_Clock(name)
#define POND_TEST_AT_TARGET(type, name, kind) POND_TEST_AT_TARGET_##kind(name)
    POND_LOOK_VALUES(POND_TEST_AT_TARGET)
#undef POND_TEST_AT_TARGET
#undef POND_TEST_AT_TARGET_Clock
#undef POND_TEST_AT_TARGET_Blended
    EXPECT_EQ(host->output().submitted_count(), submitted + 1);
    // The borrow is still held, so the wait goes through it.
    host->memory_store().wait_for_background_saves();
}

TEST_F(PauseTest, NextThemeStepsThroughTheThemedSlots) {
    // The scene names only four times of day, so next_theme has four stops to step through.
    write("scenes/four-times.json",
          R"({"kind": "dynamic", "name": "Four Times", "description": "Four times of day.",)"
          R"( "times": {"dawn": "05:00", "day": "08:00", "dusk": "18:00", "night": "21:00"}, "settings": {}})");
    const auto host = make([](auto& prefs) {
        prefs.scene = "four-times";
        prefs.theme = "night";
    });
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->theme(), "night");
    // Starting at night, the first step wraps round to dawn, and four steps complete the circle.
    for (const char* expected : {"dawn", "day", "dusk", "night"}) {
        const auto next = host->next_theme();
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(*next, expected);
        const auto* stage = std::get_if<Input::Stage>(&host->pending_inputs().back().value);
        ASSERT_NE(stage, nullptr);
        // A change asked for blends over 4 s, against the 240 s of a slot that starts by itself.
        EXPECT_EQ(stage->change->blend_seconds, 4.0);
    }

    const auto art = make([](auto& prefs) { prefs.scene = "span-sky"; });
    ASSERT_NE(art, nullptr);
    EXPECT_EQ(art->next_theme(), std::unexpected(std::string("an art theme has no times of day")));
}

TEST_F(PauseTest, AReloadWhilePausedShowsTheNewThemeAtOnce) {
    const auto runner = run();
    ASSERT_TRUE(runner);
    runner->report(5, true);
    const auto host = runner->inner().host()->borrow();
    ASSERT_TRUE(host->paused());
    // A copy of the record in force with one field changed, so the theme is the only difference
    // the reload finds.
    pond_settings::prefs::Prefs record = host->prefs;
    record.theme = "dusk";
    host->apply_prefs(record, std::nullopt);
    EXPECT_EQ(host->theme(), "dusk");
    // The still frame took the stage change straight away.
    EXPECT_TRUE(host->pending_inputs().empty());
    EXPECT_FALSE(host->settings_changed);
    // The grade is already that of the new theme, with no blend left to run.
    EXPECT_EQ(host->sim().grade, host->composed().grade);
}

TEST_F(PauseTest, AReloadArmsTheSlotTimerOfTheRecordInForce) {
    wall_ = local(12, 0);
    const auto runner = run();
    ASSERT_TRUE(runner);
    const auto host = runner->inner().host()->borrow();
    // A fixed theme follows no clock.
    EXPECT_TRUE(armed_with(std::chrono::nanoseconds(16201s)).empty());
    pond_settings::prefs::Prefs record = host->prefs;
    record.theme = "auto";
    // From 12:00 to 16:30 is 16200 s, plus the extra second. The exact delay tells the slot timer
    // from the others in armed_.
    host->apply_prefs(record, std::nullopt);
    // Noon is in the day slot; golden hour starts at 16:30.
    EXPECT_EQ(armed_with(std::chrono::nanoseconds(16201s)).size(), 1u);
}

TEST_F(PauseTest, ALibraryReloadTakesTheNewGateAndDecidesThePauseAgain) {
    prefs_from_file_ = true;
    const auto runner = run([](auto& prefs) { prefs.pause_when_covered = false; });
    ASSERT_TRUE(runner);
    // Kept although the gate is off; the reload below pauses on the strength of this one report.
    runner->report(0, true);
    EXPECT_FALSE(runner->inner().paused());

    write("prefs.json", R"({"theme": "day", "pauseWhenCovered": true})");
    // Registers the runner, without which reload_all_on_main would pass it by.
    runner->watch_files();
    EXPECT_TRUE(watching::watching());
    watching::reload_all_on_main();
    EXPECT_TRUE(runner->inner().paused());
    EXPECT_TRUE(runner->inner().host()->borrow()->paused());

    write("prefs.json", R"({"theme": "day", "pauseWhenCovered": false})");
    // Turning the gate off resumes the pond in the same way, although reason 0 is still reported.
    watching::reload_all_on_main();
    EXPECT_FALSE(runner->inner().paused());
    EXPECT_FALSE(runner->inner().host()->borrow()->paused());
    settle(*runner);
}

TEST_F(PauseTest, EveryRegisteredRunnerReloadsInStartOrder) {
    auto first = run();
    auto second = run();
    ASSERT_TRUE(first && second);
    first->watch_files();
    second->watch_files();
    // Written after both hosts were composed, so each of them finds the count as a change.
    write("overrides/koi-pond.json", R"({"koi": {"initialCount": 6}})");
    ::testing::internal::CaptureStderr();
    watching::reload_all_on_main();
    const std::string out = ::testing::internal::GetCapturedStderr();
    // Pointers into the two optionals, valid only until second is reset below.
    for (const auto* runner : {&*first, &*second}) {
        const auto host = runner->inner().host()->borrow();
        EXPECT_EQ(host->reloads_finished(), 1u);
        EXPECT_EQ(host->composed().settings.koi.initial_count, 6.0);
    }
    EXPECT_EQ(lines(out), (std::vector<std::string>{"reload: 1 change(s): koi.initialCount",
                                                    "reload: 1 change(s): koi.initialCount"}));
    // A released runner is skipped.
    second.reset();
    watching::reload_all_on_main();
    // The count of the remaining runner goes on to 2, so a released one does not stop the round.
    EXPECT_EQ(first->inner().host()->borrow()->reloads_finished(), 2u);
}

} // namespace
} // namespace pond_host::host
