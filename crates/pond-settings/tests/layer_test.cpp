// Layer checking against the schema, with its warnings, and the value
// operations the library shares. Results are compared as dumped JSON text,
// so that 3, 3.0 and -0.0 are told apart.

#include "pond_settings/layer.hpp"
#include "pond_settings/lib.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace pond_settings::layer {
namespace {

// Runs small inline schemas and settings layers through check_settings and compares both what
// survives and the warnings that come back. schema_of wraps a property list into a whole schema
// document, the two run overloads reduce a check to an Outcome of two strings, and expect_leaves
// pushes tables of single-setting cases through both. The later tests call hex_colors, merged,
// copy_into, same, number and decimal directly, without a schema. No state is shared between
// tests, as each builds its own schema and values. The expected texts also fix the order of object
// keys, so they hold only while Json keeps insertion order.
Json parse(const char* text) { return Json::parse(text); }

// A schema whose settings root has these properties.
Schema schema_of(const std::string& properties) {
    // The argument is pasted in as it stands, so it must be a complete JSON object with its own
    // braces. Malformed text makes Json::parse throw instead of reaching the error branch below.
    auto schema = Schema::create(Json::parse(R"({"$defs": {"settings": {"properties": )" + properties + "}}}"));
    if (!schema) ADD_FAILURE() << schema.error();
    return std::move(*schema);
}

// The order and number of warnings are part of the comparison, because they are joined into one
// string.
struct Outcome {
    std::string value;    // the checked layer, dumped
    std::string warnings; // one a line
};

// A null layer means that no layer was given, which is a different case from an empty object.
Outcome run(const Schema& schema, const Json& base, const Json* layer) {
    auto [checked, warnings] = check_settings(schema, base, layer);
    Outcome out{checked.dump(), ""};
    // Every warning gets its own newline, so an empty string means no warnings at all and even an
    // empty warning would show up as a line.
    for (const auto& warning : warnings) out.warnings += warning + "\n";
    return out;
}

// The parsed layer needs a named local because the other overload takes its address.
Outcome run(const Schema& schema, const char* base, const char* layer) {
    const Json value = parse(layer);
    return run(schema, parse(base), &value);
}

// One setting, given as its schema node and its layer value, both in JSON text. The kept text must
// be written as dump() prints it, without spaces.
struct LeafCase {
    const char* node;
    const char* value;
    const char* kept; // the checked value, dumped; nullptr when left out
    // The text after the "v: " prefix, which expect_leaves adds. Use an empty string for no
    // warning, never nullptr, as its first character is read.
    const char* warning;
};

// Each case becomes a schema with the single property v, checked over an empty base. Node unit
// with value 1.5 turns into the layer {"v": 1.5} and must give {"v":1} with the line "v: 1.5 is
// outside 0…1, using 1".
void expect_leaves(std::initializer_list<LeafCase> cases) {
    for (const auto& c : cases) {
        const Schema schema = schema_of(std::string(R"({"v": )") + c.node + "}");
        const Outcome outcome = run(schema, "{}", (std::string(R"({"v": )") + c.value + "}").c_str());
        const std::string kept = c.kept ? std::string(R"({"v":)") + c.kept + "}" : "{}";
        const std::string warning = *c.warning ? std::string("v: ") + c.warning + "\n" : "";
        EXPECT_EQ(outcome.value, kept) << c.node << " given " << c.value;
        EXPECT_EQ(outcome.warnings, warning) << c.node << " given " << c.value;
    }
}

// Clamping warns and quotes the value as given, before rounding: 25.4 is reported, not 25.
// Rounding alone is silent and sends halves upwards, so 2.5 gives 3 and -2.5 gives -2. A missing
// bound prints as NaN, and a bound that is not a number counts as missing. With minimum 5 above
// maximum 3 the maximum wins, so 4 becomes 3.
TEST(LayerNum, ClampsRoundsAndWarnsOutsideTheBounds) {
    const char* unit = R"({"x-kind": "num", "minimum": 0, "maximum": 1})";
    const char* whole = R"({"x-kind": "num", "type": "integer", "minimum": 1, "maximum": 20})";
    expect_leaves({
        {unit, "1.5", "1", "1.5 is outside 0\u20261, using 1"},
        {unit, "0.25", "0.25", ""},
        {unit, "-0.5", "0", "-0.5 is outside 0\u20261, using 0"},
        {unit, "1", "1", ""},
        {unit, "1.0", "1", ""},
        {R"({"x-kind": "num", "maximum": 10})", "12", "10", "12 is outside NaN\u202610, using 10"},
        {R"({"x-kind": "num", "minimum": 0.5})", "1e-7", "0.5", "0.0000001 is outside 0.5\u2026NaN, using 0.5"},
        {R"({"x-kind": "num", "maximum": 1000000})", "2e6", "1000000",
         "2000000 is outside NaN\u20261000000, using 1000000"},
        {R"({"x-kind": "num", "minimum": 1.0})", "0", "1", "0 is outside 1\u2026NaN, using 1"},
        {R"({"x-kind": "num", "minimum": 5, "maximum": 3})", "4", "3", "4 is outside 5\u20263, using 3"},
        {R"({"x-kind": "num", "minimum": "0", "maximum": null})", "12", "12", ""},
        {whole, "7.5", "8", ""},
        {whole, "25.4", "20", "25.4 is outside 1\u202620, using 20"},
        {whole, "0.2", "1", "0.2 is outside 1\u202620, using 1"},
        {R"({"x-kind": "num", "type": "integer"})", "2.5", "3", ""},
        {R"({"x-kind": "num", "type": "integer"})", "-2.5", "-2", ""},
        {R"({"x-kind": "num", "type": "number"})", "2.5", "2.5", ""},
        {R"({"x-kind": "num"})", "3.0", "3", ""},
        {R"({"x-kind": "num"})", "-0.0", "-0.0", ""},
        {R"({"x-kind": "num"})", "-3", "-3", ""},
        {R"({"x-kind": "num"})", "9e15", "9e+15", ""},
        {R"({"x-kind": "num"})", "18446744073709551615", "1.8446744073709552e+19", ""},
        {R"({"x-kind": "num"})", R"("7")", nullptr, R"("7" is not a valid num, ignored)"},
        {R"({"x-kind": "num"})", "null", nullptr, "null is not a valid num, ignored"},
        {R"({"x-kind": "num"})", "[1]", nullptr, "[1] is not a valid num, ignored"},
    });
}

// Unlike a single num, list members are clamped without a warning. The range [5, 1] within 0 to 3
// comes out as [1,3], clamped and in ascending order. A wrong count or one member that is not a
// number drops the whole value, never just that member.
TEST(LayerLists, RangeRgbAndVec2TakeExactlyTheirNumbers) {
    const char* range = R"({"x-kind": "range", "items": {"minimum": 0, "maximum": 3}})";
    const char* rgb = R"({"x-kind": "rgb", "items": {"minimum": 0, "maximum": 1}})";
    expect_leaves({
        {range, "[5, 1]", "[1,3]", ""},
        {range, "[0.5, 2.0]", "[0.5,2]", ""},
        {range, "[1]", nullptr, "[1] is not a valid range, ignored"},
        {range, R"([1, "2"])", nullptr, R"([1,"2"] is not a valid range, ignored)"},
        {range, "[1, 2, 3]", nullptr, "[1,2,3] is not a valid range, ignored"},
        {rgb, "[1.2, 0.5, -1]", "[1,0.5,0]", ""},
        {rgb, "[1, 1]", nullptr, "[1,1] is not a valid rgb, ignored"},
        {rgb, R"("#ffffff")", nullptr, R"("#ffffff" is not a valid rgb, ignored)"},
        {R"({"x-kind": "vec2"})", "[-3.5, 1e20]", "[-3.5,1e+20]", ""},
        {R"({"x-kind": "vec2", "items": {"minimum": "0"}})", "[-1, -0.0]", "[-1,-0.0]", ""},
        {R"({"x-kind": "vec2"})", "{}", nullptr, "{} is not a valid vec2, ignored"},
    });
}

// A number is rounded, limited to 0 through 0xffffff and written as six lowercase hex digits:
// 255.5 becomes 256, hence #000100, while 255.4 becomes 255, hence #0000ff. Values that are too
// large are limited, not masked, or 1073741824 would turn black instead of white. A text needs the
// # and exactly six hex digits, and only its case changes.
TEST(LayerColor, NormalisesNumbersAndTexts) {
    const char* color = R"({"x-kind": "color"})";
    expect_leaves({
        {color, "16711680", R"("#ff0000")", ""},
        {color, R"("#A0b1C2")", R"("#a0b1c2")", ""},
        {color, "-5", R"("#000000")", ""},
        {color, "1073741824", R"("#ffffff")", ""},
        {color, "255.5", R"("#000100")", ""},
        {color, "255.4", R"("#0000ff")", ""},
        {color, R"("#abc")", nullptr, R"("#abc" is not a valid color, ignored)"},
        {color, R"("red")", nullptr, R"("red" is not a valid color, ignored)"},
        {color, R"("#ff00001")", nullptr, R"("#ff00001" is not a valid color, ignored)"},
        {color, "true", nullptr, "true is not a valid color, ignored"},
    });
}

// A choice is matched by numeric value but kept as the layer wrote it, so 1.0 matches the const 1
// and stays 1.0. Entries without a const admit null, and a oneOf that is not an array admits
// nothing. Texts are matched with their case.
TEST(LayerLeaves, BoolChoiceAndText) {
    const char* mood = R"({"x-kind": "choice", "oneOf": [{"const": "calm"}, {"const": "playful"}]})";
    expect_leaves({
        {R"({"x-kind": "bool"})", "false", "false", ""},
        {R"({"x-kind": "bool"})", "1", nullptr, "1 is not a valid bool, ignored"},
        {mood, R"("calm")", R"("calm")", ""},
        {mood, R"("Calm")", nullptr, R"("Calm" is not a valid choice, ignored)"},
        {R"({"x-kind": "choice", "oneOf": [{"const": 1}]})", "1.0", "1.0", ""},
        {R"({"x-kind": "choice", "oneOf": [5, {"title": "none"}]})", "null", "null", ""},
        {R"({"x-kind": "choice", "oneOf": [{"const": {"a": [1, 2]}}]})", R"({"a": [1.0, 2]})", R"({"a":[1.0,2]})", ""},
        {R"({"x-kind": "choice", "oneOf": {"const": 1}})", "1", nullptr, "1 is not a valid choice, ignored"},
        {R"({"x-kind": "choice"})", "1", nullptr, "1 is not a valid choice, ignored"},
        {R"({"x-kind": "text"})", R"("a\"b")", R"("a\"b")", ""},
        {R"({"x-kind": "text"})", "5", nullptr, "5 is not a valid text, ignored"},
    });
}

// An index is rounded and limited to the positions of the list it refers to, without a warning.
// The length comes from base and layer together: with [1, 2, 3, 4] in the base 7 becomes 3, but a
// layer that also sets leaves to [9] leaves one position, so 3 becomes 0. An empty list gives 0,
// not -1.
TEST(LayerIndex, PointsIntoTheListAsMerged) {
    // The last three properties reach no list: lone names none, odd names another index and lost
    // names a path that does not exist. All of them must end at 0.
    const Schema schema = schema_of(R"({
        "leaves": {"x-kind": "list", "default": [1, 2], "anyOf": [{"items": {"x-kind": "num"}}]},
        "pick": {"x-kind": "index", "x-index-of": "/leaves"},
        "lone": {"x-kind": "index"},
        "odd": {"x-kind": "index", "x-index-of": "/pick"},
        "lost": {"x-kind": "index", "x-index-of": "/nowhere"}})");
    struct Case {
        const char* base;
        const char* layer;
        const char* kept;
    } cases[] = {
        {R"({"leaves": [1, 2, 3, 4]})", R"({"pick": 7})", R"({"pick":3})"},
        {R"({"leaves": [1, 2, 3, 4]})", R"({"pick": -2})", R"({"pick":0})"},
        {R"({"leaves": [1, 2, 3, 4]})", R"({"pick": 1.5})", R"({"pick":2})"},
        {R"({"leaves": [1, 2, 3, 4]})", R"({"pick": 1.0})", R"({"pick":1})"},
        {R"({"leaves": [1, 2, 3, 4]})", R"({"leaves": [9], "pick": 3})", R"({"leaves":[9],"pick":0})"},
        {R"({"leaves": []})", R"({"pick": 2})", R"({"pick":0})"},
        {R"({})", R"({"pick": 7})", R"({"pick":1})"},             // the list's default: two items
        {R"({"leaves": "x"})", R"({"pick": 7})", R"({"pick":1})"}, // likewise
        {R"({})", R"({"lone": 5, "odd": 5, "lost": 5})", R"({"lone":0,"odd":0,"lost":0})"},
    };
    for (const auto& c : cases) {
        const Outcome outcome = run(schema, c.base, c.layer);
        EXPECT_EQ(outcome.value, c.kept) << c.base << " " << c.layer;
        EXPECT_EQ(outcome.warnings, "") << c.base << " " << c.layer;
    }
    // Only a value that is not a number draws a warning.
    EXPECT_EQ(run(schema, "{}", R"({"pick": "1"})").warnings, "pick: \"1\" is not a valid index, ignored\n");
}

TEST(LayerCheck, WithoutALayerOrAnObjectKeepsNothing) {
    const Schema schema = schema_of(R"({"koi": {"properties": {"initialCount": {"x-kind": "num"}}}})");
    // The base is passed as Json to select the overload that takes a pointer. With a text base,
    // nullptr would pick the text overload and be parsed as a string.
    Outcome none = run(schema, parse("{}"), nullptr);
    EXPECT_EQ(none.value, "{}");
    EXPECT_EQ(none.warnings, "");
    // The root has no key of its own, so its warning is headed "settings".
    Outcome five = run(schema, "{}", "5");
    EXPECT_EQ(five.value, "{}");
    EXPECT_EQ(five.warnings, "settings: expected an object\n");
}

// Warnings follow the order of the layer's keys, with nested keys joined by dots. A member of the
// wrong shape, such as water given as 3, disappears from the result, while size 0 is limited to 1
// and kept. An empty key has an empty path, so its warning starts with the colon.
TEST(LayerCheck, DropsUnknownKeysAndWrongShapesInOrder) {
    const Schema schema = schema_of(R"({
        "koi": {"properties": {"initialCount": {"x-kind": "num"}, "size": {"x-kind": "num", "minimum": 1}}},
        "water": {"properties": {"clarity": {"x-kind": "num"}}},
        "plants": {"x-kind": "list", "anyOf": [{"items": {"x-kind": "num"}}]}})");
    Outcome outcome = run(schema, "{}", R"({"koi": {"initialCount": 7, "colour": 1, "size": 0},
        "fish": {}, "water": 3, "plants": {"a": 1}, "": 1})");
    EXPECT_EQ(outcome.value, R"({"koi":{"initialCount":7,"size":1}})");
    EXPECT_EQ(outcome.warnings,
              "koi.colour: unknown setting, ignored\n"
              "koi.size: 0 is outside 1\u2026NaN, using 1\n"
              "fish: unknown setting, ignored\n"
              "water: expected an object\n"
              "plants: expected a list\n"
              ": unknown setting, ignored\n");

    // An object that keeps none of its members stays, empty.
    EXPECT_EQ(run(schema, "{}", R"({"water": {"depth": 1}})").value, R"({"water":{}})");
}

TEST(LayerCheck, WarningsQuoteAtMostEightyCharactersOfAKeyOrValue) {
    const Schema schema = schema_of(R"({"water": {"properties": {"clarity": {"x-kind": "num"}}}})");
    // For a text the 80 characters are counted without the quotes, which go around the cut text
    // and its ellipsis.
    const std::string long_text(1000, 'a');
    const Json layer = {{"water", {{"clarity", long_text}, {long_text, 1}}}};
    EXPECT_EQ(run(schema, Json::object(), &layer).warnings,
              "water.clarity: \"" + long_text.substr(0, 80) + "\u2026\" is not a valid num, ignored\n"
              "water." + long_text.substr(0, 80) + "\u2026: unknown setting, ignored\n");

    // A list is cut as written.
    const Json list_layer = {{"water", {{"clarity", Json(std::vector<int>(500, 7))}}}};
    // One bracket, 39 times "7," and a last 7 make 1 + 78 + 1 = 80 characters. The cut falls
    // inside the list, so no closing bracket follows.
    std::string sevens = "[";
    for (int i = 0; i < 39; ++i) sevens += "7,";
    sevens += '7';
    EXPECT_EQ(run(schema, Json::object(), &list_layer).warnings,
              "water.clarity: " + sevens + "\u2026 is not a valid num, ignored\n");
}

TEST(LayerCheck, ManyUnknownMembersWarnInOrder) {
    const Schema schema = schema_of(R"({"water": {"properties": {"clarity": {"x-kind": "num"}}}})");
    Json layer = Json::object();
    std::string expected;
    // Layer and expectation grow together, which makes the order that of insertion: k2 comes
    // before k10, as it would not if keys were sorted.
    for (int i = 0; i < 5000; ++i) {
        layer["k" + std::to_string(i)] = i;
        expected += "k" + std::to_string(i) + ": unknown setting, ignored\n";
    }
    // The one known key comes last, so it must still be found after 5000 that were dropped.
    layer["water"] = {{"clarity", 0.5}};
    const Outcome outcome = run(schema, Json{{"water", {{"clarity", 0}}}}, &layer);
    EXPECT_EQ(outcome.value, R"({"water":{"clarity":0.5}})");
    EXPECT_EQ(outcome.warnings, expected);
}

TEST(LayerCheck, CutsCollectionsToTheirLimit) {
    // max_items is a fragment with its own trailing comma, so an empty string leaves the limit out
    // and the JSON stays valid.
    auto limited = [](const char* max_items) {
        return schema_of(std::string(R"({"v": {"x-kind": "collection", "anyOf": [{"type": "array", )") + max_items +
                         R"("items": {"x-kind": "num"}}, {"type": "null"}]}})");
    };
    auto count_of = [](const Outcome& outcome) { return Json::parse(outcome.value)["v"].size(); };
    // Each item equals its position, so the kept values show that the cut takes the end of the
    // list: list_of(5) limited to 3 gives [0,1,2].
    auto list_of = [](int n) {
        std::string text = R"({"v": [)";
        for (int i = 0; i < n; ++i) {
            if (i) text += ',';
            text += std::to_string(i);
        }
        return text + "]}";
    };

    Outcome three = run(limited(R"("maxItems": 3,)"), "{}", list_of(5).c_str());
    EXPECT_EQ(three.value, R"({"v":[0,1,2]})");
    EXPECT_EQ(three.warnings, "v: only the first 3 items are used\n");
    // A list exactly as long as the limit is not cut and must not warn.
    EXPECT_EQ(run(limited(R"("maxItems": 3,)"), "{}", list_of(3).c_str()).warnings, "");

    // Zero is a real limit that empties the collection, not a sign for the default.
    Outcome zero = run(limited(R"("maxItems": 0,)"), "{}", list_of(1).c_str());
    EXPECT_EQ(zero.value, R"({"v":[]})");
    EXPECT_EQ(zero.warnings, "v: only the first 0 items are used\n");

    // Absent or not a non-negative whole number: 64.
    for (const char* max_items : {"", R"("maxItems": -1,)", R"("maxItems": 3.0,)", R"("maxItems": "3",)"}) {
        // Seventy items exceed the default of 64. The 3.0 case falls back to it because the parser
        // stores 3.0 as a floating-point number.
        Outcome outcome = run(limited(max_items), "{}", list_of(70).c_str());
        EXPECT_EQ(count_of(outcome), 64u) << max_items;
        EXPECT_EQ(outcome.warnings, "v: only the first 64 items are used\n") << max_items;
    }

    // A list has no limit.
    const Schema list = schema_of(R"({"v": {"x-kind": "list", "anyOf": [{"maxItems": 3, "items": {"x-kind": "num"}}]}})");
    Outcome outcome = run(list, "{}", list_of(70).c_str());
    EXPECT_EQ(count_of(outcome), 70u);
    EXPECT_EQ(outcome.warnings, "");
}

// A bad item is replaced by its default instead of being removed, so the remaining items keep
// their positions.
TEST(LayerCheck, CompletesListItemsFromTheirDefaults) {
    const Schema schema = schema_of(R"({
        "pads": {"x-kind": "list", "anyOf": [{"items": {"$ref": "#/$defs/pad"}}]},
        "sizes": {"x-kind": "list", "anyOf": [{"items": {"x-kind": "num", "default": 0}}]},
        "bare": {"x-kind": "list"}})");
    // Put the item node where the "$ref" leads.
    Json document = parse(R"({"$defs": {"pad": {"properties": {
        "x": {"x-kind": "num", "default": 1}, "y": {"x-kind": "num"}, "tint": {"x-kind": "color", "default": "#ABCDEF"}}}}})");
    // schema_of can fill only the settings node, so its root is copied into a document that also
    // holds pad, and a second schema is created from the whole.
    document["$defs"]["settings"] = schema.settings_root();
    const Schema with_pad = Schema::create(document).value();

    // The 5 in pads becomes a full default pad: x is 1, y has no default and so is null, and tint
    // stays #ABCDEF because defaults are not lowercased as layer values are. In bare there is no
    // item node, so each item ends as an empty object.
    Outcome outcome = run(with_pad, "{}", R"({"pads": [5, {"x": 2}, {"y": 3, "z": 1}],
        "sizes": ["a", 2.0, 2.5], "bare": [1, "x", null]})");
    EXPECT_EQ(outcome.value, R"({"pads":[{"x":1,"y":null,"tint":"#ABCDEF"},{"x":2,"y":null,"tint":"#ABCDEF"},)"
                             R"({"x":1,"y":3,"tint":"#ABCDEF"}],"sizes":[0,2,2.5],"bare":[{},{},{}]})");
    EXPECT_EQ(outcome.warnings,
              "pads.0: expected an object\n"
              "pads.2.z: unknown setting, ignored\n"
              "sizes.0: \"a\" is not a valid num, ignored\n"
              "bare.0: expected an object\n"
              "bare.1: expected an object\n"
              "bare.2: expected an object\n");
}

// A text is converted only where the reference holds a list of three numbers, whose values do not
// matter. Each pair of hex digits is divided by 255, so 80 gives 128 / 255 = 0.50196, and whole
// results stay floating point, as in 1.0. Objects are followed key by key, but lists are not
// entered, so the tint inside pads stays a text.
TEST(HexColors, TurnsColourTextsIntoTripletsWhereTheDefaultsHoldOne) {
    struct Case {
        const char* value;
        const char* reference;
        const char* result;
    } cases[] = {
        {R"("#ff8000")", "[1, 1, 1]", "[1.0,0.5019607843137255,0.0]"},
        {R"("#FFffFF")", "[0, 0.5, 1]", "[1.0,1.0,1.0]"},
        {R"("#ff8000")", R"("#000000")", R"("#ff8000")"},
        {R"("#ff8000")", "[1, 1]", R"("#ff8000")"},
        {R"("#ff8000")", R"([1, 1, "1"])", R"("#ff8000")"},
        {R"("#ff80zz")", "[1, 1, 1]", R"("#ff80zz")"},
        {R"("#ff8000 ")", "[1, 1, 1]", R"("#ff8000 ")"},
        {R"("#f80")", "[1, 1, 1]", R"("#f80")"},
        {"[1, 2, 3]", "[1, 1, 1]", "[1,2,3]"},
        {R"({"water": {"tint": "#000000", "clarity": 1}, "extra": "#ffffff"})",
         R"({"water": {"clarity": 0, "tint": [1, 1, 1]}})",
         R"({"water":{"tint":[0.0,0.0,0.0],"clarity":1},"extra":"#ffffff"})"},
        {R"({"pads": [{"tint": "#ff8000"}]})", R"({"pads": [{"tint": [1, 1, 1]}]})", R"({"pads":[{"tint":"#ff8000"}]})"},
        {R"({"tint": "#ff8000"})", "[1, 1, 1]", R"({"tint":"#ff8000"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex_colors(parse(c.value), parse(c.reference)).dump(), c.result) << c.value << " over " << c.reference;
}

// Only two objects are merged, at any depth. In every other pairing the second value replaces the
// first whole, lists included, and a null is stored as a value instead of removing the key.
TEST(Merged, LaysTheSecondValueOverTheFirst) {
    struct Case {
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {R"({"a": {"b": 1, "c": 2}})", R"({"a": {"c": 3}, "d": 4})", R"({"a":{"b":1,"c":3},"d":4})"},
        {R"({"a": 1})", R"({"a": null})", R"({"a":null})"},
        {"[1]", R"({"a": 1})", R"({"a":1})"},
        {R"({"a": 1})", "[1]", "[1]"},
        {R"({"z": 1, "a": {"x": [1, 2]}})", R"({"b": 2, "a": {"x": [3], "y": {"q": 1}}})",
         R"({"z":1,"a":{"x":[3],"y":{"q":1}},"b":2})"},
        {R"({"a": {"b": 1}})", R"({"a": 5})", R"({"a":5})"},
        {"3", "3.0", "3.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(merged(parse(c.a), parse(c.b)).dump(), c.result) << c.a << " + " << c.b;
}

// Two large objects: the first's keys keep their places, new keys follow in
// the second's order, and members on both sides merge or are replaced.
TEST(Merged, KeepsTheOrderOfLargeObjects) {
    Json a = Json::object(), b = Json::object(), result = Json::object();
    for (int i = 0; i < 2000; ++i) a["k" + std::to_string(i)] = {{"v", i}};
    // The keys of b run downwards and overlap a from k1999 to k1000. Odd ones are objects that
    // merge, so k1001 gets both v and w; even ones are plain numbers that replace the object, so
    // k1000 becomes 1000.
    for (int i = 2999; i >= 1000; --i) b["k" + std::to_string(i)] = i % 2 ? Json{{"w", i}} : Json(i);
    for (int i = 0; i < 2000; ++i) {
        const std::string key = "k" + std::to_string(i);
        result[key] = i < 1000 ? Json{{"v", i}} : i % 2 ? Json{{"v", i}, {"w", i}} : Json(i);
    }
    // Keys found only in b come last and in its descending order, from k2999 to k2000.
    for (int i = 2999; i >= 2000; --i) result["k" + std::to_string(i)] = i % 2 ? Json{{"w", i}} : Json(i);
    EXPECT_EQ(merged(a, b).dump(), result.dump());

    // copy_into changes its first argument, so it works on a copy. For nested objects like these
    // it must agree with merged.
    Json target = a;
    copy_into(target, b);
    EXPECT_EQ(target.dump(), result.dump());
}

// Lists differ from merged: the result takes the source's length, but items are laid over each
// other by position, so b survives in the first item of the second case. At the top level,
// differing kinds or plain values leave the target unchanged, while inside a container a
// mismatched member is replaced.
TEST(CopyInto, LaysACheckedLayerOverTheComposedValue) {
    struct Case {
        const char* target;
        const char* source;
        const char* result;
    } cases[] = {
        {"[1, 2, 3]", "[9]", "[9]"},
        {R"([{"a": 1, "b": 2}])", R"([{"a": 5}, {"a": 6}])", R"([{"a":5,"b":2},{"a":6}])"},
        {R"({"x": {"y": 1}, "z": 2})", R"({"x": [1]})", R"({"x":[1],"z":2})"},
        {R"({"a": {"c": 2}, "k": 1})", R"({"a": {"b": 1}, "n": 2.0})", R"({"a":{"c":2,"b":1},"k":1,"n":2.0})"},
        {"[[1, 2], 3]", "[[4], [5]]", "[[4],[5]]"},
        {"[1]", R"({"a": 1})", "[1]"},
        {R"({"a": 1})", "5", R"({"a":1})"},
        {"5", "6", "5"},
        {"[]", "[]", "[]"},
    };
    for (const auto& c : cases) {
        Json target = parse(c.target);
        copy_into(target, parse(c.source));
        EXPECT_EQ(target.dump(), c.result) << c.source << " into " << c.target;
    }
}

// Numbers are compared across integer and floating-point storage. 18446744073709551615 has no
// exact double, and the nearest one is 1.8446744073709552e19, so the two count as equal.
TEST(Same, ComparesNumbersByValueAndMembersInAnyOrder) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {"1", "1.0", true},
        {"-0.0", "0", true},
        {"18446744073709551615", "1.8446744073709552e19", true},
        {"[1, 2]", "[1, 2, 3]", false},
        {"[1, 2]", "[1.0, 2]", true},
        {R"("1")", "1", false},
        {"null", "false", false},
        {"null", "null", true},
        {"true", "true", true},
        {"true", "false", false},
        {R"("a")", R"("a")", true},
        {R"({"a": 1, "b": [2]})", R"({"b": [2.0], "a": 1})", true},
        {R"({"a": 1})", R"({"b": 1})", false},
        {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
        {R"({"a": {"x": 1}})", R"({"a": {"x": 2}})", false},
        {"[]", "{}", false},
    };
    // Both directions are checked because a one-sided walk over the members could miss a key that
    // only the other object has.
    for (const auto& c : cases) {
        EXPECT_EQ(same(parse(c.a), parse(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(same(parse(c.b), parse(c.a)), c.same) << c.b << " vs " << c.a;
    }
    // JSON text cannot express NaN, so it is built directly. It differs even from itself, as in
    // ordinary floating-point comparison.
    const Json nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(same(nan, nan));
}

// Whole values below 9e15 in magnitude become integers; the limit itself is excluded, so
// 8999999999999999 is converted and 9e15 is not. That range lies under 2^53, where a double still
// holds every whole number exactly. Negative zero stays floating point, since an integer would
// lose its sign. The library dumps NaN and infinities as null.
TEST(Number, StoresWholeValuesAsIntegers) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double x;
        const char* dumped;
    } cases[] = {
        {3.0, "3"},
        {-3.0, "-3"},
        {0.0, "0"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
        {8999999999999999.0, "8999999999999999"},
        {-8999999999999999.0, "-8999999999999999"},
        {9e15, "9e+15"},
        {-9e15, "-9e+15"},
        {1e300, "1e+300"},
        {inf, "null"},
        {-inf, "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(number(c.x).dump(), c.dumped) << c.x;
    // The dumped text cannot show which integer type is stored. is_number_integer is true for
    // unsigned values too, so -3 needs the extra check that it is not unsigned.
    EXPECT_TRUE(number(3.0).is_number_unsigned());
    EXPECT_TRUE(number(-3.0).is_number_integer());
    EXPECT_FALSE(number(-3.0).is_number_unsigned());
}

// No exponent is ever written, however large or small the value, and whole numbers carry no
// decimal point. The warnings about bounds show numbers in this form, such as 0.0000001 for 1e-7.
TEST(Decimal, WritesTheShortestPlainDecimal) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {2, "2"},
        {0.25, "0.25"},
        {1000000, "1000000"},
        {25.4, "25.4"},
        {0.1, "0.1"},
        {1e21, "1000000000000000000000"},
        {1e-7, "0.0000001"},
        {-0.0, "-0"},
        {-1.5, "-1.5"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(decimal(c.x), c.text) << c.x;
    // The largest double is about 1.8e308, which takes 309 digits before the point and nothing
    // after it. The smallest, about 4.9e-324, must begin with zeros instead of switching to an
    // exponent.
    EXPECT_EQ(decimal(std::numeric_limits<double>::max()).size(), 309u);
    EXPECT_EQ(decimal(std::numeric_limits<double>::denorm_min()).substr(0, 5), "0.000");
}

} // namespace
} // namespace pond_settings::layer
