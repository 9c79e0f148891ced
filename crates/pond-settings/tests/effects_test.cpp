// Change effects: the walk over the schema and the effect names it collects.

#include "pond_settings/effects.hpp"

#include "pond_settings/schema.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pond_settings::effects {
namespace {

// Checks what diff reports for two values under one schema: the paths that changed, their old and
// new values, and the x-effect names that apply. The tests pass a before and an after value,
// usually base() and an edited copy of it, and compare the returned changes and the set of effects
// with the edits made. The shared schema holds the cases the walk must tell apart: an effect
// nested in another, a section with none, a $ref, a range, and a collection whose items stand
// behind anyOf.
schema::Schema make_schema() {
    auto schema = schema::Schema::create(Json::parse(R"({
      "$defs": {
        "leaf": {"x-kind": "num"},
        "settings": {
          "properties": {
            "butterflies": {"x-effect": "butterflies:keep", "properties": {"count": {"$ref": "#/$defs/leaf"}}},
            "koi": {"x-effect": "koi:count", "properties": {
              "initialCount": {"x-kind": "num"},
              "regularLength": {"x-kind": "range"},
              "body": {"x-effect": "koi:body", "properties": {"width": {"x-kind": "num"}}}
            }},
            "pond-bed": {"x-effect": "pond-bed", "properties": {"depth": {"x-kind": "num"}}},
            "water": {"properties": {"clarity": {"x-kind": "num"}, "tint": {"x-kind": "rgb"}}},
            "lotus-leaves": {"x-kind": "collection", "x-effect": "lotus",
              "anyOf": [{"items": {"properties": {"x": {"x-kind": "num"}, "y": {"x-kind": "num"}}}}]}
          }
        }
      }
    })"));
    return std::move(schema).value();
}

// Builds a new value at each call, so a test can edit its copy and still compare against an
// untouched base(). The member "undescribed" has no entry in the schema.
Json base() {
    return Json::parse(R"({
        "butterflies": {"count": 3},
        "koi": {"initialCount": 2, "regularLength": [27, 40], "body": {"width": 0.3}},
        "pond-bed": {"depth": 1},
        "water": {"clarity": 0.4, "tint": [1, 1, 1]},
        "lotus-leaves": [{"x": 1, "y": 2}, {"x": 3, "y": 4}, {"x": 5, "y": 6}],
        "undescribed": 1
    })");
}

// Puts a semicolon after each label in the order reported, so one string comparison checks paths,
// count and order together.
std::string labels(const Changes& changes) {
    std::string out;
    for (const auto& change : changes.changes) out += label(change.path) + ";";
    return out;
}

TEST(EffectsDiff, EqualValuesAndNumberFormsGiveNothing) {
    const auto schema = make_schema();
    auto same = diff(schema, base(), base());
    EXPECT_TRUE(same.changes.empty());
    EXPECT_TRUE(same.effects.empty());

    // 2 and 2.0 are equal as numbers, and the other two edits touch members the schema does not
    // describe, so none of the three is a change.
    Json floats = base();
    floats["koi"]["initialCount"] = 2.0;
    floats["undescribed"] = 99;
    floats["water"]["unknown"] = true;
    EXPECT_TRUE(diff(schema, base(), floats).changes.empty());
}

TEST(EffectsDiff, NamesTheNearestEffectOnce) {
    const auto schema = make_schema();
    Json after = base();
    after["koi"]["initialCount"] = 3;
    // The range counts as one value: [27,40] to [27,41] adds a single change, which makes two with
    // initialCount. Both take koi:count from their parent, so the set holds it once.
    after["koi"]["regularLength"] = {27, 41};
    auto changes = diff(schema, base(), after);
    ASSERT_EQ(changes.changes.size(), 2u);
    EXPECT_EQ(changes.changes[0].path, (Path{"koi", "initialCount"}));
    EXPECT_EQ(changes.changes[0].before.dump(), "2");
    EXPECT_EQ(changes.changes[0].after.dump(), "3");
    EXPECT_EQ(changes.changes[0].effect, "koi:count");
    EXPECT_EQ(changes.effects, (std::set<std::string>{"koi:count"}));

    // Neither water nor clarity has an x-effect, so the change is listed but names no effect.
    Json water = base();
    water["water"]["clarity"] = 0.5;
    auto plain = diff(schema, base(), water);
    ASSERT_EQ(plain.changes.size(), 1u);
    EXPECT_FALSE(plain.changes[0].effect.has_value());
    EXPECT_TRUE(plain.effects.empty());
}

