// The idle timer on the program's main loop, the X server's idle time and
// the inhibitors on D-Bus.

#include "quorel_desktop_lib/idle.hpp"

#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/screensaver.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace quorel_desktop_lib::idle {

namespace {

// The pending timer's source on the main loop; 0 for none.
guint TIMER = 0;

// Binds the idle logic to this program: preferences, the X server, D-Bus and the screensaver. It
// keeps no state besides the handle, so a fresh one can be made wherever it is needed; the timer
// itself lives in TIMER, shared by them all.
class ProgramEnvironment final : public Environment {
public:
    explicit ProgramEnvironment(framework::AppHandle app) : app_(std::move(app)) {}
    std::uint32_t minutes() override { return prefs::get(app_).screensaver_after_minutes; }
    Duration idle_for() override { return os::idle_for(); }
    system::Conditions conditions() override { return system::get(app_); }
    bool display_kept_awake() override { return os::display_kept_awake(); }
    void start_screensaver() override { screensaver::start(app_); }
    void set_timer(std::optional<Timer> timer) override;

private:
    framework::AppHandle app_;
};

// What a timer carries until it fires. It holds an app handle of its own because the
// ProgramEnvironment that set the timer may be a local that is gone by then, as in arm below.
struct Pending {
    framework::AppHandle app;
    Duration planned;
};

// At most one timer is pending: the old one goes before the new one is made, and an empty `timer`
// just stops it. Removing the source also runs its destroy function, which deletes the old
// Pending.
void ProgramEnvironment::set_timer(std::optional<Timer> timer) {
    if (TIMER != 0) g_source_remove(TIMER);
    TIMER = 0;
    if (!timer) return;
    // Whole milliseconds, rounded up, so the timer never fires early.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(timer->interval).count();
    // Clamped to what GLib takes: -5 becomes 0, and 5,000,000,000 becomes 4,294,967,295, about
    // 49.7 days.
    const guint interval = milliseconds > std::numeric_limits<guint>::max()
                               ? std::numeric_limits<guint>::max()
                               : static_cast<guint>(std::max<std::int64_t>(milliseconds, 0));
    TIMER = g_timeout_add_full(
        G_PRIORITY_DEFAULT, interval,
        [](gpointer data) {
            const Pending& pending = *static_cast<const Pending*>(data);
            // This source ends with this call; a new timer replaces it.
            TIMER = 0;
            ProgramEnvironment environment(pending.app);
            // TIMER is already 0 here, so a set_timer made from within fire starts a new source
            // and does not try to remove the one now running.
            fire(environment, pending.planned);
            // Ending the source runs the destroy function, so `pending` stays valid for the whole
            // of fire and is deleted afterwards.
            return G_SOURCE_REMOVE;
        },
        new Pending{app_, timer->planned}, [](gpointer data) { delete static_cast<Pending*>(data); });
}

// Asks one yes-or-no question and waits at most 1000 ms for it. An absent service, an error, a
// timeout or a reply of another type all count as no. A floating `parameters` is consumed by the
// call, so callers do not release it.
bool boolean_reply(GDBusConnection* bus, const char* service, const char* path, const char* interface,
                   const char* method, GVariant* parameters) {
    GError* error = nullptr;
    // A service that does not run is not started for this question.
    GVariant* reply = g_dbus_connection_call_sync(bus, service, path, interface, method, parameters,
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000,
                                                  nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean answer = FALSE;
    // The call accepts only a reply of type (b), so this unpacking cannot meet another shape.
    g_variant_get(reply, "(b)", &answer);
    g_variant_unref(reply);
    return answer != FALSE;
}

// Fails soft like boolean_reply: without an answer the list is empty, which reads as nobody
// inhibiting.
std::vector<os::Inhibitor> logind_inhibitors(GDBusConnection* bus) {
    std::vector<os::Inhibitor> inhibitors;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors",
        nullptr, G_VARIANT_TYPE("(a(ssssuu))"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return inhibitors;
    }
    GVariantIter* iter = nullptr;
    g_variant_get(reply, "(a(ssssuu))", &iter);
    const gchar* what = nullptr;
    guint32 pid = 0;
    // The &s strings point into `reply`, which therefore has to outlive the loop. Only the first
    // string and the last number are kept; the null arguments skip the fields between.
    while (g_variant_iter_next(iter, "(&s&s&s&suu)", &what, nullptr, nullptr, nullptr, nullptr, &pid)) {
        inhibitors.push_back({.what = what, .pid = pid});
    }
    g_variant_iter_free(iter);
    g_variant_unref(reply);
    return inhibitors;
}

} // namespace

void arm(const framework::AppHandle& app) {
    ProgramEnvironment environment(app);
    arm(environment);
}

namespace os {

// Every failure gives zero, which reads as input just now, so an unknown idle time cannot pass for
// a long one.
Duration idle_of(_XDisplay* display) {
    if (display == nullptr) return Duration(0);
    int event = 0;
    int error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return Duration(0);
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return Duration(0);
    Duration idle(0);
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
        // The extension counts milliseconds since the last input: 90500 is 90.5 seconds.
        idle = std::chrono::milliseconds(info->idle);
    }
    XFree(info);
    return idle;
}

// Unlike idle_of, this returns nothing on failure, so the caller can tell an unknown saver from
// one with zero times.
std::optional<XSaver> x_saver_of(_XDisplay* display) {
    if (display == nullptr) return std::nullopt;
    int event = 0;
    int error = 0;
    if (!XScreenSaverQueryExtension(display, &event, &error)) return std::nullopt;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (info == nullptr) return std::nullopt;
    std::optional<XSaver> saver;
    if (XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) != 0) {
        int timeout = 0;
        int interval = 0;
        int blanking = 0;
        int exposures = 0;
        XGetScreenSaver(display, &timeout, &interval, &blanking, &exposures);
        // Units differ: the timeout comes in seconds, the idle time in milliseconds. A negative
        // timeout is taken as 0.
        saver = XSaver{.on = info->state == ScreenSaverOn,
                       .timeout = std::chrono::seconds(std::max(timeout, 0)),
                       .idle = std::chrono::milliseconds(info->idle)};
    }
    XFree(info);
    return saver;
}

