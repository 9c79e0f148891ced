// The program's start on a private X server: what a first start prepares,
// the what's-new marker, launch at login brought in line with the session,
// and the start going on past folders where files belong.

#include "support.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace quorel_desktop_lib::testing {
namespace {

namespace fs = std::filesystem;

// Starts the program on prepared home folders and checks the files it creates, changes or removes
// and the windows it shows. A Home is filled first, then `start` spawns the program with it and
// returns a Started, which holds the process and the watch. Being ready does not mean that setup
// has ended, so tests wait for a window or poll a file before they check that something is absent.
// Each test ends the program with SIGTERM and expects exit code 0.
constexpr const char* SETTINGS_TITLE = "Quorel Settings";
constexpr const char* ONBOARDING_TITLE = "Welcome to Quorel";
constexpr const char* WAYLAND_LINE = "wallpaper: Wayland session: Quorel needs an X11 session";

// The paths follow the XDG defaults below the temporary folder. None of them is created until
// `write`, a test or the program does so.
struct Home {
    TempFolder folder;
    fs::path path() const { return folder.path(); }
    fs::path config() const { return path() / ".config" / "quorel"; }
    fs::path data() const { return path() / ".local" / "share" / "quorel"; }
    fs::path state() const { return path() / ".local" / "state" / "quorel"; }
    fs::path autostart_entry() const { return path() / ".config" / "autostart" / "com.kelvro.quorel.desktop"; }

