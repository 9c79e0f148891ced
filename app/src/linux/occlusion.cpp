// Window occlusion on X11.
//
// Activity is watched on a connection of its own, read by the main loop: the
// root window's active window, client list and current desktop, top-level
// windows mapped, unmapped, moved, resized and restacked, clients' state
// changes (hidden or not), left button releases anywhere (XInput2 raw events,
// which arrive whatever lies under the pointer, also during another client's
// grab), our windows' visibility, and the owner of the compositing manager's
// selection (XFixes). VisibilityNotify is exact but is never sent while a
// compositing manager runs: then a wallpaper reads as visible and the window
// list alone decides. That connection's errors (a client gone before it is
// looked at) are ignored by GDK's error handler, which keeps only the errors
// of its own connection.
//
// The front window and the samples are read on GDK's connection, inside an
// error trap. The worker reads the window list on an XCB connection of its
// own, which reports errors per request and needs no process-wide handler:
// the root's children in the server's stacking order, each either the frame
// (or the window itself) of the window manager's clients, of one of ours, or
// a window no manager handles (override-redirect: full-screen games and
// players, simple screen lockers). The compositing manager's overlay window
// is not among the root's children.

#include "quorel_desktop_lib/occlusion.hpp"

#include "quorel_desktop_lib/desktop.hpp"

#include "x_property.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdlib>
#include <map>
#include <set>

