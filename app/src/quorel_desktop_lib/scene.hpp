#pragma once
// What one pond is to show and whether it rests, decided from the user's
// preferences and a snapshot of the system's conditions: for a pond, the
// conditions as its window sees them; for the menu, the application's.
//
// `decide` is pure: it reads nothing but its arguments, keeps nothing and
// cannot fail. It does not sanitize; a pause mode it does not know counts as
// "covered".
//
// Threads: any.

#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <string>
#include <string_view>

namespace quorel_desktop_lib::scene {

struct Scene {
    // The theme to show: the preference, with "system" turned into "night"
    // or "day" after the desktop's appearance ("auto" stays "auto").
    std::string theme;
    std::string frame_rate; // the preference frameRate
    std::string koi_mood;   // the preference koiMood
    bool paused = false;    // the pond rests
    bool screensaver = false; // the program's own screensaver shows the pond

    bool operator==(const Scene&) const = default;
};

// Rests the pond, by the first rule that applies: (1) while the displays
// sleep, the screen is locked, the session is inactive or the system's
// screensaver runs; (2) never while the program's own screensaver shows it;
// (3) when the pause mode says so ("always-on" never, "screensaver-only"
// always, "desktop-front" while another application is in front, otherwise
// while the window is covered), the user paused, or on battery power with
// pauseOnBattery on.
[[nodiscard]] Scene decide(const prefs::Prefs& prefs, const system::Conditions& conditions);

// The rule of `decide` that settles the pond's state, as the log names it:
// when it rests, "displays asleep", "screen locked", "session inactive",
// "system screensaver", "screensaver-only mode", "other app in front",
// "covered", "paused by the user" or "on battery" (the first that applies);
// when it plays, "screensaver" (the program's own shows it) or "nothing
// pauses it".
[[nodiscard]] std::string_view reason(const prefs::Prefs& prefs, const system::Conditions& conditions);

} // namespace quorel_desktop_lib::scene
