// The session watcher's sources on Linux: logind on the system bus, the
// screensaver services on the session bus, the X server's screen saver events
// and its display power level.

#include "quorel_desktop_lib/session.hpp"

#include "bus.hpp"

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include <cstdlib>
#include <utility>

namespace quorel_desktop_lib::session {

namespace bus = linux::bus;

namespace {

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* LOGIN1_MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";

// An empty variable counts as unset. The pointer leads into the process environment, so callers
// copy the text at once.
const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

std::string text(std::string_view view) { return std::string(view); }

// The object path in a reply of type "(o)"; none for a null reply.
std::optional<std::string> path_of(GVariant* reply) {
    if (reply == nullptr) return std::nullopt;
    const char* path = nullptr;
    // "&o" lends a pointer into the reply, so the path is copied before the reply is released.
    g_variant_get(reply, "(&o)", &path);
    std::string found = path;
    g_variant_unref(reply);
    return found;
}

// Our login session: the one logind gives for our process, else the one of
// $XDG_SESSION_ID, else the display session of our user.
std::optional<std::string> find_session(GDBusConnection* connection, const Places& places) {
    if (std::optional<std::string> path =
            path_of(bus::call(connection, LOGIN1, LOGIN1_PATH, LOGIN1_MANAGER, "GetSessionByPID",
                              g_variant_new("(u)", static_cast<guint32>(places.pid)), "(o)"))) {
        return path;
    }
    // Reached when logind knows no session for the process id. Without a session id this step is
    // skipped and the user's display session is tried next.
    if (places.session_id) {
        if (std::optional<std::string> path =
                path_of(bus::call(connection, LOGIN1, LOGIN1_PATH, LOGIN1_MANAGER, "GetSession",
                                  g_variant_new("(s)", places.session_id->c_str()), "(o)"))) {
            return path;
        }
    }
    // Properties.Get wraps its answer in a variant, hence "(v)"; the property inside is a pair of
    // session id and object path.
    GVariant* reply = bus::call(connection, LOGIN1, "/org/freedesktop/login1/user/self", PROPERTIES, "Get",
                                g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)");
    if (reply == nullptr) return std::nullopt;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<std::string> found;
    // The type is checked before unpacking, because g_variant_get requires the value to fit its
    // format string. Another type leaves the result empty.
    if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) {
        const char* path = nullptr;
        g_variant_get(value, "(&s&o)", nullptr, &path);
        // logind gives the path "/" when the user has no display session, so that counts as none.
        if (std::string_view(path) != "/") found = path;
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return found;
}

// The X server's power management and idle time.
class XDisplayPower final : public DisplayPower {
public:
    // The display is borrowed and must outlive this object. Without the screen saver extension no
    // info block is allocated, and idle() then reports zero.
    XDisplayPower(::Display* display, bool has_idle)
        : display_(display), info_(has_idle ? XScreenSaverAllocInfo() : nullptr) {}
    ~XDisplayPower() override {
        if (info_ != nullptr) XFree(info_);
    }
    XDisplayPower(const XDisplayPower&) = delete;
    XDisplayPower& operator=(const XDisplayPower&) = delete;

    bool enabled() override {
        CARD16 level = 0;
        BOOL state = False;
        return DPMSInfo(display_, &level, &state) != 0 && state != False;
    }
    // Standby, suspend and off all count as asleep. A failed query counts as awake, so an error
    // does not look like a dark screen.
    bool asleep() override {
        CARD16 level = DPMSModeOn;
        BOOL state = False;
        if (DPMSInfo(display_, &level, &state) == 0) return false;
        return level != DPMSModeOn;
    }
    DpmsTimeouts timeouts() override {
        CARD16 standby = 0;
        CARD16 suspend = 0;
        CARD16 off = 0;
        // A failed query gives a value-initialized DpmsTimeouts; otherwise the server's whole
        // seconds are converted, so 600 becomes ten minutes.
        if (DPMSGetTimeouts(display_, &standby, &suspend, &off) == 0) return {};
        return DpmsTimeouts{std::chrono::seconds(standby), std::chrono::seconds(suspend), std::chrono::seconds(off)};
    }
    // The extension counts idle time in milliseconds since the last user input. Zero also stands
    // for "not known", which reads as a user who was active just now.
    std::chrono::milliseconds idle() override {
        if (info_ == nullptr || XScreenSaverQueryInfo(display_, DefaultRootWindow(display_), info_) == 0) {
            return std::chrono::milliseconds::zero();
        }
        return std::chrono::milliseconds(info_->idle);
    }

private:
    ::Display* display_;
    XScreenSaverInfo* info_;
};

} // namespace

// Collects what start() needs from the running process. Places that are left empty make start()
// skip the matching source, or find_session() skip its lookup by session id.
Places Places::of_process() {
    Places places;
    places.system_bus = bus::system_address();
    places.session_bus = bus::session_address();
    if (const char* display = non_empty_env("DISPLAY")) places.display = display;
    places.pid = static_cast<int>(getpid());
    if (const char* id = non_empty_env("XDG_SESSION_ID")) places.session_id = id;
    return places;
}

// Holds everything the callbacks use. They keep a raw pointer to this object, so it must stay at
// one address; moving the unique_ptr that owns it into the Watcher does not move it.
struct Watcher::Impl {
    explicit Impl(system::Report report) : sources(std::move(report)) {}
    ~Impl();

