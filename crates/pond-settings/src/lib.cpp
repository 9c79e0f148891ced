/*
 * Composes the settings for one scene and theme from JSON files found in an ordered list of root
 * folders. Library::open reads the schema and defaults once; compose then starts from a copy of
 * the defaults and lays the scene's settings, the theme's settings and the filtered user overrides
 * over it, in that order. Each layer has its colors converted and is checked against the untouched
 * defaults before it is merged. Recoverable problems collect as warnings in the result, while
 * unreadable or malformed files end the composition with an error. The times, slots and theme_at
 * queries use the same files to turn a clock minute into a theme name.
 */
#include "pond_settings/lib.hpp"

#include "pond_settings/color.hpp"
#include "pond_settings/layer.hpp"
#include "pond_settings/messages.hpp"
#include "pond_settings/reader.hpp"
#include "pond_settings/try.hpp"

#include "guarded.hpp"
#include "json_access.hpp"

#include <array>
#include <system_error>
#include <utility>

namespace pond_settings::reader {

// The specialization must stand ahead of SceneKind::of, whose read_value call works on this type.
template <>
struct Variants<SceneKind::Value> {
    // These are the words a scene's "kind" may hold. The error text in SceneKind::of repeats them
    // by hand, so a new entry needs a change there too.
    static constexpr std::array<std::pair<std::string_view, SceneKind::Value>, 2> list{{
        {"dynamic", SceneKind::Dynamic},
        {"art", SceneKind::Art},
    }};
};

} // namespace pond_settings::reader

namespace pond_settings {

namespace fs = std::filesystem;
using json_access::find;

namespace {

// Tells a color default from other lists by form alone: [0.1, 0.2, 0.3] passes, while four numbers
// or a list holding a string do not.
bool is_triplet(const Json& value) {
    if (!value.is_array() || value.size() != 3) return false;
    for (const Json& element : value.get_ref<const Json::array_t&>())
        if (!element.is_number()) return false;
    return true;
}

} // namespace

// Walks value and reference in step, so a string is taken for a color only where the reference
// holds three numbers at the same place. Lists are not entered, and the input is never changed.
Json hex_colors(const Json& value, const Json& reference) {
    if (value.is_string() && is_triplet(reference)) {
        auto parsed = color::Color::parse(value.get_ref<const std::string&>());
        // Text that is no color stays a string, which leaves it to the later settings check to
        // judge.
        if (!parsed) return value;
        Json out = Json::array();
        // Bytes become fractions of one: 255, 128, 0 gives 1.0, about 0.502, 0.0.
        for (std::uint8_t byte : {parsed->red(), parsed->green(), parsed->blue()}) out.push_back(byte / 255.0);
        return out;
    }
    if (value.is_object() && reference.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            const Json* counterpart = json_access::find(reference, key);
            // A key the reference lacks is copied unconverted rather than dropped, so the settings
            // check still sees it.
            json_access::append(out, key, counterpart ? hex_colors(member, *counterpart) : member);
        }
        return out;
    }
    return value;
}

// --- the scene library ------------------------------------------------------

namespace {

constexpr std::string_view fallback_scene = "koi-pond";
constexpr std::string_view fallback_theme = "day";
// Only theme_at gives this word a meaning. compose looks it up like any other theme name, so
// callers resolve it first.
constexpr std::string_view follow_clock = "auto";

// Takes up to five pieces and reserves their total length first; longer messages are built from
// two calls.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}, std::string_view d = {},
                   std::string_view e = {}) {
    std::string text;
    text.reserve(a.size() + b.size() + c.size() + d.size() + e.size());
    text += a;
    text += b;
    text += c;
    text += d;
    text += e;
    return text;
}

std::string scene_path(std::string_view scene) { return joined("scenes/", scene, ".json"); }

// Copies `key` of `from` into `to` when `from` has it.
void copy_member(const Json& from, Json& to, const std::string& key) {
    if (const Json* member = find(from, key)) json_access::append(to, key, *member);
}

// Gives `out` the section {key: value} when the overrides' section is an
// object holding that key.
void keep_only(const Json& overrides, const std::string& section, const std::string& key, Json& out) {
    const Json* from = find(overrides, section);
    // Leaving early keeps an empty section out of the result.
    if (!from || !from->is_object() || !find(*from, key)) return;
    Json kept = Json::object();
    copy_member(*from, kept, key);
    json_access::append(out, section, std::move(kept));
}

} // namespace

