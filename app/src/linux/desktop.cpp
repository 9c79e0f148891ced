// Desktop windows with GTK and Xlib on GDK's connection.
//
// The window type and states go through GTK: GDK writes its own record of
// them when it maps a window, so a property set behind its back would be
// overwritten. The input region is set with Xlib, on the toplevel itself,
// and again after every ReparentNotify: window managers copy it to their frame
// only when a ShapeNotify follows the reparenting.
//
// Every window's place is kept on the window (`placed`), so the size and the
// monitor of a window are what the program asked for, whether or not the
// window manager has answered yet.

#include "quorel_desktop_lib/desktop.hpp"

#include "quorel_desktop_lib/occlusion.hpp"

#include "x_property.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace quorel_desktop_lib::platform::linux::desktop {

namespace {

// Both keys name data hung on the GtkWindow object. PLACE_KEY holds a heap-allocated Place that
// the window owns; DESKTOP_KEY holds a bare non-null marker, which on_x_event looks for after a
// reparenting.
constexpr const char* PLACE_KEY = "quorel-desktop-place";
constexpr const char* DESKTOP_KEY = "quorel-desktop-window";

// The rectangle last asked for through place(), in root window coordinates. inner_size, monitor_of
// and stack_below_foreign read it, so a resize that goes past place() would leave them with an
// outdated size.
struct Place {
    screens::RootRect rect;
};

// Null when GDK has no display or runs on a backend other than X11; the functions below test for
// that before they talk to Xlib.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// The pointer is borrowed and holds good until the window is destroyed, so each function fetches
// it anew instead of keeping it.
std::expected<GtkWindow*, std::string> gtk_window_of(const framework::Window& window) {
    void* native = window.native();
    if (native == nullptr) return std::unexpected("window " + window.label() + " is closed");
    return GTK_WINDOW(native);
}

// A widget has no X id before it is realized, so a caller that needs one either realizes the
// window first or treats none as nothing to do.
std::optional<::Window> xid_of(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
    return gdk_x11_window_get_xid(gdk);
}

// An empty rectangle list with ShapeSet leaves an input region without area, so the pointer
// reaches whatever lies below the window. A None mask would do the opposite: it removes the region
// and gives the whole window its input back.
void clear_input_region(Display* display, ::Window window) {
    XShapeCombineRectangles(display, window, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
}

// Null until place() has run for this window. The result dies with the next place() call, which
// replaces the stored object.
const Place* place_of(GtkWindow* window) {
    return static_cast<const Place*>(g_object_get_data(G_OBJECT(window), PLACE_KEY));
}

// Records the rectangle, then asks GTK for it. `rect` must not refer to the stored Place itself:
// storing the new one deletes the old one, and the lines after that still read `rect`.
void place(GtkWindow* window, const screens::RootRect& rect) {
    g_object_set_data_full(G_OBJECT(window), PLACE_KEY, new Place{rect},
                           [](gpointer data) { delete static_cast<Place*>(data); });
    GdkGeometry geometry{};
    // Equal minimum and maximum sizes pin the window, so neither the user nor the window manager
    // should resize it. Zero or negative sizes become 1, as GTK needs a positive size.
    geometry.min_width = geometry.max_width = std::max(rect.width, 1);
    geometry.min_height = geometry.max_height = std::max(rect.height, 1);
    // The hints are replaced on each call, because those of the previous call would hold the
    // window at its former size. The USER flags present position and size as the user's choice,
    // which asks the window manager not to pick its own.
    gtk_window_set_geometry_hints(
        window, nullptr, &geometry,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE | GDK_HINT_USER_POS | GDK_HINT_USER_SIZE));
    gtk_window_move(window, rect.x, rect.y);
    gtk_window_resize(window, std::max(rect.width, 1), std::max(rect.height, 1));
}

// The monitor the window lies on: the one holding its centre.
std::optional<screens::Monitor> monitor_of(GtkWindow* window, const std::vector<screens::Monitor>& monitors) {
    const Place* placed = place_of(window);
    if (placed == nullptr) return std::nullopt;
    screens::RootRect rect = placed->rect;
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    // A mapped window may have been put somewhere other than asked, so its real origin replaces
    // the recorded one. The size stays the recorded one.
    if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window))) {
        gdk_window_get_origin(gdk, &rect.x, &rect.y);
    }
    // For a window at x 1920 with width 1920 the centre is 2880. A monitor covers its left and top
    // edge but not its right and bottom one, so a centre on a shared border belongs to one
    // monitor.
    const long cx = static_cast<long>(rect.x) + rect.width / 2;
    const long cy = static_cast<long>(rect.y) + rect.height / 2;
    for (const screens::Monitor& monitor : monitors) {
        if (cx >= monitor.x && cx < static_cast<long>(monitor.x) + monitor.width && cy >= monitor.y &&
            cy < static_cast<long>(monitor.y) + monitor.height) {
            return monitor;
        }
    }
    return std::nullopt;
}

