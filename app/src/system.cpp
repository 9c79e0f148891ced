/*
 * Keeps the conditions reported from outside: Covered is stored per display label in Displays, and
 * the other kinds once for the whole program in ConditionsState. A cover report takes effect at
 * once, while an uncover report usually starts a detached thread that sleeps and then hands
 * resume_on_main to the main thread. The generation number in a display's entry ties a wait to the
 * report that began it, so a newer report makes the older wait do nothing. Each of the two states
 * has its own mutex, and the change callbacks run only after the lock is released. The overloads
 * that take an AppHandle wrap it in Program and forward to those that take an Application.
 */
#include "quorel_desktop_lib/system.hpp"

#include "pond_settings/stop.hpp"

#include <time.h>

#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace quorel_desktop_lib::system {

// The states' insides, for this file only.
struct Access {
    // Hands out a lockable mutex even from a const state, so readers such as app_wide can lock
    // through a const reference; mutex_ has to be mutable for this.
    static std::mutex& mutex(const ConditionsState& state) { return state.mutex_; }
    static Conditions& value(ConditionsState& state) { return state.value_; }
    static const Conditions& value(const ConditionsState& state) { return state.value_; }
    static std::mutex& mutex(const Displays& displays) { return displays.mutex_; }
    static auto& entries(Displays& displays) { return displays.entries_; }
    static const auto& entries(const Displays& displays) { return displays.entries_; }
};

namespace {

// The label's entry, made (generation 0, uncovered) when missing. Under the
// lock of `entries`.
template <class Map>
Coverage& entry_of(Map& entries, std::string_view label) {
    // Searches with the view and builds a std::string key only on a miss. The returned reference
    // points into the map, so it must not outlive the lock.
    auto found = entries.find(label);
    if (found == entries.end()) found = entries.emplace(std::string(label), Coverage{}).first;
    return found->second;
}

// The program's application: the managed states, the links, the framework's
// main thread and a real sleep.
class Program final : public Application {
public:
    explicit Program(framework::AppHandle app) : app_(std::move(app)) {}

    ConditionsState& conditions() const override { return app_.state<ConditionsState>(); }
    Displays& displays() const override { return app_.state<Displays>(); }
    // Gives an empty PrefsView when the links are not managed or carry no preferences callback, so
    // callers need no check of their own.
    PrefsView preferences() const override {
        const Links* links = app_.try_state<Links>();
        if (links == nullptr || !links->preferences) return {};
        return links->preferences(app_);
    }
    void coverage_changed() const override {
        const Links* links = app_.try_state<Links>();
        if (links != nullptr && links->coverage_changed) links->coverage_changed(app_);
    }
    void scene_inputs_changed() const override {
        const Links* links = app_.try_state<Links>();
        if (links != nullptr && links->scene_inputs_changed) links->scene_inputs_changed(app_);
    }
    bool run_on_main_thread(framework::Work work) const override { return app_.run_on_main_thread(std::move(work)); }
    void sleep(std::chrono::nanoseconds span) const override { sleep_whole(span); }
    // The copy owns its own handle, so a hold thread can go on after the temporary Program of an
    // AppHandle overload is gone.
    std::shared_ptr<const Application> copy() const override { return std::make_shared<Program>(app_); }

private:
    framework::AppHandle app_;
};

} // namespace

