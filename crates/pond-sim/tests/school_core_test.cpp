// Building the tuning trees and the school core from the koi settings.

#include "pond_sim/school_core.hpp"

#include "settings_fixture.hpp"

#include "pond_sim/life_activities.hpp"
#include "pond_sim/life_interests.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace pond_sim::school_core {
namespace {

using motion_tuning::Kind;
using motion_tuning::Tuning;
using motion_tuning::TuningRef;
using pond_settings::Json;
using pond_settings::types::Settings;
using test::default_koi;
using test::settings_with;

// Walks the tree depth first and adds to the two counters without resetting them, so the caller
// starts both at 0. A pair adds to both, which makes ranges a part of leaves: 85 leaves with 21
// ranges leave 64 single numbers. The function returns void because ASSERT_EQ needs that. A failed
// assertion leaves only the current call, and the walk goes on with the next sibling.
void count_leaves(TuningRef value, int& leaves, int& ranges) {
    if (value.is_object()) {
        for (std::size_t i = 0; i < value.size(); ++i) count_leaves(value.at(i), leaves, ranges);
        return;
    }
    ++leaves;
    if (value.is_array()) {
        ++ranges;
        // The size has to be settled before at(0) and at(1) are read.
        ASSERT_EQ(value.size(), 2u);
        EXPECT_TRUE(value.at(0).is_number() && value.at(1).is_number());
    } else {
        EXPECT_TRUE(value.is_number()) << value.key();
    }
}

// Keys come out in child order and only from the top level of the object, so comparing the result
// with a list checks the order as well as the names.
std::vector<std::string> keys_of(TuningRef object) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < object.size(); ++i) keys.emplace_back(object.at(i).key());
    return keys;
}

TEST(CalmTuning, HoldsTheSevenMotionSectionsInOrder) {
    Tuning calm = motion_tuning::calm_tuning(settings_with());
    int leaves = 0;
    int ranges = 0;
    count_leaves(calm.root(), leaves, ranges);
    EXPECT_EQ(leaves, 85);
    EXPECT_EQ(ranges, 21);
    EXPECT_EQ(keys_of(calm.root()), (std::vector<std::string>{"swimming", "turning", "spine", "tail", "states",
                                                                "schooling", "callResponse"}));
    EXPECT_EQ(keys_of(calm.at({"swimming"})),
              (std::vector<std::string>{"cruiseSpeed", "burstMultiplier", "speedResponse", "coastSpeedFraction",
                                        "pivotSpeedFraction", "wanderAngle", "wanderSpeed", "wanderDrift"}));
    EXPECT_EQ(keys_of(calm.at({"turning", "pivot"})),
              (std::vector<std::string>{"angleRange", "turnMultiplier", "damping", "maxTurnRate", "turnRadius",
                                        "tailEffort"}));
    EXPECT_EQ(calm.at({"callResponse", "approach"}).size(), 15u);
    const auto& koi = default_koi();
    // Exact comparison is meant here: a setting passes into the tree as the same double, with no
    // arithmetic on the way.
    EXPECT_EQ(calm.at({"swimming", "cruiseSpeed"}).at(0).number(), koi.swimming.cruise_speed[0]);
    EXPECT_EQ(calm.at({"callResponse", "approach", "orbitPull"}).at(1).number(),
              koi.call_response.approach.orbit_pull[1]);
}

TEST(MoodTunings, OverlaysLandOnlyWhereTheyHoldKeys) {
    auto trees = mood_tunings(settings_with());
    auto drift = [](const Tuning& t) { return t.at({"swimming", "wanderDrift"}).number(); };
    // The base value 0.35 shows through in the calm and the feeding tree, while the playful
    // overlay replaces it with 20. A feeding value of 0 would mean that a key absent from the
    // overlay had wiped the base.
    EXPECT_EQ(drift(trees.calm), 0.35);
    EXPECT_EQ(drift(trees.playful), 20);
    EXPECT_EQ(drift(trees.feeding), 0.35);
    // The feeding overlay holds no cruise speed and no states.
    EXPECT_EQ(trees.feeding.at({"swimming", "cruiseSpeed"}).at(1).number(),
              trees.calm.at({"swimming", "cruiseSpeed"}).at(1).number());
    // All five state entries must survive a merge with an overlay that has no such section.
    EXPECT_EQ(trees.feeding.at({"states"}).size(), 5u);
    EXPECT_EQ(trees.playful.at({"states", "pivotSeconds"}).at(0).number(),
              default_koi().playful_mood.states.pivot_seconds[0]);
    EXPECT_EQ(trees.feeding.at({"spine", "tailJointLimit"}).number(),
              default_koi().feeding_mood.spine.tail_joint_limit);
    // Here the playful tree is compared with the base koi settings, not with the playful mood:
    // this leaf keeps its base value.
    EXPECT_EQ(trees.playful.at({"spine", "yawPivot"}).number(), default_koi().spine.yaw_pivot);
}

