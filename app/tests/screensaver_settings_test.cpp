/*
 * Checks how the desktop's name leads to its screensaver settings entry and how that entry is
 * launched. The name list picks a desktop file, the environment gives the folders to search, and
 * the last test sends the real command through the bridge to start a stub program. Environments
 * are maps and files live in a temporary folder, so the result does not depend on the desktop the
 * tests run on.
 */
#include "quorel_desktop_lib/screensaver_settings.hpp"

#include "quorel_desktop_lib/bridge.hpp"

#include "linux/support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace quorel_desktop_lib::platform::linux::screensaver_settings {
namespace {

namespace fs = std::filesystem;

// An environment of the test's own, read by name.
Environment environment_of(const std::map<std::string, std::string>& values) {
    // The map is captured by value because the returned function outlives the argument. The
    // pointers it hands out point into that copy, so they last only as long as the function
    // object. An unset name gives null, which differs from a name set to "".
    return [values](const char* name) -> const char* {
        const auto found = values.find(name);
        return found == values.end() ? nullptr : found->second.c_str();
    };
}

TEST(ScreensaverSettings, TheFirstKnownDesktopOfTheListNamesTheEntry) {
    for (const Entry& entry : TABLE) {
        EXPECT_EQ(entry_for(entry.desktop), entry.file) << entry.desktop;
        EXPECT_TRUE(entry.file.ends_with(".desktop")) << entry.file;
    }
    // The leftmost known name wins: "Unknown:KDE:GNOME" skips the first part and takes KDE, not
    // GNOME. Names are case-sensitive, so "gnome" matches nothing.
    const std::pair<std::string, std::optional<std::string_view>> cases[] = {
        {"ubuntu:GNOME", "gnome-privacy-panel.desktop"},
        {"Unknown:KDE:GNOME", "kcm_screenlocker.desktop"},
        {"gnome", std::nullopt},
        {"X-Cinnamon", "cinnamon-settings-screensaver.desktop"},
        {"", std::nullopt},
        {":", std::nullopt},
        {"Sway", std::nullopt},
    };
    for (const auto& [desktop, file] : cases) EXPECT_EQ(entry_for(desktop), file) << desktop;
}

TEST(ScreensaverSettings, EntriesAreSearchedInTheDataFoldersInOrder) {
    EXPECT_EQ(application_folders(environment_of({{"HOME", "/home/u"}})),
              (std::vector<fs::path>{"/home/u/.local/share/applications", "/usr/local/share/applications",
                                     "/usr/share/applications"}));
    // Empty and relative parts are dropped: of the four parts in "/a:relative::/b" two remain, in
    // their order, after the user's own folder.
    EXPECT_EQ(application_folders(environment_of(
                  {{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/data"}, {"XDG_DATA_DIRS", "/a:relative::/b"}})),
              (std::vector<fs::path>{"/data/applications", "/a/applications", "/b/applications"}));
    // With a relative data home and no HOME there is no user folder at all, rather than one
    // relative to the working directory.
    EXPECT_EQ(application_folders(environment_of({{"XDG_DATA_HOME", "relative"}, {"XDG_DATA_DIRS", "/a"}})),
              (std::vector<fs::path>{"/a/applications"}));
}

// Waits until `path` holds at least one line; the lines it holds then.
int lines_after_wait(const fs::path& path) {
    // A steady clock, so that a change of the system time neither cuts the wait short nor prolongs
    // it.
    const auto deadline = std::chrono::steady_clock::now() + testing::patience;
    while (std::chrono::steady_clock::now() < deadline) {
        // The launched program runs on its own, so the file may not exist yet or may still be
        // empty.
        if (const std::optional<std::string> text = testing::read_text(path.string()); text && !text->empty()) {
            return static_cast<int>(std::ranges::count(*text, '\n'));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A launch that never happens ends here after the patience time, and the caller's expected
    // count of 1 fails.
    return 0;
}

TEST(ScreensaverSettings, TheCommandLaunchesTheDesktopsEntryOnce) {
    testing::TempFolder temporary;
    const fs::path root(temporary.path());
    const fs::path applications = root / "share" / "applications";
    fs::create_directories(applications);
    const fs::path marker = root / "ran";
    const fs::path stub = root / "stub";
    // The stub appends one line per run, so the line count is the number of launches. The unnamed
    // stream closes at the end of this statement, so the script is complete before anything starts
    // it.
    std::ofstream(stub) << "#!/bin/sh\necho ran >> '" << marker.string() << "'\n";
    ::chmod(stub.c_str(), 0700);
    // Just this one entry is installed; that is why MATE, though known, must report "not
    // installed" below.
    std::ofstream(applications / "xfce4-screensaver-preferences.desktop")
        << "[Desktop Entry]\nType=Application\nName=Screensaver\nExec=" << stub.string() << "\n";

    const auto open_with = [&](const std::string& desktop) {
        // The data home names a folder that is never created, and the only other folder is the
        // temporary one, so entries installed on the machine cannot be found.
        const Environment environment =
            environment_of({{"XDG_CURRENT_DESKTOP", desktop}, {"XDG_DATA_HOME", (root / "none").string()},
                            {"XDG_DATA_DIRS", (root / "share").string()}});
        // The outer optional stays empty if the command never reaches the callback, which the last
        // line turns into the error "not called".
        std::optional<std::expected<void, std::string>> opened;
        commands::Services services;
        bridge::Reach reach;
        reach.open_screensaver_settings = [&] { opened = open(environment); };
        bridge::add_bodies(services, std::move(reach));
        std::vector<commands::Result> replies;
        framework::Invoke request{
            .command = "open_screensaver_settings", .arguments = commands::Json::object(), .window = "settings", .reply = {}};
        request.reply = [&replies](commands::Result result) { replies.push_back(std::move(result)); };
        EXPECT_TRUE(commands::invoke(services, request));
        // Exactly one reply, and it is null even for the calls whose opening fails; the error is
        // seen only through opened.
        EXPECT_EQ(replies, std::vector<commands::Result>{commands::Json(nullptr)});
        return opened.value_or(std::unexpected(std::string("not called")));
    };

    EXPECT_EQ(open_with("Unknown:Other"), std::unexpected(std::string("no screen saver settings known for this desktop")));
    EXPECT_EQ(open_with("MATE"), std::unexpected(std::string("mate-screensaver-preferences.desktop: not installed")));
    // Neither failed attempt may have started the stub, or the count of 1 at the end would mean
    // nothing.
    EXPECT_FALSE(fs::exists(marker));

    const std::expected<void, std::string> launched = open_with("XFCE");
    ASSERT_TRUE(launched) << launched.error();
    EXPECT_EQ(lines_after_wait(marker), 1);
}

} // namespace
} // namespace quorel_desktop_lib::platform::linux::screensaver_settings
