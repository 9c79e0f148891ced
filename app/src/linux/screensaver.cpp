// The screensaver's windows on X11: each wallpaper window withdrawn, made
// override-redirect (no window manager stacks or focuses it), given back its
// input region, mapped on top, focused, and grabbing pointer and keyboard
// through GDK's seat (so GDK's own idea of the grab stays right). The watched
// input reaches the window's "event" signal before anything else of GTK's; a
// key press that stops the screensaver is swallowed there.
//
// Between the withdrawal and the lift the main loop runs on: the window
// manager's ReparentNotify (or a timeout) finishes the entry.

#include "quorel_desktop_lib/screensaver.hpp"

#include "quorel_desktop_lib/desktop.hpp"
#include "quorel_desktop_lib/displays.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <X11/extensions/XInput2.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <map>

namespace quorel_desktop_lib::screensaver {

namespace {

constexpr const char* WATCHED_KEY = "quorel-screensaver-watched";

std::optional<framework::AppHandle> the_app;

std::optional<framework::Window> window_of(const std::string& label) {
    const auto records = displays::WALLPAPERS.read();
    for (const displays::Wallpaper& record : *records) {
        if (record.window && record.window->label() == label) return record.window;
    }
    return std::nullopt;
}

class X11Windows final : public Platform {
public:
    std::vector<std::string> wallpapers() override {
        std::vector<std::string> labels;
        const auto records = displays::WALLPAPERS.read();
        for (const displays::Wallpaper& record : *records) {
            if (record.window) labels.push_back(record.window->label());
        }
        return labels;
    }
    std::expected<void, std::string> enter(const std::string& label, Lifted lifted) override;
    std::expected<void, std::string> leave(const std::string& label) override;
    bool ours_focused() override {
        GdkDisplay* gdk = gdk_display_get_default();
        if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
        ::Window focus = None;
        int revert = 0;
        XGetInputFocus(gdk_x11_display_get_xdisplay(gdk), &focus, &revert);
        return focus != None && focus != PointerRoot && gdk_x11_window_lookup_for_display(gdk, focus) != nullptr;
    }
    Clock::time_point now() override { return Clock::now(); }
};

X11Windows windows;

Event event_of(const GdkEvent* event) {
    Event facts;
    switch (event->type) {
    case GDK_KEY_PRESS:
        facts.type = Event::Type::KeyDown;
        facts.modifier_key = event->key.is_modifier != 0;
        break;
    case GDK_KEY_RELEASE:
        facts.type = Event::Type::KeyUp;
        break;
    case GDK_BUTTON_PRESS:
        facts.type = Event::Type::ButtonDown;
        facts.button = event->button.button;
        break;
    case GDK_BUTTON_RELEASE:
        facts.type = Event::Type::ButtonUp;
        facts.button = event->button.button;
        break;
    case GDK_SCROLL:
        // GDK turns the presses of buttons 4–7 into scroll events.
        facts.type = Event::Type::ButtonDown;
        facts.button = 4;
        break;
    case GDK_MOTION_NOTIFY:
        facts.type = Event::Type::Motion;
        facts.state = event->motion.state;
        break;
    default:
        break;
    }
    return facts;
}

gboolean on_event(GtkWidget*, GdkEvent* event, gpointer) {
    if (!the_app) return FALSE;
    const std::optional<Input> input = watched(event_of(event));
    if (!input) return FALSE;
    return screensaver_input(*system::of(*the_app), windows, *input) ? FALSE : TRUE;
}

void on_reparent(const XReparentEvent& event);

// Focus lost: a FocusOut of one of our windows that no grab caused (GDK
// hides those that happen while a grab lasts, and ours always does, so the
// X events are read before GDK's translation). And a withdrawn window given
// back to the root.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    XEvent* event = static_cast<XEvent*>(native);
    if (event->type == ReparentNotify) {
        on_reparent(event->xreparent);
        return GDK_FILTER_CONTINUE;
    }
    if (!the_app) return GDK_FILTER_CONTINUE;
    ::Window window = None;
    int mode = NotifyNormal;
    if (event->type == FocusOut) {
        window = event->xfocus.window;
        mode = event->xfocus.mode;
    } else if (event->type == GenericEvent && event->xcookie.evtype == XI_FocusOut && event->xcookie.data != nullptr) {
        int opcode = 0;
        int first_event = 0;
        int first_error = 0;
        if (!XQueryExtension(event->xcookie.display, "XInputExtension", &opcode, &first_event, &first_error) ||
            event->xcookie.extension != opcode) {
            return GDK_FILTER_CONTINUE;
        }
        const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
        window = focus->event;
        mode = focus->mode == XINotifyPassiveGrab ? NotifyGrab
               : focus->mode == XINotifyPassiveUngrab ? NotifyUngrab
                                                      : focus->mode;
    } else {
        return GDK_FILTER_CONTINUE;
    }
    if (mode == NotifyGrab || mode == NotifyUngrab) return GDK_FILTER_CONTINUE;
    if (gdk_x11_window_lookup_for_display(gdk_display_get_default(), window) == nullptr) return GDK_FILTER_CONTINUE;
    focus_lost(*system::of(*the_app), windows);
    return GDK_FILTER_CONTINUE;
}

// A withdrawn window waiting for its window manager to give it back to the
// root: mapped again before that, the window would still be in the manager's
// frame, and the manager would unmap it once it let go. The ReparentNotify to
// the root (or, at the latest, a timeout of 1 s) lifts it, from the main loop.
struct Waiting {
    std::string label;
    Platform::Lifted lifted;
    guint timeout = 0; // the latest lift
    guint ready = 0;   // the lift once the window is back at the root
};
std::map<::Window, Waiting> waiting;

gpointer as_data(::Window window) { return reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(window)); }

