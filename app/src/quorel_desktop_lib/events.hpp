#pragma once
// The events the application sends to the settings pages, and the one way
// they are sent: through the page bridge's `Sender`, which the bridge
// registers as managed state once it can reach the pages' windows.
//
//   "prefs-changed"         the preferences (compact form), to "settings" and "onboarding"
//   "settings-navigate"     a section id, to "settings"
//   "scene-file-changed"    the shown scene's raw file (library::Loaded), to every page
//   "pond-settings-changed" nothing the pages use, to "settings"
//   "update-ready"          the version text, to every page
//   "displays-changed"      the list of displays, to every page
//
// Does not: decide when an event is due (the emitters do), nor keep events
// for windows that do not exist yet.
//
// Threads: any; the sender takes care of reaching the main thread.

#include "quorel_desktop_lib/framework.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::events {

inline constexpr std::string_view PREFS_CHANGED = "prefs-changed";
inline constexpr std::string_view SETTINGS_NAVIGATE = "settings-navigate";
inline constexpr std::string_view SCENE_FILE_CHANGED = "scene-file-changed";
inline constexpr std::string_view POND_SETTINGS_CHANGED = "pond-settings-changed";
inline constexpr std::string_view UPDATE_READY = "update-ready";
inline constexpr std::string_view DISPLAYS_CHANGED = "displays-changed";

inline constexpr std::array<std::string_view, 6> ALL{PREFS_CHANGED,         SETTINGS_NAVIGATE, SCENE_FILE_CHANGED,
                                                     POND_SETTINGS_CHANGED, UPDATE_READY,      DISPLAYS_CHANGED};

// The labels of the windows that carry pages.
inline constexpr std::array<std::string_view, 2> PAGE_WINDOWS{"settings", "onboarding"};

// The page bridge's sending side, as managed state: `send` sends `event`
// with `payload` to the pages of the window labelled `window`, or to every
// page when there is none; the failure's text.
using Sender = framework::PageSender;
using Send = decltype(Sender::send);

// Sends to every page. Fails with "no page bridge" while no `Sender` is
// registered.
std::expected<void, std::string> emit_all(const framework::AppHandle& app, std::string_view event,
                                          const nlohmann::ordered_json& payload);
// Sends to the pages of one window; the same failure.
std::expected<void, std::string> emit_to(const framework::AppHandle& app, std::string_view window,
                                         std::string_view event, const nlohmann::ordered_json& payload);

} // namespace quorel_desktop_lib::events
