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
#include "quorel_desktop_lib/system.hpp"

#include <unistd.h>

#include <cstdint>
#include <filesystem>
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
// running (`native_pond::release`) and then ends the wallpaper records;
// every other event passes untouched.
void on_run_event(const framework::AppHandle& app, const framework::RunEvent& event);

// The setup step, run once when the event loop is ready: takes the
// application from built, with nothing shown, to running.
std::expected<void, std::string> setup(const framework::AppHandle& app);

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
