#pragma once
// Watching the size of X windows: says when a watched window took another
// size, so that a pond fits its outputs to it and, while it rests, shows its
// still frame again (the X server keeps showing a resting pond's last
// picture at the size it was put up, tiled over a larger window).
//
// The watch has a connection to the X server of its own, on which it selects
// the watched windows' structure events; the main loop reads them when they
// arrive, so a watch costs nothing while no window changes. A window is
// watched from `watch` on: watch it before its size is first read.
//
// Does not: resize or draw anything, or report a window that only moved.
// A window destroyed while watched is forgotten.
//
// Threads: main thread only; the watch's source sits on the main loop (the
// default GLib main context) and calls back there. Dropping the watch
// removes the source: no callback comes after the drop.

#ifdef linux
#error "build in a standard C++ mode (-std=c++23): GNU modes define `linux` as a macro"
#endif

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace pond_host::linux::size_watch {

class SizeWatch {
public:
    // A watch on the X server of `display` that calls `changed` on the main
    // loop whenever watched windows took another size (once for all the
    // events read together). Fails with "cannot connect to the X display
    // <name>".
    [[nodiscard]] static std::expected<std::unique_ptr<SizeWatch>, std::string> create(
        _XDisplay* display, std::function<void()> changed);

    SizeWatch(const SizeWatch&) = delete;
    SizeWatch& operator=(const SizeWatch&) = delete;
    ~SizeWatch();

    // Watches `window` (an X window id) from now on; a window that is
    // already gone is not watched.
    void watch(unsigned long window);

private:
    struct Watched {
        unsigned long window;
        int width;
        int height;
    };

    SizeWatch(_XDisplay* own, std::function<void()> changed);
    // Reads every event that has arrived and calls back when a size changed.
    void read_events();

    _XDisplay* own_;
    std::function<void()> changed_;
    std::vector<Watched> windows_;
    unsigned source_ = 0;
};

} // namespace pond_host::linux::size_watch