// The top of the visible area of `monitor` in frame coordinates (y up): the
// work area of the first desktop, cut to the monitor.
double visible_top(Display* display, const screens::Monitor& monitor, const screens::Monitor& main) {
    // With a main monitor at y 0 and height 1080, and a work area starting at y 27, the result is
    // 1080 - 27 = 1053. For a monitor below it, at y 1080, the maximum keeps 1080 and the result
    // is 0. The last cut keeps the top from falling past the monitor's lower edge.
    int top = monitor.y;
    const std::vector<unsigned long> area =
        linux::longs(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
            4096);
    // The property lists x, y, width and height for each desktop, so index 1 is the y of the
    // first. With fewer than four values the monitor's own top stands.
    if (area.size() >= 4) top = std::max(top, static_cast<int>(static_cast<long>(area[1])));
    top = std::min(top, monitor.y + monitor.height);
    return static_cast<double>(main.y) + main.height - top;
}

// Shared by the X event filter and the theme handlers. `callbacks` may be replaced by watch() at
// any time, while the filter is installed once and stays.
struct Watching {
    Watch callbacks;
    bool started = false;
    // Number of the first RandR event, which the server assigns at run time; event types are
    // compared relative to it. -1 means there is no RandR, and on_x_event then skips the
    // comparison.
    int randr_events = -1;
};
Watching watching;

// The appearance as the desktop portal gives it.
struct Theme {
    // Set at the first attempt, whether it succeeds or not, so a missing session bus is not tried
    // again on each question.
    bool started = false;
    GDBusConnection* bus = nullptr;
    std::optional<bool> portal_dark; // none until the portal answered
};
Theme theme;

// Unwraps any number of nested variants, since the portal's Read reply can hold a variant within a
// variant while the change signal holds one less. For a uint32 1 wrapped twice, the loop runs
// twice and yields 1; a value of another type yields none.
std::optional<std::uint32_t> color_scheme(GVariant* value) {
    // A reference of its own lets the loop drop each layer in turn without touching the caller's
    // reference.
    GVariant* inner = g_variant_ref(value);
    while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
        GVariant* next = g_variant_get_variant(inner);
        g_variant_unref(inner);
        inner = next;
    }
    std::optional<std::uint32_t> scheme;
    if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) scheme = g_variant_get_uint32(inner);
    g_variant_unref(inner);
    return scheme;
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
    // A signal with other arguments is dropped here, as g_variant_get needs the format to match
    // the type.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
    const gchar* space = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from `parameters`, while `value` comes with a reference, which
    // must be released on the way out even when the setting is a different one.
    g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
    const bool ours = g_strcmp0(space, "org.freedesktop.appearance") == 0 && g_strcmp0(key, "color-scheme") == 0;
    const std::optional<std::uint32_t> scheme = ours ? color_scheme(value) : std::nullopt;
    g_variant_unref(value);
    if (!scheme) return;
    // The value 1 counts as dark and any other number as light. Storing it also silences
    // on_gtk_preference from now on.
    theme.portal_dark = *scheme == 1;
    if (watching.callbacks.theme_changed) watching.callbacks.theme_changed(*theme.portal_dark);
}

