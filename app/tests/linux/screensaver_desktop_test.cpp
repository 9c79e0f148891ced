// The screensaver on a desktop of two monitors under openbox, through the
// wallpaper helper: its windows go above an ordinary window, grabbing pointer
// and keyboard, and back below it as desktop windows.

#include "occlusion_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

using Lines = std::vector<std::string>;

// Drives a helper process that owns the screensaver's windows, and checks over X how they are
// stacked and what they grab. The fixture starts the desktop, then the ordinary windows' client,
// then the helper, and takes the two window ids from the helper's output. SIGWINCH switches the
// screensaver on and off; a test sends it, waits for the helper's line, and then probes the
// server. The helper's lines, put together here, are the text of most failure messages.
std::string joined(const Lines& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

class ScreensaverOnTheDesktop : public ::testing::Test {
protected:
    // A failed ASSERT only leaves this function, but googletest then skips the test body, so the
    // tests can use the pointers and the optional without checking them.
    void SetUp() override {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        ASSERT_TRUE(started) << started.error();
        desktop_ = std::move(*started);
        std::expected<std::unique_ptr<TestWindows>, std::string> windows = TestWindows::open(desktop_->display());
        ASSERT_TRUE(windows) << windows.error();
        windows_ = std::move(*windows);
        // HELPER_TICKS asks for the "tick" lines that the main loop test counts.
        std::expected<Process, std::string> helper =
            Process::spawn(QUOREL_WALLPAPER_HELPER, {}, desktop_->environment(home_.path()).set("HELPER_TICKS", "1"));
        ASSERT_TRUE(helper) << helper.error();
        helper_.emplace(std::move(*helper));
        ASSERT_TRUE(helper_->wait_for_line("synced")) << joined(helper_->lines());
        ASSERT_TRUE(wait_line_starting("spanning "));
        for (const std::string& line : helper_->lines()) {
            if (!line.starts_with("window ")) continue;
            // Skips the seven characters of "window ", so "window a 4194305" gives the label "a"
            // and the id 4194305.
            std::istringstream words(line.substr(7));
            std::string label;
            XWindow xid = 0;
            words >> label >> xid;
            // Kept in the order printed; the tests expect the first window to be the one covering
            // the point (400, 400).
            ours_.push_back(xid);
        }
        ASSERT_EQ(ours_.size(), 2u) << joined(helper_->lines());
    }

    bool wait_line_starting(const std::string& start) {
        return eventually([&] {
            // No such line is expected: the call is there to take in output for up to 20 ms, so
            // that lines() is fresh for the check.
            helper_->wait_for_line("\x01", std::chrono::milliseconds(20));
            return std::ranges::any_of(helper_->lines(), [&](const std::string& line) { return line.starts_with(start); });
        });
    }

    bool wait_screensaver(bool on) {
        const std::string wanted = on ? "screensaver on" : "screensaver off";
        // Lines already read do not count: with one "screensaver on" seen, a second is needed.
        // Call this right after the signal, before anything else reads the helper's output.
        const std::size_t seen = std::ranges::count(helper_->lines(), wanted);
        return eventually([&] {
            helper_->wait_for_line("\x01", std::chrono::milliseconds(20));
            return static_cast<std::size_t>(std::ranges::count(helper_->lines(), wanted)) > seen;
        });
    }

    bool ours_on_top() const {
        const std::vector<XWindow> children = desktop_->probe().root_children();
        if (children.size() < 2) return false;
        // The X server lists children from bottom to top, so the last two are the topmost. Their
        // order between themselves does not matter.
        return std::ranges::is_permutation(std::vector<XWindow>(children.end() - 2, children.end()), ours_);
    }

    // Members are destroyed in reverse order, so the helper and the test windows go before the
    // desktop whose display they use.
    std::unique_ptr<TwinDesktop> desktop_;
    std::unique_ptr<TestWindows> windows_;
    TempFolder home_;
    std::optional<Process> helper_;
    std::vector<XWindow> ours_;
};

TEST_F(ScreensaverOnTheDesktop, LiesOverEveryWindowGrabbingAndGoesBackBelow) {
    const XWindow normal = windows_->map({.x = 200, .y = 200, .width = 600, .height = 400});
    XProbe& probe = desktop_->probe();
    // The window manager puts an ordinary window into a frame of its own, so the window under the
    // pointer is tested with `inside` and not for equality.
    ASSERT_TRUE(probe.inside(normal, probe.under_pointer(400, 400)));

    helper_->signal(SIGWINCH);
    ASSERT_TRUE(wait_screensaver(true)) << joined(helper_->lines());
    EXPECT_TRUE(eventually([&] { return ours_on_top(); }));
    EXPECT_EQ(probe.under_pointer(400, 400), ours_[0]);
    EXPECT_TRUE(probe.pointer_grabbed());
    EXPECT_TRUE(probe.keyboard_grabbed());

    helper_->signal(SIGWINCH);
    ASSERT_TRUE(wait_screensaver(false)) << joined(helper_->lines());
    // Checked at once, without `eventually`: the grabs must be gone by the time the helper prints
    // its line.
    EXPECT_FALSE(probe.pointer_grabbed());
    EXPECT_FALSE(probe.keyboard_grabbed());
    for (const XWindow window : ours_) {
        EXPECT_TRUE(eventually([&] {
            const std::vector<std::string> types = probe.atoms(window, "_NET_WM_WINDOW_TYPE");
            const std::vector<XWindow> children = probe.root_children();
            // A managed window sits inside a frame, so it is no longer a direct child of the root.
            return std::ranges::find(types, "_NET_WM_WINDOW_TYPE_DESKTOP") != types.end() &&
                   std::ranges::find(children, window) == children.end();
        })) << "window " << window << " is not managed as a desktop window again";
    }
    EXPECT_TRUE(eventually([&] { return probe.inside(normal, probe.under_pointer(400, 400)); }));
    // With no input rectangles the window takes no pointer events, so clicks go past it.
    EXPECT_EQ(probe.input_rectangles(ours_[0]), 0);
}

// The windows wait for the window manager to give them back before they go
// on top; one that does not answer (stopped here) makes them wait the whole
// second. The main loop runs on meanwhile: its timeout keeps ticking.
TEST_F(ScreensaverOnTheDesktop, StartingLeavesTheMainLoopFree) {
    desktop_->signal_window_manager(SIGSTOP);
    // Only lines from here on are searched, so ticks printed during the set-up do not count.
    const std::size_t from = helper_->lines().size();
    helper_->signal(SIGWINCH);
    const bool shown = wait_screensaver(true);
    // Given up on after the second, the windows took themselves to the top.
    const bool on_top = ours_on_top();
    // The window manager runs again before any assertion can leave the test, so it is not left
    // stopped.
    desktop_->signal_window_manager(SIGCONT);
    ASSERT_TRUE(shown) << joined(helper_->lines());
    EXPECT_TRUE(on_top);
    const Lines& lines = helper_->lines();
    const auto on = std::find(lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(), "screensaver on");
    // Counts the ticks between the signal and the "screensaver on" line; a main loop blocked
    // during the wait would print none.
    EXPECT_GE(std::count(lines.begin() + static_cast<std::ptrdiff_t>(from), on, "tick"), 5) << joined(lines);
}

TEST_F(ScreensaverOnTheDesktop, FocusGoingToAnotherProgramStopsIt) {
    const XWindow normal = windows_->map({.x = 200, .y = 200, .width = 600, .height = 400});
    helper_->signal(SIGWINCH);
    ASSERT_TRUE(wait_screensaver(true)) << joined(helper_->lines());
    // Another program takes the focus (the window manager keeps out of it
    // while our grab lasts).
    ASSERT_TRUE(desktop_->run("xdotool", {"windowfocus", std::to_string(normal)}));
    ASSERT_TRUE(wait_screensaver(false)) << joined(helper_->lines());
}

} // namespace
} // namespace quorel_desktop_lib::testing
