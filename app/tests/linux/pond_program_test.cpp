// The real program with its ponds, on a desktop of two monitors under
// openbox and the private CPU Vulkan driver: a pond per monitor, or one pond
// across both in span mode, and the ponds' memory saved once each at the end.

#include "desktop_support.hpp"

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

namespace fs = std::filesystem;

struct Home {
    TempFolder folder;
    TempFolder runtime;
    fs::path path() const { return folder.path(); }
    fs::path log() const { return path() / ".local" / "state" / "quorel" / "quorel.log"; }

    void prefs(const std::string& text) const {
        const fs::path file = path() / ".config" / "quorel" / "prefs.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    std::string log_text() const { return read_text(log().string()).value_or(""); }
};

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

struct PondRun {
    std::unique_ptr<TwinDesktop> desktop;
    Home home;
    std::optional<Process> program;

    // Starts the program on the desktop with `prefs` as its preferences.
    bool start(const std::string& prefs) {
        std::expected<std::unique_ptr<TwinDesktop>, std::string> started = TwinDesktop::start();
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        desktop = std::move(*started);
        home.prefs(prefs);
        ::chmod(home.runtime.path().c_str(), 0700);
        Environment environment = desktop->environment(home.path().string());
        environment.set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD).set("XDG_RUNTIME_DIR", home.runtime.path());
        // The CPU Vulkan driver's window surfaces leave a few blocks behind,
        // and the driver is unloaded before the leak report, so its frames
        // carry no library name a suppression could match: a build with
        // AddressSanitizer checks this program's memory use but not its leaks.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                                            "detect_leaks=0");
        std::expected<Process, std::string> spawned = Process::spawn(QUOREL_PROGRAM, {}, environment);
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            return false;
        }
        program.emplace(std::move(*spawned));
        return true;
    }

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

    // Ends the program as the session would; whether it exited with 0.
    bool end() {
        program->signal(SIGTERM);
        const std::optional<int> status = program->wait_exit();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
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
