// The scene and world sections: every record's length errors, object and
// array forms of every section, a change at any leaf, the exact texts the
// sections are known by, the plant writers and the painted-scene helpers.

#include "pond_settings/convert.hpp"
#include "pond_settings/types.hpp"

#include "fixture.hpp"
#include "json_walk.hpp"
#include "library_folder.hpp"
#include "records_world.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pond_settings::types {
namespace {

using reader::read_as;
using test_support::array_form;
using test_support::changed_leaf;
using test_support::each_leaf;

// Malformed text throws here instead of becoming a reader's error, so a typo in a test's JSON
// literal cannot pass for one of the messages under test.
Json parse(const char* text) { return Json::parse(text); }

// Loaded on first use and then shared by the tests in this program. It is handed out as const, so
// a test that wants a variation copies the section first and edits the copy.
const Json& fixture() {
    static const Json loaded = test_support::load_fixture();
    return loaded;
}

// Turns a read into plain text so that success and failure can be compared in the same way: a
// fixed marker in angle brackets when the value reads, the reader's own message otherwise. T
// cannot be deduced from the argument and must be named; each instantiation has the same
// signature, which lets the length table hold them as plain function pointers.
template <class T>
std::string error_of(const Json& value) {
    auto result = read_as<T>(value);
    if (result) return "<read>";
    return result.error();
}


// --- every record's array-form length ----------------------------------------

struct LengthCase {
    // Spelled as it appears in the messages after "expected struct", since the expected text is
    // built from it.
    const char* record;
    // Number of members of the record, and so also the only array length that reads.
    std::size_t keys;
    const char* sample; // JSON pointer to an object of the record in the fixture
    std::string (*error)(const Json&);
};

// Every row gets three arrays made from one fixture object: one of the exact length, one an
// element short and one an element long. The two failures have different texts, and only the short
// one names the record.
TEST(WorldRecords, ArrayFormsOfTheWrongLengthAreRefused) {
    const LengthCase cases[] = {
        {"TinyFish", 23, "/tiny-fish", &error_of<TinyFish>},
        {"TinyFishFlee", 8, "/tiny-fish/flee", &error_of<TinyFishFlee>},
        {"TinyFishPalette", 5, "/tiny-fish/palettes/0", &error_of<TinyFishPalette>},
        {"TinyFishSchool", 10, "/tiny-fish-schools/0", &error_of<TinyFishSchool>},
        {"PondBed", 8, "/pond-bed", &error_of<PondBed>},
        {"Water", 22, "/water", &error_of<Water>},
        {"WaterCurrentDistortion", 2, "/water/currentDistortion", &error_of<WaterCurrentDistortion>},
        {"DistortionWave", 4, "/water/currentDistortion/waves/0", &error_of<DistortionWave>},
        {"WindSurface", 13, "/water/windSurface", &error_of<WindSurface>},
        {"Ripples", 3, "/ripples", &error_of<Ripples>},
        {"RipplesTypes", 5, "/ripples/types", &error_of<RipplesTypes>},
        {"RippleType", 12, "/ripples/types/touch", &error_of<RippleType>},
        {"RipplesRainEmitter", 4, "/ripples/rainEmitter", &error_of<RipplesRainEmitter>},
        {"Lotus", 15, "/lotus", &error_of<Lotus>},
        {"LotusLeafPalette", 5, "/lotus/leafPalettes/0", &error_of<LotusLeafPalette>},
        {"LotusFlowerPalette", 5, "/lotus/flowerPalettes/0", &error_of<LotusFlowerPalette>},
        {"LotusLeaf", 6, "/lotus-leaves/0", &error_of<LotusLeaf>},
        {"LotusFlower", 6, "/lotus-flowers/0", &error_of<LotusFlower>},
        {"Duckweed", 12, "/duckweed", &error_of<Duckweed>},
        {"DuckweedRippleResponse", 11, "/duckweed/rippleResponse", &error_of<DuckweedRippleResponse>},
        {"DuckweedPalette", 4, "/duckweed/palettes/0", &error_of<DuckweedPalette>},
        {"DuckweedPatch", 6, "/duckweed-patches/0", &error_of<DuckweedPatch>},
        {"Butterflies", 33, "/butterflies", &error_of<Butterflies>},
        {"ButterfliesShadow", 4, "/butterflies/shadow", &error_of<ButterfliesShadow>},
        {"ButterflyPalette", 4, "/butterflies/palettes/0", &error_of<ButterflyPalette>},
        {"ButterflySpawn", 4, "/butterfly-spawns/0", &error_of<ButterflySpawn>},
        {"Frog", 20, "/frog", &error_of<Frog>},
        {"FrogPalette", 5, "/frog/palette", &error_of<FrogPalette>},
        {"FrogShadow", 4, "/frog/shadow", &error_of<FrogShadow>},
        {"Visitors", 4, "/visitors", &error_of<Visitors>},
        {"VisitorsBall", 10, "/visitors/ball", &error_of<VisitorsBall>},
        {"VisitorsGoose", 6, "/visitors/goose", &error_of<VisitorsGoose>},
        {"Sparkles", 9, "/sparkles", &error_of<Sparkles>},
        {"Light", 2, "/light", &error_of<Light>},
        {"Fireflies", 5, "/fireflies", &error_of<Fireflies>},
        {"CloudShadows", 7, "/cloud-shadows", &error_of<CloudShadows>},
        {"Canopy", 6, "/canopy", &error_of<Canopy>},
        {"Autumn", 5, "/autumn", &error_of<Autumn>},
        {"SkyPool", 4, "/sky-pool", &error_of<SkyPool>},
    };
    for (const auto& c : cases) {
        // The expectations below are shared by all rows, so the trace is what tells which record
        // failed.
        SCOPED_TRACE(c.record);
        const Json& sample = fixture().at(Json::json_pointer(c.sample));
        ASSERT_TRUE(sample.is_object());
        // The arrays below take their length from the sample while the expected messages take it
        // from `keys`. If the two disagreed, the later checks would fail for a misleading reason,
        // so the test stops here.
        ASSERT_EQ(sample.size(), c.keys);

        // The array form has no keys, so position alone decides which field a value goes to.
        // Copying the members in iteration order therefore works only while the fixture lists them
        // in the record's field order.
        Json exact = Json::array();
        for (const auto& [key, member] : sample.items()) exact.push_back(member);
        EXPECT_EQ(c.error(exact), "<read>");

        // For Light, with 2 keys, this leaves 1 element and the text "invalid length 1, expected
        // struct Light with 2 elements".
        Json short_by_one = exact;
        short_by_one.erase(short_by_one.size() - 1);
        EXPECT_EQ(c.error(short_by_one), "invalid length " + std::to_string(c.keys - 1) + ", expected struct " +
                                             c.record + " with " + std::to_string(c.keys) +
                                             (c.keys == 1 ? " element" : " elements"));

        // The surplus element is a copy of the first. For Light the array has 3 elements and the
        // text becomes "invalid length 3, expected fewer elements in array", with no mention of
        // the record.
        Json long_by_one = exact;
        long_by_one.push_back(exact[0]);
        EXPECT_EQ(c.error(long_by_one),
                  "invalid length " + std::to_string(c.keys + 1) + ", expected fewer elements in array");
    }
}

// --- every section of the fixture --------------------------------------------

// Reads two values as the same section type: both must read; says whether
// the two records compare equal.
struct Compared {
    std::string error; // empty when both read
    // Stays false when a read failed, so `error` has to be looked at first: false with an empty
    // error means that both values read and the comparison itself said no.
    bool equal = false;
};

// Stops at the first value that does not read and prefixes its message with "first: " or "second:
// ", which tells a broken fixture section from a broken variation of it.
template <class T>
Compared compare_as(const Json& a, const Json& b) {
    auto first = read_as<T>(a);
    if (!first) return {"first: " + first.error()};
    auto second = read_as<T>(b);
    if (!second) return {"second: " + second.error()};
    // The copy check is folded into `equal`, so each section compared also exercises its record's
    // copy constructor and the copying of any lists inside it.
    T copy = *first; // a copy equals its source
    return {"", *first == *second && copy == *first};
}

// Goes from JSON to the record and back to JSON. The value has to read as T, because there is no
// error path here; callers pass fixture sections.
template <class T>
Json round_trip(const Json& value) {
    return reader::write_value(read_as<T>(value).value());
}

// Hides the record type behind two function pointers, so that sections of unrelated types, single
// records and lists alike, can sit in one table and be walked by one loop.
struct Section {
    const char* key;
    Compared (*compare)(const Json&, const Json&);
    Json (*rewrite)(const Json&);
};

// Binds a key to the type it is read as. Both pointers come from the same T, so a section cannot
// be compared as one type and rewritten as another.
template <class T>
constexpr Section section(const char* key) {
    return {key, &compare_as<T>, &round_trip<T>};
}

// The order of the rows is checked as well: it has to match the order in which the fixture holds
// these sections. A new world section belongs here at its place in that order, and the tests that
// loop over the table then cover it too.
const Section world_sections[] = {
    section<TinyFish>("tiny-fish"),
    section<std::vector<TinyFishSchool>>("tiny-fish-schools"),
    section<PondBed>("pond-bed"),
    section<Water>("water"),
    section<Ripples>("ripples"),
    section<Lotus>("lotus"),
    section<std::vector<LotusLeaf>>("lotus-leaves"),
    section<std::vector<LotusFlower>>("lotus-flowers"),
    section<Duckweed>("duckweed"),
    section<std::vector<DuckweedPatch>>("duckweed-patches"),
    section<Butterflies>("butterflies"),
    section<std::vector<ButterflySpawn>>("butterfly-spawns"),
    section<Frog>("frog"),
    section<Visitors>("visitors"),
    section<Sparkles>("sparkles"),
    section<Light>("light"),
    section<Fireflies>("fireflies"),
    section<CloudShadows>("cloud-shadows"),
    section<Canopy>("canopy"),
    section<Autumn>("autumn"),
    section<SkyPool>("sky-pool"),
};

// Filters the fixture's keys down to those in the table, keeping the fixture's order, and compares
// the result with the table. A missing section and a misplaced one both show up as unequal lists.
TEST(WorldFixture, HoldsEveryWorldSectionInTreeOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : fixture().items())
        if (std::find_if(std::begin(world_sections), std::end(world_sections),
                         [&](const Section& s) { return key == s.key; }) != std::end(world_sections))
            keys.push_back(key);
    std::vector<std::string> expected;
    for (const auto& s : world_sections) expected.push_back(s.key);
    EXPECT_EQ(keys, expected);

