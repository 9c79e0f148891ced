// The wallpaper windows on a desktop of two monitors under openbox, through
// the helper program quorel_wallpaper_helper (fake ponds and neighbours that
// print what they are asked).

#include "desktop_support.hpp"

#include "quorel_desktop_lib/screens.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

using Lines = std::vector<std::string>;

// The left monitor sits on the output "screen", which has no EDID; the right
// one has no output and is second in the server's list.
const std::string LEFT = platform::linux::screens::display_id(std::nullopt, "screen", 0);
// This id also names the display's memory folder, `displays/display-1`, while the left display's
// memory lies directly in the state folder.
const std::string RIGHT = "display-1";
// Given to `wait_for_line` as a line the helper isn't expected to print, so that the call goes on
// reading until its limit.
constexpr const char* NO_LINE = "\x01";

// Used as the failure message of most checks, so that a failed run shows the helper's whole
// output.
std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Counts lines equal to `line` as a whole; a line that merely begins with it doesn't count.
long count(const Lines& lines, const std::string& line) { return std::ranges::count(lines, line); }

long count_starting(const Lines& lines, const std::string& start) {
    return std::ranges::count_if(lines, [&](const std::string& line) { return line.starts_with(start); });
}

// Reads the helper's output until `done` holds for its lines.
bool wait_for(Process& helper, const std::function<bool(const Lines&)>& done) {
    // `done` is asked before the clock, so lines that were read earlier satisfy it without a wait.
    const Clock::time_point deadline = Clock::now() + patience;
    while (!done(helper.lines())) {
        if (Clock::now() >= deadline) return false;
        // Reads in slices of 50 ms. The return value doesn't matter: what was read is kept in
        // `lines()`, which `done` then looks at again.
        helper.wait_for_line(NO_LINE, std::chrono::milliseconds(50));
    }
    return true;
}

// Counts from the helper's start, not from the call: to wait for a second occurrence, `wanted`
// must be 2.
bool wait_for_count(Process& helper, const std::string& line, long wanted) {
    return wait_for(helper, [&](const Lines& lines) { return count(lines, line) >= wanted; });
}

// Waits until the helper has told all of its `wanted`th sync. A sync's lines
// come one write each, "synced" first and "spanning" last: a read can end
// between them.
bool wait_for_syncs(Process& helper, long wanted) {
    // Like `wait_for_count`, this counts from the helper's start. After one SIGUSR1 a test asks
    // for 2, since `start` has already seen the first sync.
    return wait_for(helper, [&](const Lines& lines) { return count_starting(lines, "spanning ") >= wanted; });
}

// The X window of each record, from the helper's last "window" lines.
std::vector<XWindow> windows_of(const Lines& lines) {
    std::vector<XWindow> windows;
    // Walks back from the end and stops at the last "synced", so the windows of earlier syncs,
    // which may be closed by now, are left out.
    for (auto at = lines.rbegin(); at != lines.rend() && *at != "synced"; ++at) {
        // The id is the last word of the line. Inserting at the front undoes the backward walk, so
        // the result has the printed order, with the left display's window first when both are
        // open.
        if (at->starts_with("window ")) windows.insert(windows.begin(), std::stoul(at->substr(at->rfind(' ') + 1)));
    }
    return windows;
}

// Gives each test a desktop and a home folder of its own. A test starts the helper with `start`,
// makes it sync again with SIGUSR1, and compares the lines it has printed or asks the X server
// through the desktop's probe. The helper is a local of the test body, so it is killed before the
// desktop goes, and the desktop goes before the home folder because members are destroyed in
// reverse order.
class Wallpapers : public ::testing::Test {
protected:
    void SetUp() override {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        // A fatal failure here keeps the test body from running, so the tests can use `desktop_`
        // without a check.
        ASSERT_TRUE(started) << started.error();
        desktop_ = std::move(*started);
    }

    // Returns a fresh copy for each call, so the variables a test sets for one helper don't reach
    // the next.
    Environment environment() const { return desktop_->environment(home_.path()); }