TEST(KoiCountFor, RoundsAndClamps) {
    // Halves round up, so 14.5 gives 15 and 47.5 gives 48, while 0.49 falls to 0. Results stay
    // within 0 to 48 and NaN counts as 0. Converting a double as large as 1e300 to an integer is
    // undefined in C++, so the upper bound has to apply before the conversion.
    const std::pair<double, std::size_t> cases[] = {
        {14.5, 15}, {60, 48}, {-3, 0}, {0.49, 0}, {47.5, 48}, {std::nan(""), 0}, {1e300, 48}};
    for (auto [count, expected] : cases) EXPECT_EQ(koi_count_for(count), expected) << count;
    SchoolCore core(settings_with([](auto& koi) { koi.initial_count = 14.5; }), 7, 480, 270);
    EXPECT_EQ(core.koi_count, 15u);
}

TEST(SchoolCore, DealsTinyKoiEveryTinyEvery) {
    // A koi is tiny when its index plus one is a multiple of the whole part of tiny_every. With 3
    // that gives 2, 5, 8 and 11, and 3.9 is cut down to the same 3. The whole part of 0.5 is 0,
    // which, like NaN, means no tiny koi rather than a division by zero.
    const std::pair<double, std::vector<std::size_t>> cases[] = {
        {2, {1, 3, 5, 7}}, {3, {2, 5, 8, 11}}, {3.9, {2, 5, 8, 11}}, {0.5, {}}, {std::nan(""), {}}};
    for (const auto& [every, first_tiny] : cases) {
        Settings settings = settings_with();
        settings.koi.tiny_every = every;
        SchoolCore core(settings, 99, 800, 600);
        std::vector<std::size_t> tiny;
        for (const auto& fish : core.koi) {
            // Size is the only sign of a tiny koi here, so the test relies on regular lengths
            // lying above the upper end of the tiny range.
            const bool is_tiny = fish.length <= settings.koi.tiny_length[1];
            if (is_tiny && tiny.size() < 4) tiny.push_back(fish.index);
        }
        EXPECT_EQ(tiny, first_tiny) << every;
    }
}

TEST(SchoolCore, BuildsEveryKoiInsideTheMarginsInItsState) {
    SchoolCore core(settings_with(), 12345, 500, 300);
    // All 48 slots are filled whatever the initial count is; koi_count alone says how many take
    // part.
    ASSERT_EQ(core.koi.size(), 48u);
    for (const auto& fish : core.koi) {
        EXPECT_GE(fish.position.x, 45);
        EXPECT_LE(fish.position.x, 500 - 45);
        EXPECT_GE(fish.position.y, 32);
        EXPECT_LE(fish.position.y, 300 - 32);
        // States are dealt in turn by index, so index 4 gets the fifth state and index 5 starts
        // again with the first.
        EXPECT_EQ(static_cast<std::size_t>(fish.swim_state), fish.index % 5);
        // The product wraps at 32 bits and is taken before the XOR. Index 0 gives 0x85EBCA6B ^
        // 0x9E3779B9 = 0x1BDCB3D2. The core seed is not part of it, so a koi's own random stream
        // starts the same in every school.
        EXPECT_EQ(fish.rng.state, static_cast<std::uint32_t>(fish.index + 1) * 0x85EBCA6Bu ^ 0x9E3779B9u);
        EXPECT_TRUE(fish.tuning.identical(core.mood_tree));
        // Spine points trail the head against the heading at a thirteenth of the length each, so
        // point 13 lies one body length behind. The factors stand in this order because the
        // comparison is exact and regrouping them could change the last bit.
        EXPECT_EQ(fish.spine[13].x, fish.position.x + 13 * (fish.length / 13) * -std::cos(fish.heading));
        EXPECT_EQ(fish.previous_spine, fish.spine);
        EXPECT_GE(fish.temperament, 0.35);
        EXPECT_LT(fish.temperament, 1.0);
    }
    EXPECT_EQ(core.koi[4].swim_state, koi::SwimState::Pivot);
    EXPECT_EQ(core.koi[5].swim_state, koi::SwimState::Glide);
    // The playful tree, up to the rounding of a blend at weight 1.
    EXPECT_DOUBLE_EQ(core.mood_tree.at({"swimming", "wanderDrift"}).number(), 20);
    // Unlike the drift above, this leaf comes through the blend without rounding, so it can be
    // compared exactly.
    EXPECT_EQ(core.mood_tree.at({"swimming", "cruiseSpeed"}).at(0).number(),
              core.playful_tree.at({"swimming", "cruiseSpeed"}).at(0).number());
    EXPECT_EQ(core.mood_weight, 1.0);
    EXPECT_EQ(core.mood, pond_settings::prefs::KoiMood::Playful);
    EXPECT_EQ(core.call_point, (math::Vec2{250, 150}));
    // Infinity stands for no call so far: any test for a recent call fails without a separate
    // flag.
    EXPECT_TRUE(std::isinf(core.since_call));
}

