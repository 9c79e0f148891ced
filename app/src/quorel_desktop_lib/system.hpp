#pragma once
// System conditions: what the system reports about the wallpaper windows and
// the session, as a plain snapshot that the pause decision reads.
//
// A plain value, copied freely; any thread.

namespace quorel_desktop_lib::system {

// One on/off flag per condition kind, in the kinds' order.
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

    bool operator==(const Conditions&) const = default;
};

} // namespace quorel_desktop_lib::system
