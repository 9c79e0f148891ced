// The preference-change reaction and the two condition reactions, against an
// application that writes down every call it gets, in order.

#include "quorel_desktop_lib/reactions.hpp"

#include "quorel_desktop_lib/commands.hpp"
#include "quorel_desktop_lib/login_item.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quorel_desktop_lib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using native_pond::Pond;

// A pond engine known by its name.
class NamedEngine final : public native_pond::Engine {
public:
    explicit NamedEngine(std::string name) : name(std::move(name)) {}
    void shutdown() override {}
    void desktop_click_on(std::size_t, bool, double, double, double, double) override {}
    std::string name;
};

// The cast is unchecked, so every pond handed to the fake must carry a NamedEngine as its runner,
// as those from add_ponds do. A pond with another engine type, or none, would be undefined
// behaviour here.
std::string name_of(const Pond& pond) { return static_cast<const NamedEngine&>(*pond.runner).name; }

// The overrides are const, so whatever they record lives in a Shared block behind a pointer.
// Copies made through copy() point at the same block, and calls made on a copy therefore land in
// the same list as calls made on the original.
class FakeApplication final : public reactions::Application {
public:
    struct Shared {
        std::vector<std::string> calls;
        std::vector<std::pair<std::string, Json>> sent; // window, payload
        prefs::Prefs prefs;
        MainCell<std::vector<Pond>> ponds;
        // The addresses are kept only to be compared with each other. A record may be gone once
        // the reaction returns, so these pointers must not be dereferenced by a test.
        std::vector<const prefs::Prefs*> snapshots; // the record every pond update got, in order
        // Copied by value during the call, since the pointers above can't be followed afterwards.
        std::vector<bool> rain_seen;
        // While this is empty, the login state reads as off and a change succeeds without touching
        // any file.
        std::optional<login_item::Service> login;
        // Counts attempts, including those that fail.
        std::size_t login_changes = 0;
        bool spanning = false;
        std::optional<std::string> span_failure;
        bool posts_fail = false;
        std::deque<timespec> clock; // readings handed out in turn; zero once empty
        // Runs at the end of each apply, but not of apply_seen, so a test can change state in the
        // middle of a scene update.
        std::function<void()> during_apply;
    };