// Returns a snapshot taken under the lock; nullopt means that the label has no entry.
std::optional<Coverage> Displays::entry(std::string_view label) const {
    const std::lock_guard lock(mutex_);
    const auto found = entries_.find(label);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const Application> of(const framework::AppHandle& app) { return std::make_shared<Program>(app); }

void report_display(const Application& app, std::string_view label, Condition kind, bool on) {
    if (kind == Condition::Covered && on) {
        Displays& displays = app.displays();
        bool became_covered = false;
        {
            const std::lock_guard lock(Access::mutex(displays));
            Coverage& coverage = entry_of(Access::entries(displays), label);
            // Raised even when the display is covered already, so a thread that is still sleeping
            // comes back with an outdated number.
            ++coverage.generation;
            coverage.holding = false; // a pending wait is stale from now on
            became_covered = !coverage.covered;
            coverage.covered = true;
        }
        if (became_covered) app.coverage_changed();
        return;
    }

    if (kind == Condition::Covered) {
        // Read before the lock is taken, which keeps the preferences callback out of the locked
        // region.
        const bool span = app.preferences().display_mode == "span";
        Displays& displays = app.displays();
        enum class Next { Nothing, Uncover, Hold } next = Next::Nothing;
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(Access::mutex(displays));
            auto& entries = Access::entries(displays);
            bool other_uncovered = false;
            // In span mode one other uncovered display is enough to skip the wait. With A covered
            // and B uncovered, an uncover report for A counts at once; with both covered, A has to
            // hold. A display without an entry does not count as uncovered.
            if (span) {
                for (const auto& [other, coverage] : entries) {
                    if (other != label && !coverage.covered) {
                        other_uncovered = true;
                        break;
                    }
                }
            }
            Coverage& coverage = entry_of(entries, label);
            // A second uncover report during a hold replaces the first wait: if the first got 4
            // and this one gets 5, the thread carrying 4 does nothing and the delay starts over.
            generation = ++coverage.generation;
            if (!coverage.covered) {
                next = Next::Nothing;
            } else if (other_uncovered) {
                coverage.covered = false;
                coverage.holding = false;
                next = Next::Uncover;
            } else {
                // covered stays true here, so readers see the display as covered until the hold
                // ends.
                coverage.holding = true;
                next = Next::Hold;
            }
        }
        if (next == Next::Uncover) app.coverage_changed();
        if (next == Next::Hold) resume_after_hold(app, std::string(label), generation);
        return;
    }

    ConditionsState& state = app.conditions();
    bool changed = false;
    {
        const std::lock_guard lock(Access::mutex(state));
        bool& flag = Access::value(state)[kind];
        // Compared and stored under one lock, so two equal reports in a row announce the change
        // only once.
        changed = flag != on;
        flag = on;
    }
    if (!changed) return;
    // This kind matters only to the "desktop-front" pause mode and is announced as a coverage
    // change; the remaining kinds count as scene inputs.
    if (kind == Condition::OtherAppInFront) {
        if (app.preferences().pause_mode == "desktop-front") app.coverage_changed();
        return;
    }
    app.scene_inputs_changed();
}

void report_display(const framework::AppHandle& app, std::string_view label, Condition kind, bool on) {
    report_display(Program(app), label, kind, on);
}

namespace {

Conditions app_wide(const Application& app) {
    const ConditionsState& state = app.conditions();
    const std::lock_guard lock(Access::mutex(state));
    return Access::value(state);
}

} // namespace

Conditions for_display(const Application& app, std::string_view label) {
    // The program-wide record is copied and its lock released before the displays are locked, so
    // the two mutexes are not held together. Its Covered slot is then overwritten with the
    // display's own value, false for an unknown label.
    Conditions conditions = app_wide(app);
    const Displays& displays = app.displays();
    const std::lock_guard lock(Access::mutex(displays));
    const auto& entries = Access::entries(displays);
    const auto found = entries.find(label);
    conditions[Condition::Covered] = found != entries.end() && found->second.covered;
    return conditions;
}

Conditions for_display(const framework::AppHandle& app, std::string_view label) {
    return for_display(Program(app), label);
}

Conditions get(const Application& app) {
    Conditions conditions = app_wide(app);
    const Displays& displays = app.displays();
    const std::lock_guard lock(Access::mutex(displays));
    const auto& entries = Access::entries(displays);
    // Covered here means that each known display is covered. Starting from !empty() keeps an empty
    // map from counting as covered, which the loop alone would allow.
    bool all_covered = !entries.empty();
    for (const auto& [label, coverage] : entries) all_covered = all_covered && coverage.covered;
    conditions[Condition::Covered] = all_covered;
    return conditions;
}

Conditions get(const framework::AppHandle& app) { return get(Program(app)); }

