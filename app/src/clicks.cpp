/*
 * Decides what a click anywhere on the screen means for the desktop. The window under the pointer
 * is sorted into a layer by window_layer, and on_global_click then uses the layer to update the
 * shared record of whether the desktop is in front and when it was last clicked. Two helpers find
 * the modifier bits of the Alt keys and convert root coordinates.
 */
#include "quorel_desktop_lib/clicks.hpp"

#include <algorithm>

namespace quorel_desktop_lib::platform::linux::clicks {

namespace {

bool has(const std::vector<std::string>& names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

constexpr unsigned long ALT_L = 0xffe9;
constexpr unsigned long ALT_R = 0xffea;

} // namespace

// No window at all counts as the bare desktop, while one of the program's own gives no layer, so
// its clicks are ignored. The order matters: a normal window kept above others is a Dock here,
// because that test comes first.
std::optional<Layer> window_layer(const std::optional<WindowFacts>& window) {
    if (!window) return Layer::Desktop;
    if (window->ours) return std::nullopt;
    if (has(window->types, "_NET_WM_WINDOW_TYPE_DESKTOP")) return Layer::DesktopIcon;
    if (has(window->types, "_NET_WM_WINDOW_TYPE_DOCK") || has(window->states, "_NET_WM_STATE_ABOVE")) {
        return Layer::Dock;
    }
    // A window that names no type is a normal one.
    if (window->types.empty() || has(window->types, "_NET_WM_WINDOW_TYPE_NORMAL") ||
        has(window->types, "_NET_WM_WINDOW_TYPE_DIALOG") || has(window->types, "_NET_WM_WINDOW_TYPE_UTILITY")) {
        return Layer::Normal;
    }
    return Layer::Other;
}

// Returns true only for a click on the desktop or its icons, which also records the time. A normal
// window clears the flag; Dock and Other leave it as it was.
bool on_global_click(const Click& click, std::chrono::steady_clock::time_point now) {
    if (!click.layer) return false;
    switch (*click.layer) {
    case Layer::Desktop:
    case Layer::DesktopIcon:
        FINDER_ON_DESKTOP = true;
        LAST_DESKTOP_CLICK = now;
        return true;
    case Layer::Normal:
        FINDER_ON_DESKTOP = false;
        return false;
    case Layer::Dock:
    case Layer::Other:
        return false;
    }
    return false;
}

std::uint32_t alt_mask(const std::array<std::vector<unsigned long>, 8>& keysyms) {
    std::uint32_t mask = 0;
    for (std::size_t index = 0; index < keysyms.size(); ++index) {
        const std::vector<unsigned long>& symbols = keysyms[index];
        if (std::ranges::find(symbols, ALT_L) != symbols.end() || std::ranges::find(symbols, ALT_R) != symbols.end()) {
            // The list's index is the modifier's bit: Alt found at index 3 gives 8, the value of
            // Mod1Mask. Alt on several modifiers sets several bits.
            mask |= 1u << index;
        }
    }
    return mask;
}

// Takes the pixel's centre, moves the origin to the main area's left edge and lets y grow upwards
// from its bottom. With a main area at 0, 0 and height 1080, the pixel 10, 20 becomes 10.5,
// 1059.5.
std::pair<double, double> to_global(int root_x, int root_y, const MainArea& main) {
    return {static_cast<double>(root_x) + 0.5 - main.x,
            static_cast<double>(main.y) + main.height - (static_cast<double>(root_y) + 0.5)};
}

} // namespace quorel_desktop_lib::platform::linux::clicks