TEST(SchoolCore, DrawsNineteenTimesPerKoiFromTheCoreState) {
    SchoolCore core(settings_with(), 0xDEADBEEF, 480, 270);
    XorShift32 expected{0xDEADBEEF};
    // That makes 912 draws, for all 48 slots and not just for the koi taking part. One draw more
    // or less per koi would shift the values of each koi built after it.
    for (int i = 0; i < 48 * 19; ++i) expected.next_u32();
    EXPECT_EQ(core.rng.state, expected.state);
    // The seed is kept apart from the generator state, which has moved on by now.
    EXPECT_EQ(core.seed, 0xDEADBEEFu);
}

TEST(SchoolCore, SameSeedBuildsTheSameKoi) {
    SchoolCore a(settings_with(), 42, 640, 360);
    SchoolCore b(settings_with(), 42, 640, 360);
    SchoolCore c(settings_with(), 43, 640, 360);
    for (std::size_t i = 0; i < a.koi.size(); ++i) {
        const auto& x = a.koi[i];
        const auto& y = b.koi[i];
        EXPECT_EQ(x.position, y.position);
        EXPECT_EQ(x.heading, y.heading);
        EXPECT_EQ(x.length, y.length);
        EXPECT_EQ(x.width, y.width);
        EXPECT_EQ(x.depth, y.depth);
        EXPECT_EQ(x.state_elapsed, y.state_elapsed);
        EXPECT_EQ(x.spine, y.spine);
    }
    // One differing position is enough to show that the seed reaches the koi.
    EXPECT_NE(a.koi[0].position, c.koi[0].position);
}

TEST(SchoolCore, SetSettingsRebuildsTreesOnlyForANewKoiSection) {
    Settings settings = settings_with();
    SchoolCore core(settings, 5, 480, 270);
    // Taken before the settings change, to show that bodies already built keep their size when the
    // length range moves to 60 to 70.
    const auto lengths = core.koi[0].length;
    settings.koi.swimming.wander_drift = 0.5;
    settings.koi.regular_length = {60, 70};
    settings.koi.initial_count = 3;
    core.set_settings(settings);
    EXPECT_EQ(core.calm_tree.at({"swimming", "wanderDrift"}).number(), 0.5);
    EXPECT_EQ(core.settings.koi.initial_count, 3);
    EXPECT_EQ(core.koi_count, 14u);
    EXPECT_EQ(core.koi[0].length, lengths);
    // The mood tree follows at the next step, not here.
    EXPECT_EQ(core.mood_tree.at({"swimming", "wanderDrift"}).number(), 20);

    // A change outside the motion sections rebuilds too; an equal one does not.
    core.calm_tree = Tuning{};
    // The emptied tree serves as a marker: a rebuild would fill it again, so a Null root
    // afterwards proves that equal settings were skipped.
    core.set_settings(settings);
    EXPECT_EQ(core.calm_tree.root().kind(), Kind::Null);
    // An eye colour has no leaf in the tuning trees, yet it makes the koi section unequal as a
    // whole, and that comparison decides about the rebuild.
    settings.koi.eye_color.value = 0x123456;
    core.set_settings(settings);
    EXPECT_EQ(core.calm_tree.at({"swimming", "wanderDrift"}).number(), 0.5);
}