    void write(const fs::path& file, const std::string& text) const {
        // Opening a stream creates no folders, so the parents come first. The stream is a
        // temporary and is closed when the statement ends, before a program can read the file.
        fs::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }
    void onboarded() const { write(config() / "prefs.json", "{\"onboarded\": true}"); }
};

// Whether `holds` comes true within the tests' patience.
template <class Check>
bool eventually(const Check& holds) {
    // The steady clock is not moved by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // Checked before the deadline, so `holds` runs at least once and gets a last try after the
        // final sleep.
        if (holds()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// The log's text holds `part`.
bool logged(const Home& home, const std::string& part) {
    const std::optional<std::string> text = read_text((home.state() / "quorel.log").string());
    // A log that does not exist yet is false and no failure, so this can be polled.
    return text && text->find(part) != std::string::npos;
}

// A started program (the toolkit declared its start complete, which may come
// with its first window, before its setup ends) and the test's watch of the server.
struct Started {
    // Declared before the program, so the process object is destroyed first and the watch after
    // it.
    XWatch watch;
    Process program;

    // Waits until a shown window has the title `title`.
    bool wait_window(const std::string& title) {
        return eventually([&] { return shows(title); });
    }
    // A single look at the present moment. For an absence it says something only after the test
    // has waited for a later step of the start.
    bool shows(const std::string& title) const {
        const std::vector<std::string> names = watch.shown_window_names();
        return std::ranges::find(names, title) != names.end();
    }
    void end_with_zero() {
        program.signal(SIGTERM);
        const std::optional<int> status = program.wait_exit();
        EXPECT_TRUE(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << (status ? *status : -1);
    }
};

std::optional<Started> start(const Home& home, const std::string& id, const char* session_type = nullptr) {
    std::expected<XWatch, std::string> watch = XWatch::open(shared_server().name());
    if (!watch) {
        ADD_FAILURE() << watch.error();
        return std::nullopt;
    }
    Environment environment = quiet_environment();
    // XDG_CONFIG_DIRS is removed so that no configuration folders outside the temporary home are
    // named to the program.
    environment.set("DISPLAY", shared_server().name())
        .set("DESKTOP_STARTUP_ID", id)
        .set("DBUS_SESSION_BUS_ADDRESS", no_bus_address())
        .set("HOME", home.path().string())
        .unset("XDG_CONFIG_DIRS");
    // A null session type removes the variable, so the program sees no type at all instead of an
    // empty one.
    if (session_type != nullptr) {
        environment.set("XDG_SESSION_TYPE", session_type);
    } else {
        environment.unset("XDG_SESSION_TYPE");
    }
    std::expected<Process, std::string> program = Process::spawn(QUOREL_PROGRAM, {}, environment);
    if (!program) {
        ADD_FAILURE() << program.error();
        return std::nullopt;
    }
    // The id must match DESKTOP_STARTUP_ID above, and the watch is opened before the spawn so that
    // it is there when the start completes.
    if (!watch->wait_startup_complete(id)) {
        ADD_FAILURE() << "the program did not get ready (start " << id << ")";
        return std::nullopt;
    }
    return Started{.watch = std::move(*watch), .program = std::move(*program)};
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // Goes on behind each match, so matches do not overlap: "aa" is counted twice in "aaaa".
    // `part` must not be empty, since the search moves on by its length.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST(ProgramStart, ACleanHomeGetsTheDefaultsTheLibraryAndTheOnboardingLast) {
    const Home home;
    std::optional<Started> started = start(home, "clean_TIME1");
    ASSERT_TRUE(started);
    // Not onboarded: the welcome, the setup's last step.
    EXPECT_TRUE(started->wait_window(ONBOARDING_TITLE));

    // The defaults are used and not written.
    EXPECT_FALSE(fs::exists(home.config() / "prefs.json"));
    // The user's library, with the shipped schema beside its scenes.
    EXPECT_TRUE(fs::is_directory(home.data() / "library" / "scenes"));
    const std::optional<std::string> shipped = read_text(QUOREL_SOURCE_LIBRARY "/settings.schema.json");
    ASSERT_TRUE(shipped);
    // Compares optionals: a missing copy is empty and so differs from the shipped text.
    EXPECT_EQ(read_text((home.data() / "library" / "settings.schema.json").string()), shipped);
    // The log in the state folder, from its start line on.
    const fs::path log = home.state() / "quorel.log";
    const std::optional<std::string> text = read_text(log.string());
    ASSERT_TRUE(text);
    // The path becomes part of the pattern, so its dots are escaped; otherwise each would match
    // any character.
    EXPECT_TRUE(std::regex_search(*text, std::regex("^quorel 1\\.1\\.1 started \\(unix [0-9]+\\), log: " +
                                                    std::regex_replace(log.string(), std::regex("[.]"), "\\.") +
                                                    "\n")))
        << *text;
    EXPECT_EQ(text->find(WAYLAND_LINE), std::string::npos) << *text;
    // No marker, so no settings.
    EXPECT_FALSE(started->shows(SETTINGS_TITLE));
    started->end_with_zero();
}

TEST(ProgramStart, TheMarkerIsRemovedAndOpensTheSettings) {
    const Home home;
    home.onboarded();
    home.write(home.state() / "show-whats-new", "1.1.1");
    std::optional<Started> started = start(home, "marker_TIME2");
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->wait_window(SETTINGS_TITLE));
    // Not polled: the marker must be gone by the time the settings are shown.
    EXPECT_FALSE(fs::exists(home.state() / "show-whats-new"));
    // Onboarded: no welcome.
    EXPECT_FALSE(started->shows(ONBOARDING_TITLE));
    started->end_with_zero();
    // The start left the preferences as they were.
    EXPECT_EQ(read_text((home.config() / "prefs.json").string()), "{\"onboarded\": true}");
}

TEST(ProgramStart, AnEnabledAutostartEntryTurnsLaunchAtLoginOn) {
    const Home home;
    home.onboarded();
    // An entry counts as enabled unless something turns it off, such as Hidden=true, and nothing
    // here does.
    home.write(home.autostart_entry(), "[Desktop Entry]\nType=Application\nName=Quorel\nExec=quorel\n");
    std::optional<Started> started = start(home, "login_TIME3");
    ASSERT_TRUE(started);
    const fs::path file = home.config() / "prefs.json";
    // Polled, because the program may report itself ready before setup has written the
    // preferences.
    EXPECT_TRUE(eventually([&] {
        const std::optional<std::string> text = read_text(file.string());
        return text && text->find("\"launchAtLogin\": true") != std::string::npos;
    }));
    const std::optional<std::string> saved = read_text(file.string());
    ASSERT_TRUE(saved);
    // The new value must be added to the saved preferences without losing what was there.
    EXPECT_NE(saved->find("\"onboarded\": true"), std::string::npos) << *saved;
    EXPECT_FALSE(started->shows(ONBOARDING_TITLE));
    started->end_with_zero();
}

TEST(ProgramStart, FoldersWhereFilesBelongAreReportedAndTheStartGoesOn) {
    const Home home;
    const fs::path schema = home.data() / "library" / "settings.schema.json";
    // Creates a folder under the very name of the schema file, so writing the file fails with "Is
    // a directory".
    fs::create_directories(schema);
    fs::create_directories(home.autostart_entry());
    std::optional<Started> started = start(home, "folders_TIME4", "wayland");
    ASSERT_TRUE(started);
    // The start went on to its end.
    EXPECT_TRUE(started->wait_window(ONBOARDING_TITLE));
    // Polled before the log is read for the counts, so that this report is in the text.
    EXPECT_TRUE(eventually([&] { return logged(home, "failed to read launch at login: "); }));
    const std::optional<std::string> text = read_text((home.state() / "quorel.log").string());
    ASSERT_TRUE(text);
    // Exactly one report for each problem: none means it was swallowed, two that the step was
    // repeated. For the autostart entry only the start of the message is fixed, and the reason
    // after the colon is left open.
    EXPECT_EQ(count_of(*text, "failed to write " + schema.string() + ": Is a directory\n"), 1u) << *text;
    EXPECT_EQ(count_of(*text, "failed to read launch at login: " + home.autostart_entry().string() + ": "), 1u)
        << *text;
    EXPECT_EQ(count_of(*text, std::string(WAYLAND_LINE) + "\n"), 1u) << *text;
    // Launch at login could not be read, so there was no change to save.
    EXPECT_FALSE(fs::exists(home.config() / "prefs.json"));
    started->end_with_zero();
}

} // namespace
} // namespace quorel_desktop_lib::testing
