#pragma once
// The user's preferences: one record of 26 values (`Prefs`), held for the
// whole run in `PrefsState` and kept on disk as "prefs.json" in the config
// folder.
//
// The file is read once, at start (`load`): a missing, unreadable or rejected
// file gives the defaults, silently, and is left as it is; nothing is written
// at start. After that the record changes only through the change rule
// (`change`): the record is changed under the lock, and only when it then
// differs is its saving handed to the state's saving thread and the change
// reaction run, both without the lock. The saving thread writes the newest
// record (changes that come while a save runs are written together once it
// ends); `PrefsState::wait_saved` waits for the last save, as the program
// does when it quits. A save replaces the file whole, so keys of the file
// that name no field are gone after it.
//
// Reading is strict about form and lenient about content: malformed JSON or a
// value of the wrong type rejects the whole file, while a value of the right
// type outside its valid set passes the readers and is reset on its own by
// `Prefs::sanitized`.
//
// Does not: know whether the scene exists or the hidden displays are present,
// watch the file, or act on a change (the reaction passed to `change` does).
//
// Threads: `Prefs` is a plain value. `PrefsState` may be read from any thread
// (`get`); changes run on the main thread, and the file is written on the
// state's own saving thread, never on the caller's. Its lock is held only to
// copy, change and compare the record, never while the file is written or the
// reaction runs.

#include "pond_settings/json.hpp"

#include "quorel_desktop_lib/folders.hpp"
#include "quorel_desktop_lib/latest_job.hpp"

#include <cstdint>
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

namespace quorel_desktop_lib::prefs {

// The file's name in the config folder.
inline constexpr std::string_view FILE_NAME = "prefs.json";

// X(type, member, "jsonKey", default), in the order of every JSON form (the
// file, the pages' results and events) and of the array form.
#define QUOREL_PREFS_FIELDS(X)                                                  \
    X(bool, paused, "paused", false)                                            \
    X(std::string, theme, "theme", "auto")                                      \
    X(bool, call_on_click, "callOnClick", true)                                 \
    X(bool, feed_on_option_click, "feedOnOptionClick", true)                    \
    X(std::string, koi_mood, "koiMood", "calm")                                 \
    X(bool, rain, "rain", false)                                                \
    X(bool, fireflies, "fireflies", true)                                       \
    X(bool, cloud_shadows, "cloudShadows", true)                                \
    X(bool, water_acoustics, "waterAcoustics", true)                            \
    X(bool, sound, "sound", false)                                              \
    X(std::string, frame_rate, "frameRate", "dynamic")                          \
    X(bool, pause_on_battery, "pauseOnBattery", false)                          \
    X(std::string, pause_mode, "pauseMode", "covered")                          \
    X(bool, resume_delay, "resumeDelay", false)                                 \
    X(std::uint32_t, screensaver_after_minutes, "screensaverAfterMinutes", 0)   \
    X(bool, launch_at_login, "launchAtLogin", false)                            \
    X(bool, onboarded, "onboarded", false)                                      \
    X(std::string, pond_scene, "pondScene", "koi-pond")                         \
    X(std::vector<std::string>, hidden_displays, "hiddenDisplays", {})          \
    X(std::string, display_mode, "displayMode", "separate")                     \
    X(std::string, pond_size, "pondSize", "medium")                             \
    X(std::string, detail, "detail", "pixel")                                   \
    X(std::string, anti_aliasing, "antiAliasing", "off")                        \
    X(bool, even_pixels, "evenPixels", false)                                   \
    X(std::uint32_t, plant_layout, "plantLayout", 0)                            \
    X(double, plant_amount, "plantAmount", 0.5)

#define QUOREL_PREFS_MEMBER(type, member, key, initial) type member = initial;

// The two JSON forms of a record: the file's, indented by two spaces with no
// line feed after the closing brace, and the pages', with no white space.
enum class Form : std::uint8_t {
    Compact,
    Indented,
};

// A default-constructed Prefs holds every default. Texts are compared byte
// for byte; the plant amount by numeric equality.
struct Prefs {
    QUOREL_PREFS_FIELDS(QUOREL_PREFS_MEMBER)

    [[nodiscard]] static Prefs default_();

    // This record with every value outside its valid set replaced by that
    // field's default, the plant amount held to 0.3 … 1.5 (not finite: 0.5).
    [[nodiscard]] Prefs sanitized() const;

