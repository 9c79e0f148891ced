// The battery watch and the session watcher against mock services on private
// buses: what each source reports, from whom a signal is taken, and which
// login session is ours.

#include "buses.hpp"

#include "quorel_desktop_lib/power.hpp"
#include "quorel_desktop_lib/session.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

using system::Condition;
using Report = std::pair<Condition, bool>;
using Reports = std::vector<Report>;

constexpr const char* LOGIN1 = "org.freedesktop.login1";
constexpr const char* LOGIN1_PATH = "/org/freedesktop/login1";
constexpr const char* MANAGER = "org.freedesktop.login1.Manager";
constexpr const char* SESSION = "org.freedesktop.login1.Session";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";

// For "c1" this gives /org/freedesktop/login1/session/c1, where the mock puts the object that
// AddSession makes; the tests call it there and expect the same path from session_path.
std::string session_object(const std::string& id) { return std::string("/org/freedesktop/login1/session/") + id; }

// A report sink that keeps what it is told, in order.
struct Recorder {
    // Shared with the sinks: each holds the list, not the Recorder, so a sink kept by a watcher
    // stays valid whatever happens to the Recorder.
    std::shared_ptr<Reports> reports = std::make_shared<Reports>();
    system::Report sink() const {
        return [reports = reports](Condition kind, bool on) { reports->emplace_back(kind, on); };
    }
    // Reports come in while run_until turns the main context. Having more than `count` also ends
    // the wait; a surplus report then shows where a test compares the whole list.
    bool wait_for(std::size_t count) const {
        return run_until([&] { return reports->size() >= count; });
    }
};

// Everything needed below, failing the test where it cannot be had.
template <class T>
T need(std::expected<T, std::string> value) {
    // Throws because gtest's ASSERT macros work only in functions returning void, and this one
    // also initialises members; gtest reports the exception as a failure of the test.
    if (!value) throw std::runtime_error(value.error());
    return std::move(*value);
}

// The error is read only on failure, since a successful expected has none. The check is not fatal:
// the test goes on after it.
void expect_done(const std::expected<void, std::string>& done) { EXPECT_TRUE(done) << (done ? "" : done.error()); }

// logind with sessions "c1" (ours by process), "c9" (someone else's).
struct Logind {
    // The members' order matters: the client needs the bus, and the mock needs both. Destruction
    // runs the other way, so the mock and the client are gone before the daemon stops.
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Client client = need(Client::open(bus));
    Mock mock = need(Mock::start(bus, client, {"--template", "logind"}, LOGIN1));

    void add_session(const std::string& id) {
        // The arguments after the id are seat, user id, user name and whether the session is
        // active. Starting active makes the later switch to inactive a real change.
        expect_done(client.call(LOGIN1, LOGIN1_PATH, testing::MOCK_INTERFACE, "AddSession",
                                g_variant_new("(ssusb)", id.c_str(), "seat0", 1000u, "koi", TRUE)));
    }
    void answer_session_by_pid(const std::string& id) {
        // The mock runs this text as Python and sends back `ret`; for "c1" it is ret =
        // '/org/freedesktop/login1/session/c1'. The answer is the same for every pid, and a test
        // that leaves this call out has no session by process.
        const std::string code = "ret = '" + session_object(id) + "'";
        expect_done(client.call(LOGIN1, LOGIN1_PATH, testing::MOCK_INTERFACE, "AddMethod",
                                g_variant_new("(sssss)", MANAGER, "GetSessionByPID", "u", "o", code.c_str())));
    }
    void set_locked_hint(const std::string& id, bool on) {
        expect_done(client.call(LOGIN1, session_object(id), SESSION, "SetLockedHint", g_variant_new("(b)", on)));
    }
    void prepare_for_sleep(bool on) {
        // EmitSignal wants the signal's arguments as an array of variants, here one boolean.
        // g_variant_new takes over the builder's contents, so it needs no clearing. Nothing
        // compares the value with the last one: sending true twice gives two signals.
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&arguments, "v", g_variant_new_boolean(on));
        expect_done(client.call(LOGIN1, LOGIN1_PATH, testing::MOCK_INTERFACE, "EmitSignal",
                                g_variant_new("(sssav)", MANAGER, "PrepareForSleep", "b", &arguments)));
    }

    session::Places places() const {
        session::Places places;
        places.system_bus = bus.address();
        places.pid = static_cast<int>(getpid());
        return places;
    }
};

