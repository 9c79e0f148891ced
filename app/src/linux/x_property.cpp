/*
 * Copies a window property out of Xlib's buffer into a vector and frees that buffer whether or not
 * its contents were accepted.
 */
#include "x_property.hpp"

namespace quorel_desktop_lib::platform::linux {

std::vector<unsigned long> longs(Display* display, ::Window window, Atom property, Atom type, long limit) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, limit, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        actual == type && format == 32 && data != nullptr) {
        // Format 32 means C longs, 8 bytes each on 64-bit Linux, so a cast to a 32-bit type would
        // misread the items.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

} // namespace quorel_desktop_lib::platform::linux