void on_gtk_preference(GObject* settings, GParamSpec*, gpointer) {
    // Once the portal has answered, its word stands, and a change of the GTK setting is not
    // reported.
    if (theme.portal_dark) return;
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    if (watching.callbacks.theme_changed) watching.callbacks.theme_changed(dark != FALSE);
}

// Sets up both theme sources once: the GTK preference first, which needs no bus, then the portal.
// When the bus or the portal is missing, portal_dark stays empty and the GTK preference decides.
void start_theme() {
    if (theme.started) return;
    theme.started = true;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_gtk_preference),
                         nullptr);
    }
    GError* error = nullptr;
    theme.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (theme.bus == nullptr) {
        g_clear_error(&error);
        return;
    }
    // Subscribed before the first reading, so no change falls between them.
    g_dbus_connection_signal_subscribe(theme.bus, "org.freedesktop.portal.Desktop", "org.freedesktop.portal.Settings",
                                       "SettingChanged", "/org/freedesktop/portal/desktop",
                                       "org.freedesktop.appearance", G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed,
                                       nullptr, nullptr);
    // This blocks the calling thread for at most 1000 milliseconds. The expected type "(v)" turns
    // a reply of another shape into an error, so the code below can take child 0 without a check.
    GVariant* reply = g_dbus_connection_call_sync(
        theme.bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
        "org.freedesktop.portal.Settings", "Read", g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return;
    }
    GVariant* value = g_variant_get_child_value(reply, 0);
    if (const std::optional<std::uint32_t> scheme = color_scheme(value)) theme.portal_dark = *scheme == 1;
    g_variant_unref(value);
    g_variant_unref(reply);
}

// Watches events without consuming them: every path returns GDK_FILTER_CONTINUE, so GDK still
// handles each event as usual.
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const XEvent* event = static_cast<const XEvent*>(native);
    Display* display = x_display();
    if (display == nullptr) return GDK_FILTER_CONTINUE;
    if (event->type == ReparentNotify) {
        // The X id leads to the GDK window, whose user data is the widget that carries the marker.
        // Windows unknown to GDK, or without the marker, are left alone.
        GdkWindow* gdk = gdk_x11_window_lookup_for_display(gdk_display_get_default(), event->xreparent.window);
        gpointer widget = nullptr;
        if (gdk != nullptr) gdk_window_get_user_data(gdk, &widget);
        // Into a window manager's frame; a window given back to the root (the
        // screensaver's, for one) keeps what input it has.
        if (widget != nullptr && g_object_get_data(G_OBJECT(widget), DESKTOP_KEY) != nullptr &&
            event->xreparent.parent != DefaultRootWindow(display)) {
            clear_input_region(display, event->xreparent.window);
        }
    } else if (watching.randr_events >= 0 && (event->type == watching.randr_events + RRScreenChangeNotify ||
                                              event->type == watching.randr_events + RRNotify)) {
        // Several such events can follow from one change of the monitors, so the callback must
        // cope with being called repeatedly.
        if (watching.callbacks.screens_changed) watching.callbacks.screens_changed();
    } else if (event->type == PropertyNotify && event->xproperty.window == DefaultRootWindow(display) &&
               event->xproperty.atom == XInternAtom(display, "_NET_CLIENT_LIST", False)) {
        // The window manager rewrites this root property when a managed window appears or goes.
        if (watching.callbacks.clients_changed) watching.callbacks.clients_changed();
    }
    return GDK_FILTER_CONTINUE;
}