// Starts a watcher that sees only the system bus of `logind`, with session
// "c1" ours.
std::unique_ptr<session::Watcher> watch_ours(Logind& logind, const Recorder& recorder) {
    // The watcher looks for its session as it starts, so the sessions and the answer to
    // GetSessionByPID have to be in place first.
    logind.add_session("c1");
    logind.add_session("c9");
    logind.answer_session_by_pid("c1");
    return session::Watcher::start(logind.places(), recorder.sink());
}

TEST(SessionWatcher, LockedHintTurnsScreenLockedOnAndOff) {
    Logind logind;
    Recorder recorder;
    const auto watcher = watch_ours(logind, recorder);
    logind.set_locked_hint("c1", true);
    ASSERT_TRUE(recorder.wait_for(1));
    logind.set_locked_hint("c1", false);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::ScreenLocked, true}, {Condition::ScreenLocked, false}}));
}

TEST(SessionWatcher, ActiveOffTurnsSessionInactiveOn) {
    Logind logind;
    Recorder recorder;
    const auto watcher = watch_ours(logind, recorder);
    // The test writes the mock's property through the standard interface, and the watcher hears of
    // the change. The sense turns round on the way: Active false is reported as SessionInactive
    // true.
    expect_done(logind.client.call(LOGIN1, session_object("c1"), PROPERTIES, "Set",
                                   g_variant_new("(ssv)", SESSION, "Active", g_variant_new_boolean(FALSE))));
    ASSERT_TRUE(recorder.wait_for(1));
    expect_done(logind.client.call(LOGIN1, session_object("c1"), PROPERTIES, "Set",
                                   g_variant_new("(ssv)", SESSION, "Active", g_variant_new_boolean(TRUE))));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::SessionInactive, true}, {Condition::SessionInactive, false}}));
}

// Counts the reactions of the conditions that the reports reach.
class CountingApplication final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return *conditions_; }
    system::Displays& displays() const override { return *displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override { ++*scene_updates_; }
    // Runs the work on the spot, so whatever is handed over here is done before the call returns
    // and needs no further wait.
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    // A copy shares the conditions, the displays and the counter with the original through their
    // pointers, so a reaction counted on a copy shows in scene_updates() of the test's object.
    std::shared_ptr<const Application> copy() const override { return std::make_shared<CountingApplication>(*this); }

    int scene_updates() const { return *scene_updates_; }

private:
    std::shared_ptr<system::ConditionsState> conditions_ = std::make_shared<system::ConditionsState>();
    std::shared_ptr<system::Displays> displays_ = std::make_shared<system::Displays>();
    std::shared_ptr<int> scene_updates_ = std::make_shared<int>(0);
};

TEST(SessionWatcher, TwoSleepsReportTwiceAndChangeOnce) {
    Logind logind;
    Recorder recorder;
    CountingApplication app;
    logind.add_session("c1");
    logind.answer_session_by_pid("c1");
    // Each report goes to the list first and then into the conditions, which lets the test compare
    // raw reports with actual changes. `app` is held by reference and `sink` by value; `app` is
    // declared before the watcher and so outlives it.
    const auto watcher = session::Watcher::start(logind.places(), [&, sink = recorder.sink()](Condition kind, bool on) {
        sink(kind, on);
        system::report_display(app, system::APP_LABEL, kind, on);
    });
    logind.prepare_for_sleep(true);
    logind.prepare_for_sleep(true);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::DisplaysAsleep, true}, {Condition::DisplaysAsleep, true}}));
    // Two reports of true, one reaction: the second finds the condition already on. The false
    // below is a change again and makes it 2.
    EXPECT_EQ(app.scene_updates(), 1);
    logind.prepare_for_sleep(false);
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(recorder.reports->back(), (Report{Condition::DisplaysAsleep, false}));
    EXPECT_EQ(app.scene_updates(), 2);
    EXPECT_FALSE(system::get(app)[Condition::DisplaysAsleep]);
}