// Every leaf the simulation reads stands in the tree built from the
// default settings, at its path, as a number or a [low, high] pair.
TEST(TuningLeaves, EveryLeafOfTheTableResolvesInTheCalmTree) {
    const Tuning calm = motion_tuning::calm_tuning(settings_with());
    for (const auto& row : motion_tuning::kLeafPaths) {
        TuningRef by_path = calm.root();
        std::string_view last;
        for (std::string_view key : row.keys) {
            // Shorter paths are padded with empty keys, which must not be looked up. The last key
            // that is not empty names the leaf.
            if (key.empty()) continue;
            by_path = by_path[key];
            last = key;
        }
        // The same leaf is now fetched through its table entry, so the lookup by identifier is
        // checked against the walk by names.
        const TuningRef leaf = calm.leaf(row.leaf);
        SCOPED_TRACE(std::string(row.keys[0]) + "." + std::string(last));
        ASSERT_TRUE(leaf.exists());
        EXPECT_EQ(leaf.key(), last);
        if (leaf.is_array()) {
            ASSERT_EQ(leaf.size(), 2u);
            EXPECT_EQ(leaf.at(0).number(), by_path.at(0).number());
            EXPECT_EQ(leaf.at(1).number(), by_path.at(1).number());
            EXPECT_TRUE(leaf.at(0).is_number() && leaf.at(1).is_number());
        } else {
            EXPECT_TRUE(leaf.is_number());
            EXPECT_EQ(leaf.number(), by_path.number());
        }
    }
}

TEST(SchoolCore, ResizeMovesBodiesWithTheirHeads) {
    SchoolCore core(settings_with(), 5, 480, 270);
    core.last_call_point = {10, 20};
    const koi::Koi before = core.koi[3];
    core.resize_koi_poses(2, 0.5);
    const koi::Koi& after = core.koi[3];
    EXPECT_EQ(after.position, (math::Vec2{before.position.x * 2, before.position.y * 0.5}));
    // The body is shifted, not scaled. With factors 2 and 0.5 the head moves by +x and by -y/2,
    // and all spine points move by that same offset, which keeps the koi's length and bend. The
    // previous spine moves too, so the resize adds no motion between the two.
    const double dx = after.position.x - before.position.x;
    const double dy = after.position.y - before.position.y;
    for (std::size_t k = 0; k < koi::kSpinePoints; ++k) {
        EXPECT_EQ(after.spine[k], (math::Vec2{before.spine[k].x + dx, before.spine[k].y + dy}));
        const auto& old = before.previous_spine[k];
        EXPECT_EQ(after.previous_spine[k], (math::Vec2{old.x + dx, old.y + dy}));
    }
    // Call points are plain places in the pond and scale directly: the centre (240, 135) becomes
    // (480, 67.5).
    EXPECT_EQ(core.call_point, (math::Vec2{480, 67.5}));
    EXPECT_EQ(core.last_call_point, (math::Vec2{20, 10}));
}

