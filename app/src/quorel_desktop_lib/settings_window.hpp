#pragma once
// The application's two page windows. The settings window, labelled
// "settings" and titled "Quorel Settings", shows the settings pages at one of
// their sections ("/settings.html#<section>"): 755 × 720 (the height held to
// the primary monitor's work area, never below 440), 755 × 440 at the least,
// never wider than 755. While it exists the application is a regular one
// (its taskbar entry shows the themed icon "com.kelvro.quorel"); once it is
// destroyed the koi-family preview on the ponds ends and the application
// goes back to the tray. The onboarding window, "onboarding", "Welcome to
// Quorel", 480 × 640, fixed in size and without minimize or maximize, shows
// "/settings.html#onboarding"; closing it counts as finishing the onboarding.
// Both have an overlay title bar, open centred and take the focus.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace quorel_desktop_lib::settings_window {

// The end of the koi-family preview on every pond (none: no family), as
// managed state; the settings window's destruction calls it when it is there.
struct StillFrames {
    std::function<void(const framework::AppHandle& app, std::optional<std::size_t> family)> show_still_on_main;
};

// Opens the settings window at `section`, or sends "settings-navigate" with
// it and brings the open one forward. Prints its own failure ("failed to open
// a window: <error>").
void open(const framework::AppHandle& app, std::string_view section);

// Opens the onboarding window, or brings the open one forward.
void open_onboarding(const framework::AppHandle& app);

// The shared last step of both: adds the overlay title bar, centring and
// focus, makes the window and focuses it; on failure prints "failed to open a
// window: <error>" and gives none.
std::optional<framework::Window> build(framework::WindowBuilder builder);

// Restores, shows and focuses `window`; a failed step is passed over.
void bring_forward(const framework::Window& window);

// The windows' event handlers: only the destruction is acted on.
void on_settings_event(const framework::AppHandle& app, const framework::Window& window, framework::WindowEvent event);
void on_onboarding_event(const framework::AppHandle& app, const framework::Window& window,
                         framework::WindowEvent event);

} // namespace quorel_desktop_lib::settings_window