TEST(EffectsDiff, OrdersEffectNamesByBytes) {
    const auto schema = make_schema();
    // The edits are made in the reverse of the expected order, so the result cannot simply follow
    // the order of editing.
    Json after = base();
    after["pond-bed"]["depth"] = 2;
    after["koi"]["body"]["width"] = 0.4;
    after["butterflies"]["count"] = 4;
    auto changes = diff(schema, base(), after);
    EXPECT_EQ(labels(changes), "butterflies.count;koi.body.width;pond-bed.depth;");
    EXPECT_EQ(changes.changes[1].effect, "koi:body"); // the nearer effect wins
    EXPECT_EQ(std::vector<std::string>(changes.effects.begin(), changes.effects.end()),
              (std::vector<std::string>{"butterflies:keep", "koi:body", "pond-bed"}));
}

TEST(EffectsDiff, ListsChangeWholeOrByItem) {
    const auto schema = make_schema();
    Json grown = base();
    // The nested pairs build the object {"x":7,"y":8}. Going from 3 items to 4 gives one change
    // that holds both whole lists.
    grown["lotus-leaves"].push_back({{"x", 7}, {"y", 8}});
    auto whole = diff(schema, base(), grown);
    ASSERT_EQ(whole.changes.size(), 1u);
    EXPECT_EQ(whole.changes[0].path, (Path{"lotus-leaves"}));
    EXPECT_EQ(whole.changes[0].before.size(), 3u);
    EXPECT_EQ(whole.changes[0].after.size(), 4u);

    Json moved = base();
    // With the length still 3, the lists are compared item by item, so the path carries index 1
    // and the effect comes from the collection above.
    moved["lotus-leaves"][1]["x"] = 30;
    auto item = diff(schema, base(), moved);
    ASSERT_EQ(item.changes.size(), 1u);
    EXPECT_EQ(item.changes[0].path, (Path{"lotus-leaves", 1, "x"}));
    EXPECT_EQ(item.changes[0].effect, "lotus");
}

TEST(EffectsDiff, MemberOnlyInTheNewValueStartsFromNull) {
    const auto schema = make_schema();
    Json before = base();
    before["water"].erase("tint");
    auto changes = diff(schema, before, base());
    ASSERT_EQ(changes.changes.size(), 1u);
    EXPECT_TRUE(changes.changes[0].before.is_null());
    EXPECT_EQ(changes.changes[0].after.dump(), "[1,1,1]");
}

TEST(EffectsDiff, SelfReferringSchemaTerminates) {
    auto schema = schema::Schema::create(Json::parse(R"({
      "$defs": {"settings": {"properties": {
        "v": {"x-kind": "num"},
        "self": {"$ref": "#/$defs/settings"}
      }}}
    })")).value();
    // The schema has no end of its own, so the depth of the values must stop the walk. v is equal
    // at the first two levels and goes from 3 to 4 at the third, which gives self.self.v.
    Json before = Json::parse(R"({"v": 1, "self": {"v": 2, "self": {"v": 3}}})");
    Json after = Json::parse(R"({"v": 1, "self": {"v": 2, "self": {"v": 4}}})");
    auto changes = diff(schema, before, after);
    EXPECT_EQ(labels(changes), "self.self.v;");
    // Plain numbers have no members to match with the schema's properties, so 5 and 6 give no
    // change although they differ.
    EXPECT_TRUE(diff(schema, Json(5), Json(6)).changes.empty());
}

} // namespace
} // namespace pond_settings::effects
