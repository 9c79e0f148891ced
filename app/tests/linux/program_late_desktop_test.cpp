// The real program started at login before the rest of the desktop: on a
// bare X server with a session bus of its own, no window manager, no
// compositing manager, no other program's desktop window and no tray. Once
// those come, each is taken up: the wallpaper stays below the desktop
// window, its pond pauses while a window covers it also under the
// compositing manager, the tray item registers with the watcher, and clicks
// go past the wallpaper to the desktop and reach the pond.

#include "buses.hpp"
#include "drawing_support.hpp"
#include "occlusion_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

constexpr Rect MONITOR{0, 0, 640, 360};
// Another program's desktop window (icons, say) over the left half, where
// the window manager places it.
constexpr Rect DESK{0, 0, 320, 360};
constexpr const char* OUR_CLASS = "com.kelvro.quorel";

// The bus names of the StatusNotifier items registered with the watcher,
// which lists each as "<bus name><object path>" or as the bus name alone.
std::vector<std::string> registered_items(Client& client) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        client.connection(), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
        "Get", g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    std::vector<std::string> items;
    if (reply == nullptr) {
        g_error_free(error);
        return items;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    for (gsize index = 0; index < g_variant_n_children(value); ++index) {
        GVariant* item = g_variant_get_child_value(value, index);
        const std::string text = g_variant_get_string(item, nullptr);
        items.push_back(text.substr(0, text.find('/')));
        g_variant_unref(item);
    }
    g_variant_unref(value);
    g_variant_unref(reply);
    return items;
}