    FakeApplication() : shared_(std::make_shared<Shared>()) {}
    explicit FakeApplication(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

    Shared& shared() const { return *shared_; }

    // The rain setting goes into the note so that a test can tell whether the menu was drawn from
    // the old or the new record.
    void render_menu(const prefs::Prefs& prefs) const override {
        note("menu rain=" + std::string(prefs.rain ? "on" : "off"));
    }
    void render_status() const override { note("status"); }
    std::expected<void, std::string> emit(std::string_view window, std::string_view event,
                                          const Json& payload) const override {
        note("emit " + std::string(event) + " to " + std::string(window));
        shared_->sent.emplace_back(std::string(window), payload);
        // The settings window fails on every send, after the payload has been recorded. A reaction
        // that stopped at the first failed send would leave out the onboarding page and break the
        // expected call lists.
        if (window == "settings") return std::unexpected(std::string("window not open"));
        return {};
    }
    // The read is noted as well, so an exact call list without "login state" shows that the
    // setting was left alone entirely.
    std::expected<bool, std::string> launch_at_login() const override {
        note("login state");
        if (!shared_->login) return false;
        return shared_->login->is_enabled();
    }
    std::expected<void, std::string> set_launch_at_login(bool on) const override {
        note(on ? "login on" : "login off");
        ++shared_->login_changes;
        if (!shared_->login) return {};
        return shared_->login->set_enabled(on);
    }
    void arm_idle() const override { note("arm idle"); }
    void reload_scene_file() const override { note("reload scene file"); }
    void sync_displays() const override { note("sync displays"); }
    // Not noted in the call list, so a test can't see from it when or how often this was asked.
    bool spanning() const override { return shared_->spanning; }
    void stop_span() const override { note("stop span"); }
    std::expected<void, std::string> start_span() const override {
        note("start span");
        if (shared_->span_failure) return std::unexpected(*shared_->span_failure);
        return {};
    }
    // Returned by value: later edits to the shared preferences don't reach a snapshot already
    // taken.
    prefs::Prefs preferences() const override {
        note("snapshot");
        return shared_->prefs;
    }
    MainCell<std::vector<Pond>>& ponds() const override { return shared_->ponds; }
    void apply(Pond& pond, const prefs::Prefs& snapshot) const override {
        // Everything is recorded before the hook runs, so the entry for a pond shows what it was
        // given, not what the hook changed afterwards.
        note("apply " + name_of(pond));
        shared_->snapshots.push_back(&snapshot);
        shared_->rain_seen.push_back(snapshot.rain);
        if (shared_->during_apply) shared_->during_apply();
    }
    void apply_seen(Pond& pond, const prefs::Prefs& snapshot) const override {
        note("apply seen " + name_of(pond));
        shared_->snapshots.push_back(&snapshot);
    }
    void play_sound(const prefs::Prefs& snapshot) const override {
        note("sound");
        shared_->snapshots.push_back(&snapshot);
    }
    // The test is the main thread: work runs at once.
    bool run_on_main_thread(framework::Work work) const override {
        // A refused post drops the work: it is neither run nor kept for later.
        if (shared_->posts_fail) return false;
        work();
        return true;
    }
    // With no readings queued, every call gives zero, so the time between two readings is zero and
    // no slow line appears in tests that don't set the clock.
    timespec now() const override {
        if (shared_->clock.empty()) return timespec{};
        const timespec reading = shared_->clock.front();
        shared_->clock.pop_front();
        return reading;
    }
    std::shared_ptr<const Application> copy() const override { return std::make_shared<FakeApplication>(shared_); }

private:
    void note(std::string call) const { shared_->calls.push_back(std::move(call)); }

    std::shared_ptr<Shared> shared_;
};

// Appends the calls of a scene update over an empty pond list. For example {"arm idle"} becomes
// {"arm idle", "status", "snapshot", "sound"}. Tests that add ponds spell out their list instead,
// because the apply calls fall between "snapshot" and "sound".
std::vector<std::string> after_prefs(std::vector<std::string> steps) {
    // What follows every preference change: the scene update, with no pond.
    for (const char* step : {"status", "snapshot", "sound"}) steps.emplace_back(step);
    return steps;
}

// Ponds are appended in the order given, and the tests of update order rely on that.
void add_ponds(FakeApplication& app, std::initializer_list<const char*> names) {
    const auto list = app.shared().ponds.write();
    for (const char* name : names) {
        Pond pond;
        pond.runner = std::make_shared<NamedEngine>(name);
        list->push_back(std::move(pond));
    }
}

// Even with nothing changed, the menu, both pages, the idle timer and the scene update still run.
// The steps tied to a particular setting, such as login, scene file and displays, must not show
// up.
TEST(PrefsChanged, EqualPreferencesRenderNotifyArmAndUpdateOnly) {
    FakeApplication app;
    const prefs::Prefs same;
    prefs_changed(app, same, same);
    EXPECT_EQ(app.shared().calls, after_prefs({"menu rain=off", "emit prefs-changed to settings",
                                               "emit prefs-changed to onboarding", "arm idle"}));
}

TEST(PrefsChanged, BothPagesGetTheWholeNewRecord) {
    FakeApplication app;
    prefs::Prefs old;
    prefs::Prefs new_ = old;
    new_.rain = true;
    prefs_changed(app, old, new_);
    // The settings page's failed send does not keep the onboarding page from its own.
    ASSERT_EQ(app.shared().sent.size(), 2U);
    EXPECT_EQ(app.shared().sent[0].first, "settings");
    EXPECT_EQ(app.shared().sent[1].first, "onboarding");
    for (const auto& [window, payload] : app.shared().sent) {
        // The number of members in the serialized record, not of changed ones: only rain differs
        // here. It has to be adjusted when a preference is added to or removed from the serialized
        // form.
        EXPECT_EQ(payload.size(), 26U) << window;
        EXPECT_EQ(payload, Json::parse(new_.serialize(prefs::Form::Compact))) << window;
        EXPECT_EQ(payload["rain"], true);
    }
}

TEST(PrefsChanged, APagesUpdateComesBackToBothPages) {
    FakeApplication app;
    prefs::PrefsState state{prefs::Prefs{}};
    const prefs::Reaction react = [&app](const prefs::Prefs& old, const prefs::Prefs& new_) {
        prefs_changed(app, old, new_);
    };
    // The update names a single field and reaches prefs_changed through the reaction callback. The
    // pages must still receive the full record.
    ASSERT_TRUE(commands::update_prefs(state, std::nullopt, Json::parse(R"({"rain": true})"), react));
    ASSERT_EQ(app.shared().sent.size(), 2U);
    EXPECT_EQ(app.shared().sent[0].first, "settings");
    EXPECT_EQ(app.shared().sent[1].first, "onboarding");
    for (const auto& [window, payload] : app.shared().sent) {
        EXPECT_EQ(payload.size(), 26U);
        EXPECT_EQ(payload["rain"], true);
    }
    // The menu comes first and already shows the new value.
    EXPECT_EQ(app.shared().calls.front(), "menu rain=on");
}

TEST(PrefsChanged, TheDisplayLayoutPostsTheSyncOrTheSpanRestart) {
    struct Row {
        const char* name;
        std::function<void(prefs::Prefs&)> edit;
        bool spanning;
        std::vector<std::string> layout; // the calls between the idle timer and the scene update
    };
    // Each row edits a copy of a record hiding {"a", "b"}. The lists are compared with their
    // order, so {"b", "a"} counts as a change. A new size matters only while a span is running,
    // where it leads to a stop followed by a start.
    const std::vector<Row> rows{
        {"same ids in another order", [](prefs::Prefs& p) { p.hidden_displays = {"b", "a"}; }, false,
         {"sync displays"}},
        {"one id more", [](prefs::Prefs& p) { p.hidden_displays = {"a", "b", "c"}; }, false, {"sync displays"}},
        {"mode and size together",
         [](prefs::Prefs& p) {
             // Spanning is on and the size changes too, yet only the sync is expected: a mode
             // change takes the place of the restart rather than adding to it.
             p.display_mode = "span";
             p.pond_size = "large";
         },
         true,
         {"sync displays"}},
        {"size alone, not spanning", [](prefs::Prefs& p) { p.pond_size = "large"; }, false, {}},
        {"size alone, spanning", [](prefs::Prefs& p) { p.pond_size = "large"; }, true, {"stop span", "start span"}},
        {"nothing of the layout", [](prefs::Prefs& p) { p.sound = true; }, true, {}},
    };
    for (const Row& row : rows) {
        FakeApplication app;
        app.shared().spanning = row.spanning;
        prefs::Prefs old;
        old.hidden_displays = {"a", "b"};
        prefs::Prefs new_ = old;
        row.edit(new_);
        prefs_changed(app, old, new_);
        std::vector<std::string> expected{"menu rain=off", "emit prefs-changed to settings",
                                          "emit prefs-changed to onboarding", "arm idle"};
        // The layout calls belong after the idle timer and before the status line that opens the
        // scene update. An empty list leaves the two directly next to each other.
        expected.insert(expected.end(), row.layout.begin(), row.layout.end());
        EXPECT_EQ(app.shared().calls, after_prefs(expected)) << row.name;
    }
}

// The fake runs posted work at once, so each posted call shows up at the point where it was
// posted. This pins the order when several settings change together: scene file first, then
// displays, then the scene update with its pond.
TEST(PrefsChanged, PostedWorkRunsInsideItsStep) {
    FakeApplication app;
    add_ponds(app, {"one"});
    prefs::Prefs old;
    prefs::Prefs new_ = old;
    new_.pond_scene = "autumn";
    new_.display_mode = "span";
    prefs_changed(app, old, new_);
    EXPECT_EQ(app.shared().calls,
              (std::vector<std::string>{"menu rain=off", "emit prefs-changed to settings",
                                        "emit prefs-changed to onboarding", "arm idle", "reload scene file",
                                        "sync displays", "status", "snapshot", "apply one", "sound"}));
}

// Compared with the run where posts succeed, "arm idle", "sync displays" and "sound" are gone, so
// these depend on the post. The scene file reload, the status line and the snapshot still happen,
// and nothing is written to stderr.
TEST(PrefsChanged, FailedPostsAreDroppedAndTheOtherStepsRun) {
    FakeApplication app;
    app.shared().posts_fail = true;
    prefs::Prefs old;
    prefs::Prefs new_ = old;
    new_.pond_scene = "autumn";
    new_.hidden_displays = {"x"};
    ::testing::internal::CaptureStderr();
    prefs_changed(app, old, new_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app.shared().calls,
              (std::vector<std::string>{"menu rain=off", "emit prefs-changed to settings",
                                        "emit prefs-changed to onboarding", "reload scene file", "status",
                                        "snapshot"}));
}

// The stop has already happened when the start fails. The span is not started a second time, and
// the error text follows a fixed prefix in the log.
TEST(RespanOnMain, AFailedStartIsLoggedAndNothingElseIsDone) {
    FakeApplication app;
    app.shared().spanning = true;
    app.shared().span_failure = "no adapter";
    ::testing::internal::CaptureStderr();
    respan_on_main(app);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "wallpaper: one pond across displays: no adapter\n");
    EXPECT_EQ(app.shared().calls, (std::vector<std::string>{"stop span", "start span"}));
}

