// The scene library that ships with the program: its schema, its defaults,
// its scenes and its themes, checked as they lie in the source tree.

#include "fixture.hpp"

#include "pond_settings/effects.hpp"
#include "pond_settings/files.hpp"
#include "pond_settings/layer.hpp"
#include "pond_settings/lib.hpp"
#include "pond_settings/path.hpp"
#include "pond_settings/schema.hpp"
#include "pond_settings/times.hpp"
#include "pond_settings/types.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace pond_settings {
namespace {

namespace fs = std::filesystem;
using schema::Kind;
using schema::Schema;

// The build must define the macro as something a path can be made from; read() and library_files()
// resolve their relative paths below this folder.
const fs::path library_dir{QUOREL_LIBRARY_DIR};

// A failed read is recorded as a test failure and yields a null value, so the caller runs on.
// ASSERT macros cannot be used here because they return without a value.
Json read(const std::string& relative) {
    auto value = files::read_json(library_dir / relative, relative);
    if (!value) {
        ADD_FAILURE() << value.error();
        return Json();
    }
    return std::move(*value);
}

// Gives callers a usable schema even when the shipped one cannot be made; by then the test has
// already been marked as failed.
Schema shipped_schema() {
    auto schema = Schema::create(read("settings.schema.json"));
    if (!schema) {
        ADD_FAILURE() << schema.error();
        // The result is dereferenced without a check, so Schema::create must accept this smallest
        // document.
        return *Schema::create(Json::parse(R"({"$defs": {"settings": {}}})"));
    }
    return std::move(*schema);
}

// The defaults as the library hands them on: without a "$schema" member.
Json shipped_defaults() {
    Json defaults = read("defaults.json");
    // erase by key throws on a value that is not an object, and read() returns null after a
    // failure.
    if (defaults.is_object()) defaults.erase("$schema");
    return defaults;
}

// Puts each text on its own line: "a" and "b" give "a\nb\n", and no texts give "". Comparing the
// result with "" makes a failing test print the warnings themselves.
std::string lines(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& text : texts) out += text + "\n";
    return out;
}

// Every node under the settings root that describes a setting, with its
// path: properties of sections and the item node of every list.
void walk(const Schema& schema, const Json& node, Path& path, const std::function<void(const Json&, const Path&)>& visit) {
    // References are resolved first, so the visitor sees the node a "$ref" leads to. Visited nodes
    // are not remembered, so a schema that refers back to itself would never end the walk.
    const Json& here = schema.deref(node);
    // A parent is visited before its children, and the settings root itself is visited with an
    // empty path.
    visit(here, path);
    const Kind kind = schema.kind(here);
    if (kind == Kind::Object) {
        const Json& properties = Schema::member(here, "properties");
        // Nothing to descend into. BoundsEveryNumberAndEveryList reports such a section in its own
        // Object case.
        if (!properties.is_object()) return;
        for (const auto& [key, child] : properties.items()) {
            // One path object serves the whole walk, so each push needs its pop, and a visitor
            // that wants to keep the path must copy it.
            path.emplace_back(key);
            walk(schema, child, path, visit);
            path.pop_back();
        }
    } else if (kind == Kind::List || kind == Kind::Collection) {
        // All items of a list share one item node, so index 0 stands for every item: the accent of
        // any koi palette is visited as koi-palettes, 0, accent.
        path.emplace_back(0);
        walk(schema, Schema::member(Schema::first_any_of(here), "items"), path, visit);
        path.pop_back();
    }
}

// Starts with an empty path, which gives top-level sections a path of length 1. The check on
// "x-count-from" relies on that.
void walk(const Schema& schema, const std::function<void(const Json&, const Path&)>& visit) {
    Path path;
    walk(schema, schema.settings_root(), path, visit);
}

// A missing bound and one that is not a number both count as absent. Callers ask this before they
// use node["minimum"], because operator[] on a const object requires the key to exist.
bool has_bound(const Json& node, const char* which) {
    const Json& bound = Schema::member(node, which);
    return bound.is_number();
}

// A default, also that of a list's starting item, lies within its bounds.
void expect_within(const Json& bounds, const Json& value, const std::string& where) {
    // This leaves only the helper, not the calling test. It also catches a missing default before
    // get<double> would throw on it.
    ASSERT_TRUE(value.is_number()) << where;
    EXPECT_GE(value.get<double>(), bounds["minimum"].get<double>()) << where;
    EXPECT_LE(value.get<double>(), bounds["maximum"].get<double>()) << where;
}