    // The merged fixture follows the tree's order whatever files it came from.
    std::size_t last = 0;
    // Looks up each key's position in `section_order` and requires that the positions never fall.
    // This covers all keys of the fixture, not just the world sections.
    for (const auto& [key, value] : fixture().items()) {
        auto at = std::find(test_support::section_order.begin(), test_support::section_order.end(), key);
        // Has to come before the subtraction: for an unlisted key the end iterator would give an
        // index one past the last section, which could pass the order check.
        ASSERT_NE(at, test_support::section_order.end()) << key;
        auto index = static_cast<std::size_t>(at - test_support::section_order.begin());
        EXPECT_GE(index, last) << key;
        last = index;
    }
}

// Works on a small folder of its own, filled step by step, so each check depends on the files
// written before it.
TEST(WorldFixture, MergesEveryFileInTreeOrderAndRefusesClashes) {
    test_support::LibraryFolders folders; // a fresh temporary folder
    const auto dir = folders.user();
    auto write = [&](const char* name, const char* text) { test_support::LibraryFolders::write(dir, name, text); };
    // The keys of the two files interleave in the expected result: koi from b, tiny-fish from a,
    // koi-life from b, sky-pool from a. Neither joining the files one after the other nor keeping
    // the order within a file would give that text.
    write("a.json", R"({"sky-pool":1,"tiny-fish":2})");
    write("b.json", R"({"koi-life":3,"koi":4})");
    // Not valid JSON, so the load below succeeds only if files with other extensions are left
    // alone.
    write("notes.txt", "not a fixture");
    EXPECT_EQ(test_support::load_fixture(dir).dump(), R"({"koi":4,"tiny-fish":2,"koi-life":3,"sky-pool":1})");

    // The key is already in b.json. A section found in two files is an error, even though one
    // value could have replaced the other.
    write("c.json", R"({"koi":5})");
    EXPECT_THROW(test_support::load_fixture(dir), std::runtime_error);
    // With the duplicate gone, the next throw can only come from d.json. Its key "pond" is in no
    // other file of the folder, so that refusal is not the duplicate case again.
    std::filesystem::remove(dir / "c.json");
    write("d.json", R"({"pond":5})");
    EXPECT_THROW(test_support::load_fixture(dir), std::runtime_error);
}