// Launch at login through the autostart entries of a private folder.
class LaunchAtLogin : public ::testing::Test {
protected:
    fs::path root() const { return temporary_.path(); }
    fs::path user() const { return root() / "config" / "autostart"; }
    fs::path system() const { return root() / "xdg" / "autostart"; }
    fs::path entry() const { return user() / login_item::ENTRY; }
    // Builds a new service over the same two folders on each call, so a test can check through it
    // what the reaction's own service left on disk. The default program path contains a space,
    // which makes quoting matter.
    login_item::Service service(const fs::path& program = "/opt/my apps/quorel") const {
        return login_item::Service(user(), {system()}, program);
    }
    // The reaction to launchAtLogin turning `on`; what it wrote to stderr.
    std::string turn(bool on, const fs::path& program = "/opt/my apps/quorel") {
        app_.shared().login = service(program);
        prefs::Prefs old;
        // The old record is the opposite of the new one, so the preference always counts as
        // changed, whatever the entries on disk say. The tests can thus set the two against each
        // other.
        old.launch_at_login = !on;
        prefs::Prefs new_ = old;
        new_.launch_at_login = on;
        ::testing::internal::CaptureStderr();
        prefs_changed(app_, old, new_);
        return ::testing::internal::GetCapturedStderr();
    }
    // Adds up over all turns within one test, since the application is a member of the fixture.
    std::size_t changes() const { return app_.shared().login_changes; }