// The mock sends the Lock signal before it answers, so a report of it would
// come before that of the real change that follows.
TEST(SessionWatcher, ALoneLockRequestChangesNothing) {
    Logind logind;
    Recorder recorder;
    const auto watcher = watch_ours(logind, recorder);
    expect_done(logind.client.call(LOGIN1, session_object("c1"), SESSION, "Lock", nullptr));
    logind.set_locked_hint("c1", true);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::ScreenLocked, true}}));
}

TEST(SessionWatcher, AnotherSessionsLockChangesNothing) {
    Logind logind;
    Recorder recorder;
    const auto watcher = watch_ours(logind, recorder);
    logind.set_locked_hint("c9", true);
    // Serves as a marker: it is sent after c9's hint, so once it is reported, a report of the hint
    // would already be in the list. The signal comes from the manager and belongs to no session,
    // so it counts here.
    logind.prepare_for_sleep(true);
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::DisplaysAsleep, true}}));
}

// The one connection of the watcher on the bus (the test's own aside).
std::string watcher_name(Client& client) {
    // Exactly one is required, as the name becomes the destination of the imitated signals: with
    // none the watcher has not connected, with several the right one could not be told. Call it
    // only after the watcher has started.
    const std::vector<std::string> names = client.our_other_connections();
    if (names.size() != 1) throw std::runtime_error("expected one watcher connection, found " + std::to_string(names.size()));
    return names.front();
}

TEST(SessionWatcher, SignalsFromAnotherSenderChangeNothing) {
    Logind logind;
    Recorder recorder;
    const auto watcher = watch_ours(logind, recorder);
    const std::string ours = watcher_name(logind.client);
    const std::string address = logind.bus.address();
    const std::string path = session_object("c1");

    // Straight to us (a unicast signal passes no match rule of the bus), then
    // broadcast, each with the owner's own form.
    EXPECT_TRUE(logind.client.run_sender({"/usr/bin/dbus-send", "--bus=" + address, "--type=signal", "--dest=" + ours,
                                          LOGIN1_PATH, std::string(MANAGER) + ".PrepareForSleep", "boolean:true"},
                                         logind.bus));
    // gdbus reads each argument as GVariant text, hence the inner quotes around the interface name
    // and the typed empty array for the invalidated properties. Path and content are those of a
    // change of c1 itself; only the sender differs.
    EXPECT_TRUE(logind.client.run_sender({"/usr/bin/gdbus", "emit", "--address", address, "--dest", ours,
                                          "--object-path", path, "--signal",
                                          std::string(PROPERTIES) + ".PropertiesChanged", "'" + std::string(SESSION) + "'",
                                          "{'LockedHint': <true>}", "@as []"},
                                         logind.bus));
    // No destination this time, so the bus hands it out by match rules.
    EXPECT_TRUE(logind.client.run_sender({"/usr/bin/dbus-send", "--bus=" + address, "--type=signal", LOGIN1_PATH,
                                          std::string(MANAGER) + ".PrepareForSleep", "boolean:true"},
                                         logind.bus));

    // A real change after them comes alone.
    expect_done(logind.client.call(LOGIN1, path, PROPERTIES, "Set",
                                   g_variant_new("(ssv)", SESSION, "Active", g_variant_new_boolean(FALSE))));
    // run_sender returned only after the bus had handled each imitation, so this change comes
    // behind them; one taken as real would stand before it in the list, as DisplaysAsleep or
    // ScreenLocked.
    ASSERT_TRUE(recorder.wait_for(1));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::SessionInactive, true}}));
}

