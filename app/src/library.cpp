/*
 * Serves scenes and their override files from a user folder and a bundled folder. At the start the
 * user folder is prepared, its schema copy refreshed and a watcher started, and the resulting
 * Library is shared by the command bodies and the application wrappers. A load turns the asked
 * scene into one that may be shown, resolves it and keeps the outcome as current, which a reload
 * compares with to decide whether to send. The scene list is built on first use and kept until it
 * is forgotten, so a change on disk reaches it only after that. List and current scene have a
 * mutex each, and no file is read while either is held.
 */
#include "quorel_desktop_lib/library.hpp"

#include "quorel_desktop_lib/events.hpp"
#include "quorel_desktop_lib/file_write.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/prefs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::library {

namespace fs = std::filesystem;

namespace {

// Folder names beneath a library root. Scenes are looked up through the roots together, while the
// overrides path is built from the user's root alone.
constexpr std::string_view SCENES = "scenes";
constexpr std::string_view OVERRIDES = "overrides";

std::string errno_text(int error) { return std::generic_category().message(error); }

std::unexpected<std::string> failed(const fs::path& path, int error) {
    return std::unexpected(path.string() + ": " + errno_text(error));
}

void print(const std::string& line) { std::fputs((line + "\n").c_str(), stderr); }

// The whole file, or the error number of the failure.
std::expected<std::string, int> read_bytes(const fs::path& file) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; a regular file
    // reads the same with it.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::unexpected(errno);
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        // A signal came before any byte was read, so the same read is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            // Saved first, because close may overwrite errno.
            const int error = errno;
            ::close(descriptor);
            return std::unexpected(error);
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return bytes;
}


// The entry of listed scene `stem`: the display name from the listing, the
// rest from the resolved file when it resolves.
SceneEntry entry_of(const pond_settings::files::Files& files, const pond_settings::files::Listed& listed) {
    // These defaults also stand for a scene that does not resolve: it stays listed and not hidden,
    // so it can still be chosen and its load then reports the error. A key of the wrong type is
    // passed over in the same way, so "hidden": "yes" leaves hidden false.
    SceneEntry entry{.id = listed.stem, .name = listed.name, .description = {}, .art = false, .hidden = false};
    const std::expected<Json, std::string> scene = files.resolve_named(SCENES, listed.stem, "a scene");
    if (!scene) return entry;
    if (const auto kind = scene->find("kind"); kind != scene->end() && kind->is_string())
        entry.art = kind->get_ref<const std::string&>() == "art";
    if (const auto hidden = scene->find("hidden"); hidden != scene->end() && hidden->is_boolean())
        entry.hidden = hidden->get<bool>();
    if (const auto description = scene->find("description"); description != scene->end() && description->is_string())
        entry.description = description->get_ref<const std::string&>();
    return entry;
}

// The JSON writer's text of a failure, without the library's tag.
std::string writer_message(const std::exception& e) {
    std::string_view problem = e.what();
    // With "[tag] text" the "] " is found at 4, so 6 characters go and "text" is left. A message
    // that does not start with a bracket is kept whole.
    if (const std::size_t close = problem.find("] "); problem.starts_with('[') && close != problem.npos)
        problem.remove_prefix(close + 2);
    return std::string(problem);
}

// The user's folder comes before the bundled one. An absent folder is left out, so the result may
// be empty.
std::vector<fs::path> roots_of(const std::optional<fs::path>& user, const std::optional<fs::path>& bundled) {
    std::vector<fs::path> roots;
    if (user) roots.push_back(*user);
    if (bundled) roots.push_back(*bundled);
    return roots;
}

} // namespace

// --- the records ------------------------------------------------------------

Json SceneEntry::to_json() const {
    Json value = Json::object();
    value["id"] = id;
    value["name"] = name;
    value["description"] = description;
    value["art"] = art;
    value["hidden"] = hidden;
    return value;
}

// All three keys are written every time, with null for an absent scene or error, so a reader need
// not test whether a key exists.
Json Loaded::to_json() const {
    Json value = Json::object();
    value["id"] = id;
    value["scene"] = scene ? *scene : Json(nullptr);
    value["error"] = error ? Json(*error) : Json(nullptr);
    return value;
}