// A scene without "kind" counts as dynamic, but a "kind" that cannot be read is an error, not a
// default. The reader's own error text is replaced by one that names the scene file.
std::expected<SceneKind, std::string> SceneKind::of(const Json& value, std::string_view name) {
    const Json* kind = find(value, "kind");
    if (!kind) return SceneKind::Dynamic;
    SceneKind::Value read = SceneKind::Dynamic;
    std::string error;
    if (reader::read_value(*kind, read, error)) return read;
    return std::unexpected(
        joined(scene_path(name), ": kind must be \"dynamic\" or \"art\", not ", json_access::compact(*kind)));
}

// The schema and defaults come from the required folder alone; the user folder can add or replace
// only what is looked up through the roots.
std::expected<Library, std::string> Library::open(const std::optional<fs::path>& user, const fs::path& required) {
    auto document = POND_TRY(files::read_json(required / "settings.schema.json", "settings.schema.json"));
    auto schema = POND_TRY(schema::Schema::create(std::move(document)));

    auto defaults = POND_TRY(files::read_json(required / "defaults.json", "defaults.json"));
    // The defaults are the base of every composition, so this key is removed before it can appear
    // among the settings.
    if (defaults.is_object()) defaults.get_ref<Json::object_t&>().erase("$schema");

    files::Files folders;
    // The user folder goes first because theme_file takes the first root that has a file.
    if (user) folders.roots.push_back(*user);
    folders.roots.push_back(required);
    return Library{std::move(folders), std::move(schema), std::make_shared<const Json>(std::move(defaults)),
                   plants::Plants{}};
}

std::optional<std::string> Library::theme_file(std::span<const fs::path> roots, std::string_view scene,
                                               std::string_view theme) {
    // A theme name that fails the check never becomes part of a path. A scene name that fails it
    // only loses the scene's own folder from the search.
    if (!files::is_library_name(theme)) return std::nullopt;
    std::vector<std::string> candidates;
    if (files::is_library_name(scene)) candidates.push_back(joined("themes/", scene, "/", theme, ".json"));
    candidates.push_back(joined("themes/", fallback_scene, "/", theme, ".json"));
    candidates.push_back(joined("themes/", theme, ".json"));
    // Candidates are the outer loop, so a more specific path in any root beats a more general one
    // in an earlier root. A scene's own theme in the required folder therefore wins over the
    // user's shared theme of the same name.
    for (auto& candidate : candidates)
        for (const auto& root : roots)
            if (files::file_in(root, candidate)) return std::move(candidate);
    return std::nullopt;
}

// An unknown scene answers with the fallback scene's times, matching the scene compose would use.
// A scene that fails to load and an art scene both give nothing.
std::optional<times::Times> Library::times(std::string_view scene) const {
    const std::string_view name = files.has("scenes", scene) ? scene : fallback_scene;
    auto value = files.resolve_named("scenes", name, "a scene");
    if (!value) return std::nullopt;
    auto kind = SceneKind::of(*value, name);
    if (!kind || kind == SceneKind::Art) return std::nullopt;
    // Parse warnings are discarded here; compose parses the same member again and reports them.
    std::vector<std::string> dropped;
    return times::Times::parse(find(*value, "times"), dropped);
}

std::vector<std::string_view> Library::slots(std::string_view scene) const {
    std::vector<std::string_view> kept;
    auto day = times(scene);
    if (!day) return kept;
    // Slots without a theme file are left out, so the result can be shorter than the scene's day,
    // or empty.
    for (std::string_view slot : day->slots())
        if (theme_file(files.roots, scene, slot)) kept.push_back(slot);
    return kept;
}

// Any name other than "auto" is returned unchecked. The slot chosen for "auto" is not tested for a
// theme file either; compose handles a missing one with a warning and the day theme.
std::string Library::theme_at(std::string_view scene, std::string_view theme, double minute) const {
    if (theme != follow_clock) return std::string(theme);
    auto day = times(scene);
    if (!day) return std::string(fallback_theme);
    return std::string(day->slot_at(minute));
}

// --- composition ------------------------------------------------------------

