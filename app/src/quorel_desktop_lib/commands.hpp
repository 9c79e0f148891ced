#pragma once
// The pages' commands: the table of the 19 commands, the reading of their
// arguments, where each runs, and the bodies of the preference, scene-library
// and update commands. The pages' transport hands each call to
// `run::invoke_handler`, which dispatches it here with the application's
// services.
//
// A name that is not in the table, exactly and in the same case, is not
// handled: no reply. A handled call gets exactly one reply, a JSON value
// (null when there is nothing to return) or an error text; an argument that
// cannot be read fails before the body runs with "invalid args `<key>` for
// command `<name>`: <reason>". The preference commands always answer null:
// the pages learn the result from "prefs-changed".
//
// Does not: look at the calling window, log, or open dialogs; the pages
// decide what a failed call means.
//
// Threads: `invoke` on the main thread. The main-thread commands run and
// reply inside the call; the pool commands are handed to the pool and reply
// from one of its threads.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/library.hpp"
#include "quorel_desktop_lib/pool.hpp"
#include "quorel_desktop_lib/prefs.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quorel_desktop_lib::commands {

using Json = nlohmann::ordered_json;
using Result = std::expected<Json, std::string>;

// Where a command runs from start to reply.
enum class Runs : std::uint8_t {
    Main,
    Pool,
};

struct Command {
    std::string_view name;
    Runs runs;
};

inline constexpr std::array<Command, 19> TABLE{{
    {"get_prefs", Runs::Main},
    {"update_prefs", Runs::Main},
    {"set_pond_rain", Runs::Main},
    {"set_theme_sync", Runs::Main},
    {"list_scenes", Runs::Main},
    {"get_scene_file", Runs::Main},
    {"get_pond_settings", Runs::Main},
    {"save_pond_overrides", Runs::Main},
    {"pond_preview_family", Runs::Main},
    {"pond_visitor", Runs::Main},
    {"get_displays", Runs::Pool},
    {"start_screensaver", Runs::Main},
    {"open_screensaver_settings", Runs::Main},
    {"open_support", Runs::Main},
    {"show_welcome", Runs::Main},
    {"get_update", Runs::Main},
    {"check_for_update", Runs::Pool},
    {"install_update", Runs::Main},
    {"get_distribution", Runs::Main},
}};

// The table's entry named exactly `name`, or null.
[[nodiscard]] const Command* find(std::string_view name);

// "invalid args `<key>` for command `<command>`: <reason>"
[[nodiscard]] std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// The argument `key` of `call`: any JSON value, a boolean or a text. The
// failures are the whole argument errors: a byte payload ("command <name>
// expected a value for key <key> but the IPC call used a bytes payload"), a
// missing key ("command <name> missing required key <key>") or a value of
// another type (the JSON reader's "invalid type: …").
[[nodiscard]] std::expected<Json, std::string> value_argument(const framework::Invoke& call, std::string_view key);
[[nodiscard]] std::expected<bool, std::string> bool_argument(const framework::Invoke& call, std::string_view key);
[[nodiscard]] std::expected<std::string, std::string> text_argument(const framework::Invoke& call,
                                                                    std::string_view key);

// A command body of another module: reads its own arguments from the call
// and answers.
using Body = std::function<Result(const framework::Invoke& call)>;

// What the commands reach.
struct Services {
    // The preferences, their file (none: not saved) and the preference-change
    // reaction, run after a change has been saved.
    prefs::PrefsState* prefs = nullptr;
    std::optional<std::filesystem::path> prefs_file;
    prefs::Reaction prefs_changed;
    // The scene library; null before it exists (the scene list is empty
    // then, and the other library commands fail with "no scene library").
    library::Library* library = nullptr;
    // Main-thread work after an overrides save: every pond reloads its scene.
    std::function<void()> reload_ponds;
    // The version of a downloaded update that waits to be installed, and
    // installing it.
    std::function<std::optional<std::string>()> ready_version;
    std::function<std::expected<void, std::string>()> install_update;
    // The bodies of the other commands of the table, by name. A name without
    // one answers "<name>: not supported".
    std::map<std::string, Body, std::less<>> bodies;
    // Hands a task to the pool; false when the pool has stopped.
    std::function<bool(pool::Pool::Task)> spawn;
};

// "update_prefs": the current record's JSON form with the members of
// `changes` that name a preference put in place (whole values; nothing when
// `changes` is not an object), read back and sanitized; a member of the wrong
// type changes nothing at all. Follows the change rule. Whether the record
// changed.
bool update_prefs(prefs::PrefsState& state, const std::optional<std::filesystem::path>& file, const Json& changes,
                  const prefs::Reaction& react);

// Handles `call` when its name is in the table (taking over its reply
// channel) and says whether it did.
bool invoke(const Services& services, framework::Invoke& call);

// What the application's commands reach above the services: the ponds, the
// reactions and the pond bridge. The program registers it as managed state
// (the start-up's `run::link_services`); without it no pond reloads, a saved
// change reaches nothing further, and the pond bridge's commands answer
// "<name>: not supported".
struct Links {
    // Every pond reloads its scene (main thread).
    std::function<void()> reload_ponds_on_main;
    // The application's reaction to a saved change of the preferences.
    std::function<void(const framework::AppHandle&, const prefs::Prefs& old, const prefs::Prefs& new_)>
        prefs_changed;
    // Adds the pond bridge's command bodies.
    std::function<void(const framework::AppHandle&, Services&)> add_bodies;
};

// The application's services.
[[nodiscard]] Services services_of(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::commands
