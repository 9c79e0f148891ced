#pragma once
// The tray menu: the program's everyday surface, one icon in the system tray
// with one menu. The menu is a toolkit-free model (`Item` trees) that the
// toolkit's side (`View`) renders; on the desktop that is an indicator with a
// GTK menu (`indicator`, in tray_indicator.hpp).
//
// The model keeps the check marks, enabled states and texts of the items;
// `render` makes them follow the preferences, `render_status` sets the
// status line, `rebuild_scenes` refills the Scene submenu when the library's
// list changed and `show_update` adds the install item. Every change of an
// item reaches the view only when it changes something. What a chosen item
// does is `on_menu_event`.
//
// Threads: the model and its view belong to the main thread. The library
// watcher and the condition reports come from other threads: they hand their
// menu work to the main thread and never wait for it, so no lock is held
// while the main thread is awaited.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/prefs.hpp"
#include "quorel_desktop_lib/scene.hpp"
#include "quorel_desktop_lib/system.hpp"
#include "quorel_desktop_lib/tray_indicator.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorel_desktop_lib::tray {

[[nodiscard]] ItemPtr plain(std::string id, std::string text, bool enabled = true, std::string shortcut = {});
// Enabled, not checked, no shortcut.
[[nodiscard]] ItemPtr check(std::string id, std::string text);
[[nodiscard]] ItemPtr separator();
[[nodiscard]] ItemPtr submenu(std::string id, std::string text, std::vector<ItemPtr> items);
// One check item "<prefix>:<value>" per (value, text) pair, in order.
[[nodiscard]] std::vector<ItemPtr> choices(std::string_view prefix,
                                           const std::vector<std::pair<std::string_view, std::string_view>>& table);

// The plant amounts of the Plant Cover submenu.
inline constexpr std::array<double, 6> PLANT_AMOUNTS{0.3, 0.5, 0.75, 1.0, 1.25, 1.5};

// "plant-amount:" and the amount in the shortest decimal form that reads back
// to the same double, without a trailing ".0".
[[nodiscard]] std::string amount_id(double amount);
// The amount times 100, rounded half away from zero, and "%".
[[nodiscard]] std::string amount_text(double amount);
// The id of the amount item nearest to `amount` (a tie goes to the smaller).
[[nodiscard]] std::string nearest_amount_id(double amount);

// The menu's model and the handles of the items that change.
struct TrayMenu {
    std::array<ItemPtr, 3> flags;      // "pause", "water-acoustics", "sound"
    std::vector<ItemPtr> themes;       // the first group of the Theme submenu
    std::vector<ItemPtr> other_themes; // its second group
    std::vector<ItemPtr> moods;
    std::vector<ItemPtr> details;
    std::vector<ItemPtr> amounts;
    ItemPtr theme_menu;
    ItemPtr sync_time;
    ItemPtr visitors_menu;
    ItemPtr plants_original;
    ItemPtr scene_menu;
    ItemPtr status;
    ItemPtr menu; // the whole menu

    std::mutex status_mutex;
    std::string status_text; // the status text last set
    std::mutex scene_items_mutex;
    std::vector<ItemPtr> scene_items; // the scene check items now in the Scene submenu
    std::mutex shown_list_mutex;
    std::vector<library::SceneEntry> shown_list; // what the Scene submenu shows

    // Null until the toolkit's side exists; changes are then made in the
    // model alone.
    std::shared_ptr<View> view;
};

// The whole menu of 22 entries, with the Scene submenu filled from `scenes`.
[[nodiscard]] std::shared_ptr<TrayMenu> build(const std::vector<library::SceneEntry>& scenes);

// Appends the visible scenes of `scenes` to `submenu` (under "Dynamic" and
// "Art" when both kinds are there), a separator and "More scenes coming
// soon"; the scene check items appended.
std::vector<ItemPtr> fill_scene_menu(TrayMenu& menu, Item& submenu, const std::vector<library::SceneEntry>& scenes);

