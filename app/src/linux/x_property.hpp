#pragma once
// Reading a window's 32-bit X property.

#include <X11/Xlib.h>

#include <vector>

namespace quorel_desktop_lib::platform::linux {

// The first `limit` items of `window`'s property `property` of type `type`
// and format 32 (longs, as Xlib hands them over); none when it is missing,
// of another type or format, or the request fails.
std::vector<unsigned long> longs(Display* display, ::Window window, Atom property, Atom type, long limit);

} // namespace quorel_desktop_lib::platform::linux