// Without an X display it returns with `started` still false, so a later call can try again. Once
// it is set, the filter is not added a second time.
void start_watching() {
    if (watching.started) return;
    Display* display = x_display();
    if (display == nullptr) return;
    watching.started = true;
    // Every event of the connection, also those of windows GDK does not know.
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    GdkWindow* root = gdk_get_default_root_window();
    // Without the property mask, changes of the root's client list would not be reported. The mask
    // is added to the events already selected, since setting it alone would drop those.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    int error_base = 0;
    if (XRRQueryExtension(display, &watching.randr_events, &error_base)) {
        XRRSelectInput(display, DefaultRootWindow(display),
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    } else {
        // A failed query must not leave some other number here, or on_x_event would compare
        // against it.
        watching.randr_events = -1;
    }
}

} // namespace

// Converts the frame, which is relative to the main monitor, to root coordinates and places the
// window there. It fails when the window is closed or no monitor is known, and then changes
// nothing.
std::expected<void, std::string> attach_to_screen(const framework::Window& window, const screens::Frame& frame) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    if (!gtk) return std::unexpected(gtk.error());
    const std::vector<screens::Monitor> monitors = screens::monitors();
    const screens::Monitor* main = screens::main_monitor(monitors);
    if (main == nullptr) return std::unexpected(std::string("no monitor"));
    place(*gtk, screens::to_root(frame, *main));
    return {};
}

// Turns the window into part of the desktop: below others, on all workspaces, without focus, input
// or decoration. It then grows to the whole monitor its centre lies on, so attach_to_screen has to
// come first to choose that monitor.
std::expected<void, std::string> attach_to_desktop(const framework::Window& window) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    if (!gtk) return std::unexpected(gtk.error());
    GtkWindow* toplevel = *gtk;
    start_watching();
    // Set before the window can be reparented, so that on_x_event recognises it and empties the
    // input region again.
    g_object_set_data(G_OBJECT(toplevel), DESKTOP_KEY, GINT_TO_POINTER(1));
    gtk_window_set_type_hint(toplevel, GDK_WINDOW_TYPE_HINT_DESKTOP);
    gtk_window_set_keep_above(toplevel, FALSE);
    gtk_window_set_keep_below(toplevel, TRUE);
    gtk_window_stick(toplevel);
    gtk_window_set_skip_taskbar_hint(toplevel, TRUE);
    gtk_window_set_skip_pager_hint(toplevel, TRUE);
    gtk_window_set_accept_focus(toplevel, FALSE);
    gtk_window_set_focus_on_map(toplevel, FALSE);
    gtk_window_set_decorated(toplevel, FALSE);
    // What the window shows is drawn into it by the pond, never by GTK.
    gtk_widget_set_app_paintable(GTK_WIDGET(toplevel), TRUE);
    // Realizing creates the X window, which the input region needs, and does so without mapping
    // it. The hints above are therefore in place before it is first shown.
    gtk_widget_realize(GTK_WIDGET(toplevel));
    if (Display* display = x_display()) {
        if (const std::optional<::Window> xid = xid_of(toplevel)) clear_input_region(display, *xid);
    }
    const std::vector<screens::Monitor> monitors = screens::monitors();
    // A window without a recorded place has no monitor here and keeps the size it has; the call
    // still succeeds.
    if (const std::optional<screens::Monitor> monitor = monitor_of(toplevel, monitors)) {
        place(toplevel, screens::RootRect{.x = monitor->x, .y = monitor->y, .width = monitor->width,
                                          .height = monitor->height});
    }
    return {};
}

void open_link(std::string_view url) {
    // A string_view need not end in a zero byte, which the GLib calls rely on, hence the copy.
    const std::string text(url);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    GError* error = nullptr;
    // Whether something could open it is not looked at.
    if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) g_clear_error(&error);
}

