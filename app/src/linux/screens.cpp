// The displays from RandR 1.5 monitors, on GDK's connection to the X server.
//
// An id must stay the same for the same monitor on the same connector across
// runs and servers, so it is a hash (SHA-256, its first 16 bytes) of what the
// EDID and the connector say, never of anything the server numbers.

#include "quorel_desktop_lib/screens.hpp"

#include "pond_settings/convert.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <cmath>
#include <cstdio>

namespace quorel_desktop_lib::platform::linux::screens {

namespace {

// Low byte first: 0x34, 0x12 reads as 0x1234. There is no bounds check, so the caller must have
// made sure that at + 1 lies inside the span.
std::uint16_t little16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// The result has 36 characters: 32 uppercase hex digits with dashes after bytes 4, 6, 8 and 10.
// Only the shape is a UUID's; no version or variant bits are set.
std::string uuid_form(std::string_view text) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
    std::uint8_t digest[32];
    gsize length = sizeof digest;
    g_checksum_get_digest(checksum, digest, &length);
    g_checksum_free(checksum);
    std::string id;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02X", digest[i]);
        id += hex;
    }
    return id;
}

int whole(double value) { return pond_settings::convert::saturating_cast<int>(std::round(value)); }

// Null without a default display or when GDK runs on another backend such as Wayland. The
// connection stays GDK's, so callers must not close it.
Display* x_display() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return gdk_x11_display_get_xdisplay(display);
}

std::vector<std::uint8_t> edid_of(Display* display, RROutput output) {
    // True asks only for an atom that already exists; None means no client or driver has named the
    // property, so no output can carry it.
    const Atom edid = XInternAtom(display, RR_PROPERTY_RANDR_EDID, True);
    if (edid == None) return {};
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint8_t> bytes;
    // The length 256 counts 32-bit units, so up to 1024 bytes arrive. With format 8, items counts
    // bytes, which is why it can bound the copy below.
    if (XRRGetOutputProperty(display, output, edid, 0, 256, False, False, AnyPropertyType, &type, &format, &items,
                             &after, &data) == Success &&
        type == XA_INTEGER && format == 8 && data != nullptr) {
        bytes.assign(data, data + items);
    }
    // Xlib may hand back a buffer even when the type or format is refused above, so it is freed
    // outside that branch.
    if (data != nullptr) XFree(data);
    return bytes;
}

} // namespace

// The size check covers every fixed offset below: the last descriptor starts at 108 and its final
// byte is 125. Extension blocks after the first 128 bytes are ignored.
std::optional<Edid> read_edid(std::span<const std::uint8_t> bytes) {
    static constexpr std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    if (bytes.size() < 128 || !std::equal(std::begin(header), std::end(header), bytes.begin())) return std::nullopt;
    Edid edid;
    // Unlike the product and serial, this field is stored high byte first. It packs three 5-bit
    // letters with 1 for A: bytes 0x04, 0x43 give 1, 2, 3, hence "ABC".
    const std::uint16_t maker = static_cast<std::uint16_t>((bytes[8] << 8) | bytes[9]);
    for (const int shift : {10, 5, 0}) edid.vendor += static_cast<char>('A' - 1 + ((maker >> shift) & 0x1F));
    edid.product = little16(bytes, 10);
    edid.serial = static_cast<std::uint32_t>(little16(bytes, 12)) |
                  (static_cast<std::uint32_t>(little16(bytes, 14)) << 16);
    // The four 18-byte descriptors; the monitor name is the one tagged 0xFC,
    // up to 13 characters ended by a line feed and padded with spaces.
    for (std::size_t at = 54; at < 126; at += 18) {
        // A detailed timing can fill the same 18-byte slot, but it begins with a nonzero pixel
        // clock; two zero bytes mark a descriptor.
        if (bytes[at] != 0 || bytes[at + 1] != 0 || bytes[at + 3] != 0xFC) continue;
        std::string name;
        for (std::size_t i = at + 5; i < at + 18 && bytes[i] != 0x0A; ++i) {
            name += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '?';
        }
        while (!name.empty() && name.back() == ' ') name.pop_back();
        edid.name = name;
        break;
    }
    return edid;
}

// Identical monitors with equal serials still differ by connector. The hashed text must stay byte
// for byte the same, or ids kept from earlier runs stop matching. The number counts only when
// there is no connector name, and then the id follows list order.
std::string display_id(const std::optional<Edid>& edid, std::string_view connector, std::size_t number) {
    if (connector.empty()) return "display-" + std::to_string(number);
    if (!edid) return uuid_form("connector\n" + std::string(connector));
    return uuid_form("edid\n" + edid->vendor + "\n" + std::to_string(edid->product) + "\n" +
                     std::to_string(edid->serial) + "\n" + std::string(connector));
}

// The first primary monitor wins, else the first in the list; null when empty. The pointer goes
// into the caller's vector and dies with it or with a reallocation.
const Monitor* main_monitor(const std::vector<Monitor>& monitors) {
    for (const Monitor& monitor : monitors) {
        if (monitor.primary) return &monitor;
    }
    return monitors.empty() ? nullptr : &monitors.front();
}

