#include "pond_settings/lib.hpp"

#include "pond_settings/color.hpp"
#include "pond_settings/reader.hpp"

#include "json_access.hpp"

#include <array>
#include <system_error>
#include <utility>

namespace pond_settings::reader {

template <>
struct Variants<SceneKind::Value> {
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

bool is_triplet(const Json& value) {
    if (!value.is_array() || value.size() != 3) return false;
    for (const Json& element : value.get_ref<const Json::array_t&>())
        if (!element.is_number()) return false;
    return true;
}

} // namespace

Json hex_colors(const Json& value, const Json& reference) {
    if (value.is_string() && is_triplet(reference)) {
        auto parsed = color::Color::parse(value.get_ref<const std::string&>());
        if (!parsed) return value;
        Json out = Json::array();
        for (std::uint8_t byte : {parsed->red(), parsed->green(), parsed->blue()}) out.push_back(byte / 255.0);
        return out;
    }
    if (value.is_object() && reference.is_object()) {
        Json out = Json::object();
        for (const auto& [key, member] : value.get_ref<const Json::object_t&>()) {
            const Json* counterpart = json_access::find(reference, key);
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
constexpr std::string_view follow_clock = "auto";

bool is_file(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(fs::status(path, error));
}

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
    if (!from || !from->is_object() || !find(*from, key)) return;
    Json kept = Json::object();
    copy_member(*from, kept, key);
    json_access::append(out, section, std::move(kept));
}

} // namespace

std::expected<SceneKind, std::string> SceneKind::of(const Json& value, std::string_view name) {
    const Json* kind = find(value, "kind");
    if (!kind) return SceneKind::Dynamic;
    SceneKind::Value read = SceneKind::Dynamic;
    std::string error;
    if (reader::read_value(*kind, read, error)) return read;
    return std::unexpected(
        joined(scene_path(name), ": kind must be \"dynamic\" or \"art\", not ", json_access::compact(*kind)));
}

std::expected<Library, std::string> Library::open(const std::optional<fs::path>& user, const fs::path& required) {
    auto document = files::read_json(required / "settings.schema.json", "settings.schema.json");
    if (!document) return std::unexpected(std::move(document.error()));
    auto schema = schema::Schema::create(std::move(*document));
    if (!schema) return std::unexpected(std::move(schema.error()));

    auto defaults = files::read_json(required / "defaults.json", "defaults.json");
    if (!defaults) return std::unexpected(std::move(defaults.error()));
    if (defaults->is_object()) defaults->get_ref<Json::object_t&>().erase("$schema");

    files::Files folders;
    if (user) folders.roots.push_back(*user);
    folders.roots.push_back(required);
    return Library{std::move(folders), std::move(*schema), std::make_shared<const Json>(std::move(*defaults)),
                   plants::Plants{}};
}

std::optional<std::string> Library::theme_file(std::span<const fs::path> roots, std::string_view scene,
                                               std::string_view theme) {
    if (!files::is_library_name(theme)) return std::nullopt;
    std::vector<std::string> candidates;
    if (files::is_library_name(scene)) candidates.push_back(joined("themes/", scene, "/", theme, ".json"));
    candidates.push_back(joined("themes/", fallback_scene, "/", theme, ".json"));
    candidates.push_back(joined("themes/", theme, ".json"));
    for (auto& candidate : candidates)
        for (const auto& root : roots)
            if (is_file(root / candidate)) return std::move(candidate);
    return std::nullopt;
}

std::optional<times::Times> Library::times(std::string_view scene) const {
    const std::string_view name = files.has("scenes", scene) ? scene : fallback_scene;
    auto value = files.resolve_named("scenes", name, "a scene");
    if (!value) return std::nullopt;
    auto kind = SceneKind::of(*value, name);
    if (!kind || *kind == SceneKind::Art) return std::nullopt;
    std::vector<std::string> dropped;
    return times::Times::parse(find(*value, "times"), dropped);
}

std::vector<std::string_view> Library::slots(std::string_view scene) const {
    std::vector<std::string_view> kept;
    auto day = times(scene);
    if (!day) return kept;
    for (std::string_view slot : day->slots())
        if (theme_file(files.roots, scene, slot)) kept.push_back(slot);
    return kept;
}

std::string Library::theme_at(std::string_view scene, std::string_view theme, double minute) const {
    if (theme != follow_clock) return std::string(theme);
    auto day = times(scene);
    if (!day) return std::string(fallback_theme);
    return std::string(day->slot_at(minute));
}

Json shown_overrides(const Json& overrides) {
    Json shown = Json::object();
    if (!overrides.is_object()) return shown;

    keep_only(overrides, "koi", "initialCount", shown);

    if (const Json* life = find(overrides, "koi-life"); life && life->is_object()) {
        Json sections = Json::object();
        for (const auto& [section, value] : life->get_ref<const Json::object_t&>()) {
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
        for (const char* key : {"windSurface", "showCurrentEffect", "currentBrightness"})
            copy_member(*water, kept, key);
        if (!kept.empty()) json_access::append(shown, "water", std::move(kept));
    }
    return shown;
}

} // namespace pond_settings
