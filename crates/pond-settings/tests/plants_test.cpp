// Plant layout: the generator, generated arrangements, growing a scene's own
// arrangement, thinning and the painted-scene branch.

#include "pond_settings/plants.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace pond_settings::plants {
namespace {

// A dynamic scene with a few authored plants and no painted scene.
Json scene(const char* extra_leaves = "") {
    // The extra text lands just before the closing bracket of "lotus-leaves", so it has to start
    // with a comma. visibleLeafCount stays 3 whatever is added, and a caller that adds leaves sets
    // the count itself if it matters. The sections "canopy", "autumn" and "sky-pool" are all
    // disabled here, which sends Plants::apply to the plant lists.
    std::string text = R"({
        "lotus": {"visibleLeafCount": 3, "visibleFlowerCount": 1, "other": true},
        "lotus-leaves": [{"x":100,"y":20,"radius":24,"angle":1,"phase":2,"palette":0},
                         {"x":30,"y":200,"radius":18,"angle":0.5,"phase":1,"palette":1},
                         {"x":440,"y":240,"radius":28,"angle":2,"phase":0.25,"palette":0})" +
                       std::string(extra_leaves) + R"(],
        "lotus-flowers": [{"leafIndex":0,"radius":5,"offsetX":0,"offsetY":0,"rotation":0.4,"palette":1}],
        "duckweed": {"visiblePatchCount": 2},
        "duckweed-patches": [{"x":10,"y":10,"radius":25,"count":40,"phase":1,"palette":0},
                             {"x":470,"y":260,"radius":30,"count":50,"phase":2,"palette":1}],
        "canopy": {"enabled": false, "seed": 3, "cover": 0.5},
        "autumn": {"enabled": false, "seed": 4, "cover": 0.5},
        "sky-pool": {"enabled": false, "seed": 5, "cover": 0.5}
    })";
    return Json::parse(text);
}

// The three lists and both count sections must exist before the call: value is const, and
// operator[] on a const JSON object has no way to insert a missing key.
void expect_consistent(const Json& value) {
    const auto& leaves = value["lotus-leaves"];
    const auto& flowers = value["lotus-flowers"];
    const auto& patches = value["duckweed-patches"];
    EXPECT_EQ(value["lotus"]["visibleLeafCount"], leaves.size());
    EXPECT_EQ(value["lotus"]["visibleFlowerCount"], flowers.size());
    EXPECT_EQ(value["duckweed"]["visiblePatchCount"], patches.size());
    // The library compares signed and unsigned numbers by value, so the EXPECT_EQ lines above
    // would pass for a signed count too. The stored kind needs its own check.
    EXPECT_TRUE(value["lotus"]["visibleLeafCount"].is_number_unsigned());
    // Thinning can shorten the leaf list, and a flower still pointing at a dropped leaf fails
    // here.
    for (const auto& flower : flowers) EXPECT_LT(flower["leafIndex"].get<std::size_t>(), leaves.size());
}

TEST(PlantRng, IsXorShift64Star) {
    // Outputs 5 to 7 of layout 7's seed and the first unit of the scene seed,
    // computed independently with Python's integers.
    Rng rng = Rng::for_layout(7);
    // Three draws in a row pin both the seeding and the step between outputs. A change to either
    // one moves the plants of every numbered layout.
    EXPECT_EQ(rng.next(), 0xc362bbc80a87d21cULL);
    EXPECT_EQ(rng.next(), 0xb69699f4f60b6230ULL);
    EXPECT_EQ(rng.next(), 0xea466b66d917c24cULL);
    Rng scene_rng = Rng::for_scene();
    // Compared exactly, not with a tolerance: the conversion to a double has to give the same
    // bits, or the positions drawn from it drift.
    EXPECT_EQ(scene_rng.unit(), 0.27188116355577285);

    Rng picker = Rng::for_layout(3);
    // pick(n) stays below n, so pick(5) gives 0 to 4, and pick(1) has 0 as its one possible
    // result.
    for (int i = 0; i < 1000; ++i) EXPECT_LT(picker.pick(5), 5u);
    EXPECT_EQ(picker.pick(1), 0u);
}

TEST(PlantLayout, NearestEdgePrefersTheEarlierEdgeOnTies) {
    // The point is 10 from x = 0 and 135 from both y = 0 and y = 270. The pair (a, b) points from
    // the edge into the scene: (1, 0) at the left, b = -1 at the bottom.
    Edge left = nearest_edge(10, 135);
    EXPECT_EQ(left.x, 0);
    EXPECT_EQ(left.a, 1);
    Edge bottom = nearest_edge(240, 265);
    EXPECT_EQ(bottom.y, 270);
    EXPECT_EQ(bottom.b, -1);
    Edge corner = nearest_edge(5, 5); // x = 0 and y = 0 tie: x = 0 wins
    EXPECT_EQ(corner.a, 1);
    EXPECT_EQ(corner.b, 0);
    // b tells the tied edges apart: 1 belongs to y = 0, while y = 270 would give -1.
    Edge centre = nearest_edge(240, 135); // y = 0 and y = 270 tie at 135
    EXPECT_EQ(centre.b, 1);
}