// Builds the schema directly instead of through shipped_schema(), so that the replacement schema
// cannot stand in for the shipped one.
TEST(ShippedSchema, IsASchemaWithSettings) {
    const Json document = read("settings.schema.json");
    auto schema = Schema::create(document);
    ASSERT_TRUE(schema) << schema.error();
    EXPECT_EQ(schema->kind(schema->settings_root()), Kind::Object);
}

// Visits every setting and checks what its kind requires. An ASSERT inside the lambda ends the
// visit of that one node, and the walk continues with the next, so one run can name several bad
// settings.
TEST(ShippedSchema, BoundsEveryNumberAndEveryList) {
    const Schema schema = shipped_schema();
    std::size_t leaves = 0;
    walk(schema, [&](const Json& node, const Path& path) {
        const std::string where = label(path);
        switch (schema.kind(node)) {
        case Kind::Num:
            ++leaves;
            ASSERT_TRUE(has_bound(node, "minimum") && has_bound(node, "maximum")) << where;
            // Equal bounds are allowed. The ASSERT above must come first, since both members are
            // read here without a further check.
            EXPECT_LE(node["minimum"].get<double>(), node["maximum"].get<double>()) << where;
            expect_within(node, Schema::member(node, "default"), where);
            break;
        case Kind::Range:
        case Kind::Rgb:
        // These kinds are arrays of numbers. Their bounds stand once on the item node and apply to
        // each element of the default.
        case Kind::Vec2: {
            ++leaves;
            const Json& items = Schema::member(node, "items");
            ASSERT_TRUE(has_bound(items, "minimum") && has_bound(items, "maximum")) << where;
            const Json& value = Schema::member(node, "default");
            ASSERT_TRUE(value.is_array()) << where;
            for (const Json& element : value) expect_within(items, element, where);
            break;
        }
        case Kind::List:
            // Reaching this case is itself the failure: only a Collection passes, and it must
            // carry a maxItems.
            ADD_FAILURE() << where << ": a list without a most number of items";
            break;
        case Kind::Collection: {
            const Json& most = Schema::member(Schema::first_any_of(node), "maxItems");
            // The JSON parser stores only whole literals without a minus sign as unsigned, so -1
            // or 8.0 fails here.
            EXPECT_TRUE(most.is_number_unsigned()) << where;
            EXPECT_TRUE(Schema::member(Schema::first_any_of(node), "items").is_object()) << where;
            break;
        }
        case Kind::Index: {
            ++leaves;
            // The value is a JSON pointer to the list that the index selects from. It has to lead
            // to an existing node, and that node has to be a Collection.
            const Json& of = Schema::member(node, "x-index-of");
            ASSERT_TRUE(of.is_string()) << where;
            const Json* list = schema.node_at(parse_pointer(of.get<std::string>()));
            ASSERT_NE(list, nullptr) << where;
            EXPECT_EQ(schema.kind(*list), Kind::Collection) << where;
            break;
        }
        case Kind::Choice:
            ++leaves;
            EXPECT_TRUE(Schema::member(node, "oneOf").is_array()) << where;
            break;
        case Kind::Color:
        case Kind::Bool:
        case Kind::Text:
            // These kinds have no bounds to check, but they still count towards the total at the
            // end.
            ++leaves;
            break;
        case Kind::Object:
            // walk() passes over a section without properties in silence, so its settings would go
            // unchecked if this did not fail.
            EXPECT_TRUE(Schema::member(node, "properties").is_object()) << where;
            break;
        }
        // A count source lies at the top and names a number setting.
        const Json& count = Schema::member(node, "x-count-from");
        // Runs for every kind after the switch, unless an ASSERT in the switch has already ended
        // this visit.
        if (!count.is_null()) {
            EXPECT_EQ(path.size(), 1u) << where;
            ASSERT_TRUE(count.is_string()) << where;
            const Json* source = schema.node_at(parse_pointer(count.get<std::string>()));
            ASSERT_NE(source, nullptr) << where;
            EXPECT_EQ(schema.kind(*source), Kind::Num) << where;
        }
    });
    // Guards the walk itself: if it stopped early or missed whole sections, the checks above would
    // pass simply because they were hardly run.
    EXPECT_GT(leaves, 600u);
}

