#pragma once
// Desktop clicks: every press of the left button anywhere on the X display is
// seen (XInput2 raw presses on the root, on a connection of its own, so the
// window manager's grabs hide nothing), classified by the window under the
// pointer, and a press that landed on the desktop itself is handed to the
// pond under it: an ordinary click calls the koi there, an Alt-click feeds
// them (the host decides, and ignores it while the pond is paused).
//
// The pointer and the modifiers are read when the press is handled, not
// taken from the event; the classification uses the same position.
//
// What the monitor remembers of the clicks it classified, for the occlusion
// check: whether the last left click landed on the desktop, and when the last
// desktop click happened. The check reads the instant and may set the flag
// when the desktop comes to the front.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace quorel_desktop_lib::platform::linux::clicks {

// The last classified left click landed on the desktop (true) or in an
// ordinary window (false).
inline bool FINDER_ON_DESKTOP = true;
// When the last desktop click happened, on the monotonic clock.
inline std::optional<std::chrono::steady_clock::time_point> LAST_DESKTOP_CLICK;

// The level of the window under the pointer, lowest first.
enum class Layer : std::uint8_t {
    Desktop = 0,     // no window: the root itself
    DesktopIcon = 1, // another program's desktop window (file managers draw icons there)
    Normal = 2,      // an ordinary window: normal, dialog or utility
    Dock = 3,        // a dock or panel, or a window kept above the others
    Other = 4,       // menus, pop-ups, tooltips and the like
};

// What the window under the pointer says of itself: its client's window
// types and states (their atom names) and whether this program made it.
struct WindowFacts {
    bool ours = false;
    std::vector<std::string> types;
    std::vector<std::string> states;
};

// The layer of the window under the pointer (none: no window at all). None
// when the click is to be ignored: our own windows.
[[nodiscard]] std::optional<Layer> window_layer(const std::optional<WindowFacts>& window);

// One classified press: the pointer in global points (origin at the main
// display's bottom-left corner, y up), the Alt flag and the layer under it
// (none: ignored).
struct Click {
    double x = 0;
    double y = 0;
    bool option = false;
    std::optional<Layer> layer;
};

// Applies a press to the two state values; whether it is a desktop click to
// hand to the ponds. `now` on the monotonic clock.
bool on_global_click(const Click& click, std::chrono::steady_clock::time_point now);

// The modifier bits (1 << index, Shift = 0 … Mod5 = 7) that hold Alt_L or
// Alt_R, given the key symbols on each modifier; AltGr (ISO_Level3_Shift,
// Mode_switch) never counts.
[[nodiscard]] std::uint32_t alt_mask(const std::array<std::vector<unsigned long>, 8>& keysyms);

// A pixel of the root window (y down) as a global point: its centre.
struct MainArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};
[[nodiscard]] std::pair<double, double> to_global(int root_x, int root_y, const MainArea& main);

// The presses of the left button on one X display, read on a connection of
// its own in the default GLib main context.
class Watch {
public:
    // Fails with the reason when the display cannot be opened or has no
    // XInput2.
    static std::expected<std::unique_ptr<Watch>, std::string> start(const std::string& display,
                                                                     std::function<void(const Click&)> on_click);
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    ~Watch();

    // The pointer now, classified (what a press runs; X round trips).
    [[nodiscard]] Click read_click();
    // Handles what arrived on the connection (the main loop calls it).
    void drain();
    void forget_source() { source_ = 0; }

private:
    Watch() = default;
    void refresh_modifiers();
    [[nodiscard]] std::optional<WindowFacts> facts_at(unsigned long top);

    _XDisplay* display_ = nullptr;
    unsigned source_ = 0;
    int xi_opcode_ = -1;
    std::uint32_t alt_ = 0;
    std::function<void(const Click&)> on_click_;
    struct Atoms;
    std::unique_ptr<Atoms> atoms_;
};

// Starts the program's watch on its X display; each desktop click is handed
// to the main thread with the framework's call and goes to `on_main` there
// (the start-up's: the pond under it). When it cannot be had, writes "failed
// to install global click monitor" and the program runs on without desktop
// clicks. Once, by the setup.
void watch_desktop_clicks(const framework::AppHandle& app, std::function<void(const Click&)> on_main);

// The same on the display named `display`, each desktop click going to
// `post`; null (after the line) when it cannot be had.
std::unique_ptr<Watch> watch_on(const std::string& display, std::function<void(const Click&)> post);

} // namespace quorel_desktop_lib::platform::linux::clicks
