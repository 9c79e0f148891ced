/*
 * Creates and steers plain X windows over one connection, so that a test can cover and uncover
 * what lies beneath them. Requests for the window manager, such as states or another desktop, go
 * to the root window as client messages; the others are ordinary X calls. XSync shows only that
 * the server has handled a request, not that the window manager has acted on it. Mapping, moving,
 * minimising and changing desktop therefore poll for the result, while adding states and
 * activating return at once and leave the waiting to the caller.
 */
#include "occlusion_support.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorel_desktop_lib::testing {

std::expected<std::unique_ptr<TestWindows>, std::string> TestWindows::open(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::unexpected("cannot open the display " + display);
    // Xlib's default handler ends the process on a protocol error, such as a request for a window
    // that is already gone. The replacement applies to every connection in the process, not just
    // this one.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    return std::unique_ptr<TestWindows>(new TestWindows(connection));
}

// Closing the connection also destroys the windows made through it that still exist.
TestWindows::~TestWindows() { XCloseDisplay(display_); }

// IsViewable requires every ancestor to be mapped too, so a window inside an unmapped frame counts
// as hidden. So does one whose attributes can't be read.
bool TestWindows::viewable(XWindow window) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display_, window, &attributes) != 0 && attributes.map_state == IsViewable;
}

XWindow TestWindows::map(const Rect& rect, const std::optional<std::array<long, 4>>& shadow) {
    const Window window =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                            static_cast<unsigned>(rect.height), 0, 0, 0x884422);
    // Marks position and size as chosen by the user, which asks the window manager not to place
    // the window itself.
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = rect.x;
    hints.y = rect.y;
    hints.width = rect.width;
    hints.height = rect.height;
    XSetWMNormalHints(display_, window, &hints);
    // flags: decorations; decorations: none
    const long motif[5] = {2, 0, 0, 0, 0};
    const Atom motif_atom = XInternAtom(display_, "_MOTIF_WM_HINTS", False);
    // Xlib takes format 32 data as an array of long, even where a long has 64 bits; an array of
    // 32-bit integers would be misread.
    XChangeProperty(display_, window, motif_atom, motif_atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    if (shadow) {
        // With {0, 0, 0, 216} on a window 1080 high, the lowest 216 rows are declared shadow and
        // 864 remain as content.
        XChangeProperty(display_, window, XInternAtom(display_, "_GTK_FRAME_EXTENTS", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(shadow->data()), 4);
    }
    XMapWindow(display_, window);
    XSync(display_, False);
    eventually([&] { return viewable(window); });
    // The window manager may still have placed the window elsewhere, so it is moved once it is
    // shown.
    move(window, rect.x, rect.y);
    return window;
}

XWindow TestWindows::map_unmanaged(const Rect& rect) {
    XSetWindowAttributes attributes{};
    // The server maps such a window without asking the window manager, so the requested position
    // stands and no later move is needed.
    attributes.override_redirect = True;
    attributes.background_pixel = 0x224488;
    const Window window =
        XCreateWindow(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                      static_cast<unsigned>(rect.height), 0, CopyFromParent, InputOutput, CopyFromParent,
                      CWOverrideRedirect | CWBackPixel, &attributes);
    XMapRaised(display_, window);
    XSync(display_, False);
    eventually([&] { return viewable(window); });
    return window;
}

void TestWindows::add_states(XWindow window, const std::vector<std::string>& states) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display_, "_NET_WM_STATE", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 1; // add
    // The message has room for two states, in l[1] and l[2]; further ones are dropped, and with a
    // single state l[2] stays 0.
    for (std::size_t at = 0; at < states.size() && at < 2; ++at) {
        message.xclient.data.l[1 + at] = static_cast<long>(XInternAtom(display_, states[at].c_str(), False));
    }
    message.xclient.data.l[3] = 2; // from a tool acting for the user
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(display_, False);
}

bool TestWindows::move(XWindow window, int x, int y) {
    XMoveWindow(display_, window, x, y);
    XSync(display_, False);
    return eventually([&] {
        int at_x = 0;
        int at_y = 0;
        Window child = None;
        // Translates the window's own origin to root coordinates, because its plain x and y would
        // be relative to a frame if the window manager had put it in one.
        XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &at_x, &at_y, &child);
        return at_x == x && at_y == y;
    });
}

void TestWindows::activate(XWindow window) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = 2; // from a tool acting for the user
    message.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(display_, False);
}

bool TestWindows::minimise(XWindow window) {
    XIconifyWindow(display_, window, DefaultScreen(display_));
    XSync(display_, False);
    return eventually([&] { return !viewable(window); });
}

bool TestWindows::send_to_desktop(XWindow window, long number) {
    XEvent message{};
    message.xclient.type = ClientMessage;
    message.xclient.window = window;
    message.xclient.message_type = XInternAtom(display_, "_NET_WM_DESKTOP", False);
    message.xclient.format = 32;
    message.xclient.data.l[0] = number;
    message.xclient.data.l[1] = 2;
    XSendEvent(display_, DefaultRootWindow(display_), False, SubstructureRedirectMask | SubstructureNotifyMask,
               &message);
    XSync(display_, False);
    // Being hidden is the sign of arrival, so `number` must name a desktop other than the one on
    // display; otherwise the wait runs out and gives false.
    return eventually([&] { return !viewable(window); });
}

void TestWindows::destroy(XWindow window) {
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

} // namespace quorel_desktop_lib::testing
