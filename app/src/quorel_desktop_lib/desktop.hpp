#pragma once
// The desktop window level on X11, and links.
//
// `attach_to_desktop` makes a window a desktop window: typed as the desktop
// (`_NET_WM_WINDOW_TYPE_DESKTOP`), kept below every other window, on every
// workspace, out of the task bar, the pager and the focus, without
// decorations, of a fixed size, and with an empty input region, so every click
// lands on whatever lies below it; it then covers the whole monitor it is on.
// Window managers copy the input region to their frame only when it changes,
// so it is set again after every reparenting, also by a window manager that
// starts or is replaced later.
//
// Other programs may draw the desktop in a desktop window of their own (file
// managers with icons): ours are kept below those, at once and whenever the
// window manager's client list changes, and one that is opaque (it has no
// alpha channel, so the pond cannot show through) is logged once per display.
//
// `open_link` hands a URL to the desktop's default handler through GIO (no
// shell); text that is not a URL opens nothing and is not reported.
//
// The appearance: dark when the desktop portal's "color-scheme" is 1 (prefer
// dark); without a portal, GTK's dark-theme preference.
//
// Threads: the main thread only (GTK, and GDK's X connection).

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/screens.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct _XDisplay; // Xlib's Display

namespace quorel_desktop_lib::platform::linux::desktop {

// Places the window on `frame` (a frame of `screens::Screen`), its size fixed
// to the frame's. Fails when the window is closed or there is no monitor.
std::expected<void, std::string> attach_to_screen(const framework::Window& window, const screens::Frame& frame);

// See the top of this file. Fails, changing nothing, when the window is closed.
std::expected<void, std::string> attach_to_desktop(const framework::Window& window);

void open_link(std::string_view url);

// The window cut from the top so that it reaches from its display's bottom
// edge up to `fraction` of the height below the top of the display's visible
// area (the work area, without the panels); `screens::below_top` says when
// nothing changes.
void below_menu_bar(const framework::Window& window, double fraction);
// The window as 480 × 300 pixels in the main display's bottom-left corner.
void unscaled(const framework::Window& window);
// The window at the ordinary level: not kept below, not on every workspace,
// an ordinary window's type.
void normal_level(const framework::Window& window);

// The window's inner size in physical pixels, as last placed.
std::expected<std::pair<std::uint32_t, std::uint32_t>, std::string> inner_size(const framework::Window& window);

// The window as the X server knows it, for whatever draws into it.
struct View {
    _XDisplay* display;
    unsigned long window;
};
std::optional<View> view(const framework::Window& window);

// Keeps `window` (showing the display `display_id`) below every other
// program's desktop window, logging an opaque one that overlaps it (once per
// display over the run): "wallpaper: display <id> lies under an opaque
// desktop window (<class>)", followed by ", which hides it: the display
// counts as covered" when it leaves at most 5 % of the display visible (the
// occlusion watch then reports the window covered).
void stack_below_foreign(const framework::Window& window, std::string_view display_id);

// Whether the desktop's appearance is dark; none when nothing says.
std::optional<bool> dark_appearance();

// What the desktop tells the program; each runs on the main thread.
struct Watch {
    // RandR: the screen's size, its monitors or its outputs changed.
    std::function<void()> screens_changed;
    // The window manager's client list changed.
    std::function<void()> clients_changed;
    // The appearance changed to dark (true) or not.
    std::function<void(bool dark)> theme_changed;
};
// Starts watching; a second call replaces the callbacks.
void watch(Watch callbacks);

// Runs `work` once on the main thread's event loop, `milliseconds` from now.
void run_later(std::uint32_t milliseconds, std::function<void()> work);

} // namespace quorel_desktop_lib::platform::linux::desktop