// In the table below c1, c2 and c3 belong to the process, the session id and the user's display,
// so the id that wins tells which source was used.
struct SessionLookup {
    const char* name;
    bool by_pid;                  // logind answers GetSessionByPID with "c1"
    const char* session_id;       // $XDG_SESSION_ID (null: unset)
    const char* user_self;        // the Display of user/self (null: no such object)
    const char* expected;         // our session's id, or null for none
};

TEST(SessionWatcher, FindsOurSessionByProcessThenIdThenUserDisplay) {
    // After the first row, each takes away the source that won in the row before: with no answer
    // by process, c2 wins over c3; without the session id, c3 is left; the last row has nothing
    // and must find nothing.
    const SessionLookup cases[] = {
        {"by process first", true, "c2", "c3", "c1"},
        {"then by XDG_SESSION_ID", false, "c2", "c3", "c2"},
        {"then the user's display session", false, nullptr, "c3", "c3"},
        {"none at all", false, nullptr, nullptr, nullptr},
    };
    for (const SessionLookup& lookup : cases) {
        // A new bus and mock for each row, since methods and objects added for one would remain
        // for the next.
        Logind logind;
        // All three sessions exist in every row, so one is passed over by precedence, not because
        // its object is absent.
        for (const char* id : {"c1", "c2", "c3"}) logind.add_session(id);
        if (lookup.by_pid) logind.answer_session_by_pid("c1");
        if (lookup.user_self != nullptr) {
            GVariantBuilder properties;
            // AddObject takes the properties as a dictionary of variants. Display is a pair of
            // session id and object path, in these rows ("c3",
            // "/org/freedesktop/login1/session/c3"). The null passed after them stands for an
            // empty array of methods.
            g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&properties, "{sv}", "Display",
                                  g_variant_new("(so)", lookup.user_self, session_object(lookup.user_self).c_str()));
            expect_done(logind.client.call(LOGIN1, LOGIN1_PATH, testing::MOCK_INTERFACE, "AddObject",
                                           g_variant_new("(ssa{sv}a(ssss))", "/org/freedesktop/login1/user/self",
                                                         "org.freedesktop.login1.User", &properties, nullptr)));
        }
        session::Places places = logind.places();
        if (lookup.session_id != nullptr) places.session_id = lookup.session_id;
        Recorder recorder;
        const auto watcher = session::Watcher::start(places, recorder.sink());
        if (lookup.expected == nullptr) {
            // The watcher is still created without a session; only its path is empty. There is no
            // session to lock then, so the rest of the row is skipped.
            EXPECT_FALSE(watcher->session_path()) << lookup.name;
            continue;
        }
        EXPECT_EQ(watcher->session_path(), session_object(lookup.expected)) << lookup.name;
        // Its lock is the one that counts.
        logind.set_locked_hint(lookup.expected, true);
        ASSERT_TRUE(recorder.wait_for(1)) << lookup.name;
        EXPECT_EQ(*recorder.reports, (Reports{{Condition::ScreenLocked, true}})) << lookup.name;
    }
}