    // Starts the helper and waits for its first sync.
    std::optional<Process> start(const Environment& environment) {
        std::expected<Process, std::string> helper = Process::spawn(QUOREL_WALLPAPER_HELPER, {}, environment);
        EXPECT_TRUE(helper) << helper.error();
        // The failure has been recorded above; the empty result lets the caller's ASSERT_TRUE end
        // the test. A first sync that doesn't come is recorded too, but the helper is still
        // returned.
        if (!helper) return std::nullopt;
        EXPECT_TRUE(wait_for_syncs(*helper, 1)) << joined(helper->lines());
        return std::move(*helper);
    }

    TempFolder home_;
    std::unique_ptr<TwinDesktop> desktop_;
};

// The ponds are a quarter of the display in each direction: 1920 / 4 = 480 and 1080 / 4 = 270. The
// opening lines are compared as a whole list, so their order counts, and so does a line too many.
TEST_F(Wallpapers, OneWindowForEachMonitorWithItsPondAndMemoryFolder) {
    std::optional<Process> helper = start(environment());
    ASSERT_TRUE(helper);
    // A reference to the helper's own list: it grows with later reads, so the checks after the
    // second sync see the new lines. Reading may also move the elements, so iterators are taken
    // only after a wait.
    const Lines& lines = helper->lines();
    const Lines opened{
        "pond wallpaper-0 480x270",
        "wallpaper: display " + LEFT + " 1920x1080 at 0,0 (wallpaper-0, memory in ~/.local/state/quorel)",
        "pond wallpaper-1 480x270",
        "wallpaper: display " + RIGHT +
            " 1920x1080 at 1920,0 (wallpaper-1, memory in ~/.local/state/quorel/displays/display-1)",
    };
    Lines seen;
    std::ranges::copy_if(lines, std::back_inserter(seen),
                         [](const std::string& line) { return line.starts_with("pond ") || line.starts_with("wallpaper"); });
    EXPECT_EQ(seen, opened) << joined(lines);
    // The list gives each display's top edge as -1080, because y is counted from the bottom edge
    // of the main display, which is 1080 high.
    const std::string event = "event settings displays-changed [{\"id\":\"" + LEFT +
                              "\",\"name\":\"Display 1\",\"main\":true,\"x\":0.0,\"y\":-1080.0,\"width\":1920.0,"
                              "\"height\":1080.0},{\"id\":\"display-1\",\"name\":\"Display 2\",\"main\":false,"
                              "\"x\":1920.0,\"y\":-1080.0,\"width\":1920.0,\"height\":1080.0}]";
    EXPECT_EQ(count(lines, event), 1) << joined(lines);
    EXPECT_EQ(count(lines, "spanning no"), 1);

    // The same displays again: no window ends or opens, the list is sent.
    helper->signal(SIGUSR1);
    ASSERT_TRUE(wait_for_syncs(*helper, 2)) << joined(lines);
    // The first "synced" ends the opening lines and the event of the first sync. What follows is
    // the rest of the first report and the whole second sync, so one event in `after` is the
    // second sync's.
    const auto second = std::ranges::find(lines, "synced") + 1;
    const Lines after(second, lines.end());
    EXPECT_EQ(count_starting(after, "wallpaper"), 0) << joined(after);
    EXPECT_EQ(count_starting(after, "pond "), 0) << joined(after);
    EXPECT_EQ(count(after, event), 1) << joined(after);
}

