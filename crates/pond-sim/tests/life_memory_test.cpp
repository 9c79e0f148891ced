// The pond memory's content: what a school exports, how a saved memory is
// read back and clamped, and what an import restores.

#include "pond_sim/life_memory.hpp"

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pond_sim::life_memory {
namespace {

using pond_settings::Json;

// Times are in milliseconds. These whole numbers stay exact in a double, so the tests can compare
// clamped times with plain equality.
constexpr double kNow = 1.7e12;
constexpr double kHour = 3'600'000.0;

// A seeded school with its clock set to kNow, because export stamps the save with now_ms and
// import clamps against it. The default of 6 hours until hungry is also the farthest ahead an
// imported hungry time may lie.
school::School memory_school(double hours_until_hungry = 6) {
    auto settings = test::default_settings();
    settings.koi_life.hunger.hours_until_hungry = hours_until_hungry;
    auto school = school::School::new_seeded(settings, 3, 1000, 600);
    school.now_ms = kNow;
    return school;
}

// A koi is known only by its place in the list, so zeros before a later nonzero time must stay:
// {0, 0, 0, 9, 0} keeps four entries. The test for zero has no tolerance, so 1e-300 counts as a
// time and also keeps the -0.0 before it.
TEST(ExportPondMemory, TrimsOnlyTrailingZeros) {
    const struct {
        std::vector<double> hungry;
        std::vector<double> kept;
    } cases[] = {
        {{5, 7, 0, 0, 0}, {5, 7}},
        {{0, 0, 0}, {}},
        {{0, 0, 0, 9, 0}, {0, 0, 0, 9}},
        {{-0.0, 1e-300, 0}, {-0.0, 1e-300}},
    };
    for (const auto& c : cases) {
        const auto file = export_pond_memory(c.hungry, Json::object(), 42, 3, 4);
        EXPECT_EQ(file.koi, c.kept);
        EXPECT_EQ(file.version, 1);
        EXPECT_EQ(file.saved_at, 42);
        EXPECT_EQ(file.last_greeted_at, 3);
        EXPECT_EQ(file.last_seen_at, 4);
    }
}

// The export goes through the life records and not just the koi now swimming: with koi_count at 2,
// the time of koi 3 is still saved, and koi 1 and 2 fill the gap with zeros.
TEST(SchoolExportMemory, ListsEveryKoiAndTheGreetingTimes) {
    auto school = memory_school();
    school.core.koi_count = 2;
    school.life[0].hungry_at = kNow + kHour;
    school.life[3].hungry_at = kNow + 2 * kHour;
    school.last_greeted_at = 11;
    school.last_seen_at = 12;
    const auto file = school.export_memory();
    EXPECT_EQ(file.koi, (std::vector<double>{kNow + kHour, 0, 0, kNow + 2 * kHour}));
    EXPECT_EQ(file.saved_at, kNow);
    EXPECT_EQ(file.feeding, school.feeding_memory.to_json());
    EXPECT_EQ(file.last_greeted_at, 11);
    EXPECT_EQ(file.last_seen_at, 12);
}

// The version must be a JSON number equal to 1, so 1.0 passes while "1" and true do not. A value
// that is not an object gives an empty result instead of throwing.
TEST(ParsePondMemory, OnlyVersionOneIsRead) {
    const Json refused[] = {Json::parse(R"({"version":2})"), Json::parse(R"({"version":"1"})"),
                            Json::parse(R"({"version":true})"), Json::parse(R"({})"), Json::parse("[1]"),
                            Json::parse("1")};
    for (const auto& value : refused) EXPECT_FALSE(parse_pond_memory(value, 48, kNow, kHour)) << value.dump();
    EXPECT_TRUE(parse_pond_memory(Json::parse(R"({"version":1})"), 48, kNow, kHour));
    EXPECT_TRUE(parse_pond_memory(Json::parse(R"({"version":1.0})"), 48, kNow, kHour));
}

// An unreadable entry still takes its slot as 0, which keeps the later times with their own koi:
// the seventh entry stays seventh.
TEST(ParsePondMemory, ClampsEveryTime) {
    const Json value = Json::parse(R"({"version":1,"koi":[
        {"hungryAt":1.7000360000000e12},{"hungryAt":-5},{"hungryAt":null},{},7,{"hungryAt":"9"},
        {"hungryAt":1.7e12}],
        "greeting":{"lastGreetedAt":1.7000036e12,"lastSeenAt":-3}})");
    const double horizon = 6 * kHour;
    const auto parsed = parse_pond_memory(value, 48, kNow, horizon);
    ASSERT_TRUE(parsed);
    // now + 10 hours reads as now + 6 hours; −5 as 0; anything else as 0.
    EXPECT_EQ(parsed->hungry_at, (std::vector<double>{kNow + horizon, 0, 0, 0, 0, 0, kNow}));
    // Greeting times are capped at now and not at the horizon: the saved value lies one hour
    // ahead, well within six, and still comes back as kNow.
    EXPECT_EQ(parsed->last_greeted_at, kNow);
    EXPECT_EQ(parsed->last_seen_at, 0);
    EXPECT_FALSE(parsed->feeding);
}

