// The koi records: their reading rules and exact texts, equality and copy over
// every leaf, and the JSON the koi school builds its motion tunings from.

#include "pond_settings/types.hpp"

#include "fixture.hpp"
#include "json_walk.hpp"
#include "records_koi.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace pond_settings::types {
namespace {

using test_support::array_form;
using test_support::changed_leaf;
using test_support::each_leaf;
using test_support::reversed_keys;

using reader::read_as;

// A malformed literal makes nlohmann's parse throw, which ends the test there instead of passing a
// wrong value to the reader.
Json parse(const char* text) { return Json::parse(text); }

// The whole fixture; these tests look at its four koi sections.
const Json& koi_defaults() {
    // Loaded on the first call and kept for the rest of the run, so the tests share one tree. It
    // is const: a test that wants other values copies it first. load_fixture() leaves out a
    // section that no file holds, and operator[] on a const object requires the key to be there,
    // so the four koi sections must exist in the fixture folder.
    static const Json defaults = test_support::load_fixture();
    return defaults;
}

// Turns a read into one string, so that success and refusal can be compared alike. `<read>` stands
// for success, and the tables below use it for changes the reader must accept. T cannot be deduced
// from the argument and has to be named by the caller.
template <class T>
std::string error_of(const Json& value) {
    auto result = read_as<T>(value);
    if (result) return "<read>";
    return result.error();
}

// Reads the section anew on each call, so a test may change the Koi it gets without affecting
// another test.
Koi default_koi() { return read_koi(koi_defaults()["koi"]).value(); }

// Pins sample values at several depths: plain numbers, pairs, offsets, colours, and the moods' own
// copies of nested records. The numbers are those of the fixture, so a changed starting value has
// to be changed here too.
TEST(KoiReader, ReadsTheDefaults) {
    const Json& defaults = koi_defaults();
    auto koi = read_koi(defaults["koi"]);
    // ASSERT rather than EXPECT, because the lines after it dereference the result; a refusal ends
    // the test with the reader's message.
    ASSERT_TRUE(koi) << koi.error();
    EXPECT_EQ(koi->initial_count, 14);
    EXPECT_EQ(koi->regular_length, (Pair{27, 40}));
    EXPECT_EQ(koi->eye_color, Color{0x171815});
    EXPECT_EQ(koi->shadow.depth_offset, (Offset{-3, -7}));
    EXPECT_EQ(koi->depth.deep_water_tint, (Rgb{0.66, 0.84, 0.8}));
    EXPECT_EQ(koi->depth.local_distortion.wave_frequency, 8.5);
    EXPECT_TRUE(koi->collision.enabled);
    EXPECT_EQ(koi->call_response.approach.reverse_orbit_chance, 0.3);
    EXPECT_EQ(koi->turning.pivot.angle_range, (Pair{0.6, 1.6}));
    EXPECT_EQ(koi->playful_mood.turning.pivot.tail_effort, 1);
    EXPECT_EQ(koi->playful_mood.call_response.approach.weave, (Pair{0.2, 0.4}));
    EXPECT_EQ(koi->feeding_mood.spine.tail_joint_limit, 16);
    EXPECT_EQ(koi->feeding_mood.call_response.approach.aim_spread, (Pair{0, 0.3}));
    EXPECT_EQ(koi->food.wake.max_speed, 8);
    EXPECT_EQ(koi->food.highlight_color, Color{0xE8B46A});

    auto palettes = read_koi_palette(defaults["koi-palettes"]);
    ASSERT_TRUE(palettes) << palettes.error();
    // The size has to hold before elements 0 and 5 are indexed.
    ASSERT_EQ(palettes->size(), 6u);
    EXPECT_EQ((*palettes)[0].name, "Kohaku");
    EXPECT_EQ((*palettes)[5].accent, Color{0x252825});

    auto patterns = read_koi_patch(defaults["koi-patterns"]);
    ASSERT_TRUE(patterns) << patterns.error();
    // Collects the number of patches per pattern. The 0 shows that a pattern without patches is
    // valid. Tests further down rely on these sizes: they index patch 2 of pattern 0 and patch 0
    // of pattern 4, and expect 4 patches in pattern 1.
    std::vector<std::size_t> sizes;
    for (const auto& pattern : *patterns) sizes.push_back(pattern.size());
    EXPECT_EQ(sizes, (std::vector<std::size_t>{3, 4, 4, 0, 1, 3}));
    // The fixture spells patch colours as lower-case words; the reader turns them into the enum,
    // here `accent` into PatchColor::Accent.
    EXPECT_EQ((*patterns)[0][1], (KoiPatch{0.48, 0.115, 0.69, -0.12, PatchColor::Accent}));
    EXPECT_EQ((*patterns)[4][0], (KoiPatch{0.16, 0.07, 0.52, 0, PatchColor::Accent}));

    auto life = read_koi_life(defaults["koi-life"]);
    ASSERT_TRUE(life) << life.error();
    EXPECT_EQ(life->hunger.fill_per_bite, 0.04);
    EXPECT_EQ(life->greeting.mini_koi, (Pair{2, 4}));
    EXPECT_EQ(life->ripples.ambient_slots, 24);
}

TEST(KoiReader, ArrayFormAndShuffledKeysReadAlike) {
    const Json& defaults = koi_defaults();
    Koi koi = default_koi();
    // The array form carries no names, so elements are matched by position alone. This works
    // because the fixture keeps its keys in declaration order; a fixture key moved out of place
    // would put a value into the wrong field here.
    EXPECT_EQ(read_koi(array_form(defaults["koi"])).value(), koi);
    // Object members are matched by name, so their order must not matter. reversed_keys() turns
    // round the members of objects only: the numbers of a pair keep their order, as swapping them
    // would change the value.
    EXPECT_EQ(read_koi(reversed_keys(defaults["koi"])).value(), koi);
    EXPECT_EQ(read_koi_life(array_form(defaults["koi-life"])).value(), read_koi_life(defaults["koi-life"]).value());
    // The outer list is an array already; what changes is each palette inside it, from an object
    // to an array of its member values.
    EXPECT_EQ(read_koi_palette(array_form(defaults["koi-palettes"])).value(),
              read_koi_palette(defaults["koi-palettes"]).value());
    EXPECT_EQ(read_koi_patch(array_form(defaults["koi-patterns"])).value(),
              read_koi_patch(defaults["koi-patterns"]).value());
}

TEST(KoiReader, WholeNumbersAndIntegersAreTheSameNumber) {
    Json koi = koi_defaults()["koi"];
    // Replaces the fixture's count with a floating-point JSON number of the same value, while
    // initial_count is compared with a plain 14 above.
    koi["initialCount"] = 14.0;
    // Guards the test itself: had the assignment stored an integer, the comparison below would
    // pass without showing anything about floats.
    EXPECT_TRUE(koi["initialCount"].is_number_float());
    EXPECT_EQ(read_koi(koi).value(), default_koi());
}

// One row of the refusal table: `change` edits a copy of the fixture, `section` is read from the
// edited tree, and the outcome must equal `message` to the letter. A message of `<read>` marks an
// edit that has to be accepted.
struct Refusal {
    // Printed when the row fails, and used for nothing else.
    const char* what;
    std::function<void(Json&)> change; // applied to a copy of the whole fixture
    const char* section;               // the section read afterwards
    // A std::string and not a literal, since the first row joins its text from two parts at run
    // time.
    std::string message;
};

// Renames `from` to `to` in place, keeping the member's position.
void rename_key(Json& object, const std::string& from, const std::string& to) {
    // An ordered object has no rename, and erasing and adding the key would move it to the end. So
    // all members are copied in turn under their old or new key, and `object` is replaced after
    // the loop has finished reading it.
    Json out = Json::object();
    for (const auto& [key, member] : object.items()) out[key == from ? to : key] = member;
    object = std::move(out);
}

// Picks the record type that belongs to the section name. Any name not tested for is read as
// KoiLife, so a further section in the table needs its own branch before the last line. The
// section must still be in the tree, as the const lookup does not add it.
std::string read_section(const Json& tree, const std::string& section) {
    const Json& value = tree[section];
    if (section == "koi") return error_of<Koi>(value);
    if (section == "koi-palettes") return error_of<std::vector<KoiPalette>>(value);
    if (section == "koi-patterns") return error_of<std::vector<KoiPattern>>(value);
    return error_of<KoiLife>(value);
}

TEST(KoiReader, RefusesWithExactTexts) {
    // The 23 keys of Koi in declaration order, which is the order the message lists them in. A
    // field added to Koi, or moved, changes this text and the element counts in the rows below.
    const std::string all_koi_keys =
        "`initialCount`, `regularLength`, `tinyEvery`, `tinyLength`, `regularWidthRatio`, `tinyWidthRatio`, "
        "`eyeColor`, `glow`, `shadow`, `depth`, `collision`, `lotusPads`, `feeding`, `callResponse`, `swimming`, "
        "`turning`, `spine`, `tail`, `states`, `schooling`, `playfulMood`, `feedingMood`, `food`";
    // The rows fix the wording as well as the refusal. A record with one field says "expected
    // `x`", two names are joined by "or", and longer lists follow "expected one of". A short array
    // names the struct and its count, while a long one says just "expected fewer elements in
    // array". The `<read>` rows mark what is accepted: a nested record in array form inside an
    // object, and a pair whose first number is the larger, such as [4,2].
    const Refusal cases[] = {
        {"Food for food", [](Json& t) { rename_key(t["koi"], "food", "Food"); }, "koi",
         "unknown field `Food`, expected one of " + all_koi_keys},
        {"22 elements", [](Json& t) { t["koi"] = array_form(t["koi"]); t["koi"].erase(22); }, "koi",
         "invalid length 22, expected struct Koi with 23 elements"},
        {"24 elements", [](Json& t) { t["koi"] = array_form(t["koi"]); t["koi"].push_back(1); }, "koi",
         "invalid length 24, expected fewer elements in array"},
        {"a string koi", [](Json& t) { t["koi"] = "koi"; }, "koi", "invalid type: string \"koi\", expected struct Koi"},
        {"empty feeding spine", [](Json& t) { t["koi"]["feedingMood"]["spine"] = Json::array(); }, "koi",
         "invalid length 0, expected struct KoiFeedingMoodSpine with 1 element"},
        {"feeding spine as one element", [](Json& t) { t["koi"]["feedingMood"]["spine"] = parse("[16]"); }, "koi",
         "<read>"},
        {"playful states with glideSeconds",
         [](Json& t) { t["koi"]["playfulMood"]["states"]["glideSeconds"] = parse("[1,2]"); }, "koi",
         "unknown field `glideSeconds`, expected `pivotSeconds`"},
        {"feeding mood with states", [](Json& t) { t["koi"]["feedingMood"]["states"] = Json::object(); }, "koi",
         "unknown field `states`, expected one of `swimming`, `turning`, `spine`, `tail`, `schooling`, "
         "`callResponse`"},
        {"feeding swimming with cruiseSpeed",
         [](Json& t) { t["koi"]["feedingMood"]["swimming"]["cruiseSpeed"] = parse("[1,2]"); }, "koi",
         "unknown field `cruiseSpeed`, expected `speedResponse`"},
        {"playful call response with chasePull",
         [](Json& t) { t["koi"]["playfulMood"]["callResponse"]["chasePull"] = 4; }, "koi",
         "unknown field `chasePull`, expected one of `responseChance`, `farResponseChance`, `chasePatience`, "
         "`chaseSpeed`, `arriveRadius`, `investigateSeconds`, `investigateSpeed`, `orbitStrength`, "
         "`nibbleSeconds`, `turnFirstAngle`, `approach`"},
        {"approach without reverseOrbitChance",
         [](Json& t) { t["koi"]["callResponse"]["approach"].erase("reverseOrbitChance"); }, "koi",
         "missing field `reverseOrbitChance`"},
        {"feeding approach of six elements",
         [](Json& t) { t["koi"]["feedingMood"]["callResponse"]["approach"] = parse("[0.5,0.15,0.05,0.3,[0,0.3],1]"); },
         "koi", "invalid length 6, expected fewer elements in array"},
        {"playful pivot without tailEffort",
         [](Json& t) { t["koi"]["playfulMood"]["turning"]["pivot"].erase("tailEffort"); }, "koi",
         "missing field `tailEffort`"},
        {"turnStrength as a number", [](Json& t) { t["koi"]["turning"]["turnStrength"] = 5; }, "koi",
         "invalid type: integer `5`, expected an array of length 2"},
        {"glideSeconds as a number", [](Json& t) { t["koi"]["states"]["glideSeconds"] = 2; }, "koi",
         "invalid type: integer `2`, expected an array of length 2"},
        {"swimming with cruiseSpeed only",
         [](Json& t) { t["koi"]["swimming"] = parse(R"({"cruiseSpeed":[13,21]})"); }, "koi",
         "missing field `burstMultiplier`"},
        {"a number as an array", [](Json& t) { t["koi"]["tail"]["wavelength"] = parse("[1.35]"); }, "koi",
         "invalid type: sequence, expected f64"},
        {"collision switch as 1", [](Json& t) { t["koi"]["collision"]["enabled"] = 1; }, "koi",
         "invalid type: integer `1`, expected a boolean"},
        {"six-digit eye colour", [](Json& t) { t["koi"]["eyeColor"] = "#17181"; }, "koi",
         R"("#17181" is not a "#rrggbb" colour)"},
        {"eye colour as a number", [](Json& t) { t["koi"]["eyeColor"] = 0x171815; }, "koi",
         "invalid type: integer `1513493`, expected a string"},
        {"pellet colour without hash", [](Json& t) { t["koi"]["food"]["pelletColor"] = "b06a2c"; }, "koi",
         R"("b06a2c" is not a "#rrggbb" colour)"},
        {"food without wake", [](Json& t) { t["koi"]["food"].erase("wake"); }, "koi", "missing field `wake`"},
        {"wake as an array", [](Json& t) { t["koi"]["food"]["wake"] = parse("[24,0.9,1.4,8,0.3]"); }, "koi",
         "<read>"},
        {"short shadow offset", [](Json& t) { t["koi"]["shadow"]["offset"] = parse("[4.4]"); }, "koi",
         "invalid length 1, expected struct Offset with 2 elements"},
        {"deep tint of two", [](Json& t) { t["koi"]["depth"]["deepWaterTint"] = parse("[0.66,0.84]"); }, "koi",
         "invalid length 2, expected an array of length 3"},
        {"unknown key after a bad value",
         [](Json& t) {
             // `width` exists already and keeps its place, while `blur` is new and goes to the
             // end. The bad value therefore comes first, and the expected text names it and not
             // the unknown key: the reader stops at the first fault in member order.
             t["koi"]["glow"]["width"] = "wide";
             t["koi"]["glow"]["blur"] = 1;
         },
         "koi", "invalid type: string \"wide\", expected f64"},
        {"missing keys name the first declared",
         [](Json& t) {
             // `food` is erased first but declared last, and `glow` is declared well before it.
             // The message must name `glow`, so it follows the declaration and not the order of
             // erasing.
             t["koi"].erase("food");
             t["koi"].erase("glow");
         },
         "koi", "missing field `glow`"},
        {"palettes as a map", [](Json& t) { t["koi-palettes"] = Json::object(); }, "koi-palettes",
         "invalid type: map, expected a sequence"},
        {"palette as a colour", [](Json& t) { t["koi-palettes"][1] = "#ffffff"; }, "koi-palettes",
         "invalid type: string \"#ffffff\", expected struct KoiPalette"},
        {"palette name as a number", [](Json& t) { t["koi-palettes"][0]["name"] = 1; }, "koi-palettes",
         "invalid type: integer `1`, expected a string"},
        {"patterns as a map", [](Json& t) { t["koi-patterns"] = Json::object(); }, "koi-patterns",
         "invalid type: map, expected a sequence"},
        {"a pattern as a patch", [](Json& t) { t["koi-patterns"][3] = t["koi-patterns"][0][0]; }, "koi-patterns",
         "invalid type: map, expected a sequence"},
        {"patch colour Accent", [](Json& t) { t["koi-patterns"][0][2]["color"] = "Accent"; }, "koi-patterns",
         "unknown variant `Accent`, expected `accent` or `marking`"},
        {"patch colour as a number", [](Json& t) { t["koi-patterns"][0][2]["color"] = 1; }, "koi-patterns",
         "invalid type: integer `1`, expected string or map"},
        {"short patch", [](Json& t) { t["koi-patterns"][4][0] = parse("[0.16,0.07,0.52,0]"); }, "koi-patterns",
         "invalid length 4, expected struct KoiPatch with 5 elements"},
        {"koi life without ripples", [](Json& t) { t["koi-life"].erase("ripples"); }, "koi-life",
         "missing field `ripples`"},
        {"koi life with an extra key", [](Json& t) { t["koi-life"]["sleep"] = Json::object(); }, "koi-life",
         "unknown field `sleep`, expected one of `hunger`, `memory`, `spot`, `graze`, `greeting`, `favourites`, "
         "`ripples`"},
        {"ripples with another key", [](Json& t) { t["koi-life"]["ripples"]["slots"] = 3; }, "koi-life",
         "unknown field `slots`, expected `ambientSlots`"},
        {"empty ripples array", [](Json& t) { t["koi-life"]["ripples"] = Json::array(); }, "koi-life",
         "invalid length 0, expected struct KoiLifeRipples with 1 element"},
        {"reversed mini koi", [](Json& t) { t["koi-life"]["greeting"]["miniKoi"] = parse("[4,2]"); }, "koi-life",
         "<read>"},
    };
    // EXPECT lets the loop go on after a failed row, so one run shows every text that differs.
    for (const auto& c : cases) {
        // A fresh copy for each row keeps the edits from adding up; with a shared tree, a key
        // erased by one row would still be missing in the next.
        Json tree = koi_defaults();
        c.change(tree);
        EXPECT_EQ(read_section(tree, c.section), c.message) << c.what;
    }
}

// One row per record type, tying together its place in the fixture, its number of keys, its reader
// and the name its messages use.
struct RecordLength {
    const char* pointer; // where the fixture holds the record
    // Used twice: as the expected size of the fixture's record, and in the message texts.
    std::size_t keys;    // its key count, as the length messages state it
    // A pointer to an instance of error_of. Its signature does not mention T, so readers of
    // different records fit in one table.
    std::string (*read)(const Json&);
    const char* name;
};

TEST(KoiReader, EveryRecordChecksItsArrayLength) {
    // A field added to a record raises its count here and adds a member to the fixture. Records
    // that live in lists are reached through index 0, so the first palette and the first patch of
    // the first pattern must exist.
    const RecordLength records[] = {
        {"/koi", 23, &error_of<Koi>, "Koi"},
        {"/koi/glow", 5, &error_of<KoiGlow>, "KoiGlow"},
        {"/koi/shadow", 5, &error_of<KoiShadow>, "KoiShadow"},
        {"/koi/depth", 15, &error_of<KoiDepth>, "KoiDepth"},
        {"/koi/depth/localDistortion", 5, &error_of<KoiDepthLocalDistortion>, "KoiDepthLocalDistortion"},
        {"/koi/collision", 12, &error_of<KoiCollision>, "KoiCollision"},
        {"/koi/lotusPads", 8, &error_of<KoiLotusPads>, "KoiLotusPads"},
        {"/koi/feeding", 6, &error_of<KoiFeeding>, "KoiFeeding"},
        {"/koi/callResponse", 21, &error_of<KoiCallResponse>, "KoiCallResponse"},
        {"/koi/callResponse/approach", 15, &error_of<KoiCallResponseApproach>, "KoiCallResponseApproach"},
        {"/koi/swimming", 8, &error_of<KoiSwimming>, "KoiSwimming"},
        {"/koi/turning", 10, &error_of<KoiTurning>, "KoiTurning"},
        {"/koi/turning/pivot", 6, &error_of<PivotTurn>, "PivotTurn"},
        {"/koi/spine", 5, &error_of<KoiSpine>, "KoiSpine"},
        {"/koi/tail", 8, &error_of<KoiTail>, "KoiTail"},
        {"/koi/states", 5, &error_of<KoiStates>, "KoiStates"},
        {"/koi/schooling", 9, &error_of<KoiSchooling>, "KoiSchooling"},
        {"/koi/playfulMood", 7, &error_of<KoiPlayfulMood>, "KoiPlayfulMood"},
        {"/koi/playfulMood/swimming", 5, &error_of<KoiPlayfulMoodSwimming>, "KoiPlayfulMoodSwimming"},
        {"/koi/playfulMood/turning", 8, &error_of<KoiPlayfulMoodTurning>, "KoiPlayfulMoodTurning"},
        {"/koi/playfulMood/spine", 4, &error_of<KoiPlayfulMoodSpine>, "KoiPlayfulMoodSpine"},
        {"/koi/playfulMood/tail", 3, &error_of<KoiPlayfulMoodTail>, "KoiPlayfulMoodTail"},
        {"/koi/playfulMood/states", 1, &error_of<KoiPlayfulMoodStates>, "KoiPlayfulMoodStates"},
        {"/koi/playfulMood/schooling", 3, &error_of<KoiPlayfulMoodSchooling>, "KoiPlayfulMoodSchooling"},
        {"/koi/playfulMood/callResponse", 11, &error_of<KoiPlayfulMoodCallResponse>, "KoiPlayfulMoodCallResponse"},
        {"/koi/playfulMood/callResponse/approach", 6, &error_of<KoiPlayfulMoodCallResponseApproach>,
         "KoiPlayfulMoodCallResponseApproach"},
        {"/koi/feedingMood", 6, &error_of<KoiFeedingMood>, "KoiFeedingMood"},
        {"/koi/feedingMood/swimming", 1, &error_of<KoiFeedingMoodSwimming>, "KoiFeedingMoodSwimming"},
        {"/koi/feedingMood/turning", 6, &error_of<KoiFeedingMoodTurning>, "KoiFeedingMoodTurning"},
        {"/koi/feedingMood/spine", 1, &error_of<KoiFeedingMoodSpine>, "KoiFeedingMoodSpine"},
        {"/koi/feedingMood/tail", 1, &error_of<KoiFeedingMoodTail>, "KoiFeedingMoodTail"},
        {"/koi/feedingMood/schooling", 2, &error_of<KoiFeedingMoodSchooling>, "KoiFeedingMoodSchooling"},
        {"/koi/feedingMood/callResponse", 10, &error_of<KoiFeedingMoodCallResponse>, "KoiFeedingMoodCallResponse"},
        {"/koi/feedingMood/callResponse/approach", 5, &error_of<KoiFeedingMoodCallResponseApproach>,
         "KoiFeedingMoodCallResponseApproach"},
        {"/koi/food", 19, &error_of<KoiFood>, "KoiFood"},
        {"/koi/food/wake", 5, &error_of<KoiFoodWake>, "KoiFoodWake"},
        {"/koi-palettes/0", 5, &error_of<KoiPalette>, "KoiPalette"},
        {"/koi-patterns/0/0", 5, &error_of<KoiPatch>, "KoiPatch"},
        {"/koi-life", 7, &error_of<KoiLife>, "KoiLife"},
        {"/koi-life/hunger", 3, &error_of<KoiLifeHunger>, "KoiLifeHunger"},
        {"/koi-life/memory", 5, &error_of<KoiLifeMemory>, "KoiLifeMemory"},
        {"/koi-life/spot", 5, &error_of<KoiLifeSpot>, "KoiLifeSpot"},
        {"/koi-life/graze", 5, &error_of<KoiLifeGraze>, "KoiLifeGraze"},
        {"/koi-life/greeting", 5, &error_of<KoiLifeGreeting>, "KoiLifeGreeting"},
        {"/koi-life/favourites", 4, &error_of<KoiLifeFavourites>, "KoiLifeFavourites"},
        {"/koi-life/ripples", 1, &error_of<KoiLifeRipples>, "KoiLifeRipples"},
    };
    for (const auto& r : records) {
        // at() throws if the pointer leads nowhere, so a mistyped path cannot pass unnoticed. The
        // conversion goes all the way down, so records nested in this one are read from arrays as
        // well.
        Json full = array_form(koi_defaults().at(Json::json_pointer(r.pointer)));
        // Compares the table with the fixture before any message is built from the count. A
        // mismatch ends the whole test, because the expected texts below would be wrong too.
        ASSERT_EQ(full.size(), r.keys) << r.pointer;
        EXPECT_EQ(r.read(full), "<read>") << r.pointer;

        // Drops the last element and leaves the others valid, so the length is the one thing left
        // to refuse. Koi gives "invalid length 22 ... with 23 elements"; a record with one key
        // becomes an empty array and gives "invalid length 0 ... with 1 element".
        Json short_form = full;
        short_form.erase(short_form.size() - 1);
        std::string elements = r.keys == 1 ? " element" : " elements";
        EXPECT_EQ(r.read(short_form), "invalid length " + std::to_string(r.keys - 1) + ", expected struct " + r.name +
                                          " with " + std::to_string(r.keys) + elements)
            << r.pointer;

        // All fields are present and valid and one element is left over. KoiPatch with its 5 keys
        // gives "invalid length 6, expected fewer elements in array", a text without the struct's
        // name.
        Json long_form = full;
        long_form.push_back(0);
        EXPECT_EQ(r.read(long_form), "invalid length " + std::to_string(r.keys + 1) +
                                         ", expected fewer elements in array")
            << r.pointer;

        // A default-constructed Json is null, which is neither of the two forms a record accepts.
        EXPECT_EQ(r.read(Json()), std::string("invalid type: null, expected struct ") + r.name) << r.pointer;
    }
}

// --- equality and copy ------------------------------------------------------

// Reads `value` as the koi section `section` and tells whether it equals
// `expected` read the same way.
template <class T>
bool reads_equal(const Json& value, const T& expected, const std::string& where) {
    auto read = read_as<T>(value);
    // A failed read also returns false, which is just what the callers checking for inequality
    // hope for. Reporting it here keeps a refused value from passing as a value that differs. The
    // message is evaluated on failure alone, so error() is not called on a successful read.
    EXPECT_TRUE(read) << where << ": " << read.error();
    // The test of `read` comes first so that a refused result is never dereferenced.
    return read && *read == expected;
}

// Shows that equality looks at every leaf of a section: each one is changed alone, and the record
// read from the result must differ from the original. A field forgotten in a comparison fails with
// its JSON pointer. T must be the type that belongs to `section`.
template <class T>
void expect_every_leaf_counts(const char* section) {
    SCOPED_TRACE(section);
    Json value = koi_defaults()[section];
    const T original = read_as<T>(value).value();
    std::size_t leaves = 0;
    // Walks the shared fixture and not `value`, which the callback modifies; the pointers fit both
    // because the two have the same shape.
    each_leaf(koi_defaults()[section], Json::json_pointer(), [&](const Json::json_pointer& at) {
        Json kept = value[at];
        // The changed leaf must still be readable, or the comparison would never be reached.
        // changed_leaf() keeps the kind: 14 becomes 15, and the colour 0x171815 becomes 0x161914,
        // with the lowest bit of each channel flipped.
        value[at] = changed_leaf(kept);
        EXPECT_FALSE(reads_equal(value, original, at.to_string())) << at.to_string();
        // Puts the leaf back before the next one is visited, so that a difference always comes
        // from a single leaf.
        value[at] = std::move(kept);
        ++leaves;
    });
    // If a leaf had not been restored, later differences could have come from it; equality at the
    // end rules that out.
    EXPECT_TRUE(reads_equal(value, original, "restored"));
    // A section without leaves would run the callback zero times and pass without having compared
    // anything.
    EXPECT_GT(leaves, 0u);
}

TEST(KoiEquality, EveryLeafCounts) {
    expect_every_leaf_counts<Koi>("koi");
    expect_every_leaf_counts<std::vector<KoiPalette>>("koi-palettes");
    expect_every_leaf_counts<std::vector<KoiPattern>>("koi-patterns");
    expect_every_leaf_counts<KoiLife>("koi-life");
}

TEST(KoiEquality, FollowsIeeeNumbersAndExactTexts) {
    Koi a = default_koi();
    Koi b = a;
    EXPECT_EQ(a, b);
    // Zero and negative zero differ in their bits but are equal as IEEE numbers, so a bytewise
    // comparison would fail here.
    a.glow.strength = 0.0;
    b.glow.strength = -0.0;
    EXPECT_EQ(a, b);

    Koi nan = default_koi();
    // NaN is unequal to itself. Set in one field two records down, it must make the whole Koi
    // unequal, even to the same object, so the comparison may not take a shortcut when both
    // addresses are the same.
    nan.feeding_mood.tail.wave_amplitude = std::numeric_limits<double>::quiet_NaN();
    Koi nan_copy = nan;
    EXPECT_NE(nan, nan);
    EXPECT_NE(nan, nan_copy);

    auto palettes = read_koi_palette(koi_defaults()["koi-palettes"]).value();
    auto lower = palettes;
    // Differs from "Kohaku" in the case of one letter: names are compared exactly.
    lower[0].name = "kohaku";
    EXPECT_NE(lower, palettes);
    auto reordered = palettes;
    // The same palettes in another order are a different list.
    std::swap(reordered[0], reordered[1]);
    EXPECT_NE(reordered, palettes);
    auto longer = palettes;
    // The first six entries still match; the extra one must be enough to make the lists differ.
    longer.push_back(palettes[0]);
    EXPECT_NE(longer, palettes);
    EXPECT_EQ(std::vector<KoiPalette>{}, std::vector<KoiPalette>{});
}

TEST(KoiEquality, PatternListsCompareByShape) {
    // `[]` holds no pattern, while `[[]]` holds one pattern with no patches. Both are valid, and
    // they must stay different after reading.
    auto none = read_koi_patch(parse("[]"));
    auto one_empty = read_koi_patch(parse("[[]]"));
    ASSERT_TRUE(none);
    ASSERT_TRUE(one_empty);
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(one_empty->size(), 1u);
    EXPECT_NE(*none, *one_empty);

    KoiPatch patch{0.2, 0.1, 0.5, 0, PatchColor::Accent};
    // The four numbers stay the same, so the inequality can come from the colour alone.
    KoiPatch marking = patch;
    marking.color = PatchColor::Marking;
    EXPECT_NE(patch, marking);
}

TEST(KoiCopy, SharesNoStorage) {
    auto palettes = read_koi_palette(koi_defaults()["koi-palettes"]).value();
    auto patterns = read_koi_patch(koi_defaults()["koi-patterns"]).value();
    auto palettes_copy = palettes;
    auto patterns_copy = patterns;
    // Changes the originals at each level: the text of a name, the length of a list, a number
    // inside a nested list, and a nested list emptied. Storage shared at any of these levels would
    // show up in the copies.
    palettes[0].name += " changed";
    palettes.pop_back();
    patterns[0][0].position = 0.9;
    patterns[1].clear();
    // The copies are checked against literal fixture values, since the originals no longer hold
    // them.
    EXPECT_EQ(palettes_copy[0].name, "Kohaku");
    EXPECT_EQ(palettes_copy.size(), 6u);
    EXPECT_EQ(patterns_copy[0][0].position, 0.17);
    EXPECT_EQ(patterns_copy[1].size(), 4u);
}

// Writes a record and reads the result back. Since the leaf test above shows that each leaf takes
// part in equality, a field the writer lost or changed would be refused as missing or compare
// unequal here.
TEST(KoiWriter, RoundTripsThroughTheReader) {
    Koi koi = default_koi();
    EXPECT_EQ(read_koi(reader::write_value(koi)).value(), koi);
    auto life = read_koi_life(koi_defaults()["koi-life"]).value();
    EXPECT_EQ(read_koi_life(reader::write_value(life)).value(), life);
    auto patterns = read_koi_patch(koi_defaults()["koi-patterns"]).value();
    EXPECT_EQ(read_koi_patch(reader::write_value(patterns)).value(), patterns);
}

// --- motion tuning JSON -----------------------------------------------------

std::vector<std::string> keys_of(const Json& object) {
    // The keys come out in stored order, so comparing this list with an expected one checks which
    // keys are there, that none is added, and how they are ordered.
    std::vector<std::string> keys;
    for (const auto& [key, member] : object.items()) keys.push_back(key);
    return keys;
}

using Keys = std::vector<std::string>;

// Null counts as a number here because the tuning writers put null in place of NaN and infinity:
// [1.5,null] is still a pair, [1.5] is not.
bool is_pair(const Json& value) {
    return value.is_array() && value.size() == 2 && (value[0].is_number() || value[0].is_null()) &&
           (value[1].is_number() || value[1].is_null());
}

// Counts the leaves of a tuning: numbers and two-element arrays.
void count_leaves(const Json& value, std::size_t& leaves, std::size_t& pairs) {
    // Adds to the caller's counters, which must start at zero. Unlike each_leaf(), it counts a
    // pair as one leaf, and the pair is counted again in `pairs`. A leaf that is neither a pair
    // nor a number, a lone null included, fails the test.
    for (const auto& [key, member] : value.items()) {
        if (member.is_object()) {
            count_leaves(member, leaves, pairs);
        } else {
            ++leaves;
            if (is_pair(member)) ++pairs;
            else EXPECT_TRUE(member.is_number()) << key;
        }
    }
}

TEST(MoodTuning, CalmTuningHoldsTheSevenBaseSections) {
    Koi koi = default_koi();
    Json calm = write_calm_tuning(koi);
    EXPECT_EQ(keys_of(calm), (Keys{"swimming", "turning", "spine", "tail", "states", "schooling", "callResponse"}));
    std::size_t leaves = 0, pairs = 0;
    count_leaves(calm, leaves, pairs);
    // The sum of the key counts in the length table, with nested records replaced by their own
    // keys: swimming 8, turning 9 + 6 for the pivot, spine 5, tail 8, states 5, schooling 9,
    // callResponse 20 + 15 for the approach, together 85. With 21 pairs, 64 leaves are single
    // numbers.
    EXPECT_EQ(leaves, 85u);
    EXPECT_EQ(pairs, 21u);

    EXPECT_EQ(keys_of(calm["turning"]["pivot"]),
              (Keys{"angleRange", "turnMultiplier", "damping", "maxTurnRate", "turnRadius", "tailEffort"}));
    EXPECT_EQ(calm["callResponse"]["approach"].size(), 15u);
    // Fixes the exact text. Whole numbers appear as 13.0 and 1.0 because they are stored as
    // doubles; an integer would be written without the fraction.
    EXPECT_EQ(calm["swimming"].dump(),
              R"({"cruiseSpeed":[13.0,21.0],"burstMultiplier":[1.55,1.9],"speedResponse":1.65,)"
              R"("coastSpeedFraction":0.3,"pivotSpeedFraction":0.55,"wanderAngle":0.5,"wanderSpeed":1.0,)"
              R"("wanderDrift":0.35})");
    // The sections hold every key of their records, in declaration order.
    EXPECT_EQ(read_koi_call_response(calm["callResponse"]).value(), koi.call_response);
    // The reader refuses missing and unknown keys alike, so a section that reads back and equals
    // its record was written completely and without extras.
    EXPECT_EQ(read_koi_turning(calm["turning"]).value(), koi.turning);
    EXPECT_EQ(keys_of(calm["states"]), keys_of(koi_defaults()["koi"]["states"]));
}

TEST(MoodTuning, OverlaysHoldExactlyTheirKeys) {
    Koi koi = default_koi();
    Json playful = write_playful_overlay(koi.playful_mood);
    // Playful covers the same seven sections as the calm tuning, but most of them with fewer keys;
    // just those named in the lists below may appear.
    EXPECT_EQ(keys_of(playful), (Keys{"swimming", "turning", "spine", "tail", "states", "schooling", "callResponse"}));
    EXPECT_EQ(keys_of(playful["swimming"]),
              (Keys{"coastSpeedFraction", "pivotSpeedFraction", "wanderAngle", "wanderSpeed", "wanderDrift"}));
    EXPECT_EQ(keys_of(playful["turning"]), (Keys{"maxTurnRate", "minTurnRadius", "burstTurnRadius", "idleTurnRate",
                                                 "maxHeadingError", "turnSlowdown", "steeringSmoothing", "pivot"}));
    EXPECT_EQ(keys_of(playful["spine"]), (Keys{"headJointLimit", "tailJointLimit", "rigidHead", "straightening"}));
    EXPECT_EQ(keys_of(playful["tail"]), (Keys{"waveAmplitude", "wavelength", "turnDamping"}));
    EXPECT_EQ(keys_of(playful["states"]), (Keys{"pivotSeconds"}));
    EXPECT_EQ(keys_of(playful["schooling"]), (Keys{"yieldSpeed", "edgeMargin", "edgeLookAhead"}));
    EXPECT_EQ(keys_of(playful["callResponse"]),
              (Keys{"responseChance", "farResponseChance", "chasePatience", "chaseSpeed", "arriveRadius",
                    "investigateSeconds", "investigateSpeed", "orbitStrength", "nibbleSeconds", "turnFirstAngle",
                    "approach"}));
    EXPECT_EQ(keys_of(playful["callResponse"]["approach"]),
              (Keys{"directWeight", "curveWeight", "cautiousWeight", "overshootWeight", "aimSpread", "weave"}));

    Json feeding = write_feeding_overlay(koi.feeding_mood);
    // Six sections: feeding has no `states`. Its `turning` has no pivot, and its approach has no
    // `weave`, while it does have `chasePull` and `separation`, which playful lacks.
    EXPECT_EQ(keys_of(feeding), (Keys{"swimming", "turning", "spine", "tail", "schooling", "callResponse"}));
    EXPECT_EQ(keys_of(feeding["swimming"]), (Keys{"speedResponse"}));
    EXPECT_EQ(keys_of(feeding["turning"]), (Keys{"maxTurnRate", "minTurnRadius", "burstTurnRadius",
                                                 "maxHeadingError", "turnSlowdown", "steeringSmoothing"}));
    EXPECT_EQ(keys_of(feeding["spine"]), (Keys{"tailJointLimit"}));
    EXPECT_EQ(keys_of(feeding["tail"]), (Keys{"waveAmplitude"}));
    EXPECT_EQ(keys_of(feeding["schooling"]), (Keys{"separation", "yieldSpeed"}));
    EXPECT_EQ(keys_of(feeding["callResponse"]),
              (Keys{"chasePatience", "chaseSpeed", "chasePull", "arriveRadius", "investigateSpeed", "orbitStrength",
                    "nibbleSeconds", "interestFadeSeconds", "turnFirstAngle", "approach"}));
    EXPECT_EQ(keys_of(feeding["callResponse"]["approach"]),
              (Keys{"directWeight", "curveWeight", "cautiousWeight", "overshootWeight", "aimSpread"}));
    EXPECT_EQ(feeding["tail"].dump(), R"({"waveAmplitude":0.72})");
}

// The school merges an overlay over the calm tuning by key, and only where
// both hold the same form: every overlay key must find its match.
void expect_matches_base(const Json& overlay, const Json& base, const std::string& at) {
    // Descends both trees together and extends `at` on the way, so a failure reads like
    // "playful/turning/pivot". Keys that the base alone holds are not looked at, since an overlay
    // may leave them out.
    for (const auto& [key, value] : overlay.items()) {
        // Must come before base[key], which requires the key on a const object. A failed ASSERT
        // returns from this level of the recursion alone; the calling level goes on with its next
        // key.
        ASSERT_TRUE(base.contains(key)) << at << "/" << key;
        const Json& calm = base[key];
        if (value.is_object()) {
            ASSERT_TRUE(calm.is_object()) << at << "/" << key;
            expect_matches_base(value, calm, at + "/" + key);
        } else if (is_pair(value)) {
            EXPECT_TRUE(is_pair(calm)) << at << "/" << key;
        } else {
            // Both sides must be real numbers. A null, the written form of a NaN or an infinity,
            // fails here, although is_pair() accepts it inside a pair.
            EXPECT_TRUE(value.is_number() && calm.is_number()) << at << "/" << key;
        }
    }
}

TEST(MoodTuning, EveryOverlayKeyHasItsBaseKey) {
    Koi koi = default_koi();
    Json calm = write_calm_tuning(koi);
    // Both overlays are checked against the same calm tuning, built from the same Koi; the last
    // argument merely starts the path in the messages.
    expect_matches_base(write_playful_overlay(koi.playful_mood), calm, "playful");
    expect_matches_base(write_feeding_overlay(koi.feeding_mood), calm, "feeding");
}

TEST(MoodTuning, PiecesWriteNumbersAndPairs) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    Json target = Json::object();
    // An infinite bound becomes null in its own place: the array keeps two elements and the finite
    // 1.5 stays as it is.
    ASSERT_TRUE(write_pair_field(target, "range", {1.5, inf}));
    ASSERT_TRUE(target["range"].is_array());
    ASSERT_EQ(target["range"].size(), 2u);
    EXPECT_EQ(target["range"][0], 1.5);
    EXPECT_TRUE(target["range"][1].is_null());

    // Negative zero is finite and is kept, sign included, as the `-0.0` in the text below shows.
    ASSERT_TRUE(write_f64_field(target, "zero", -0.0));
    ASSERT_TRUE(write_f64_field(target, "small", 0.35));
    ASSERT_TRUE(write_f64_field(target, "nan", std::numeric_limits<double>::quiet_NaN()));
    ASSERT_TRUE(write_f64_field(target, "minus", -inf));
    ASSERT_TRUE(write_pair_field(target, "same", {2, 2}));
    // Checked in the tree as well as in the text, because dump() would print a stored NaN or
    // infinity as `null` too.
    EXPECT_TRUE(target["nan"].is_null());
    EXPECT_TRUE(target["minus"].is_null());
    EXPECT_EQ(target.dump(), R"({"range":[1.5,null],"zero":-0.0,"small":0.35,"nan":null,"minus":null,"same":[2.0,2.0]})");

    // A key written again keeps its place.
    ASSERT_TRUE(write_f64_field(target, "range", 3));
    // The second write replaced a pair by a number, yet `range` is still first: assigning to an
    // existing key of an ordered object does not move it.
    EXPECT_EQ(keys_of(target), (Keys{"range", "zero", "small", "nan", "minus", "same"}));
    EXPECT_EQ(target["range"], 3.0);
}

TEST(MoodTuning, ObjectPiecesWriteTheirRecords) {
    Koi koi = default_koi();
    Json target = Json::object();
    // The object writers take no key: this one writes under `pivot`, the next under `approach`.
    // Both go into one target to show that the second adds its member after the first and leaves
    // that one alone.
    ASSERT_TRUE(write_pivot_field(target, koi.playful_mood.turning.pivot));
    ASSERT_TRUE(write_playful_approach_field(target, koi.playful_mood.call_response.approach));
    EXPECT_EQ(target.dump(), R"({"pivot":{"angleRange":[0.85,2.35],"turnMultiplier":2.65,"damping":2.15,)"
                             R"("maxTurnRate":4.35,"turnRadius":0.05,"tailEffort":1.0},)"
                             R"("approach":{"directWeight":1.0,"curveWeight":0.0,"cautiousWeight":0.0,)"
                             R"("overshootWeight":0.0,"aimSpread":[0.0,0.2],"weave":[0.2,0.4]}})");
    // Needs an object of its own: the feeding writer uses the key `approach` as well and would
    // otherwise meet the playful one.
    Json feeding = Json::object();
    ASSERT_TRUE(write_feeding_approach_field(feeding, koi.feeding_mood.call_response.approach));
    EXPECT_EQ(feeding.dump(), R"({"approach":{"directWeight":0.5,"curveWeight":0.15,"cautiousWeight":0.05,)"
                              R"("overshootWeight":0.3,"aimSpread":[0.0,0.3]}})");
}

TEST(MoodTuning, PiecesRefuseATargetThatIsNoObject) {
    Koi koi = default_koi();
    // Null is the case to watch: operator[] with a key turns a null Json into an object, so a
    // writer that did not check first would succeed without notice. `target` is a copy of each
    // listed value, so the writers can be given something they may modify.
    for (Json target : {Json::array(), Json(), Json(1.5)}) {
        Json before = target;
        auto pair = write_pair_field(target, "range", {1, 2});
        // Ends the test if the write succeeded, since there would be no error text to read on the
        // next line.
        ASSERT_FALSE(pair);
        EXPECT_EQ(pair.error(), "invalid type: " + messages::found(before) + ", expected a map");
        EXPECT_FALSE(write_f64_field(target, "x", 1));
        EXPECT_FALSE(write_pivot_field(target, koi.turning.pivot));
        EXPECT_FALSE(write_feeding_approach_field(target, koi.feeding_mood.call_response.approach));
        EXPECT_FALSE(write_playful_approach_field(target, koi.playful_mood.call_response.approach));
        // A refusal must leave the target exactly as it was, after all five attempts.
        EXPECT_EQ(target, before);
    }
}

} // namespace
} // namespace pond_settings::types
