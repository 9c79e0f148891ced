#pragma once
// Launch at login: an XDG autostart entry "com.kelvro.quorel.desktop".
//
// The entry in force is the user's, in $XDG_CONFIG_HOME/autostart, when there
// is one; it hides an entry of the same name in the autostart folder of any
// $XDG_CONFIG_DIRS folder (/etc/xdg when unset), the first of which is in
// force otherwise. Launch at login is on when an entry is in force and says
// neither "Hidden=true" nor "X-GNOME-Autostart-enabled=false".
//
// Turning it on writes the user's entry (a temporary file renamed over it);
// turning it off removes the user's entry, or, while a system entry would
// then be in force, writes one that says "Hidden=true" over it.
//
// Main thread (the start-up and the preference-change reaction); the
// functions themselves hold no state.

#include "quorel_desktop_lib/folders.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::login_item {

// The entry's file name, also the desktop file the program installs.
inline constexpr const char* ENTRY = "com.kelvro.quorel.desktop";

// The login-item service of this session: where its entries lie and which
// program they start.
class Service {
public:
    // `user` the user's autostart folder (none without a home), `system` the
    // system's, most important first; `program` the absolute path the entry
    // starts.
    Service(std::optional<std::filesystem::path> user, std::vector<std::filesystem::path> system,
            std::filesystem::path program);

    // The folders of `environment` (XDG_CONFIG_HOME, HOME, XDG_CONFIG_DIRS).
    static Service from(const folders::Environment& environment, std::filesystem::path program);

    // Whether launch at login is on; "<path>: <error>" when an entry that
    // exists cannot be read.
    [[nodiscard]] std::expected<bool, std::string> is_enabled() const;
    // Turns launch at login on or off; "<path>: <error>" on failure.
    [[nodiscard]] std::expected<void, std::string> set_enabled(bool on) const;

    const std::optional<std::filesystem::path>& user_entry() const { return user_entry_; }

private:
    std::optional<std::filesystem::path> user_entry_;
    std::vector<std::filesystem::path> system_entries_;
    std::filesystem::path program_;
};

// An entry's `Exec` value that starts `program` with no arguments: quoted,
// with the characters the desktop entry format reserves escaped.
std::string exec_value(const std::filesystem::path& program);

namespace os {

// The service of this process: its environment and its own executable.
Service service();
// `service().is_enabled()`.
[[nodiscard]] std::expected<bool, std::string> is_enabled();

} // namespace os

} // namespace quorel_desktop_lib::login_item