// Searches the raw document instead of using walk(), so it also sees definitions that no setting
// refers to and members that stand beside a "$ref".
TEST(ShippedSchema, NamesOnlyTheEffectsThePondActsOn) {
    const std::set<std::string> known = {
        "water", "pond-bed", "koi:count", "koi:body", "koi:appearance", "tiny-fish:shift",
        "tiny-fish:respawn", "frog:refresh", "butterflies:keep", "butterflies:respawn",
    };
    const Json document = read("settings.schema.json");
    std::set<std::string> used;
    // Held in a std::function because the lambda has to call itself by name. The second argument
    // grows into a pointer-like place for the messages.
    std::function<void(const Json&, const std::string&)> visit = [&](const Json& value, const std::string& where) {
        if (value.is_object()) {
            for (const auto& [key, member] : value.items()) {
                if (key == "x-effect") {
                    // A failure here leaves only this object, whose remaining members are then not
                    // visited.
                    ASSERT_TRUE(member.is_string()) << where;
                    EXPECT_TRUE(known.contains(member.get<std::string>())) << where << ": " << member;
                    used.insert(member.get<std::string>());
                    // An effect beside a "$ref" would never be seen.
                    EXPECT_FALSE(value.contains("$ref")) << where;
                }
                visit(member, where + "/" + key);
            }
        } else if (value.is_array()) {
            for (std::size_t i = 0; i < value.size(); ++i) visit(value[i], where + "/" + std::to_string(i));
        }
    };
    visit(document, "");
    // Works in both directions: an unknown name has already failed above, and a known name that
    // the schema no longer uses fails here.
    EXPECT_EQ(used, known);
}

// Asks the schema for the effect of single paths. Neighbours may differ: a school's x only shifts
// the fish, its count respawns them, and so does a change of the whole list.
TEST(ShippedSchema, AsksEachChangeForItsReaction) {
    const Schema schema = shipped_schema();
    struct Case {
        Path path;
        const char* effect; // nullptr: no reaction beyond the new values
    } cases[] = {
        {{"koi", "initialCount"}, "koi:count"},
        {{"koi", "regularLength"}, "koi:body"},
        {{"koi", "tinyEvery"}, "koi:body"},
        {{"koi", "tinyWidthRatio"}, "koi:body"},
        {{"koi", "eyeColor"}, "koi:appearance"},
        {{"koi", "shadow", "color"}, "koi:appearance"},
        {{"koi", "shadow", "deepOpacity"}, nullptr},
        {{"koi", "swimming", "cruiseSpeed"}, nullptr},
        {{"koi", "playfulMood", "turning", "pivot", "damping"}, nullptr},
        {{"koi-palettes"}, "koi:appearance"},
        {{"koi-palettes", 2, "accent"}, "koi:appearance"},
        {{"koi-patterns", 0, 1, "color"}, "koi:appearance"},
        {{"tiny-fish", "visibleSchoolCount"}, "tiny-fish:respawn"},
        {{"tiny-fish", "bodyLength"}, "tiny-fish:respawn"},
        {{"tiny-fish", "bodyWidthRatio"}, "tiny-fish:respawn"},
        {{"tiny-fish", "cruiseSpeed"}, "tiny-fish:respawn"},
        {{"tiny-fish", "tailWidthScale"}, nullptr},
        {{"tiny-fish", "palettes", 0, "body"}, nullptr},
        {{"tiny-fish-schools"}, "tiny-fish:respawn"},
        {{"tiny-fish-schools", 1, "x"}, "tiny-fish:shift"},
        {{"tiny-fish-schools", 1, "y"}, "tiny-fish:shift"},
        {{"tiny-fish-schools", 1, "count"}, "tiny-fish:respawn"},
        {{"tiny-fish-schools", 3, "palette"}, "tiny-fish:respawn"},
        {{"pond-bed", "deepTint"}, "pond-bed"},
        {{"water", "clarity"}, "water"},
        {{"water", "windSurface", "lens"}, "water"},
        {{"water", "currentDistortion", "waves", 2, "speed"}, "water"},
        {{"light", "surfaceColor"}, "water"},
        {{"fireflies", "brightness"}, "water"},
        {{"fireflies", "count"}, nullptr},
        {{"cloud-shadows", "coverage"}, "water"},
        {{"lotus", "shadow", "color"}, "water"},
        {{"lotus", "radiusScale"}, nullptr},
        {{"lotus-leaves", 4, "x"}, nullptr},
        {{"butterflies", "wingLength"}, "butterflies:keep"},
        {{"butterflies", "palettes", 1, "wing"}, "butterflies:keep"},
        {{"butterfly-spawns", 2, "x"}, "butterflies:respawn"},
        {{"frog", "enabled"}, "frog:refresh"},
        {{"frog", "shadow", "offsetX"}, "frog:refresh"},
        {{"ripples", "maximumInstances"}, nullptr},
        {{"visitors", "ball", "radius"}, nullptr},
        {{"koi-life", "hunger", "enabled"}, nullptr},
        {{"canopy", "seed"}, nullptr},
    };
    for (const auto& c : cases) {
        // Without this, a mistyped path in a row that expects nullptr could pass as a setting
        // without a reaction.
        ASSERT_NE(schema.node_at(c.path), nullptr) << label(c.path);
        const auto effect = schema.effect(c.path);
        if (c.effect) {
            EXPECT_EQ(effect, c.effect) << label(c.path);
        } else {
            // The message is built only when the check fails, so effect is dereferenced only when
            // it holds something.
            EXPECT_FALSE(effect) << label(c.path) << ": " << *effect;
        }
    }
}

