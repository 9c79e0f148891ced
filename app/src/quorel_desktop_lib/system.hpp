#pragma once
// System conditions: the snapshot every pond's pause decision reads, and the
// one entry point that feeds it.
//
// Reporters (occlusion, the session watcher, the wallpaper windows, the
// screensaver, the battery watch) call `report_display` with a window label,
// a kind and a value. Only Covered is kept per window label; every other kind
// is one application-wide flag, whatever label comes with it. A real change
// runs one of the two reactions of the application (`coverage_changed` or
// `scene_inputs_changed`); an unchanged value costs one lock and nothing else.
//
// An uncovered window does not play at once: it stays covered through a hold
// (1 s with the preference resumeDelay, else 0.25 s) waited out on a thread of
// its own, which then hands `resume_on_main` to the main thread. Every
// Covered report and every restart of a hold raises the window's generation,
// so only the wait started last for a window can end its hold.
//
// What this module does not do: decide whether a pond plays (that is the
// scene decision's), look at windows or the system itself, or hold any lock
// while a reaction runs.
//
// Threads: every operation may be called from any thread; `resume_on_main`
// and the reactions it runs are on the main thread. `ConditionsState` and
// `Displays` each have their own mutex, never held together, never held
// while the preferences are read or a reaction runs.

#include "quorel_desktop_lib/framework.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorel_desktop_lib::system {

enum class Condition : std::uint8_t {
    OnBattery = 0,
    Covered = 1,
    OtherAppInFront = 2,
    DisplaysAsleep = 3,
    ScreenLocked = 4,
    SessionInactive = 5,
    SystemScreensaver = 6,
    DarkAppearance = 7,
    ScreensaverShowing = 8,
};
inline constexpr std::size_t CONDITION_COUNT = 9;

// The window label of application-wide reports; it names no window (the
// wallpaper windows are "wallpaper-<n>").
inline constexpr std::string_view APP_LABEL = "wallpaper";

// A snapshot: one on/off flag per condition kind, in the kinds' order. A
// plain value, copied freely.
struct Conditions {
    bool on_battery = false;          // the computer runs on battery power
    bool covered = false;             // the pond's window is covered by other windows
    bool other_app_in_front = false;  // another application than this one or the desktop is in front
    bool displays_asleep = false;     // the displays sleep
    bool screen_locked = false;       // the screen is locked
    bool session_inactive = false;    // the user's session is not the active one
    bool system_screensaver = false;  // the system's screensaver runs
    bool dark_appearance = false;     // the desktop's appearance is dark
    bool screensaver_showing = false; // the program's own screensaver shows the pond

    // The flag of `kind`.
    bool& operator[](Condition kind) { return this->*member(kind); }
    bool operator[](Condition kind) const { return this->*member(kind); }
    bool operator==(const Conditions&) const = default;

private:
    static constexpr bool Conditions::*member(Condition kind) {
        constexpr std::array<bool Conditions::*, CONDITION_COUNT> members = {
            &Conditions::on_battery,      &Conditions::covered,          &Conditions::other_app_in_front,
            &Conditions::displays_asleep, &Conditions::screen_locked,    &Conditions::session_inactive,
            &Conditions::system_screensaver, &Conditions::dark_appearance, &Conditions::screensaver_showing,
        };
        return members.at(static_cast<std::size_t>(kind));
    }
};

// The application-wide flags, all off at start; its Covered flag stays off.
// Managed by the framework for the whole run.
class ConditionsState {
public:
    ConditionsState() = default;
    // Only to hand a new state to the framework: nothing may use `other` then.
    ConditionsState(ConditionsState&& other) noexcept : value_(other.value_) {}
    ConditionsState& operator=(ConditionsState&&) = delete;

private:
    friend struct Access;
    mutable std::mutex mutex_;
    Conditions value_;
};

// One window's coverage. `holding` is set only while `covered` is (a window
// in its hold still counts as covered); the two are cleared together.
struct Coverage {
    std::uint64_t generation = 0;
    bool covered = false;
    bool holding = false;
    bool operator==(const Coverage&) const = default;
};

// Coverage by window label; an entry is made by the first Covered report for
// a label and removed by `forget_display`. Managed by the framework for the
// whole run.
class Displays {
public:
    Displays() = default;
    // Only to hand a new state to the framework: nothing may use `other` then.
    Displays(Displays&& other) noexcept : entries_(std::move(other.entries_)) {}
    Displays& operator=(Displays&&) = delete;

