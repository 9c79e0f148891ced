#pragma once
// The application's own view of the scene library: the user's folder
// ("library" in the data folder) before the shipped one. It prepares the
// user's folder at start (`init`), lists the scenes the pages and the menu
// offer (`Library::scenes`), decides which scene is shown, reads that scene's
// raw file for the scene editor (`Library::load`), and reads and writes the
// user's overrides file of a scene ("overrides/<scene>.json" in the user's
// folder). It composes nothing; the engine's library is another type.
//
// An overrides file is replaced whole through "<scene>.json.partial" and a
// rename, so that a save cut short leaves the previous file or the new one,
// never a part. An overrides file that exists but cannot be read is an error,
// never "no overrides": the page's next save would otherwise overwrite what
// the user had.
//
// Nothing here stops the program: problems are texts, in `Loaded::error`, on
// standard error or as a command's error answer.
//
// Threads: any (the pages' commands on the main thread, the library watcher
// on its own). The two locks (current scene file, scene list) are held only
// to copy, compare or replace a value, never while a file is read, and never
// together. Two threads may build the scene list at once; the later store
// wins, and both lists are whole.

#include "quorel_desktop_lib/folders.hpp"

#include "pond_settings/files.hpp"
#include "pond_settings/json.hpp"
#include "pond_settings/watch.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::framework {
class AppHandle;
} // namespace quorel_desktop_lib::framework

namespace quorel_desktop_lib::library {

using Json = pond_settings::Json;

// The shipped settings schema, copied into the user's folder for editors.
inline constexpr std::string_view SCHEMA_FILE = "settings.schema.json";
// The scene shown when the preference names no listed, visible scene.
inline constexpr std::string_view FALLBACK_SCENE = "koi-pond";

// One scene of the list. JSON form: "id", "name", "description", "art",
// "hidden", in this order.
struct SceneEntry {
    std::string id;          // the file's name without ".json"
    std::string name;        // the listed display name
    std::string description; // the file's "description" when it is a text
    bool art = false;        // the file's "kind" is "art"
    bool hidden = false;     // the file's "hidden" when it is a boolean

    [[nodiscard]] Json to_json() const;
    bool operator==(const SceneEntry&) const = default;
};

// The raw file of one scene: its resolved object, or why it was not read.
// JSON form (compact): "id", "scene" (or null), "error" (or null).
struct Loaded {
    std::string id;
    std::optional<std::string> error; // present exactly when `scene` is not
    std::optional<Json> scene;        // always an object when present

    [[nodiscard]] Json to_json() const;
    bool operator==(const Loaded&) const = default;
};

// The answer of "get_pond_settings": "scene" then "overrides".
struct PondSettings {
    std::string scene;
    Json overrides;

    [[nodiscard]] Json to_json() const;
};

// "library" in the data folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> user_root(const folders::Folders& folders);
[[nodiscard]] std::optional<std::filesystem::path> user_root(const framework::AppHandle& app);

// The shipped library of the program at `program`: the source tree's
// "library" when the program lies in the build tree, else the installed
// "share/quorel/library" beside the program's "bin" folder. None without a
// program path.
[[nodiscard]] std::optional<std::filesystem::path> bundled_root(const std::optional<std::filesystem::path>& program);
// The same for this process's program.
[[nodiscard]] std::optional<std::filesystem::path> bundled_root();

// Sends the shown scene's raw file to every page ("scene-file-changed").
using SendScene = std::function<std::expected<void, std::string>(const Loaded& loaded)>;

// The application's scene library state; one per application.
class Library {
public:
    // `user` and `bundled` in search order, each when known; the watcher
    // lives as long as the state.
    Library(std::optional<std::filesystem::path> user, std::optional<std::filesystem::path> bundled,
            std::optional<pond_settings::watch::Watcher> watcher = std::nullopt);
    // Takes over `other`'s values with fresh locks: only for handing a state
    // no other thread has seen to its owner.
    Library(Library&& other) noexcept;
    Library& operator=(Library&&) = delete;

    [[nodiscard]] const pond_settings::files::Files& files() const { return files_; }
    [[nodiscard]] bool watching() const { return watcher_.has_value(); }

    // Every scene, hidden ones included, in the listed order. Built on first
    // use and kept until `forget_scenes`; a scene file that cannot be read is
    // listed with its display name alone.
    [[nodiscard]] std::vector<SceneEntry> scenes();
    // Empties the kept list: the next `scenes` reads the folders again.
    void forget_scenes();

