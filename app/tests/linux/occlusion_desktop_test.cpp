// Window occlusion on a desktop of two monitors under openbox, through the
// wallpaper helper with its real occlusion watch: it prints every window's
// Covered after each coverage change.

#include "occlusion_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

using Lines = std::vector<std::string>;
constexpr const char* NO_LINE = "\x01";
const Rect LEFT_MONITOR{.x = 0, .y = 0, .width = 1920, .height = 1080};

std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// The last "covered <label> ..." line of a label, or "".
std::string last_covered(const Lines& lines, const std::string& label) {
    for (auto at = lines.rbegin(); at != lines.rend(); ++at) {
        if (at->starts_with("covered " + label + " ")) return *at;
    }
    return "";
}

bool wait_for(Process& helper, const std::function<bool(const Lines&)>& done) {
    const Clock::time_point deadline = Clock::now() + patience;
    while (!done(helper.lines())) {
        if (Clock::now() >= deadline) return false;
        helper.wait_for_line(NO_LINE, std::chrono::milliseconds(50));
    }
    return true;
}

bool wait_covered(Process& helper, const std::string& label, bool on) {
    const std::string wanted = "covered " + label + (on ? " on" : " off");
    return wait_for(helper, [&](const Lines& lines) { return last_covered(lines, label) == wanted; });
}

// Waits for a first "covered" line of `label`. The helper prints every
// window's line after each change, one write each: a read can end between
// them, so the line of one window says nothing of the others' yet.
bool wait_told(Process& helper, const std::string& label) {
    return wait_for(helper, [&](const Lines& lines) { return !last_covered(lines, label).empty(); });
}

// Lets the helper run through its rechecks (0.7 s and 2.0 s) and holds.
void settle(Process& helper) {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(3500);
    while (Clock::now() < until) helper.wait_for_line(NO_LINE, std::chrono::milliseconds(100));
}

class Occlusion : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        ASSERT_TRUE(started) << started.error();
        desktop_ = std::move(*started);
        std::expected<std::unique_ptr<TestWindows>, std::string> windows = TestWindows::open(desktop_->display());
        ASSERT_TRUE(windows) << windows.error();
        windows_ = std::move(*windows);
        if (GetParam()) {
            ASSERT_TRUE(start_compositor());
        }
        std::expected<Process, std::string> helper = Process::spawn(
            QUOREL_WALLPAPER_HELPER, {}, desktop_->environment(home_.path()).set("HELPER_OCCLUSION", "1"));
        ASSERT_TRUE(helper) << helper.error();
        helper_.emplace(std::move(*helper));
        ASSERT_TRUE(wait_for(*helper_, [](const Lines& lines) {
            return std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("spanning "); }) >= 1;
        })) << joined(helper_->lines());
    }

    void TearDown() override {
        helper_.reset();
        compositor_.reset();
    }

    bool start_compositor() {
        std::expected<Process, std::string> started =
            Process::spawn("/usr/bin/xcompmgr", {}, desktop_->environment(home_.path()),
                           Placement{.folder = {}, .error_file = "/dev/null"});
        if (!started) return false;
        compositor_ = std::make_unique<Process>(std::move(*started));
        return true;
    }

    TempFolder home_;
    std::unique_ptr<TwinDesktop> desktop_;
    std::unique_ptr<TestWindows> windows_;
    std::unique_ptr<Process> compositor_;
    std::optional<Process> helper_;
};

TEST_P(Occlusion, AnOpaqueWindowCoversItsWallpaperUntilItMovesAway) {
    const XWindow window = windows_->map(LEFT_MONITOR);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(wait_told(*helper_, "wallpaper-1")) << joined(helper_->lines());
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-1"), "covered wallpaper-1 off");
    // Off the left monitor altogether: after the hold it plays again.
    ASSERT_TRUE(windows_->move(window, 1920, 0));
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-1", true)) << joined(helper_->lines());
}

