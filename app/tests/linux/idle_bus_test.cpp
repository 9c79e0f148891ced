// The idle timer's questions to the system: what keeps the display awake
// (mock services on private buses) and the X server's idle time (Xvfb).

#include "buses.hpp"
#include "desktop_support.hpp"

#include "quorel_desktop_lib/idle.hpp"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <unistd.h>
// After GoogleTest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <stdexcept>
#include <thread>

namespace quorel_desktop_lib::testing {
namespace {

using idle::Duration;
using idle::Timer;
using std::chrono::minutes;

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";

template <class T>
T need(std::expected<T, std::string> value) {
    if (!value) throw std::runtime_error(value.error());
    return std::move(*value);
}

// The timer with the real question of what keeps the display awake, asked
// on the test's buses, and the user idle for exactly the period.
class AskingSystem final : public idle::Environment {
public:
    AskingSystem(_GDBusConnection* system_bus, _GDBusConnection* session_bus)
        : system_bus_(system_bus), session_bus_(session_bus) {}
    std::uint32_t minutes() override { return 5; }
    Duration idle_for() override { return std::chrono::minutes(5); }
    system::Conditions conditions() override { return {}; }
    bool display_kept_awake() override { return idle::os::display_kept_awake_on(system_bus_, session_bus_); }
    void start_screensaver() override { ++starts; }
    void set_timer(std::optional<Timer> next) override { timer = next; }

