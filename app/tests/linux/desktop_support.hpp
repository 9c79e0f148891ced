#pragma once
// A desktop for the wallpaper windows' tests: a private Xvfb with two
// monitors side by side under openbox, and a connection of the test's own
// that looks at the windows as the window manager and other programs see
// them. Every wait has a deadline.

#include "support.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const Rect&) const = default;
};

// The test's own view of an X display.
class XProbe {
public:
    static std::expected<std::unique_ptr<XProbe>, std::string> open(const std::string& display);
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    ~XProbe();

    // The window manager's clients, bottom first.
    std::vector<XWindow> stacking() const;
    // The names of the atoms in an ATOM-list property.
    std::vector<std::string> atoms(XWindow window, const char* property) const;
    std::vector<unsigned long> cardinals(XWindow window, const char* property) const;
    // WM_CLASS: instance and class.
    std::vector<std::string> window_class(XWindow window) const;
    // The window's rectangle in the root window.
    Rect geometry(XWindow window) const;
    // How many rectangles make the window's input region.
    int input_rectangles(XWindow window) const;
    // The parent of a window (0 for the root or a gone window).
    XWindow parent(XWindow window) const;
    // The top-level window (a child of the root) that takes a click at x, y:
    // the pointer is moved there first. 0 for the root itself.
    XWindow under_pointer(int x, int y) const;
    // The viewable children of the root, bottom first (override-redirect
    // windows included).
    std::vector<XWindow> root_children() const;
    // Whether another client holds the pointer's or the keyboard's grab.
    bool pointer_grabbed() const;
    bool keyboard_grabbed() const;
    // Whether `window` is `top` or lies inside it.
    bool inside(XWindow window, XWindow top) const;
    // The window manager's check window, 0 without a window manager.
    XWindow window_manager() const;
    // Maps a desktop-typed window of depth 24 (no alpha), or with `argb` of
    // depth 32, with WM_CLASS `name`, `name`.
    XWindow map_desktop_window(const Rect& rect, const std::string& name, bool argb = false);
    // What the screen shows in each of `rects` of the root window, all read
    // while the server serves no other client: red, green and blue bytes per
    // pixel, row by row from the top; empty for a rectangle that cannot be
    // read.
    std::vector<std::vector<unsigned char>> pictures(const std::vector<Rect>& rects) const;
    // What the screen shows in `rect`, one pixel a value, row by row (empty
    // when it cannot be read).
    std::vector<std::uint32_t> picture(const Rect& rect) const;

private:
    explicit XProbe(_XDisplay* display) : display_(display) {}
    _XDisplay* display_;
};

// Polls `done` until it answers true or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = patience);

// Xvfb with the left monitor on the server's one output, "screen" (primary,
// 1920 × 1080 at 0, 0), and the right one a monitor without an output
// (1920 × 1080 at 1920, 0); openbox manages the windows.
class TwinDesktop {
public:
    static std::expected<std::unique_ptr<TwinDesktop>, std::string> start();
    TwinDesktop(const TwinDesktop&) = delete;
    TwinDesktop& operator=(const TwinDesktop&) = delete;
    ~TwinDesktop();

    const std::string& display() const { return server_->name(); }
    XProbe& probe() { return *probe_; }

    // The left monitor becomes 1920 × `height` (1080 or 1200) and the screen
    // grows or shrinks with it: RandR tells every client.
    std::expected<void, std::string> resize_left(int height);
    // Another openbox takes over with --replace.
    std::expected<void, std::string> replace_window_manager();

    // Sends `number` to the window manager (SIGSTOP: it stops answering,
    // SIGCONT: it goes on).
    void signal_window_manager(int number) const;

    // The environment of a program on this desktop: the quiet one, with this
    // display, no session bus and `home` as HOME.
    Environment environment(const std::string& home) const;

    // Runs a program of /usr/bin on this desktop to its end; fails unless it
    // ends with status 0.
    std::expected<void, std::string> run(const std::string& program, const std::vector<std::string>& arguments);

private:
    TwinDesktop() = default;
    std::expected<void, std::string> start_window_manager(bool replace);

    std::unique_ptr<XServer> server_;
    std::unique_ptr<TempFolder> home_;
    std::vector<std::unique_ptr<Process>> window_managers_;
    std::unique_ptr<XProbe> probe_;
};

} // namespace quorel_desktop_lib::testing