// Check marks and enabled states after `prefs`, with `shown` the shown scene
// and `scenes` the library's list. Main thread.
void render(TrayMenu& menu, const prefs::Prefs& prefs, std::string_view shown,
            const std::vector<library::SceneEntry>& scenes);

// The status line for the preferences, the decision made from them and the
// application's conditions, and the shown scene.
[[nodiscard]] std::string status_text(const prefs::Prefs& prefs, const scene::Scene& decision, std::string_view shown,
                                      const std::vector<library::SceneEntry>& scenes);
// Sets the status line to `text` unless it already says so. Main thread.
void set_status(TrayMenu& menu, const std::string& text);

// Puts "Restart to Update to <version>" and a separator above the status
// line, once. Main thread.
void show_update(TrayMenu& menu, std::string_view version);

// Refills the Scene submenu with `scenes` unless it shows that list already;
// whether it did. Main thread.
bool rebuild_scenes(TrayMenu& menu, const std::vector<library::SceneEntry>& scenes);

// The next plant layout after `previous` for the real-time clock reading
// `since_epoch` (nanoseconds, taken modulo 2^64; none before the epoch): 1 …
// 2,147,483,647 and never `previous`.
[[nodiscard]] std::uint32_t shuffle_seed(std::uint32_t previous, std::optional<std::uint64_t> since_epoch);
// The real-time clock in nanoseconds since the epoch; none before it.
[[nodiscard]] std::optional<std::uint64_t> clock_nanoseconds();
// The local minute of the day, with its fraction.
[[nodiscard]] double local_minute();

// What the menu's commands reach.
struct Services {
    prefs::PrefsState* prefs = nullptr;
    std::optional<std::filesystem::path> prefs_file;
    prefs::Reaction prefs_changed;
    // The scene library; null before it exists.
    library::Library* library = nullptr;
    // The application's conditions, for the pause decision.
    std::function<system::Conditions()> conditions;
    // The menu; null before it exists (then nothing is rendered).
    std::shared_ptr<TrayMenu> menu;
    std::function<void()> quit;
    std::function<void()> start_screensaver;
    // The visitor request of `code` to the ponds (2 ball, 3 goose, 5 clear).
    std::function<void(int code)> visitor;
    std::function<std::expected<void, std::string>()> install_update;
    std::function<void(std::string_view section)> open_settings;
    std::function<std::optional<std::uint64_t>()> clock = clock_nanoseconds;
    std::function<double()> minute = local_minute;
};

// Handles the choice of the item `id`, then renders the menu. Main thread.
void on_menu_event(const Services& services, std::string_view id);
// Follows (`on`) or stops following the sync "auto" or "system"; stopping
// freezes the theme at what the pond shows now. Main thread.
void set_sync(const Services& services, std::string_view sync, bool on);
// `render` of the services' menu with the current preferences.
void render(const Services& services);

// The tray icons of this program: the source tree's in a build-tree run,
// else the installed ones; none when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> icon_folder();

// What the application's menu reaches above the services: the program's end
// and the ponds. The program registers it as managed state (the start-up's
// `run::link_services`); without it Quit and the visitor items do nothing.
struct Links {
    std::function<void(const framework::AppHandle&)> quit;
    // The visitor request of `code` to the ponds (main thread).
    std::function<void(std::uint8_t code)> visitor_on_main;
};

// The application's: the services, and the menu as managed state.
[[nodiscard]] Services services_of(const framework::AppHandle& app);
// Builds the menu and its icon and manages the menu; the build's failure.
std::expected<void, std::string> create(const framework::AppHandle& app, const prefs::Prefs& prefs,
                                        std::chrono::milliseconds grace = std::chrono::milliseconds(30'000));
void render(const framework::AppHandle& app, const prefs::Prefs& prefs);
// From any thread: the status line is set on the main thread.
void render_status(const framework::AppHandle& app);
void show_update(const framework::AppHandle& app, std::string_view version);
void on_menu_event(const framework::AppHandle& app, std::string_view id);
void set_sync(const framework::AppHandle& app, std::string_view sync, bool on);

} // namespace quorel_desktop_lib::tray