TEST(PlantLayout, GenerateIsBoundedAndReproducible) {
    // The last number is the largest 32-bit value, so arithmetic on the layout number is tried at
    // its upper end as well.
    for (std::uint32_t number : {1u, 7u, 42u, 4294967295u}) {
        Layout layout = generate(number);
        // The patch count is exact, but leaves and flowers only have upper limits, so a layout may
        // hold fewer of them.
        EXPECT_EQ(layout.patches.size(), 24u);
        EXPECT_LE(layout.flowers.size(), 7u);
        EXPECT_LE(layout.leaves.size(), 45u);
        for (const auto& leaf : layout.leaves) {
            EXPECT_GE(leaf.radius, 10);
            EXPECT_LE(leaf.radius, 31);
        }
        for (const auto& flower : layout.flowers) EXPECT_LT(flower.leaf_index, layout.leaves.size());
    }

    // Same number and amount: byte-identical lists in every run and in every
    // dynamic scene, whatever that scene authored.
    Plants plants{1.0, 7};
    Json a = scene();
    // Scene b differs in its authored leaves and in its count. Equal lists afterwards show that a
    // non-zero layout number replaces the authored plants and takes nothing from them.
    Json b = scene(R"(,{"x":240,"y":10,"radius":12,"angle":0,"phase":0,"palette":1})");
    b["lotus"]["visibleLeafCount"] = 1;
    plants.apply(a);
    plants.apply(b);
    Json again = scene();
    plants.apply(again);
    for (const char* list : {"lotus-leaves", "lotus-flowers", "duckweed-patches"}) {
        EXPECT_EQ(a[list].dump(), b[list].dump()) << list;
        EXPECT_EQ(a[list].dump(), again[list].dump()) << list;
    }
    // Whole documents are compared only for a and again, which began as the same scene.
    EXPECT_EQ(a.dump(), again.dump());
}

TEST(PlantLayout, ThinningKeepsCountsByAmount) {
    struct Row {
        double amount;
        std::size_t leaves, flowers, patches;
    };
    // Leaves follow 30 times the amount and patches 16 times, rounded: 0.75 gives 22.5, so 23
    // leaves, and 12 patches. Flowers fall more slowly: 6 at 1.0 but still 3 at 0.3. The last two
    // rows show the limits, as 0.2 counts as 0.3 and 2.0 as 1.5.
    const Row rows[] = {{0.3, 9, 3, 5},     {0.4, 12, 4, 6},    {0.5, 15, 4, 8},    {0.75, 23, 5, 12},
                        {1.0, 30, 6, 16},   {1.25, 38, 6, 20},  {1.5, 45, 7, 24},   {0.2, 9, 3, 5},
                        {2.0, 45, 7, 24}};
    Layout full = generate(7);
    // The rows for 1.5 expect 45 leaves and 7 flowers, which thinning can reach only if the
    // generator made that many. The test stops here if it did not.
    ASSERT_EQ(full.leaves.size(), 45u);
    ASSERT_EQ(full.flowers.size(), 7u);
    for (const Row& row : rows) {
        Json value = scene();
        Plants{row.amount, 7}.apply(value);
        EXPECT_EQ(value["lotus-leaves"].size(), row.leaves) << row.amount;
        EXPECT_EQ(value["lotus-flowers"].size(), row.flowers) << row.amount;
        EXPECT_EQ(value["duckweed-patches"].size(), row.patches) << row.amount;
        expect_consistent(value);
    }
}

TEST(PlantLayout, PaintedSceneTakesSeedAndCover) {
    Json value = scene();
    // Two painted scenes are enabled at once, so that the choice between them shows: "canopy" is
    // written although "autumn" was switched on first.
    value["autumn"]["enabled"] = true;
    value["canopy"]["enabled"] = true;
    const Json before = value;

    Plants{1.2, 7}.apply(value);
    EXPECT_EQ(value["canopy"]["seed"].dump(), "7");
    EXPECT_TRUE(value["canopy"]["seed"].is_number_unsigned());
    EXPECT_EQ(value["canopy"]["cover"].dump(), "1.2");
    EXPECT_EQ(value["autumn"], before["autumn"]); // only the first enabled scene is written
    // With a painted scene enabled, the plant lists and their counts are left exactly as authored.
    for (const char* list : {"lotus-leaves", "lotus-flowers", "duckweed-patches", "lotus", "duckweed"})
        EXPECT_EQ(value[list], before[list]) << list;

    const struct {
        double amount;
        const char* cover;
    } covers[] = {{0.2, "0.3"}, {2.0, "1.5"}, {std::numeric_limits<double>::quiet_NaN(), "0.5"}, {0.5, "0.5"}};
    // The cover is the amount held to 0.3 to 1.5, with NaN taken as 0.5. Each round starts from a
    // fresh copy, so no cover carries over to the next.
    for (const auto& c : covers) {
        Json v = before;
        Plants{c.amount, 0}.apply(v);
        EXPECT_EQ(v["canopy"]["cover"].dump(), c.cover) << c.amount;
        EXPECT_EQ(v["canopy"]["seed"].dump(), "3"); // layout 0 keeps the authored seed
    }
}