TEST_P(Occlusion, MinimisedWindowsWindowsOnAnotherDesktopAndShadowsDoNotCover) {
    const XWindow minimised = windows_->map(LEFT_MONITOR);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(windows_->minimise(minimised));
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());

    const XWindow elsewhere = windows_->map(LEFT_MONITOR);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(windows_->send_to_desktop(elsewhere, 1));
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());

    // The bottom fifth of this window is its shadow: what it shows leaves
    // that much of the wallpaper visible. Only a compositing manager lets a
    // shadow through; without one the server rightly calls the wallpaper
    // hidden.
    if (!GetParam()) return;
    (void)windows_->map(LEFT_MONITOR, std::array<long, 4>{0, 0, 0, 216});
    settle(*helper_);
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-0"), "covered wallpaper-0 off") << joined(helper_->lines());
}

TEST_P(Occlusion, ACompositorStartingOrStoppingKeepsTheVerdicts) {
    const XWindow window = windows_->map(LEFT_MONITOR);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    if (compositor_) {
        compositor_.reset();
    } else {
        ASSERT_TRUE(start_compositor());
    }
    settle(*helper_);
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-0"), "covered wallpaper-0 on") << joined(helper_->lines());
    // A user moving a window ends with a button release; without one, a
    // compositing manager's desktop learns of the move through the
    // activation that follows. The window has been active since it was
    // mapped, and activating it again changes nothing: a small window on
    // the other monitor takes the focus first, and its own rechecks are
    // over before the move.
    (void)windows_->map(Rect{.x = 2000, .y = 100, .width = 200, .height = 200});
    settle(*helper_);
    ASSERT_TRUE(windows_->move(window, 1920, 0));
    windows_->activate(window);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());
}

INSTANTIATE_TEST_SUITE_P(Compositor, Occlusion, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("UnderXcompmgr") : std::string("WithoutCompositor");
                         });

// What only the window list can tell, under a compositing manager (which
// sends no VisibilityNotify at all).
class CompositedOcclusion : public Occlusion {};

TEST_P(CompositedOcclusion, AWindowMovedOverAndOffTheMonitorIsFollowedWithoutAnyOtherEvent) {
    // A window on the right monitor, and every recheck of its mapping over.
    const XWindow window = windows_->map(Rect{.x = 1920, .y = 0, .width = 1920, .height = 1080});
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-1", true)) << joined(helper_->lines());
    settle(*helper_);
    // Moved over the left monitor, and off it again, with nothing else
    // happening: no button release, no activation.
    ASSERT_TRUE(windows_->move(window, 0, 0));
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-1", false)) << joined(helper_->lines());
    settle(*helper_);
    ASSERT_TRUE(windows_->move(window, 1920, 0));
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());
}

TEST_P(CompositedOcclusion, AnOverrideRedirectWindowOverTheMonitorCoversIt) {
    const XWindow window = windows_->map_unmanaged(LEFT_MONITOR);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    windows_->destroy(window);
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", false)) << joined(helper_->lines());
}

TEST_P(CompositedOcclusion, AMaximisedWindowKeptAboveCoversIt) {
    const XWindow window = windows_->map(Rect{.x = 100, .y = 100, .width = 400, .height = 300});
    windows_->add_states(window, {"_NET_WM_STATE_ABOVE"});
    windows_->add_states(window, {"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"});
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(wait_told(*helper_, "wallpaper-1")) << joined(helper_->lines());
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-1"), "covered wallpaper-1 off");
}

TEST_P(CompositedOcclusion, AnOpaqueDesktopWindowCoversItOneWithAlphaDoesNot) {
    XProbe& probe = desktop_->probe();
    (void)probe.map_desktop_window(LEFT_MONITOR, "SeeThroughDesk", true);
    settle(*helper_);
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-0"), "") << joined(helper_->lines());
    (void)probe.map_desktop_window(LEFT_MONITOR, "IconDesk");
    ASSERT_TRUE(wait_covered(*helper_, "wallpaper-0", true)) << joined(helper_->lines());
    ASSERT_TRUE(wait_told(*helper_, "wallpaper-1")) << joined(helper_->lines());
    EXPECT_EQ(last_covered(helper_->lines(), "wallpaper-1"), "covered wallpaper-1 off") << joined(helper_->lines());
}

INSTANTIATE_TEST_SUITE_P(Compositor, CompositedOcclusion, ::testing::Values(true),
                         [](const ::testing::TestParamInfo<bool>&) { return std::string("UnderXcompmgr"); });

} // namespace
} // namespace quorel_desktop_lib::testing