// The screensaver services on the session bus.
TEST(SessionWatcher, EitherScreensaverServiceKeepsSystemScreensaverOn) {
    PrivateBus bus = need(PrivateBus::start(BusType::Session));
    Client client = need(Client::open(bus));
    Mock gnome = need(Mock::start(bus, client, {"--template", "gnome_screensaver"}, "org.gnome.ScreenSaver"));
    // Started without a template: a bare name, object path and interface with no SetActive of its
    // own, which is why set_plain has the mock emit the signal directly.
    Mock plain = need(Mock::start(bus, client,
                                  {"org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver"},
                                  "org.freedesktop.ScreenSaver"));
    session::Places places;
    places.session_bus = bus.address();
    Recorder recorder;
    const auto watcher = session::Watcher::start(places, recorder.sink());

    const auto set_gnome = [&](bool on) {
        expect_done(client.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                                "SetActive", g_variant_new("(b)", on)));
    };
    const auto set_plain = [&](bool on) {
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&arguments, "v", g_variant_new_boolean(on));
        expect_done(client.call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", testing::MOCK_INTERFACE,
                                "EmitSignal",
                                g_variant_new("(sssav)", "org.freedesktop.ScreenSaver", "ActiveChanged", "b",
                                              &arguments)));
    };
    set_gnome(true);
    ASSERT_TRUE(recorder.wait_for(1));
    set_plain(true);
    ASSERT_TRUE(recorder.wait_for(2));
    set_gnome(false);
    ASSERT_TRUE(recorder.wait_for(3));
    set_plain(false);
    ASSERT_TRUE(recorder.wait_for(4));
    // Each report carries the two services combined, not the one that changed: on with the first,
    // still on with both, still on when gnome stops while the plain one runs, off once neither
    // does.
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::SystemScreensaver, true},
                                          {Condition::SystemScreensaver, true},
                                          {Condition::SystemScreensaver, true},
                                          {Condition::SystemScreensaver, false}}));
}

// A service that takes its name after the watcher started is followed: its
// signals count from then on. When its first signals come before the watcher
// has heard of the new owner they are missed, so the change is repeated until
// one is heard.
TEST(SessionWatcher, FollowsAServiceThatAppearsLater) {
    PrivateBus bus = need(PrivateBus::start(BusType::Session));
    Client client = need(Client::open(bus));
    session::Places places;
    places.session_bus = bus.address();
    Recorder recorder;
    const auto watcher = session::Watcher::start(places, recorder.sink());
    Mock gnome = need(Mock::start(bus, client, {"--template", "gnome_screensaver"}, "org.gnome.ScreenSaver"));
    bool heard = false;
    // At most 100 tries of 100 ms each, so about 10 seconds of waiting before the test gives up.
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
        expect_done(client.call("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver",
                                "SetActive", g_variant_new("(b)", TRUE)));
        heard = run_until([&] { return !recorder.reports->empty(); }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(heard);
    // Only the first is checked, since the repeated calls may have led to more than one report.
    EXPECT_EQ(recorder.reports->front(), (Report{Condition::SystemScreensaver, true}));
}

// A folder of power supplies, as the kernel lists them.
class Supplies {
public:
    // Makes a folder for the supply with one file per attribute, each value followed by a newline,
    // as in sysfs. Returning *this lets calls be chained. The unnamed stream closes at the end of
    // its statement, so each file is complete before the next is written.
    Supplies& add(const std::string& name, std::vector<std::pair<std::string, std::string>> attributes) {
        const std::filesystem::path supply = std::filesystem::path(folder_.path()) / name;
        std::filesystem::create_directories(supply);
        for (const auto& [attribute, value] : attributes) std::ofstream(supply / attribute) << value << "\n";
        return *this;
    }
    std::filesystem::path path() const { return folder_.path(); }

private:
    TempFolder folder_;
};

TEST(BatteryWatch, FollowsUPowersOnBattery) {
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Client client = need(Client::open(bus));
    Mock upower = need(Mock::start(bus, client, {"--template", "upower"}, "org.freedesktop.UPower"));
    Supplies supplies; // would say "battery": UPower's answer wins
    supplies.add("BAT0", {{"type", "Battery"}, {"present", "1"}});
    const power::Places places{.system_bus = bus.address(), .power_supplies = supplies.path()};

    ::testing::internal::CaptureStderr();
    Recorder recorder;
    const auto watch = power::Watch::start(places, recorder.sink());
    // Empty because UPower answered; the fallback to the supplies would have written a line here.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // No wait comes before this check: start makes its first report itself, before the main
    // context is turned. False has to be UPower's answer, as the battery in the folder would give
    // true.
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::OnBattery, false}}));
    EXPECT_FALSE(power::on_battery(places));

    const auto set_on_battery = [&](bool on) {
        expect_done(client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", PROPERTIES, "Set",
                                g_variant_new("(ssv)", "org.freedesktop.UPower", "OnBattery",
                                              g_variant_new_boolean(on))));
    };
    set_on_battery(true);
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_TRUE(power::on_battery(places));
    set_on_battery(false);
    ASSERT_TRUE(recorder.wait_for(3));
    EXPECT_EQ(*recorder.reports,
              (Reports{{Condition::OnBattery, false}, {Condition::OnBattery, true}, {Condition::OnBattery, false}}));
}

