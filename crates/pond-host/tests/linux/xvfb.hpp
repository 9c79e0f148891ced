#pragma once
// A private X server for the tests of one process: Xvfb, started on first use
// on a display number it picks itself (so that test processes running side by
// side never meet), stopped when the process ends and killed by the kernel
// should the process die first. It has two screens: 0 of 1920 × 1080 at depth
// 24 and 1 of 320 × 200 at depth 16. No window manager runs on it.
//
// Also: mapped test windows and their pixels. Main thread only.

#include <X11/Xlib.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace pond_host::testing {

// The connection to the process's private X server, or why it could not start.
[[nodiscard]] std::expected<Display*, std::string> private_display();

// A window of the given size at (0, 0) on `screen`, mapped (the constructor
// waits for that, up to a deadline); destroyed with the object.
class TestWindow {
public:
    TestWindow(Display* display, unsigned width, unsigned height, int screen = 0);
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    ~TestWindow();

    ::Window id() const { return window_; }
    bool mapped() const { return mapped_; }
    // The window's pixels as 0xRRGGBB, row by row, read from the server.
    std::vector<std::uint32_t> pixels(unsigned& width, unsigned& height) const;

private:
    Display* display_;
    ::Window window_;
    bool mapped_ = false;
};

// Waits for an event of `type` on `window`, up to `limit`; false when none came.
bool wait_for_event(Display* display, ::Window window, int type, std::chrono::milliseconds limit);

} // namespace pond_host::testing
