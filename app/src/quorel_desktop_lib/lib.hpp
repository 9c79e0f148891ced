#pragma once
// The orderly way out, which the tray menu's "quit" takes: every pond is shut
// down (each saves its pond memory once) and the event loop ends with status
// 0; the run-event handler then finds no pond left and ends the wallpaper
// records.

#include "quorel_desktop_lib/framework.hpp"

namespace quorel_desktop_lib {

// Asks the application to end: posts `quit_on_main` with a copy of `app`.
// From the main thread the work runs at once, inside the call; from another
// thread it is queued to the event loop; once the loop is gone it is dropped.
// Any thread; reports nothing.
void quit(const framework::AppHandle& app);

// Shuts every pond down (`native_pond::release`), then asks the event loop to
// end with exit status 0. Main thread.
void quit_on_main(framework::AppHandle app);

} // namespace quorel_desktop_lib