namespace {

// One settings layer: the "settings" member of one file, or nothing.
struct Layer {
    std::string label;
    // Points into a document owned elsewhere, which must outlive the layer.
    const Json* value = nullptr;
};

enum class Shape { Object, List, Other };

// Numbers, strings, booleans and null all count as Other, so a number over a string is still the
// same shape.
Shape shape_of(const Json& value) {
    if (value.is_object()) return Shape::Object;
    if (value.is_array()) return Shape::List;
    return Shape::Other;
}

// Lays a checked layer's top-level sections over the composed value. A
// section the composed value lacks cannot be added by a layer.
void lay_over(Json& composed, const Json& checked) {
    if (!composed.is_object() || !checked.is_object()) return;
    for (const auto& [key, value] : checked.get_ref<const Json::object_t&>()) {
        Json* target = find(composed, key);
        if (!target) continue;
        // Equal shapes are merged in place; differing shapes replace the old value whole, as when
        // an object lands on a null.
        if (shape_of(*target) == shape_of(value))
            layer::copy_into(*target, value);
        else
            *target = value;
    }
}

// A warning for each list setting whose "x-count-from" count asks for more
// items than the composed list holds. The count is left as it is: the pond
// simply uses every item there is.
void warn_counts(const schema::Schema& schema, const Json& composed, std::vector<std::string>& warnings) {
    const Json& properties = schema::Schema::member(schema.settings_root(), "properties");
    if (!properties.is_object()) return;
    for (const auto& [key, property] : properties.get_ref<const Json::object_t&>()) {
        // The property may be a reference, so the count marker is read from the node it resolves
        // to.
        const Json& node = schema.deref(property);
        const Json& pointer = schema::Schema::member(node, "x-count-from");
        if (!pointer.is_string()) continue;
        const std::string& from = pointer.get_ref<const std::string&>();

        const Json* list = find(composed, key);
        // A missing or non-list value counts as zero items.
        const std::size_t n = list && list->is_array() ? list->size() : 0;
        const Json* count = resolve_pointer(composed, from);
        if (!count) continue;
        const auto x = json_access::number_value(*count);
        // With five items a count of 8 warns and 5 does not. The negated test also skips a NaN,
        // for which every comparison is false.
        if (!x || !(*x > static_cast<double>(n))) continue;

        const std::string items = std::to_string(n);
        warnings.push_back(
            joined(label(parse_pointer(from)), ": ", layer::decimal(*x), " asks for more than the ", items) +
            joined(" items in ", key, "; all ", items, " are used"));
    }
}

// `Library::compose` without its boundary: what it throws goes on up.
std::expected<Composed, std::string> compose_scene(const Library& library, std::string_view asked_scene,
                                                   std::string_view asked_theme, Library::UserOverrides use) {
    const files::Files& files = library.files;
    const Json& defaults = *library.defaults;
    std::vector<std::string> warnings;

    std::string scene(asked_scene);
    if (!files.has("scenes", scene)) {
        warnings.push_back(joined(scene_path(scene), ": not found, using ", fallback_scene));
        // The name is replaced before the label, overrides and theme are looked up, so they all
        // follow the fallback scene.
        scene = fallback_scene;
    }
    const std::string source_scene = scene_path(scene);

    // One reading for the scene, the overrides and the theme: a file they
    // share is read once, and the expansion limit covers them together.
    files::ImportStack reading;
    const Json scene_value = POND_TRY(files.resolve_named("scenes", scene, "a scene", reading));
    const SceneKind kind = POND_TRY(SceneKind::of(scene_value, scene));

    std::optional<Json> overrides;
    if (use == Library::UserOverrides::Take && files.has("overrides", scene))
        overrides = shown_overrides(POND_TRY(files.resolve_named("overrides", scene, "overrides", reading)));

    // The theme, and where the grade comes from: an art scene's own file,
    // a living scene's theme file.
    std::string theme;
    // Declared outside the branch because the grade and theme layer keep pointers into it until
    // the layers are merged.
    Json theme_value;
    Layer theme_layer;
    // An art scene without a grade passes this null to read_grade, whereas a theme without one
    // skips the reading and keeps the neutral grade.
    static const Json null_grade;
    const Json* grade_value = nullptr;
    std::string grade_source;
    if (kind == SceneKind::Art) {
        // No theme file is loaded for an art scene; the name is only recorded in the result, so a
        // missing theme brings no warning.
        theme = files::is_library_name(asked_theme) ? asked_theme : fallback_theme;
        const Json* own = find(scene_value, "grade");
        grade_value = own ? own : &null_grade;
        grade_source = source_scene;
    } else {
        theme = asked_theme;
        auto path = Library::theme_file(files.roots, scene, theme);
        if (!path) {
            warnings.push_back(joined("theme ", messages::quoted(theme), " for ", scene, ": not found, using ") +
                               std::string(fallback_theme));
            theme = fallback_theme;
            path = Library::theme_file(files.roots, scene, theme);
            // Loading this path fails and names the file that is missing.
            if (!path) path = joined("themes/", scene, "/", fallback_theme, ".json");
        }
        theme_value = POND_TRY(files.load(*path, reading));
        if (!theme_value.is_object()) return std::unexpected(joined(*path, ": a theme must be a JSON object"));
        grade_value = find(theme_value, "grade");
        grade_source = *path;
        theme_layer = {std::move(*path), find(theme_value, "settings")};
    }

    types::Grade grade = types::Grade::neutral();
    if (grade_value) {
        auto read = types::read_grade(*grade_value);
        if (!read) return std::unexpected(joined(grade_source, ": grade: ", read.error()));
        grade = *read;
    }

    std::optional<times::Times> day;
    if (kind == SceneKind::Dynamic) {
        std::vector<std::string> found;
        day = times::Times::parse(find(scene_value, "times"), found);
        for (const auto& warning : found) warnings.push_back(joined(source_scene, ": ", warning));
    }

    // A separate copy, since the shared defaults must stay unchanged as the reference for each
    // layer.
    auto composed = std::make_shared<Json>(defaults);
    // Order decides precedence: a later layer overwrites an earlier one, so the user's overrides
    // win.
    const Layer layers[] = {
        {source_scene, find(scene_value, "settings")},
        std::move(theme_layer),
        {joined("overrides/", scene, ".json"), overrides ? &*overrides : nullptr},
    };
    // Every layer is converted and checked against the defaults, not against
    // what the layers before it made.
    for (const Layer& each : layers) {
        std::optional<Json> converted;
        // Colors are converted before the check because the defaults hold them as number triplets.
        if (each.value) converted = hex_colors(*each.value, defaults);
        auto [checked, found] = layer::check_settings(library.schema, defaults, converted ? &*converted : nullptr);
        for (const auto& warning : found) warnings.push_back(joined(each.label, ": ", warning));
        lay_over(*composed, checked);
    }

    // Runs after the last layer and before the count warnings, so both this step and the counts
    // see the merged values.
    if (kind == SceneKind::Dynamic) library.plants.apply(*composed);
    warn_counts(library.schema, *composed, warnings);

    // The typed settings are read from the finished JSON, and both forms are returned together.
    auto settings = types::read_settings(*composed);
    if (!settings) return std::unexpected(joined("settings: ", settings.error()));

    return Composed{std::move(scene), std::move(theme), kind,
                    std::move(*settings), grade, std::move(day),
                    std::move(composed), std::move(warnings)};
}

} // namespace

