// Desktop clicks on a desktop of two monitors under openbox: xdotool presses
// the left button, the watch reads the pointer and the window under it, and
// a desktop click reaches the spy pond under the pointer.

#include "buses.hpp"
#include "occlusion_support.hpp"

#include "quorel_desktop_lib/clicks.hpp"
#include "quorel_desktop_lib/native_pond.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace clicks = platform::linux::clicks;
using platform::linux::screens::Frame;
using platform::linux::screens::Screen;

struct Seen {
    std::size_t index;
    bool option;
    double x;
    double y;
    bool operator==(const Seen&) const = default;
};

class SpyEngine final : public native_pond::Engine {
public:
    void shutdown() override {}
    void desktop_click_on(std::size_t index, bool option, double x, double y, double, double) override {
        seen.push_back({index, option, x, y});
    }
    std::vector<Seen> seen;
};

class ClicksOnTheDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        ASSERT_TRUE(started) << started.error();
        desktop_ = std::move(*started);
        std::expected<std::unique_ptr<TestWindows>, std::string> windows = TestWindows::open(desktop_->display());
        ASSERT_TRUE(windows) << windows.error();
        windows_ = std::move(*windows);
        // One pond over two displays, the halves of the left monitor (the
        // pointer cannot leave the monitors that have an output).
        native_pond::Pond pond;
        pond.runner = spy_;
        pond.displays = {
            {"wallpaper-0", Screen{.id = "l", .name = "L", .frame = Frame{0, 0, 960, 1080}, .main = true}},
            {"wallpaper-1", Screen{.id = "r", .name = "R", .frame = Frame{960, 0, 960, 1080}, .main = false}},
        };
        native_pond::PONDS.write()->push_back(std::move(pond));
        watch_ = clicks::watch_on(desktop_->display(), [this](const clicks::Click& click) {
            ++desktop_clicks_;
            native_pond::desktop_click_on_main(click.x, click.y, click.option);
        });
        ASSERT_NE(watch_, nullptr);
        clicks::FINDER_ON_DESKTOP = true;
        clicks::LAST_DESKTOP_CLICK.reset();
    }

    void TearDown() override {
        watch_.reset();
        native_pond::release();
        clicks::FINDER_ON_DESKTOP = true;
        clicks::LAST_DESKTOP_CLICK.reset();
    }

    // Presses and releases the left button at x, y of the root.
    void click(int x, int y) {
        ASSERT_TRUE(desktop_->run("xdotool", {"mousemove", std::to_string(x), std::to_string(y), "click", "1"}));
    }

    std::unique_ptr<TwinDesktop> desktop_;
    std::unique_ptr<TestWindows> windows_;
    std::shared_ptr<SpyEngine> spy_ = std::make_shared<SpyEngine>();
    std::unique_ptr<clicks::Watch> watch_;
    int desktop_clicks_ = 0;
};

TEST_F(ClicksOnTheDesktop, AClickOnTheEmptyDesktopQueuesACallAtThePoint) {
    clicks::FINDER_ON_DESKTOP = false;
    click(100, 200);
    ASSERT_TRUE(run_until([&] { return !spy_->seen.empty(); }));
    EXPECT_EQ(spy_->seen, (std::vector<Seen>{{0, false, 100.5, 200.5}}));
    EXPECT_TRUE(clicks::FINDER_ON_DESKTOP);
    EXPECT_TRUE(clicks::LAST_DESKTOP_CLICK.has_value());

    click(1000, 1079); // the second display's bottom row
    ASSERT_TRUE(run_until([&] { return spy_->seen.size() == 2; }));
    EXPECT_EQ(spy_->seen.back(), (Seen{1, false, 40.5, 1079.5}));
}

TEST_F(ClicksOnTheDesktop, AClickIntoANormalWindowTouchesNoPond) {
    windows_->map({.x = 300, .y = 300, .width = 400, .height = 300});
    // The pointer is read when the press is handled: each click is waited for.
    click(500, 400);
    ASSERT_TRUE(run_until([&] { return !clicks::FINDER_ON_DESKTOP; }));
    EXPECT_FALSE(clicks::LAST_DESKTOP_CLICK.has_value());
    EXPECT_EQ(desktop_clicks_, 0);
    // A desktop click after it shows that nothing else came of the first.
    click(1000, 900);
    ASSERT_TRUE(run_until([&] { return !spy_->seen.empty(); }));
    EXPECT_EQ(spy_->seen, (std::vector<Seen>{{1, false, 40.5, 900.5}}));
    EXPECT_TRUE(clicks::FINDER_ON_DESKTOP);
}

TEST_F(ClicksOnTheDesktop, AnAltClickCarriesTheOptionFlag) {
    // The modifiers are read when the press is handled: the key stays down
    // until then.
    ASSERT_TRUE(desktop_->run("xdotool", {"keydown", "Alt_L"}));
    click(50, 60);
    ASSERT_TRUE(run_until([&] { return !spy_->seen.empty(); }));
    ASSERT_TRUE(desktop_->run("xdotool", {"keyup", "Alt_L"}));
    EXPECT_EQ(spy_->seen, (std::vector<Seen>{{0, true, 50.5, 60.5}}));
    // AltGr is not Alt.
    ASSERT_TRUE(desktop_->run("xdotool", {"keydown", "ISO_Level3_Shift"}));
    click(50, 60);
    ASSERT_TRUE(run_until([&] { return spy_->seen.size() == 2; }));
    ASSERT_TRUE(desktop_->run("xdotool", {"keyup", "ISO_Level3_Shift"}));
    EXPECT_FALSE(spy_->seen.back().option);
}

TEST(DesktopClicksWithoutXInput, TheProgramRunsOnWithoutDesktopClicks) {
    std::expected<XServer, std::string> server = XServer::start("640x480x24", {"-extension", "Generic Event Extension"});
    ASSERT_TRUE(server) << server.error();
    ::testing::internal::CaptureStderr();
    const std::unique_ptr<clicks::Watch> watch = clicks::watch_on(server->name(), [](const clicks::Click&) {});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to install global click monitor\n");
    EXPECT_EQ(watch, nullptr);
}

} // namespace
} // namespace quorel_desktop_lib::testing