TEST(BatteryWatch, TakesNoNotificationFromAnotherSender) {
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Client client = need(Client::open(bus));
    Mock upower = need(Mock::start(bus, client, {"--template", "upower"}, "org.freedesktop.UPower"));
    Supplies supplies;
    Recorder recorder;
    const auto watch = power::Watch::start({.system_bus = bus.address(), .power_supplies = supplies.path()},
                                           recorder.sink());
    ASSERT_EQ(recorder.reports->size(), 1u);
    // The same shape as a notification of UPower's own, sent straight to the watch's unique name
    // from a connection that does not own UPower's name.
    EXPECT_TRUE(client.run_sender({"/usr/bin/gdbus", "emit", "--address", bus.address(), "--dest", watcher_name(client),
                                   "--object-path", "/org/freedesktop/UPower", "--signal",
                                   std::string(PROPERTIES) + ".PropertiesChanged", "'org.freedesktop.UPower'",
                                   "{'OnBattery': <true>}", "@as []"},
                                  bus));
    expect_done(client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", PROPERTIES, "Set",
                            g_variant_new("(ssv)", "org.freedesktop.UPower", "OnBattery", g_variant_new_boolean(TRUE))));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::OnBattery, false}, {Condition::OnBattery, true}}));
}

TEST(BatteryWatch, WithoutBusesReadsTheSuppliesAndSaysSoOnce) {
    Supplies supplies;
    supplies.add("BAT0", {{"type", "Battery"}, {"present", "1"}, {"scope", "System"}})
        .add("AC", {{"type", "Mains"}, {"online", "0"}});
    const power::Places places{.system_bus = no_bus_address(), .power_supplies = supplies.path()};
    session::Places nothing;
    nothing.system_bus = no_bus_address();
    nothing.session_bus = no_bus_address();

    ::testing::internal::CaptureStderr();
    Recorder recorder;
    const auto watch = power::Watch::start(places, recorder.sink());
    // Shares the recorder and the captured stderr, so the checks below also show that a watcher
    // without buses reports nothing and adds no line.
    const auto watcher = session::Watcher::start(nothing, recorder.sink());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to create power source notification\n");
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::OnBattery, true}}));
    EXPECT_TRUE(power::on_battery(places));
    EXPECT_FALSE(watcher->session_path());
}

TEST(BatteryWatch, ABusWithoutUPowerReadsTheSupplies) {
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Supplies supplies;
    // Mains are online, so the battery does not decide. The bus can be reached here, yet with no
    // UPower on it the message and the fallback are the same as with no bus.
    supplies.add("BAT1", {{"type", "Battery"}}).add("AC0", {{"type", "Mains"}, {"online", "1"}});
    ::testing::internal::CaptureStderr();
    Recorder recorder;
    const auto watch = power::Watch::start({.system_bus = bus.address(), .power_supplies = supplies.path()},
                                           recorder.sink());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to create power source notification\n");
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::OnBattery, false}}));
}

