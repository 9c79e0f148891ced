#pragma once
// The scene library: one pond's handle on the library folders (the user's,
// searched first, and the shipped one), the settings schema and the default
// settings, and the composition of a scene with its theme and the user's
// overrides into the settings the pond runs with.
//
// Library layout, each path relative to a library folder:
//   settings.schema.json   the schema (shipped folder only)
//   defaults.json          every top-level section's defaults (shipped only)
//   scenes/{scene}.json    "kind", "name", "settings", "times", "grade" (art)
//   themes/{scene}/{theme}.json, themes/koi-pond/{theme}.json,
//   themes/{theme}.json    "grade", "settings"
//   overrides/{scene}.json the user's overrides of one scene
// "koi-pond" is the fallback scene (and its theme folder holds the themes
// every living scene shares), "day" the fallback theme, "auto" the theme
// that follows the time of day.
//
// What it does not do: it keeps nothing between queries. Every query reads
// the library files again (a composition reads each file once, however
// often its files import it), so an edit on disk is seen by the next call.
// Problems are returned texts or warnings; nothing here stops the program on
// what a library file holds, nor lets an exception out of a composition.
//
// Also here: setting paths (path.hpp) and the colour texts that may stand
// for RGB settings in a layer.
//
// Threads: a `Library` is changed after opening only through `plants`, which
// its owner sets between calls; the queries keep no state, so different
// libraries may be used on different threads at once.

#include "pond_settings/files.hpp"
#include "pond_settings/json.hpp"
#include "pond_settings/path.hpp"
#include "pond_settings/plants.hpp"
#include "pond_settings/schema.hpp"
#include "pond_settings/times.hpp"
#include "pond_settings/types.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pond_settings {

// Lets an author write an RGB setting as "#rrggbb": a text where the
// reference (the defaults at the same place) holds a list of three numbers
// becomes [r / 255, g / 255, b / 255] when it is "#" and three hexadecimal
// bytes; objects are walked member by member where the reference is an
// object too. Lists are not entered, and anything else is copied unchanged.
Json hex_colors(const Json& value, const Json& reference);

// The kind of a scene: a living pond with times of day, themes and plant
// layout, or a fixed picture-like scene with none of them. Scene files write
// "dynamic" and "art".
class SceneKind {
public:
    enum Value : std::uint8_t { Dynamic, Art };

    constexpr SceneKind(Value value = Dynamic) : value_(value) {}
    constexpr operator Value() const { return value_; }

    // The kind of a scene file's value: dynamic without a "kind" member (or
    // for a value that is no object); "dynamic" or "art", exactly, also as
    // {"art": null}. Anything else fails with
    // `scenes/{name}.json: kind must be "dynamic" or "art", not {kind}`,
    // {kind} being the value as compact JSON.
    [[nodiscard]] static std::expected<SceneKind, std::string> of(const Json& value, std::string_view name);

private:
    Value value_;
};

// One composed scene: everything a pond needs to run it.
struct Composed {
    // The scene composed: the one asked for, or "koi-pond" when it has no
    // file.
    std::string scene;
    // The theme used: a living scene's when its file was found, else "day";
    // an art scene's when it is a library name, else "day".
    std::string theme;
    SceneKind kind;
    types::Settings settings;
    types::Grade grade;
    // A living scene's times of day; none for an art scene.
    std::optional<times::Times> times;
    // The composed settings as JSON, which `settings` was read from; kept to
    // be compared with the next composition. Never changed once made.
    std::shared_ptr<const Json> value;
    // Every problem that did not stop the composition, in the order met.
    std::vector<std::string> warnings;
};

struct Library {
    // The library folders in search order: the user's first when there is
    // one, then the shipped one.
    files::Files files;
    // The shipped "settings.schema.json".
    schema::Schema schema;
    // The shipped "defaults.json" without its top-level "$schema" member.
    // Never changed after opening.
    std::shared_ptr<const Json> defaults;
    // The user's plant amount and layout (0.5 and 0 after opening), set by
    // the owner before it composes.
    plants::Plants plants;

    // Reads the schema and the defaults from the shipped folder `required`
    // (a user's folder never replaces them) and makes `user`, when given,
    // the first library folder. Fails with the first problem:
    // "settings.schema.json: …" or "defaults.json: …".
    [[nodiscard]] static std::expected<Library, std::string> open(const std::optional<std::filesystem::path>& user,
                                                    const std::filesystem::path& required);

    // The library path of the theme file for a scene, such as
    // "themes/koi-pond/dusk.json": "themes/{scene}/{theme}.json" in any root
    // before "themes/koi-pond/{theme}.json" in any root before
    // "themes/{theme}.json", so a scene's own theme in the shipped folder
    // beats a shared one in the user's. A root has a file as
    // `files::file_in` finds it (not through a link out of the root).
    // Nothing for a theme that is not a library name; a scene that is not
    // one skips its own folder. The file is not read.
    static std::optional<std::string> theme_file(std::span<const std::filesystem::path> roots,
                                                 std::string_view scene, std::string_view theme);

    // The times of day of a scene ("koi-pond" when the scene has no file);
    // nothing for an art scene or a scene file that cannot be read. The
    // warnings of its "times" are dropped.
    std::optional<times::Times> times(std::string_view scene) const;

    // The scene's slots that have a theme file, in the order dawn, day,
    // golden-hour, dusk, night; empty when the scene has no times. The
    // names are the built-in ones and live for the whole program.
    std::vector<std::string_view> slots(std::string_view scene) const;

    // The theme to compose at `minute` of the local day: for "auto" the
    // slot of the scene's times at that minute ("day" when the scene has no
    // times), any other theme unchanged.
    std::string theme_at(std::string_view scene, std::string_view theme, double minute) const;

    // Composes a scene with a theme (as `theme_at` gives it) and the user's
    // overrides of the scene: the scene's, the theme's and the overrides'
    // settings, each checked against the schema, laid over the defaults in
    // that order; then plant layout (living scenes) and the strict reading
    // into `Settings`. The three files are one reading of the library
    // (files::ImportStack): each file is read once, and what they expand to
    // together is limited.
    //
    // A missing scene falls back to "koi-pond", a living scene's missing
    // theme to "day", each with a warning. A file that exists but cannot be
    // used, a bad "kind", an unreadable grade or settings that do not read
    // fail the whole composition with one text; the warnings met until then
    // are dropped. Warnings come in the order: scene fallback, theme
    // fallback, times, scene layer, theme layer, overrides layer, list
    // counts.
    [[nodiscard]] std::expected<Composed, std::string> compose(std::string_view scene, std::string_view theme) const;

    // Whether a composition takes the user's overrides file of the scene.
    enum class UserOverrides : std::uint8_t { Take, Leave };
    // `compose`, leaving the overrides file out when asked: the start of a
    // pond whose overrides cannot be used composes the scene without them.
    [[nodiscard]] std::expected<Composed, std::string> compose(std::string_view scene, std::string_view theme,
                                                               UserOverrides overrides) const;
};

// The user-facing keys of an overrides file, the only ones a composition
// takes from it: koi.initialCount, koi-life.{section}.enabled,
// visitors.enabled, and water's windSurface, showCurrentEffect and
// currentBrightness, in that order of sections. Everything else, at any
// depth, is dropped; a value that is no object gives an empty object.
Json shown_overrides(const Json& overrides);

} // namespace pond_settings
