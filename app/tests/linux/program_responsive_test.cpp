// The program stays responsive while its pond draws: with a 1920 × 1080 pond
// at the detail that fills the display on the CPU Vulkan driver, and every
// core of the machine held busy, its welcome window is drawn on screen and
// its tray menu opens on screen with its entries. The windows are compared as
// the screen shows them (read from the root) with what they hold themselves
// (read from the window, as `xwd -id` reads it).

#include "buses.hpp"
#include "desktop_support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

// Spinning threads on every core, from construction to destruction.
class BusyCores {
public:
    BusyCores() {
        const unsigned cores = std::max(std::thread::hardware_concurrency(), 1u);
        for (unsigned i = 0; i < cores; ++i) {
            threads_.emplace_back([this] {
                std::uint64_t spins = 0;
                while (!stop_.load(std::memory_order_relaxed)) ++spins;
                sink_.fetch_add(spins, std::memory_order_relaxed);
            });
        }
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;
    ~BusyCores() {
        stop_ = true;
        for (std::thread& thread : threads_) thread.join();
    }

private:
    std::atomic<bool> stop_ = false;
    std::atomic<std::uint64_t> sink_ = 0;
    std::vector<std::thread> threads_;
};

std::size_t channel_distance(std::uint32_t a, std::uint32_t b) {
    std::size_t most = 0;
    for (const int shift : {0, 8, 16}) {
        const int x = static_cast<int>((a >> shift) & 0xFF);
        const int y = static_cast<int>((b >> shift) & 0xFF);
        most = std::max(most, static_cast<std::size_t>(std::abs(x - y)));
    }
    return most;
}

// Whether the screen shows what the window holds (99 % of the pixels within
// 8 a channel) and the window holds a drawing, not one flat colour (at least
// 16 colours, none covering more than 97 % of it).
::testing::AssertionResult shown_as_drawn(const XProbe& probe, XWindow window) {
    const auto [screen, own] = probe.screen_and_own(window);
    if (screen.empty() || screen.size() != own.size()) return ::testing::AssertionFailure() << "not readable";
    std::size_t differing = 0;
    for (std::size_t i = 0; i < screen.size(); ++i) differing += channel_distance(screen[i], own[i]) > 8 ? 1 : 0;
    std::vector<std::uint32_t> sorted = own;
    std::ranges::sort(sorted);
    std::size_t colours = 0;
    std::size_t longest = 0;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j < sorted.size() && sorted[j] == sorted[i]) ++j;
        ++colours;
        longest = std::max(longest, j - i);
        i = j;
    }
    if (differing * 100 > screen.size() || colours < 16 || longest * 100 > sorted.size() * 97) {
        return ::testing::AssertionFailure() << differing << " of " << screen.size()
                                             << " pixels differ between screen and window; the window has " << colours
                                             << " colours, the commonest on " << longest << " pixels";
    }
    return ::testing::AssertionSuccess();
}

TEST(ProgramUnderLoad, ItsWelcomeWindowAndTrayMenuShowWhileAFullDetailPondDraws) {
#if defined(__SANITIZE_ADDRESS__)
    // Instrumented, a 1080p full-detail start on busy cores takes minutes, and
    // the welcome page's script engine calls the program's checked copy of
    // the standard library's shared-pointer release, which the vptr check
    // stops as a type it cannot see.
    GTEST_SKIP() << "too slow, and stopped inside the web view's script engine, under the sanitizers";
#endif
    std::expected<XServer, std::string> server = XServer::start("1920x1080x24");
    ASSERT_TRUE(server) << server.error();
    std::expected<std::unique_ptr<XProbe>, std::string> probe = XProbe::open(server->name());
    ASSERT_TRUE(probe) << probe.error();
    std::expected<PrivateBus, std::string> bus = PrivateBus::start(BusType::Session);
    ASSERT_TRUE(bus) << bus.error();
    Environment tools = quiet_environment();
    tools.set("DISPLAY", server->name());
    // An XEmbed tray: with no StatusNotifier watcher the icon goes there, and
    // a click on it opens the menu on screen.
    std::expected<Process, std::string> panel = Process::spawn(
        "/usr/bin/trayer",
        {"--edge", "top", "--align", "left", "--widthtype", "pixel", "--width", "200", "--height", "32"}, tools);
    ASSERT_TRUE(panel) << panel.error();
    ASSERT_TRUE(eventually([&] {
        return std::ranges::any_of((*probe)->root_children(), [&](XWindow window) {
            const std::vector<std::string> names = (*probe)->window_class(window);
            return std::ranges::find(names, "trayer") != names.end();
        });
    })) << "no tray panel";

    TempFolder home;
    TempFolder runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const fs::path prefs = fs::path(home.path()) / ".config" / "quorel" / "prefs.json";
    fs::create_directories(prefs.parent_path());
    std::ofstream(prefs, std::ios::binary) << R"({"detail": "fit-full"})";
    const fs::path log = fs::path(home.path()) / ".local" / "state" / "quorel" / "quorel.log";
    const auto log_text = [&] { return read_text(log.string()).value_or(""); };

    const BusyCores busy;
    Environment environment = quiet_environment();
    environment.set("DISPLAY", server->name())
        .set("HOME", home.path())
        .set("DBUS_SESSION_BUS_ADDRESS", bus->address())
        .set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD)
        .set("XDG_RUNTIME_DIR", runtime.path());
    skip_leak_checks(environment);
    std::expected<Process, std::string> program = Process::spawn(QUOREL_PROGRAM, {}, environment);
    ASSERT_TRUE(program) << program.error();

    // The full-detail pond is drawing (its start, with every core busy, takes
    // longer than a minute under AddressSanitizer).
    ASSERT_TRUE(eventually([&] { return log_text().contains("render: scale 4.00 (1920x1080)"); },
                           std::chrono::seconds(120)))
        << log_text();
    ASSERT_TRUE(eventually([&] { return log_text().contains("frames: first frame shown"); }, std::chrono::seconds(120)))
        << log_text();

    // The welcome window, drawn on screen as it draws itself.
    XWindow welcome = 0;
    ASSERT_TRUE(eventually([&] { return (welcome = (*probe)->named("Welcome to Quorel")) != 0; })) << log_text();
    EXPECT_TRUE(eventually([&] { return static_cast<bool>(shown_as_drawn(**probe, welcome)); }))
        << shown_as_drawn(**probe, welcome).message();

    // The tray menu: a click on the icon in the panel's top-left corner
    // opens it, a new window on top of the others.
    const std::vector<XWindow> before = (*probe)->root_children();
    const std::set<XWindow> known(before.begin(), before.end());
    XWindow menu = 0;
    ASSERT_TRUE(eventually([&] {
        std::expected<Process, std::string> click =
            Process::spawn("/usr/bin/xdotool", {"mousemove", "8", "12", "click", "1"}, tools);
        if (click) click->wait_exit();
        return eventually(
            [&] {
                for (const XWindow window : (*probe)->root_children()) {
                    const Rect rect = (*probe)->geometry(window);
                    if (!known.contains(window) && rect.width > 40 && rect.height > 40) menu = window;
                }
                return menu != 0;
            },
            std::chrono::seconds(5));
    })) << log_text();
    EXPECT_TRUE(eventually([&] { return static_cast<bool>(shown_as_drawn(**probe, menu)); }))
        << shown_as_drawn(**probe, menu).message();

    program->signal(SIGTERM);
    const std::optional<int> status = program->wait_exit();
    ASSERT_TRUE(status) << log_text();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << log_text();
}

} // namespace
} // namespace quorel_desktop_lib::testing
