/*
 * Reads an X display from outside, as a separate client, and sets up a private two-monitor X
 * server for desktop tests to run against. `TwinDesktop::start` brings up the server, shapes it
 * with `xrandr`, opens an `XProbe` on it and then starts openbox, in that order, because each step
 * uses the one before. The probe answers from fresh requests to the server, and property reads go
 * through `cardinals`. The error handler installed by `XProbe::open` holds for the whole process,
 * so a request about a vanished window shows up as an empty or zero result. Whatever the server
 * does in its own time is waited for with `eventually`.
 */
#include "desktop_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

namespace quorel_desktop_lib::testing {

// XProbe

std::expected<std::unique_ptr<XProbe>, std::string> XProbe::open(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::unexpected("cannot open the display " + display);
    // Windows of other clients come and go while they are looked at: a
    // request about a gone window fails, and that is an answer, not an end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // The probe owns the connection from here on, and its destructor closes it.
    return std::unique_ptr<XProbe>(new XProbe(connection));
}

XProbe::~XProbe() { XCloseDisplay(display_); }

// Returns the items of a 32-bit property, whatever its type, so the same read serves window lists,
// atoms and numbers. A missing property, a gone window, an empty list and a property of another
// format all give an empty vector, so a caller that must tell them apart has to ask in another
// way.
std::vector<unsigned long> XProbe::cardinals(XWindow window, const char* property) const {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    // The length is counted in 32-bit units, so at most 65536 items are read; what is left over is
    // reported in `after` and ignored.
    if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 1 << 16, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            // Xlib hands out format 32 data as an array of long, even where a long has 64 bits, so
            // the items must not be read as 32-bit integers.
            const auto* items = reinterpret_cast<const unsigned long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

std::vector<XWindow> XProbe::stacking() const {
    return cardinals(DefaultRootWindow(display_), "_NET_CLIENT_LIST_STACKING");
}

std::vector<std::string> XProbe::atoms(XWindow window, const char* property) const {
    std::vector<std::string> names;
    for (const unsigned long atom : cardinals(window, property)) {
        char* name = XGetAtomName(display_, atom);
        // An atom without a name still adds an empty string, which keeps the positions equal to
        // those in the property.
        names.emplace_back(name != nullptr ? name : "");
        if (name != nullptr) XFree(name);
    }
    return names;
}

// Gives two entries, the instance name and then the class name, or an empty vector when the window
// has no class hint.
std::vector<std::string> XProbe::window_class(XWindow window) const {
    XClassHint hint{};
    if (XGetClassHint(display_, window, &hint) == 0) return {};
    std::vector<std::string> result{hint.res_name != nullptr ? hint.res_name : "",
                                    hint.res_class != nullptr ? hint.res_class : ""};
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

// The size comes from the window's attributes, but the position in them is relative to the parent,
// which may be a window manager's frame. The window's own origin is therefore translated to root
// coordinates. A gone window gives an all-zero rectangle.
Rect XProbe::geometry(XWindow window) const {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) return {};
    int x = 0;
    int y = 0;
    Window child = None;
    XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
    return Rect{.x = x, .y = y, .width = attributes.width, .height = attributes.height};
}

std::vector<std::vector<unsigned char>> XProbe::pictures(const std::vector<Rect>& rects) const {
    // Each channel from its mask, scaled to eight bits.
    const auto channel = [](unsigned long pixel, unsigned long mask) -> unsigned char {
        if (mask == 0) return 0;
        const int shift = __builtin_ctzl(mask);
        // With a mask of 0xF800 the shift is 11 and the largest value 31, so a field of 31 becomes
        // 255 and one of 16 becomes 16 * 255 / 31 = 131.
        return static_cast<unsigned char>(((pixel & mask) >> shift) * 255 / (mask >> shift));
    };
    std::vector<std::vector<unsigned char>> pictures;
    // The grab holds back other clients' requests, so all rectangles are taken from one state of
    // the screen and can be compared with each other.
    XGrabServer(display_);
    for (const Rect& rect : rects) {
        // The entry is added before the image is fetched, so a failed fetch, for instance of a
        // rectangle reaching outside the screen, leaves an empty picture and the results still
        // line up with `rects`.
        std::vector<unsigned char>& bytes = pictures.emplace_back();
        XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y,
                                  static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                                  ZPixmap);
        if (image == nullptr) continue;
        bytes.reserve(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height) * 3);
        for (int y = 0; y < rect.height; ++y) {
            for (int x = 0; x < rect.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                bytes.push_back(channel(pixel, image->red_mask));
                bytes.push_back(channel(pixel, image->green_mask));
                bytes.push_back(channel(pixel, image->blue_mask));
            }
        }
        XDestroyImage(image);
    }
    XUngrabServer(display_);
    // Xlib buffers the ungrab; without this the other clients could stay blocked after the return.
    XSync(display_, False);
    return pictures;
}