// UPower that takes its name after the watch started (the program started
// before the system's services): the watch reads it then, and follows its
// notifications from then on. When a first change comes before the watch
// has heard of the new owner it is missed, so it is repeated until heard.
TEST(BatteryWatch, FollowsUPowerThatAppearsLater) {
    PrivateBus bus = need(PrivateBus::start(BusType::System));
    Client client = need(Client::open(bus));
    Supplies supplies;
    // The folder says mains and the mock will say battery, so the second report can only come from
    // UPower.
    supplies.add("AC0", {{"type", "Mains"}, {"online", "1"}});
    const power::Places places{.system_bus = bus.address(), .power_supplies = supplies.path()};
    ::testing::internal::CaptureStderr();
    Recorder recorder;
    const auto watch = power::Watch::start(places, recorder.sink());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "failed to create power source notification\n");
    EXPECT_EQ(*recorder.reports, (Reports{{Condition::OnBattery, false}}));

    // The mock has the value from its start, without a change by the test, so the report of true
    // comes from the watch reading the property once the name appears.
    Mock upower = need(Mock::start(bus, client, {"--template", "upower", "--parameters", R"({"OnBattery": true})"},
                                   "org.freedesktop.UPower"));
    ASSERT_TRUE(recorder.wait_for(2));
    EXPECT_EQ(recorder.reports->at(1), (Report{Condition::OnBattery, true}));

    bool heard = false;
    for (int attempt = 0; attempt < 100 && !heard; ++attempt) {
        // Taken anew on each try, so the wait asks for a report beyond those already there.
        const std::size_t before = recorder.reports->size();
        expect_done(client.call("org.freedesktop.UPower", "/org/freedesktop/UPower", PROPERTIES, "Set",
                                g_variant_new("(ssv)", "org.freedesktop.UPower", "OnBattery",
                                              g_variant_new_boolean(FALSE))));
        heard = run_until([&] { return recorder.reports->size() > before; }, std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(heard);
    EXPECT_EQ(recorder.reports->back(), (Report{Condition::OnBattery, false}));
}

struct SupplyCase {
    const char* name;
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> supplies;
    bool on_battery;
};

TEST(PowerSupplies, ABatteryAndNoOnlineMainsMeanBattery) {
    // True takes a battery that belongs to the machine and is there, with no other supply online.
    // Missing attributes do not rule a battery out: BAT0 with only a type counts. A scope of
    // Device or a present of 0 does, online USB power counts like mains, and an entry without a
    // type is passed over.
    const SupplyCase cases[] = {
        {"nothing", {}, false},
        {"a battery alone", {{"BAT0", {{"type", "Battery"}, {"present", "1"}}}}, true},
        {"a battery, mains offline",
         {{"BAT0", {{"type", "Battery"}}}, {"AC", {{"type", "Mains"}, {"online", "0"}}}},
         true},
        {"a battery, mains online", {{"BAT0", {{"type", "Battery"}}}, {"AC", {{"type", "Mains"}, {"online", "1"}}}}, false},
        {"a battery, USB power online",
         {{"BAT0", {{"type", "Battery"}}}, {"ucsi", {{"type", "USB"}, {"online", "1"}}}},
         false},
        {"mains alone", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, false},
        {"a mouse's battery only", {{"hidpp", {{"type", "Battery"}, {"scope", "Device"}}}}, false},
        {"an absent battery", {{"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, false},
        {"a supply without a type", {{"odd", {{"online", "0"}}}, {"BAT0", {{"type", "Battery"}}}}, true},
    };
    for (const SupplyCase& supply_case : cases) {
        Supplies supplies;
        for (const auto& [name, attributes] : supply_case.supplies) supplies.add(name, attributes);
        EXPECT_EQ(power::supplies_on_battery(supplies.path()), supply_case.on_battery) << supply_case.name;
    }
    // A folder that does not exist is taken as not on battery, not as an error.
    EXPECT_FALSE(power::supplies_on_battery("/nonexistent/quorel-tests/power_supply"));
}

} // namespace
} // namespace quorel_desktop_lib::testing
