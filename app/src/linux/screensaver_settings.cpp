/*
 * Opens the current desktop's own screen saver settings by launching the desktop entry that
 * belongs to it. The desktop's name is matched against TABLE, the entry file found there is
 * searched for in the XDG application folders, and GIO launches the first match. Variables are
 * read through the environment callable that is passed in, and a step that finds nothing or fails
 * ends the chain with a text for the caller.
 */
#include "quorel_desktop_lib/screensaver_settings.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <ranges>
#include <system_error>

namespace quorel_desktop_lib::platform::linux::screensaver_settings {

namespace fs = std::filesystem;

namespace {

// An absolute folder from a variable's text, or none.
std::optional<fs::path> absolute(std::string_view text) {
    // The empty test must come first, since front() needs a character. A relative path gives none,
    // which callers treat like an unset variable.
    if (text.empty() || text.front() != '/') return std::nullopt;
    return fs::path(text);
}

} // namespace

// The desktop's list decides the order, not TABLE: for "A:B" with rows for both, A's file wins
// even if B's row stands earlier. Names must match exactly, case included.
std::optional<std::string_view> entry_for(std::string_view current_desktop) {
    for (const auto name : current_desktop | std::views::split(':')) {
        const std::string_view desktop(name.begin(), name.end());
        for (const Entry& entry : TABLE) {
            if (entry.desktop == desktop) return entry.file;
        }
    }
    return std::nullopt;
}

std::vector<fs::path> application_folders(const Environment& environment) {
    std::vector<fs::path> folders;
    const char* data_home = environment("XDG_DATA_HOME");
    if (std::optional<fs::path> home = absolute(data_home != nullptr ? data_home : "")) {
        folders.push_back(*home / "applications");
    } else if (const char* user = environment("HOME"); user != nullptr && user[0] != '\0') {
        folders.push_back(fs::path(user) / ".local" / "share" / "applications");
    }
    const char* data_dirs = environment("XDG_DATA_DIRS");
    // Unset and empty both mean the default pair. Empty parts, as in "/a::/b", are dropped by
    // absolute().
    const std::string_view list = data_dirs != nullptr && data_dirs[0] != '\0' ? data_dirs : "/usr/local/share:/usr/share";
    for (const auto part : list | std::views::split(':')) {
        if (std::optional<fs::path> folder = absolute(std::string_view(part.begin(), part.end()))) {
            folders.push_back(*folder / "applications");
        }
    }
    return folders;
}

std::optional<fs::path> find_entry(std::string_view file, const Environment& environment) {
    for (const fs::path& folder : application_folders(environment)) {
        const fs::path candidate = folder / file;
        // With an error code, a folder that cannot be read counts as a miss and the search goes on
        // instead of throwing.
        std::error_code error;
        if (fs::is_regular_file(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::expected<void, std::string> open(const Environment& environment) {
    const char* current = environment("XDG_CURRENT_DESKTOP");
    const std::optional<std::string_view> file = entry_for(current != nullptr ? current : "");
    if (!file) return std::unexpected(std::string("no screen saver settings known for this desktop"));
    const std::optional<fs::path> path = find_entry(*file, environment);
    if (!path) return std::unexpected(std::string(*file) + ": not installed");
    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path->c_str());
    if (info == nullptr) return std::unexpected(path->string() + ": not a desktop entry that can be launched");
    GError* error = nullptr;
    const bool launched = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
    g_object_unref(info);
    if (!launched) {
        // The message is copied before g_clear_error frees it.
        std::string text = path->string() + ": " + (error != nullptr ? error->message : "cannot be launched");
        g_clear_error(&error);
        return std::unexpected(std::move(text));
    }
    return {};
}

} // namespace quorel_desktop_lib::platform::linux::screensaver_settings