// Labels aren't used again: the first sync gave out wallpaper-0 and wallpaper-1, so the reopened
// windows are 2 and 3. The new pond is 480x300, a quarter of 1920x1200, and the right display's
// offset of 120 is what the left one gained, 1200 - 1080.
TEST_F(Wallpapers, AScreenResizeReopensTheDisplayUnderTheNextLabel) {
    std::optional<Process> helper = start(environment());
    ASSERT_TRUE(helper);
    ASSERT_TRUE(desktop_->resize_left(1200));
    const std::string reopened =
        "wallpaper: display " + LEFT + " 1920x1200 at 0,0 (wallpaper-2, memory in ~/.local/state/quorel)";
    // The right display's frame is counted from the left one's bottom edge,
    // which moved: it is reopened in the same sync, after the left one.
    const std::string right_reopened = "wallpaper: display " + RIGHT +
                                       " 1920x1080 at 1920,120 (wallpaper-3, memory in ~/.local/state/quorel/displays/"
                                       "display-1)";
    // Both displays must have been reopened before positions are compared; the helper's lines
    // arrive one by one.
    ASSERT_TRUE(wait_for_count(*helper, reopened, 1)) << joined(helper->lines());
    ASSERT_TRUE(wait_for_count(*helper, right_reopened, 1)) << joined(helper->lines());
    const Lines& lines = helper->lines();
    // A missing line gets the position past the end. In the chain below, a middle line that is
    // missing is caught by the next comparison, where it stands on the left.
    const auto position = [&](const std::string& line) { return std::ranges::find(lines, line) - lines.begin(); };
    const std::string closed = "wallpaper: display " + LEFT + " closed (wallpaper-0)";
    EXPECT_EQ(count(lines, closed), 1) << joined(lines);
    // The order asserted is: the old window's close is logged, its pond stops, the new pond
    // starts, and the new window is logged. The old pond is thus gone before its successor runs.
    EXPECT_LT(position(closed), position("pond wallpaper-0 stopped"));
    EXPECT_LT(position("pond wallpaper-0 stopped"), position("pond wallpaper-2 480x300"));
    EXPECT_LT(position("pond wallpaper-2 480x300"), position(reopened));
    EXPECT_EQ(count(lines, "wallpaper: display " + RIGHT + " closed (wallpaper-1)"), 1) << joined(lines);
    EXPECT_EQ(count(lines, right_reopened), 1) << joined(lines);
    EXPECT_LT(position(reopened), position(right_reopened));
}

// Each row starts a helper of its own, which is killed at the end of its pass, so the labels begin
// again at wallpaper-0.
TEST_F(Wallpapers, TheDisplayModeAndHiddenDisplaysChooseTheWindows) {
    struct Row {
        std::string hidden;
        std::string mode;
        Lines expected; // the pond, span and window lines of the first sync
    };
    const std::vector<Row> rows{
        // Hiding every display hides none.
        {LEFT + "," + RIGHT, "separate", {"pond wallpaper-0 480x270", "window wallpaper-0", "pond wallpaper-1 480x270",
                                          "window wallpaper-1", "spanning no"}},
        // Span with one shown display: a pond of its own.
        {RIGHT, "span", {"pond wallpaper-0 480x270", "window wallpaper-0", "spanning no"}},
        // Span with two: one pond across both, started once.
        {"", "span", {"window wallpaper-0", "window wallpaper-1", "span stopped", "span stopped", "span started",
                      "spanning yes"}},
    };
    for (const Row& row : rows) {
        // HELPER_HIDDEN takes display ids separated by commas, and an empty string hides none.
        // `set` works on the copy that `environment()` returned, which lives until `start` is
        // done.
        std::optional<Process> helper =
            start(environment().set("HELPER_HIDDEN", row.hidden).set("HELPER_MODE", row.mode));
        ASSERT_TRUE(helper);
        // The last expected line is the "spanning" line, the end of a sync's report, so everything
        // before it has been read. The sorting below is done on a copy and leaves this order
        // alone.
        ASSERT_TRUE(wait_for_count(*helper, row.expected.back(), 1)) << joined(helper->lines());
        Lines seen;
        for (const std::string& line : helper->lines()) {
            // The X server chooses the window id, so it is cut off: "window wallpaper-0 <id>" is
            // compared as "window wallpaper-0".
            if (line.starts_with("window ")) seen.push_back(line.substr(0, line.rfind(' ')));
            // The prefix "span" takes in "span started" and "span stopped" as well as the
            // "spanning" verdict.
            if (line.starts_with("pond ") || line.starts_with("span")) seen.push_back(line);
        }
        Lines expected = row.expected;
        // The rows state which lines come and how often, not their order. Sorting keeps
        // duplicates, so "span stopped" must come exactly twice in the last row.
        std::ranges::sort(seen);
        std::ranges::sort(expected);
        EXPECT_EQ(seen, expected) << row.hidden << " " << row.mode << "\n" << joined(helper->lines());
    }
}

