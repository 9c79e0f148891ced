// The real program with its ponds, on a desktop of two monitors under
// openbox and the private CPU Vulkan driver: a pond per monitor, or one pond
// across both in span mode, and the ponds' memory saved once each at the end.

#include "pond_run.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

struct PondRun : TwinPondRun {
    bool logged(const std::string& part, std::size_t times = 1) const {
        return eventually([&] { return count_of(home.log_text(), part) >= times; });
    }

    // Whether a window of the desktop covers exactly `rect`.
    bool covered(const Rect& rect) const {
        return eventually([&] {
            const std::vector<XWindow> windows = desktop->probe().stacking();
            return std::ranges::any_of(windows, [&](XWindow window) { return desktop->probe().geometry(window) == rect; });
        });
    }
};

constexpr Rect LEFT_MONITOR{0, 0, 1920, 1080};
constexpr Rect RIGHT_MONITOR{1920, 0, 1920, 1080};

TEST(PondProgram, EachMonitorGetsItsOwnPondAndEachPondSavesItsMemoryOnceAtTheEnd) {
    PondRun run;
    ASSERT_TRUE(run.start(R"({"onboarded": true, "displayMode": "separate"})"));
    ASSERT_TRUE(run.logged("(wallpaper-1, memory in ~/.local/state/quorel/displays/display-1)")) << run.home.log_text();
    ASSERT_TRUE(run.logged("render: scale", 2)) << run.home.log_text();
    EXPECT_TRUE(run.covered(LEFT_MONITOR));
    EXPECT_TRUE(run.covered(RIGHT_MONITOR));
    EXPECT_EQ(count_of(run.home.log_text(), "wallpaper: one pond across"), 0);

    ASSERT_TRUE(run.end()) << run.home.log_text();
    EXPECT_EQ(count_of(run.home.log_text(), "memory: saved ("), 2) << run.home.log_text();
    // Sound is off unless asked for: no audio device was looked for.
    EXPECT_EQ(count_of(run.home.log_text(), "ALSA"), 0) << run.home.log_text();
    EXPECT_EQ(count_of(run.home.log_text(), "sound:"), 0) << run.home.log_text();
    EXPECT_EQ(count_of(run.home.log_text(), "CRITICAL"), 0) << run.home.log_text();
}

TEST(PondProgram, SpanModeDrawsOnePondAcrossBothMonitorsAndSavesItsMemoryOnce) {
    PondRun run;
    ASSERT_TRUE(run.start(R"({"onboarded": true, "displayMode": "span"})"));
    ASSERT_TRUE(run.logged(
        "wallpaper: one pond across 2 displays, [[0.0, -270.0, 480.0, 270.0], [480.0, -270.0, 480.0, 270.0]]\n"))
        << run.home.log_text();
    // One engine renders the whole pond and shows each monitor its half.
    ASSERT_TRUE(run.logged("render: scale 1.00 (960x270) into 480x270")) << run.home.log_text();
    EXPECT_TRUE(run.covered(LEFT_MONITOR));
    EXPECT_TRUE(run.covered(RIGHT_MONITOR));
    EXPECT_EQ(count_of(run.home.log_text(), "wallpaper: one pond across displays:"), 0) << run.home.log_text();
    EXPECT_EQ(count_of(run.home.log_text(), "adapter="), 1) << run.home.log_text();

    ASSERT_TRUE(run.end()) << run.home.log_text();
    EXPECT_EQ(count_of(run.home.log_text(), "memory: saved ("), 1) << run.home.log_text();
}

} // namespace
} // namespace quorel_desktop_lib::testing
