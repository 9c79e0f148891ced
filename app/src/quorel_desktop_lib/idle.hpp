#pragma once
// The idle timer: the program's screensaver starts after the user has not
// touched keyboard or mouse for screensaverAfterMinutes minutes.
//
// One one-shot timer is kept, aimed at the moment the idle time would reach
// that limit (`arm`). When it fires (`fire`), the screensaver starts only
// when the user really has been idle that long, no display sleeps, the screen
// is not locked, the session is active, neither the system's screensaver nor
// ours runs, and no other process keeps the display awake; in every case but
// the first the timer is then aimed a whole period ahead again.
//
// Idle time comes from the X server's screen saver extension. The display is
// kept awake by a logind inhibitor of "idle" held by another process, or, when
// they run, by the desktop session's manager (`IsInhibited` of the idle flag,
// 8), the power manager (`HasInhibit`) or KDE's power management
// (`HasInhibition` of screen settings, 4), which the desktops' screensaver
// services (org.freedesktop.ScreenSaver's `Inhibit`) hand their inhibitions
// to; an error counts as not kept awake. A player may instead suspend the X
// server's own screen saver (`XScreenSaverSuspend`), which the extension does
// not tell: it shows only as a screen saver that should have started by now
// and has not, so it is seen once the idle time passes the server's own
// timeout, and never while that timeout is off.
//
// Threads: the main thread only; the timer runs on its main loop.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;
struct _GDBusConnection;

namespace quorel_desktop_lib::idle {

using Duration = std::chrono::nanoseconds;

// A timer: when it runs out after `interval`, `fire` runs with `planned`.
struct Timer {
    Duration interval{0};
    Duration planned{0};
    bool operator==(const Timer&) const = default;
};

// What the timer uses of the rest of the program and of the system.
class Environment {
public:
    virtual ~Environment() = default;
    // screensaverAfterMinutes of the current preferences.
    [[nodiscard]] virtual std::uint32_t minutes() = 0;
    [[nodiscard]] virtual Duration idle_for() = 0;
    [[nodiscard]] virtual system::Conditions conditions() = 0;
    [[nodiscard]] virtual bool display_kept_awake() = 0;
    virtual void start_screensaver() = 0;
    // Cancels the pending timer, then keeps `timer` (none: cancels only).
    virtual void set_timer(std::optional<Timer> timer) = 0;
};

// Aims the one timer at the moment the idle time reaches the limit, at least
// 1 s ahead; a limit of 0 cancels it.
void arm(Environment& environment);
// The timer planned for `planned` of idle time ran out.
void fire(Environment& environment, Duration planned);

// The program's timer, on its main loop.
void arm(const framework::AppHandle& app);

namespace os {

// The time since the user's last input on the program's X display; 0 when it
// cannot be read.
[[nodiscard]] Duration idle_for();
// The same on the display `display`.
[[nodiscard]] Duration idle_of(_XDisplay* display);

// One logind inhibitor: what it inhibits ("idle:sleep", …) and its process.
struct Inhibitor {
    std::string what;
    std::uint32_t pid = 0;
};
// Whether an inhibitor of another process than `own` names "idle".
[[nodiscard]] bool idle_inhibited(const std::vector<Inhibitor>& inhibitors, pid_t own);

// The X server's own screen saver, as its extension tells it.
struct XSaver {
    bool on = false;                      // it shows
    std::chrono::milliseconds timeout{0}; // when it starts; 0: never
    std::chrono::milliseconds idle{0};    // the time since the last input
};
// Whether a client has suspended the server's screen saver: it is off
// although the idle time has passed its timeout (with a second's leeway).
[[nodiscard]] bool x_saver_suspended(const XSaver& saver);
// The screen saver of the display `display`; none without the extension.
[[nodiscard]] std::optional<XSaver> x_saver_of(_XDisplay* display);

// Whether another process keeps the display awake: the X server's suspended
// screen saver on the program's display, then the system bus and the session
// bus of the program.
[[nodiscard]] bool display_kept_awake();
// The same on the given buses (either may be null: not asked).
[[nodiscard]] bool display_kept_awake_on(_GDBusConnection* system_bus, _GDBusConnection* session_bus);

} // namespace os

} // namespace quorel_desktop_lib::idle