// Compares each section with its array form and then with its own rewritten output. The second
// half catches a writer that drops or alters a member, since the record read back would differ.
TEST(WorldFixture, EverySectionReadsAlikeAsObjectAndAsArray) {
    for (const auto& s : world_sections) {
        SCOPED_TRACE(s.key);
        const Json& object = fixture().at(s.key);
        auto same = s.compare(object, array_form(object));
        EXPECT_EQ(same.error, "");
        EXPECT_TRUE(same.equal);

        // Written back and read again, the record is unchanged.
        auto again = s.compare(object, s.rewrite(object));
        EXPECT_EQ(again.error, "");
        EXPECT_TRUE(again.equal);
    }
}

// Guards the equality operators. A field left out of a comparison would leave the two records
// equal after its leaf was changed, and the trace then names it, for example "light/koiShare".
TEST(WorldFixture, ChangingAnySingleLeafMakesTheRecordsUnequal) {
    std::size_t leaves = 0;
    for (const auto& s : world_sections) {
        const Json& original = fixture().at(s.key);
        std::vector<Json::json_pointer> paths;
        // The paths are gathered first, so that each one can be applied to a new copy of the
        // section. Every comparison then differs from the original in exactly one leaf.
        each_leaf(original, Json::json_pointer(), [&](const Json::json_pointer& at) { paths.push_back(at); });
        // Without any leaves the loop below would have nothing to check and the section would pass
        // silently.
        ASSERT_FALSE(paths.empty()) << s.key;
        for (const auto& path : paths) {
            SCOPED_TRACE(std::string(s.key) + path.to_string());
            Json mutated = original;
            mutated[path] = changed_leaf(original[path]);
            auto same = s.compare(original, mutated);
            // The changed value still has to be readable for its field. If it were refused,
            // `equal` would be false as well and the next check would pass without having compared
            // anything.
            EXPECT_EQ(same.error, "");
            EXPECT_FALSE(same.equal);
            ++leaves;
        }
    }
    // A floor on the total, so that a walker that stopped descending into nested objects or lists
    // could not make this test pass with few comparisons. Removing many settings from the fixture
    // can require lowering it.
    EXPECT_GT(leaves, 600u);
}