namespace quorel_desktop_lib::platform::linux::occlusion {

namespace {

// XCB: one property's 32-bit items; empty when missing or of another format.
std::vector<std::uint32_t> items_of(xcb_get_property_reply_t* reply) {
    // Takes ownership of `reply` and frees it in every case, so callers can pass the result of a
    // reply call straight in. A null reply, as for a window that is gone, gives an empty list.
    std::vector<std::uint32_t> items;
    if (reply != nullptr && reply->format == 32) {
        const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The length is in bytes and the items are four bytes each: 16 bytes make 4 items.
        items.assign(data, data + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
}

// Only sends the request; the reply is fetched later through the cookie, so many can travel in one
// round trip. The limit of 1024 counts 32-bit units, so at most 1024 items come back.
xcb_get_property_cookie_t ask(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    return xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
}

// Indexes into ATOM_NAMES and the atoms interned from it. Both lists must keep the same order, and
// ATOM_COUNT must stay last because it sizes the arrays.
enum AtomIndex : std::size_t {
    CLIENT_LIST_STACKING,
    CURRENT_DESKTOP,
    WM_DESKTOP,
    WM_STATE,
    WM_STATE_HIDDEN,
    WINDOW_TYPE,
    TYPE_DESKTOP,
    TYPE_DOCK,
    FRAME_EXTENTS,
    GTK_FRAME_EXTENTS,
    WINDOW_OPACITY,
    ATOM_COUNT,
};
constexpr std::array<const char*, ATOM_COUNT> ATOM_NAMES = {
    "_NET_CLIENT_LIST_STACKING",
    "_NET_CURRENT_DESKTOP",
    "_NET_WM_DESKTOP",
    "_NET_WM_STATE",
    "_NET_WM_STATE_HIDDEN",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_DESKTOP",
    "_NET_WM_WINDOW_TYPE_DOCK",
    "_NET_FRAME_EXTENTS",
    "_GTK_FRAME_EXTENTS",
    "_NET_WM_WINDOW_OPACITY",
};

bool contains(const std::vector<std::uint32_t>& items, std::uint32_t item) {
    return std::ranges::find(items, item) != items.end();
}

// The top-level window holding each of `windows` (the child of `root` it lies
// in: a window manager's frame, or the window itself), climbing one level of
// the tree for all of them at a time. A window that is gone has none.
std::map<xcb_window_t, xcb_window_t> tops_of(xcb_connection_t* connection, xcb_window_t root,
                                             const std::vector<xcb_window_t>& windows) {
    std::map<xcb_window_t, xcb_window_t> tops;
    // The first of the pair stays fixed as the key of the result, while the second moves up one
    // parent per round.
    std::vector<std::pair<xcb_window_t, xcb_window_t>> climbing; // a window, and where it has got to
    for (const xcb_window_t window : windows) climbing.emplace_back(window, window);
    // Frames are seldom more than a few levels deep.
    for (int level = 0; level < 8 && !climbing.empty(); ++level) {
        // All the questions of a level go out before the first reply is read, so a level costs
        // about one round trip however many windows there are.
        std::vector<xcb_query_tree_cookie_t> cookies;
        cookies.reserve(climbing.size());
        for (const auto& [window, at] : climbing) cookies.push_back(xcb_query_tree(connection, at));
        std::vector<std::pair<xcb_window_t, xcb_window_t>> higher;
        for (std::size_t at = 0; at < climbing.size(); ++at) {
            xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, cookies[at], nullptr);
            // A window that vanished while climbing drops out here and gets no entry. One still
            // below the root's children after eight rounds gets none either.
            if (reply == nullptr) continue;
            const xcb_window_t parent = reply->parent;
            std::free(reply);
            if (parent == root || parent == XCB_NONE) {
                // The window whose parent is the root is the top-level one. A client 30 inside
                // frame 20 inside the root climbs 30, then 20, and ends as tops[30] = 20; an
                // unframed window is its own top.
                tops[climbing[at].first] = climbing[at].second;
            } else {
                higher.emplace_back(climbing[at].first, parent);
            }
        }
        climbing = std::move(higher);
    }
    return tops;
}

// The window list of `display`, front to back: the top-level windows in the
// server's stacking order, each holding the managed clients of
// _NET_CLIENT_LIST_STACKING, one of our windows `ours`, or nothing but
// itself (an override-redirect window). Every request of a round is sent
// before its replies are read. None without a window manager's client list.
std::optional<std::vector<ListedWindow>> window_list(const std::string& display, std::span<const std::uint64_t> ours) {
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(display.c_str(), &screen_number);
    // xcb_connect returns an object even when it fails, and that object too has to be released
    // with xcb_disconnect.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return std::nullopt;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    // The display name may select a screen other than the first, so the iterator is moved on to
    // it; the root of that screen is used throughout.
    for (int at = 0; at < screen_number && screens.rem > 0; ++at) xcb_screen_next(&screens);
    const xcb_window_t root = screens.data->root;

    std::array<xcb_intern_atom_cookie_t, ATOM_COUNT> interned{};
    for (std::size_t at = 0; at < ATOM_COUNT; ++at) {
        interned[at] = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::string_view(ATOM_NAMES[at]).size()),
                                       ATOM_NAMES[at]);
    }
    std::array<xcb_atom_t, ATOM_COUNT> atoms{};
    for (std::size_t at = 0; at < ATOM_COUNT; ++at) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, interned[at], nullptr);
        // An atom that could not be interned becomes None. Asking for it then yields no items, so
        // its property is treated as missing.
        atoms[at] = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
    const xcb_get_property_cookie_t stacking_cookie = ask(connection, root, atoms[CLIENT_LIST_STACKING]);
    const xcb_get_property_cookie_t desktop_cookie = ask(connection, root, atoms[CURRENT_DESKTOP]);
    const xcb_query_tree_cookie_t tree_cookie = xcb_query_tree(connection, root);
    xcb_get_property_reply_t* stacking_reply = xcb_get_property_reply(connection, stacking_cookie, nullptr);
    // A property that does not exist still gets a reply, with type None. An existing but empty
    // client list passes on, since a desktop without clients is a valid answer.
    if (stacking_reply == nullptr || stacking_reply->type == XCB_ATOM_NONE) {
        std::free(stacking_reply);
        // The two requests already sent are still collected and freed before the connection
        // closes.
        std::free(xcb_get_property_reply(connection, desktop_cookie, nullptr));
        std::free(xcb_query_tree_reply(connection, tree_cookie, nullptr));
        xcb_disconnect(connection);
        return std::nullopt;
    }
    const std::vector<std::uint32_t> stacking = items_of(stacking_reply);
    const std::vector<std::uint32_t> current = items_of(xcb_get_property_reply(connection, desktop_cookie, nullptr));
    // This order is the one that decides front and back in the end; the client list only orders
    // clients that share a top-level window.
    std::vector<xcb_window_t> children; // bottom first
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, tree_cookie, nullptr)) {
        const xcb_window_t* first = xcb_query_tree_children(tree);
        children.assign(first, first + xcb_query_tree_children_length(tree));
        std::free(tree);
    }

    std::vector<xcb_window_t> clients;
    for (const std::uint32_t client : stacking) {
        // Our own windows are kept out of the clients, as they enter the result separately as
        // Kind::Ours and would otherwise appear twice.
        if (std::ranges::find(ours, client) == ours.end()) clients.push_back(client);
    }
    std::vector<xcb_window_t> held = clients;
    // Ours are looked up as well, both to place them in the order and to keep their frames from
    // being taken for loose windows further down.
    held.insert(held.end(), ours.begin(), ours.end());
    const std::map<xcb_window_t, xcb_window_t> tops = tops_of(connection, root, held);

    // The clients, as their frames show them.
    struct Asked {
        // The cookies of one client's requests. They are all sent in the first loop and read in
        // the second, so the number of clients hardly changes the number of round trips.
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        std::array<xcb_get_property_cookie_t, 6> properties;
    };
    std::vector<Asked> asked;
    asked.reserve(clients.size());
    for (const xcb_window_t window : clients) {
        asked.push_back(Asked{
            .window = window,
            .attributes = xcb_get_window_attributes(connection, window),
            .geometry = xcb_get_geometry(connection, window),
            .origin = xcb_translate_coordinates(connection, window, root, 0, 0),
            .properties = {ask(connection, window, atoms[WM_DESKTOP]), ask(connection, window, atoms[WM_STATE]),
                           ask(connection, window, atoms[WINDOW_TYPE]), ask(connection, window, atoms[FRAME_EXTENTS]),
                           ask(connection, window, atoms[GTK_FRAME_EXTENTS]),
                           ask(connection, window, atoms[WINDOW_OPACITY])},
        });
    }
    std::map<xcb_window_t, TopWindow> seen;
    for (const Asked& window : asked) {
        // Each of these is null if the client closed in the meantime. The client then ends up as
        // not shown and with empty bounds, instead of failing the whole list.
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, window.attributes, nullptr);
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, window.geometry, nullptr);
        xcb_translate_coordinates_reply_t* origin = xcb_translate_coordinates_reply(connection, window.origin, nullptr);
        std::array<std::vector<std::uint32_t>, 6> values;
        for (std::size_t at = 0; at < values.size(); ++at) {
            values[at] = items_of(xcb_get_property_reply(connection, window.properties[at], nullptr));
        }
        // The names follow the order in which the properties were asked for above; a change to one
        // list needs the same change in the other.
        const auto& [desktop, state, type, frame, gtk_frame, opacity] = values;
        const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        // A missing desktop number, on the window or on the root, counts as being here, so a
        // window manager without desktops does not hide everything. The value 0xFFFFFFFF matches
        // whichever desktop is current.
        const bool here = desktop.empty() || current.empty() || desktop[0] == current[0] || desktop[0] == 0xFFFFFFFFU;
        // Unviewable, on another desktop, marked hidden or already gone: any one of these makes
        // the client not shown. Opacity scales the full 32-bit range to 0 to 1, so 2147483648
        // gives about 0.5, and a missing property means opaque.
        TopWindow top{.kind = TopWindow::Kind::Client,
                      .window = window.window,
                      .shown = viewable && here && geometry != nullptr && origin != nullptr &&
                               !contains(state, atoms[WM_STATE_HIDDEN]),
                      .desktop = contains(type, atoms[TYPE_DESKTOP]),
                      .dock = contains(type, atoms[TYPE_DOCK]),
                      .argb = geometry != nullptr && geometry->depth == 32,
                      .input_only = attributes != nullptr && attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY,
                      .alpha = opacity.empty() ? 1.0 : opacity[0] / 4294967295.0,
                      .bounds = {}};
        if (top.shown) {
            // The origin comes from translating the client's corner to the root, because the
            // geometry's own x and y are relative to the frame that holds it.
            Rect bounds{static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                        static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
            // left, right, top, bottom: the frame around the client, and the
            // client-side shadow inside it.
            if (frame.size() >= 4) {
                // Grows the rectangle by the frame. A client at (100, 130) of 800 x 600 with
                // extents 4, 4, 30, 4 becomes (96, 100) of 808 x 634.
                bounds = {bounds.x - frame[0], bounds.y - frame[2], bounds.w + frame[0] + frame[1],
                          bounds.h + frame[2] + frame[3]};
            }
            if (gtk_frame.size() >= 4) {
                // Shrinks it by the shadow, which belongs to the window but does not cover what
                // lies behind. A window at (74, 77) of 852 x 652 with extents 26, 26, 23, 29
                // becomes (100, 100) of 800 x 600.
                bounds = {bounds.x + gtk_frame[0], bounds.y + gtk_frame[2], bounds.w - gtk_frame[0] - gtk_frame[1],
                          bounds.h - gtk_frame[2] - gtk_frame[3]};
            }
            top.bounds = bounds;
        }
        seen[window.window] = top;
        std::free(attributes);
        std::free(geometry);
        std::free(origin);
    }

    // The top-level windows that hold neither a client nor one of ours:
    // those mapped without a window manager (override-redirect).
    std::set<xcb_window_t> holding;
    // `tops` covers clients and our windows alike, so the frames of both are excluded below.
    for (const auto& [window, top] : tops) holding.insert(top);
    std::vector<xcb_window_t> loose;
    std::vector<xcb_get_window_attributes_cookie_t> loose_cookies;
    for (const xcb_window_t child : children) {
        if (holding.contains(child)) continue;
        loose.push_back(child);
        // First only the attributes are asked for. Geometry and opacity follow for the few
        // children that pass the test below, which spares requests for the many unmapped helper
        // windows a root tends to have.
        loose_cookies.push_back(xcb_get_window_attributes(connection, child));
    }
    struct Loose {
        xcb_window_t window;
        bool input_only;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t opacity;
    };
    std::vector<Loose> unmanaged;
    for (std::size_t at = 0; at < loose.size(); ++at) {
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, loose_cookies[at], nullptr);
        // Children that a window manager would handle, and those not viewable, are left out and so
        // do not appear in the result.
        if (attributes != nullptr && attributes->override_redirect != 0 &&
            attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
            unmanaged.push_back(Loose{.window = loose[at],
                                      .input_only = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY,
                                      .geometry = xcb_get_geometry(connection, loose[at]),
                                      .opacity = ask(connection, loose[at], atoms[WINDOW_OPACITY])});
        }
        std::free(attributes);
    }
    for (const Loose& window : unmanaged) {
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, window.geometry, nullptr);
        const std::vector<std::uint32_t> opacity =
            items_of(xcb_get_property_reply(connection, window.opacity, nullptr));
        // A window that closed since its attributes were read has no geometry and is dropped.
        if (geometry != nullptr) {
            // X gives the size without the border, but the position of the border's outer corner.
            // So 640 x 480 with a border of 2 covers 644 x 484 from the same x and y. The window
            // is a child of the root, so no translation is needed.
            const double border = geometry->border_width;
            seen[window.window] = TopWindow{
                .kind = TopWindow::Kind::OverrideRedirect,
                .window = window.window,
                .shown = true,
                .desktop = false,
                .dock = false,
                .argb = geometry->depth == 32,
                .input_only = window.input_only,
                .alpha = opacity.empty() ? 1.0 : opacity[0] / 4294967295.0,
                .bounds = {static_cast<double>(geometry->x), static_cast<double>(geometry->y),
                           geometry->width + 2 * border, geometry->height + 2 * border},
            };
        }
        std::free(geometry);
    }
    // Everything needed has been copied out of the replies by now; the rest works on local data
    // only.
    xcb_disconnect(connection);

    // Front to back: each top-level window with what it holds.
    std::map<xcb_window_t, std::vector<TopWindow>> inside;
    // The client list runs bottom to top, so it is walked backwards to put the front client first
    // among those sharing one top-level window.
    for (auto client = stacking.rbegin(); client != stacking.rend(); ++client) {
        const auto top = tops.find(*client);
        const auto found = seen.find(*client);
        if (top != tops.end() && found != seen.end()) inside[top->second].push_back(found->second);
    }
    // Within a shared top-level window ours come after the clients. A window of ours without a
    // top, such as one already destroyed, is left out.
    for (const std::uint64_t window : ours) {
        const auto top = tops.find(static_cast<xcb_window_t>(window));
        if (top != tops.end()) {
            inside[top->second].push_back(TopWindow{.kind = TopWindow::Kind::Ours, .window = window});
        }
    }
    std::vector<TopWindow> order;
    // The children are bottom first as well, hence the reverse walk. With children A, B, C, where
    // B frames client X and C is an override-redirect window, the order is C, X; A is skipped if
    // it holds nothing known.
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (const auto held = inside.find(*child); held != inside.end()) {
            order.insert(order.end(), held->second.begin(), held->second.end());
        } else if (const auto found = seen.find(*child); found != seen.end()) {
            order.push_back(found->second);
        }
    }
    return listed(order, ours);
}

