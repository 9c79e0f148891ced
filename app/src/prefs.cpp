#include "quorel_desktop_lib/prefs.hpp"

#include "quorel_desktop_lib/file_write.hpp"
#include "quorel_desktop_lib/framework.hpp"

#include "pond_settings/files.hpp"
#include "pond_settings/messages.hpp"
#include "pond_settings/reader.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

namespace quorel_desktop_lib::prefs {

namespace {

using pond_settings::Json;
namespace messages = pond_settings::messages;

// --- the key table --------------------------------------------------------

struct Field {
    std::string_view key;
    bool (*read)(const Json& value, Prefs& record, std::string& error);
};

template <auto Member>
bool read_member(const Json& value, Prefs& record, std::string& error) {
    return pond_settings::reader::read_value(value, record.*Member, error);
}

#define QUOREL_PREFS_FIELD(type, member, key, initial) Field{key, &read_member<&Prefs::member>},
constexpr Field FIELDS[] = {QUOREL_PREFS_FIELDS(QUOREL_PREFS_FIELD)};
#undef QUOREL_PREFS_FIELD

constexpr std::size_t FIELD_COUNT = std::size(FIELDS);
static_assert(FIELD_COUNT == 26);
static_assert(FIELDS[0].key == "paused" && FIELDS[FIELD_COUNT - 1].key == "plantAmount");

// The field's index, or FIELD_COUNT for a key that names none. `hint` is
// tried first: keys usually come in table order.
std::size_t index_of(std::string_view key, std::size_t hint = 0) {
    if (hint < FIELD_COUNT && FIELDS[hint].key == key) return hint;
    for (std::size_t i = 0; i < FIELD_COUNT; ++i)
        if (FIELDS[i].key == key) return i;
    return FIELD_COUNT;
}

// An object by key (keys that name no field skipped), or an array by
// position; absent fields keep their defaults. A parsed object holds each key
// once, so repeats are the text reader's to find.
bool read_record(const Json& value, Prefs& out, std::string& error) {
    Prefs record;
    if (value.is_object()) {
        std::size_t next = 0;
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            const std::size_t index = index_of(key, next);
            if (index == FIELD_COUNT) continue;
            if (!FIELDS[index].read(member, record, error)) return false;
            next = index + 1;
        }
    } else if (value.is_array()) {
        const auto& items = value.get_ref<const Json::array_t&>();
        if (items.size() > FIELD_COUNT) {
            error = messages::too_long(items.size());
            return false;
        }
        for (std::size_t i = 0; i < items.size(); ++i)
            if (!FIELDS[i].read(items[i], record, error)) return false;
    } else {
        error = messages::invalid_type(value, messages::struct_named("Prefs"));
        return false;
    }
    out = std::move(record);
    return true;
}

// Where containers outside the texts first nest deeper than the settings
// files may, or none. The parser itself would take any depth, but copying or
// freeing such a value recurses once per level and runs out of stack.
std::optional<std::size_t> too_deep_at(std::string_view text) {
    std::size_t depth = 0;
    bool in_text = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_text) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_text = false;
            }
        } else if (c == '"') {
            in_text = true;
        } else if (c == '[' || c == '{') {
            if (++depth > pond_settings::files::max_nesting) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// --- valid values ---------------------------------------------------------

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> THEMES{{
    {"dawn", "Dawn"},
    {"day", "Day"},
    {"golden-hour", "Golden Hour"},
    {"dusk", "Dusk"},
    {"night", "Night"},
    {"deep-clear", "Deep Clear"},
    {"rain", "Rain"},
}};

template <std::size_t N>
bool among(std::string_view value, const std::array<std::string_view, N>& valid) {
    return std::ranges::find(valid, value) != valid.end();
}

// `value` when `valid` says so, else `fallback`.
void keep_or(std::string& value, bool valid, std::string_view fallback) {
    if (!valid) value = fallback;
}

bool valid_theme(std::string_view theme) {
    return theme == "system" || theme == "auto" || theme_label(theme).has_value();
}

bool valid_scene_name(std::string_view name) {
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// --- writing --------------------------------------------------------------

void write_text(std::string& out, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    out += '"';
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += HEX[static_cast<unsigned char>(c) >> 4];
                out += HEX[static_cast<unsigned char>(c) & 0xF];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void write_value(std::string& out, bool value, Form) { out += value ? "true" : "false"; }

void write_value(std::string& out, const std::string& value, Form) { write_text(out, value); }

void write_value(std::string& out, std::uint32_t value, Form) { out += std::to_string(value); }

// The shortest text that reads back to the same double, whole values with
// ".0"; JSON has no form for a value that is not finite.
void write_value(std::string& out, double value, Form) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    const auto written = std::to_chars(std::begin(buffer), std::end(buffer), value);
    const std::string_view text(buffer, written.ptr);
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void write_value(std::string& out, const std::vector<std::string>& value, Form form) {
    if (value.empty()) {
        out += "[]";
        return;
    }
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (i > 0) out += ',';
        if (form == Form::Indented) out += "\n    ";
        write_text(out, value[i]);
    }
    if (form == Form::Indented) out += "\n  ";
    out += ']';
}

// --- the file -------------------------------------------------------------

void report_failed_save(const std::filesystem::path& file, int error) {
    const std::string line = "failed to save prefs to " + file.string() + ": " +
                             std::error_code(error, std::generic_category()).message() + "\n";
    std::fputs(line.c_str(), stderr);
}

// The whole file, or none when it cannot be read. Opened without blocking,
// so that a named pipe in the file's place reads as empty instead of waiting
// for a writer; a file larger than any settings file may be (a device that
// never ends, say) counts as unreadable once that much is read.
std::optional<std::string> read_file(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 || text.size() + static_cast<std::size_t>(got) > pond_settings::files::max_expanded_bytes) {
            ::close(descriptor);
            return std::nullopt;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(descriptor);
    return text;
}

// A file in the way that the reader rejects, kept beside it before a save
// replaces it: the user's settings, which the start took the defaults for.
// The error number of a copy that failed (the file must not be replaced
// then), or 0.
int keep_if_damaged(const std::filesystem::path& file) {
    const std::optional<std::string> text = read_file(file);
    if (!text) return 0;
    const std::expected<Prefs, std::string> record = read_prefs(*text);
    if (record) return 0;
    std::filesystem::path kept = file;
    kept += ".damaged";
    if (const int failed = file_write::replace(kept, *text, file_write::Durability::Bytes); failed != 0)
        return failed;
    const std::string line = file.string() + ": " + record.error() + "; kept as " + kept.string() + "\n";
    std::fputs(line.c_str(), stderr);
    return 0;
}

} // namespace

// --- the record -----------------------------------------------------------

Prefs Prefs::default_() { return Prefs{}; }

Prefs Prefs::sanitized() const {
    static constexpr std::array<std::string_view, 4> FRAME_RATES{"dynamic", "60", "30", "20"};
    static constexpr std::array<std::string_view, 4> PAUSE_MODES{"covered", "always-on", "desktop-front",
                                                                 "screensaver-only"};
    static constexpr std::array<std::string_view, 2> DISPLAY_MODES{"separate", "span"};
    static constexpr std::array<std::string_view, 2> POND_SIZES{"medium", "large"};
    static constexpr std::array<std::string_view, 5> DETAILS{"pixel", "2x", "3x", "fit-half", "fit-full"};
    static constexpr std::array<std::string_view, 3> ANTI_ALIASING{"off", "msaa", "fxaa"};
    static constexpr std::array<std::string_view, 2> KOI_MOODS{"calm", "playful"};
    static constexpr std::array<std::uint32_t, 7> MINUTES{0, 1, 2, 5, 10, 15, 30};

    Prefs out = *this;
    keep_or(out.theme, valid_theme(out.theme), "auto");
    keep_or(out.frame_rate, among(out.frame_rate, FRAME_RATES), "dynamic");
    keep_or(out.pause_mode, among(out.pause_mode, PAUSE_MODES), "covered");
    keep_or(out.display_mode, among(out.display_mode, DISPLAY_MODES), "separate");
    keep_or(out.pond_size, among(out.pond_size, POND_SIZES), "medium");
    keep_or(out.detail, among(out.detail, DETAILS), "pixel");
    keep_or(out.anti_aliasing, among(out.anti_aliasing, ANTI_ALIASING), "off");
    if (std::ranges::find(MINUTES, out.screensaver_after_minutes) == MINUTES.end()) out.screensaver_after_minutes = 0;
    out.plant_amount = std::isfinite(out.plant_amount) ? std::clamp(out.plant_amount, 0.3, 1.5) : 0.5;
    keep_or(out.koi_mood, among(out.koi_mood, KOI_MOODS), "calm");
    keep_or(out.pond_scene, valid_scene_name(out.pond_scene), "koi-pond");
    return out;
}

bool* Prefs::flag_mut(std::string_view id) {
    if (id == "pause") return &paused;
    if (id == "water-acoustics") return &water_acoustics;
    if (id == "sound") return &sound;
    return nullptr;
}

std::string Prefs::serialize(Form form) const {
    const bool indented = form == Form::Indented;
    std::string out = indented ? "{\n" : "{";
    bool first = true;
    auto member = [&](std::string_view key, const auto& value) {
        if (!first) out += indented ? ",\n" : ",";
        first = false;
        if (indented) out += "  ";
        write_text(out, key);
        out += indented ? ": " : ":";
        write_value(out, value, form);
    };
#define QUOREL_PREFS_WRITE(type, field, key, initial) member(key, field);
    QUOREL_PREFS_FIELDS(QUOREL_PREFS_WRITE)
#undef QUOREL_PREFS_WRITE
    out += indented ? "\n}" : "}";
    return out;
}

std::optional<std::string_view> theme_label(std::string_view id) {
    for (const auto& [theme, label] : THEMES)
        if (theme == id) return label;
    return std::nullopt;
}

// --- reading --------------------------------------------------------------

std::expected<Prefs, std::string> read_prefs(std::string_view text) {
    // The JSON parser would pass over a byte order mark and take a NUL byte
    // for the end of the text; neither belongs in the file.
    if (text.starts_with("\xEF\xBB\xBF")) return std::unexpected("a byte order mark before the JSON text");
    if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
        return std::unexpected("a NUL byte at byte " + std::to_string(nul));
    if (const std::optional<std::size_t> at = too_deep_at(text))
        return std::unexpected("nested more than " + std::to_string(pond_settings::files::max_nesting) +
                               " deep at byte " + std::to_string(*at));

    // A parsed object keeps one value per key, so a field's key that repeats
    // is caught while parsing, among the top-level keys.
    std::bitset<FIELD_COUNT> seen;
    std::optional<std::string> repeated;
    const auto watch_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key && !repeated) {
            const std::size_t index = index_of(parsed.get_ref<const std::string&>());
            if (index < FIELD_COUNT && seen.test(index)) repeated = std::string(FIELDS[index].key);
            if (index < FIELD_COUNT) seen.set(index);
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(text, watch_keys, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const std::exception& e) {
        std::string_view problem = e.what();
        // The JSON library's tag ("[json.exception.parse_error.101] ") says nothing to a reader.
        if (const std::size_t close = problem.find("] "); problem.starts_with('[') && close != problem.npos)
            problem.remove_prefix(close + 2);
        return std::unexpected(std::string(problem));
    }
    if (repeated) return std::unexpected(messages::duplicate_field(*repeated));
    return prefs_from_value(value);
}

std::expected<Prefs, std::string> prefs_from_value(const Json& value) {
    Prefs record;
    std::string error;
    if (!read_record(value, record, error)) return std::unexpected(std::move(error));
    return record;
}

// --- the file and the state -----------------------------------------------

std::optional<std::filesystem::path> path(const folders::Folders& folders) {
    if (!folders.config) return std::nullopt;
    return *folders.config / FILE_NAME;
}

std::optional<std::filesystem::path> path(const framework::AppHandle& app) { return path(app.folders()); }

Prefs load(const std::optional<std::filesystem::path>& file) {
    if (!file) return Prefs::default_();
    const std::optional<std::string> text = read_file(*file);
    if (!text) return Prefs::default_();
    std::expected<Prefs, std::string> record = read_prefs(*text);
    if (!record) return Prefs::default_();
    return record->sanitized();
}

void save(const std::filesystem::path& file, const Prefs& record) {
    std::error_code error;
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), error);
    if (error) {
        report_failed_save(file, error.value());
        return;
    }
    // A link in the file's place (a dotfile kept elsewhere, say) stays a
    // link: the file it leads to is the one replaced.
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, error)) {
        std::filesystem::path resolved = std::filesystem::weakly_canonical(file, error);
        if (!error) target = std::move(resolved);
    }
    if (const int failed = keep_if_damaged(target); failed != 0) {
        report_failed_save(file, failed);
        return;
    }
    if (const int failed = file_write::replace(target, record.serialize(Form::Indented)); failed != 0)
        report_failed_save(file, failed);
}