TEST(WorldRecords, ListsCompareByLengthAndOrder) {
    Json leaves = fixture().at("lotus-leaves");
    auto base = read_lotus_leaves(leaves).value();

    Json longer = leaves;
    // Adds a repeat of an existing leaf, so the longer list has no new content and only its length
    // can make it unequal.
    longer.push_back(leaves[0]);
    EXPECT_NE(read_lotus_leaves(longer).value(), base);

    Json swapped = leaves;
    // Both lists hold the same leaves. This relies on the fixture's first two leaves being
    // different from each other.
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(read_lotus_leaves(swapped).value(), base);

    EXPECT_EQ(read_lotus_leaves(parse("[]")).value(), read_lotus_leaves(parse("[]")).value());

    // A copy owns its lists.
    Lotus lotus = read_lotus(fixture().at("lotus")).value();
    Lotus copy = lotus;
    // Clearing the original must leave the copy's two palettes in place. If the list were shared,
    // the copy would be empty too and the records would still be equal.
    lotus.leaf_palettes.clear();
    EXPECT_EQ(copy.leaf_palettes.size(), 2u);
    EXPECT_NE(copy, lotus);

    // 0 and -0 are the same number; a NaN equals nothing.
    Canopy a = read_canopy(fixture().at("canopy")).value();
    Canopy b = a;
    // Numbers are compared as numbers and not by their bits: 0.0 and -0.0 have different bits yet
    // compare equal, while one NaN field is enough to make a record unequal to itself.
    a.cover = 0.0;
    b.cover = -0.0;
    EXPECT_EQ(a, b);
    b.cover = std::numeric_limits<double>::quiet_NaN();
    EXPECT_NE(b, b);
}

// --- exact texts ---------------------------------------------------------------

struct TextCase {
    // Printed only when the case fails; it takes no part in the check.
    const char* what;
    // Holds a read that has not run yet. The record type is fixed inside it, so cases for
    // different types fit in one array.
    std::function<std::string()> error;
    const char* message;
};

// The fixture's section at `key` with one member set (or, for a null
// `value`, removed) at `pointer`.
Json edited(const char* key, const char* pointer, const Json& value) {
    Json section = fixture().at(key);
    Json::json_pointer at(pointer);
    // Null serves as the signal to remove, so this helper cannot store a null in a section.
    // Erasing needs the parent and the last key: "/flee/initialImpulse" splits into "/flee" and
    // "initialImpulse".
    if (value.is_null()) {
        section[at.parent_pointer()].erase(at.back());
    } else {
        // Assigning through a pointer also creates a member that is not there. A misspelt key in a
        // case therefore does not fail here but shows up as an unexpected message from the reader.
        section[at] = value;
    }
    return section;
}

// Puts an extra member into the object at `pointer`. An empty pointer means the section itself, as
// in the light case, and "/1" means the second entry of a list. The whole section is returned, so
// a case about a nested record may have to pick it out with `at`.
Json added(const char* key, const char* pointer, const char* member, const Json& value) {
    Json section = fixture().at(key);
    section[Json::json_pointer(pointer)][member] = value;
    return section;
}

template <class T>
std::function<std::string()> reading(Json value) {
    // The value is moved into the function object, which outlives the temporary it came from and
    // does its read when the loop calls it.
    return [value = std::move(value)] { return error_of<T>(value); };
}