// The helper is told to let one pond fail, which hits the left display, the first to be opened.
// The label wallpaper-0 is used up by the failure and the right display has wallpaper-1, so the
// second try gets wallpaper-2.
TEST_F(Wallpapers, AFailedPondLeavesNoRecordAndTheNextSyncTriesAgain) {
    std::optional<Process> helper = start(environment().set("HELPER_FAILURES", "1"));
    ASSERT_TRUE(helper);
    const Lines& lines = helper->lines();
    EXPECT_EQ(count(lines, "wallpaper on display " + LEFT + ": no GPU adapter"), 1) << joined(lines);
    // The failure line begins with "wallpaper on display", so this prefix matches only lines about
    // an opened or closed display.
    EXPECT_EQ(count_starting(lines, "wallpaper: display " + LEFT), 0) << joined(lines);
    EXPECT_EQ(windows_of(lines).size(), 1u) << joined(lines);
    // The failed window is closed: only the right display's is managed.
    EXPECT_TRUE(eventually([&] { return desktop_->probe().stacking().size() == 1; }));

    helper->signal(SIGUSR1);
    ASSERT_TRUE(wait_for_syncs(*helper, 2)) << joined(lines);
    EXPECT_EQ(count(lines, "wallpaper: display " + LEFT +
                               " 1920x1080 at 0,0 (wallpaper-2, memory in ~/.local/state/quorel)"),
              1)
        << joined(lines);
    // Both displays have a window now; `windows_of` reads the last sync alone, so the single
    // window of the first isn't counted again.
    EXPECT_EQ(windows_of(lines).size(), 2u) << joined(lines);
}

// In contrast to a failed pond of one display, a failed shared pond keeps the windows: both are
// there after the first sync, and the second adds the pond without opening them again.
TEST_F(Wallpapers, AFailedPondAcrossDisplaysIsTriedAgainByTheNextSync) {
    std::optional<Process> helper = start(environment().set("HELPER_MODE", "span").set("HELPER_SPAN_FAILURES", "1"));
    ASSERT_TRUE(helper);
    const Lines& lines = helper->lines();
    EXPECT_EQ(count(lines, "wallpaper: one pond across displays: no GPU adapter"), 1) << joined(lines);
    EXPECT_EQ(count(lines, "span started"), 0) << joined(lines);
    EXPECT_EQ(windows_of(lines).size(), 2u) << joined(lines);

    // Nothing changed, but no pond runs: the windows stay, the pond starts.
    helper->signal(SIGUSR1);
    ASSERT_TRUE(wait_for_syncs(*helper, 2)) << joined(lines);
    EXPECT_EQ(count(lines, "span started"), 1) << joined(lines);
    // Counted over both syncs: one opening line for each display. A close or a reopening would
    // raise the number.
    EXPECT_EQ(count_starting(lines, "wallpaper: display"), 2) << joined(lines);
    EXPECT_EQ(windows_of(lines).size(), 2u) << joined(lines);
    // And once it runs, a sync leaves it alone.
    helper->signal(SIGUSR1);
    ASSERT_TRUE(wait_for_syncs(*helper, 3)) << joined(lines);
    // Still 1 after the third sync: a second "span started" would mean that the running pond had
    // been started anew.
    EXPECT_EQ(count(lines, "span started"), 1) << joined(lines);
}

// The pond's size shows which window size it was given. With the fraction 0.5 the window is the
// lower half, 540 high from y = 540, and its pond is half of that in each direction, 960x270. Had
// the pond been sized before the move, it would be 480x270. The values "half", "nan" and "0.0001"
// leave the window at full size. Unscaled, the window shrinks to the pond's 480x300 in the bottom
// left corner, at y = 1080 - 300 = 780.
TEST_F(Wallpapers, PlacementSwitchesMoveTheWindowBeforeThePondIsSized) {
    struct Row {
        const char* variable;
        const char* value;
        Rect left;             // the left display's window
        const char* pond;      // its pond line
    };
    // openbox reserves no panel: the visible area is the whole display.
    for (const Row& row : {Row{"POND_HEIGHT_FRACTION", "0.5", {0, 540, 1920, 540}, "pond wallpaper-0 960x270"},
                           Row{"POND_HEIGHT_FRACTION", "half", {0, 0, 1920, 1080}, "pond wallpaper-0 480x270"},
                           Row{"POND_HEIGHT_FRACTION", "nan", {0, 0, 1920, 1080}, "pond wallpaper-0 480x270"},
                           Row{"POND_HEIGHT_FRACTION", "0.0001", {0, 0, 1920, 1080}, "pond wallpaper-0 480x270"},
                           Row{"POND_BELOW_MENU_BAR", "", {0, 0, 1920, 1080}, "pond wallpaper-0 480x270"},
                           Row{"POND_UNSCALED", "", {0, 780, 480, 300}, "pond wallpaper-0 480x300"}}) {
        std::optional<Process> helper = start(environment().set(row.variable, row.value));
        ASSERT_TRUE(helper);
        // The left display's window comes first, which is why `windows[0]` is compared with
        // `row.left` below.
        const std::vector<XWindow> windows = windows_of(helper->lines());
        ASSERT_EQ(windows.size(), 2u) << joined(helper->lines());
        EXPECT_EQ(count(helper->lines(), row.pond), 1) << row.variable << "=" << row.value << "\n"
                                                      << joined(helper->lines());
        const Rect wanted = row.left;
        // The move goes through the X server and the window manager, so the geometry may lag
        // behind the printed lines.
        EXPECT_TRUE(eventually([&] { return desktop_->probe().geometry(windows[0]) == wanted; }))
            << row.variable << "=" << row.value;
    }
}