Json PondSettings::to_json() const {
    Json value = Json::object();
    value["scene"] = scene;
    value["overrides"] = overrides;
    return value;
}

// --- the folders ------------------------------------------------------------

std::optional<fs::path> user_root(const folders::Folders& folders) {
    // Without a data folder there is no user library: nothing is prepared at the start, and asking
    // for an overrides file fails.
    if (!folders.data) return std::nullopt;
    return *folders.data / "library";
}

std::optional<fs::path> user_root(const framework::AppHandle& app) { return user_root(app.folders()); }

std::optional<fs::path> bundled_root(const std::optional<fs::path>& program) {
    if (!program || !program->has_parent_path()) return std::nullopt;
    // A program inside the build tree runs from there: the library is the
    // source tree's.
    const fs::path inside = program->lexically_normal().lexically_relative(fs::path(QUOREL_BUILD_TREE));
    // For a build tree /b, the program /b/app/x gives "app/x" and so the source library, while
    // /usr/bin/x gives "../usr/bin/x" and falls through to the path relative to the program's
    // folder. The result is empty when no relative path can be formed, which also falls through.
    if (!inside.empty() && *inside.begin() != "..") return fs::path(QUOREL_SOURCE_LIBRARY);
    return (program->parent_path() / QUOREL_LIBRARY_FROM_BIN).lexically_normal();
}

std::optional<fs::path> bundled_root() {
    std::error_code error;
    // On Linux this link names the running executable, whatever the working directory or argv[0]
    // say.
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    return bundled_root(program);
}

// --- the state --------------------------------------------------------------

Library::Library(std::optional<fs::path> user, std::optional<fs::path> bundled,
                 std::optional<pond_settings::watch::Watcher> watcher)
    : user_(user), files_{roots_of(user, bundled)}, watcher_(std::move(watcher)) {}

// A mutex cannot be moved, so the new object starts with two fresh ones. No lock is taken on the
// source, so no other thread may be using it during the move.
Library::Library(Library&& other) noexcept
    : user_(std::move(other.user_)), files_(std::move(other.files_)), current_(std::move(other.current_)),
      list_(std::move(other.list_)), watcher_(std::move(other.watcher_)) {}

std::vector<SceneEntry> Library::scenes() {
    {
        const std::lock_guard lock(list_mutex_);
        if (list_) return *list_;
    }
    // Built without the lock, so that slow file reads do not hold up other callers. Two threads
    // that both find no list each build one, and the later store stays.
    std::vector<SceneEntry> built;
    for (const pond_settings::files::Listed& listed : files_.list(SCENES)) built.push_back(entry_of(files_, listed));
    const std::lock_guard lock(list_mutex_);
    list_ = built;
    return built;
}

void Library::forget_scenes() {
    const std::lock_guard lock(list_mutex_);
    list_.reset();
}

// An id that is unknown or hidden gives the fallback scene. The fallback itself is not looked up
// in the list, so a later load of it can still fail.
std::string Library::shown_scene(std::string_view pond_scene) {
    const std::vector<SceneEntry> list = scenes();
    const bool shown = std::ranges::any_of(list, [&](const SceneEntry& entry) {
        return entry.id == pond_scene && !entry.hidden;
    });
    return std::string(shown ? pond_scene : FALLBACK_SCENE);
}

// A failure is part of the result rather than a separate return: exactly one of scene and error is
// set, and the id is that of the scene really tried, which may differ from the one asked for.
// Either outcome becomes the current one.
Loaded Library::load(std::string_view pond_scene) {
    Loaded loaded{.id = shown_scene(pond_scene), .error = std::nullopt, .scene = std::nullopt};
    std::expected<Json, std::string> scene = files_.resolve_named(SCENES, loaded.id, "a scene");
    if (scene) {
        loaded.scene = std::move(*scene);
    } else {
        // Printed before the next statement moves the text away.
        print("scene " + loaded.id + ": " + scene.error());
        loaded.error = std::move(scene.error());
    }
    const std::lock_guard lock(current_mutex_);
    current_ = loaded;
    return loaded;
}