// Places the window again below the panel of its monitor. Every precondition that fails, such as a
// closed window or one not yet placed, ends the call without a change.
void below_menu_bar(const framework::Window& window, double fraction) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    Display* display = x_display();
    if (!gtk || display == nullptr) return;
    const std::vector<screens::Monitor> monitors = screens::monitors();
    const screens::Monitor* main = screens::main_monitor(monitors);
    const std::optional<screens::Monitor> monitor = monitor_of(*gtk, monitors);
    if (main == nullptr || !monitor) return;
    const screens::Frame frame = screens::from_root(
        screens::RootRect{.x = monitor->x, .y = monitor->y, .width = monitor->width, .height = monitor->height}, *main);
    // The monitor is passed in frame coordinates, as is the visible top, and the result goes back
    // to root coordinates. When below_top gives nothing, the window keeps its place.
    if (const std::optional<screens::Frame> cut =
            screens::below_top(frame, visible_top(display, *monitor, *main), fraction)) {
        place(*gtk, screens::to_root(*cut, *main));
    }
}

// Gives the window a fixed small frame of 480 by 300. A failure is dropped, as the caller gets no
// result.
void unscaled(const framework::Window& window) {
    (void)attach_to_screen(window, screens::Frame{.x = 0, .y = 0, .width = 480, .height = 300});
}

// Takes back the level, the stickiness and the type hint of attach_to_desktop. The focus, taskbar
// and decoration settings stay, and so does the DESKTOP_KEY marker.
void normal_level(const framework::Window& window) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    if (!gtk) return;
    gtk_window_set_keep_below(*gtk, FALSE);
    gtk_window_unstick(*gtk);
    gtk_window_set_type_hint(*gtk, GDK_WINDOW_TYPE_HINT_NORMAL);
}

// Answers from the recorded place, not from GTK. Negative sizes are reported as 0, so a recorded
// width of 0 gives 0 although place() asked GTK for 1.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size(const framework::Window& window) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    if (!gtk) return std::unexpected(gtk.error());
    const Place* placed = place_of(*gtk);
    if (placed == nullptr) return std::unexpected("window " + window.label() + " is not placed");
    return std::pair{static_cast<std::uint32_t>(std::max(placed->rect.width, 0)),
                     static_cast<std::uint32_t>(std::max(placed->rect.height, 0))};
}

std::optional<View> view(const framework::Window& window) {
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    Display* display = x_display();
    if (!gtk || display == nullptr) return std::nullopt;
    // Makes sure an X id exists even when the window was never shown.
    gtk_widget_realize(GTK_WIDGET(*gtk));
    const std::optional<::Window> xid = xid_of(*gtk);
    if (!xid) return std::nullopt;
    return View{.display = display, .window = *xid};
}