// The process behind a connection of the bus, or none.
std::optional<pid_t> pid_of(Client& client, const std::string& name) {
    GVariant* reply = g_dbus_connection_call_sync(
        client.connection(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// The number that follows `key` in `text`; NaN without one.
double number_after(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key);
    if (at == std::string::npos) return std::nan("");
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// The program and the desktop it started on, whose parts come later.
class LateDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        std::expected<XServer, std::string> server = XServer::start("640x360x24");
        ASSERT_TRUE(server) << server.error();
        server_.emplace(std::move(*server));
        std::expected<std::unique_ptr<XProbe>, std::string> probe = XProbe::open(display());
        ASSERT_TRUE(probe) << probe.error();
        probe_ = std::move(*probe);
        std::expected<PrivateBus, std::string> bus = PrivateBus::start(BusType::Session);
        ASSERT_TRUE(bus) << bus.error();
        bus_.emplace(std::move(*bus));
        std::expected<Client, std::string> client = Client::open(*bus_);
        ASSERT_TRUE(client) << client.error();
        client_.emplace(std::move(*client));

        const fs::path prefs = fs::path(home_.path()) / ".config" / "quorel" / "prefs.json";
        fs::create_directories(prefs.parent_path());
        std::ofstream(prefs, std::ios::binary) << R"({"onboarded": true})";
        ::chmod(runtime_.path().c_str(), 0700);
        Environment environment = parts_environment();
        environment.set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD).set("XDG_RUNTIME_DIR", runtime_.path());
        // As in the other tests of the program's ponds: the CPU Vulkan
        // driver's leftovers carry no name a leak suppression could match.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS",
                        std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") + "detect_leaks=0");
        std::expected<Process, std::string> program = Process::spawn(QUOREL_PROGRAM, {}, environment);
        ASSERT_TRUE(program) << program.error();
        program_.emplace(std::move(*program));
    }

    void TearDown() override {
        windows_.reset();
        if (program_) {
            program_->signal(SIGTERM);
            const std::optional<int> status = program_->wait_exit();
            EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
        }
        parts_.clear();
        probe_.reset();
    }

    const std::string& display() const { return server_->name(); }

    // The environment of the desktop's parts and of the program.
    Environment parts_environment() const {
        return quiet_environment()
            .set("DISPLAY", display())
            .set("DBUS_SESSION_BUS_ADDRESS", bus_->address())
            .set("HOME", home_.path());
    }

    std::string log() const {
        return read_text(home_.path() + "/.local/state/quorel/quorel.log").value_or("(no log)");
    }

    bool logged(const std::string& part) const {
        return eventually([&] { return log().find(part) != std::string::npos; });
    }

    // Runs a program of /usr/bin on the desktop to its end: whether it ended with 0.
    bool run(const std::string& program, const std::vector<std::string>& arguments) {
        std::expected<Process, std::string> started = Process::spawn("/usr/bin/" + program, arguments, parts_environment());
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        const std::optional<int> status = started->wait_exit();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }

    // Starts a program of /usr/bin that runs beside the test.
    bool start_part(const std::string& program) {
        std::expected<Process, std::string> started = Process::spawn(
            "/usr/bin/" + program, {}, parts_environment(), Placement{.folder = {}, .error_file = "/dev/null"});
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        parts_.push_back(std::make_unique<Process>(std::move(*started)));
        return true;
    }

    // The wallpaper window: a shown top-level window of ours over the monitor.
    std::optional<XWindow> wallpaper() const {
        std::optional<XWindow> found;
        eventually([&] {
            for (const XWindow window : probe_->root_children()) {
                if (probe_->window_class(window) == std::vector<std::string>{OUR_CLASS, OUR_CLASS} &&
                    probe_->geometry(window) == MONITOR) {
                    found = window;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Whether `low` lies below `high` among the window manager's clients.
    bool below(XWindow low, XWindow high) const {
        const std::vector<XWindow> order = probe_->stacking();
        const auto a = std::ranges::find(order, low);
        const auto b = std::ranges::find(order, high);
        return a != order.end() && b != order.end() && a < b;
    }

    TempFolder home_;
    TempFolder runtime_;
    std::optional<XServer> server_;
    std::unique_ptr<XProbe> probe_;
    std::optional<PrivateBus> bus_;
    std::optional<Client> client_;
    std::unique_ptr<TestWindows> windows_;
    std::vector<std::unique_ptr<Process>> parts_;
    std::optional<Process> program_;
};

TEST_F(LateDesktop, TheWallpaperTakesUpEachPartOfTheDesktopThatStartsAfterIt) {
    ASSERT_TRUE(logged("render: scale")) << log();
    const std::optional<XWindow> wallpaper = this->wallpaper();
    ASSERT_TRUE(wallpaper) << log();
    std::expected<std::unique_ptr<Drawing>, std::string> drawing = Drawing::watch(display(), *wallpaper);
    ASSERT_TRUE(drawing) << drawing.error();
    // Alone on the screen, the pond plays.
    ASSERT_TRUE((*drawing)->draws()) << log();

    // The window manager, and a window over the whole monitor while no
    // compositing manager runs.
    ASSERT_TRUE(start_part("openbox"));
    ASSERT_TRUE(eventually([&] { return probe_->window_manager() != 0; })) << "openbox did not start";
    std::expected<std::unique_ptr<TestWindows>, std::string> windows = TestWindows::open(display());
    ASSERT_TRUE(windows) << windows.error();
    windows_ = std::move(*windows);
    const XWindow cover = windows_->map(MONITOR);
    const XWindow desk = probe_->map_desktop_window(DESK, "LateDesk");
    // Then the compositing manager and the tray's watcher.
    ASSERT_TRUE(start_part("xcompmgr"));
    ASSERT_TRUE(start_part("status-notifier-watcher"));
    ASSERT_TRUE(client_->wait_for_owner("org.kde.StatusNotifierWatcher"));

    // The window manager took the wallpaper and keeps it below the desktop window.
    EXPECT_TRUE(eventually([&] { return below(*wallpaper, desk) && probe_->parent(*wallpaper) != 0; })) << log();

    // The tray item registers with the watcher that came late.
    EXPECT_TRUE(eventually([&] {
        return std::ranges::any_of(registered_items(*client_),
                                   [&](const std::string& item) { return pid_of(*client_, item) == program_->pid(); });
    })) << log();

    // The covered pond rests also under the compositing manager, where the
    // server no longer tells of obscured windows, and plays again once the
    // window is gone.
    EXPECT_TRUE((*drawing)->rests()) << log();
    windows_->destroy(cover);
    // The window's going shows the last frame again at once, drawn while
    // the pond still rests; it plays once its next check finds it uncovered.
    EXPECT_TRUE(eventually([&] {
        const std::string text = log();
        const std::size_t paused = text.rfind("pond wallpaper-0: paused");
        const std::size_t resumed = text.rfind("pond wallpaper-0: resumed");
        return resumed != std::string::npos && (paused == std::string::npos || resumed > paused);
    })) << log();
    EXPECT_TRUE((*drawing)->draws()) << log();

    // Clicks go past the wallpaper, framed now by the window manager, to
    // the desktop: the desktop window on the left, the bare root on the right.
    EXPECT_EQ(probe_->input_rectangles(*wallpaper), 0);
    EXPECT_TRUE(eventually([&] {
        const XWindow under = probe_->under_pointer(480, 180);
        return under == 0 || !probe_->inside(*wallpaper, under);
    }));
    EXPECT_TRUE(eventually([&] {
        const XWindow under = probe_->under_pointer(160, 180);
        return under != 0 && probe_->inside(desk, under);
    }));

    // A click there reaches the pond at its point: with Alt held it feeds
    // the koi, and the pond remembers where it was last fed. Alt stays down
    // until the program has ended, so the press is read with it whenever it
    // is handled; a few frames after it, the pond has taken the food.
    ASSERT_TRUE(run("xdotool", {"keydown", "Alt_L"}));
    ASSERT_TRUE(run("xdotool", {"mousemove", "480", "180", "click", "1"}));
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE((*drawing)->draws()) << log();
    program_->signal(SIGTERM);
    const std::optional<int> status = program_->wait_exit();
    program_.reset();
    ASSERT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << log();
    const std::string memory = read_text(home_.path() + "/.local/state/quorel/pond-memory.json").value_or("");
    EXPECT_NEAR(number_after(memory, "\"lastFeedX\":"), 480.5 / 640, 1e-9) << memory;
    EXPECT_NEAR(number_after(memory, "\"lastFeedY\":"), 180.5 / 360, 1e-9) << memory;
}

} // namespace
} // namespace quorel_desktop_lib::testing
