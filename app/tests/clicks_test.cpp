/*
 * Follows a global mouse click from the window under the pointer to the pond engine that receives
 * it. The first tests check the steps alone: window facts to a layer, layer to desktop click or
 * not, modifier keys to an Alt mask, root pixel to global point. The later ones build ponds from
 * plain display frames, aim points at them and deliver clicks to recording engines. Global points
 * grow upwards from the bottom left, while an engine gets points measured from its display's top
 * left. FINDER_ON_DESKTOP, LAST_DESKTOP_CLICK and PONDS are process-wide, so tests that touch them
 * also put them back.
 */
#include "quorel_desktop_lib/clicks.hpp"
#include "quorel_desktop_lib/native_pond.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib {
namespace {

namespace clicks = platform::linux::clicks;
using clicks::Layer;
using clicks::WindowFacts;
using platform::linux::screens::Frame;
using platform::linux::screens::Screen;
using Clock = std::chrono::steady_clock;

struct LayerRow {
    const char* name;
    std::optional<WindowFacts> window;
    std::optional<Layer> layer;
};

TEST(DesktopClicks, WindowLayersFollowTheWindowsTypesAndStates) {
    // Two rows show which fact wins. The "above" window has the normal type, yet its state lifts
    // it to Dock. The "ours" window has the desktop type, yet being ours leaves it without a
    // layer.
    const std::vector<LayerRow> rows = {
        {"no window", std::nullopt, Layer::Desktop},
        {"foreign desktop", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}, .states = {}},
         Layer::DesktopIcon},
        {"untyped", WindowFacts{}, Layer::Normal},
        {"normal", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_NORMAL"}, .states = {}}, Layer::Normal},
        {"dialog", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_DIALOG"}, .states = {}}, Layer::Normal},
        {"utility", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_UTILITY"}, .states = {}},
         Layer::Normal},
        {"dock", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_DOCK"}, .states = {}}, Layer::Dock},
        {"above", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_NORMAL"}, .states = {"_NET_WM_STATE_ABOVE"}},
         Layer::Dock},
        {"menu", WindowFacts{.ours = false, .types = {"_NET_WM_WINDOW_TYPE_MENU"}, .states = {}}, Layer::Other},
        {"ours", WindowFacts{.ours = true, .types = {"_NET_WM_WINDOW_TYPE_DESKTOP"}, .states = {}}, std::nullopt},
    };
    for (const LayerRow& row : rows) EXPECT_EQ(clicks::window_layer(row.window), row.layer) << row.name;
}

TEST(DesktopClicks, ClassificationKeepsTheStateTheOcclusionCheckReads) {
    struct Row {
        std::optional<Layer> layer;
        bool finder_before;
        bool desktop_click;
        bool finder_after;
    };
    // Dock appears with both starting values because it must leave the flag as it was. Desktop and
    // DesktopIcon set it, and Normal clears it.
    const std::vector<Row> rows = {
        {Layer::Desktop, false, true, true},     {Layer::DesktopIcon, false, true, true},
        {Layer::Normal, true, false, false},     {Layer::Dock, false, false, false},
        {Layer::Dock, true, false, true},        {Layer::Other, true, false, true},
        {std::nullopt, false, false, false},
    };
    // One time serves all rows, so the stored click time can be compared exactly.
    const Clock::time_point now = Clock::now();
    for (const Row& row : rows) {
        clicks::FINDER_ON_DESKTOP = row.finder_before;
        // Without this reset the time stored by the DesktopIcon row would still be there in the
        // Normal row, which expects none.
        clicks::LAST_DESKTOP_CLICK.reset();
        const bool desktop = clicks::on_global_click({.x = 1, .y = 2, .option = false, .layer = row.layer}, now);
        EXPECT_EQ(desktop, row.desktop_click);
        EXPECT_EQ(clicks::FINDER_ON_DESKTOP, row.finder_after);
        EXPECT_EQ(clicks::LAST_DESKTOP_CLICK, desktop ? std::optional(now) : std::nullopt);
    }
    // Both globals outlive this test, so later tests in the same process start from these values.
    clicks::FINDER_ON_DESKTOP = true;
    clicks::LAST_DESKTOP_CLICK.reset();
}

TEST(DesktopClicks, AltIsTheModifierThatHoldsAltLOrAltR) {
    constexpr unsigned long ALT_L = 0xffe9;
    constexpr unsigned long ALT_R = 0xffea;
    constexpr unsigned long META_L = 0xffe7;
    constexpr unsigned long SUPER_L = 0xffeb;
    constexpr unsigned long ISO_LEVEL3_SHIFT = 0xfe03;
    constexpr unsigned long MODE_SWITCH = 0xff7e;
    // The index is the X modifier's bit: Shift, Lock, Control, then Mod1 to Mod5 at 3 to 7. Alt_L
    // in slot 3 therefore gives 1 << 3, which is 8.
    std::array<std::vector<unsigned long>, 8> mod1{};
    mod1[3] = {ALT_L, META_L};
    mod1[4] = {0xff7f}; // Num_Lock
    mod1[6] = {SUPER_L};
    mod1[7] = {ISO_LEVEL3_SHIFT, MODE_SWITCH};
    EXPECT_EQ(clicks::alt_mask(mod1), 1u << 3);

    // Alt sits on Mod4 here, so the mask must come from the key map and not from a fixed Mod1.
    std::array<std::vector<unsigned long>, 8> mod4{};
    mod4[6] = {ALT_R};
    mod4[7] = {ISO_LEVEL3_SHIFT};
    EXPECT_EQ(clicks::alt_mask(mod4), 1u << 6);

    // AltGr's keysyms do not count as Alt, and a map without Alt gives an empty mask.
    std::array<std::vector<unsigned long>, 8> altgr_only{};
    altgr_only[7] = {ISO_LEVEL3_SHIFT, MODE_SWITCH};
    EXPECT_EQ(clicks::alt_mask(altgr_only), 0u);
}

TEST(DesktopClicks, APixelOfTheRootIsItsCentreInGlobalPoints) {
    // Half a pixel is added to reach the centre and y is flipped: row 0 gives 900 - 0 - 0.5 =
    // 899.5, and row 899 gives 0.5.
    const clicks::MainArea main{.x = 0, .y = 0, .width = 1440, .height = 900};
    EXPECT_EQ(clicks::to_global(0, 0, main), std::pair(0.5, 899.5));
    EXPECT_EQ(clicks::to_global(1439, 899, main), std::pair(1439.5, 0.5));
    // A main monitor that is not at the root's corner.
    EXPECT_EQ(clicks::to_global(100, 0, {.x = 100, .y = 50, .width = 800, .height = 600}), std::pair(0.5, 649.5));
}

Screen screen(double x, double y, double width, double height) {
    // Every screen gets the same id and name, so tests tell displays apart by their index and
    // frame.
    return Screen{.id = "d", .name = "D", .frame = Frame{.x = x, .y = y, .width = width, .height = height}, .main = false};
}

// The order of the screens matters: a screen's position is the display index that aim_click
// reports. The runner is left for the caller to set.
native_pond::Pond pond(std::vector<Screen> screens) {
    native_pond::Pond made;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        made.displays.emplace_back("wallpaper-" + std::to_string(index), screens[index]);
    }
    return made;
}

TEST(ClickAim, TurnsAGlobalPointIntoTheDisplaysTopLeftView) {
    const std::vector<native_pond::Pond> ponds = {pond({screen(0, 0, 1440, 900)})};
    const auto near_top = native_pond::aim_click(ponds, 0, 899.5);
    ASSERT_TRUE(near_top);
    EXPECT_EQ(near_top->x, 0);
    EXPECT_EQ(near_top->y, 0.5);
    EXPECT_EQ(near_top->width, 1440);
    EXPECT_EQ(near_top->height, 900);
    // The bottom edge is part of the display, so the view's y can equal its height: 900 - 0 = 900.
    const auto bottom = native_pond::aim_click(ponds, 0, 0);
    ASSERT_TRUE(bottom);
    EXPECT_EQ(bottom->x, 0);
    EXPECT_EQ(bottom->y, 900);
}

TEST(ClickAim, ASharedEdgeBelongsToTheDisplayWhoseLeftOrBottomEdgeItIs) {
    // Left and right of each other, and one above the left one.
    const std::vector<native_pond::Pond> ponds = {
        pond({screen(0, 0, 1440, 900)}),
        pond({screen(1440, 0, 1920, 1080), screen(0, 900, 1440, 900)}),
    };
    struct Row {
        double x;
        double y;
        std::optional<std::pair<std::size_t, std::size_t>> target;
    };
    // NaN compares false with every bound, so a range test written as "not outside" would wrongly
    // accept it.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A target is the pond's index, then the display's index within that pond. The right display
    // spans 1440 up to but not including 1440 + 1920 = 3360, so 3360 hits nothing.
    const std::vector<Row> rows = {
        {1440, 10, std::pair<std::size_t, std::size_t>{1, 0}}, // the right display's left edge
        {1439.5, 10, std::pair<std::size_t, std::size_t>{0, 0}},
        {10, 900, std::pair<std::size_t, std::size_t>{1, 1}}, // the upper display's bottom edge
        {10, 899.99, std::pair<std::size_t, std::size_t>{0, 0}},
        {-0.5, 10, std::nullopt},
        {3360, 10, std::nullopt},
        {nan, 10, std::nullopt},
        {10, nan, std::nullopt},
    };
    for (const Row& row : rows) {
        const auto aim = native_pond::aim_click(ponds, row.x, row.y);
        // This has to stop the test on a mismatch, since the block below dereferences row.target
        // whenever aim has a value.
        ASSERT_EQ(aim.has_value(), row.target.has_value()) << row.x << ", " << row.y;
        if (aim) {
            EXPECT_EQ(std::pair(aim->pond, aim->display), *row.target) << row.x << ", " << row.y;
        }
    }
    EXPECT_FALSE(native_pond::aim_click({}, 10, 10));
}

struct Seen {
    std::size_t index;
    bool option;
    double x;
    double y;
    double width;
    double height;
    bool operator==(const Seen&) const = default;
};

class SpyEngine final : public native_pond::Engine {
public:
    void shutdown() override {}
    void desktop_click_on(std::size_t index, bool option, double x, double y, double width, double height) override {
        seen.push_back({index, option, x, y, width, height});
    }
    std::vector<Seen> seen;
};

TEST(DesktopClickOnMain, HandsTheClickToThePondUnderItOnly) {
    // The test keeps its own shared pointers so that the recorded clicks can still be read after
    // release() has dropped the ponds.
    auto first = std::make_shared<SpyEngine>();
    auto second = std::make_shared<SpyEngine>();
    {
        // The inner scope ends the write guard before any click is sent, because delivery needs
        // the same list.
        auto ponds = native_pond::PONDS.write();
        native_pond::Pond left = pond({screen(0, 0, 1440, 900)});
        left.runner = first;
        native_pond::Pond right = pond({screen(1440, 0, 1920, 1080), screen(3360, 0, 800, 600)});
        right.runner = second;
        ponds->push_back(std::move(left));
        ponds->push_back(std::move(right));
    }
    // Lands on the right pond's second display, index 1: x is 3370 - 3360 = 10 and y is 600 - 590
    // = 10 from the top.
    native_pond::desktop_click_on_main(3370, 590, true);
    native_pond::desktop_click_on_main(5000, 10, false); // no display there
    native_pond::desktop_click_on_main(100, 899.5, false);
    native_pond::release();
    // Repeats the click that reached the first engine before release(), so a second entry in its
    // record would show that the ponds were still there.
    native_pond::desktop_click_on_main(100, 899.5, false); // no pond
    EXPECT_EQ(first->seen, (std::vector<Seen>{{0, false, 100, 0.5, 1440, 900}}));
    EXPECT_EQ(second->seen, (std::vector<Seen>{{1, true, 10, 10, 800, 600}}));
}

} // namespace
} // namespace quorel_desktop_lib
