#pragma once
// The settings window: the window labelled "settings", titled "Quorel
// Settings", 755 × 720 (755 × 440 at the least, never wider than 755), which
// shows the settings pages at one of their sections.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"

#include <string_view>

namespace quorel_desktop_lib::settings_window {

// Opens the settings window at `section`, or brings the open one forward.
// Prints its own failure ("failed to open a window: <error>").
void open(const framework::AppHandle& app, std::string_view section);

} // namespace quorel_desktop_lib::settings_window