// Frames measure y upwards from the main monitor's bottom-left corner, root rectangles downwards
// from the root's top. With a 1080-high main at 0,0, a frame at y 50 and 200 high gets root y 1080
// - 250 = 830.
RootRect to_root(const Frame& frame, const Monitor& main) {
    return RootRect{
        .x = whole(frame.x + main.x),
        .y = whole(static_cast<double>(main.y) + main.height - (frame.y + frame.height)),
        .width = whole(frame.width),
        .height = whole(frame.height),
    };
}

// The inverse of to_root, without rounding: root y 830 and height 200 give 1080 - 1030 = 50. The
// main monitor itself lands at 0,0.
Frame from_root(const RootRect& rect, const Monitor& main) {
    return Frame{
        .x = static_cast<double>(rect.x) - main.x,
        .y = (static_cast<double>(main.y) + main.height) - (static_cast<double>(rect.y) + rect.height),
        .width = static_cast<double>(rect.width),
        .height = static_cast<double>(rect.height),
    };
}

// The strip keeps the display's full width and its y; only the height changes. With y 0,
// visible_top 1050 and fraction 0.5 it is 525 high.
std::optional<Frame> below_top(const Frame& display, double visible_top, double fraction) {
    const double height = fraction * (visible_top - display.y);
    // Written as a negation so that a NaN height is refused along with those under one unit.
    if (!std::isfinite(fraction) || !(height >= 1.0)) return std::nullopt;
    return Frame{.x = display.x, .y = display.y, .width = display.width, .height = height};
}

std::vector<Screen> from_monitors(const std::vector<Monitor>& monitors) {
    std::vector<Screen> screens;
    const Monitor* main = main_monitor(monitors);
    if (main == nullptr) return screens;
    // The subtraction is valid because main points into this same vector. If the second of three
    // monitors is main, the order becomes 1, 0, 2.
    std::vector<std::size_t> order{static_cast<std::size_t>(main - monitors.data())};
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        if (i != order.front()) order.push_back(i);
    }
    for (const std::size_t i : order) {
        const Monitor& monitor = monitors[i];
        const std::optional<Edid> edid = read_edid(monitor.edid);
        Screen screen;
        // The id takes the index in the incoming list, while the fallback name below counts
        // positions in the result, so the two numbers can differ for one screen.
        screen.id = display_id(edid, monitor.connector, i);
        screen.name = edid && !edid->name.empty() ? edid->name : "Display " + std::to_string(screens.size() + 1);
        screen.frame = from_root(
            RootRect{.x = monitor.x, .y = monitor.y, .width = monitor.width, .height = monitor.height}, *main);
        screen.main = screens.empty();
        screens.push_back(std::move(screen));
    }
    return screens;
}

std::vector<Monitor> monitors() {
    std::vector<Monitor> list;
    Display* display = x_display();
    if (display == nullptr) return list;
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    // Monitors arrived with RandR 1.5; an older server yields an empty list, and so no screens.
    if (!XRRQueryExtension(display, &event_base, &error_base) || !XRRQueryVersion(display, &major, &minor) ||
        (major == 1 && minor < 5)) {
        return list;
    }
    const Window root = DefaultRootWindow(display);
    int count = 0;
    // True limits the answer to active monitors.
    XRRMonitorInfo* infos = XRRGetMonitors(display, root, True, &count);
    if (infos == nullptr) return list;
    // The Current variant returns what the server already knows, without the slow probe of the
    // hardware that the plain call may cause.
    XRRScreenResources* resources = count > 0 ? XRRGetScreenResourcesCurrent(display, root) : nullptr;
    for (int i = 0; i < count; ++i) {
        const XRRMonitorInfo& info = infos[i];
        Monitor monitor{.x = info.x, .y = info.y, .width = info.width, .height = info.height,
                        .primary = info.primary != 0, .connector = {}, .edid = {}};
        if (info.noutput > 0 && resources != nullptr) {
            // A monitor may span several outputs; the first one alone supplies its connector and
            // EDID. If this query fails the connector stays empty, and display_id falls back to
            // the list index.
            if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, info.outputs[0])) {
                monitor.connector.assign(output->name, static_cast<std::size_t>(output->nameLen));
                XRRFreeOutputInfo(output);
            }
            monitor.edid = edid_of(display, info.outputs[0]);
        }
        list.push_back(std::move(monitor));
    }
    if (resources != nullptr) XRRFreeScreenResources(resources);
    XRRFreeMonitors(infos);
    return list;
}

std::vector<Screen> screens() { return from_monitors(monitors()); }

// With a 1080-high main at 0,0, the top pixel row gives y 1079 and the bottom row 0. None without
// an X display or monitors.
std::optional<std::pair<double, double>> pointer() {
    Display* display = x_display();
    if (display == nullptr) return std::nullopt;
    const std::vector<Monitor> list = monitors();
    const Monitor* main = main_monitor(list);
    if (main == nullptr) return std::nullopt;
    Window root = None;
    Window child = None;
    int x = 0;
    int y = 0;
    int window_x = 0;
    int window_y = 0;
    unsigned int mask = 0;
    // False means that the pointer is on another X screen, where the coordinates would not relate
    // to this root.
    if (!XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x, &window_y, &mask))
        return std::nullopt;
    // The pointer's pixel, as a one-pixel frame: its bottom-left corner lies
    // inside the pixel in the global frame.
    const Frame at = from_root(RootRect{.x = x, .y = y, .width = 1, .height = 1}, *main);
    return std::pair(at.x, at.y);
}

} // namespace quorel_desktop_lib::platform::linux::screens
