#pragma once
// The wallpaper windows: `WALLPAPERS`, main-thread records of the windows that
// show the ponds, one per shown display. A record owns what watches its window
// and a handle of the window; ending a record (taking it out of the list and
// dropping it) ends the watch and releases the handle and nothing else: the
// window's pond is released separately (native_pond), and the window itself is
// closed by whoever ends the record while the event loop runs.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/main_cell.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace quorel_desktop_lib::displays {

// What watches a wallpaper window for as long as its record lives (whether it
// is covered); ending the record ends the watch.
class WindowWatch {
public:
    virtual ~WindowWatch() = default;
};

struct Wallpaper {
    std::unique_ptr<WindowWatch> occlusion;
    std::optional<framework::Window> window;
    // Whether this window's pond keeps its memory in the state folder itself
    // (the main display's); at most one record has it.
    bool data_folder = false;
};

// The wallpaper windows: kept records first, new ones after.
inline MainCell<std::vector<Wallpaper>> WALLPAPERS;

// Takes every record out of `WALLPAPERS`, leaving it empty, and ends them in
// list order. The run-event handler's last step.
void end_all();

} // namespace quorel_desktop_lib::displays