    static void write(const fs::path& file, const std::string& text) {
        fs::create_directories(file.parent_path());
        // Opening the stream replaces earlier content, and the temporary closes at the end of the
        // statement, so the file is complete when this returns.
        std::ofstream(file) << text;
    }

private:
    testing::TempFolder temporary_;
    FakeApplication app_;
};

TEST_F(LaunchAtLogin, TurningItOnWritesTheUsersEntryStartingTheProgram) {
    for (const fs::path program : {"/usr/bin/quorel", "/opt/my apps/quorel"}) {
        // Without this, the entry left by the first program would already read as on, and the
        // second turn would write nothing.
        fs::remove_all(user());
        EXPECT_EQ(turn(true, program), "");
        ASSERT_TRUE(fs::exists(entry()));
        EXPECT_EQ(service(program).is_enabled(), true);
        const std::optional<std::string> text = testing::read_text(entry());
        ASSERT_TRUE(text);
        // The newlines on both sides make this match a whole line, not just part of a longer one.
        EXPECT_NE(text->find("\nExec=" + login_item::exec_value(program) + "\n"), std::string::npos) << *text;
    }
    EXPECT_EQ(login_item::exec_value("/opt/my apps/quorel"), "\"/opt/my apps/quorel\"");
}

TEST_F(LaunchAtLogin, AlreadyInStepNothingIsWritten) {
    ASSERT_TRUE(service().set_enabled(true));
    const timespec old_time{.tv_sec = 1'000'000, .tv_nsec = 0};
    // The entry is given a modification time far in the past (access and modification both at
    // 1,000,000 seconds). Any rewrite would move it to the present, which the check below would
    // notice even if the content came out the same.
    const timespec times[2] = {old_time, old_time};
    ASSERT_EQ(::utimensat(AT_FDCWD, entry().c_str(), times, 0), 0);
    EXPECT_EQ(turn(true), "");
    EXPECT_EQ(changes(), 0U);
    struct stat after{};
    ASSERT_EQ(::stat(entry().c_str(), &after), 0);
    EXPECT_EQ(after.st_mtim.tv_sec, old_time.tv_sec);

    // A system entry alone is on; turned on again, nothing is written either.
    fs::remove(entry());
    write(system() / login_item::ENTRY, "[Desktop Entry]\nExec=quorel\n");
    EXPECT_EQ(turn(true), "");
    EXPECT_EQ(changes(), 0U);
    EXPECT_FALSE(fs::exists(entry()));
}

