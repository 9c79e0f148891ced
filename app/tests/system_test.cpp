/*
 * Drives the display-condition code through a fake application whose holds block until a test
 * releases them, so no real delay has to pass. A test reports covered or uncovered for a window
 * label. A hold then sleeps on a copy of the fake, and once released it queues work that the test
 * runs itself. The original and its copies share one mutex-guarded record of sleeps, reactions and
 * queued work, and a sleep's position in that record is the ticket used to release it. Tests wait
 * for a sleep to be registered before releasing it, then run its work, then check the state. The
 * last test sleeps for real and interrupts the sleeping thread with signals.
 */
#include "quorel_desktop_lib/system.hpp"

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::system {
namespace {

using namespace std::chrono_literals;

// Upper limit for each wait on the condition variable. A passing test is woken long before it; a
// hold that does not arrive makes the wait return false, so the test fails instead of hanging.
constexpr auto patience = 60s;

// An application whose holds sleep until the test lets them go and whose
// main thread is the test's: work handed to it waits in a queue until the
// test drains it.
class FakeApplication final : public Application {
public:
    struct Shared {
        ConditionsState conditions;
        Displays displays;
        std::mutex mutex;
        std::condition_variable changed;
        PrefsView prefs;
        std::vector<std::string> reactions;           // "coverage" or "scene", in order
        std::vector<std::chrono::nanoseconds> sleeps; // the span of every sleep begun, in order
        std::vector<bool> released;                   // one per sleep
        bool release_all = false;
        std::deque<framework::Work> main_queue;
        // Grows with each hand-over and does not shrink when work is run, unlike
        // main_queue.size(). The destructor compares it with the number of sleeps to learn whether
        // some hold has yet to hand its work over.
        std::size_t handed_over = 0; // pieces of work ever queued
    };

    // The test's own instance creates the shared record and is marked as owner, so its destructor
    // does the final clean-up.
    FakeApplication() : shared_(std::make_shared<Shared>()), owner_(true) {}
    // Copies join an existing record and leave owner_ false. Their destructors then return at
    // once, which matters because a copy can be destroyed on a hold's thread or together with its
    // work.
    explicit FakeApplication(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    FakeApplication(const FakeApplication&) = delete;
    FakeApplication& operator=(const FakeApplication&) = delete;

    // Both stores are handed out by reference without taking the mutex here; that mutex covers the
    // fake's own record, not what callers do with these two objects.
    ConditionsState& conditions() const override { return shared_->conditions; }
    Displays& displays() const override { return shared_->displays; }
    PrefsView preferences() const override {
        const std::lock_guard lock(shared_->mutex);
        return shared_->prefs;
    }
    void coverage_changed() const override { react("coverage"); }
    void scene_inputs_changed() const override { react("scene"); }
    bool run_on_main_thread(framework::Work work) const override {
        // Notified under the lock: once it is released the work (which may
        // own this very copy) can be run and dropped by the test.
        const std::lock_guard lock(shared_->mutex);
        shared_->main_queue.push_back(std::move(work));
        ++shared_->handed_over;
        shared_->changed.notify_all();
        return true;
    }
    // Registers the sleep, then blocks until its ticket or everything is released. The span is
    // recorded but not waited for, so a one-second hold costs a test no more than a short one.
    void sleep(std::chrono::nanoseconds span) const override {
        std::unique_lock lock(shared_->mutex);
        // The ticket is the index the two push_backs below will fill. Both happen under the same
        // lock, so sleeps and released stay the same length even when two holds begin together:
        // the first gets 0, the second 1.
        const std::size_t ticket = shared_->sleeps.size();
        shared_->sleeps.push_back(span);
        shared_->released.push_back(false);
        shared_->changed.notify_all();
        // The predicate is checked before blocking, so a release_all set earlier lets a late sleep
        // pass straight through. The ticket is looked up afresh each time because other sleeps may
        // have grown the vector meanwhile.
        shared_->changed.wait(lock, [&] { return shared_->release_all || shared_->released[ticket]; });
    }
    std::shared_ptr<const Application> copy() const override { return std::make_shared<FakeApplication>(shared_); }

    // The test's side.
    void set_prefs(PrefsView prefs) const {
        const std::lock_guard lock(shared_->mutex);
        shared_->prefs = std::move(prefs);
    }
    std::vector<std::string> reactions() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->reactions;
    }
    std::vector<std::chrono::nanoseconds> sleeps() const {
        const std::lock_guard lock(shared_->mutex);
        return shared_->sleeps;
    }
    // Waits until `count` sleeps have begun.
    bool wait_for_sleeps(std::size_t count) const {
        // The test is satisfied by more sleeps than asked for, so a caller that needs an exact
        // number has to compare sleeps().size() afterwards.
        std::unique_lock lock(shared_->mutex);
        return shared_->changed.wait_for(lock, patience, [&] { return shared_->sleeps.size() >= count; });
    }
    void release(std::size_t ticket) const {
        {
            const std::lock_guard lock(shared_->mutex);
            // at() throws for a ticket whose sleep has not begun, so callers wait for the sleep
            // first.
            shared_->released.at(ticket) = true;
        }
        shared_->changed.notify_all();
    }
    void release_everything() const {
        {
            const std::lock_guard lock(shared_->mutex);
            shared_->release_all = true;
        }
        shared_->changed.notify_all();
    }
    // Waits for `count` pieces of main-thread work and runs them here.
    bool run_main_work(std::size_t count) const {
        for (std::size_t done = 0; done < count; ++done) {
            framework::Work work;
            {
                std::unique_lock lock(shared_->mutex);
                if (!shared_->changed.wait_for(lock, patience, [&] { return !shared_->main_queue.empty(); })) {
                    return false;
                }
                work = std::move(shared_->main_queue.front());
                shared_->main_queue.pop_front();
            }
            // Run after the lock is gone: the work may ask for preferences or report a reaction,
            // and both lock the same non-recursive mutex.
            work();
            ++consumed_;
        }
        return true;
    }
    // Lets every sleep go and runs the work of every hold begun so far (each
    // hands exactly one piece of work over when its sleep ends).
    bool settle() const {
        // Counted before the release and reduced by the work already run. In the HoldingWaitEnds
        // row one sleep has begun and one piece has been consumed, so 1 - 1 = 0 pieces are
        // awaited.
        const std::size_t holds = sleeps().size();
        release_everything();
        return run_main_work(holds - consumed_);
    }

    ~FakeApplication() override {
        // A copy must not wait here: it may be the very object a hold is still using to hand over
        // its work.
        if (!owner_) return;
        // Holds still asleep at the end of a test end with it: each hands its
        // work over, and the work left unrun (which owns copies of this
        // application) is dropped here.
        std::deque<framework::Work> unrun;
        {
            std::unique_lock lock(shared_->mutex);
            shared_->release_all = true;
            shared_->changed.notify_all();
            // Leaving earlier could let a hold add its work after the swap below. That work would
            // own a copy, the copy would own the shared record, and the record would own the work,
            // so none of them would be freed.
            shared_->changed.wait_for(lock, patience,
                                      [&] { return shared_->handed_over >= shared_->sleeps.size(); });
            // Swapping into a local declared before the lock means the work is destroyed after the
            // mutex is released, and it breaks the ownership circle between queue, work and
            // record.
            unrun.swap(shared_->main_queue);
        }
    }

private:
    void react(const char* what) const {
        const std::lock_guard lock(shared_->mutex);
        shared_->reactions.emplace_back(what);
    }

    std::shared_ptr<Shared> shared_;
    bool owner_ = false; // the test's own, not a hold's copy
    // Pieces of work run through this instance. It is mutable because the interface is const, and
    // it has no lock because the test's thread alone runs work.
    mutable std::size_t consumed_ = 0;
};

const std::string window = "wallpaper-0";
const std::string other_window = "wallpaper-9";

// With this display mode another uncovered window can end a hold at once. resume_delay is off, so
// holds that do start use the short wait.
PrefsView span_prefs() { return PrefsView{.display_mode = "span", .pause_mode = "covered", .resume_delay = false}; }

// The state table: each row starts the window in a state, applies one event
// and checks the state, generation, reactions and waits that follow, then
// lets every wait end and checks where the window settles.
enum class State { Absent, Uncovered, Covered, Holding };
// WaitEnds stands for releasing the window's own hold and running its work, the other events for
// one call each into the code under test.
enum class Event { CoveredOn, CoveredOff, RestartHolds, WaitEnds, Forget };
enum class Other { None, Uncovered, Covered, Holding }; // another window, in span mode

// One line of the table. For example CoveredOffSpanOtherHolding expects Holding at generation 2
// with no reaction and one new wait; after both holds end, the window is Uncovered and two more
// reactions have come, one from each window.
struct Row {
    const char* name;
    State from;
    Event event;
    Other other;
    State to;
    std::uint64_t generation; // after the event (none when Absent)
    std::size_t reactions;    // coverage_changed calls the event made
    std::size_t waits;        // waits the event started
    State settled;            // once every wait has ended
    std::size_t settled_reactions; // with those of the other window's hold
};

// Found by GoogleTest through argument-dependent lookup, so it has to live in Row's namespace.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Folds the stored entry into one of four states. Holding is tested before Covered because a
// holding window still has its covered flag set, and the check inside guards that rule wherever
// the helper is used.
State state_of(const FakeApplication& app, const std::string& label) {
    const std::optional<Coverage> coverage = app.displays().entry(label);
    if (!coverage) return State::Absent;
    if (coverage->holding) {
        EXPECT_TRUE(coverage->covered) << "holding only while covered";
        return State::Holding;
    }
    return coverage->covered ? State::Covered : State::Uncovered;
}

// Lets the table compare states as strings, so a failure prints "Holding" rather than a number.
const char* name_of(State state) {
    switch (state) {
    case State::Absent: return "Absent";
    case State::Uncovered: return "Uncovered";
    case State::Covered: return "Covered";
    case State::Holding: return "Holding";
    }
    return "?";
}

// Brings `label` from Absent into `state`, waiting for its hold to sleep.
void enter(const FakeApplication& app, const std::string& label, State state) {
    // Taken before the reports, so that the Holding case waits for one sleep more than existed
    // already. This lets several windows enter Holding one after another in the same test.
    const std::size_t sleeps = app.sleeps().size();
    switch (state) {
    case State::Absent: break;
    case State::Uncovered: report_display(app, label, Condition::Covered, false); break;
    case State::Covered: report_display(app, label, Condition::Covered, true); break;
    case State::Holding:
        report_display(app, label, Condition::Covered, true);
        report_display(app, label, Condition::Covered, false);
        // A failed ASSERT leaves this helper only, not the test that called it, so the caller's
        // later checks still run.
        ASSERT_TRUE(app.wait_for_sleeps(sleeps + 1));
        break;
    }
}

class StateTable : public ::testing::TestWithParam<Row> {};

// Each row runs in two stages. The first checks what the event did at once; the second ends the
// outstanding waits and checks the resting state, which shows whether a stale wait still has an
// effect.
TEST_P(StateTable, EventMovesTheWindowAsTheTableSays) {
    const Row& row = GetParam();
    FakeApplication app;
    // Set before a window is entered, because the display mode is consulted when a window becomes
    // uncovered.
    if (row.other != Other::None) app.set_prefs(span_prefs());
    // The window goes first. If the other one were already uncovered in span mode, this window
    // would resume at once and could not be brought into Holding for the
    // HoldingOffSpanOtherUncovered row.
    enter(app, window, row.from);
    switch (row.other) {
    case Other::None: break;
    case Other::Uncovered: enter(app, other_window, State::Uncovered); break;
    case Other::Covered: enter(app, other_window, State::Covered); break;
    case Other::Holding: enter(app, other_window, State::Holding); break;
    }
    // Entering the start states causes reactions and sleeps of its own, so the row's numbers are
    // measured as differences from here.
    const std::size_t reactions_before = app.reactions().size();
    const std::size_t sleeps_before = app.sleeps().size();

    switch (row.event) {
    case Event::CoveredOn: report_display(app, window, Condition::Covered, true); break;
    case Event::CoveredOff: report_display(app, window, Condition::Covered, false); break;
    case Event::RestartHolds: restart_holds(app); break;
    case Event::Forget: EXPECT_TRUE(forget_display(app, window)); break;
    case Event::WaitEnds:
        // The hold of the window alone: the other window never holds here.
        app.release(0);
        ASSERT_TRUE(app.run_main_work(1));
        break;
    }
    // A hold registers its sleep from elsewhere, so the count may lag behind the report. This
    // waits for the lower bound, and the equality check further down catches an extra wait that
    // has been registered by then.
    ASSERT_TRUE(app.wait_for_sleeps(sleeps_before + row.waits));

    EXPECT_STREQ(name_of(state_of(app, window)), name_of(row.to));
    if (row.to != State::Absent) {
        EXPECT_EQ(app.displays().entry(window)->generation, row.generation);
    }
    const std::vector<std::string> reactions = app.reactions();
    EXPECT_EQ(reactions.size() - reactions_before, row.reactions);
    // Includes the reactions from the setup, since covered changes are expected to ask for a
    // coverage update and not for new scene inputs.
    for (const std::string& reaction : reactions) EXPECT_EQ(reaction, "coverage");
    EXPECT_EQ(app.sleeps().size() - sleeps_before, row.waits);

    ASSERT_TRUE(app.settle());
    EXPECT_STREQ(name_of(state_of(app, window)), name_of(row.settled));
    // The total since the event. In the HoldingCoveredOnLeavesAStaleWait row it stays 0 + 0: the
    // old wait still hands over its work, but running it changes nothing.
    EXPECT_EQ(app.reactions().size() - reactions_before, row.reactions + row.settled_reactions);
}

// clang-format off
const Row rows[] = {
    {"AbsentCoveredOn", State::Absent, Event::CoveredOn, Other::None, State::Covered, 1, 1, 0, State::Covered, 0},
    {"AbsentCoveredOff", State::Absent, Event::CoveredOff, Other::None, State::Uncovered, 1, 0, 0, State::Uncovered, 0},
    {"UncoveredCoveredOn", State::Uncovered, Event::CoveredOn, Other::None, State::Covered, 2, 1, 0, State::Covered, 0},
    {"UncoveredCoveredOff", State::Uncovered, Event::CoveredOff, Other::None, State::Uncovered, 2, 0, 0, State::Uncovered, 0},
    {"CoveredCoveredOn", State::Covered, Event::CoveredOn, Other::None, State::Covered, 2, 0, 0, State::Covered, 0},
    {"CoveredOffSpanOtherUncovered", State::Covered, Event::CoveredOff, Other::Uncovered, State::Uncovered, 2, 1, 0, State::Uncovered, 0},
    {"CoveredOffSpanOtherCovered", State::Covered, Event::CoveredOff, Other::Covered, State::Holding, 2, 0, 1, State::Uncovered, 1},
    {"CoveredOffSpanOtherHolding", State::Covered, Event::CoveredOff, Other::Holding, State::Holding, 2, 0, 1, State::Uncovered, 2},
    {"CoveredCoveredOff", State::Covered, Event::CoveredOff, Other::None, State::Holding, 2, 0, 1, State::Uncovered, 1},
    {"HoldingCoveredOnLeavesAStaleWait", State::Holding, Event::CoveredOn, Other::None, State::Covered, 3, 0, 0, State::Covered, 0},
    {"HoldingOffSpanOtherUncovered", State::Holding, Event::CoveredOff, Other::Uncovered, State::Uncovered, 3, 1, 0, State::Uncovered, 0},
    {"HoldingCoveredOff", State::Holding, Event::CoveredOff, Other::None, State::Holding, 3, 0, 1, State::Uncovered, 1},
    {"HoldingRestartHolds", State::Holding, Event::RestartHolds, Other::None, State::Holding, 3, 0, 1, State::Uncovered, 1},
    {"HoldingWaitEnds", State::Holding, Event::WaitEnds, Other::None, State::Uncovered, 2, 1, 0, State::Uncovered, 0},
    {"UncoveredForget", State::Uncovered, Event::Forget, Other::None, State::Absent, 0, 0, 0, State::Absent, 0},
    {"CoveredForget", State::Covered, Event::Forget, Other::None, State::Absent, 0, 0, 0, State::Absent, 0},
    {"HoldingForget", State::Holding, Event::Forget, Other::None, State::Absent, 0, 0, 0, State::Absent, 0},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Coverage, StateTable, ::testing::ValuesIn(rows),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// The released hold finds a window that has been covered again. Its work runs, but the state stays
// Covered and no second reaction follows.
TEST(CoverageHold, CoveredAgainWithinTheWaitNeverResumes) {
    FakeApplication app;
    report_display(app, window, Condition::Covered, true);
    report_display(app, window, Condition::Covered, false);
    ASSERT_TRUE(app.wait_for_sleeps(1));
    report_display(app, window, Condition::Covered, true);
    app.release(0);
    ASSERT_TRUE(app.run_main_work(1));
    EXPECT_EQ(state_of(app, window), State::Covered);
    EXPECT_EQ(app.reactions(), std::vector<std::string>{"coverage"}); // the first cover only
}

// Two covered-then-uncovered rounds leave two sleeps, tickets 0 and 1. Releasing them one by one
// shows that the first has no effect and the second makes the window uncovered.
TEST(CoverageHold, OnlyTheWaitStartedLastResumes) {
    FakeApplication app;
    report_display(app, window, Condition::Covered, true);
    report_display(app, window, Condition::Covered, false);
    ASSERT_TRUE(app.wait_for_sleeps(1));
    report_display(app, window, Condition::Covered, true);
    report_display(app, window, Condition::Covered, false);
    ASSERT_TRUE(app.wait_for_sleeps(2));

    app.release(0);
    ASSERT_TRUE(app.run_main_work(1));
    EXPECT_EQ(state_of(app, window), State::Holding) << "the first wait is stale";
    EXPECT_EQ(app.reactions().size(), 1u);

    app.release(1);
    ASSERT_TRUE(app.run_main_work(1));
    EXPECT_EQ(state_of(app, window), State::Uncovered);
    EXPECT_EQ(app.reactions(), (std::vector<std::string>{"coverage", "coverage"}));
}

// The second forget returns false because the entry is already gone. The hold's work runs after
// that and must not bring the entry back.
TEST(CoverageHold, AWindowForgottenDuringItsWaitStaysGone) {
    FakeApplication app;
    enter(app, window, State::Holding);
    EXPECT_TRUE(forget_display(app, window));
    EXPECT_FALSE(forget_display(app, window));
    app.release(0);
    ASSERT_TRUE(app.run_main_work(1));
    EXPECT_EQ(state_of(app, window), State::Absent);
    EXPECT_EQ(app.reactions(), std::vector<std::string>{"coverage"}); // the cover before the hold
}

// The first hold starts under the default preferences and sleeps 250 ms. Uncovered is then
// reported again with resume_delay on, which starts a second hold of one second while the first is
// still asleep.
TEST(CoverageHold, WaitsOneSecondWithResumeDelayElseAQuarter) {
    FakeApplication app;
    enter(app, window, State::Holding);
    app.set_prefs(PrefsView{.display_mode = "separate", .pause_mode = "covered", .resume_delay = true});
    report_display(app, window, Condition::Covered, false);
    ASSERT_TRUE(app.wait_for_sleeps(2));
    // A wait keeps the length it started with.
    app.set_prefs(PrefsView{});
    EXPECT_EQ(app.sleeps(), (std::vector<std::chrono::nanoseconds>{250ms, 1s}));
    EXPECT_EQ(hold_wait(true), 1s);
    EXPECT_EQ(hold_wait(false), 250ms);
}

// The first report makes an uncovered entry without a reaction. Covering and uncovering the other
// window then give one reaction each, the second one straight away because a window in the span is
// already visible.
TEST(CoverageSpan, AnotherUncoveredWindowResumesAtOnceWithoutAThread) {
    FakeApplication app;
    app.set_prefs(span_prefs());
    report_display(app, other_window, Condition::Covered, false);
    report_display(app, window, Condition::Covered, true);
    report_display(app, window, Condition::Covered, false);
    EXPECT_EQ(state_of(app, window), State::Uncovered);
    EXPECT_EQ(app.reactions(), (std::vector<std::string>{"coverage", "coverage"}));
    EXPECT_TRUE(app.sleeps().empty());
}

// The same three reports under the default preferences, where the window has to hold. The hold is
// left asleep on purpose; the fake's destructor ends it.
TEST(CoverageSpan, OutsideSpanModeAnotherUncoveredWindowDoesNotCount) {
    FakeApplication app;
    report_display(app, other_window, Condition::Covered, false);
    report_display(app, window, Condition::Covered, true);
    report_display(app, window, Condition::Covered, false);
    ASSERT_TRUE(app.wait_for_sleeps(1));
    EXPECT_EQ(state_of(app, window), State::Holding);
}

// The windows are entered in vector order, and the position becomes the number in the label.
struct Snapshot {
    const char* name;
    std::vector<State> windows; // wallpaper-0, wallpaper-1, ...
    bool covered;
};

// Pairs each enum value with the struct member it should address. One flag is set through
// operator[] in a fresh object and the whole object is compared, so an index that also touched a
// second flag would fail too.
TEST(Conditions, EachKindIsItsOwnFlagInTheKindsOrder) {
    const std::pair<Condition, bool Conditions::*> kinds[] = {
        {Condition::OnBattery, &Conditions::on_battery},
        {Condition::Covered, &Conditions::covered},
        {Condition::OtherAppInFront, &Conditions::other_app_in_front},
        {Condition::DisplaysAsleep, &Conditions::displays_asleep},
        {Condition::ScreenLocked, &Conditions::screen_locked},
        {Condition::SessionInactive, &Conditions::session_inactive},
        {Condition::SystemScreensaver, &Conditions::system_screensaver},
        {Condition::DarkAppearance, &Conditions::dark_appearance},
        {Condition::ScreensaverShowing, &Conditions::screensaver_showing},
    };
    // Stops compilation when a condition is added without a row here.
    static_assert(std::size(kinds) == CONDITION_COUNT);
    for (std::size_t index = 0; index < CONDITION_COUNT; ++index) {
        const auto [kind, member] = kinds[index];
        EXPECT_EQ(static_cast<std::size_t>(kind), index);
        Conditions conditions;
        conditions[kind] = true;
        Conditions expected;
        expected.*member = true;
        EXPECT_EQ(conditions, expected) << index;
        // as_const selects the const overload of operator[], which could otherwise disagree with
        // the writable one unnoticed.
        EXPECT_TRUE(std::as_const(conditions)[kind]) << index;
    }
}

// An empty set of windows counts as not covered, although "every window is covered" would hold for
// it trivially. Holding windows count as covered until their wait ends.
TEST(ConditionsGet, CoveredOnlyWhenEveryWindowIsCoveredOrHolding) {
    const Snapshot cases[] = {
        {"no windows", {}, false},
        {"one covered, one uncovered", {State::Covered, State::Uncovered}, false},
        {"all covered", {State::Covered, State::Covered}, true},
        {"covered and holding", {State::Covered, State::Holding}, true},
        {"all holding", {State::Holding}, true},
    };
    for (const Snapshot& snapshot : cases) {
        FakeApplication app;
        for (std::size_t index = 0; index < snapshot.windows.size(); ++index) {
            enter(app, "wallpaper-" + std::to_string(index), snapshot.windows[index]);
        }
        EXPECT_EQ(get(app)[Condition::Covered], snapshot.covered) << snapshot.name;
    }
}

// Application-wide flags reach every label queried here, while Covered comes from the label's own
// entry. A label that was never reported reads as not covered and still sees the locked screen.
TEST(ConditionsForDisplay, TakesTheWindowsOwnCoveredFlag) {
    FakeApplication app;
    report_display(app, APP_LABEL, Condition::ScreenLocked, true);
    enter(app, window, State::Holding);
    EXPECT_TRUE(for_display(app, window)[Condition::Covered]);
    EXPECT_TRUE(for_display(app, window)[Condition::ScreenLocked]);
    const Conditions never = for_display(app, "wallpaper-5");
    EXPECT_FALSE(never[Condition::Covered]);
    EXPECT_TRUE(never[Condition::ScreenLocked]);
    // Readers make no entries.
    EXPECT_FALSE(app.displays().entry("wallpaper-5"));
    (void)get(app);
    EXPECT_FALSE(app.displays().entry("wallpaper-5"));
}

// The second report uses another label with the same value. It gives no reaction, which shows that
// the flag is compared with one shared value rather than one per label.
TEST(ConditionsReport, AppWideValueTwiceReactsOnce) {
    for (const Condition kind : {Condition::OnBattery, Condition::DisplaysAsleep, Condition::ScreenLocked,
                                 Condition::SessionInactive, Condition::SystemScreensaver, Condition::DarkAppearance,
                                 Condition::ScreensaverShowing}) {
        FakeApplication app;
        report_display(app, APP_LABEL, kind, true);
        report_display(app, "wallpaper-3", kind, true); // any label: the flag is application-wide
        EXPECT_EQ(app.reactions(), std::vector<std::string>{"scene"}) << static_cast<int>(kind);
        EXPECT_TRUE(get(app)[kind]);
        EXPECT_FALSE(get(app)[Condition::Covered]);
        report_display(app, APP_LABEL, kind, false);
        EXPECT_EQ(app.reactions(), (std::vector<std::string>{"scene", "scene"})) << static_cast<int>(kind);
        // Reporting these kinds leaves no display entry behind, even for the label they were
        // reported under.
        EXPECT_FALSE(app.displays().entry(APP_LABEL));
    }
}

// The flag is stored under any pause mode, but a change asks for a coverage update only with
// "desktop-front". Repeating the stored value after the switch gives no reaction; changing it to
// false does.
TEST(ConditionsReport, OtherAppInFrontReactsOnlyUnderDesktopFront) {
    FakeApplication app;
    report_display(app, APP_LABEL, Condition::OtherAppInFront, true);
    EXPECT_TRUE(app.reactions().empty());
    EXPECT_TRUE(get(app)[Condition::OtherAppInFront]) << "stored all the same";

    app.set_prefs(PrefsView{.display_mode = "separate", .pause_mode = "desktop-front", .resume_delay = false});
    EXPECT_TRUE(for_display(app, window)[Condition::OtherAppInFront]) << "the stored flag is used after the switch";
    report_display(app, APP_LABEL, Condition::OtherAppInFront, true);
    EXPECT_TRUE(app.reactions().empty()) << "unchanged";
    report_display(app, APP_LABEL, Condition::OtherAppInFront, false);
    EXPECT_EQ(app.reactions(), std::vector<std::string>{"coverage"});
}

// The application label gets an ordinary entry for Covered, so the flag does not spill over to a
// window that has no entry.
TEST(ConditionsReport, CoveredIsNeverStoredApplicationWide) {
    FakeApplication app;
    report_display(app, APP_LABEL, Condition::Covered, true);
    EXPECT_TRUE(app.displays().entry(APP_LABEL)); // a label like any other
    EXPECT_FALSE(for_display(app, window)[Condition::Covered]);
}

// The hold's sleep itself: signals that cut it short do not shorten it.
TEST(HoldSleep, GoesOnSleepingThroughSignals) {
    struct sigaction action {};
    // The handler has nothing to do but must exist: the default action of SIGUSR1 would end the
    // test process, and an ignored signal would not interrupt the sleep.
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: the sleep returns EINTR
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

    constexpr auto span = 300ms;
    std::atomic<bool> done = false;
    std::atomic<long long> slept_ns = 0;
    // The thread measures its own sleep on the monotonic clock, so a change of the wall clock
    // cannot distort the result.
    std::thread sleeper([&] {
        timespec start{};
        timespec end{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        sleep_whole(span);
        clock_gettime(CLOCK_MONOTONIC, &end);
        // The nanosecond difference may be negative and the sum is still right. From 1.9 s to 2.2
        // s it gives 1,000,000,000 - 700,000,000 = 300,000,000.
        slept_ns = (end.tv_sec - start.tv_sec) * 1'000'000'000LL + (end.tv_nsec - start.tv_nsec);
        done = true;
    });
    int signals = 0;
    while (!done) {
        // The handle stays valid until join, even if the thread finishes between the check of done
        // and this call.
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        ++signals;
        std::this_thread::sleep_for(5ms);
    }
    // Joined before the old handler returns, so that no signal sent above can still arrive under
    // the default action.
    sleeper.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GT(signals, 1);
    EXPECT_GE(slept_ns.load(), std::chrono::nanoseconds(span).count());
}

} // namespace
} // namespace quorel_desktop_lib::system