void Library::reload(std::string_view pond_scene, const SendScene& send) {
    // Must be read before the load, which overwrites the current scene; afterwards the comparison
    // would find the new result equal to itself.
    const std::optional<Loaded> previous = current();
    const Loaded loaded = load(pond_scene);
    // With nothing loaded before, the result is sent even when it is a failure. A failure equal to
    // the previous one is not sent again.
    if (previous && *previous == loaded) return;
    if (const std::expected<void, std::string> sent = send(loaded); !sent)
        print("failed to send scene file: " + sent.error());
}

std::optional<Loaded> Library::current() const {
    const std::lock_guard lock(current_mutex_);
    return current_;
}

std::expected<fs::path, std::string> Library::overrides_file(std::string_view scene) const {
    // Checked before the name becomes part of a path. A name "pond" ends as overrides/pond.json
    // beneath the user's root; whether that file or its folder exists is not looked at here.
    if (!pond_settings::files::is_library_name(scene))
        return std::unexpected("\"" + std::string(scene) + "\" is not a scene name");
    if (!user_) return std::unexpected(std::string("no user library"));
    return *user_ / OVERRIDES / (std::string(scene) + ".json");
}

// --- the start --------------------------------------------------------------

Library init(const std::optional<fs::path>& user, const std::optional<fs::path>& bundled,
             pond_settings::watch::Watcher::Callback on_change) {
    // Stays false when there is no user folder or its scenes folder cannot be made. The schema
    // copy is then skipped, but the start goes on.
    bool prepared = false;
    if (user) {
        std::error_code error;
        fs::create_directories(*user / SCENES, error);
        if (error) {
            print("failed to create " + user->string() + ": " + error.message());
        } else {
            prepared = true;
        }
    }
    if (prepared && bundled) {
        const std::expected<std::string, int> shipped = read_bytes(*bundled / SCHEMA_FILE);
        const fs::path copy = *user / SCHEMA_FILE;
        // If the bundled schema cannot be read, the user's copy is left as it is.
        if (shipped) {
            const std::expected<std::string, int> present = read_bytes(copy);
            // A missing or unreadable copy counts as different. An identical one is not rewritten,
            // so an ordinary start leaves the file untouched.
            if (!present || *present != *shipped) {
                // Whole or not at all: an editor may open the copy at any
                // moment, and a start cut short must not leave half of it.
                if (const int error = file_write::replace(copy, *shipped, file_write::Durability::None); error != 0)
                    print("failed to write " + copy.string() + ": " + errno_text(error));
            }
        }
    }
    std::optional<pond_settings::watch::Watcher> watcher;
    std::expected<pond_settings::watch::Watcher, std::string> started =
        pond_settings::watch::Watcher::start(roots_of(user, bundled), std::move(on_change));
    // Watching is optional: when it cannot start, the Library is made without a watcher and still
    // reads its files on request.
    if (started) {
        watcher = std::move(*started);
    } else {
        print("not watching the library: " + started.error());
    }
    return Library(user, bundled, std::move(watcher));
}

// --- the command bodies -----------------------------------------------------

Json list_scenes(Library& library) {
    Json list = Json::array();
    // Hidden scenes are dropped only here; the Library's own list keeps them, because choosing the
    // shown scene needs their flag.
    for (const SceneEntry& entry : library.scenes())
        if (!entry.hidden) list.push_back(entry.to_json());
    return list;
}

// This is more than a read: the loaded scene becomes the current one, against which the next
// reload compares.
Json get_scene_file(Library& library, std::string_view pond_scene) { return library.load(pond_scene).to_json(); }

std::expected<Json, std::string> get_pond_settings(Library& library, std::string_view pond_scene) {
    // The overrides belong to the scene the load settled on. Asking for an unknown scene therefore
    // returns the fallback's id together with the fallback's overrides.
    std::string id = library.load(pond_scene).id;
    const std::expected<fs::path, std::string> file = library.overrides_file(id);
    if (!file) return std::unexpected(file.error());
    // Only a file that is not there means "no overrides"; one that is there
    // but cannot be read is the user's all the same.
    struct stat info {};
    Json overrides = Json::object();
    // Any other stat failure, such as EACCES, is not taken for an absent file but left to the read
    // below.
    if (::stat(file->c_str(), &info) != 0 && errno == ENOENT) {
        return PondSettings{.scene = std::move(id), .overrides = std::move(overrides)}.to_json();
    }
    std::expected<Json, std::string> read = pond_settings::files::read_json(*file, file->string());
    if (!read) return std::unexpected(read.error());
    return PondSettings{.scene = std::move(id), .overrides = std::move(*read)}.to_json();
}

