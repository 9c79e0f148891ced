#pragma once
// What the desktop-click monitor remembers of the clicks it classified, for
// the occlusion check: whether the last left click landed on the desktop, and
// when the last desktop click happened. The check reads the instant and may
// set the flag when the desktop comes to the front.
//
// Threads: the main thread only.

#include <chrono>
#include <optional>

namespace quorel_desktop_lib::platform::linux::clicks {

// The last classified left click landed on the desktop (true) or in an
// ordinary window (false).
inline bool FINDER_ON_DESKTOP = true;
// When the last desktop click happened, on the monotonic clock.
inline std::optional<std::chrono::steady_clock::time_point> LAST_DESKTOP_CLICK;

} // namespace quorel_desktop_lib::platform::linux::clicks