// Turning off has two outcomes. With only a user entry, removing it is enough. With a system entry
// present, removal would leave that one in force, so a user entry holding Hidden=true is written
// to override it.
TEST_F(LaunchAtLogin, TurningItOffRemovesOrHidesTheEntry) {
    ASSERT_TRUE(service().set_enabled(true));
    EXPECT_EQ(turn(false), "");
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(service().is_enabled(), false);

    write(system() / login_item::ENTRY, "[Desktop Entry]\nExec=quorel\n");
    EXPECT_EQ(turn(false), "");
    const std::optional<std::string> text = testing::read_text(entry());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("\nHidden=true\n"), std::string::npos);
    EXPECT_EQ(service().is_enabled(), false);

    // A system entry that says it is off is off: nothing to do.
    fs::remove(entry());
    write(system() / login_item::ENTRY, "[Desktop Entry]\nExec=quorel\nX-GNOME-Autostart-enabled=false\n");
    // The earlier turns in this test have already raised the counter, so it is compared with its
    // value here rather than with zero.
    const std::size_t before = changes();
    EXPECT_EQ(turn(false), "");
    EXPECT_EQ(changes(), before);
}

TEST_F(LaunchAtLogin, AFailureIsLoggedOnceAndNotRetried) {
    // A plain file stands where the autostart folder should be, so no entry can be created below
    // it.
    write(root() / "config" / "autostart", "not a folder");
    EXPECT_EQ(turn(true), "failed to change launch at login: " + entry().string() + ": Not a directory\n");
    EXPECT_EQ(changes(), 1U);
}

TEST_F(LaunchAtLogin, AStateThatCannotBeReadStillTriesTheChange) {
    // A folder under the entry's own name can't be read as an entry. The unknown state must not be
    // taken as already off: one change is attempted, and it fails in turn. Only the start of the
    // message is checked, which leaves the reason open.
    fs::create_directories(entry());
    const std::string logged = turn(false);
    EXPECT_EQ(changes(), 1U);
    EXPECT_TRUE(logged.starts_with("failed to change launch at login: " + entry().string() + ": ")) << logged;
}

TEST(SlowLine, EightMillisecondsOrMoreIsLogged) {
    struct Row {
        timespec took;
        std::optional<std::string> figure;
    };
    // The limit is tested on the exact time, not the rounded figure: 7,999,999 ns would print as
    // 8.0 but gives no line, while 8,000,000 ns does. Seconds count too: 2 s and 50,000,000 ns
    // make 2050.0 ms.
    const std::vector<Row> rows{
        {{0, 12'345'678}, "12.3"}, {{0, 8'000'000}, "8.0"}, {{0, 7'999'999}, std::nullopt},
        {{1, 0}, "1000.0"},        {{0, 0}, std::nullopt},  {{2, 50'000'000}, "2050.0"},
    };
    for (const Row& row : rows) {
        const std::optional<std::string> line = reactions::slow_line("scene update", row.took);
        if (!row.figure) {
            EXPECT_EQ(line, std::nullopt) << row.took.tv_nsec;
        } else {
            EXPECT_EQ(line, "slow: scene update took " + *row.figure + " ms on the main thread\n");
        }
    }
}