std::expected<Composed, std::string> Library::compose(std::string_view scene, std::string_view theme) const {
    return compose(scene, theme, UserOverrides::Take);
}

std::expected<Composed, std::string> Library::compose(std::string_view scene, std::string_view theme,
                                                      UserOverrides overrides) const {
    return guarded("settings", [&] { return compose_scene(*this, scene, theme, overrides); });
}

// Works as a list of permitted keys: everything else in an overrides file is dropped without a
// warning, before the settings check. For example {"koi": {"initialCount": 9, "other": 1}} becomes
// {"koi": {"initialCount": 9}}. A setting users may override has to be named here.
Json shown_overrides(const Json& overrides) {
    Json shown = Json::object();
    if (!overrides.is_object()) return shown;

    keep_only(overrides, "koi", "initialCount", shown);

    if (const Json* life = find(overrides, "koi-life"); life && life->is_object()) {
        Json sections = Json::object();
        for (const auto& [section, value] : life->get_ref<const Json::object_t&>()) {
            // Section names are open, but a section without "enabled" is skipped and the others
            // keep that key alone.
            if (!value.is_object() || !find(value, "enabled")) continue;
            Json kept = Json::object();
            copy_member(value, kept, "enabled");
            // A repeated key cannot occur: object keys are unique.
            json_access::append(sections, section, std::move(kept));
        }
        if (!sections.empty()) json_access::append(shown, "koi-life", std::move(sections));
    }

    keep_only(overrides, "visitors", "enabled", shown);

    if (const Json* water = find(overrides, "water"); water && water->is_object()) {
        Json kept = Json::object();
        // Each key is copied independently, so a file may set just one of them.
        for (const char* key : {"windSurface", "showCurrentEffect", "currentBrightness"})
            copy_member(*water, kept, key);
        if (!kept.empty()) json_access::append(shown, "water", std::move(kept));
    }
    return shown;
}

} // namespace pond_settings