// Of 60 entries the first 48 are kept, so the last is kNow + 47. The feeding value is handed on
// unchecked, even a bare string.
TEST(ParsePondMemory, ReadsAtMostMaxKoiEntries) {
    Json value = Json::parse(R"({"version":1,"koi":[],"feeding":"any"})");
    for (int k = 0; k < 60; ++k) value["koi"].push_back(Json{{"hungryAt", kNow + k}});
    const auto parsed = parse_pond_memory(value, 48, kNow, kHour);
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->hungry_at.size(), 48u);
    EXPECT_EQ(parsed->hungry_at.back(), kNow + 47);
    EXPECT_EQ(parsed->feeding, Json("any"));
    EXPECT_TRUE(parse_pond_memory(value, 0, kNow, kHour)->hungry_at.empty());
    // A negative horizon holds every koi at now.
    EXPECT_EQ(parse_pond_memory(value, 2, kNow, -kHour)->hungry_at, (std::vector<double>{kNow, kNow}));
}

// A refused memory must leave the school untouched, with no partial import: the koi entry in the
// first text is readable, yet it is not applied, and no rebuild is asked for.
TEST(SchoolImportMemory, AnotherVersionChangesNothing) {
    for (const char* text : {R"({"version":2,"koi":[{"hungryAt":5}]})", R"({"version":"1"})"}) {
        auto school = memory_school();
        school.life[1].hungry_at = kNow + 5;
        school.feeding_memory.weights[3] = 2;
        school.last_greeted_at = 8;
        school.last_seen_at = 9;
        school.import_memory(Json::parse(text));
        EXPECT_EQ(school.life[1].hungry_at, kNow + 5);
        EXPECT_EQ(school.feeding_memory.weights[3], 2);
        EXPECT_EQ(school.last_greeted_at, 8);
        EXPECT_EQ(school.last_seen_at, 9);
        EXPECT_FALSE(school.world.rebuild);
    }
}

// An import replaces the old state and does not merge with it, so whatever the file lacks goes
// back to empty.
TEST(SchoolImportMemory, VersionAloneEmptiesEverything) {
    auto school = memory_school();
    for (auto& record : school.life) record.hungry_at = kNow + 5;
    school.feeding_memory.weights[3] = 2;
    school.last_greeted_at = 8;
    school.last_seen_at = 9;
    // Taken before the import to show that it asks for a rebuild without raising change_count.
    const auto changes = school.change_count;
    school.import_memory(Json::parse(R"({"version":1})"));
    for (const auto& record : school.life) EXPECT_EQ(record.hungry_at, 0);
    EXPECT_EQ(school.feeding_memory.to_json(), feeding_memory::FeedingMemory{}.to_json());
    EXPECT_EQ(school.last_greeted_at, 0);
    EXPECT_EQ(school.last_seen_at, 0);
    EXPECT_TRUE(school.world.rebuild);
    EXPECT_EQ(school.change_count, changes);
}

TEST(SchoolImportMemory, RestoresWhatWasExported) {
    auto saved = memory_school();
    saved.life[0].hungry_at = kNow + kHour;
    saved.life[2].hungry_at = kNow + 7 * kHour;
    saved.last_greeted_at = kNow - kHour;
    saved.last_seen_at = kNow - 2 * kHour;
    const auto file = saved.export_memory();
    // The export holds bare numbers, while the parser expects an object with hungryAt for each
    // koi, so the JSON is put together by hand here.
    Json value = {{"version", file.version}, {"savedAt", file.saved_at}, {"koi", Json::array()},
                  {"feeding", file.feeding},
                  {"greeting", {{"lastGreetedAt", file.last_greeted_at}, {"lastSeenAt", file.last_seen_at}}}};
    for (const double h : file.koi) value["koi"].push_back({{"hungryAt", h}});

    auto school = memory_school();
    // Every record starts nonzero, so the zeros expected below can only come from the import: koi
    // 1 was saved as 0, and koi 3 lies past the end of the trimmed list.
    for (auto& record : school.life) record.hungry_at = kNow + 1;
    school.import_memory(value);
    EXPECT_EQ(school.life[0].hungry_at, kNow + kHour);
    EXPECT_EQ(school.life[1].hungry_at, 0);
    // Saved at 7 hours ahead, cut to the school's 6 hours on the way in; the export itself does
    // not clamp.
    EXPECT_EQ(school.life[2].hungry_at, kNow + 6 * kHour);
    EXPECT_EQ(school.life[3].hungry_at, 0);
    EXPECT_EQ(school.last_greeted_at, kNow - kHour);
    EXPECT_EQ(school.last_seen_at, kNow - 2 * kHour);
}

} // namespace
} // namespace pond_sim::life_memory