void save(const framework::AppHandle& app, const Prefs& record) {
    if (const std::optional<std::filesystem::path> file = path(app)) save(*file, record);
}

PrefsState::PrefsState(Prefs initial) : current_(std::move(initial)) {}

PrefsState::PrefsState(PrefsState&& other) noexcept : current_(std::move(other.current_)) {}

void PrefsState::save_later(std::filesystem::path file) {
    saves_.hand([this, file = std::move(file)] { save(file, get()); });
}

void PrefsState::wait_saved() { saves_.wait(); }

Prefs PrefsState::get() const {
    const std::lock_guard lock(mutex_);
    return current_;
}

std::optional<Change> PrefsState::change(const Edit& edit) {
    const std::lock_guard lock(mutex_);
    Prefs old = current_;
    edit(current_);
    if (current_ == old) return std::nullopt;
    return Change{.old = std::move(old), .new_ = current_};
}

Prefs get(const framework::AppHandle& app) { return app.state<PrefsState>().get(); }

bool change(PrefsState& state, const std::optional<std::filesystem::path>& file, const Edit& edit,
            const Reaction& react) {
    std::optional<Change> changed = state.change(edit);
    if (!changed) return false;
    if (file) state.save_later(*file);
    react(changed->old, changed->new_);
    return true;
}

bool change(const framework::AppHandle& app, const Edit& edit, const Reaction& react) {
    return change(app.state<PrefsState>(), path(app), edit, react);
}

} // namespace quorel_desktop_lib::prefs
