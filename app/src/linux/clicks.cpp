// Desktop clicks on X11: XInput2 raw presses of button 1 selected on the
// root of a connection of our own (raw events arrive whatever lies under the
// pointer, also during a window manager's grab, but carry no position), then
// the pointer, the modifiers and the top-level window under it read at once.
// The window the pointer query names respects input regions, so the
// wallpaper windows (which take no input) are never it.

#include "quorel_desktop_lib/clicks.hpp"

#include "x_property.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <utility>

namespace quorel_desktop_lib::platform::linux::clicks {

struct Watch::Atoms {
    Atom wm_state = None;
    Atom type = None;
    Atom state = None;
    Atom pid = None;
    // The window types and states the layers look at, by atom.
    std::map<Atom, std::string> names;
};

namespace {

constexpr std::array<const char*, 7> NAMED = {
    "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK",    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_DIALOG",  "_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_STATE_ABOVE",
    "_NET_WM_WINDOW_TYPE_MENU",
};

bool has_property(Display* display, ::Window window, Atom property) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const bool found = XGetWindowProperty(display, window, property, 0, 0, False, AnyPropertyType, &actual, &format,
                                          &count, &after, &data) == Success &&
                       actual != None;
    if (data != nullptr) XFree(data);
    return found;
}

// Another program's window may go at any moment: its errors are ignored.
int ignore_errors(Display*, XErrorEvent*) { return 0; }

// The client inside a window manager's frame: the window with WM_STATE, the
// frame's own child or grandchild.
::Window client_of(Display* display, ::Window top, Atom wm_state, int depth = 2) {
    if (has_property(display, top, wm_state)) return top;
    if (depth == 0) return None;
    ::Window root = None;
    ::Window parent = None;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, top, &root, &parent, &children, &count) == 0) return None;
    ::Window found = None;
    for (unsigned index = count; index > 0 && found == None; --index) {
        found = client_of(display, children[index - 1], wm_state, depth - 1);
    }
    if (children != nullptr) XFree(children);
    return found;
}

gboolean on_readable(gint, GIOCondition, gpointer data);

} // namespace

std::expected<std::unique_ptr<Watch>, std::string> Watch::start(const std::string& display,
                                                                std::function<void(const Click&)> on_click) {
    std::unique_ptr<Watch> watch(new Watch());
    watch->display_ = XOpenDisplay(display.c_str());
    if (watch->display_ == nullptr) return std::unexpected("cannot open display " + display);
    Display* x = watch->display_;
    int event = 0;
    int error = 0;
    // From XInput 2.1 on, raw events arrive also while another client grabs
    // the pointer (window managers grab presses on their clients' frames);
    // the server sends them only to a client that asked for that version.
    int major = 2;
    int minor = 2;
    int generic = 0;
    // XInput2's events travel as generic events: without that extension none arrives.
    if (!XQueryExtension(x, "XInputExtension", &watch->xi_opcode_, &event, &error) ||
        !XQueryExtension(x, "Generic Event Extension", &generic, &event, &error) ||
        XIQueryVersion(x, &major, &minor) != Success) {
        return std::unexpected(std::string("no XInput2"));
    }
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> bits{};
    XISetMask(bits.data(), XI_RawButtonPress);
    XIEventMask mask{.deviceid = XIAllMasterDevices, .mask_len = static_cast<int>(bits.size()), .mask = bits.data()};
    XISelectEvents(x, DefaultRootWindow(x), &mask, 1);
    watch->atoms_ = std::make_unique<Atoms>();
    watch->atoms_->wm_state = XInternAtom(x, "WM_STATE", False);
    watch->atoms_->type = XInternAtom(x, "_NET_WM_WINDOW_TYPE", False);
    watch->atoms_->state = XInternAtom(x, "_NET_WM_STATE", False);
    watch->atoms_->pid = XInternAtom(x, "_NET_WM_PID", False);
    for (const char* name : NAMED) watch->atoms_->names[XInternAtom(x, name, False)] = name;
    watch->refresh_modifiers();
    watch->on_click_ = std::move(on_click);
    XFlush(x);
    watch->source_ = g_unix_fd_add(ConnectionNumber(x), G_IO_IN, on_readable, watch.get());
    return watch;
}

Watch::~Watch() {
    if (source_ != 0) g_source_remove(source_);
    if (display_ != nullptr) XCloseDisplay(display_);
}

void Watch::refresh_modifiers() {
    std::array<std::vector<unsigned long>, 8> keysyms;
    XModifierKeymap* map = XGetModifierMapping(display_);
    if (map == nullptr) return;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int key = 0; key < map->max_keypermod; ++key) {
            const KeyCode code = map->modifiermap[modifier * map->max_keypermod + key];
            if (code == 0) continue;
            int per_code = 0;
            KeySym* symbols = XGetKeyboardMapping(display_, code, 1, &per_code);
            if (symbols == nullptr) continue;
            for (int at = 0; at < per_code; ++at) {
                if (symbols[at] != NoSymbol) keysyms[static_cast<std::size_t>(modifier)].push_back(symbols[at]);
            }
            XFree(symbols);
        }
    }
    XFreeModifiermap(map);
    alt_ = alt_mask(keysyms);
}

