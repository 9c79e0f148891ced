// The whole settings tree: its 25 sections, the reading rules at the top
// level, and equality and copy across every section.

#include "pond_settings/types.hpp"

#include "fixture.hpp"
#include "json_walk.hpp"
#include "records.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

namespace pond_settings::types {
namespace {

using test_support::array_form;
using test_support::changed_leaf;
using test_support::each_leaf;

// Loaded once and shared by the tests, so it is handed out const; a test that changes something
// works on a copy. Indexing it needs a key that exists, since a const lookup does not insert.
const Json& defaults() {
    static const Json tree = test_support::load_fixture();
    return tree;
}

Settings default_settings() { return read_settings(defaults()).value(); }

// Success is turned into a text too, so a value that is accepted by mistake shows up as a mismatch
// with the expected message.
std::string error_of(const Json& value) {
    auto result = read_settings(value);
    if (result) return "<read>";
    return result.error();
}

// Both lists are compared in order, so a new section must take the same place in the fixture as in
// the record's field table, and the count here must follow.
TEST(SettingsTree, FixtureHoldsEverySectionInOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults().items()) keys.push_back(key);
    std::vector<std::string> declared;
    for (const auto& field : reader::Record<Settings>::fields) declared.emplace_back(field.key);
    EXPECT_EQ(keys, declared);
    EXPECT_EQ(declared.size(), 25u);
}

TEST(SettingsTree, ReadsTheDefaults) {
    auto tree = read_settings(defaults());
    ASSERT_TRUE(tree) << tree.error();
    EXPECT_EQ(tree->koi.initial_count, 14);
    EXPECT_EQ(tree->koi_palettes.size(), 6u);
    EXPECT_EQ(tree->koi_patterns.size(), 6u);
    EXPECT_EQ(tree->koi_life.ripples.ambient_slots, 24);
    // The tree must read a section just as that section's own reader does, so the two are compared
    // directly.
    EXPECT_EQ(tree->koi, read_koi(defaults()["koi"]).value());
    EXPECT_EQ(tree->water, read_water(defaults()["water"]).value());
    EXPECT_EQ(tree->lotus_leaves, read_lotus_leaves(defaults()["lotus-leaves"]).value());
    EXPECT_EQ(tree->sky_pool, read_sky_pool(defaults()["sky-pool"]).value());
}

TEST(SettingsTree, RefusesWithExactTexts) {
    auto without = [](std::initializer_list<const char*> keys) {
        Json tree = defaults();
        for (const char* key : keys) tree.erase(key);
        return tree;
    };
    // Json keeps the order of insertion, so a key set before the defaults are copied in is the
    // first one the reader meets. The key must not be a section's name, or the copy would
    // overwrite its value.
    auto with_first = [](const char* key, Json value) {
        Json tree = Json::object();
        tree[key] = std::move(value);
        for (const auto& [k, v] : defaults().items()) tree[k] = v;
        return tree;
    };
    auto replaced = [](const char* key, Json value) {
        Json tree = defaults();
        tree[key] = std::move(value);
        return tree;
    };
    // Index 24 is the last of the 25 elements, so one array ends up a section short and the other,
    // with its extra object, one too long.
    Json short_array = array_form(defaults());
    short_array.erase(24);
    Json long_array = array_form(defaults());
    long_array.push_back(Json::object());

    struct Case {
        const char* what;
        Json value;
        std::string message;
    };
    // With several sections missing, the message names the first in field order: water comes
    // before frog, whichever was erased first. An empty list for koi-life is taken as a record in
    // array form and fails on its length, while a map where a list belongs fails on its type.
    const Case cases[] = {
        {"empty", Json::object(), "missing field `koi`"},
        {"no sky-pool", without({"sky-pool"}), "missing field `sky-pool`"},
        {"no water and no frog", without({"frog", "water"}), "missing field `water`"},
        {"Koi", with_first("Koi", Json::object()),
         "unknown field `Koi`, expected one of `koi`, `koi-palettes`, `koi-patterns`, `tiny-fish`, "
         "`tiny-fish-schools`, `pond-bed`, `water`, `ripples`, `lotus`, `lotus-leaves`, `lotus-flowers`, "
         "`duckweed`, `duckweed-patches`, `butterflies`, `butterfly-spawns`, `frog`, `koi-life`, `visitors`, "
         "`sparkles`, `light`, `fireflies`, `cloud-shadows`, `canopy`, `autumn`, `sky-pool`"},
        {"24 elements", short_array, "invalid length 24, expected struct Settings with 25 elements"},
        {"26 elements", long_array, "invalid length 26, expected fewer elements in array"},
        {"a string", "x", "invalid type: string \"x\", expected struct Settings"},
        {"a number", 2.5, "invalid type: floating point `2.5`, expected struct Settings"},
        {"a switch", true, "invalid type: boolean `true`, expected struct Settings"},
        {"null", Json(), "invalid type: null, expected struct Settings"},
        {"water as a string", replaced("water", "x"), "invalid type: string \"x\", expected struct Water"},
        {"water as an integer", replaced("water", 1), "invalid type: integer `1`, expected struct Water"},
        {"leaves as a map", replaced("lotus-leaves", Json::object()), "invalid type: map, expected a sequence"},
        {"patterns of maps", replaced("koi-patterns", Json::parse("[{}]")), "invalid type: map, expected a sequence"},
        {"koi-life as a list", replaced("koi-life", Json::array()),
         "invalid length 0, expected struct KoiLife with 7 elements"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.value), c.message) << c.what;
}

TEST(SettingsTree, ReportsTheFirstProblemInMemberOrder) {
    // A bad value before an unknown key is reported, and the other way round.
    Json bad_then_unknown = defaults();
    // The bad count sits in koi near the front, and the new "Water" key is appended at the end, so
    // the reader comes to the count first.
    bad_then_unknown["koi"]["initialCount"] = "14";
    bad_then_unknown["Water"] = Json::object();
    EXPECT_EQ(error_of(bad_then_unknown), "invalid type: string \"14\", expected f64");

    Json unknown_then_bad = Json::object();
    unknown_then_bad["Water"] = Json::object();
    // Copies the same members behind "Water", so that the two documents differ in order alone.
    for (const auto& [key, value] : bad_then_unknown.items())
        if (key != "Water") unknown_then_bad[key] = value;
    // The first 40 characters run up to the backtick that opens the list of names; the full list
    // is checked in RefusesWithExactTexts.
    EXPECT_EQ(error_of(unknown_then_bad).substr(0, 40), "unknown field `Water`, expected one of `");

    // A missing section is named only once everything present has read.
    Json bad_and_missing = defaults();
    bad_and_missing.erase("koi");
    // sky-pool is the last section and koi the first, so this fails if the reader looks for
    // missing sections before it has read the values present.
    bad_and_missing["sky-pool"] = 0;
    EXPECT_EQ(error_of(bad_and_missing), "invalid type: integer `0`, expected struct SkyPool");
}

TEST(SettingsTree, ArrayFormAndKeyOrderDoNotMatter) {
    Settings tree = default_settings();
    Json array = array_form(defaults());
    ASSERT_EQ(array.size(), 25u);
    EXPECT_EQ(read_settings(array).value(), tree);

    // The sections in a shuffled order, and every record inside with its keys
    // reversed.
    std::vector<std::string> keys;
    for (const auto& [key, value] : defaults().items()) keys.push_back(key);
    // A fixed seed gives the same order on each run, so a failure can be repeated.
    std::mt19937 shuffle_with(5);
    std::shuffle(keys.begin(), keys.end(), shuffle_with);
    // Held in a std::function because the lambda calls itself. Objects have their members turned
    // round at each depth, while arrays keep their order, since a position in a list carries
    // meaning.
    std::function<Json(const Json&)> reversed = [&](const Json& value) -> Json {
        if (value.is_array()) {
            Json out = Json::array();
            for (const auto& item : value) out.push_back(reversed(item));
            return out;
        }
        if (!value.is_object()) return value;
        Json out = Json::object();
        const auto& members = value.get_ref<const Json::object_t&>();
        for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = reversed(it->second);
        return out;
    };
    Json shuffled = Json::object();
    for (const auto& key : keys) shuffled[key] = reversed(defaults()[key]);
    // Makes sure the shuffle moved something: with koi still in front the next check would prove
    // less.
    EXPECT_NE(shuffled.begin().key(), "koi");
    EXPECT_EQ(read_settings(shuffled).value(), tree);

    // A whole number may be written as 14 or 14.0; both must read to the same value.
    Json float_count = defaults();
    float_count["koi"]["initialCount"] = 14.0;
    EXPECT_EQ(read_settings(float_count).value(), tree);
}

// An empty list holds no pattern, while [[]] holds one pattern without entries. Both are valid,
// and equality must tell a size of 0 from a size of 1.
TEST(SettingsTree, PatternListsOfNoneAndOfOneEmptyDiffer) {
    Json none = defaults();
    none["koi-patterns"] = Json::array();
    Json one_empty = defaults();
    one_empty["koi-patterns"] = Json::parse("[[]]");
    auto a = read_settings(none);
    auto b = read_settings(one_empty);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_NE(*a, *b);
    EXPECT_EQ(*a, read_settings(none).value());
}

// Every leaf of every section is covered by the sections' own tests; here
// the tree's equality must see a change in each of its 25 sections, at the
// first and at the last leaf of each.
TEST(SettingsEquality, ChangingAnySectionMakesTreesUnequal) {
    const Settings tree = default_settings();
    Json value = defaults();
    std::size_t checked = 0;
    for (const auto& [key, section] : defaults().items()) {
        std::vector<Json::json_pointer> leaves;
        // The section's key is put into the pointer unescaped, which works as long as no section
        // name contains a slash or a tilde.
        each_leaf(section, Json::json_pointer("/" + key), [&](const Json::json_pointer& at) { leaves.push_back(at); });
        ASSERT_FALSE(leaves.empty()) << key;
        for (const auto& at : {leaves.front(), leaves.back()}) {
            // The old leaf is kept and put back after the check, so each round differs from the
            // defaults in a single leaf. A difference can then come from that section alone.
            Json kept = value[at];
            value[at] = changed_leaf(kept);
            auto read = read_settings(value);
            ASSERT_TRUE(read) << at.to_string() << ": " << read.error();
            EXPECT_NE(*read, tree) << at.to_string();
            value[at] = std::move(kept);
            ++checked;
        }
    }
    // Two leaves for each of 25 sections. A section with a single leaf still counts twice, as its
    // first and last are the same.
    EXPECT_EQ(checked, 50u);
    // Shows that the loop restored each leaf; otherwise the inequality below could come from a
    // leftover change.
    EXPECT_EQ(read_settings(value).value(), tree);

    // Neither first nor last in its section and several records deep, so equality has to descend
    // through nested records to see it.
    value["koi"]["feedingMood"]["tail"]["waveAmplitude"] = 0.73;
    EXPECT_NE(read_settings(value).value(), tree);
}

TEST(SettingsEquality, FollowsIeeeNumbers) {
    Settings a = default_settings();
    Settings b = a;
    EXPECT_EQ(a, b);

    Settings changed = a;
    changed.koi.feeding_mood.tail.wave_amplitude = 0.73;
    EXPECT_NE(changed, a);

    // Numbers compare by value and not by their bits, so zero and negative zero are equal.
    a.water.clarity = 0.0;
    b.water.clarity = -0.0;
    EXPECT_EQ(a, b);

    Settings nan = default_settings();
    nan.koi_life.hunger.fill_per_bite = std::numeric_limits<double>::quiet_NaN();
    Settings nan_copy = nan;
    // NaN differs from itself, so one NaN makes a whole tree unequal even to itself. Code that
    // compares trees to detect a change would see one each time.
    EXPECT_NE(nan, nan);
    EXPECT_NE(nan, nan_copy);
}

TEST(SettingsCopy, IsDeep) {
    Settings original = default_settings();
    Settings copy = original;
    // The edits touch a string in a list, an inner list, a list's length and a plain number, so
    // storage shared between the trees would show up in the copy.
    original.koi_palettes[0].name = "kohaku";
    original.koi_patterns[0].clear();
    original.lotus_leaves.pop_back();
    original.koi.initial_count = 3;
    EXPECT_EQ(copy, default_settings());
    EXPECT_EQ(copy.koi_palettes[0].name, "Kohaku");
    EXPECT_NE(copy, original);
}

TEST(SettingsWriter, RoundTripsTheWholeTree) {
    Settings tree = default_settings();
    Json written = reader::write_value(tree);
    EXPECT_EQ(written.size(), 25u);
    // The trees are compared and not the JSON texts, so the writer may spell a number differently
    // from the fixture.
    EXPECT_EQ(read_settings(written).value(), tree);
}

} // namespace
} // namespace pond_settings::types
