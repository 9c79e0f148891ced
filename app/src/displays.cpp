#include "quorel_desktop_lib/displays.hpp"

namespace quorel_desktop_lib::displays {

void end_all() {
    std::vector<Wallpaper> ended = WALLPAPERS.take();
    // In list order: a vector destroys its elements in unspecified order.
    for (Wallpaper& wallpaper : ended) wallpaper = Wallpaper{};
}

} // namespace quorel_desktop_lib::displays
