/*
 * Checks the start of the program and the small jobs done during it. run_steps gets a Steps record
 * of callables, and Recorder fills it with ones that note their names, so order, early end and
 * skipped steps show up as a list of strings. The other tests call the real helpers:
 * show_whats_new and sync_launch_at_login work on files in a temporary folder made for each test,
 * while session_type_line only maps a string to an optional line of text.
 */
#include "quorel_desktop_lib/run.hpp"

#include "quorel_desktop_lib/prefs.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quorel_desktop_lib::run {
namespace {

namespace fs = std::filesystem;

// Steps that only write their names down, in the order they run.
struct Recorder {
    std::vector<std::string> ran;
    // What the preferences step hands back. Tests set it before the run to steer the later steps,
    // as with onboarded.
    prefs::Prefs own;
    // Holds success unless a test assigns an error, since a default-made expected<void> has a
    // value.
    std::expected<void, std::string> menu_result;
    // Empty until the menu step runs, which tells a menu never reached from one given default
    // preferences.
    std::optional<prefs::Prefs> menu_saw;

    // The callables keep a pointer to this Recorder, so it must stay in place and outlive the
    // Steps it returns.
    Steps steps() {
        const auto note = [this](const char* name) { return [this, name] { ran.emplace_back(name); }; };
        Steps steps;
        steps.activation_policy = note("activation policy");
        steps.preferences = [this] {
            ran.emplace_back("preferences");
            return own;
        };
        steps.conditions = note("conditions");
        steps.library = note("library");
        steps.sound_loops = note("sound loops");
        steps.battery = note("battery");
        steps.session = note("session");
        steps.wallpapers = note("wallpapers");
        steps.screens = note("screens");
        steps.desktop_clicks = note("desktop clicks");
        steps.menu = [this](const prefs::Prefs& record) {
            ran.emplace_back("menu");
            menu_saw = record;
            return menu_result;
        };
        steps.update_state = note("update state");
        steps.whats_new = note("what's new");
        steps.update_loop = note("update loop");
        steps.launch_at_login = note("launch at login");
        steps.idle_timer = note("idle timer");
        steps.onboarding = note("onboarding");
        return steps;
    }
};

// The full order, which the tests also cut down: dropping the last entry gives the run without
// onboarding, and the first 11 entries end with the menu.
const std::vector<std::string> EVERY_STEP{
    "activation policy", "preferences",  "conditions", "library",    "sound loops",     "battery",
    "session",           "wallpapers",   "screens",    "desktop clicks", "menu",        "update state",
    "what's new",        "update loop",  "launch at login", "idle timer", "onboarding",
};

TEST(Setup, RunsEveryStepInOrderWithTheOnboardingLast) {
    Recorder recorder;
    recorder.own.theme = "night";
    EXPECT_TRUE(run_steps(recorder.steps()));
    EXPECT_EQ(recorder.ran, EVERY_STEP);
    // The menu renders from the setup's own copy of the preferences.
    ASSERT_TRUE(recorder.menu_saw);
    EXPECT_EQ(recorder.menu_saw->theme, "night");
}

TEST(Setup, AnOnboardedUserGetsNoOnboardingWindow) {
    Recorder recorder;
    // run_steps learns this from the record its preferences step returns; nothing else tells it
    // that the user is onboarded.
    recorder.own.onboarded = true;
    EXPECT_TRUE(run_steps(recorder.steps()));
    std::vector<std::string> expected = EVERY_STEP;
    expected.pop_back();
    EXPECT_EQ(recorder.ran, expected);
}

TEST(Setup, AMenuThatCannotBeBuiltEndsItWithItsError) {
    Recorder recorder;
    recorder.menu_result = std::unexpected(std::string("no display"));
    // The menu's error must come back unchanged, so the caller can show the reason itself.
    const std::expected<void, std::string> done = run_steps(recorder.steps());
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "no display");
    // No update state, update thread, launch-at-login sync, idle timer or onboarding.
    const std::vector<std::string> expected(EVERY_STEP.begin(), EVERY_STEP.begin() + 11);
    EXPECT_EQ(recorder.ran, expected);
}

// A fresh folder for each test, as the framework builds a new fixture object every time. The
// aliases of this class below serve as suite names, so that each group is listed under its own
// subject.
class Folder : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // X's in place.
        char name[] = "/tmp/quorel-setup-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        folder = name;
    }
    void TearDown() override {
        // The overload with an error code does not throw, so a failed removal cannot end the test
        // with an exception.
        std::error_code error;
        fs::remove_all(folder, error);
    }
    fs::path folder;
};

using WhatsNew = Folder;

TEST_F(WhatsNew, AMarkerIsRemovedAndOpensTheUpdatesOnce) {
    const fs::path marker = folder / "show-whats-new";
    // The temporary stream is closed at the end of this statement, so the marker is complete on
    // disk before show_whats_new looks for it.
    std::ofstream(marker) << "1.1.2";
    int opened = 0;
    show_whats_new(marker, [&] { ++opened; });
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(fs::exists(marker));
    // The next start finds none.
    show_whats_new(marker, [&] { ++opened; });
    EXPECT_EQ(opened, 1);
}

