#pragma once
// Ordinary windows of a test's own on a private X display, to lie over the
// wallpaper windows: undecorated, so the window manager's frame adds nothing
// to what the test asked for.

#include "desktop_support.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {

class TestWindows {
public:
    static std::expected<std::unique_ptr<TestWindows>, std::string> open(const std::string& display);
    TestWindows(const TestWindows&) = delete;
    TestWindows& operator=(const TestWindows&) = delete;
    ~TestWindows();

    // Maps an opaque window on `rect`, with a client-side shadow of `shadow`
    // (left, right, top, bottom) when given, and waits until the window
    // manager shows it there.
    XWindow map(const Rect& rect, const std::optional<std::array<long, 4>>& shadow = std::nullopt);
    // Maps a window no window manager handles (override-redirect) on
    // `rect`, as a full-screen game or a simple screen locker does; waits
    // until it is shown.
    XWindow map_unmanaged(const Rect& rect);
    // Moves the window; waits until it is there.
    bool move(XWindow window, int x, int y);
    // Asks the window manager to add the states `states` ("_NET_WM_STATE_…",
    // at most two) to the window.
    void add_states(XWindow window, const std::vector<std::string>& states);
    // Asks the window manager to make the window the active one, as a click
    // into it would.
    void activate(XWindow window);
    // Asks the window manager to minimise the window; waits until it is hidden.
    bool minimise(XWindow window);
    // Asks the window manager to move the window to desktop `number`.
    bool send_to_desktop(XWindow window, long number);
    void destroy(XWindow window);

private:
    explicit TestWindows(_XDisplay* display) : display_(display) {}
    bool viewable(XWindow window) const;
    _XDisplay* display_;
};

} // namespace quorel_desktop_lib::testing