// The expected order is not alphabetical, so this holds only while Json keeps members in the order
// of the file. A missing, extra or moved section each makes the lists differ.
TEST(ShippedDefaults, HoldEverySectionInOrder) {
    const Json defaults = shipped_defaults();
    ASSERT_TRUE(defaults.is_object());
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults.items()) keys.push_back(key);
    const std::vector<std::string> sections = {
        "koi", "koi-palettes", "koi-patterns", "tiny-fish", "tiny-fish-schools", "pond-bed", "water",
        "ripples", "lotus", "lotus-leaves", "lotus-flowers", "duckweed", "duckweed-patches", "butterflies",
        "butterfly-spawns", "frog", "koi-life", "visitors", "sparkles", "light", "fireflies", "cloud-shadows",
        "canopy", "autumn", "sky-pool",
    };
    EXPECT_EQ(keys, sections);
}

TEST(ShippedDefaults, EqualTheSchemaDefaults) {
    const Schema schema = shipped_schema();
    const Json defaults = shipped_defaults();
    const Json from_schema = schema.defaults_of(schema.settings_root());
    // Also fails for a section that only the schema has, which the loop below cannot name because
    // it runs over the members of the file.
    EXPECT_TRUE(layer::same(from_schema, defaults));
    // Member by member, so that a difference is named.
    for (const auto& [key, value] : defaults.items()) {
        // contains() has to come first: from_schema is const, and operator[] must not be asked for
        // a missing key.
        EXPECT_TRUE(from_schema.contains(key) && layer::same(from_schema[key], value)) << key;
    }
}

TEST(ShippedDefaults, PassTheirOwnCheckUnchanged) {
    const Schema schema = shipped_schema();
    const Json defaults = shipped_defaults();
    // The defaults serve both as the base and as the layer laid over it, so any warning or altered
    // value comes from the defaults breaking the schema's own rules.
    auto [checked, warnings] = layer::check_settings(schema, defaults, &defaults);
    EXPECT_EQ(lines(warnings), "");
    EXPECT_TRUE(layer::same(checked, defaults));
}

TEST(ShippedDefaults, StartFromTheSceneEditorsValues) {
    const Json defaults = shipped_defaults();
    const Json editor = test_support::load_fixture();
    // An empty fixture would let the loop pass without comparing anything. The comparison goes one
    // way only: the defaults may hold sections that the editor's values lack.
    EXPECT_FALSE(editor.empty());
    for (const auto& [key, value] : editor.items()) {
        EXPECT_TRUE(defaults.contains(key) && layer::same(defaults[key], value)) << key;
    }
}

TEST(ShippedDefaults, ReadAsSettings) {
    auto settings = types::read_settings(shipped_defaults());
    ASSERT_TRUE(settings) << settings.error();
    // ShippedEffects builds on the same number: its row that sets 14.0 expects no effect because
    // the default is 14. Changing the default means changing both.
    EXPECT_EQ(settings->koi.initial_count, 14);
}