// Zero means that the input region is empty and pointer events fall through the window, though a
// failed request gives zero too. A window whose input region was never set reports one rectangle.
int XProbe::input_rectangles(XWindow window) const {
    int count = 0;
    int ordering = 0;
    XRectangle* rectangles = XShapeGetRectangles(display_, window, ShapeInput, &count, &ordering);
    if (rectangles != nullptr) XFree(rectangles);
    return count;
}

// Zero stands for both a direct child of the root and a gone window, which lets `inside` use it as
// the end of its walk.
XWindow XProbe::parent(XWindow window) const {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display_, window, &root, &parent, &children, &count) == 0) return 0;
    if (children != nullptr) XFree(children);
    return parent == root ? 0 : parent;
}

// Really moves the pointer, then returns the root's direct child beneath it, or zero over the bare
// root. Under a reparenting window manager that is the frame and not the client's window; `inside`
// connects the two.
XWindow XProbe::under_pointer(int x, int y) const {
    const Window root = DefaultRootWindow(display_);
    XWarpPointer(display_, None, root, 0, 0, 0, 0, x, y);
    XSync(display_, False);
    Window root_return = None;
    Window child = None;
    int root_x = 0;
    int root_y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display_, root, &root_return, &child, &root_x, &root_y, &window_x, &window_y, &mask);
    return child;
}

// Climbs from `window` through its parents until it meets `top`. A window counts as inside itself,
// and a zero window is inside nothing.
bool XProbe::inside(XWindow window, XWindow top) const {
    for (XWindow at = window; at != 0; at = parent(at)) {
        if (at == top) return true;
    }
    return false;
}

// Lists the viewable children of the root from bottom to top, as XQueryTree orders them. Unlike
// `stacking`, this asks the server and not the window manager, so unmanaged windows and frames
// appear too.
std::vector<XWindow> XProbe::root_children() const {
    Window root = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<XWindow> viewable;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return viewable;
    for (unsigned index = 0; index < count; ++index) {
        XWindowAttributes attributes{};
        // A child can be destroyed after the tree was read; its attributes then fail and it is
        // left out.
        if (XGetWindowAttributes(display_, children[index], &attributes) != 0 && attributes.map_state == IsViewable) {
            viewable.push_back(children[index]);
        }
    }
    if (children != nullptr) XFree(children);
    return viewable;
}

bool XProbe::pointer_grabbed() const {
    // The state of a grab can't be queried, so one is attempted: AlreadyGrabbed means that another
    // client holds the pointer. A grab that succeeds is given back at once, and the sync makes
    // sure the server has released it before the caller goes on.
    const int status = XGrabPointer(display_, DefaultRootWindow(display_), False, ButtonPressMask, GrabModeAsync,
                                    GrabModeAsync, None, None, CurrentTime);
    if (status == GrabSuccess) XUngrabPointer(display_, CurrentTime);
    XSync(display_, False);
    return status == AlreadyGrabbed;
}

bool XProbe::keyboard_grabbed() const {
    const int status =
        XGrabKeyboard(display_, DefaultRootWindow(display_), False, GrabModeAsync, GrabModeAsync, CurrentTime);
    if (status == GrabSuccess) XUngrabKeyboard(display_, CurrentTime);
    XSync(display_, False);
    return status == AlreadyGrabbed;
}