// One second with the resume delay on, otherwise 250 ms. A cover report that arrives within this
// time keeps the display covered.
std::chrono::nanoseconds hold_wait(bool resume_delay) {
    return resume_delay ? std::chrono::nanoseconds(std::chrono::seconds(1))
                        : std::chrono::nanoseconds(std::chrono::milliseconds(250));
}

void resume_after_hold(const Application& app, std::string label, std::uint64_t generation) {
    const std::chrono::nanoseconds wait = hold_wait(app.preferences().resume_delay);
    try {
        // The thread is detached, so it gets values it owns: a copy of the application and its own
        // label, not the caller's references.
        std::thread(hold_thread, app.copy(), std::move(label), generation, wait).detach();
    } catch (const std::system_error& error) {
        pond_settings::stop(std::string("failed to start the resume wait: ") + error.what());
    }
}

void hold_thread(std::shared_ptr<const Application> app, std::string label, std::uint64_t generation,
                 std::chrono::nanoseconds wait) {
    app->sleep(wait);
    // Taken before app is moved into the lambda below; the move leaves the pointer empty but does
    // not relocate the object.
    const Application& application = *app;
    // When the loop is gone the work is dropped, and the window stays held.
    (void)application.run_on_main_thread([app = std::move(app), label = std::move(label), generation] {
        resume_on_main(*app, label, generation);
    });
}

void resume_on_main(const Application& app, const std::string& label, std::uint64_t generation) {
    Displays& displays = app.displays();
    bool resumed = false;
    {
        const std::lock_guard lock(Access::mutex(displays));
        auto& entries = Access::entries(displays);
        const auto found = entries.find(label);
        // The entry is looked up again because it may have been erased, covered or given a newer
        // number during the sleep. Both the generation and the holding flag must still match.
        if (found != entries.end() && found->second.generation == generation && found->second.holding) {
            found->second.covered = false;
            found->second.holding = false;
            resumed = true;
        }
    }
    if (resumed) app.coverage_changed();
}

// Gives each pending hold a new generation and a full new wait, whose length is read again from
// the preferences.
void restart_holds(const Application& app) {
    Displays& displays = app.displays();
    std::vector<std::string> holding;
    {
        const std::lock_guard lock(Access::mutex(displays));
        for (const auto& [label, coverage] : Access::entries(displays)) {
            if (coverage.holding) holding.push_back(label);
        }
    }
    for (std::string& label : holding) {
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(Access::mutex(displays));
            auto& entries = Access::entries(displays);
            const auto found = entries.find(label);
            // The lock was released after the labels were collected, so an entry may be gone or no
            // longer holding by now.
            if (found == entries.end() || !found->second.holding) continue;
            generation = ++found->second.generation;
        }
        resume_after_hold(app, std::move(label), generation);
    }
}

void restart_holds(const framework::AppHandle& app) { restart_holds(Program(app)); }

// Returns false for an unknown label. A pending wait that finds no entry does nothing, and no
// change is announced from here.
bool forget_display(const Application& app, std::string_view label) {
    Displays& displays = app.displays();
    const std::lock_guard lock(Access::mutex(displays));
    auto& entries = Access::entries(displays);
    const auto found = entries.find(label);
    if (found == entries.end()) return false;
    entries.erase(found);
    return true;
}

bool forget_display(const framework::AppHandle& app, std::string_view label) {
    return forget_display(Program(app), label);
}

// Sleeps for the whole span on the monotonic clock, which setting the wall clock does not move;
// zero or negative spans return at once.
void sleep_whole(std::chrono::nanoseconds span) {
    if (span <= std::chrono::nanoseconds::zero()) return;
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(span);
    until.tv_sec += static_cast<time_t>(whole.count());
    until.tv_nsec += static_cast<long>((span - whole).count());
    // Both parts are below one second, so one carry is enough: 10.9 s plus 250 ms gives 10 s and
    // 1,150,000,000 ns, which becomes 11 s and 150,000,000 ns.
    if (until.tv_nsec >= 1'000'000'000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1'000'000'000L;
    }
    // An absolute deadline: a signal that cuts the sleep short changes
    // nothing about when it ends.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace quorel_desktop_lib::system