    // A copy of the label's entry, if it has one (for tests and diagnostics).
    [[nodiscard]] std::optional<Coverage> entry(std::string_view label) const;

private:
    friend struct Access;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Coverage, Hash, std::equal_to<>> entries_;
};

// What this module reads of the user's preferences: the texts displayMode and
// pauseMode and the switch resumeDelay (with their defaults).
struct PrefsView {
    std::string display_mode = "separate";
    std::string pause_mode = "covered";
    bool resume_delay = false;
};

// How the program's conditions reach the rest of the application: the
// preferences they read and the two reactions to a change. The start-up
// registers one as managed state; until it does, the preferences read as
// their defaults and a change runs no reaction.
struct Links {
    std::function<PrefsView(const framework::AppHandle&)> preferences;
    std::function<void(const framework::AppHandle&)> coverage_changed;
    std::function<void(const framework::AppHandle&)> scene_inputs_changed;
};

// A report of an application-wide condition, as the condition watches hold it.
using Report = std::function<void(Condition kind, bool on)>;

// What the operations below use of the application: its two states, the
// preferences, the reactions, the main thread and the hold's sleep. The
// program's is made from its handle (the overloads taking an `AppHandle`);
// tests bring their own.
class Application {
public:
    virtual ~Application() = default;
    [[nodiscard]] virtual ConditionsState& conditions() const = 0;
    [[nodiscard]] virtual Displays& displays() const = 0;
    [[nodiscard]] virtual PrefsView preferences() const = 0;
    virtual void coverage_changed() const = 0;
    virtual void scene_inputs_changed() const = 0;
    // Runs `work` on the main thread (at once when called there); false when
    // it could not be handed over (it is dropped then).
    virtual bool run_on_main_thread(framework::Work work) const = 0;
    // Sleeps the calling thread for the whole of `span`.
    virtual void sleep(std::chrono::nanoseconds span) const = 0;
    // A copy that a hold's thread keeps for itself.
    [[nodiscard]] virtual std::shared_ptr<const Application> copy() const = 0;
};

// The program's application behind `app`: the managed `ConditionsState`,
// `Displays` (the program stops when they are not registered) and `Links`.
[[nodiscard]] std::shared_ptr<const Application> of(const framework::AppHandle& app);

// The entry point of every report (any thread). May call a reaction before
// returning, never with a lock held.
void report_display(const Application& app, std::string_view label, Condition kind, bool on);
void report_display(const framework::AppHandle& app, std::string_view label, Condition kind, bool on);

// The flags for one window: the application-wide ones with that window's
// Covered (off for a label with no entry).
[[nodiscard]] Conditions for_display(const Application& app, std::string_view label);
[[nodiscard]] Conditions for_display(const framework::AppHandle& app, std::string_view label);

// The flags for the application: Covered is on when there is at least one
// entry and every entry is covered (holding counts as covered).
[[nodiscard]] Conditions get(const Application& app);
[[nodiscard]] Conditions get(const framework::AppHandle& app);

// Starts the wait of a hold for `label` at `generation` on a new detached
// thread (`hold_thread`); the wait is taken from resumeDelay now. Stops the
// program when no thread can be started.
void resume_after_hold(const Application& app, std::string label, std::uint64_t generation);

// A hold's thread: sleeps the whole wait, then hands `resume_on_main` to the
// main thread (dropped silently when that fails).
void hold_thread(std::shared_ptr<const Application> app, std::string label, std::uint64_t generation,
                 std::chrono::nanoseconds wait);

// The end of a wait, on the main thread: when the label's entry still holds
// at `generation` it becomes uncovered and `coverage_changed` runs; otherwise
// nothing.
void resume_on_main(const Application& app, const std::string& label, std::uint64_t generation);

// Starts every pending hold over from now (activity while windows wait).
void restart_holds(const Application& app);
void restart_holds(const framework::AppHandle& app);

// Removes the label's entry; whether there was one. Runs no reaction.
bool forget_display(const Application& app, std::string_view label);
bool forget_display(const framework::AppHandle& app, std::string_view label);

// The hold's wait for a value of resumeDelay.
[[nodiscard]] std::chrono::nanoseconds hold_wait(bool resume_delay);

// Sleeps for the whole of `span` on the monotonic clock, going on after a
// signal cuts the sleep short.
void sleep_whole(std::chrono::nanoseconds span);

} // namespace quorel_desktop_lib::system