// Returns the manager's check window, or zero until it is ready. A new manager brings a new check
// window, which `start_window_manager` uses to tell it from the old one.
XWindow XProbe::window_manager() const {
    const std::vector<unsigned long> check = cardinals(DefaultRootWindow(display_), "_NET_SUPPORTING_WM_CHECK");
    if (check.empty()) return 0;
    // The check window names itself while its window manager lives; openbox
    // sets it before it manages windows, and the client list once it does
    // (a window mapped in between is never managed).
    const std::vector<unsigned long> self = cardinals(check[0], "_NET_SUPPORTING_WM_CHECK");
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A length of zero fetches no data but still reports the type, which is None only if the
    // property doesn't exist. A client list that exists but is empty thus counts as ready, which
    // `cardinals` couldn't show.
    XGetWindowProperty(display_, DefaultRootWindow(display_), XInternAtom(display_, "_NET_CLIENT_LIST_STACKING", False),
                       0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data != nullptr) XFree(data);
    return !self.empty() && self[0] == check[0] && type != None ? check[0] : 0;
}

XWindow XProbe::map_desktop_window(const Rect& rect, const std::string& name, bool argb) {
    Window window = None;
    XVisualInfo visual{};
    // Without a matching 32-bit visual, a request for `argb` falls back to an ordinary window.
    if (argb && XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &visual) != 0) {
        XSetWindowAttributes attributes{};
        // A window whose depth differs from its parent's can't inherit the colormap or border, so
        // both must be given or the creation fails with BadMatch.
        attributes.colormap = XCreateColormap(display_, DefaultRootWindow(display_), visual.visual, AllocNone);
        attributes.background_pixel = 0x80336699;
        attributes.border_pixel = 0;
        window = XCreateWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                               static_cast<unsigned>(rect.height), 0, 32, InputOutput, visual.visual,
                               CWColormap | CWBackPixel | CWBorderPixel, &attributes);
    } else {
        window =
            XCreateSimpleWindow(display_, DefaultRootWindow(display_), rect.x, rect.y,
                                static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), 0, 0, 0x336699);
    }
    XClassHint hint{};
    std::string instance = name;
    std::string klass = name;
    hint.res_name = instance.data();
    hint.res_class = klass.data();
    XSetClassHint(display_, window, &hint);
    // The type is set before the first map because a window manager reads it when it takes the
    // window over.
    const Atom desktop = XInternAtom(display_, "_NET_WM_WINDOW_TYPE_DESKTOP", False);
    XChangeProperty(display_, window, XInternAtom(display_, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&desktop), 1);
    // openbox, freshly started on a loaded machine, now and then never
    // manages a window mapped early: it is mapped again until it is managed.
    for (int attempt = 0; attempt < 10; ++attempt) {
        XMapWindow(display_, window);
        XSync(display_, False);
        const auto managed = [&] {
            const std::vector<XWindow> clients = stacking();
            return std::ranges::find(clients, window) != clients.end();
        };
        if (eventually(managed, std::chrono::seconds(3))) {
            break;
        }
        // Mapping a window that is already mapped does nothing, so it must be unmapped for the
        // next attempt to reach the window manager. Ten attempts of three seconds make about 30
        // seconds at most, after which the window is returned unmapped.
        XUnmapWindow(display_, window);
        XSync(display_, False);
    }
    return window;
}

// Gives raw pixel values row by row, in the layout of the root's visual, where `pictures` gives
// three bytes per pixel. A failed fetch gives an empty vector.
std::vector<std::uint32_t> XProbe::picture(const Rect& rect) const {
    std::vector<std::uint32_t> pixels;
    // The root window's contents are what the screen shows, every window on it included.
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (image == nullptr) return pixels;
    pixels.reserve(static_cast<std::size_t>(rect.width) * static_cast<std::size_t>(rect.height));
    for (int y = 0; y < rect.height; ++y) {
        for (int x = 0; x < rect.width; ++x) pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)));
    }
    XDestroyImage(image);
    return pixels;
}

// The condition is tested before the clock, so it runs at least once even with a limit of zero,
// and once more after the last sleep. The limit doesn't interrupt a slow `done`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// TwinDesktop

