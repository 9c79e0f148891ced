#pragma once
// The session watcher: tells the application when nobody can see a pond.
// The displays sleep, the login session is no longer the active one, the
// screen is locked or the system's screensaver runs: four application-wide
// conditions, each reported with the label "wallpaper" through
// `system::report_display`, which reacts only to a real change.
//
// Its sources (`NOTIFICATIONS`) are logind on the system bus (the sleep of
// the machine, and our own session's `Active` and `LockedHint`), the
// screensaver services on the session bus, and the X server (its screen
// saver, and the display power level, which sends no event and is read on a
// schedule). A kind is on while any of its sources is. Signals are taken only
// from the owner of the service's name and, for the session, only from our
// session's object. Nothing is asked at start: every condition starts off and
// changes with the first notification (the first power-level reading is the
// baseline the later ones are compared with).
//
// What it does not do: take logind's `Lock`/`Unlock` signals (requests to a
// locker, not the lock itself), or report anything when a service goes away.
//
// Threads: the main thread; its GLib main context runs every source.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::session {

// Where a source lives.
enum class Center : std::uint8_t {
    System = 0,  // the system bus
    Session = 1, // the session bus
    Display = 2, // the X server
};

// How a source tells its value.
enum class Form : std::uint8_t {
    Signal = 0,   // a signal with one boolean
    Property = 1, // a boolean property of our session, through PropertiesChanged
    Event = 2,    // an X event
    Reading = 3,  // a value read on a schedule
};

// One source: what it is called where it lives, the condition it feeds and
// the value of the source that turns the condition on.
struct Notification {
    Center center;
    Form form;
    std::string_view service;   // the bus name; the X extension
    std::string_view path;      // the object path; empty: our session's
    std::string_view interface; // the signal's or the property's interface
    std::string_view member;    // the signal, the property or the X event
    system::Condition kind;
    bool on_when;
};

// clang-format off
inline constexpr std::array<Notification, 7> NOTIFICATIONS = {{
    {Center::System, Form::Signal, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep", system::Condition::DisplaysAsleep, true},
    {Center::System, Form::Property, "org.freedesktop.login1", "", "org.freedesktop.login1.Session", "Active", system::Condition::SessionInactive, false},
    {Center::System, Form::Property, "org.freedesktop.login1", "", "org.freedesktop.login1.Session", "LockedHint", system::Condition::ScreenLocked, true},
    {Center::Session, Form::Signal, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged", system::Condition::SystemScreensaver, true},
    {Center::Session, Form::Signal, "org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", system::Condition::SystemScreensaver, true},
    {Center::Display, Form::Event, "MIT-SCREEN-SAVER", "", "", "ScreenSaverNotify", system::Condition::SystemScreensaver, true},
    {Center::Display, Form::Reading, "DPMS", "", "", "power level", system::Condition::DisplaysAsleep, true},
}};
// clang-format on

// The rows' positions, for the sources that feed them.
namespace row {
inline constexpr std::size_t PREPARE_FOR_SLEEP = 0;
inline constexpr std::size_t SESSION_ACTIVE = 1;
inline constexpr std::size_t LOCKED_HINT = 2;
inline constexpr std::size_t FREEDESKTOP_SCREENSAVER = 3;
inline constexpr std::size_t GNOME_SCREENSAVER = 4;
inline constexpr std::size_t X_SCREEN_SAVER = 5;
inline constexpr std::size_t DPMS = 6;
} // namespace row

// The sources' values, combined per kind: each notification is one report of
// its kind, on while any source of that kind is on.
class Sources {
public:
    explicit Sources(system::Report report) : report_(std::move(report)) {}

    // Source `row` of `NOTIFICATIONS` tells `value` (as the source gives it).
    void on_session_notification(std::size_t row, bool value);

private:
    system::Report report_;
    std::array<bool, NOTIFICATIONS.size()> on_{};
};

// The display power management of the X server, as the schedule reads it.
struct DpmsTimeouts {
    std::chrono::seconds standby{0};
    std::chrono::seconds suspend{0};
    std::chrono::seconds off{0};
};

class DisplayPower {
public:
    virtual ~DisplayPower() = default;
    // Whether the server manages the displays' power at all.
    [[nodiscard]] virtual bool enabled() = 0;
    // Reads the power level: whether the displays are in any level but on.
    [[nodiscard]] virtual bool asleep() = 0;
    [[nodiscard]] virtual DpmsTimeouts timeouts() = 0;
    // Time since the last input.
    [[nodiscard]] virtual std::chrono::milliseconds idle() = 0;
};

// The schedule of the power level, which the server announces to nobody:
// read only while power management is enabled, next when the earliest
// timeout can have passed (timed from the idle time), then every second while
// the displays sleep. With every timeout off, something else (a power daemon)
// switches the displays, at any moment: the level is read every few seconds.
// The first reading is the baseline; each later change is reported (true:
// asleep).
class DpmsWatch {
public:
    // While the displays sleep, or the earliest timeout has passed.
    static constexpr std::chrono::milliseconds ASLEEP_EVERY{1000};
    // While power management is enabled without a timeout.
    static constexpr std::chrono::milliseconds UNTIMED_EVERY{4000};
    // While power management is disabled: only whether it was enabled is
    // looked at again.
    static constexpr std::chrono::milliseconds RECHECK_EVERY{60000};

    DpmsWatch(DisplayPower& power, std::function<void(bool asleep)> report)
        : power_(power), report_(std::move(report)) {}

    // One look now; the time until the next.
    std::chrono::milliseconds check();

private:
    DisplayPower& power_;
    std::function<void(bool)> report_;
    std::optional<bool> asleep_; // the last reading
};

// Where the watcher looks.
struct Places {
    std::optional<std::string> system_bus;  // address; none: no bus
    std::optional<std::string> session_bus; // address; none: no bus
    std::optional<std::string> display;     // the X display's name; none: no X
    int pid = 0;                            // for logind's GetSessionByPID
    std::optional<std::string> session_id;  // $XDG_SESSION_ID

    // This process's buses, $DISPLAY, process id and $XDG_SESSION_ID.
    static Places of_process();
};

// The installed sources; they last as long as the value is held.
class Watcher {
public:
    // Installs every source that `places` reaches; a missing bus, service,
    // session or extension is passed over without a word.
    static std::unique_ptr<Watcher> start(const Places& places, system::Report report);
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;
    ~Watcher();

    // The object path of our login session, when one was found.
    [[nodiscard]] const std::optional<std::string>& session_path() const;

    struct Impl;

private:
    explicit Watcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The setup step's watcher, once, for the rest of the run: reports to
// `system::report_display` through `run::report_app_condition`.
void watch_session(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::session
