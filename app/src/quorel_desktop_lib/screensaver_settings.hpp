#pragma once
// The desktop's own screen saver settings, opened for the page that asks for
// them: a table names, for each desktop we know by its `XDG_CURRENT_DESKTOP`
// name, the desktop entry of its screen saver (screen lock) settings; the
// entry is found in the XDG data folders and launched with GIO's desktop
// entry launcher, which runs its Exec line without a shell.
//
// An unknown desktop, or a known one whose entry is not installed, opens
// nothing; that is said only in the result, which the command passes over.
//
// Threads: the main thread (GIO's launch context).

#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::platform::linux::screensaver_settings {

struct Entry {
    std::string_view desktop; // one name of XDG_CURRENT_DESKTOP's list
    std::string_view file;    // the desktop entry's id
};

inline constexpr std::array<Entry, 5> TABLE{{
    {"GNOME", "gnome-privacy-panel.desktop"},
    {"KDE", "kcm_screenlocker.desktop"},
    {"XFCE", "xfce4-screensaver-preferences.desktop"},
    {"MATE", "mate-screensaver-preferences.desktop"},
    {"X-Cinnamon", "cinnamon-settings-screensaver.desktop"},
}};

// The entry of the first name in the colon-separated `current_desktop` that
// the table knows (names compared exactly); none when it knows none.
[[nodiscard]] std::optional<std::string_view> entry_for(std::string_view current_desktop);

// Reads an environment variable: its value, or null when it is unset.
using Environment = std::function<const char*(const char* name)>;

// The folders searched for a desktop entry, in order: "applications" in
// $XDG_DATA_HOME (else ~/.local/share), then in each of $XDG_DATA_DIRS (else
// /usr/local/share and /usr/share). A relative or empty folder is skipped.
[[nodiscard]] std::vector<std::filesystem::path> application_folders(const Environment& environment);

// The first of those folders' files named `file`, or none.
[[nodiscard]] std::optional<std::filesystem::path> find_entry(std::string_view file, const Environment& environment);

// Opens the screen saver settings of the desktop `environment` names:
// "no screen saver settings known for this desktop", "<file>: not
// installed", GIO's refusal of the entry or its launch error.
std::expected<void, std::string> open(const Environment& environment);

} // namespace quorel_desktop_lib::platform::linux::screensaver_settings