std::expected<std::unique_ptr<TwinDesktop>, std::string> TwinDesktop::start() {
    std::unique_ptr<TwinDesktop> desktop(new TwinDesktop());
    // The largest screen the tests use; the server starts at it and shrinks.
    std::expected<XServer, std::string> server = XServer::start("3840x1200x24");
    if (!server) return std::unexpected(server.error());
    desktop->server_ = std::make_unique<XServer>(std::move(*server));
    // `run` passes this folder as HOME, so it must exist before the first `xrandr` call below.
    desktop->home_ = std::make_unique<TempFolder>();
    // The order matters: a mode must be created before it is added to the output, and added before
    // it is selected. The last command declares a monitor without an output, 1920x1080 at x =
    // 1920, beside the left one in the 3840 pixel wide screen.
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--newmode", "left1080", "0", "1920", "0", "0", "0", "1080", "0", "0", "0"},
             {"--newmode", "left1200", "0", "1920", "0", "0", "0", "1200", "0", "0", "0"},
             {"--addmode", "screen", "left1080"},
             {"--addmode", "screen", "left1200"},
             {"--output", "screen", "--mode", "left1080", "--pos", "0x0", "--fb", "3840x1080", "--primary"},
             {"--setmonitor", "RIGHT", "1920/508x1080/286+1920+0", "none"}}) {
        if (auto done = desktop->run("xrandr", arguments); !done) return std::unexpected(done.error());
    }
    std::expected<std::unique_ptr<XProbe>, std::string> probe = XProbe::open(desktop->display());
    if (!probe) return std::unexpected(probe.error());
    desktop->probe_ = std::move(*probe);
    if (auto managed = desktop->start_window_manager(false); !managed) return std::unexpected(managed.error());
    return desktop;
}

TwinDesktop::~TwinDesktop() {
    // The connection is closed while the server still runs, since Xlib ends the process on a
    // broken connection. The window managers go next; `server_` outlives both, as members are
    // destroyed only after this body.
    probe_.reset();
    window_managers_.clear();
}

Environment TwinDesktop::environment(const std::string& home) const {
    return quiet_environment()
        .set("DISPLAY", display())
        .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
        .set("HOME", home);
}

// Blocks until the program ends. No exit status, death by a signal and a non-zero exit code all
// count as failure, and the error repeats the whole command line.
std::expected<void, std::string> TwinDesktop::run(const std::string& program, const std::vector<std::string>& arguments) {
    const Environment environment = quiet_environment().set("DISPLAY", display()).set("HOME", home_->path());
    std::expected<Process, std::string> process = Process::spawn("/usr/bin/" + program, arguments, environment);
    if (!process) return std::unexpected(process.error());
    const std::optional<int> status = process->wait_exit();
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        std::string line = program;
        for (const std::string& argument : arguments) line += " " + argument;
        return std::unexpected(line + " failed (is the package x11-xserver-utils installed?)");
    }
    return {};
}

std::expected<void, std::string> TwinDesktop::start_window_manager(bool replace) {
    // Read before the spawn: during a replacement the old manager still answers, and without this
    // value the wait below could end on it.
    const XWindow before = probe_->window_manager();
    const Environment environment = quiet_environment().set("DISPLAY", display()).set("HOME", home_->path());
    std::expected<Process, std::string> manager =
        Process::spawn("/usr/bin/openbox", replace ? std::vector<std::string>{"--replace"} : std::vector<std::string>{},
                       environment, Placement{.folder = {}, .error_file = "/dev/null"});
    if (!manager) return std::unexpected(manager.error());
    // Stored before the wait, so the process is owned even if it never becomes ready. Replaced
    // managers stay in the list and the newest is last, where `signal_window_manager` looks for
    // it.
    window_managers_.push_back(std::make_unique<Process>(std::move(*manager)));
    if (!eventually([&] {
            const XWindow now = probe_->window_manager();
            return now != 0 && now != before;
        })) {
        return std::unexpected(std::string("openbox did not start (is the package openbox installed?)"));
    }
    return {};
}

// Only 1080 and 1200 have modes, created in `start`; another height makes `xrandr` fail and comes
// back as an error. A height of 1200 selects `left1200` and a 3840x1200 screen.
std::expected<void, std::string> TwinDesktop::resize_left(int height) {
    const std::string size = std::to_string(height);
    return run("xrandr", {"--output", "screen", "--mode", "left" + size, "--fb", "3840x" + size});
}

std::expected<void, std::string> TwinDesktop::replace_window_manager() { return start_window_manager(true); }

void TwinDesktop::signal_window_manager(int number) const {
    if (!window_managers_.empty()) window_managers_.back()->signal(number);
}

} // namespace quorel_desktop_lib::testing