TEST(SchoolCore, KeepsKoiInsideAPondOfSeveralDisplays) {
    SchoolCore core(settings_with(), 5, 480, 270);
    ASSERT_EQ(core.area.rects, (std::vector<area::Rect>{{0, 0, 480, 270}}));
    core.koi[0].position = {-30, 100};
    const koi::Koi alone = core.koi[0];
    // With a single rectangle the call leaves even a koi at x = -30 where it is.
    core.keep_koi_in_area();
    EXPECT_EQ(core.koi[0].position, alone.position);

    // Two displays side by side: 0..480 and 480..960, the second shorter.
    core.area = area::Area({{0, 0, 480, 270}, {480, 0, 480, 200}});
    core.koi[0].position = {950, 190};
    core.koi[0].chase_target = {950, 5};
    core.koi[1].position = {200, 100};
    // Both copies are taken after the positions are set by hand, so the differences below come
    // from the call alone.
    const koi::Koi before = core.koi[0];
    const koi::Koi inside = core.koi[1];
    core.keep_koi_in_area();
    const auto& moved = core.koi[0];
    // The second display ends at x = 960 and y = 200, and the head is held 40 points inside: 950
    // becomes 920 and 190 becomes 160. The body follows by the same (-30, -30).
    EXPECT_EQ(moved.position, (math::Vec2{920, 160}));
    EXPECT_EQ(moved.spine[5], (math::Vec2{before.spine[5].x - 30, before.spine[5].y - 30}));
    const auto& tail = before.previous_spine[13];
    EXPECT_EQ(moved.previous_spine[13], (math::Vec2{tail.x - 30, tail.y - 30}));
    // The chase target has its own, smaller margin of 20 and is clamped separately: (950, 5)
    // becomes (940, 20).
    EXPECT_EQ(moved.chase_target, (math::Vec2{940, 20}));
    EXPECT_EQ(core.koi[1].position, inside.position);
    EXPECT_EQ(core.koi[1].spine, inside.spine);
}

TEST(KoiRefreshTraits, FollowsTheTuningAtFixedPositions) {
    SchoolCore core(settings_with(), 5, 480, 270);
    koi::Koi fish = core.koi[0];
    const double cruise = fish.cruise_speed;
    const double u = fish.trait_cruise;
    // Weight 0 gives the first tree, here the calm one. The speeds are stored in the koi, so a new
    // blend has no effect on them until refresh_traits runs.
    motion_tuning::blend_tuning(fish.tuning, core.calm_tree, core.feeding_tree, 0.0);
    fish.refresh_traits();
    const auto range = core.calm_tree.at({"swimming", "cruiseSpeed"});
    // The koi keeps its place u within the range while the range itself changes, so its rank among
    // the others survives a change of mood.
    EXPECT_EQ(fish.cruise_speed, koi::range_at(range, u));
    EXPECT_EQ(fish.burst_speed,
              fish.cruise_speed * koi::range_at(core.calm_tree.at({"swimming", "burstMultiplier"}), fish.trait_burst));
    EXPECT_GE(cruise, 0);
}

TEST(KoiDeathTest, BrokenTuningStops) {
    SchoolCore core(settings_with(), 5, 480, 270);
    koi::Koi fish = core.koi[0];
    // The matcher compares the whole error output, so an extra line would fail as well as a wrong
    // message.
    auto says = [](const char* text) { return ::testing::Eq(std::string(text) + "\n"); };
    // EXPECT_EXIT runs the call in a child process, which is why one test can watch several
    // aborts. The value 7 lies outside the five states.
    EXPECT_EXIT(koi::state_seconds_for(static_cast<koi::SwimState>(7), fish), ::testing::KilledBySignal(SIGABRT),
                says("unknown SwimState 7"));
    // The pair is one number short and the swimming section is empty, so both the state time and
    // the traits lack a usable range.
    fish.tuning = Tuning::from_json(Json::parse(R"({"states":{"glideSeconds":[1]},"swimming":{}})"));
    EXPECT_EXIT(koi::state_seconds_for(koi::SwimState::Glide, fish), ::testing::KilledBySignal(SIGABRT),
                says("numeric state range"));
    EXPECT_EXIT(fish.refresh_traits(), ::testing::KilledBySignal(SIGABRT), says("numeric tuning range"));
}

TEST(LifeRecord, StartsWithItsFavouritesAndGoldenPhase) {
    life_activities::LifeRecord life(4);
    EXPECT_EQ(life.favourite, life_interests::Interest::FollowGoose);
    EXPECT_EQ(life.second_favourite, life_interests::Interest::Graze);
    // The phase grows with the index and is not wrapped: index 4 gives 9.599852.
    EXPECT_EQ(life.phase, 4 * 2.399963);
    EXPECT_EQ(life.next_decision, -1.0);
    EXPECT_EQ(life.appetite, 1.0);
    // Pellet ids count up from 1, so -1 cannot match one.
    EXPECT_EQ(life.target.id, -1);
    EXPECT_EQ(life.gulp_interval, (std::array<double, 2>{1.0, 2.0}));
}

} // namespace
} // namespace pond_sim::school_core