// Whether the withdrawn `window` is back at the root (or gone).
bool released(Display* display, ::Window window) {
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    const bool known = XQueryTree(display, window, &root, &parent, &children, &count) != 0;
    if (children != nullptr) XFree(children);
    return !known || parent == root;
}

// Puts the window `label`, withdrawn, on top of everything: override-redirect,
// taking input, focused and grabbing. False when it is gone.
bool lift(const std::string& label) {
    const std::optional<framework::Window> window = window_of(label);
    if (!window || window->native() == nullptr) return false;
    GtkWidget* widget = GTK_WIDGET(window->native());
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return false;
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window xid = GDK_WINDOW_XID(gdk);
    if (!released(display, xid)) {
        // The window manager did not let go in time: the window leaves its
        // frame by itself, where it is on the screen (mapped in the frame, it
        // would wait for that manager).
        int x = 0;
        int y = 0;
        ::Window child = None;
        XTranslateCoordinates(display, xid, DefaultRootWindow(display), 0, 0, &x, &y, &child);
        XReparentWindow(display, xid, DefaultRootWindow(display), x, y);
    }
    gdk_window_set_override_redirect(gdk, TRUE);
    // The whole window takes input again.
    XShapeCombineMask(display, xid, ShapeInput, 0, 0, None, ShapeSet);
    gtk_widget_show(widget);
    gdk_window_raise(gdk);
    XSync(display, False);
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // Without the grab the windows still see what reaches them.
    (void)gdk_seat_grab(seat, gdk, GDK_SEAT_CAPABILITY_ALL, FALSE, nullptr, nullptr, nullptr, nullptr);
    return true;
}

// Ends the wait of `window` without a lift; what it waited with.
std::optional<Waiting> stop_waiting(::Window window) {
    const auto found = waiting.find(window);
    if (found == waiting.end()) return std::nullopt;
    Waiting ended = std::move(found->second);
    waiting.erase(found);
    if (ended.timeout != 0) g_source_remove(ended.timeout);
    if (ended.ready != 0) g_source_remove(ended.ready);
    return ended;
}

