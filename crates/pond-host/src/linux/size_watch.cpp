// The size watch: a connection of its own to the X server, whose socket the
// main loop watches. Another client's window can be watched this way because
// every client may select structure events on any window.

#include "pond_host/linux/size_watch.hpp"

#include <X11/Xlib.h>
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <utility>

namespace pond_host::linux::size_watch {

namespace {

// An error on the watch's own connection (a window that is already gone)
// is no fault of the program: that window is simply not watched.
int ignore_error(Display*, XErrorEvent*) { return 0; }

} // namespace

std::expected<std::unique_ptr<SizeWatch>, std::string> SizeWatch::create(_XDisplay* display,
                                                                         std::function<void()> changed) {
    const char* name = DisplayString(display);
    Display* own = XOpenDisplay(name);
    if (own == nullptr) return std::unexpected(std::string("cannot connect to the X display ") + name);
    return std::unique_ptr<SizeWatch>(new SizeWatch(own, std::move(changed)));
}

SizeWatch::SizeWatch(_XDisplay* own, std::function<void()> changed) : own_(own), changed_(std::move(changed)) {
    const GUnixFDSourceFunc on_ready = [](int, GIOCondition, gpointer watch) -> gboolean {
        static_cast<SizeWatch*>(watch)->read_events();
        return G_SOURCE_CONTINUE;
    };
    source_ = g_unix_fd_add(ConnectionNumber(own_), G_IO_IN, on_ready, this);
}

SizeWatch::~SizeWatch() {
    g_source_remove(source_);
    XCloseDisplay(own_);
}

void SizeWatch::watch(unsigned long window) {
    XSync(own_, False);
    const auto previous = XSetErrorHandler(ignore_error);
    XSelectInput(own_, window, StructureNotifyMask);
    XWindowAttributes attributes{};
    const Status got = XGetWindowAttributes(own_, window, &attributes);
    XSync(own_, False);
    XSetErrorHandler(previous);
    if (got != 0) windows_.push_back({window, attributes.width, attributes.height});
    // The round trips may have read events the socket no longer announces.
    read_events();
}

void SizeWatch::read_events() {
    bool changed = false;
    while (XPending(own_) > 0) {
        XEvent event;
        XNextEvent(own_, &event);
        const auto found = std::ranges::find(windows_, event.xany.window, &Watched::window);
        if (found == windows_.end()) continue;
        if (event.type == DestroyNotify) {
            windows_.erase(found);
        } else if (event.type == ConfigureNotify &&
                   (event.xconfigure.width != found->width || event.xconfigure.height != found->height)) {
            found->width = event.xconfigure.width;
            found->height = event.xconfigure.height;
            changed = true;
        }
    }
    if (changed && changed_) changed_();
}

} // namespace pond_host::linux::size_watch