// Null when GDK runs on something other than X11, such as Wayland. Callers take that as a normal
// case and return an empty answer.
Display* gdk_x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

// Its changing state is used from the main loop without locks. The worker's entry is list_windows,
// which reads only the constant display name and opens its own connection.
class X11Platform final : public Platform {
public:
    // The worker's connections go to the display GDK opened.
    explicit X11Platform(std::string display_name) : display_name_(std::move(display_name)) {}
    ~X11Platform() override { stop_activity(); }

    // Returns whether button releases can be seen. On false after the connection was opened, the
    // other events still arrive. A second call while running only replaces the callback and
    // repeats the earlier answer.
    bool start_activity(std::function<void()> on_activity) override {
        activity_ = std::move(on_activity);
        if (watch_ != nullptr) return xi_opcode_ >= 0;
        if (gdk_x_display() == nullptr) return false;
        watch_ = XOpenDisplay(display_name_.c_str());
        if (watch_ == nullptr) return false;
        const ::Window root = DefaultRootWindow(watch_);
        active_ = XInternAtom(watch_, "_NET_ACTIVE_WINDOW", False);
        clients_ = XInternAtom(watch_, "_NET_CLIENT_LIST", False);
        desktop_ = XInternAtom(watch_, "_NET_CURRENT_DESKTOP", False);
        state_ = XInternAtom(watch_, "_NET_WM_STATE", False);
        // The selection carries the screen number in its name: _NET_WM_CM_S0 for screen 0.
        compositor_ = XInternAtom(watch_, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(watch_))).c_str(), False);
        // Selected before the client list is first read, so that a change in between still arrives
        // as an event and is not lost.
        XSelectInput(watch_, root, PropertyChangeMask | SubstructureNotifyMask);
        int event = 0;
        int error = 0;
        if (XQueryExtension(watch_, "XInputExtension", &xi_opcode_, &event, &error)) {
            // From version 2.2 on, raw events reach the root also while
            // another client (a window manager moving a window) grabs the
            // pointer.
            int major = 2;
            int minor = 2;
            if (XIQueryVersion(watch_, &major, &minor) == Success && major >= 2) {
                // One bit per XInput2 event type, sized to hold the last of them; only the raw
                // button release is set.
                std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
                XISetMask(bits.data(), XI_RawButtonRelease);
                XIEventMask mask{.deviceid = XIAllMasterDevices, .mask_len = static_cast<int>(bits.size()),
                                 .mask = bits.data()};
                XISelectEvents(watch_, root, &mask, 1);
            } else {
                xi_opcode_ = -1;
            }
        } else {
            xi_opcode_ = -1;
        }
        int fixes_major = 5;
        int fixes_minor = 0;
        // The server takes no XFixes request before the version is agreed.
        if (XFixesQueryExtension(watch_, &fixes_event_, &error) &&
            XFixesQueryVersion(watch_, &fixes_major, &fixes_minor) != 0) {
            // The same order as with the root window: notifications are requested first and the
            // current owner is read afterwards, so a compositing manager starting in between is
            // noticed.
            XFixesSelectSelectionInput(watch_, root, compositor_,
                                       XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                           XFixesSelectionClientCloseNotifyMask);
        } else {
            fixes_event_ = -1;
        }
        compositing_ = XGetSelectionOwner(watch_, compositor_) != None;
        follow_clients();
        // Windows given to watch before the connection existed, or kept from an earlier run, are
        // selected now.
        for (const auto& [id, window] : windows_) XSelectInput(watch_, window, VisibilityChangeMask);
        XFlush(watch_);
        source_ = g_unix_fd_add(ConnectionNumber(watch_), G_IO_IN, on_readable, this);
        // The calls above wait for replies, and Xlib may have queued events while reading them.
        // The socket would not turn readable again for those, so they are handled here. The
        // callback may therefore run before start_activity returns.
        drain();
        return xi_opcode_ >= 0;
    }

    // Can be called repeatedly and from within the activity callback. The source is removed before
    // the connection closes, so the main loop does not poll a closed descriptor.
    void stop_activity() override {
        activity_ = nullptr;
        if (source_ != 0) g_source_remove(source_);
        source_ = 0;
        if (watch_ != nullptr) XCloseDisplay(watch_);
        watch_ = nullptr;
        // Both sets describe selections and states of the closed connection. windows_ stays, so a
        // later start_activity can select those windows again.
        followed_.clear();
        obscured_.clear();
    }

    // Remembers the window even while no connection is open; start_activity then does the
    // selecting. Without a window or a native view nothing is recorded, and sample reports the id
    // as not occluded.
    void watch(std::uint64_t id, const std::optional<framework::Window>& window) override {
        if (!window) return;
        const std::optional<desktop::View> view = desktop::view(*window);
        if (!view) return;
        windows_[id] = view->window;
        if (watch_ != nullptr) {
            // XSelectInput is only buffered, and nothing else may be sent on this connection for a
            // while, hence the flush.
            XSelectInput(watch_, view->window, VisibilityChangeMask);
            XFlush(watch_);
        }
    }

    void forget(std::uint64_t id) override {
        const auto found = windows_.find(id);
        if (found == windows_.end()) return;
        // The obscured state is keyed by X window and not by id, so it has to go while `found`
        // still gives that window.
        obscured_.erase(found->second);
        windows_.erase(found);
    }

    // Classifies the window named by the root's active window property. Without X11 or without an
    // active window it returns a default Front.
    Front front() override {
        Display* display = gdk_x_display();
        if (display == nullptr) return {};
        GdkDisplay* gdk = gdk_display_get_default();
        // The active window may close between any two requests here, and the resulting X error
        // would otherwise reach GDK's handler. The trap must be popped on every path after this
        // point.
        gdk_x11_display_error_trap_push(gdk);
        Front front;
        const std::vector<unsigned long> active =
            linux::longs(display, DefaultRootWindow(display), XInternAtom(display, "_NET_ACTIVE_WINDOW", False), XA_WINDOW,
                1024);
        if (!active.empty() && active[0] != None) {
            const ::Window window = active[0];
            const std::vector<unsigned long> pid =
                linux::longs(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 1024);
            const std::vector<unsigned long> types =
                linux::longs(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 1024);
            // Two ways to recognise our own: GDK knows the window, or its process id is ours,
            // which also covers windows of this process that GDK did not create. This is tested
            // first, so a desktop-type window of ours counts as Ours, not Desktop.
            if (gdk_x11_window_lookup_for_display(gdk, window) != nullptr ||
                (!pid.empty() && pid[0] == static_cast<unsigned long>(getpid()))) {
                front.kind = Front::Kind::Ours;
            } else if (std::ranges::find(types, XInternAtom(display, "_NET_WM_WINDOW_TYPE_DESKTOP", False)) !=
                       types.end()) {
                front.kind = Front::Kind::Desktop;
            } else {
                front.kind = Front::Kind::Other;
            }
            XClassHint hint{};
            if (XGetClassHint(display, window, &hint) != 0) {
                // Xlib allocates both names, so both are freed, although only the class is kept.
                if (hint.res_class != nullptr) front.app = hint.res_class;
                XFree(hint.res_name);
                XFree(hint.res_class);
            }
        }
        gdk_x11_display_error_trap_pop_ignored(gdk);
        return front;
    }

    Sample sample(const Watched& watched) override {
        Sample sample{.id = watched.id, .occluded = false, .rect = std::nullopt, .window = 0};
        const auto found = windows_.find(watched.id);
        if (found != windows_.end()) {
            sample.window = found->second;
            const auto state = obscured_.find(found->second);
            // The stored state counts only without a compositing manager. A window with no event
            // so far reads as visible.
            sample.occluded = !compositing_ && state != obscured_.end() && state->second;
        }
        if (watched.window) sample.rect = desktop_rect(*watched.window);
        return sample;
    }

    // Starts a one-shot timer and returns a number of our own for it. Numbers count up and are not
    // reused, so a late cancel of a timer that has fired cannot hit a newer one.
    std::uint64_t start_timer(double seconds, std::function<void()> fire) override {
        const std::uint64_t number = next_timer_++;
        // Owned by the GLib source: its destroy function deletes it, both after firing and when
        // cancel_timer removes the source.
        auto* held = new Timer{this, number, std::move(fire)};
        // The delay is cut to whole milliseconds: 0.25 seconds gives 250.
        timers_[number] = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(seconds * 1000),
            [](gpointer data) {
                auto* timer = static_cast<Timer*>(data);
                // Taken out of the map before the callback runs, so a cancel_timer for this number
                // from inside it finds nothing and does not remove the running source.
                timer->owner->timers_.erase(timer->number);
                std::function<void()> fire = std::move(timer->fire);
                fire();
                return G_SOURCE_REMOVE;
            },
            held, [](gpointer data) { delete static_cast<Timer*>(data); });
        return number;
    }

    // An unknown number, including that of a timer already fired, is ignored.
    void cancel_timer(std::uint64_t timer) override {
        const auto found = timers_.find(timer);
        if (found == timers_.end()) return;
        g_source_remove(found->second);
        timers_.erase(found);
    }

    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }

    // Connects anew for each call, so it shares no connection with the main loop's side of the
    // class.
    std::optional<std::vector<ListedWindow>> list_windows(std::span<const std::uint64_t> ours) const override {
        return window_list(display_name_, ours);
    }