// Asks the window manager to put this window below the desktop windows of other programs, and
// reports once per display when one of them is opaque and overlaps it.
void stack_below_foreign(const framework::Window& window, std::string_view display_id) {
    // Kept for the life of the process, so each display id is logged at most once, however often
    // the stacking is looked at.
    static std::set<std::string, std::less<>> logged;
    std::expected<GtkWindow*, std::string> gtk = gtk_window_of(window);
    Display* display = x_display();
    if (!gtk || display == nullptr) return;
    const std::optional<::Window> ours = xid_of(*gtk);
    const Place* placed = place_of(*gtk);
    if (!ours || placed == nullptr) return;
    const ::Window root = DefaultRootWindow(display);
    const Atom type_atom = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
    const Atom desktop_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    GdkDisplay* gdk_display = gdk_display_get_default();
    // Another program's windows may go at any moment: their errors are ignored.
    gdk_x11_display_error_trap_push(gdk_display);
    // The list runs from the bottom window to the top one. All X calls on foreign windows must
    // stay between the push above and the pop at the end, and a return in between would leave the
    // trap in place.
    const std::vector<unsigned long> stacking =
        linux::longs(display, root, XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False), XA_WINDOW, 4096);
    // A window missing from the list gets the position just past its end. If ours is not listed
    // yet, every foreign desktop window therefore counts as lying below it.
    const auto position = [&](unsigned long client) {
        return std::find(stacking.begin(), stacking.end(), client) - stacking.begin();
    };
    for (const unsigned long client : stacking) {
        // Skips this window and others that GDK knows in this process, so the program's own
        // desktop windows are not ordered against each other.
        if (client == *ours || gdk_x11_window_lookup_for_display(gdk_display, client) != nullptr) continue;
        const std::vector<unsigned long> types = linux::longs(display, client, type_atom, XA_ATOM, 4096);
        if (std::find(types.begin(), types.end(), desktop_type) == types.end()) continue;
        // With the foreign window at position 0 and ours at 3, the request is sent; with ours
        // already lower, it is not.
        if (position(client) < position(*ours)) {
            XEvent restack{};
            restack.xclient.type = ClientMessage;
            restack.xclient.window = *ours;
            restack.xclient.message_type = XInternAtom(display, "_NET_RESTACK_WINDOW", False);
            restack.xclient.format = 32;
            restack.xclient.data.l[0] = 2; // from a tool acting for the user
            restack.xclient.data.l[1] = static_cast<long>(client);
            restack.xclient.data.l[2] = Below;
            // The message goes to the root with these masks because that is where a window manager
            // listens for requests from clients.
            XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &restack);
        }
        XWindowAttributes attributes{};
        // The cheap test for an earlier message comes first and saves the round trips. A window of
        // depth 32 can carry transparency, so it is not reported as opaque.
        if (logged.contains(display_id) || XGetWindowAttributes(display, client, &attributes) == 0 ||
            attributes.depth == 32) {
            continue;
        }
        int x = 0;
        int y = 0;
        ::Window child = None;
        // The window may sit inside a frame, where its own x and y are relative to the frame, so
        // its corner is translated to root coordinates.
        XTranslateCoordinates(display, client, root, 0, 0, &x, &y, &child);
        const screens::RootRect& rect = placed->rect;
        // Touching edges do not count: ours from 0 to 1920 and a window starting at x 1920 fail
        // the test 1920 < 1920.
        const bool overlaps = x < rect.x + rect.width && rect.x < x + attributes.width && y < rect.y + rect.height &&
                              rect.y < y + attributes.height;
        if (!overlaps) continue;
        XClassHint hint{};
        std::string name;
        // Xlib hands over both strings, so the class is copied before they are freed. Without a
        // class hint the message shows empty brackets.
        if (XGetClassHint(display, client, &hint) != 0) {
            if (hint.res_class != nullptr) name = hint.res_class;
            XFree(hint.res_name);
            XFree(hint.res_class);
        }
        logged.emplace(display_id);
        const occlusion::Rect shown{static_cast<double>(rect.x), static_cast<double>(rect.y),
                                    static_cast<double>(rect.width), static_cast<double>(rect.height)};
        const occlusion::Rect over{static_cast<double>(x), static_cast<double>(y),
                                   static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
        std::fprintf(
            stderr, "wallpaper: display %.*s lies under an opaque desktop window (%s)%s\n",
            static_cast<int>(display_id.size()), display_id.data(), name.c_str(),
            occlusion::covered_by(shown, std::span(&over, 1)) ? ", which hides it: the display counts as covered" : "");
    }
    // Errors from the calls since the push are dropped here, including those still on their way
    // from the server.
    gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

// The portal's answer wins over the GTK preference. None means that neither source is available;
// the first call may block for the portal, as start_theme does.
std::optional<bool> dark_appearance() {
    start_theme();
    if (theme.portal_dark) return theme.portal_dark;
    GtkSettings* settings = gtk_settings_get_default();
    if (settings == nullptr) return std::nullopt;
    gboolean dark = FALSE;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
    return dark != FALSE;
}

// Runs `work` once on the GLib main loop, no sooner than the delay. The function lives on the heap
// and is deleted with its source, also when the source goes before it fired.
void run_later(std::uint32_t milliseconds, std::function<void()> work) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, milliseconds,
        [](gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void watch(Watch callbacks) {
    // The callbacks are stored before the watching starts, so the first event already finds them.
    // A second call replaces them and adds no further handlers.
    watching.callbacks = std::move(callbacks);
    start_watching();
    start_theme();
}

} // namespace quorel_desktop_lib::platform::linux::desktop