// The properties that make a window a click-through desktop window.
void expect_desktop_window(XProbe& probe, XWindow window, const Rect& rect) {
    EXPECT_EQ(probe.atoms(window, "_NET_WM_WINDOW_TYPE"), std::vector<std::string>{"_NET_WM_WINDOW_TYPE_DESKTOP"});
    // The state is searched rather than compared as a whole, because the window manager may add
    // states of its own.
    const std::vector<std::string> state = probe.atoms(window, "_NET_WM_STATE");
    for (const char* wanted : {"_NET_WM_STATE_BELOW", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
        EXPECT_NE(std::ranges::find(state, wanted), state.end()) << wanted;
    }
    // Sticky: on every desktop (openbox keeps no STICKY state of its own).
    std::vector<unsigned long> desktops = probe.cardinals(window, "_NET_WM_DESKTOP");
    for (unsigned long& desktop : desktops) desktop &= 0xFFFFFFFFul; // a format-32 item comes as a signed long
    // 0xFFFFFFFF is the value that stands for "all desktops" in the window manager specification.
    // Sign extension turns it into 0xFFFFFFFFFFFFFFFF where long has 64 bits, hence the mask
    // above. A missing property gives an empty list, which fails here.
    EXPECT_EQ(desktops, std::vector<unsigned long>{0xFFFFFFFFul});
    EXPECT_EQ(probe.window_class(window), (std::vector<std::string>{"com.kelvro.quorel", "com.kelvro.quorel"}));
    EXPECT_EQ(probe.geometry(window), rect);
    // No input rectangles means an empty input region: the window is visible, but the pointer
    // never hits it.
    EXPECT_EQ(probe.input_rectangles(window), 0);
}

// A click in the middle of `rect` goes past the window and its frame.
bool clicks_pass(XProbe& probe, XWindow window, const Rect& rect) {
    // The middle is taken in screen coordinates: for the right display, 1920 + 1920 / 2 = 2880 and
    // 1080 / 2 = 540. Finding nothing there, which is reported as 0, passes too.
    const XWindow under = probe.under_pointer(rect.x + rect.width / 2, rect.y + rect.height / 2);
    return under == 0 || !probe.inside(window, under);
}

// Looks at the same windows three times: after the start, after a second attach and under a new
// window manager. The frame matters as much as the window, since a frame that takes input would
// stop clicks even though the window lets them through.
TEST_F(Wallpapers, AreClickThroughDesktopWindowsBelowEverything) {
    std::optional<Process> helper = start(environment());
    ASSERT_TRUE(helper);
    const std::vector<XWindow> windows = windows_of(helper->lines());
    ASSERT_EQ(windows.size(), 2u) << joined(helper->lines());
    XProbe& probe = desktop_->probe();
    const Rect rects[2] = {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}};
    // Managed by the window manager, and framed by it.
    ASSERT_TRUE(eventually([&] { return probe.stacking().size() == 2 && probe.parent(windows[0]) != 0; }));
    for (int i = 0; i < 2; ++i) {
        expect_desktop_window(probe, windows[i], rects[i]);
        // Repeated until it holds, because the frame belongs to the window manager and may be made
        // click-through a moment after it appears.
        EXPECT_TRUE(eventually([&] { return clicks_pass(probe, windows[i], rects[i]); })) << i;
    }

    // Attaching again changes nothing.
    helper->signal(SIGUSR2);
    ASSERT_TRUE(helper->wait_for_line("attached twice")) << joined(helper->lines());
    for (int i = 0; i < 2; ++i) {
        expect_desktop_window(probe, windows[i], rects[i]);
        EXPECT_TRUE(clicks_pass(probe, windows[i], rects[i])) << i;
    }

    // A window manager that takes over frames the windows anew.
    const XWindow old_frame = probe.parent(windows[0]);
    ASSERT_TRUE(desktop_->replace_window_manager());
    // Parent 0 stands for a window without a frame, as it may be between the two window managers,
    // so it doesn't count as the new frame.
    ASSERT_TRUE(eventually([&] {
        const XWindow frame = probe.parent(windows[0]);
        return frame != 0 && frame != old_frame;
    }));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(eventually([&] { return clicks_pass(probe, windows[i], rects[i]); })) << i;
    }
}

