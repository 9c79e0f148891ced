// The real program on battery power: with pauseOnBattery the battery is known
// before the first pond decides whether to play, so a pond started on battery
// never moves until the mains come back. The pond is watched from outside,
// through what the screen shows, on a small monitor under openbox with the
// private CPU Vulkan driver and UPower's mock on a private system bus.

#include "buses.hpp"
#include "desktop_support.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;
using Picture = std::vector<std::uint32_t>;

constexpr Rect MONITOR{0, 0, 640, 360};
constexpr const char* UPOWER = "org.freedesktop.UPower";

// Everything below needs these; a test that cannot have one fails.
template <class T>
T need(std::expected<T, std::string> value) {
    if (!value) throw std::runtime_error(value.error());
    return std::move(*value);
}

// UPower's mock on a system bus of its own, and a session bus beside it.
struct Buses {
    PrivateBus system = need(PrivateBus::start(BusType::System));
    PrivateBus session = need(PrivateBus::start(BusType::Session));
    Client client = need(Client::open(system));
    Mock upower = need(Mock::start(system, client, {"--template", "upower"}, UPOWER));

    void set_on_battery(bool on) {
        const std::expected<void, std::string> done =
            client.call(UPOWER, "/org/freedesktop/UPower", "org.freedesktop.DBus.Properties", "Set",
                        g_variant_new("(ssv)", UPOWER, "OnBattery", g_variant_new_boolean(on)));
        if (!done) throw std::runtime_error("UPower's mock took no OnBattery: " + done.error());
    }
};

// One 640 × 360 monitor under openbox.
struct Desktop {
    XServer server = need(XServer::start("640x360x24"));
    TempFolder home;
    std::unique_ptr<XProbe> probe = need(XProbe::open(server.name()));
    Process window_manager = need(Process::spawn(
        "/usr/bin/openbox", {}, quiet_environment().set("DISPLAY", server.name()).set("HOME", home.path()),
        Placement{.folder = {}, .error_file = "/dev/null"}));

    Desktop() {
        if (!eventually([&] { return probe->window_manager() != 0; }))
            throw std::runtime_error("openbox did not start (is the package openbox installed?)");
    }
};

bool varied(const Picture& picture) {
    return !picture.empty() && std::ranges::any_of(picture, [&](std::uint32_t pixel) { return pixel != picture[0]; });
}

struct BatteryRun {
    Buses buses;
    Desktop desktop;
    TempFolder home;
    TempFolder runtime;
    std::optional<Process> program;

    fs::path log() const { return fs::path(home.path()) / ".local" / "state" / "quorel" / "quorel.log"; }
    std::string log_text() const { return read_text(log().string()).value_or(""); }

    // Starts the program with `prefs`, UPower saying `on_battery`.
    void start(const std::string& prefs, bool on_battery) {
        buses.set_on_battery(on_battery);
        const fs::path file = fs::path(home.path()) / ".config" / "quorel" / "prefs.json";
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << prefs;
        ::chmod(runtime.path().c_str(), 0700);
        Environment environment = quiet_environment();
        environment.set("DISPLAY", desktop.server.name())
            .set("HOME", home.path())
            .set("DBUS_SESSION_BUS_ADDRESS", buses.session.address())
            .set("DBUS_SYSTEM_BUS_ADDRESS", buses.system.address())
            .set("VK_DRIVER_FILES", QUOREL_LAVAPIPE_ICD)
            .set("XDG_RUNTIME_DIR", runtime.path())
            .unset("XDG_SESSION_TYPE");
        // As for every start of the program on the CPU Vulkan driver: its
        // window surfaces leave blocks behind from a library unloaded before
        // the leak report, so memory use is checked but leaks are not.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment.set("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + (asan != nullptr ? ":" : "") +
                                            "detect_leaks=0");
        program.emplace(need(Process::spawn(QUOREL_PROGRAM, {}, environment)));
    }

    Picture picture() const { return desktop.probe->picture(MONITOR); }

    // The pond's first picture, once its first frame is on the monitor.
    std::optional<Picture> first_picture() const {
        if (!eventually([&] { return log_text().find("frames: first frame shown") != std::string::npos; }))
            return std::nullopt;
        std::optional<Picture> shown;
        eventually([&] {
            Picture now = picture();
            if (varied(now)) shown = std::move(now);
            return shown.has_value();
        });
        return shown;
    }

    // Whether the monitor shows `before` at every look over a few seconds.
    bool stays(const Picture& before) const {
        for (int look = 0; look < 20; ++look) {
            if (picture() != before) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        return true;
    }

    // Whether the monitor comes to show something other than `before`.
    bool moves_from(const Picture& before) const {
        return eventually([&] {
            const Picture now = picture();
            return !now.empty() && now != before;
        });
    }

    // Ends the program as the session would; whether it exited with 0.
    bool end() {
        program->signal(SIGTERM);
        const std::optional<int> status = program->wait_exit();
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
};

TEST(BatteryStart, OnBatteryTheFirstPondStartsPausedAndPlaysOnceTheMainsComeBack) {
    BatteryRun run;
    run.start(R"({"onboarded": true, "pauseOnBattery": true})", true);
    const std::optional<Picture> first = run.first_picture();
    ASSERT_TRUE(first) << run.log_text();
    // Paused from its first frame on: nothing moves.
    EXPECT_TRUE(run.stays(*first)) << run.log_text();

    run.buses.set_on_battery(false);
    EXPECT_TRUE(run.moves_from(*first)) << run.log_text();
    EXPECT_TRUE(run.end()) << run.log_text();
}

struct PlayingCase {
    const char* name;
    const char* prefs;
    bool on_battery;
};

void PrintTo(const PlayingCase& row, std::ostream* out) { *out << row.name; }

class BatteryStartPlays : public ::testing::TestWithParam<PlayingCase> {};

TEST_P(BatteryStartPlays, FromTheFirstFrame) {
    BatteryRun run;
    run.start(GetParam().prefs, GetParam().on_battery);
    const std::optional<Picture> first = run.first_picture();
    ASSERT_TRUE(first) << run.log_text();
    EXPECT_TRUE(run.moves_from(*first)) << run.log_text();
    EXPECT_TRUE(run.end()) << run.log_text();
}

INSTANTIATE_TEST_SUITE_P(Power, BatteryStartPlays,
                         ::testing::Values(PlayingCase{"OnMains", R"({"onboarded": true, "pauseOnBattery": true})",
                                                       false},
                                           PlayingCase{"OnBatteryWithoutPauseOnBattery",
                                                       R"({"onboarded": true, "pauseOnBattery": false})", true}),
                         [](const ::testing::TestParamInfo<PlayingCase>& info) { return info.param.name; });

} // namespace
} // namespace quorel_desktop_lib::testing