    // `pond_scene` when the list holds it and it is not hidden, else
    // "koi-pond" (not looked up).
    [[nodiscard]] std::string shown_scene(std::string_view pond_scene);

    // The shown scene's raw file, kept as the current scene file. A failure
    // is also written to standard error: "scene <id>: <error>".
    Loaded load(std::string_view pond_scene);
    // Loads again and, unless an equal file was current, sends it; a failed
    // send prints "failed to send scene file: <error>".
    void reload(std::string_view pond_scene, const SendScene& send);
    // The current scene file, if one was loaded.
    [[nodiscard]] std::optional<Loaded> current() const;

    // "overrides/<scene>.json" in the user's folder: "\"<scene>\" is not a
    // scene name" for a name outside the library-name rule, "no user
    // library" without the user's folder.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> overrides_file(std::string_view scene) const;

private:
    std::optional<std::filesystem::path> user_;
    pond_settings::files::Files files_;
    mutable std::mutex current_mutex_;
    std::optional<Loaded> current_;
    mutable std::mutex list_mutex_;
    std::optional<std::vector<SceneEntry>> list_;
    std::optional<pond_settings::watch::Watcher> watcher_;
};

// The start: creates "scenes" in the user's folder (with its parents; on
// failure "failed to create <user folder>: <error>" and no schema copy),
// copies the shipped "settings.schema.json" over the user's when their bytes
// differ ("failed to write <path>: <error>"), starts the watcher over the
// folders with `on_change` ("not watching the library: <error>") and makes
// the state. Every line goes to standard error.
[[nodiscard]] Library init(const std::optional<std::filesystem::path>& user,
                           const std::optional<std::filesystem::path>& bundled,
                           pond_settings::watch::Watcher::Callback on_change);

// The command bodies: a JSON answer or an error text.
//
// "list_scenes": the entries that are not hidden.
[[nodiscard]] Json list_scenes(Library& library);
// "get_scene_file": the shown scene's raw file, loaded afresh.
[[nodiscard]] Json get_scene_file(Library& library, std::string_view pond_scene);
// "get_pond_settings": the shown scene and its overrides ({} when the file
// is not there); "<path>: <error>" when it is there but cannot be read or
// parsed.
[[nodiscard]] std::expected<Json, std::string> get_pond_settings(Library& library, std::string_view pond_scene);
// "save_pond_overrides": {} deletes the overrides file, any other value
// replaces it (pretty-printed, two spaces, a final line feed). After success
// `reload_ponds` runs, before the answer (null).
[[nodiscard]] std::expected<Json, std::string> save_pond_overrides(Library& library, std::string_view scene,
                                                                   const Json& overrides,
                                                                   const std::function<void()>& reload_ponds);

// The application's: the state, the preference `pondScene`, the pages.
[[nodiscard]] std::vector<SceneEntry> scenes(const framework::AppHandle& app); // empty before the state exists
[[nodiscard]] std::string shown_scene(const framework::AppHandle& app);
Loaded load(const framework::AppHandle& app);
void reload(const framework::AppHandle& app);
[[nodiscard]] std::expected<std::filesystem::path, std::string> overrides_file(const framework::AppHandle& app,
                                                                               std::string_view scene);
// Registers the state made by `init` over the application's folders.
void init(const framework::AppHandle& app, pond_settings::watch::Watcher::Callback on_change);

// What the library watcher's refresh reaches.
struct Refresh {
    Library* library = nullptr; // null: no scene list to read again
    // Sends "pond-settings-changed" to the settings window.
    std::function<void()> settings_changed;
    // Reloads the shown scene's file (sending it when it changed).
    std::function<void()> reload;
    // The tray menu work, handed to the main thread; none without a menu.
    // `scenes` is the list read afresh.
    std::function<void(std::vector<SceneEntry> scenes)> menu;
};

// The library watcher's work once a burst of changes has settled, on the
// watcher's thread: the scene list is read again, the settings window hears
// "pond-settings-changed", the shown scene's file is reloaded, and the tray
// menu gets the new list. Nothing here waits for the main thread.
void refresh(const Refresh& refresh);
// The application's: the tray's Scene submenu is rebuilt on the main thread
// when the list it shows changed, then the menu is rendered again.
void refresh(const framework::AppHandle& app);

} // namespace quorel_desktop_lib::library
