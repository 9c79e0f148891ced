#pragma once
// The application's reactions to change: `prefs_changed`, the one place where
// a change of the user's preferences reaches the rest of the program, and the
// two condition reactions `coverage_changed` (only which displays can be seen
// changed) and `scene_inputs_changed` (what the ponds show or play may have
// changed), which bring every running pond up to date.
//
// `prefs_changed(app, old, new_)`, after the new record has been stored and
// saved, in this order: renders the tray menu from the new record; sends
// "prefs-changed" to the "settings" page, then to the "onboarding" page
// (failures dropped); when launchAtLogin differs, brings the autostart entry
// in step unless it already is ("failed to change launch at login: <error>",
// the preference keeps its new value, nothing is retried); posts
// `arm_idle_on_main`; when pondScene differs, reloads the shown scene file;
// posts `sync_displays_on_main` when hiddenDisplays (in order) or displayMode
// differ, else `respan_on_main` when pondSize does; last, `scene_inputs_changed`.
// As the caller is on the main thread, posted work runs inside its step.
//
// Both condition reactions render the tray's status line, take one snapshot
// of the preferences, run the pond update with it on the main thread (every
// pond in list order; the scene update then switches the sound once, also
// with no pond) and print "slow: <task> took <ms> ms on the main thread" when
// the whole took 8 ms or more on the monotonic clock.
//
// None of them keeps state, takes a lock across steps or fails.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/main_cell.hpp"
#include "quorel_desktop_lib/native_pond.hpp"
#include "quorel_desktop_lib/prefs.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib {

namespace reactions {

// The parts of the program the reactions call that the start-up hands over
// as managed state: the pond bridge's operations on one pond and its sound,
// and the spanning pond. A part that is missing (or all of them, until the
// start-up registers them) does nothing; a missing span start answers "not
// supported".
struct Parts {
    // One pond's scene update (rain, its host's preferences, the pause
    // decision) and its coverage update (the pause decision). The pond is
    // borrowed from the pond list for the call: it must not borrow the list.
    std::function<void(native_pond::Pond&, const framework::AppHandle&, const prefs::Prefs&)> apply;
    std::function<void(native_pond::Pond&, const framework::AppHandle&, const prefs::Prefs&)> apply_seen;
    std::function<void(const framework::AppHandle&, const prefs::Prefs&)> play_sound;
    std::function<void()> stop_span;
    std::function<std::expected<void, std::string>(const framework::AppHandle&)> start_span;
};

// What the reactions use of the application. The program's is made from its
// handle (the overloads taking an `AppHandle`); tests bring their own.
class Application {
public:
    virtual ~Application() = default;
    virtual void render_menu(const prefs::Prefs& prefs) const = 0;
    virtual void render_status() const = 0;
    // Sends `event` with `payload` to the pages of the window labelled `window`.
    virtual std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                                  const nlohmann::ordered_json& payload) const = 0;
    // Launch at login as the system has it, and changing it; "<error>" on failure.
    [[nodiscard]] virtual std::expected<bool, std::string> launch_at_login() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> set_launch_at_login(bool on) const = 0;
    virtual void arm_idle() const = 0;
    // Reloads the shown scene's file and sends it to the settings page.
    virtual void reload_scene_file() const = 0;
    virtual void sync_displays() const = 0;
    // Whether the wallpaper spans the displays now, and its restart.
    [[nodiscard]] virtual bool spanning() const = 0;
    virtual void stop_span() const = 0;
    [[nodiscard]] virtual std::expected<void, std::string> start_span() const = 0;
    // A copy of the preferences (one lock, released on return).
    [[nodiscard]] virtual prefs::Prefs preferences() const = 0;
    // The running ponds and what is done to one of them and to the sound.
    [[nodiscard]] virtual MainCell<std::vector<native_pond::Pond>>& ponds() const = 0;
    virtual void apply(native_pond::Pond& pond, const prefs::Prefs& snapshot) const = 0;
    virtual void apply_seen(native_pond::Pond& pond, const prefs::Prefs& snapshot) const = 0;
    virtual void play_sound(const prefs::Prefs& snapshot) const = 0;
    // Runs `work` on the main thread (at once when called there); false when
    // it could not be handed over (it is dropped then).
    virtual bool run_on_main_thread(framework::Work work) const = 0;
    // The monotonic clock.
    [[nodiscard]] virtual timespec now() const = 0;
    // A copy that posted work keeps for itself.
    [[nodiscard]] virtual std::shared_ptr<const Application> copy() const = 0;
};

// The program's application behind `app`, with the managed `Parts` if any.
[[nodiscard]] std::shared_ptr<const Application> of(const framework::AppHandle& app);

// The time from `start` to `end`; zero when `end` comes first.
[[nodiscard]] timespec elapsed(timespec start, timespec end);

// "slow: <task> took <ms> ms on the main thread\n" for an update of 8 ms or
// more (ms with one digit after the point), none for a shorter one.
[[nodiscard]] std::optional<std::string> slow_line(std::string_view task, timespec took);

} // namespace reactions

void prefs_changed(const reactions::Application& app, const prefs::Prefs& old, const prefs::Prefs& new_);
void prefs_changed(const framework::AppHandle& app, const prefs::Prefs& old, const prefs::Prefs& new_);

// Sends "prefs-changed" with `prefs` (the 26 keys, compact) to the pages of
// the window labelled `window`.
std::expected<void, std::string> emit_prefs_changed(const reactions::Application& app, std::string_view window,
                                                    const prefs::Prefs& prefs);

// The work `prefs_changed` posts to the main thread.
void arm_idle_on_main(const reactions::Application& app);
void sync_displays_on_main(const reactions::Application& app);
// Restarts the spanning pond while the wallpaper spans; a failed start prints
// "wallpaper: one pond across displays: <error>".
void respan_on_main(const reactions::Application& app);

void coverage_changed(const reactions::Application& app);
void coverage_changed(const framework::AppHandle& app);
void scene_inputs_changed(const reactions::Application& app);
void scene_inputs_changed(const framework::AppHandle& app);

namespace native_pond {
// The pond updates the condition reactions post: every pond, in list order,
// with one snapshot; `apply_all` then switches the sound once.
void apply_seen_all(const reactions::Application& app, const prefs::Prefs& snapshot);
void apply_all(const reactions::Application& app, const prefs::Prefs& snapshot);
} // namespace native_pond

} // namespace quorel_desktop_lib