TEST(PlantLayout, SceneOwnAmountChangesNothing) {
    Json value = scene();
    const std::string before = value.dump();
    // Layout 0 with amount 0.5 is the scene as authored, and nothing may be rewritten. Comparing
    // the text matters: a rewritten x of 100 would become 100.0, which is equal as a number but
    // not as text.
    Plants{0.5, 0}.apply(value);
    EXPECT_EQ(value.dump(), before);
}

TEST(PlantLayout, GrowsTheSceneOwnArrangement) {
    Json value = scene();
    Plants{1.5, 0}.apply(value);
    expect_consistent(value);
    const auto& leaves = value["lotus-leaves"];
    EXPECT_GT(leaves.size(), 3u);
    EXPECT_LE(leaves.size(), 45u);
    // Authored records keep their places, written back as floats.
    EXPECT_EQ(leaves[0].dump(), R"({"x":100.0,"y":20.0,"radius":24.0,"angle":1.0,"phase":2.0,"palette":0})");
    EXPECT_EQ(value["lotus-flowers"][0]["leafIndex"], 0);
    // 24 is 16 times 1.5, the full patch count for this amount, of which the first two are the
    // authored ones.
    EXPECT_EQ(value["duckweed-patches"].size(), 24u);
    EXPECT_EQ(value["duckweed-patches"][1]["x"].dump(), "470.0");
    // Writing the counts must keep the other keys of the section.
    EXPECT_EQ(value["lotus"]["other"], true);

    // A NaN amount is worked with as 0.5 but is not the scene's own amount.
    Json nan = scene();
    Plants{std::numeric_limits<double>::quiet_NaN(), 0}.apply(nan);
    // The limits 15, 4 and 8 are the counts for amount 0.5 in the thinning table.
    EXPECT_LE(nan["lotus-leaves"].size(), 15u);
    EXPECT_LE(nan["lotus-flowers"].size(), 4u);
    EXPECT_LE(nan["duckweed-patches"].size(), 8u);
    expect_consistent(nan);
}

TEST(PlantLayout, NothingGrowsWithoutAuthoredLeaves) {
    Json value = scene();
    value["lotus-leaves"] = Json::array();
    value["lotus-flowers"] = Json::array();
    // Amount 1.0 has room for 30 leaves and 16 patches, yet nothing is added, the duckweed
    // included: growth needs at least one authored leaf.
    Plants{1.0, 0}.apply(value);
    EXPECT_TRUE(value["lotus-leaves"].empty());
    EXPECT_TRUE(value["lotus-flowers"].empty());
    EXPECT_EQ(value["duckweed-patches"].size(), 2u); // only the authored ones
    expect_consistent(value);
}

TEST(PlantLayout, ManyAuthoredLeavesAreOnlyThinned) {
    Json value = scene();
    Json leaves = Json::array();
    for (int i = 0; i < 50; ++i)
        leaves.push_back({{"x", 5.0 * i}, {"y", 10}, {"radius", 12}, {"angle", 0}, {"phase", 0}, {"palette", 0}});
    value["lotus-leaves"] = leaves;
    Plants{1.0, 0}.apply(value);
    // Amount 1.0 keeps 30 of the 50 leaves. They are the first 30 in authored order, since index
    // 29 still has x = 5 * 29 = 145. The size has to hold before that index is read.
    ASSERT_EQ(value["lotus-leaves"].size(), 30u);
    EXPECT_EQ(value["lotus-leaves"][29]["x"].dump(), "145.0");
}

TEST(PlantLayout, UnreadableListsLeaveTheValueAlone) {
    // In turn: a list that is an object, a palette written as a float, a patch without its phase,
    // and a null list.
    const char* breakages[] = {
        R"({"duckweed-patches": {}})",
        R"({"duckweed-patches": [{"x":1,"y":1,"radius":20,"count":30,"phase":0,"palette":1.0}]})",
        R"({"duckweed-patches": [{"x":1,"y":1,"radius":20,"count":30,"palette":1}]})",
        R"({"lotus-flowers": null})",
    };
    for (const char* breakage : breakages) {
        Json value = scene();
        // update replaces the one named key, so the other two lists stay readable. They must still
        // come out unchanged, which means that all three are read before anything is written.
        value.update(Json::parse(breakage));
        const std::string before = value.dump();
        Plants{1.0, 0}.apply(value);
        EXPECT_EQ(value.dump(), before) << breakage;
    }
    Json missing = scene();
    missing.erase("lotus-flowers");
    const std::string before = missing.dump();
    Plants{1.0, 0}.apply(missing);
    EXPECT_EQ(missing.dump(), before);
}

TEST(PlantLayout, MissingSectionsAreCreatedWhenWriting) {
    Json value = scene();
    value.erase("lotus");
    value.erase("duckweed");
    // A numbered layout writes the lists even at amount 0.5, and the counts need their sections,
    // so "lotus" and "duckweed" have to be created again.
    Plants{0.5, 9}.apply(value);
    expect_consistent(value);
}

} // namespace
} // namespace pond_settings::plants
