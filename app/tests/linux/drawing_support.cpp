/*
 * Detects drawing into a window through an XDamage object held on a connection of its own. Both
 * questions, whether the window draws and whether it rests, go through one timed event loop, which
 * first empties the queue of older reports and then waits for new ones.
 */
#include "drawing_support.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>

namespace quorel_desktop_lib::testing {

std::expected<std::unique_ptr<Drawing>, std::string> Drawing::watch(const std::string& display, XWindow window) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return std::unexpected("cannot open the display " + display);
    // The window may go while it is watched: a failed request is no end.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int event = 0;
    int error = 0;
    if (XDamageQueryExtension(connection, &event, &error) == 0) {
        XCloseDisplay(connection);
        return std::unexpected(std::string("the X server has no Damage extension"));
    }
    // With this report level an event comes only when the damage turns from empty to non-empty, so
    // several drawings may count as one.
    const Damage damage = XDamageCreate(connection, window, XDamageReportNonEmpty);
    // The round trip ensures the server has handled the creation before the caller goes on.
    XSync(connection, False);
    return std::unique_ptr<Drawing>(new Drawing(connection, damage, event));
}

Drawing::~Drawing() {
    XDamageDestroy(display_, damage_);
    XCloseDisplay(display_);
}

bool Drawing::draws() {
    take(std::chrono::milliseconds(0));
    return take(patience);
}

bool Drawing::rests(std::chrono::milliseconds quiet) {
    const Clock::time_point deadline = Clock::now() + patience;
    take(std::chrono::milliseconds(0));
    while (Clock::now() < deadline) {
        // Any drawing ends this call early and starts a fresh quiet period.
        if (!take(quiet)) return true;
    }
    return false;
}

// Each drawing is taken off the damage, so that the next one is told again.
bool Drawing::take(std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    bool drawn = false;
    for (;;) {
        // Xlib may already hold events in its own queue, which poll on the socket would not
        // notice.
        while (XPending(display_) > 0) {
            XEvent event{};
            XNextEvent(display_, &event);
            if (event.type == event_ + XDamageNotify) {
                drawn = true;
                XDamageSubtract(display_, damage_, None, None);
                XFlush(display_);
            }
        }
        if (drawn && limit.count() > 0) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return drawn;
        pollfd readable{.fd = ConnectionNumber(display_), .events = POLLIN, .revents = 0};
        (void)::poll(&readable, 1, static_cast<int>(left.count()));
    }
}

} // namespace quorel_desktop_lib::testing
