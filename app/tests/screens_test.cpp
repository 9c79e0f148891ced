/*
 * Checks the path from a monitor's raw EDID bytes and root-window rectangle to the screen list. A
 * helper builds small EDID blocks, which the tests parse, turn into display ids or attach to
 * monitors. The geometry tests cover the change from root coordinates, where y grows downward, to
 * frames measured upward from the main monitor's bottom left corner, and the cutting of a frame
 * from its top. All inputs are made up here, so no display server is needed.
 */
#include "quorel_desktop_lib/screens.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <regex>
#include <string>
#include <vector>

namespace quorel_desktop_lib::platform::linux::screens {
namespace {

// An EDID base block: the maker "DEL", the product and serial given, and a
// monitor name descriptor when `name` is not empty.
std::vector<std::uint8_t> edid_block(std::uint16_t product, std::uint32_t serial, const std::string& name) {
    // Whatever is not set below stays zero, the last byte included; no checksum is worked out.
    std::vector<std::uint8_t> bytes(128, 0);
    const std::uint8_t header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    // Three letters of five bits each, with A as 1: D, E, L are 4, 5, 12, which gives 4096 + 160 +
    // 12 = 0x10AC. The high byte goes first, unlike the product and serial below, which are stored
    // low byte first.
    const std::uint16_t maker = ('D' - 'A' + 1) << 10 | ('E' - 'A' + 1) << 5 | ('L' - 'A' + 1);
    bytes[8] = static_cast<std::uint8_t>(maker >> 8);
    bytes[9] = static_cast<std::uint8_t>(maker & 0xFF);
    bytes[10] = static_cast<std::uint8_t>(product & 0xFF);
    bytes[11] = static_cast<std::uint8_t>(product >> 8);
    for (int i = 0; i < 4; ++i) bytes[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    if (!name.empty()) {
        // The third descriptor; the first two stay timing-free zeros.
        const std::size_t at = 90;
        // The tag that marks this descriptor as the monitor name; its text starts two bytes
        // further on.
        bytes[at + 3] = 0xFC;
        // The text field holds 13 bytes. A longer name is cut, a shorter one ends with a newline
        // and is filled up with spaces, and one of exactly 13 gets no newline. "DELL U2720Q" has
        // 11 characters, so the newline lands at index 11 and one space follows.
        std::size_t i = 0;
        for (; i < name.size() && i < 13; ++i) bytes[at + 5 + i] = static_cast<std::uint8_t>(name[i]);
        if (i < 13) bytes[at + 5 + i++] = 0x0A;
        for (; i < 13; ++i) bytes[at + 5 + i] = ' ';
    }
    return bytes;
}

TEST(Edid, ReadsMakerProductSerialAndName) {
    const std::optional<Edid> edid = read_edid(edid_block(0xA0C2, 0x12345678, "DELL U2720Q"));
    ASSERT_TRUE(edid);
    // The extra parentheses keep the preprocessor from splitting the braced value at its commas.
    EXPECT_EQ(*edid, (Edid{.vendor = "DEL", .product = 0xA0C2, .serial = 0x12345678, .name = "DELL U2720Q"}));
}

TEST(Edid, RefusesAShortBlockOrAWrongHeader) {
    std::vector<std::uint8_t> bytes = edid_block(1, 2, "");
    // One byte less than a base block; the content is otherwise good, so the length alone must
    // cause the refusal.
    EXPECT_FALSE(read_edid(std::span(bytes).first(127)));
    bytes[0] = 0xFF;
    EXPECT_FALSE(read_edid(bytes));
}

TEST(DisplayId, NamesTheMonitorOnItsConnector) {
    const std::optional<Edid> edid = read_edid(edid_block(0xA0C2, 77, "A"));
    // The last argument is the place in the list. It must not influence the id while an EDID or a
    // connector is known, or ids would change when monitors are reordered.
    const std::string on_first = display_id(edid, "DP-1", 0);
    EXPECT_TRUE(std::regex_match(on_first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << on_first;
    // One EDID on two connectors: two ids; the same on the same: the same id,
    // wherever the monitor is in the list.
    EXPECT_NE(display_id(edid, "DP-2", 0), on_first);
    EXPECT_EQ(display_id(edid, "DP-1", 5), on_first);
    EXPECT_EQ(display_id(read_edid(edid_block(0xA0C2, 77, "A")), "DP-1", 1), on_first);
    // Another serial number is another monitor.
    EXPECT_NE(display_id(read_edid(edid_block(0xA0C2, 78, "A")), "DP-1", 0), on_first);
}

TEST(DisplayId, WithoutEdidOrConnector) {
    // The connector alone is enough for a stable id, whatever the place in the list; only with
    // neither EDID nor connector does the place become the id.
    const std::string connector_only = display_id(std::nullopt, "screen", 0);
    EXPECT_EQ(display_id(std::nullopt, "screen", 4), connector_only);
    EXPECT_NE(display_id(read_edid(edid_block(1, 1, "")), "screen", 0), connector_only);
    EXPECT_EQ(display_id(std::nullopt, "", 3), "display-3");
}

TEST(FromMonitors, PutsThePrimaryFirstWithFramesFromItsBottomLeftCornerUpward) {
    // The primary monitor lies below the other one in the root window.
    const std::vector<Monitor> monitors{
        Monitor{.x = 0, .y = 0, .width = 1920, .height = 1080, .primary = false, .connector = "", .edid = {}},
        Monitor{.x = 0, .y = 1080, .width = 1512, .height = 982, .primary = true, .connector = "eDP-1",
                .edid = edid_block(9, 9, "Built-in")},
    };
    const std::vector<Screen> screens = from_monitors(monitors);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].name, "Built-in");
    EXPECT_TRUE(screens[0].main);
    // The primary's own bottom left corner is the origin, so its root offset of 1080 disappears.
    EXPECT_EQ(screens[0].frame, (Frame{.x = 0, .y = 0, .width = 1512, .height = 982}));
    // The fallback id counts places in the input from 0, while the fallback name counts places in
    // the sorted result from 1. This monitor was first in the input and is second now, hence
    // "display-0" and "Display 2".
    EXPECT_EQ(screens[1].id, "display-0");
    EXPECT_EQ(screens[1].name, "Display 2");
    EXPECT_FALSE(screens[1].main);
    // The main monitor's bottom edge is at 1080 + 982 = 2062 in the root and this one's at 0 +
    // 1080 = 1080, so y is 2062 - 1080 = 982.
    EXPECT_EQ(screens[1].frame, (Frame{.x = 0, .y = 982, .width = 1920, .height = 1080}));
}

TEST(FromMonitors, WithoutAPrimaryTheFirstIsMain) {
    const std::vector<Monitor> monitors{
        Monitor{.x = 100, .y = 0, .width = 800, .height = 600, .primary = false, .connector = "A", .edid = {}},
        Monitor{.x = 900, .y = 0, .width = 800, .height = 600, .primary = false, .connector = "B", .edid = {}},
    };
    const std::vector<Screen> screens = from_monitors(monitors);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_TRUE(screens[0].main);
    EXPECT_EQ(screens[0].name, "Display 1");
    // The first monitor's left edge at 100 becomes zero, so x is 900 - 100 = 800.
    EXPECT_EQ(screens[1].frame, (Frame{.x = 800, .y = 0, .width = 800, .height = 600}));
    EXPECT_TRUE(from_monitors({}).empty());
}

TEST(RootRect, FramesAndRootRectanglesConvertBothWays) {
    const Monitor main{.x = 0, .y = 1080, .width = 1512, .height = 982, .primary = true, .connector = {}, .edid = {}};
    const RootRect above{.x = 0, .y = 0, .width = 1920, .height = 1080};
    const Frame frame = from_root(above, main);
    EXPECT_EQ(frame, (Frame{.x = 0, .y = 982, .width = 1920, .height = 1080}));
    EXPECT_EQ(to_root(frame, main), above);
    // The 480 × 300 corner of the main display.
    EXPECT_EQ(to_root(Frame{.x = 0, .y = 0, .width = 480, .height = 300}, main),
              (RootRect{.x = 0, .y = 1762, .width = 480, .height = 300}));
}

TEST(BelowTop, CutsFromTheTopOrLeavesTheWindow) {
    const Frame display{.x = 1920, .y = 0, .width = 1920, .height = 1080};
    struct Row {
        double visible_top;
        double fraction;
        std::optional<double> height;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    // The height is the visible top times the fraction, and the bottom edge stays put. A fraction
    // above 1 is allowed: 2.0 gives 2100. The smallest results mark the limit: 1.05 is accepted,
    // 1050 × 0.0009 = 0.945 is refused, as are negative and non-finite fractions.
    for (const Row& row : {Row{1050, 1.0, 1050.0}, Row{1050, 0.5, 525.0}, Row{1050, 2.0, 2100.0},
                           Row{1050, 0.001, 1.05}, Row{1050, 0.0009, std::nullopt}, Row{1050, 0.0, std::nullopt},
                           Row{1050, -1.0, std::nullopt}, Row{1050, nan, std::nullopt},
                           Row{1050, infinity, std::nullopt}, Row{1050, -infinity, std::nullopt}}) {
        const std::optional<Frame> cut = below_top(display, row.visible_top, row.fraction);
        // Must be an ASSERT: the comparison below reads row.height, which is empty in the refused
        // rows.
        ASSERT_EQ(cut.has_value(), row.height.has_value()) << row.fraction;
        if (cut) {
            EXPECT_EQ(*cut, (Frame{.x = 1920, .y = 0, .width = 1920, .height = *row.height})) << row.fraction;
        }
    }
}

} // namespace
} // namespace quorel_desktop_lib::platform::linux::screens