std::expected<Json, std::string> save_pond_overrides(Library& library, std::string_view scene, const Json& overrides,
                                                     const std::function<void()>& reload_ponds) {
    const std::expected<fs::path, std::string> file = library.overrides_file(scene);
    if (!file) return std::unexpected(file.error());
    // An empty object means "no overrides" and removes the file, which reads back as an empty
    // object again. This path does not ask whether the library has the scene, so overrides left by
    // a scene since removed can still be cleared.
    if (overrides.is_object() && overrides.empty()) {
        struct stat info {};
        // A file that is already absent counts as removed, also when it disappears between the
        // stat and the unlink.
        if (::stat(file->c_str(), &info) == 0 && ::unlink(file->c_str()) != 0 && errno != ENOENT)
            return failed(*file, errno);
    } else {
        // What is written must compose: an object, no deeper than a library
        // file may be, for a scene the library has.
        if (!overrides.is_object()) return std::unexpected(file->string() + ": overrides must be a JSON object");
        if (!library.files().has(SCENES, scene))
            return std::unexpected(std::string(SCENES) + "/" + std::string(scene) +
                                   ".json: no such file in the library folders");
        std::string text;
        try {
            // The dump throws on a string that is not valid UTF-8; that becomes an error return
            // before anything on disk is touched.
            text = overrides.dump(2);
        } catch (const std::exception& e) {
            return std::unexpected(writer_message(e));
        }
        // Depth is measured on the text about to be written, against the limit named in the files
        // module, so nothing deeper is stored.
        if (pond_settings::files::too_deep_at(text))
            return std::unexpected(file->string() + ": nested more than " +
                                   std::to_string(pond_settings::files::max_nesting) + " deep");
        text += '\n';
        if (!file->has_parent_path()) return std::unexpected(std::string("no overrides folder"));
        const fs::path folder = file->parent_path();
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) return std::unexpected(folder.string() + ": " + error.message());
        // The text goes to a neighbour first, such as pond.json.partial, and the rename then
        // replaces the real file in one step. Being in the same folder keeps both on one
        // filesystem, which rename needs, and a failed write leaves the old overrides in place.
        fs::path partial = *file;
        partial += ".partial";
        if (const int failure = file_write::write_bytes(partial, text, true); failure != 0) return failed(partial, failure);
        if (::rename(partial.c_str(), file->c_str()) != 0) return failed(*file, errno);
    }
    // Reached only after the removal or the rename has succeeded, so the ponds read the new state.
    // An empty function is allowed and skipped.
    if (reload_ponds) reload_ponds();
    return Json(nullptr);
}

// --- the application's ------------------------------------------------------

std::vector<SceneEntry> scenes(const framework::AppHandle& app) {
    Library* library = app.try_state<Library>();
    // An application that has no Library in its state gets an empty list.
    return library != nullptr ? library->scenes() : std::vector<SceneEntry>{};
}

std::string shown_scene(const framework::AppHandle& app) {
    return app.state<Library>().shown_scene(prefs::get(app).pond_scene);
}

Loaded load(const framework::AppHandle& app) { return app.state<Library>().load(prefs::get(app).pond_scene); }

void reload(const framework::AppHandle& app) {
    // Capturing the application by reference is enough because the Library calls this before its
    // reload returns and does not keep it.
    app.state<Library>().reload(prefs::get(app).pond_scene, [&app](const Loaded& loaded) {
        return events::emit_all(app, events::SCENE_FILE_CHANGED, loaded.to_json());
    });
}

std::expected<fs::path, std::string> overrides_file(const framework::AppHandle& app, std::string_view scene) {
    return app.state<Library>().overrides_file(scene);
}

void init(const framework::AppHandle& app, pond_settings::watch::Watcher::Callback on_change) {
    // Puts the Library into the application's state, where the wrappers above look for it, so this
    // belongs before their first use.
    app.manage(init(user_root(app), bundled_root(), std::move(on_change)));
}

} // namespace quorel_desktop_lib::library