TEST_F(WhatsNew, NoMarkerOrOneThatCannotBeRemovedOpensNothing) {
    const fs::path stuck = folder / "stuck";
    // A folder that is not empty cannot be removed by a plain remove, whoever runs the test;
    // permission bits would not stop root.
    fs::create_directories(stuck / "inside");
    const struct {
        const char* name;
        std::optional<fs::path> marker;
    } cases[] = {
        {"no state folder", std::nullopt},
        {"no marker", folder / "show-whats-new"},
        {"a folder with files", stuck},
    };
    for (const auto& c : cases) {
        int opened = 0;
        testing::internal::CaptureStderr();
        show_whats_new(c.marker, [&] { ++opened; });
        // All three cases must pass silently: a marker that is missing or stuck is no reason to
        // print a line at each start.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(opened, 0) << c.name;
    }
    // Guards against a recursive removal, which would get rid of the marker but take the contents
    // along.
    EXPECT_TRUE(fs::exists(stuck / "inside"));
}

using LaunchAtLoginSync = Folder;

TEST_F(LaunchAtLoginSync, TheSystemsAnswerIsSavedOnceAndReactedTo) {
    const struct {
        const char* name;
        bool stored;
        bool system;
    } cases[] = {{"turned on at the system", false, true}, {"turned off at the system", true, false}};
    for (const auto& c : cases) {
        // The folder named after the case does not exist yet, so saving has to create it as well
        // as the file.
        const fs::path file = folder / c.name / "prefs.json";
        prefs::Prefs stored;
        stored.launch_at_login = c.stored;
        // A second field set by hand, to show that only launch_at_login is replaced and the rest
        // of the record is kept.
        stored.sound = true;
        prefs::PrefsState state(stored);
        std::vector<std::pair<prefs::Prefs, prefs::Prefs>> reactions;
        testing::internal::CaptureStderr();
        sync_launch_at_login(state, file, c.system,
                             [&](const prefs::Prefs& old, const prefs::Prefs& new_) { reactions.emplace_back(old, new_); });
        // The save may still be under way when sync_launch_at_login returns; without this wait the
        // checks of the file and of stderr could come too early.
        state.wait_saved();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.name;
        prefs::Prefs expected = stored;
        expected.launch_at_login = c.system;
        EXPECT_EQ(state.get(), expected) << c.name;
        // Fatal, since the next lines index the first reaction. It gets the record before and
        // after: for the first case launch_at_login goes from false to true.
        ASSERT_EQ(reactions.size(), 1u) << c.name;
        EXPECT_EQ(reactions[0].first, stored) << c.name;
        EXPECT_EQ(reactions[0].second, expected) << c.name;
        ASSERT_TRUE(fs::exists(file)) << c.name;
        EXPECT_EQ(prefs::load(file), expected) << c.name;
    }
}

TEST_F(LaunchAtLoginSync, AgreementOrAnUnreadableSystemChangesNothing) {
    const struct {
        const char* name;
        bool stored;
        // Keeps "off" apart from "could not be read": false is an answer to compare with the
        // stored value, an error is not and must leave a stored setting alone.
        std::expected<bool, std::string> system;
        const char* line;
    } cases[] = {
        {"both on", true, true, ""},
        {"both off", false, false, ""},
        {"unreadable", false,
         std::unexpected(std::string("/home/u/.config/autostart/com.kelvro.quorel.desktop: Is a directory")),
         "failed to read launch at login: /home/u/.config/autostart/com.kelvro.quorel.desktop: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder / "prefs.json";
        prefs::Prefs stored;
        stored.launch_at_login = c.stored;
        prefs::PrefsState state(stored);
        int reactions = 0;
        testing::internal::CaptureStderr();
        sync_launch_at_login(state, file, c.system, [&](const prefs::Prefs&, const prefs::Prefs&) { ++reactions; });
        // Waits here too, so that a save started by mistake would have reached the disk before the
        // check that no file exists.
        state.wait_saved();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << c.name;
        EXPECT_EQ(state.get(), stored) << c.name;
        EXPECT_EQ(reactions, 0) << c.name;
        EXPECT_FALSE(fs::exists(file)) << c.name;
    }
}

TEST(SessionType, OnlyAWaylandSessionGetsTheLine) {
    EXPECT_EQ(session_type_line("wayland"), "wallpaper: Wayland session: Quorel needs an X11 session\n");
    // The match is exact: a capital letter or a trailing space is enough to give no line.
    for (const char* other : {"x11", "tty", "", "Wayland", "wayland "}) {
        EXPECT_EQ(session_type_line(other), std::nullopt) << other;
    }
    // A null pointer is what getenv returns for a variable that is not set, so it has to be
    // accepted and treated like any other session type.
    EXPECT_EQ(session_type_line(nullptr), std::nullopt);
}

} // namespace
} // namespace quorel_desktop_lib::run