TEST(SlowLine, ElapsedTimeNeverGoesBelowZero) {
    // The nanoseconds need a borrow: 2 s less 50 ns is 1 s and 999,999,950 ns.
    EXPECT_EQ(reactions::elapsed({5, 100}, {7, 50}).tv_sec, 1);
    EXPECT_EQ(reactions::elapsed({5, 100}, {7, 50}).tv_nsec, 999'999'950);
    // An end before the start gives zero in both fields rather than a negative time.
    const timespec backwards = reactions::elapsed({7, 0}, {5, 0});
    EXPECT_EQ(backwards.tv_sec, 0);
    EXPECT_EQ(backwards.tv_nsec, 0);
}

TEST(SlowLine, EachReactionNamesItsTaskAndTimesTheWholeUpdate) {
    struct Row {
        void (*reaction)(const reactions::Application&);
        timespec end;
        std::string logged;
    };
    const std::vector<Row> rows{
        {scene_inputs_changed, {100, 12'345'678}, "slow: scene update took 12.3 ms on the main thread\n"},
        {coverage_changed, {100, 8'000'000}, "slow: coverage update took 8.0 ms on the main thread\n"},
        {coverage_changed, {100, 7'999'999}, ""},
        {scene_inputs_changed, {101, 0}, "slow: scene update took 1000.0 ms on the main thread\n"},
    };
    for (const Row& row : rows) {
        FakeApplication app;
        add_ponds(app, {"one"});
        // The first reading is the start and the second the end, so the row with {100, 12'345'678}
        // took 12,345,678 ns, logged as 12.3 ms.
        app.shared().clock = {{100, 0}, row.end};
        ::testing::internal::CaptureStderr();
        row.reaction(app);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.logged);
        // Both readings were taken: the second after the ponds were updated.
        EXPECT_TRUE(app.shared().clock.empty());
    }
}

// The snapshot is taken even when there is no pond to give it to. Of the two reactions, only the
// scene one goes on to the sound.
TEST(ConditionReactions, WithNoPondOnlyTheStatusLineAndTheSoundRun) {
    FakeApplication coverage;
    coverage_changed(coverage);
    EXPECT_EQ(coverage.shared().calls, (std::vector<std::string>{"status", "snapshot"}));

    FakeApplication scene;
    scene_inputs_changed(scene);
    EXPECT_EQ(scene.shared().calls, (std::vector<std::string>{"status", "snapshot", "sound"}));
}

TEST(ConditionReactions, PondsShareOneSnapshotInListOrder) {
    FakeApplication app;
    add_ponds(app, {"a", "b", "c"});
    scene_inputs_changed(app);
    EXPECT_EQ(app.shared().calls,
              (std::vector<std::string>{"status", "snapshot", "apply a", "apply b", "apply c", "sound"}));
    // Three ponds and the sound make four entries. Equal addresses show that all of them were
    // handed the very same record, not equal copies of it.
    ASSERT_EQ(app.shared().snapshots.size(), 4U);
    for (const prefs::Prefs* snapshot : app.shared().snapshots) EXPECT_EQ(snapshot, app.shared().snapshots[0]);

    FakeApplication seen;
    add_ponds(seen, {"a", "b"});
    coverage_changed(seen);
    EXPECT_EQ(seen.shared().calls, (std::vector<std::string>{"status", "snapshot", "apply seen a", "apply seen b"}));
    // Two ponds and no sound, since a coverage change plays none.
    ASSERT_EQ(seen.shared().snapshots.size(), 2U);
    EXPECT_EQ(seen.shared().snapshots[0], seen.shared().snapshots[1]);
}

TEST(ConditionReactions, AChangeDuringAnUpdateLeavesItsSnapshot) {
    FakeApplication app;
    add_ponds(app, {"a", "b"});
    // The hook turns rain on after pond "a" has been applied. Pond "b" must still see it off,
    // because both work from the snapshot taken before the first apply. A reaction reading the
    // preferences anew for each pond would give {false, true}.
    app.shared().during_apply = [&app] { app.shared().prefs.rain = true; };
    scene_inputs_changed(app);
    EXPECT_EQ(app.shared().rain_seen, (std::vector<bool>{false, false}));
    // The next update sees the change.
    app.shared().during_apply = {};
    scene_inputs_changed(app);
    // The list keeps growing across updates: the first two values come from the first update, the
    // last two from the second.
    EXPECT_EQ(app.shared().rain_seen, (std::vector<bool>{false, false, true, true}));
}

} // namespace
} // namespace quorel_desktop_lib