// The source of a lift: the timeout or the release.
gboolean lift_waiting(gpointer data) {
    const auto window = static_cast<::Window>(reinterpret_cast<std::uintptr_t>(data));
    const guint running = g_source_get_id(g_main_current_source());
    if (const auto found = waiting.find(window); found != waiting.end()) {
        // This source ends with this call; the other one is removed.
        if (found->second.timeout == running) found->second.timeout = 0;
        if (found->second.ready == running) found->second.ready = 0;
    }
    std::optional<Waiting> ended = stop_waiting(window);
    if (ended) ended->lifted(lift(ended->label));
    return G_SOURCE_REMOVE;
}

// A window given back to the root is lifted from the main loop, outside GDK's
// event handling.
void on_reparent(const XReparentEvent& event) {
    const auto found = waiting.find(event.window);
    if (found == waiting.end() || found->second.ready != 0) return;
    if (event.parent != DefaultRootWindow(event.display)) return;
    found->second.ready = g_idle_add_full(G_PRIORITY_HIGH, lift_waiting, as_data(event.window), nullptr);
}

std::expected<void, std::string> X11Windows::enter(const std::string& label, Lifted lifted) {
    static const bool filtering = [] {
        gdk_window_add_filter(nullptr, on_x_event, nullptr);
        return true;
    }();
    (void)filtering;
    const std::optional<framework::Window> window = window_of(label);
    if (!window || window->native() == nullptr) return std::unexpected("window " + label + " is closed");
    GtkWidget* widget = GTK_WIDGET(window->native());
    if (g_object_get_data(G_OBJECT(widget), WATCHED_KEY) == nullptr) {
        g_object_set_data(G_OBJECT(widget), WATCHED_KEY, GINT_TO_POINTER(1));
        gtk_widget_add_events(widget, GDK_KEY_PRESS_MASK | GDK_BUTTON_PRESS_MASK | GDK_POINTER_MOTION_MASK |
                                          GDK_SCROLL_MASK | GDK_FOCUS_CHANGE_MASK);
        g_signal_connect(widget, "event", G_CALLBACK(on_event), nullptr);
    }
    gtk_widget_realize(widget);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::unexpected("window " + label + " has no X window");
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    const ::Window xid = GDK_WINDOW_XID(gdk);
    // Entered again while it waits: the earlier entry gives up.
    if (std::optional<Waiting> earlier = stop_waiting(xid)) earlier->lifted(false);
    gtk_widget_hide(widget);
    XSync(display, False);
    // Without a window manager (or with one already done) there is nothing
    // to wait for.
    if (released(display, xid)) {
        lifted(lift(label));
        return {};
    }
    Waiting& wait = waiting[xid];
    wait = Waiting{.label = label, .lifted = std::move(lifted), .timeout = 0, .ready = 0};
    wait.timeout = g_timeout_add(1000, lift_waiting, as_data(xid));
    return {};
}

std::expected<void, std::string> X11Windows::leave(const std::string& label) {
    const std::optional<framework::Window> window = window_of(label);
    if (!window || window->native() == nullptr) return std::unexpected("window " + label + " is closed");
    GtkWidget* widget = GTK_WIDGET(window->native());
    gdk_seat_ungrab(gdk_display_get_default_seat(gdk_display_get_default()));
    GdkWindow* gdk = gtk_widget_get_window(widget);
    if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) (void)stop_waiting(GDK_WINDOW_XID(gdk));
    gtk_widget_hide(widget);
    if (gdk != nullptr) gdk_window_set_override_redirect(gdk, FALSE);
    std::expected<void, std::string> attached = platform::linux::desktop::attach_to_desktop(*window);
    if (!attached) return attached;
    gtk_widget_show(widget);
    return {};
}

} // namespace

void start(const framework::AppHandle& app) {
    the_app = app;
    start(*system::of(app), windows);
}

void stop(const framework::AppHandle& app) {
    the_app = app;
    stop(*system::of(app), windows);
}

std::expected<void, std::string> enter(const framework::AppHandle& app, const framework::Window& window) {
    the_app = app;
    return enter(windows, window.label());
}

} // namespace quorel_desktop_lib::screensaver