    Sources sources;
    bus::Connection system_bus;
    bus::Connection session_bus;
    std::unique_ptr<bus::Service> login1;
    std::unique_ptr<bus::Service> freedesktop_saver;
    std::unique_ptr<bus::Service> gnome_saver;
    std::optional<std::string> session_path;

    ::Display* display = nullptr;
    // X assigns extension event numbers at run time, so an event's type is recognized by adding
    // its offset to this base.
    int saver_events = -1; // the screen saver extension's first event, -1 without it
    guint display_watch = 0;
    guint dpms_timer = 0;
    std::unique_ptr<XDisplayPower> power;
    std::unique_ptr<DpmsWatch> dpms;

    void observe(bus::Service& service, std::size_t row);
    void take_x_events();
    void schedule_dpms(std::chrono::milliseconds next);
};

Watcher::Impl::~Impl() {
    // Both main loop sources carry a pointer to this object, so they are removed before anything
    // they use is torn down. Zero means that no source is set.
    if (dpms_timer != 0) g_source_remove(dpms_timer);
    if (display_watch != 0) g_source_remove(display_watch);
    // The readers of the display go before their connection.
    dpms.reset();
    // The DpmsWatch was built on a reference to this object, so it had to go first.
    power.reset();
    if (display != nullptr) XCloseDisplay(display);
    // Subscriptions go before their connections (members end in reverse).
    login1.reset();
    freedesktop_saver.reset();
    gnome_saver.reset();
}

// Subscribes one bus row of `NOTIFICATIONS` on its service.
void Watcher::Impl::observe(bus::Service& service, std::size_t row) {
    // The row number goes along with each report, so that sources knows which notification
    // changed. A signal row carries its state as a single boolean; the other rows are read from
    // property changes of the login session.
    const Notification& source = NOTIFICATIONS[row];
    if (source.form == Form::Signal) {
        service.subscribe(text(source.path), text(source.interface), text(source.member), std::nullopt,
                          [this, row](GVariant* parameters) {
                              // A signal with other arguments is ignored, since unpacking it as
                              // "(b)" would not fit.
                              if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                              gboolean value = FALSE;
                              g_variant_get(parameters, "(b)", &value);
                              sources.on_session_notification(row, value != FALSE);
                          });
        return;
    }
    // A property of our session; nothing to watch without one.
    if (!session_path) return;
    service.subscribe(*session_path, PROPERTIES, "PropertiesChanged", text(source.interface),
                      [this, row](GVariant* parameters) {
                          // The three parts are the interface name, the changed properties with
                          // their values, and the names of properties sent without a value. Only
                          // the second part is read, so a property named just in the third reports
                          // nothing.
                          if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
                          GVariant* changed = g_variant_get_child_value(parameters, 1);
                          const std::string name = text(NOTIFICATIONS[row].member);
                          // Gives null when the property is not among the changes or is not a
                          // boolean. Otherwise it returns a reference of its own, which stays
                          // valid after the dictionary is released and must be released too.
                          GVariant* value = g_variant_lookup_value(changed, name.c_str(), G_VARIANT_TYPE_BOOLEAN);
                          g_variant_unref(changed);
                          if (value == nullptr) return;
                          const bool on = g_variant_get_boolean(value) != FALSE;
                          g_variant_unref(value);
                          sources.on_session_notification(row, on);
                      });
}

void Watcher::Impl::take_x_events() {
    // The queue is emptied completely on each call. Events that Xlib has already read from the
    // socket no longer make the descriptor readable, so one left behind could wait until the next
    // traffic.
    while (XPending(display) > 0) {
        XEvent event{};
        XNextEvent(display, &event);
        // Other events are still taken off the queue, then dropped. The test for a negative base
        // keeps -1 from matching an unrelated event type.
        if (saver_events < 0 || event.type != saver_events + ScreenSaverNotify) continue;
        const auto* notify = reinterpret_cast<const XScreenSaverNotifyEvent*>(&event);
        // ScreenSaverCycle changes the picture, not the state.
        if (notify->state == ScreenSaverOn) sources.on_session_notification(row::X_SCREEN_SAVER, true);
        if (notify->state == ScreenSaverOff) sources.on_session_notification(row::X_SCREEN_SAVER, false);
    }
}

// Sets a timer for one run, which checks the display power and then sets the next with the delay
// that check() returned. The interval can thus change each time, and at most one timer is pending.
void Watcher::Impl::schedule_dpms(std::chrono::milliseconds next) {
    dpms_timer = g_timeout_add(
        static_cast<guint>(next.count()),
        +[](gpointer data) -> gboolean {
            auto* impl = static_cast<Impl*>(data);
            // This source ends when the callback returns, so its id is cleared before
            // schedule_dpms() stores the new one.
            impl->dpms_timer = 0;
            const std::chrono::milliseconds after = impl->dpms->check();
            // The readings' replies may have brought events along.
            impl->take_x_events();
            impl->schedule_dpms(after);
            return G_SOURCE_REMOVE;
        },
        this);
}

Watcher::Watcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Watcher::~Watcher() = default;

const std::optional<std::string>& Watcher::session_path() const { return impl_->session_path; }

// Each source is optional: a missing bus, display or extension skips its part, and a watcher is
// returned even if none is there. The callbacks run from the GLib main loop, apart from the first
// display power check and the first emptying of the X queue, which happen here.
std::unique_ptr<Watcher> Watcher::start(const Places& places, system::Report report) {
    auto impl = std::make_unique<Impl>(std::move(report));

    if (places.system_bus) impl->system_bus = bus::connect(*places.system_bus);
    if (impl->system_bus != nullptr) {
        impl->login1 = std::make_unique<bus::Service>(impl->system_bus.get(), LOGIN1);
        // Must come before the rows are observed, because observe() skips a session property while
        // the path is unset.
        impl->session_path = find_session(impl->system_bus.get(), places);
        for (const std::size_t row : {row::PREPARE_FOR_SLEEP, row::SESSION_ACTIVE, row::LOCKED_HINT}) {
            impl->observe(*impl->login1, row);
        }
        bus::sync(impl->system_bus.get());
    }

    if (places.session_bus) impl->session_bus = bus::connect(*places.session_bus);
    if (impl->session_bus != nullptr) {
        const std::string freedesktop = text(NOTIFICATIONS[row::FREEDESKTOP_SCREENSAVER].service);
        impl->freedesktop_saver = std::make_unique<bus::Service>(impl->session_bus.get(), freedesktop);
        impl->observe(*impl->freedesktop_saver, row::FREEDESKTOP_SCREENSAVER);
        const std::string gnome = text(NOTIFICATIONS[row::GNOME_SCREENSAVER].service);
        impl->gnome_saver = std::make_unique<bus::Service>(impl->session_bus.get(), gnome);
        impl->observe(*impl->gnome_saver, row::GNOME_SCREENSAVER);
        bus::sync(impl->session_bus.get());
    }

    if (places.display) impl->display = XOpenDisplay(places.display->c_str());
    if (impl->display != nullptr) {
        ::Display* display = impl->display;
        int error_base = 0;
        if (XScreenSaverQueryExtension(display, &impl->saver_events, &error_base) != 0) {
            XScreenSaverSelectInput(display, DefaultRootWindow(display), ScreenSaverNotifyMask);
        } else {
            // Set back after a failed query, so that take_x_events() ignores screen saver events
            // and the display power reader gets no idle time.
            impl->saver_events = -1;
        }
        int dpms_events = 0;
        // The extension can be present on a display that has no power management, so both are
        // asked. If either says no, no timer is started.
        if (DPMSQueryExtension(display, &dpms_events, &error_base) != 0 && DPMSCapable(display) != 0) {
            impl->power = std::make_unique<XDisplayPower>(display, impl->saver_events >= 0);
            Impl* self = impl.get();
            impl->dpms = std::make_unique<DpmsWatch>(
                *impl->power, [self](bool asleep) { self->sources.on_session_notification(row::DPMS, asleep); });
            // The first check runs at once, and its result sets the delay of the first timer.
            impl->schedule_dpms(impl->dpms->check());
        }
        // Sends the requests made so far and waits until the server has handled them. Events that
        // arrive meanwhile land in Xlib's queue, where the descriptor watch cannot see them, so
        // the queue is emptied once by hand after the watch is set.
        XSync(display, False);
        impl->display_watch = g_unix_fd_add(
            ConnectionNumber(display), G_IO_IN,
            +[](int, GIOCondition, gpointer data) -> gboolean {
                static_cast<Impl*>(data)->take_x_events();
                return G_SOURCE_CONTINUE;
            },
            impl.get());
        impl->take_x_events();
    }
    return std::unique_ptr<Watcher>(new Watcher(std::move(impl)));
}

// The static is initialized by the first call only, so a report passed to a later call is not
// used. Because release() gives up ownership, no destructor runs at exit.
void watch_session(system::Report report) {
    // Kept for the rest of the run.
    static Watcher* const watcher = Watcher::start(Places::of_process(), std::move(report)).release();
    (void)watcher;
}

} // namespace quorel_desktop_lib::session