private:
    // The data of one pending timeout, with the way back to the map entry that has to be cleared
    // when it fires.
    struct Timer {
        X11Platform* owner;
        std::uint64_t number;
        std::function<void()> fire;
    };

    // The part of the window inside the visible area of the desktop (the
    // work area, without panels), in root coordinates.
    static std::optional<Rect> desktop_rect(const framework::Window& window) {
        void* native = window.native();
        Display* display = gdk_x_display();
        const auto size = desktop::inner_size(window);
        // No rectangle without a native widget, an X display or a known size, nor for a window
        // that is not realized or not mapped.
        if (native == nullptr || display == nullptr || !size) return std::nullopt;
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(native));
        if (gdk == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(native))) return std::nullopt;
        int x = 0;
        int y = 0;
        gdk_window_get_origin(gdk, &x, &y);
        const Rect frame{static_cast<double>(x), static_cast<double>(y), static_cast<double>(size->first),
                         static_cast<double>(size->second)};
        const std::vector<unsigned long> area =
            linux::longs(display, DefaultRootWindow(display), XInternAtom(display, "_NET_WORKAREA", False), XA_CARDINAL,
                1024);
        // A window manager that publishes no work area leaves the window's rectangle uncut.
        if (area.size() < 4) return frame;
        // Positions go through signed long so that a negative one, held in an unsigned long, keeps
        // its sign.
        const Rect visible{static_cast<double>(static_cast<long>(area[0])),
                           static_cast<double>(static_cast<long>(area[1])), static_cast<double>(area[2]),
                           static_cast<double>(area[3])};
        // The overlap runs from the larger of the near edges to the smaller of the far ones. A
        // frame from 0 to 1920 and a work area from 60 to 1920 give x0 = 60 and a width of 1860.
        const double x0 = std::fmax(frame.x, visible.x);
        const double y0 = std::fmax(frame.y, visible.y);
        const double x1 = std::fmin(frame.x + frame.w, visible.x + visible.w);
        const double y1 = std::fmin(frame.y + frame.h, visible.y + visible.h);
        return Rect{x0, y0, x1 - x0, y1 - y0};
    }

    static gboolean on_readable(gint, GIOCondition, gpointer data) {
        static_cast<X11Platform*>(data)->drain();
        return G_SOURCE_CONTINUE;
    }

    // Follows the state of every client (and of no gone one).
    void follow_clients() {
        const std::vector<unsigned long> clients = linux::longs(watch_, DefaultRootWindow(watch_), clients_, XA_WINDOW,
            1024);
        for (const unsigned long client : clients) {
            // insert reports whether the client is new, so each is selected once and not again at
            // every change of the list.
            if (followed_.insert(client).second) XSelectInput(watch_, client, PropertyChangeMask);
        }
        // Forgetting closed clients keeps the set from growing, and lets a window id the server
        // hands out again be followed afresh.
        std::erase_if(followed_, [&](unsigned long client) { return std::ranges::find(clients, client) == clients.end(); });
    }

    // Handles everything that is queued and then reports activity at most once, so a burst such as
    // a dragged window's many moves makes one call per drain.
    void drain() {
        bool active = false;
        while (watch_ != nullptr && XPending(watch_) > 0) {
            XEvent event{};
            XNextEvent(watch_, &event);
            // handle stands on the left on purpose: it updates state such as compositing_ and
            // obscured_, and must run for each event even when activity is already known.
            active = handle(event) || active;
        }
        if (active && activity_) {
            // The callback may call stop_activity or start_activity, either of which replaces
            // activity_. The copy keeps the running function alive, and no member is touched after
            // it.
            const std::function<void()> activity = activity_;
            activity();
        }
    }

    // Whether the event is activity.
    bool handle(XEvent& event) {
        const ::Window root = DefaultRootWindow(watch_);
        switch (event.type) {
        case PropertyNotify:
            if (event.xproperty.window == root) {
                // Clients that have just appeared must be selected here, or their later state
                // changes would not arrive.
                if (event.xproperty.atom == clients_) follow_clients();
                return event.xproperty.atom == active_ || event.xproperty.atom == clients_ ||
                       event.xproperty.atom == desktop_;
            }
            // On any window but the root only a state change matters; titles and other properties
            // change often and are ignored.
            return event.xproperty.atom == state_;
        case MapNotify:
        case UnmapNotify:
        // A top-level window moved, resized or restacked: a window dragged
        // over the desktop or off it, seen while the drag goes on.
        case ConfigureNotify:
            return true;
        case VisibilityNotify: {
            const bool obscured = event.xvisibility.state == VisibilityFullyObscured;
            // A window not seen before starts as false, so a first "fully obscured" is a change
            // while a first "visible" is not. Partly covered counts as not obscured.
            bool& known = obscured_[event.xvisibility.window];
            const bool changed = known != obscured;
            known = obscured;
            return changed;
        }
        case GenericEvent: {
            // The order matters: the data is fetched only for XInput2 events, and once fetched it
            // must be released with XFreeEventData. Without XInput2 the opcode is -1 and matches
            // no extension.
            if (event.xcookie.extension != xi_opcode_ || !XGetEventData(watch_, &event.xcookie)) return false;
            bool release = false;
            if (event.xcookie.evtype == XI_RawButtonRelease) {
                // For a raw button event, detail is the button number.
                release = static_cast<const XIRawEvent*>(event.xcookie.data)->detail == 1;
            }
            XFreeEventData(watch_, &event.xcookie);
            return release;
        }
        default:
            // Extension events are numbered from a base the server assigns at run time, so this
            // cannot be a case label.
            if (fixes_event_ >= 0 && event.type == fixes_event_ + XFixesSelectionNotify) {
                const auto& notify = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
                // Only a new, existing owner means compositing. The other two subtypes report that
                // the owner's window or connection is gone. It counts as activity either way,
                // since sample now judges by a different rule.
                compositing_ = notify.subtype == XFixesSetSelectionOwnerNotify && notify.owner != None;
                return true;
            }
            return false;
        }
    }

    const std::string display_name_;
    // The connection for activity; null while stopped, which also ends the loop in drain.
    Display* watch_ = nullptr;
    guint source_ = 0;
    std::function<void()> activity_;
    Atom active_ = None;
    Atom clients_ = None;
    Atom desktop_ = None;
    Atom state_ = None;
    Atom compositor_ = None;
    // Stays -1 unless XInput2 2.x was agreed; start_activity's result is read from it.
    int xi_opcode_ = -1;
    int fixes_event_ = -1;
    bool compositing_ = false;
    std::set<unsigned long> followed_;
    // Our windows by the id given to watch. Entries last until forget, across stop_activity and a
    // new start.
    std::map<std::uint64_t, ::Window> windows_;
    std::map<::Window, bool> obscured_;
    // GLib source ids of the timers still pending, by our own numbers.
    std::map<std::uint64_t, guint> timers_;
    std::uint64_t next_timer_ = 1;
};

} // namespace

// On a display other than X11 the object is still created; its start_activity then returns false
// and front gives a default answer.
std::shared_ptr<Platform> x11_platform() {
    Display* display = gdk_x_display();
    return std::make_shared<X11Platform>(display != nullptr ? DisplayString(display) : "");
}

} // namespace quorel_desktop_lib::platform::linux::occlusion