TEST_F(Wallpapers, StayBelowOtherProgramsDesktopWindows) {
    XProbe& probe = desktop_->probe();
    // One there before the program: ours go below it.
    const XWindow before = probe.map_desktop_window({0, 0, 1920, 1080}, "EarlyDesk");
    // The other window must be managed before the helper starts, or it wouldn't be the one that
    // was there first.
    ASSERT_TRUE(eventually([&] { return probe.stacking().size() == 1; }));
    std::optional<Process> helper = start(environment());
    ASSERT_TRUE(helper);
    const std::vector<XWindow> windows = windows_of(helper->lines());
    ASSERT_EQ(windows.size(), 2u) << joined(helper->lines());
    // The stacking list runs from the bottom to the top, so the lower window has the earlier
    // position. A window that isn't listed yet makes this false, and the callers try again.
    const auto below = [&](XWindow low, XWindow high) {
        const std::vector<XWindow> order = probe.stacking();
        const auto a = std::ranges::find(order, low);
        const auto b = std::ranges::find(order, high);
        return a != order.end() && b != order.end() && a < b;
    };
    // Only the left pair is compared, since "EarlyDesk" covers 0,0 to 1920x1080 and leaves the
    // right display free.
    EXPECT_TRUE(eventually([&] { return below(windows[0], before); }));
    const std::string opaque = "wallpaper: display " + LEFT +
                               " lies under an opaque desktop window (EarlyDesk), which hides it: the display "
                               "counts as covered";
    EXPECT_TRUE(wait_for_count(*helper, opaque, 1)) << joined(helper->lines());

    // One mapped later, over both displays: above ours, and each display is
    // logged once.
    const XWindow later = probe.map_desktop_window({0, 0, 3840, 1080}, "LateDesk");
    EXPECT_TRUE(eventually([&] { return below(windows[0], later) && below(windows[1], later); }));
    const std::string right = "wallpaper: display " + RIGHT +
                              " lies under an opaque desktop window (LateDesk), which hides it: the display "
                              "counts as covered";
    EXPECT_TRUE(wait_for_count(*helper, right, 1)) << joined(helper->lines());
    helper->signal(SIGUSR1);
    ASSERT_TRUE(wait_for_syncs(*helper, 2)) << joined(helper->lines());
    // The prefix stops before the window's name, so a second message about the left display would
    // be counted even if it named "LateDesk". The extra sync gives the helper an occasion to
    // repeat itself.
    EXPECT_EQ(count_starting(helper->lines(), "wallpaper: display " + LEFT + " lies under"), 1)
        << joined(helper->lines());
    EXPECT_EQ(count_starting(helper->lines(), "wallpaper: display " + RIGHT + " lies under"), 1)
        << joined(helper->lines());
}

} // namespace
} // namespace quorel_desktop_lib::testing