std::optional<WindowFacts> Watch::facts_at(unsigned long top) {
    if (top == None) return std::nullopt;
    ::Window client = client_of(display_, top, atoms_->wm_state);
    if (client == None) client = top;
    WindowFacts facts;
    const std::vector<unsigned long> pid = linux::longs(display_, client, atoms_->pid, XA_CARDINAL, 64);
    facts.ours = !pid.empty() && pid[0] == static_cast<unsigned long>(getpid());
    const auto named = [&](Atom property) {
        std::vector<std::string> names;
        for (const unsigned long atom : linux::longs(display_, client, property, XA_ATOM, 64)) {
            const auto found = atoms_->names.find(atom);
            names.push_back(found != atoms_->names.end() ? found->second : std::string("?"));
        }
        return names;
    };
    facts.types = named(atoms_->type);
    facts.states = named(atoms_->state);
    return facts;
}

Click Watch::read_click() {
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(ignore_errors);
    const ::Window root = DefaultRootWindow(display_);
    ::Window root_back = None;
    ::Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned state = 0;
    Click click;
    if (XQueryPointer(display_, root, &root_back, &child, &root_x, &root_y, &window_x, &window_y, &state) == 0) {
        // The pointer is on another screen: nothing of ours lies there.
        XSetErrorHandler(previous);
        return click;
    }
    MainArea main{.x = 0, .y = 0, .width = DisplayWidth(display_, DefaultScreen(display_)),
                  .height = DisplayHeight(display_, DefaultScreen(display_))};
    int count = 0;
    if (XRRMonitorInfo* monitors = XRRGetMonitors(display_, root, True, &count)) {
        const XRRMonitorInfo* chosen = count > 0 ? &monitors[0] : nullptr;
        for (int index = 0; index < count; ++index) {
            if (monitors[index].primary) {
                chosen = &monitors[index];
                break;
            }
        }
        if (chosen != nullptr) {
            main = MainArea{.x = chosen->x, .y = chosen->y, .width = chosen->width, .height = chosen->height};
        }
        XRRFreeMonitors(monitors);
    }
    const auto [x, y] = to_global(root_x, root_y, main);
    click.x = x;
    click.y = y;
    click.option = (state & alt_) != 0;
    click.layer = window_layer(facts_at(child));
    XSync(display_, False);
    XSetErrorHandler(previous);
    return click;
}

void Watch::drain() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request == MappingModifier || event.xmapping.request == MappingKeyboard) {
                refresh_modifiers();
            }
            continue;
        }
        if (event.type != GenericEvent || event.xcookie.extension != xi_opcode_) continue;
        if (!XGetEventData(display_, &event.xcookie)) continue;
        const bool left_press = event.xcookie.evtype == XI_RawButtonPress &&
                                static_cast<const XIRawEvent*>(event.xcookie.data)->detail == 1;
        XFreeEventData(display_, &event.xcookie);
        if (left_press && on_click_) on_click_(read_click());
    }
}

namespace {

gboolean on_readable(gint, GIOCondition condition, gpointer data) {
    auto* watch = static_cast<Watch*>(data);
    if ((condition & (G_IO_HUP | G_IO_ERR)) != 0) {
        // The server is gone: no more clicks.
        watch->forget_source();
        return G_SOURCE_REMOVE;
    }
    watch->drain();
    return G_SOURCE_CONTINUE;
}

} // namespace

} // namespace quorel_desktop_lib::platform::linux::clicks

namespace quorel_desktop_lib::platform::linux::clicks {

std::unique_ptr<Watch> watch_on(const std::string& display, std::function<void(const Click&)> post) {
    std::expected<std::unique_ptr<Watch>, std::string> watch =
        Watch::start(display, [post = std::move(post)](const Click& click) {
            if (on_global_click(click, std::chrono::steady_clock::now())) post(click);
        });
    if (!watch) {
        std::fprintf(stderr, "failed to install global click monitor\n");
        return nullptr;
    }
    return std::move(*watch);
}

void watch_desktop_clicks(const framework::AppHandle& app, std::function<void(const Click&)> on_main) {
    static std::unique_ptr<Watch> watch;
    GdkDisplay* gdk = gdk_display_get_default();
    const std::string name = gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) ? gdk_display_get_name(gdk) : "";
    // Lives to the end of the process.
    watch = watch_on(name, [app, on_main = std::move(on_main)](const Click& click) {
        // A failure to hand it over is dropped.
        (void)app.run_on_main_thread([click, on_main] { on_main(click); });
    });
}

} // namespace quorel_desktop_lib::platform::linux::clicks