Duration idle_for() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return Duration(0);
    return idle_of(gdk_x11_display_get_xdisplay(display));
}

// Either bus may be null and is then skipped. Each answer is joined with `|| kept`, so a later no
// does not undo an earlier yes.
bool display_kept_awake_on(GDBusConnection* system_bus, GDBusConnection* session_bus) {
    bool kept = false;
    if (system_bus != nullptr) kept = idle_inhibited(logind_inhibitors(system_bus), getpid());
    if (session_bus != nullptr) {
        kept = boolean_reply(session_bus, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                             "org.gnome.SessionManager", "IsInhibited", g_variant_new("(u)", 8u)) ||
               kept;
        kept = boolean_reply(session_bus, "org.freedesktop.PowerManagement",
                             "/org/freedesktop/PowerManagement/Inhibit", "org.freedesktop.PowerManagement.Inhibit",
                             "HasInhibit", nullptr) ||
               kept;
        kept = boolean_reply(session_bus, "org.kde.Solid.PowerManagement", "/org/kde/Solid/PowerManagement/PolicyAgent",
                             "org.kde.Solid.PowerManagement.PolicyAgent", "HasInhibition", g_variant_new("(u)", 4u)) ||
               kept;
    }
    return kept;
}

bool display_kept_awake() {
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr && GDK_IS_X11_DISPLAY(display)) {
        const std::optional<XSaver> saver = x_saver_of(gdk_x11_display_get_xdisplay(display));
        // The X server's answer suffices when it is yes, and spares the blocking D-Bus calls
        // below.
        if (saver && x_saver_suspended(*saver)) return true;
    }
    GDBusConnection* system_bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    GDBusConnection* session_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const bool kept = display_kept_awake_on(system_bus, session_bus);
    // g_bus_get_sync hands out a shared connection with a reference for us; this gives back that
    // reference only.
    if (system_bus != nullptr) g_object_unref(system_bus);
    if (session_bus != nullptr) g_object_unref(session_bus);
    return kept;
}

} // namespace os

} // namespace quorel_desktop_lib::idle