namespace quorel_desktop_lib::testing {
namespace {

// A call on the desktop portal's mock; false when it failed.
bool call_mock(const SessionBus& bus, const std::vector<std::string>& arguments) {
    // `arguments` begin with the full method name, followed by the method's own arguments, and go
    // after `--method`. Standard error is dropped, because a failed call is normal while the mock
    // is still starting.
    std::vector<std::string> call{"call", "--session", "--dest", "org.freedesktop.portal.Desktop", "--object-path",
                                  "/org/freedesktop/portal/desktop", "--method"};
    call.insert(call.end(), arguments.begin(), arguments.end());
    std::expected<Process, std::string> gdbus = Process::spawn(
        "/usr/bin/gdbus", call, quiet_environment().set("DBUS_SESSION_BUS_ADDRESS", bus.address()),
        Placement{.folder = {}, .error_file = "/dev/null"});
    if (!gdbus) return false;
    const std::optional<int> status = gdbus->wait_exit();
    // A `gdbus` that was still running at the deadline or ended by a signal counts as failed, just
    // like a nonzero exit status.
    return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
}

// The mock is given its answer before the helper starts, so that the helper's first reading
// already finds "dark on". After that, changes come as signals.
TEST_F(Wallpapers, FollowTheDesktopPortalsColorScheme) {
    std::expected<SessionBus, std::string> bus = SessionBus::start();
    ASSERT_TRUE(bus) << bus.error();
    std::expected<Process, std::string> portal = Process::spawn(
        "/usr/bin/python3",
        {"-m", "dbusmock", "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Settings"},
        quiet_environment().set("DBUS_SESSION_BUS_ADDRESS", bus->address()),
        Placement{.folder = {}, .error_file = "/dev/null"});
    ASSERT_TRUE(portal) << portal.error();
    // The portal answers a reading with the value inside a variant, as the
    // real one does: "prefer dark".
    ASSERT_TRUE(eventually([&] {
        // Also serves as the wait for the mock: the call fails until the service is on the bus,
        // and is then tried again. `variant_level=2` wraps the number in two variants, where 1
        // stands for "prefer dark".
        return call_mock(*bus, {"org.freedesktop.DBus.Mock.AddMethod", "org.freedesktop.portal.Settings", "Read", "ss",
                                "v", "ret = dbus.UInt32(1, variant_level=2)"});
    })) << "python3-dbusmock did not start (is the package python3-dbusmock installed?)";

    std::optional<Process> helper = start(environment().set("DBUS_SESSION_BUS_ADDRESS", bus->address()));
    ASSERT_TRUE(helper);
    EXPECT_GE(count(helper->lines(), "dark on"), 1) << joined(helper->lines());
    EXPECT_EQ(count(helper->lines(), "dark off"), 0) << joined(helper->lines());

    // The outer brackets of each element belong to the argument list, so `<<uint32 0>>` sends a
    // single variant holding 0, which means no preference and must turn dark off.
    ASSERT_TRUE(call_mock(*bus, {"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.portal.Settings",
                                 "SettingChanged", "ssv",
                                 "[<'org.freedesktop.appearance'>, <'color-scheme'>, <<uint32 0>>]"}));
    EXPECT_TRUE(wait_for_count(*helper, "dark off", 1)) << joined(helper->lines());
    // Another setting changes nothing.
    ASSERT_TRUE(call_mock(*bus, {"org.freedesktop.DBus.Mock.EmitSignal", "org.freedesktop.portal.Settings",
                                 "SettingChanged", "ssv",
                                 "[<'org.freedesktop.appearance'>, <'accent-color'>, <<uint32 1>>]"}));
    helper->signal(SIGUSR1);
    // A further sync comes after the unrelated signal, and its lines are read before counting; the
    // count stays at 1 from the earlier change.
    ASSERT_TRUE(wait_for_syncs(*helper, 2)) << joined(helper->lines());
    EXPECT_EQ(count(helper->lines(), "dark off"), 1) << joined(helper->lines());
}

TEST_F(Wallpapers, WithoutAPortalFollowGtksDarkPreference) {
    // Written before the helper starts, because GTK reads this file when its settings are set up.
    // The stream is a temporary, so it is flushed and closed at the end of its statement.
    std::filesystem::create_directories(home_.path() + "/.config/gtk-3.0");
    std::ofstream(home_.path() + "/.config/gtk-3.0/settings.ini")
        << "[Settings]\ngtk-application-prefer-dark-theme=1\n";
    std::optional<Process> helper = start(environment());
    ASSERT_TRUE(helper);
    // The environment is used as the fixture makes it, without the mock's bus address, so the
    // preference has to come from the file.
    EXPECT_GE(count(helper->lines(), "dark on"), 1) << joined(helper->lines());
    EXPECT_EQ(count(helper->lines(), "dark off"), 0) << joined(helper->lines());
}

} // namespace
} // namespace quorel_desktop_lib::testing
