#pragma once
// Start-up: the program's entry into the framework.
//
// `run` claims the single instance (a second start hands itself to the first
// and ends there), sends standard error into the log file "quorel.log" in the
// state folder (keeping the previous run's as "quorel.old.log"), configures the
// framework (the update component, the plug-in "login-item", the pages'
// command handler, the setup step, forwarded starts), builds the application
// from the built-in context and hands the main thread to the event loop, with
// `on_run_event` as the run-event handler. It never returns.
//
// Threads: `run`, `setup`, `on_run_event` and `on_second_start` run on the
// main thread.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <unistd.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::run {

// The application id: the D-Bus name, the desktop file's, the icon's and the
// windows' class; the built-in context's identifier.
inline constexpr std::string_view IDENTIFIER = "com.kelvro.quorel";

// Must be called on the process's first thread.
[[noreturn]] void run();

// The run-event handler: on the exit event it releases every pond still
// running (`native_pond::release`), ends the wallpaper records and waits for
// the last preference save; every other event passes untouched.
void on_run_event(const framework::AppHandle& app, const framework::RunEvent& event);

// The setup step, run once when the event loop is ready: takes the
// application from built, with nothing shown, to running (`run_steps` over
// `program_steps`).
std::expected<void, std::string> setup(const framework::AppHandle& app);

// The steps of the setup, in the order it runs them. The order is what the
// rest of the program relies on: every state is registered before the first
// code that reads it, the battery is known before the first pond decides
// whether to play, and the onboarding window is the last thing to appear.
struct Steps {
    // The tray-only activation policy.
    std::function<void()> activation_policy;
    // Reads and registers the preferences; returns the setup's own copy,
    // which the menu and the onboarding check read.
    std::function<prefs::Prefs()> preferences;
    // The conditions, the per-window coverage and their links to the reactions.
    std::function<void()> conditions;
    // The user's scene library, its watcher thread, the library state.
    std::function<void()> library;
    std::function<void()> sound_loops;
    std::function<void()> battery;
    std::function<void()> session;
    // The wallpaper windows and their ponds.
    std::function<void()> wallpapers;
    std::function<void()> screens;
    std::function<void()> desktop_clicks;
    // The tray icon and menu; an error ends the setup with it.
    std::function<std::expected<void, std::string>(const prefs::Prefs& own)> menu;
    std::function<void()> update_state;
    std::function<void()> whats_new;
    // Starts the update loop's thread.
    std::function<void()> update_loop;
    std::function<void()> launch_at_login;
    std::function<void()> idle_timer;
    // Runs only while the setup's copy of the preferences is not onboarded.
    std::function<void()> onboarding;
};

// Runs `steps` in order. A menu that cannot be built ends the run with its
// error before any later step; nothing else stops it.
std::expected<void, std::string> run_steps(const Steps& steps);

// The program's steps, each with its own copy of `app`.
[[nodiscard]] Steps program_steps(const framework::AppHandle& app);

// The marker an installed update leaves for the next start: when it could be
// removed, `open_updates` runs (the settings at "updates"); no marker, or one
// that cannot be removed, does nothing and prints nothing.
void show_whats_new(const std::optional<std::filesystem::path>& marker, const std::function<void()>& open_updates);

// Brings launchAtLogin in line with `system` (whether the session starts the
// program at login): when that changes the preferences, they are saved to
// `file` (none: not saved) and `react` runs once with the old and the new
// record. A system that cannot be read prints "failed to read launch at
// login: <error>" and leaves the preferences as they are.
void sync_launch_at_login(prefs::PrefsState& state, const std::optional<std::filesystem::path>& file,
                          const std::expected<bool, std::string>& system, const prefs::Reaction& react);

// The line for a session of type `session_type` (XDG_SESSION_TYPE, null when
// unset) that the wallpaper cannot serve, or none.
[[nodiscard]] std::optional<std::string> session_type_line(const char* session_type);

// Opens the onboarding window, or brings it forward: the main-thread work of
// the pages' "show_welcome".
[[nodiscard]] framework::Work open_onboarding_on_main(framework::AppHandle app);

// The handler of the settings pages' commands: whether it handled `call`.
bool invoke_handler(const framework::AppHandle& app, framework::Invoke& call);

// The callback the condition watches hold for the rest of the run: with its
// own copy of `app`, it reports (kind, on) for the whole application, under
// the label "wallpaper", through `system::report_display`.
[[nodiscard]] system::Report report_app_condition(framework::AppHandle app);

// Another start of the program was forwarded here: the settings open at
// "general", brought forward for that start.
void on_second_start(const framework::AppHandle& app);

// The built-in application context, with `assets` as its web assets.
[[nodiscard]] framework::Context generated_context(assets::Assets assets);

// The first line of every new log: "quorel <version> started (unix
// <seconds>), log: <path>" and a line feed.
[[nodiscard]] std::string start_line(std::uint64_t unix_seconds, const std::filesystem::path& log);

// The log set-up: in `state_folder` (created with its parents when missing),
// "quorel.log" becomes "quorel.old.log" and a new "quorel.log" takes descriptor
// `stream`, which then gets the start line. Returns the log's path when the
// descriptor was redirected; on any failure the descriptor is left as it was,
// nothing is reported and none is returned. No folder: nothing at all.
std::optional<std::filesystem::path> set_up_log(const std::optional<std::filesystem::path>& state_folder,
                                                int stream = STDERR_FILENO);

} // namespace quorel_desktop_lib::run