TEST(WorldRecords, ReportTheirProblemsWithTheirOwnTexts) {
    // The texts carry no path, so a fault deep in a section reads the same as one in the record
    // alone. Type and value are told apart: for an index, 1.0 is an invalid type while -1 is an
    // invalid value. The list of known fields also changes its wording, with "or" for the two
    // fields of Light and "one of" for longer lists.
    const TextCase cases[] = {
        {"school with size", reading<std::vector<TinyFishSchool>>(added("tiny-fish-schools", "/1", "size", 3)),
         "unknown field `size`, expected one of `x`, `y`, `count`, `heading`, `spreadX`, `spreadY`, `palette`, "
         "`sizeScale`, `speedScale`, `swirlDirection`"},
        {"light with color", reading<Light>(added("light", "", "color", "#ffffff")),
         "unknown field `color`, expected `surfaceColor` or `koiShare`"},
        {"fireflies with radius", reading<Fireflies>(added("fireflies", "", "radius", 3)),
         "unknown field `radius`, expected one of `count`, `color`, `brightness`, `glowSize`, `lifeSeconds`"},
        {"map for schools", reading<std::vector<TinyFishSchool>>(parse(R"({"x":1})")),
         "invalid type: map, expected a sequence"},
        {"number for a school", reading<std::vector<TinyFishSchool>>(parse("[3]")),
         "invalid type: integer `3`, expected struct TinyFishSchool"},
        {"string for a palette", reading<TinyFish>(edited("tiny-fish", "/palettes/0", "#ffe66d")),
         "invalid type: string \"#ffe66d\", expected struct TinyFishPalette"},
        {"three-element wave", reading<Water>(edited("water", "/currentDistortion/waves/1", parse("[[1,0],20,1]"))),
         "invalid length 3, expected struct DistortionWave with 4 elements"},
        {"frog shadow with offset",
         reading<Frog>(added("frog", "/shadow", "offset", parse(R"({"x":1.5,"y":3})"))),
         "unknown field `offset`, expected one of `color`, `opacity`, `offsetX`, `offsetY`"},
        {"school palette 1.0", reading<std::vector<TinyFishSchool>>(edited("tiny-fish-schools", "/0/palette", 1.0)),
         "invalid type: floating point `1.0`, expected usize"},
        {"school palette -1", reading<std::vector<TinyFishSchool>>(edited("tiny-fish-schools", "/0/palette", -1)),
         "invalid value: integer `-1`, expected usize"},
        {"school palette string", reading<std::vector<TinyFishSchool>>(edited("tiny-fish-schools", "/0/palette", "1")),
         "invalid type: string \"1\", expected usize"},
        {"body length a number", reading<TinyFish>(edited("tiny-fish", "/bodyLength", 7)),
         "invalid type: integer `7`, expected an array of length 2"},
        {"school count a pair", reading<TinyFish>(edited("tiny-fish", "/visibleSchoolCount", parse("[3,3]"))),
         "invalid type: sequence, expected f64"},
        {"flee duration of one", reading<TinyFish>(edited("tiny-fish", "/flee/duration", parse("[1.45]"))),
         "invalid length 1, expected an array of length 2"},
        {"flee without impulse", reading<TinyFish>(edited("tiny-fish", "/flee/initialImpulse", nullptr)),
         "missing field `initialImpulse`"},
        {"current effect as 1", reading<Water>(edited("water", "/showCurrentEffect", 1)),
         "invalid type: integer `1`, expected a boolean"},
        {"deep colour as text", reading<PondBed>(edited("pond-bed", "/deepColor", "#ffffff")),
         "invalid type: string \"#ffffff\", expected an array of length 3"},
        {"wind direction a pair", reading<Water>(edited("water", "/windSurface/direction", parse("[1,0]"))),
         "invalid type: sequence, expected f64"},
        {"wave direction a number", reading<Water>(edited("water", "/currentDistortion/waves/0/direction", 1)),
         "invalid type: integer `1`, expected an array of length 2"},
        {"waves a map", reading<Water>(edited("water", "/currentDistortion/waves", parse("{}"))),
         "invalid type: map, expected a sequence"},
        {"types without goose", reading<Ripples>(edited("ripples", "/types/goose", nullptr)),
         "missing field `goose`"},
        {"types with a sixth kind", reading<Ripples>(added("ripples", "/types", "splash", parse("{}"))),
         "unknown field `splash`, expected one of `touch`, `rain`, `mouth`, `nibble`, `goose`"},
        {"instances as text", reading<Ripples>(edited("ripples", "/maximumInstances", "64")),
         "invalid type: string \"64\", expected f64"},
        {"flowers closed as 0", reading<Lotus>(edited("lotus", "/flowersClosed", 0)),
         "invalid type: integer `0`, expected a boolean"},
        {"leaf index 1.5", reading<std::vector<LotusFlower>>(edited("lotus-flowers", "/0/leafIndex", 1.5)),
         "invalid type: floating point `1.5`, expected usize"},
        {"leaf palette 2.0", reading<std::vector<LotusLeaf>>(edited("lotus-leaves", "/0/palette", 2.0)),
         "invalid type: floating point `2.0`, expected usize"},
        {"short pad colour", reading<Lotus>(edited("lotus", "/leafPalettes/1/vein", "#fff")),
         "\"#fff\" is not a \"#rrggbb\" colour"},
        {"ripple response enabled 1", reading<Duckweed>(edited("duckweed", "/rippleResponse/enabled", 1)),
         "invalid type: integer `1`, expected a boolean"},
        {"patch of five", reading<std::vector<DuckweedPatch>>(parse("[[28,45,30,42,0.3]]")),
         "invalid length 5, expected struct DuckweedPatch with 6 elements"},
        {"flap speed of three", reading<Butterflies>(edited("butterflies", "/flapSpeed", parse("[1,2,3]"))),
         "invalid length 3, expected fewer elements in array"},
        {"visible count a pair", reading<Butterflies>(edited("butterflies", "/visibleCount", parse("[4,4]"))),
         "invalid type: sequence, expected f64"},
        {"shadow with scale", reading<SurfaceShadow>(added("lotus", "/shadow", "scale", 1).at("shadow")),
         "unknown field `scale`, expected one of `color`, `opacity`, `offset`"},
        {"frog colour without hash", reading<Frog>(edited("frog", "/palette/eye", "ffd23f")),
         "\"ffd23f\" is not a \"#rrggbb\" colour"},
        {"visit minutes one number", reading<Frog>(edited("frog", "/visitMinutes", 6)),
         "invalid type: integer `6`, expected an array of length 2"},
        {"ball radius a pair", reading<Visitors>(edited("visitors", "/ball/radius", parse("[10,12]"))),
         "invalid type: sequence, expected f64"},
        {"visitors enabled text", reading<Visitors>(edited("visitors", "/enabled", "true")),
         "invalid type: string \"true\", expected a boolean"},
        {"light number first", reading<Light>(parse(R"([0.5,"#ffffff"])")),
         "invalid type: floating point `0.5`, expected a string"},
        {"canopy enabled 1", reading<Canopy>(edited("canopy", "/enabled", 1)),
         "invalid type: integer `1`, expected a boolean"},
        {"seed as text", reading<Autumn>(edited("autumn", "/seed", "7")), "invalid type: string \"7\", expected f64"},
        {"sky pool of three", reading<SkyPool>(parse("[true,3,0.8]")),
         "invalid length 3, expected struct SkyPool with 4 elements"},
        {"null section", reading<Water>(parse("null")), "invalid type: null, expected struct Water"},
        {"light of one", reading<Light>(parse(R"(["#ffffff"])")),
         "invalid length 1, expected struct Light with 2 elements"},
    };
    // Uses EXPECT so that one changed text does not hide the others; `what` names the failing
    // case.
    for (const auto& c : cases) EXPECT_EQ(c.error(), c.message) << c.what;
}

TEST(WorldRecords, AcceptWhatTheRulesLeaveToTheConsumers) {
    // Four bare values fill the record by position, and the integers 3 and 2 are accepted where
    // the fields are floating point.
    auto sky = read_sky_pool(parse("[true,3,0.8,2]")).value();
    EXPECT_EQ(sky, (SkyPool{true, 3, 0.8, 2}));

    // An array of arrays: the outer one is the list and the inner one a single school in array
    // form. It spells out the fixture's first school, so changing that entry means changing this
    // line too.
    auto school = read_tiny_fish_school(parse("[[174,82,24,0.35,32,15,0,0.88,1.04,1]]")).value();
    EXPECT_EQ(school[0], read_tiny_fish_school(fixture().at("tiny-fish-schools")).value().front());
    EXPECT_EQ(school[0].palette, 0u);

    // Counts of things are numbers: fractions, negatives and 24.0 read.
    auto patches = read_duckweed_patches(parse("[[1,2,3,2.5,0,5],[1,2,3,-4,0,0]]")).value();
    EXPECT_EQ(patches[0].count, 2.5);
    EXPECT_EQ(patches[0].palette, 5u);
    EXPECT_EQ(patches[1].count, -4);
    Json tiny = edited("tiny-fish", "/visibleSchoolCount", 24.0);
    EXPECT_EQ(read_tiny_fish(tiny).value().visible_school_count, 24);

    // Lists of any length, the empty one included.
    EXPECT_TRUE(read_lotus_leaves(parse("[]")).value().empty());
    EXPECT_TRUE(read_butterfly_spawns(parse("[]")).value().empty());
    // Despite their singular names, the palette readers here take a whole list and return a list,
    // which is why an empty array is a valid input for them.
    EXPECT_TRUE(read_tiny_fish_palette(parse("[]")).value().empty());
    EXPECT_TRUE(read_lotus_leaf_palette(parse("[]")).value().empty());
    EXPECT_TRUE(read_lotus_flower_palette(parse("[]")).value().empty());
    EXPECT_TRUE(read_duckweed_palette(parse("[]")).value().empty());
    EXPECT_TRUE(read_butterfly_palette(parse("[]")).value().empty());
    EXPECT_TRUE(read_water(edited("water", "/currentDistortion/waves", parse("[]")))
                    .value()
                    .current_distortion.waves.empty());

    // Ranges are not checked; a reversed pair is read as written.
    auto frog = read_frog(edited("frog", "/visitMinutes", parse("[15,6]"))).value();
    EXPECT_EQ(frog.visit_minutes, (Pair{15, 6}));
    EXPECT_EQ(read_frog_shadow(parse(R"(["#0a2b26",0.4,1.5,3])")).value(),
              read_frog_shadow(fixture().at("/frog/shadow"_json_pointer)).value());
    // Mixes the two forms: the shadow is an array while its offset, the third element, is an
    // object. The form is chosen per record, not once for the whole section. The frog's shadow
    // above differs in having two plain offset numbers instead.
    EXPECT_EQ(read_butterflies_shadow(parse(R"(["#17372f",0.2,{"x":2.4,"y":3.2},0.82])")).value(),
              read_butterflies_shadow(fixture().at("/butterflies/shadow"_json_pointer)).value());
}

// Checks the public readers by name. Where a reader covers a nested part, its result is compared
// with the same part of the enclosing record. The literal counts and values come from the fixture
// and have to follow it when it is edited.
TEST(WorldRecords, NamedReadersReadTheirFixtureSections) {
    const Json& f = fixture();
    EXPECT_EQ(read_tiny_fish(f.at("tiny-fish")).value().palettes.size(), 4u);
    EXPECT_EQ(read_tiny_fish_flee(f.at("/tiny-fish/flee"_json_pointer)).value().initial_impulse, 13);
    // A colour written as "#rrggbb" becomes one number with red in the highest byte, so it can be
    // compared with a hexadecimal literal.
    EXPECT_EQ(read_tiny_fish_palette(f.at("/tiny-fish/palettes"_json_pointer)).value()[0].body, Color{0xFFE66D});
    EXPECT_EQ(read_tiny_fish_school(f.at("tiny-fish-schools")).value().size(), 4u);
    // This colour is an array of three fractions and not a hexadecimal text, hence the separate
    // type.
    EXPECT_EQ(read_pond_bed(f.at("pond-bed")).value().deep_color, (Rgb{0.486, 0.718, 0.631}));
    auto water = read_water(f.at("water")).value();
    EXPECT_EQ(water.current_distortion.waves.size(), 3u);
    EXPECT_EQ(water.current_distortion.waves[2].speed, -6.38);
    EXPECT_EQ(read_water_current_distortion(f.at("/water/currentDistortion"_json_pointer)).value(),
              water.current_distortion);
    EXPECT_EQ(read_distortion_wave(f.at("/water/currentDistortion/waves/0"_json_pointer)).value(),
              water.current_distortion.waves[0]);
    EXPECT_EQ(read_wind_surface(f.at("/water/windSurface"_json_pointer)).value(), water.wind_surface);
    auto ripples = read_ripples(f.at("ripples")).value();
    EXPECT_EQ(ripples.types.rain.maximum_active, 48);
    EXPECT_EQ(read_ripples_types(f.at("/ripples/types"_json_pointer)).value(), ripples.types);
    EXPECT_EQ(read_ripple_type(f.at("/ripples/types/goose"_json_pointer)).value(), ripples.types.goose);
    EXPECT_EQ(read_ripples_rain_emitter(f.at("/ripples/rainEmitter"_json_pointer)).value(), ripples.rain_emitter);
    auto lotus = read_lotus(f.at("lotus")).value();
    EXPECT_EQ(read_lotus_leaf_palette(f.at("/lotus/leafPalettes"_json_pointer)).value(), lotus.leaf_palettes);
    EXPECT_EQ(read_lotus_flower_palette(f.at("/lotus/flowerPalettes"_json_pointer)).value(), lotus.flower_palettes);
    EXPECT_EQ(read_lotus_leaves(f.at("lotus-leaves")).value().size(), 19u);
    EXPECT_EQ(read_lotus_flowers(f.at("lotus-flowers")).value()[0].leaf_index, 12u);
    auto duckweed = read_duckweed(f.at("duckweed")).value();
    EXPECT_EQ(read_duckweed_ripple_response(f.at("/duckweed/rippleResponse"_json_pointer)).value(),
              duckweed.ripple_response);
    EXPECT_EQ(read_duckweed_palette(f.at("/duckweed/palettes"_json_pointer)).value(), duckweed.palettes);
    EXPECT_EQ(read_duckweed_patches(f.at("duckweed-patches")).value()[7].count, 200);
    auto butterflies = read_butterflies(f.at("butterflies")).value();
    EXPECT_EQ(read_butterfly_palette(f.at("/butterflies/palettes"_json_pointer)).value(), butterflies.palettes);
    EXPECT_EQ(read_butterfly_spawns(f.at("butterfly-spawns")).value().size(), 6u);
    auto frog = read_frog(f.at("frog")).value();
    EXPECT_EQ(read_frog_palette(f.at("/frog/palette"_json_pointer)).value(), frog.palette);
    auto visitors = read_visitors(f.at("visitors")).value();
    EXPECT_EQ(read_visitors_ball(f.at("/visitors/ball"_json_pointer)).value(), visitors.ball);
    EXPECT_EQ(read_visitors_goose(f.at("/visitors/goose"_json_pointer)).value(), visitors.goose);
    EXPECT_EQ(read_sparkles(f.at("sparkles")).value().seed, 7);
    EXPECT_EQ(read_light(f.at("light")).value().surface_color, Color{0xFFFFFF});
    EXPECT_EQ(read_fireflies(f.at("fireflies")).value().life_seconds, (Pair{4, 9}));
    EXPECT_EQ(read_cloud_shadows(f.at("cloud-shadows")).value().size, 420);
    EXPECT_FALSE(read_canopy(f.at("canopy")).value().enabled);
    EXPECT_FALSE(read_autumn(f.at("autumn")).value().enabled);
    EXPECT_FALSE(read_sky_pool(f.at("sky-pool")).value().enabled);
}

// --- plant writers -----------------------------------------------------------

TEST(PlantWriters, WriteKeysInFieldOrderAndFloatsAsFloats) {
    // The input is deliberately unlike the expected output: `palette` comes first and most numbers
    // are integers. The writer works from the record, so neither the key order nor the number form
    // of the input can leak through.
    auto leaves = read_lotus_leaves(parse(R"([{"palette":0,"x":100,"y":37,"radius":22,"angle":-1,"phase":0.2}])"));
    ASSERT_TRUE(leaves) << leaves.error();
    EXPECT_EQ(write_lotus_leaf(leaves->front()).dump(),
              R"({"x":100.0,"y":37.0,"radius":22.0,"angle":-1.0,"phase":0.2,"palette":0})");
    EXPECT_EQ(write_lotus_leaves(*leaves).dump(),
              R"([{"x":100.0,"y":37.0,"radius":22.0,"angle":-1.0,"phase":0.2,"palette":0}])");
    // The index must stay an integer while its neighbours become floats: a palette written as 0.0
    // would be refused as an invalid type when read back.
    EXPECT_TRUE(write_lotus_leaf(leaves->front())["palette"].is_number_unsigned());

    // The initialisers are positional, so the record's declaration order decides which value is
    // which. Reordering its fields would break this line along with the expected text.
    LotusFlower flower{12, 5.4, 0.5, -0.5, 0.25, 1};
    EXPECT_EQ(write_lotus_flower(flower).dump(),
              R"({"leafIndex":12,"radius":5.4,"offsetX":0.5,"offsetY":-0.5,"rotation":0.25,"palette":1})");
    DuckweedPatch patch{28, 45, 30, 42, 0.3, 0};
    EXPECT_EQ(write_duckweed_patch(patch).dump(),
              R"({"x":28.0,"y":45.0,"radius":30.0,"count":42.0,"phase":0.3,"palette":0})");

    // What is written reads back to the same lists.
    auto flowers = read_lotus_flowers(fixture().at("lotus-flowers")).value();
    auto patches = read_duckweed_patches(fixture().at("duckweed-patches")).value();
    // Compares records and not texts, because the writer may change how a number is spelled: 100
    // in the source becomes 100.0, yet both read as the same value.
    EXPECT_EQ(read_lotus_flowers(write_lotus_flowers(flowers)).value(), flowers);
    EXPECT_EQ(read_duckweed_patches(write_duckweed_patches(patches)).value(), patches);
    EXPECT_EQ(read_lotus_leaves(write_lotus_leaves(*leaves)).value(), *leaves);
}

TEST(PlantWriters, WriteNonFiniteNumbersAsNull) {
    const double inf = std::numeric_limits<double>::infinity();
    // Puts a NaN and both infinities next to finite values. The negative zero is finite and keeps
    // its sign, so it is written as -0.0 and not as null.
    LotusLeaf leaf{std::numeric_limits<double>::quiet_NaN(), -inf, inf, 0, -0.0, 3};
    EXPECT_EQ(write_lotus_leaf(leaf).dump(),
              R"({"x":null,"y":null,"radius":null,"angle":0.0,"phase":-0.0,"palette":3})");
    DuckweedPatch patch{1, 2, 3, inf, 5, 0};
    // Asks the JSON value itself and not its dumped text. The library prints a non-finite float as
    // null but still holds it as a number, so only this check shows that the writer stored a real
    // null.
    EXPECT_TRUE(write_duckweed_patch(patch)["count"].is_null());
    // Null is no number: such a list is refused when read back.
    EXPECT_EQ(read_duckweed_patches(write_duckweed_patches({patch})).error(), "invalid type: null, expected f64");
}

// --- painted scenes and the saturating conversion ------------------------------

TEST(PaintedScenes, FirstEnabledSectionWins) {
    struct Case {
        bool canopy, autumn, sky_pool;
        // Empty when no section is enabled.
        std::optional<PaintedScene> shown;
    };
    // The rows fix the precedence canopy, autumn, sky pool. In the third row autumn and sky pool
    // are both on and autumn is shown; sky pool appears only when the other two are off.
    const Case cases[] = {
        {true, true, true, PaintedScene::Canopy},    {true, false, false, PaintedScene::Canopy},
        {false, true, true, PaintedScene::Autumn},   {false, false, true, PaintedScene::SkyPool},
        {false, false, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // Value-initialised, so apart from the three flags every field is the same from row to row
        // and the result can depend only on them.
        Canopy canopy{};
        Autumn autumn{};
        SkyPool sky_pool{};
        canopy.enabled = c.canopy;
        autumn.enabled = c.autumn;
        sky_pool.enabled = c.sky_pool;
        // On failure the flags are printed as three digits, so 011 stands for the row with canopy
        // off and the other two on.
        EXPECT_EQ(painted_scene(canopy, autumn, sky_pool), c.shown) << c.canopy << c.autumn << c.sky_pool;
    }
}

TEST(PaintedScenes, SeedsAndCountsSaturate) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double in;
        std::uint32_t seed;
    };
    // Fractions are cut off and not rounded: 7.9 gives 7 and 4294967295.9 gives 4294967295. Values
    // outside the range stop at its ends, so 5000000000 gives 4294967295 and -5 gives 0, and NaN
    // gives 0. Converting an out-of-range double directly is undefined in C++, so these limits
    // have to be applied before the conversion.
    const Case seeds[] = {{7.9, 7},         {-5, 0},          {5000000000, 4294967295u}, {nan, 0},
                          {4294967295, 4294967295u}, {4294967295.9, 4294967295u}, {-0.9, 0}, {inf, 4294967295u},
                          {-inf, 0},        {3, 3}};
    for (const auto& c : seeds) EXPECT_EQ(painter_seed(c.in), c.seed) << c.in;

    struct CountCase {
        double in;
        std::size_t count;
    };
    // Unlike seeds, counts are rounded, with halves going up: 2.5 gives 3 and 0.5 gives 1, where
    // rounding halves to even would give 2 and 0. Negative numbers and NaN give 0, while 1e30 and
    // infinity give the largest `std::size_t`.
    const CountCase counts[] = {{2.5, 3}, {2.4, 2}, {-1, 0}, {0, 0}, {-0.5, 0}, {0.5, 1},
                                {nan, 0}, {inf, std::numeric_limits<std::size_t>::max()}, {1e30,
                                std::numeric_limits<std::size_t>::max()}};
    for (const auto& c : counts) EXPECT_EQ(painted_count(c.in), c.count) << c.in;
}

} // namespace
} // namespace pond_settings::types