    // The flag that the menu's check item `id` stands for ("pause",
    // "water-acoustics", "sound"), or null.
    [[nodiscard]] bool* flag_mut(std::string_view id);

    [[nodiscard]] std::string serialize(Form form) const;

    bool operator==(const Prefs&) const = default;
};

#undef QUOREL_PREFS_MEMBER

// The label of a theme id of the menu's theme table ("golden-hour" → "Golden
// Hour"); none for any other text, "auto" and "system" included.
[[nodiscard]] std::optional<std::string_view> theme_label(std::string_view id);

// The file reader: `text` must be one JSON object (or array of at most 26
// values in field order) with nothing but white space around it, in UTF-8
// without a byte order mark, its containers nested at most as deep as in
// every settings file (128 levels). Keys that name no field are skipped, a field's
// key given twice is refused, absent fields take their defaults. Does not
// sanitize.
[[nodiscard]] std::expected<Prefs, std::string> read_prefs(std::string_view text);

// The reader of an already parsed value (the pages' changes): the same key
// table and type rules as `read_prefs`. Does not sanitize.
[[nodiscard]] std::expected<Prefs, std::string> prefs_from_value(const pond_settings::Json& value);

// "prefs.json" in the config folder; none without one.
[[nodiscard]] std::optional<std::filesystem::path> path(const folders::Folders& folders);
[[nodiscard]] std::optional<std::filesystem::path> path(const framework::AppHandle& app);

// The reading at start: the file at `file` read, sanitized; the defaults when
// there is no file, it cannot be read or `read_prefs` rejects it. Reports
// nothing and writes nothing.
[[nodiscard]] Prefs load(const std::optional<std::filesystem::path>& file);

// Writes `record`'s indented form to `file`, creating its folder with any
// missing parents. The text goes to a temporary file of its own beside it
// (file_write::replace), is synced, renamed over `file` and the folder
// synced, so that a crash at any moment leaves either the previous file or
// the new one, also with two writers at once. A failure removes the
// temporary file and writes "failed to save prefs to <file>: <error>" to
// standard error; nothing is returned.
//
// A file in place that `read_prefs` rejects (the defaults were taken
// instead) is the user's: before it is replaced its text is kept as
// "<file>.damaged", replacing an earlier one, and
// "<file>: <error>; kept as <file>.damaged" goes to standard error.
void save(const std::filesystem::path& file, const Prefs& record);
// The same at `path(app)`; nothing without a config folder.
void save(const framework::AppHandle& app, const Prefs& record);

// The record before and after a change.
struct Change {
    Prefs old;
    Prefs new_;
};

// Changes the record in place; runs with the preferences locked, so it must
// not read them through `get`.
using Edit = std::function<void(Prefs& record)>;
// What follows a change that made a difference (the preference-change
// reaction), called without the lock.
using Reaction = std::function<void(const Prefs& old, const Prefs& new_)>;

// The current record behind its mutex; one per application.
class PrefsState {
public:
    explicit PrefsState(Prefs initial = {});
    // Takes over `other`'s record with a fresh mutex: only for handing a
    // state no other thread has seen to its owner.
    PrefsState(PrefsState&& other) noexcept;
    PrefsState& operator=(PrefsState&&) = delete;

    // A copy of the current record.
    [[nodiscard]] Prefs get() const;

    // Locks, copies the record as the old one, runs `edit` on the held record
    // and compares: none when it is equal to the old one, else both records.
    std::optional<Change> change(const Edit& edit);

    // Has the saving thread `save` the record to `file`: the record as it is
    // when the save starts, so a save handed while an earlier one waits
    // replaces it and the newest record is the one written last.
    void save_later(std::filesystem::path file);
    // Returns once the record handed last is written (or its save failed).
    void wait_saved();

private:
    mutable std::mutex mutex_;
    Prefs current_;
    // Last, so that it is dropped (waiting for the last save) first.
    latest_job::LatestJob saves_;
};

// The application's current record (`PrefsState::get`).
[[nodiscard]] Prefs get(const framework::AppHandle& app);

// The change rule: `edit` under the lock; when the record then differs from
// the old one, `save_later` to `file` (none: no save) and then `react` (old,
// new), both without the lock. Whether anything changed.
bool change(PrefsState& state, const std::optional<std::filesystem::path>& file, const Edit& edit,
            const Reaction& react);
// The same on the application's state and file.
bool change(const framework::AppHandle& app, const Edit& edit, const Reaction& react);

} // namespace quorel_desktop_lib::prefs