// The defaults with one setting changed.
Json changed(Json value, const char* pointer, Json to) {
    // value is a copy, so the caller's defaults stay as they are. operator[] creates what the
    // pointer does not find, so the pointer has to name an existing setting for this to be a
    // change and not an addition.
    value[Json::json_pointer(pointer)] = std::move(to);
    return value;
}

// Compares whole documents through effects::diff, where AsksEachChangeForItsReaction asks the
// schema about one path at a time.
TEST(ShippedEffects, NameTheReactionOfEachChange) {
    const Schema schema = shipped_schema();
    const Json defaults = shipped_defaults();
    Json longer = defaults;
    // Repeats the first school at the end, so only the length of the list differs. That respawns
    // the fish, while moving a school only shifts them.
    longer["tiny-fish-schools"].push_back(defaults["tiny-fish-schools"][0]);
    struct Case {
        Json after;
        std::set<std::string> effects;
    } cases[] = {
        {changed(defaults, "/koi/initialCount", 9), {"koi:count"}},
        {changed(defaults, "/koi/initialCount", 14.0), {}},
        {changed(defaults, "/koi/tinyEvery", 3), {"koi:body"}},
        {changed(defaults, "/tiny-fish-schools/1/x", 353), {"tiny-fish:shift"}},
        {changed(defaults, "/tiny-fish-schools/1/y", 150), {"tiny-fish:shift"}},
        {changed(defaults, "/tiny-fish-schools/1/count", 20), {"tiny-fish:respawn"}},
        {longer, {"tiny-fish:respawn"}},
        {changed(defaults, "/tiny-fish/bodyLength", Json::array({6, 9})), {"tiny-fish:respawn"}},
        {changed(defaults, "/tiny-fish/tailWidthScale", 1), {}},
        {changed(defaults, "/water/windSurface/lens", 0.3), {"water"}},
        {changed(defaults, "/pond-bed/deepTint", Json::array({1, 0.9, 0.8})), {"pond-bed"}},
        {changed(defaults, "/light/surfaceColor", "#ffdca8"), {"water"}},
        {changed(defaults, "/fireflies/brightness", 0.9), {"water"}},
        {changed(defaults, "/butterflies/wingLength", 5), {"butterflies:keep"}},
        {changed(defaults, "/butterfly-spawns/0/x", 60), {"butterflies:respawn"}},
        {changed(defaults, "/frog/size", 14), {"frog:refresh"}},
        {changed(defaults, "/koi-palettes/0/base", "#ffffff"), {"koi:appearance"}},
        {changed(defaults, "/koi/swimming/wanderDrift", 0.5), {}},
    };
    for (const auto& c : cases) {
        const auto result = effects::diff(schema, defaults, c.after);
        // Names the row by its first changed path. The test for empty is needed because front() on
        // an empty vector is undefined, and the 14.0 row is meant to produce no change.
        const std::string what = result.changes.empty() ? "no change" : label(result.changes.front().path);
        EXPECT_EQ(result.effects, c.effects) << what;
    }
}

// Every scene and theme file of the library, by its library path.
std::vector<std::string> library_files(const std::string& dir) {
    std::vector<std::string> found;
    // Goes into subfolders too, and throws if the folder does not exist.
    for (const auto& entry : fs::recursive_directory_iterator(library_dir / dir)) {
        if (entry.is_regular_file() && entry.path().extension() == ".json") {
            // Forward slashes on every platform give the form that files.load is called with, such
            // as "themes/dawn.json".
            found.push_back(fs::relative(entry.path(), library_dir).generic_string());
        }
    }
    // Directory iteration has no fixed order; sorting keeps the order of checks and messages the
    // same on every run.
    std::sort(found.begin(), found.end());
    return found;
}

// A settings layer as composition takes it: colour texts turned into
// triplets, then checked against the defaults. Yields the warnings.
std::string layer_warnings(const Schema& schema, const Json& defaults, const Json& file) {
    // A file without settings has nothing to check and counts as free of warnings.
    if (!file.contains("settings")) return "";
    const Json layer = hex_colors(file["settings"], defaults);
    auto [checked, warnings] = layer::check_settings(schema, defaults, &layer);
    return lines(warnings);
}