    int starts = 0;
    std::optional<Timer> timer;

private:
    _GDBusConnection* system_bus_;
    _GDBusConnection* session_bus_;
};

struct Logind {
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Client client = need(Client::open(bus));
    Mock mock = need(Mock::start(bus, client, {"--template", "logind"}, LOGIN1));
};

TEST(IdleInhibitors, ALogindIdleInhibitorOfAnotherProcessPreventsTheStart) {
    Logind logind;
    AskingSystem system(logind.client.connection(), nullptr);
    EXPECT_FALSE(idle::os::display_kept_awake_on(logind.client.connection(), nullptr));
    // The template's inhibitors belong to process 123456 and last while the
    // descriptor it hands out is open.
    GUnixFDList* descriptors = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        logind.client.connection(), LOGIN1, LOGIN1_PATH, MANAGER, "Inhibit",
        g_variant_new("(ssss)", "idle", "player", "playing a film", "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &descriptors, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);

    idle::fire(system, minutes(5));
    EXPECT_EQ(system.starts, 0);
    EXPECT_EQ(system.timer, (Timer{.interval = minutes(5), .planned = minutes(5)}));
    g_object_unref(descriptors);
}

TEST(IdleInhibitors, OurOwnInhibitorDoesNotCount) {
    Logind logind;
    const std::string code = "ret = [('idle:sleep', 'quorel', 'test', 'block', 0, " + std::to_string(getpid()) + ")]";
    ASSERT_TRUE(logind.client.call(LOGIN1, LOGIN1_PATH, MOCK_INTERFACE, "AddMethod",
                                   g_variant_new("(sssss)", MANAGER, "ListInhibitors", "", "a(ssssuu)", code.c_str())));
    AskingSystem system(logind.client.connection(), nullptr);
    idle::fire(system, minutes(5));
    EXPECT_EQ(system.starts, 1);
}

TEST(IdleInhibitors, TheSessionManagersAndThePowerManagersInhibitorsCount) {
    PrivateBus bus = need(PrivateBus::start(BusType::Session));
    Client client = need(Client::open(bus));
    // Neither runs: nothing keeps the display awake.
    EXPECT_FALSE(idle::os::display_kept_awake_on(nullptr, client.connection()));

    Mock gnome = need(Mock::start(bus, client,
                                  {"org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"},
                                  "org.gnome.SessionManager"));
    // Only the idle flag (8) is inhibited.
    ASSERT_TRUE(client.call("org.gnome.SessionManager", "/org/gnome/SessionManager", MOCK_INTERFACE, "AddMethod",
                            g_variant_new("(sssss)", "org.gnome.SessionManager", "IsInhibited", "u", "b",
                                          "ret = args[0] == 8")));
    AskingSystem system(nullptr, client.connection());
    idle::fire(system, minutes(5));
    EXPECT_EQ(system.starts, 0);
    ASSERT_TRUE(client.call("org.gnome.SessionManager", "/org/gnome/SessionManager", MOCK_INTERFACE, "AddMethod",
                            g_variant_new("(sssss)", "org.gnome.SessionManager", "IsInhibited", "u", "b",
                                          "ret = False")));
    EXPECT_FALSE(idle::os::display_kept_awake_on(nullptr, client.connection()));

    Mock power = need(Mock::start(bus, client,
                                  {"org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
                                   "org.freedesktop.PowerManagement.Inhibit"},
                                  "org.freedesktop.PowerManagement"));
    ASSERT_TRUE(client.call("org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
                            MOCK_INTERFACE, "AddMethod",
                            g_variant_new("(sssss)", "org.freedesktop.PowerManagement.Inhibit", "HasInhibit", "", "b",
                                          "ret = True")));
    EXPECT_TRUE(idle::os::display_kept_awake_on(nullptr, client.connection()));
    // A service that answers with an error counts as no inhibitor.
    ASSERT_TRUE(client.call("org.freedesktop.PowerManagement", "/org/freedesktop/PowerManagement/Inhibit",
                            MOCK_INTERFACE, "AddMethod",
                            g_variant_new("(sssss)", "org.freedesktop.PowerManagement.Inhibit", "HasInhibit", "", "b",
                                          "raise dbus.exceptions.DBusException('broken', name='org.example.Error')")));
    EXPECT_FALSE(idle::os::display_kept_awake_on(nullptr, client.connection()));
}

TEST(IdleTime, IsTheTimeSinceTheLastInputOnTheDisplay) {
    const std::string& name = shared_server().name();
    Display* display = XOpenDisplay(name.c_str());
    ASSERT_NE(display, nullptr);
    auto xdotool = Process::spawn("/usr/bin/xdotool", {"key", "shift"}, quiet_environment().set("DISPLAY", name));
    ASSERT_TRUE(xdotool) << xdotool.error();
    ASSERT_TRUE(xdotool->wait_exit());
    EXPECT_LT(idle::os::idle_of(display), std::chrono::milliseconds(500));
    // The idle time is what is measured here: the test has to let it pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_GE(idle::os::idle_of(display), std::chrono::seconds(1));
    XCloseDisplay(display);
    EXPECT_EQ(idle::os::idle_of(nullptr), Duration(0));
}

// A player suspends the X server's screen saver: once the idle time passes
// the server's timeout, the screen saver is seen held off; given back, it
// starts, and nothing is held off any more.
TEST(IdleTime, AScreenSaverSuspendedByAnotherClientIsSeenPastItsTimeout) {
    std::expected<XServer, std::string> server = XServer::start();
    ASSERT_TRUE(server) << server.error();
    Display* ours = XOpenDisplay(server->name().c_str());
    Display* player = XOpenDisplay(server->name().c_str());
    ASSERT_TRUE(ours != nullptr && player != nullptr);
    XSetScreenSaver(ours, 1, 0, DefaultBlanking, DefaultExposures);
    XScreenSaverSuspend(player, True);
    XSync(player, False);
    const auto suspended = [&] {
        const std::optional<idle::os::XSaver> saver = idle::os::x_saver_of(ours);
        return saver && idle::os::x_saver_suspended(*saver);
    };
    EXPECT_TRUE(eventually(suspended, std::chrono::seconds(20)));
    XScreenSaverSuspend(player, False);
    XSync(player, False);
    // Given back, it starts a timeout later (the server counts the hand-back
    // as input), and a screen saver that shows is held off by nobody.
    EXPECT_TRUE(eventually(
        [&] {
            const std::optional<idle::os::XSaver> saver = idle::os::x_saver_of(ours);
            return saver && saver->on;
        },
        std::chrono::seconds(20)));
    EXPECT_FALSE(suspended());
    XCloseDisplay(player);
    XCloseDisplay(ours);
    EXPECT_EQ(idle::os::x_saver_of(nullptr), std::nullopt);
}

} // namespace
} // namespace quorel_desktop_lib::testing
