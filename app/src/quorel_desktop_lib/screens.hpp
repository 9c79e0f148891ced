#pragma once
// The connected displays, as the X server's RandR monitors list them: the
// primary monitor first (the first listed when none is primary), then the
// others in the server's order.
//
// A display's id names it across runs (its pond memory folder is named after
// it): a hash of its EDID's vendor, product and serial number and its
// connector's name, written in the form of a UUID (upper-case hex groups
// 8-4-4-4-12); of the connector's name alone when the connector has no EDID;
// "display-<n>" when the monitor has no connector, n being its position in the
// server's list from 0. Its name is the EDID's monitor name, else
// "Display <i>", i counting the list from 1.
//
// Frames are in points (one point is one pixel: the backing scale is 1) with
// the origin at the bottom-left corner of the main display and y growing
// upward, so that the main display's frame starts at 0, 0.
//
// Does not: watch the displays (desktop.hpp does), or cache anything.
//
// Threads: `screens` on the main thread, which owns the display connection;
// the pure helpers anywhere.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::platform::linux::screens {

struct Frame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const Frame&) const = default;
};

// One connected display.
struct Screen {
    std::string id;
    std::string name;
    Frame frame;
    bool main = false;

    bool operator==(const Screen&) const = default;
};

// The displays of the program's X display, in order; empty when it has none
// or RandR is missing.
[[nodiscard]] std::vector<Screen> screens();

// The pointer in the displays' global frame (points, origin at the main
// display's bottom-left corner, y up); none without an X display, a main
// monitor or a pointer on this screen.
[[nodiscard]] std::optional<std::pair<double, double>> pointer();

// What the EDID says of the monitor behind a connector.
struct Edid {
    std::string vendor; // three letters
    std::uint16_t product = 0;
    std::uint32_t serial = 0;
    std::string name; // the monitor name descriptor, trimmed; may be empty

    bool operator==(const Edid&) const = default;
};

// Reads an EDID base block: none when it is shorter than 128 bytes or its
// header is wrong.
[[nodiscard]] std::optional<Edid> read_edid(std::span<const std::uint8_t> bytes);

// A RandR monitor as the server lists it: its rectangle in the root window
// (pixels, y down), whether it is the primary one, the name of its first
// connector (empty when it has none) and that connector's EDID bytes.
struct Monitor {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    std::string connector;
    std::vector<std::uint8_t> edid;
};

// The id of a display (see the top of this file); `number` is the monitor's
// position in the server's list.
[[nodiscard]] std::string display_id(const std::optional<Edid>& edid, std::string_view connector, std::size_t number);

// The displays of a monitor list, in the order and with the ids, names and
// frames described at the top of this file.
[[nodiscard]] std::vector<Screen> from_monitors(const std::vector<Monitor>& monitors);

// The monitors of the program's X display, in the server's order.
[[nodiscard]] std::vector<Monitor> monitors();

// The monitor whose corner is the frames' origin: the primary one, else the
// first; none in an empty list.
[[nodiscard]] const Monitor* main_monitor(const std::vector<Monitor>& monitors);

// A rectangle of the root window: pixels, origin top-left, y down.
struct RootRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const RootRect&) const = default;
};

// Where `frame` lies in the root window, given the main monitor (each number
// rounded half away from zero and saturated to int).
[[nodiscard]] RootRect to_root(const Frame& frame, const Monitor& main);
// The other way round.
[[nodiscard]] Frame from_root(const RootRect& rect, const Monitor& main);

// The part of `display` from its bottom edge up to `fraction` of the height
// between that edge and `visible_top` (the top of the display's visible area,
// y up); none, so that the window stays as it is, when the fraction is not
// finite or the height would be below one point.
[[nodiscard]] std::optional<Frame> below_top(const Frame& display, double visible_top, double fraction);

} // namespace quorel_desktop_lib::platform::linux::screens
