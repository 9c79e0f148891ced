// The schema view: its settings root, "$ref", kinds, node lookup by setting
// path, effects and defaults.

#include "pond_settings/schema.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>

namespace pond_settings::schema {
namespace {

// Takes text with an object at $defs/settings. It reports through ADD_FAILURE because gtest's
// fatal assertions compile only in functions that return void.
Schema make(const char* text) {
    auto schema = Schema::create(Json::parse(text));
    if (!schema) ADD_FAILURE() << schema.error();
    return std::move(*schema);
}

// Shared by several tests, with awkward entries on purpose. The names "a/b" and "m~n" need the
// JSON Pointer escapes ~1 and ~0, "toA" is a reference to a reference, "palette" has a word that
// is no kind, "size" has a number as its effect, and "koi-palettes" hides its array in an anyOf
// beside null.
const char* const koi_schema = R"({
  "$defs": {
    "palette": {"x-kind": "nope", "properties": {"name": {"x-kind": "text", "default": "pal"}}},
    "a/b": {"x-kind": "num", "default": 1},
    "m~n": {"x-kind": "bool", "default": true},
    "toA": {"$ref": "#/$defs/a~1b"},
    "settings": {
      "properties": {
        "koi": {"x-effect": "koi:count", "properties": {
            "initialCount": {"x-kind": "num", "default": 7},
            "size": {"x-kind": "num", "x-effect": 5},
            "looks": {"x-effect": "koi:appearance", "properties": {"hue": {"x-kind": "num"}}}}},
        "koi-palettes": {"x-kind": "collection",
            "anyOf": [{"type": "array", "maxItems": 8, "items": {"$ref": "#/$defs/palette"}}, {"type": "null"}]},
        "water": {"properties": {"clarity": {"x-kind": "num"}}}
      }
    }
  }
})";

TEST(SchemaCreate, NeedsAnObjectAtDefsSettings) {
    const char* refused[] = {
        "{}", "[]", "\"x\"", R"({"$defs": 1})", R"({"$defs": {}})", R"({"$defs": {"settings": []}})",
        R"({"$defs": {"settings": null}})", R"({"settings": {}})",
    };
    // One message covers each way to fail: a root that is no object, a missing "$defs" or
    // "settings", and a "settings" of the wrong type.
    for (const char* text : refused) {
        auto schema = Schema::create(Json::parse(text));
        ASSERT_FALSE(schema) << text;
        EXPECT_EQ(schema.error(), "settings.schema.json: no $defs/settings") << text;
    }
    // What stands inside the settings object is not checked at creation; an unknown member such as
    // "x" passes.
    auto schema = Schema::create(Json::parse(R"({"$defs": {"settings": {"x": 1}}})"));
    ASSERT_TRUE(schema);
    EXPECT_EQ(schema->settings_root().dump(), R"({"x":1})");
}