TEST(ShippedScenes, AreTheScenesThePagesShow) {
    // The library folder is the only one given, so scenes from elsewhere cannot appear in the
    // list.
    const files::Files files{{library_dir}};
    std::vector<std::string> stems;
    for (const auto& listed : files.list("scenes")) stems.push_back(listed.stem);
    std::sort(stems.begin(), stems.end());
    // An exact list: adding, removing or renaming a scene means editing it. Both sides are sorted,
    // so the order that list() returns does not matter.
    EXPECT_EQ(stems, (std::vector<std::string>{"autumn-pond", "koi-pond", "lotus-canopy", "sky-pool", "span-sky"}));
}

TEST(ShippedScenes, ReadWithoutAWarning) {
    const Schema schema = shipped_schema();
    const Json defaults = shipped_defaults();
    const files::Files files{{library_dir}};
    for (const auto& listed : files.list("scenes")) {
        SCOPED_TRACE(listed.stem);
        auto scene = files.resolve_named("scenes", listed.stem, "a scene");
        // Ends the whole test, so scenes listed after a broken one are not checked in that run.
        ASSERT_TRUE(scene) << scene.error();
        // Shown in the lists with a name and a description.
        EXPECT_NE(listed.name, listed.stem);
        ASSERT_TRUE(scene->contains("description") && (*scene)["description"].is_string());
        EXPECT_FALSE((*scene)["description"].get<std::string>().empty());
        EXPECT_FALSE(scene->contains("hidden") && (*scene)["hidden"] == true);
        // A scene without a kind is treated as dynamic, and then has to pass the checks on its
        // times below.
        const Json kind = scene->value("kind", Json("dynamic"));
        ASSERT_TRUE(kind == "dynamic" || kind == "art") << kind;
        EXPECT_EQ(layer_warnings(schema, defaults, *scene), "");
        if (kind == "art") {
            // An art scene brings a grade of its own and must not have times; a dynamic scene is
            // checked for its times instead.
            ASSERT_TRUE(scene->contains("grade"));
            auto grade = types::read_grade((*scene)["grade"]);
            EXPECT_TRUE(grade) << grade.error();
            EXPECT_FALSE(scene->contains("times"));
        } else {
            std::vector<std::string> warnings;
            // A null pointer tells Times::parse that the scene has no times, which selects the
            // built-in day without a warning.
            const Json* times = scene->contains("times") ? &(*scene)["times"] : nullptr;
            const auto parsed = times::Times::parse(times, warnings);
            EXPECT_EQ(lines(warnings), "");
            // Holds for the built-in day and for times that name all five slots. A scene that set
            // only dawn and dusk would yield two and fail.
            EXPECT_EQ(parsed.slots().size(), 5u);
        }
    }
}

TEST(ShippedThemes, ReadWithoutAWarning) {
    const Schema schema = shipped_schema();
    const Json defaults = shipped_defaults();
    const files::Files files{{library_dir}};
    // Lists the files directly, so that themes in subfolders are covered as well.
    const auto themes = library_files("themes");
    EXPECT_FALSE(themes.empty());
    for (const auto& path : themes) {
        SCOPED_TRACE(path);
        // New for each theme, so that nothing recorded while loading one carries over to the next.
        files::ImportStack stack;
        auto theme = files.load(path, stack);
        ASSERT_TRUE(theme) << theme.error();
        ASSERT_TRUE(theme->is_object());
        // Every theme needs a grade, unlike scenes, where only the art kind is asked for one.
        ASSERT_TRUE(theme->contains("grade"));
        auto grade = types::read_grade((*theme)["grade"]);
        EXPECT_TRUE(grade) << grade.error();
        EXPECT_EQ(layer_warnings(schema, defaults, *theme), "");
    }
}

// Covers the five slots of the clock and also deep-clear and rain, which are not clock slots. Only
// the presence of the files is checked; ReadWithoutAWarning checks their contents.
TEST(ShippedThemes, CoverEverySlotOfTheDay) {
    for (const char* slot : {"dawn", "day", "golden-hour", "dusk", "night", "deep-clear", "rain"}) {
        EXPECT_TRUE(fs::is_regular_file(library_dir / "themes" / (std::string(slot) + ".json"))) << slot;
    }
}

} // namespace
} // namespace pond_settings