// A "$ref" that is text is resolved as a pointer within the document, through array indexes too,
// and may end at a plain value such as 8. Text that leads nowhere gives null, as do "#", the empty
// text and another file's name. "%2F" is not decoded to a slash. A "$ref" that is not text leaves
// the node as it was.
TEST(SchemaDeref, FollowsOneRefInsideTheDocument) {
    const Schema schema = make(koi_schema);
    struct Case {
        const char* node;
        const char* result;
    } cases[] = {
        {R"({"$ref": "#/$defs/a~1b"})", R"({"default":1,"x-kind":"num"})"},
        {R"({"$ref": "#/$defs/m~0n"})", R"({"default":true,"x-kind":"bool"})"},
        {R"({"$ref": "#/$defs/toA"})", R"({"$ref":"#/$defs/a~1b"})"}, // one step only
        {R"({"$ref": "#/$defs/settings/properties/koi-palettes/anyOf/0/maxItems"})", "8"},
        {R"({"$ref": "#"})", "null"},
        {R"({"$ref": ""})", "null"},
        {R"({"$ref": "other.json#/$defs/a~1b"})", "null"},
        {R"({"$ref": "#/$defs/missing"})", "null"},
        {R"({"$ref": "#/$defs/a%2Fb"})", "null"},
        {R"({"$ref": 5, "x": 1})", R"({"$ref":5,"x":1})"},
        {R"({"$ref": {"a": 1}})", R"({"$ref":{"a":1}})"},
        {R"({"x-kind": "num"})", R"({"x-kind":"num"})"},
        {"[1]", "[1]"},
    };
    for (const auto& c : cases) {
        // The node needs a name of its own, since deref returns a reference and may hand back its
        // argument when there is nothing to follow. A temporary would be gone before the dump
        // below.
        const Json node = Json::parse(c.node);
        const Json& result = schema.deref(node);
        // Keys sorted so that the expected texts do not depend on the order.
        EXPECT_EQ(nlohmann::json(result).dump(), c.result) << c.node;
    }
    const Json unknown = Json::parse(R"({"$ref": "#/nowhere"})");
    // Compared by address: a failed lookup returns the one shared null node, so a caller can tell
    // it from a null that stands in the document.
    EXPECT_EQ(&schema.deref(unknown), &Schema::null_node());
}

TEST(SchemaDeref, SelfReferenceDoesNotHang) {
    const Schema schema = make(R"({"$defs": {"loop": {"$ref": "#/$defs/loop"},
        "settings": {"properties": {"x": {"$ref": "#/$defs/loop"}}}}})");
    // A temporary is fine as the argument here because the pointer resolves, so the result lives
    // in the schema.
    const Json& loop = schema.deref(Json::parse(R"({"$ref": "#/$defs/loop"})"));
    EXPECT_EQ(loop.dump(), R"({"$ref":"#/$defs/loop"})");
    // After its single step the node is still a bare "$ref" without "x-kind", which reads as an
    // object with no properties. Hence the empty defaults, and no node for "y" below "x".
    EXPECT_EQ(schema.kind(loop), Kind::Object);
    EXPECT_EQ(schema.defaults_of(loop).dump(), "{}");
    EXPECT_NE(schema.node_at(Path{"x"}), nullptr);
    EXPECT_EQ(schema.node_at(Path{"x", "y"}), nullptr);
}

// The word must match to the letter: another case, a trailing space or another spelling falls back
// to Object, as does a missing or non-text "x-kind". One "$ref" is followed before the word is
// read.
TEST(SchemaKind, ReadsTheExactWord) {
    const Schema schema = make(koi_schema);
    struct Case {
        const char* node;
        Kind kind;
    } cases[] = {
        {R"({"x-kind": "num"})", Kind::Num},
        {R"({"x-kind": "range"})", Kind::Range},
        {R"({"x-kind": "color"})", Kind::Color},
        {R"({"x-kind": "rgb"})", Kind::Rgb},
        {R"({"x-kind": "vec2"})", Kind::Vec2},
        {R"({"x-kind": "bool"})", Kind::Bool},
        {R"({"x-kind": "choice"})", Kind::Choice},
        {R"({"x-kind": "index"})", Kind::Index},
        {R"({"x-kind": "text"})", Kind::Text},
        {R"({"x-kind": "list"})", Kind::List},
        {R"({"x-kind": "collection"})", Kind::Collection},
        {R"({"x-kind": "colour"})", Kind::Object},
        {R"({"x-kind": "Num"})", Kind::Object},
        {R"({"x-kind": "list "})", Kind::Object},
        {R"({"x-kind": 5})", Kind::Object},
        {R"({"default": 3})", Kind::Object},
        {R"({"$ref": "#/$defs/a~1b"})", Kind::Num},
        {R"({"$ref": "#/$defs/toA"})", Kind::Object}, // toA itself has no x-kind
        {"7", Kind::Object},
        {"null", Kind::Object},
    };
    for (const auto& c : cases) EXPECT_EQ(schema.kind(Json::parse(c.node)), c.kind) << c.node;
    EXPECT_EQ(word(Kind::Num), "num");
    EXPECT_EQ(word(Kind::Vec2), "vec2");
    EXPECT_EQ(word(Kind::Collection), "collection");
    // Object is the fallback and has no word in the schema, so it maps to empty text.
    EXPECT_EQ(word(Kind::Object), "");
}

TEST(SchemaNodeAt, WalksPropertiesAndListItems) {
    const Schema schema = make(koi_schema);
    // The empty path gives the root node itself, not a copy, hence the comparison of addresses.
    EXPECT_EQ(schema.node_at(Path{}), &schema.settings_root());

    // The walk goes from the property to the array inside anyOf, on to its items, through the
    // "$ref" to the palette and then to its "name". The palette's unknown kind does not stop it.
    const Json* name = schema.node_at(Path{"koi-palettes", 3, "name"});
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->dump(), R"({"x-kind":"text","default":"pal"})");
    // Items share one schema, so index 0 and index 3 end at the same node.
    EXPECT_EQ(schema.node_at(Path{"koi-palettes", 0, "name"}), name);

    const Json* palette = schema.node_at(Path{"koi-palettes", 0});
    ASSERT_NE(palette, nullptr);
    // A node reached through a "$ref" is the target, not the object that holds the reference.
    EXPECT_EQ(palette, &schema.deref(Json::parse(R"({"$ref": "#/$defs/palette"})")));

    const Path nothing[] = {
        {"koi-palettes", "name"},      // a key on a list
        {0},                           // an index on an object
        {"koi", "initialCount", "x"},  // below a leaf
        {"koi", "initialCount", 0},
        {"fish"},
        {"water", "clarity", "deeper"},
    };
    for (const Path& path : nothing) EXPECT_EQ(schema.node_at(path), nullptr) << label(path);
}

// The search starts at the deepest node the path reaches and goes up. For koi, looks, hue it finds
// nothing on hue and takes "koi:appearance" from looks before it gets to koi. A path with an
// unknown last key still gets its parent's effect, while an effect that is not text ends the
// search with nothing.
TEST(SchemaEffect, TakesTheNearestEffectUpward) {
    const Schema schema = make(koi_schema);
    struct Case {
        Path path;
        const char* effect; // nullptr for nothing
    } cases[] = {
        {{"koi", "initialCount"}, "koi:count"},
        {{"koi"}, "koi:count"},
        {{"koi", "looks", "hue"}, "koi:appearance"},
        {{"koi", "size"}, nullptr}, // its own x-effect is no text
        {{"koi", "unknown"}, "koi:count"},
        {{"water", "clarity"}, nullptr},
        {{}, nullptr},
    };
    for (const auto& c : cases) {
        auto effect = schema.effect(c.path);
        if (c.effect) {
            ASSERT_TRUE(effect) << label(c.path);
            EXPECT_EQ(*effect, c.effect) << label(c.path);
        } else {
            EXPECT_FALSE(effect) << label(c.path);
        }
    }

    // The settings root takes part in the search too, so an effect there covers the whole tree,
    // the empty path included.
    const Schema rooted = make(R"({"$defs": {"settings": {"x-effect": "all",
        "properties": {"a": {"x-kind": "num"}}}}})");
    EXPECT_EQ(rooted.effect(Path{"a"}).value_or("-"), "all");
    EXPECT_EQ(rooted.effect(Path{}).value_or("-"), "all");

    // Beside a "$ref" an effect is not seen: the node is the one it leads to.
    const Schema beside = make(R"({"$defs": {"n": {"x-kind": "num"}, "settings": {
        "properties": {"a": {"$ref": "#/$defs/n", "x-effect": "lost"}}}}})");
    EXPECT_FALSE(beside.effect(Path{"a"}));
}

TEST(SchemaDefaultsOf, CollectsDefaultsInSchemaOrder) {
    const Schema schema = make(R"({"$defs": {"settings": {"properties": {
        "water": {"properties": {"clarity": {"x-kind": "num", "default": 0.4}, "colorTint": {"x-kind": "rgb"}}},
        "koi": {"properties": {"initialCount": {"x-kind": "num", "default": 7}}}}}}})");
    // The text is compared as it stands, so members must come in schema order, water before koi. A
    // leaf without a default still appears, as null.
    EXPECT_EQ(schema.defaults_of(schema.settings_root()).dump(),
              R"({"water":{"clarity":0.4,"colorTint":null},"koi":{"initialCount":7}})");

    // A node with a kind gives its default unchecked, or null without one, even for lists. A node
    // without a kind counts as an object: its own default is ignored, and the result is built from
    // its properties, or is {} when these are missing or not an object.
    struct Case {
        const char* node;
        const char* defaults;
    } cases[] = {
        {R"({"x-kind": "list", "default": [1, 2]})", "[1,2]"},
        {R"({"x-kind": "list"})", "null"},
        {R"({"x-kind": "collection", "default": {"not": "checked"}})", R"({"not":"checked"})"},
        {R"({"x-kind": "num", "default": 3.0})", "3.0"},
        {R"({"default": 3})", "{}"},
        {R"({"properties": 4})", "{}"},
        {R"({"properties": {"a": {}, "b": {"x-kind": "text"}}})", R"({"a":{},"b":null})"},
        {"null", "{}"},
    };
    for (const auto& c : cases) EXPECT_EQ(schema.defaults_of(Json::parse(c.node)).dump(), c.defaults) << c.node;
}

// A reference back to a node that is still being collected gives null, which ends the recursion.
// The guard covers the nodes above, not those already finished: "top" and "other" both expand the
// tree in full.
TEST(SchemaDefaultsOf, StopsWhereANodeRefersBackToItself) {
    const Schema schema = make(R"({"$defs": {
        "tree": {"properties": {"leaf": {"x-kind": "num", "default": 1},
                                "child": {"$ref": "#/$defs/tree"},
                                "again": {"$ref": "#/$defs/settings"}}},
        "settings": {"properties": {"top": {"$ref": "#/$defs/tree"},
                                    "self": {"$ref": "#/$defs/settings"},
                                    "other": {"$ref": "#/$defs/tree"}}}}})");
    // The root counts as being collected from the start, so "self" is null although no reference
    // led to the root.
    EXPECT_EQ(schema.defaults_of(schema.settings_root()).dump(),
              R"({"top":{"leaf":1,"child":null,"again":null},"self":null,)"
              R"("other":{"leaf":1,"child":null,"again":null}})");
    // Starting from the tree turns the result round: "again" may now expand the settings once, and
    // its "top" and "other" are null because they lead back to the tree.
    EXPECT_EQ(schema.defaults_of(Json::parse(R"({"$ref": "#/$defs/tree"})")).dump(),
              R"({"leaf":1,"child":null,"again":{"top":null,"self":null,"other":null}})");
}

} // namespace
} // namespace pond_settings::schema
