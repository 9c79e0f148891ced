// Koi and food: the survey, noticing and choosing pellets, bites and
// hunger, re-aiming, the food paths of the chase step, surface gulps and
// the wakes that stir the pellets.

#include "pond_sim/school_food.hpp"

#include "pond_sim/life_activities.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/school_feeding.hpp"

#include "hand_koi.hpp"
#include "settings_fixture.hpp"
#include "state_hash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace pond_sim::school {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using koi::SwimState;
using pond_settings::types::Settings;
using ripple_system::RippleKind;

constexpr double kDt = 1.0 / 30.0;
// Times are made as step number times this value instead of by adding up, so rounding errors do
// not pile up over a long run.
constexpr double kStepSeconds = 0.03333333333333333;
// In milliseconds, like now_ms. It is far above 0, so a hunger time of 0 lies long in the past.
constexpr double kNow = 1.7e12;
constexpr double kHour = 3'600'000.0;

// A school with `count` koi taking part; koi 0 lies at (500, 300) facing
// +x at the surface, 26 points long, its mouth free. The other koi wait
// far apart along the bottom of the pond.
School feeding_school(const Settings& settings, std::size_t count = 1) {
    auto school = School::new_seeded(settings, 7, 1280, 720);
    // The school still holds all its koi; lowering the count only keeps the later slots from
    // taking part.
    school.core.koi_count = count;
    school.now_ms = kNow;
    for (std::size_t i = 0; i < count; ++i) {
        auto& fish = school.core.koi[i];
        fish.position = i == 0 ? math::Vec2{500, 300} : math::Vec2{60.0 + 25.0 * static_cast<double>(i), 690};
        fish.heading = 0;
        fish.length = 26;
        fish.width = 6.5;
        fish.depth = 0;
        // Depth and target depth are set together, so the koi has no reason to sink or rise during
        // a test.
        fish.target_depth = 0;
        fish.gulp_animation = 0;
        // This has to come last among the pose fields, since the spine is laid out from the
        // position, heading and length set above.
        fish.straighten_spine();
    }
    return school;
}

// Worked out afresh from the current pose, so a stored result goes stale as soon as the koi moves.
math::Vec2 mouth_of(const School& school, std::size_t i) {
    return school_feeding::mouth_point(school.core.koi[i], school.core.settings.koi);
}

food::FoodPellet pellet_at(std::uint64_t id, math::Vec2 position, double bites = 1) {
    food::FoodPellet pellet;
    pellet.id = id;
    pellet.position = position;
    pellet.size = 1.4;
    // Both fields get the same number, so the pellet starts whole. The count is a double, like the
    // fields it fills.
    pellet.bites = pellet.bites_left = bites;
    pellet.lifetime = 1000;
    return pellet;
}

void add_pellet(School& school, const food::FoodPellet& pellet) {
    school.food.pellets.push_back(pellet);
    // The next id must stay above all ids in the list, or a later drop could hand out one that is
    // in use. Adding pellet 4 raises it to 5, and adding pellet 2 afterwards leaves it there.
    school.food.next_id = std::max(school.food.next_id, pellet.id + 1);
}

// Puts the koi straight into a chase without the draws of noticing. The survey knows nothing of it
// until it runs again or count_chaser is called. The id is signed so that -1 can stand for no
// pellet.
void chase(koi::Koi& fish, std::int64_t id, ChasePhase phase = ChasePhase::Approach) {
    fish.chase_kind = ChaseKind::Food;
    fish.chase_phase = phase;
    fish.chased_pellet = id;
    fish.chase_blend = 1;
}

std::size_t live_ripples(const School& school, RippleKind kind) {
    std::size_t n = 0;
    // Slots are reused and a dead one still holds its old kind, so both conditions are needed.
    for (const auto& r : school.ripples.slots) n += r.alive && r.kind == kind ? 1 : 0;
    return n;
}

// --- The survey.

TEST(FeedingSurvey, CountsChasersAndFeedersOfTheKoiAtFood) {
    // Koi 0 and 1 both count for pellet 5, and koi 3 counts for pellet 9 even while turning. The
    // fading koi 2 has given up and counts for nothing. Feeders are a different set: koi 1 because
    // it has arrived and koi 3 because it is gulping, but not koi 0, which is still on its way.
    std::vector<koi::Koi> koi(5, test::hand_koi());
    // Each koi gets its own x, so a feeder point tells which koi it came from.
    for (std::size_t i = 0; i < koi.size(); ++i) koi[i].position = {100.0 * static_cast<double>(i), 50};
    chase(koi[0], 5);
    chase(koi[1], 5, ChasePhase::Arrive);
    chase(koi[2], 7, ChasePhase::Fade);
    chase(koi[3], 9, ChasePhase::Turn);
    koi[3].gulp_animation = 0.1;
    chase(koi[4], 11);  // not taking part

    school_food::FeedingSurvey survey;
    survey.chased_pellets.push_back({42, 3});  // a stale entry goes
    // The second argument is the number of koi taking part, which leaves out index 4. A survey
    // starts from an empty list, so counts do not add up from step to step.
    survey.survey(koi, 4);
    EXPECT_EQ(survey.chasers_of(5), 2);
    EXPECT_EQ(survey.chasers_of(9), 1);
    EXPECT_EQ(survey.chasers_of(7), 0);
    EXPECT_EQ(survey.chasers_of(11), 0);
    EXPECT_EQ(survey.chasers_of(42), 0);
    ASSERT_EQ(survey.feeder_points.size(), 2u);
    EXPECT_EQ(survey.feeder_points[0], koi[1].position);
    EXPECT_EQ(survey.feeder_points[1], koi[3].position);

    // A chaser can be added between surveys, and a pellet that is not listed yet gets a new entry.
    survey.count_chaser(11);
    EXPECT_EQ(survey.chasers_of(11), 1);
}

TEST(FeedingSurvey, ListsAtMost96Pellets) {
    school_food::FeedingSurvey survey;
    // Ids 1 to 96 fill the list and the last four are dropped. Asking for one of those gives 0
    // instead of an error.
    for (std::uint64_t id = 1; id <= 100; ++id) survey.count_chaser(id);
    EXPECT_EQ(survey.chased_pellets.size(), food::kMaxPellets);
    EXPECT_EQ(survey.chasers_of(96), 1);
    EXPECT_EQ(survey.chasers_of(97), 0);
}

// --- Choosing a pellet.

struct ChoiceCase {
    const char* name;
    std::vector<math::Vec2> pellets;  // ids 1, 2, … in list order
    // An index into the list, not an id; pellet ids here are one higher.
    std::size_t expected;
};

TEST(ChoosePellet, LowestScoreWinsAndTheOlderOnATie) {
    const auto settings = test::default_koi();
    const ChoiceCase cases[] = {
        // On the koi's head every score is 0: the first in the list wins.
        {"tie at the head", {{500, 300}, {500, 300}, {500, 300}}, 0},
        // Far closer wins over the older one.
        {"nearer", {{580, 300}, {520, 300}}, 1},
        // The same distance behind costs a turn of a whole length.
        {"ahead before behind", {{470, 300}, {530, 300}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26)};
        std::vector<food::FoodPellet> pellets;
        for (std::size_t k = 0; k < c.pellets.size(); ++k) pellets.push_back(pellet_at(k + 1, c.pellets[k]));
        // An empty survey means no rivals, so distance and turning alone decide.
        const school_food::FeedingSurvey survey;
        const auto choice = school_food::choose_pellet(koi, 1, 0, pellets, 1000, survey, false, 0, settings);
        ASSERT_TRUE(choice.found);
        EXPECT_EQ(choice.index, c.expected);
    }
}

TEST(ChoosePellet, KeepsToTheRadiusAndTheExclusion) {
    const auto settings = test::default_koi();
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26)};
    // The pellets lie 10 and 40 points from the head. With id 1 excluded, a radius of 1000 leaves
    // the second one and a radius of 30 leaves none. With the flag off the id is ignored, and a
    // pellet at exactly the radius of 10 still counts.
    std::vector<food::FoodPellet> pellets{pellet_at(1, {510, 300}), pellet_at(2, {540, 300})};
    const school_food::FeedingSurvey survey;
    auto choice = school_food::choose_pellet(koi, 1, 0, pellets, 1000, survey, true, 1, settings);
    EXPECT_TRUE(choice.found);
    EXPECT_EQ(choice.index, 1u);
    choice = school_food::choose_pellet(koi, 1, 0, pellets, 30, survey, true, 1, settings);
    EXPECT_FALSE(choice.found);
    choice = school_food::choose_pellet(koi, 1, 0, pellets, 10, survey, false, 1, settings);  // flag off
    EXPECT_TRUE(choice.found);
    EXPECT_EQ(choice.index, 0u);
    // With an empty list found stays false, and the index must not be used.
    EXPECT_FALSE(school_food::choose_pellet(koi, 1, 0, {}, 1000, survey, false, 0, settings).found);
}

// Rivals make a pellet less attractive: other chasers, and bigger koi near
// the surface right at it (unless collisions are off).
TEST(ChoosePellet, AvoidsCrowdedPelletsAndBiggerKoi) {
    auto settings = test::default_koi();
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 20), test::hand_koi({540, 290}, 0, 40)};
    koi[1].depth = 0;
    // Pellet 1 is 30 points away straight ahead and pellet 2 about 45 and to the side, so pellet 2
    // wins only when something counts against pellet 1. The big koi is about 14 points from pellet
    // 1 but about 40 from pellet 2, and it is twice as long as the chooser.
    std::vector<food::FoodPellet> pellets{pellet_at(1, {530, 300}), pellet_at(2, {534, 330})};
    school_food::FeedingSurvey survey;
    // The big koi right at pellet 1 sends the small one to pellet 2.
    EXPECT_EQ(school_food::choose_pellet(koi, 2, 0, pellets, 1000, survey, false, 0, settings).index, 1u);
    // Not when the big koi is deep, or not taking part, or collisions are off.
    koi[1].depth = 0.5;
    EXPECT_EQ(school_food::choose_pellet(koi, 2, 0, pellets, 1000, survey, false, 0, settings).index, 0u);
    koi[1].depth = 0;
    // A count of 1 keeps the big koi in the vector but out of the choice.
    EXPECT_EQ(school_food::choose_pellet(koi, 1, 0, pellets, 1000, survey, false, 0, settings).index, 0u);
    settings.collision.enabled = false;
    EXPECT_EQ(school_food::choose_pellet(koi, 2, 0, pellets, 1000, survey, false, 0, settings).index, 0u);
    // Two chasers at pellet 1 do the same.
    survey.count_chaser(1);
    // Collisions are still off at this point, so the size rule plays no part and the two chasers
    // alone turn the choice.
    survey.count_chaser(1);
    EXPECT_EQ(school_food::choose_pellet(koi, 2, 0, pellets, 1000, survey, false, 0, settings).index, 1u);
}

// --- Bites.

TEST(SchoolTryEat, ThreeBitesEatAPelletAndTheKoiReAimsElsewhere) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    const math::Vec2 mouth = mouth_of(school, 0);
    add_pellet(school, pellet_at(1, mouth, 3));
    // The second pellet lies out of reach of the mouth but in range for the next aim.
    add_pellet(school, pellet_at(2, {mouth.x + 60, mouth.y}));
    chase(fish, 1);
    for (int bite = 1; bite <= 3; ++bite) {
        SCOPED_TRACE(bite);
        // A bite starts a gulp that blocks the next one until it has run long enough, so each
        // round begins with a free mouth.
        fish.gulp_animation = 0;
        EXPECT_TRUE(school.try_eat(0, 1));
        if (bite < 3) {
            ASSERT_NE(school.food.find(1), nullptr);
            EXPECT_EQ(school.food.find(1)->bites_left, 3 - bite);
            EXPECT_EQ(fish.chased_pellet, 1);
        }
    }
    EXPECT_EQ(school.food.find(1), nullptr);
    EXPECT_EQ(school.food.pellets.size(), 1u);
    // The third bite removes the pellet, and the koi takes its new aim within the same call. No
    // further update is needed before it has a valid target.
    EXPECT_EQ(fish.chased_pellet, 2);
    EXPECT_EQ(fish.chase_target, school.food.find(2)->position);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Food);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);
    EXPECT_EQ(fish.chase_elapsed, 0);
    EXPECT_EQ(live_ripples(school, RippleKind::Mouth), 3u);
    fish.gulp_animation = 0;
    // The mouth is free again, but pellet 1 no longer exists, so the call must refuse instead of
    // biting the pellet now chased.
    EXPECT_FALSE(school.try_eat(0, 1));
}

TEST(SchoolTryEat, LastBiteWithNothingLeftEndsTheChase) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(1, mouth_of(school, 0), 1));
    chase(fish, 1);
    EXPECT_TRUE(school.try_eat(0, 1));
    EXPECT_TRUE(school.food.pellets.empty());
    // The bite itself succeeds; finding no other pellet only ends the chase, and it does so
    // through a fade rather than at once.
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
}

struct BiteCase {
    const char* name;
    // Runs before the school is built, while the edit below it runs after the pellet and the chase
    // are in place. A case can therefore undo any part of the setup.
    std::function<void(Settings&)> edit_settings;
    std::function<void(School&)> edit;
    bool bites;
};

TEST(SchoolTryEat, BitesOnlyWhenEveryConditionHolds) {
    auto none = [](Settings&) {};
    const BiteCase cases[] = {
        {"mouth on the pellet", none, [](School&) {}, true},
        {"no such pellet", none, [](School& s) { s.food.pellets.clear(); }, false},
        {"appetite just enough", none, [](School& s) { s.life[0].appetite = 0.05; }, true},
        {"full", none, [](School& s) { s.life[0].appetite = 0.049; }, false},
        {"0.16 s into a gulp",
         none,
         [](School& s) {
             // The animation value counts down from its full duration, so duration minus 0.16
             // means that 0.16 seconds have passed. That is the earliest moment for the next bite.
             // With a duration of 0.15 the limit would be -0.01, which a value that stops at 0
             // never reaches.
             s.core.koi[0].gulp_animation = s.core.settings.koi.feeding.animation_duration_seconds - 0.16;
         },
         true},
        {"just gulped", none, [](School& s) { s.core.koi[0].gulp_animation = 0.09; }, false},
        // An animation shorter than 0.16 s never lets a koi bite.
        {"short animation", [](Settings& s) { s.koi.feeding.animation_duration_seconds = 0.15; },
         [](School&) {}, false},
        {"at the eat depth", none, [](School& s) { s.core.koi[0].depth = 0.2; }, true},
        {"too deep", none, [](School& s) { s.core.koi[0].depth = 0.21; }, false},
        {"dipping under a pad",
         none,
         [](School& s) {
             // A running dip timer lifts the depth limit from 0.2 to somewhere between this 0.385
             // and the 0.4 of the next case.
             s.core.koi[0].depth = 0.385;
             s.core.koi[0].dip_timer = 0.5;
         },
         true},
        {"too deep even dipping",
         none,
         [](School& s) {
             s.core.koi[0].depth = 0.4;
             s.core.koi[0].dip_timer = 0.5;
         },
         false},
        {"deep with collisions off", [](Settings& s) { s.koi.collision.enabled = false; },
         [](School& s) { s.core.koi[0].depth = 0.9; }, true},
        {"out of reach",
         none,
         [](School& s) {
             auto& p = s.food.pellets[0];
             // Reach is the pellet size plus mouth_reach times the body length of 26. The cases
             // stay 0.01 to either side of it, so rounding at the exact edge cannot decide them.
             p.position.x += p.size + s.core.settings.koi.food.mouth_reach * 26 + 0.01;
         },
         false},
        {"at the edge of reach",
         none,
         [](School& s) {
             auto& p = s.food.pellets[0];
             p.position.y += p.size + s.core.settings.koi.food.mouth_reach * 26 - 0.01;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test::settings_with();
        c.edit_settings(settings);
        auto school = feeding_school(settings);
        // Two bites, so that the pellet is still in the list after a successful one and its count
        // can be read.
        add_pellet(school, pellet_at(1, mouth_of(school, 0), 2));
        chase(school.core.koi[0], 1);
        c.edit(school);
        // A refused bite must draw no random number, or each failed attempt would change what the
        // koi does later. The saved state shows that.
        const auto before = school.core.koi[0].rng.state;
        EXPECT_EQ(school.try_eat(0, 1), c.bites);
        const auto& fish = school.core.koi[0];
        if (c.bites) {
            EXPECT_EQ(school.food.pellets[0].bites_left, 1);
            EXPECT_EQ(fish.gulp_animation, settings.koi.feeding.animation_duration_seconds);
            // The hold is drawn from the lower end up to but not including the upper one.
            EXPECT_GE(fish.excitement_hold, settings.koi.food.excited_seconds[0]);
            EXPECT_LT(fish.excitement_hold, settings.koi.food.excited_seconds[1]);
            EXPECT_EQ(live_ripples(school, RippleKind::Mouth), 1u);
        } else {
            // One case empties the list, and reading its first element would then be out of
            // bounds.
            if (!school.food.pellets.empty()) {
                EXPECT_EQ(school.food.pellets[0].bites_left, 2);
            }
            EXPECT_EQ(fish.rng.state, before);
            EXPECT_EQ(live_ripples(school, RippleKind::Mouth), 0u);
        }
    }
}

// The splash of a bite sends the other pellets near the mouth away.
TEST(SchoolTryEat, SplashPushesNearbyPellets) {
    auto school = feeding_school(test::default_settings());
    const math::Vec2 mouth = mouth_of(school, 0);
    // The bitten pellet keeps one bite, so it stays in the list and the others keep the indices 1
    // and 2.
    add_pellet(school, pellet_at(1, mouth, 2));
    add_pellet(school, pellet_at(2, {mouth.x, mouth.y + 10}));
    add_pellet(school, pellet_at(3, {mouth.x, mouth.y + 30}));
    chase(school.core.koi[0], 1);
    ASSERT_TRUE(school.try_eat(0, 1));
    // The push fades in a straight line to zero at 0.9 body lengths, which is 23.4 points. At 10
    // points about 57 percent of splash_push is left, and the pellet at 30 points gets none.
    const double push = (1 - 10 / (0.9 * 26)) * school.core.settings.koi.food.splash_push;
    EXPECT_NEAR(school.food.pellets[1].velocity.y, push, 1e-12);
    // The pellet lies straight to the side of the mouth, and the push follows that line.
    EXPECT_NEAR(school.food.pellets[1].velocity.x, 0, 1e-12);
    EXPECT_EQ(school.food.pellets[2].velocity, (math::Vec2{0, 0}));
}

struct HungerCase {
    const char* name;
    bool enabled;
    // The share of a full stomach that one bite gives.
    double fill;
    double hungry_at;  // before, relative to now (hours); NaN: 0 (long hungry)
    double expected_hungry_at;  // after, relative to now (hours); NaN: unchanged
    double expected_appetite;
};

TEST(SchoolTryEat, EachBiteFillsTheKoiWithHungerOn) {
    const double nan = std::nan("");
    const HungerCase cases[] = {
        {"one bite fills a koi", true, 1, nan, 6, 0},
        {"a share of a stomach", true, 0.04, nan, 0.24, 1},
        {"never beyond one stomach", true, 0.5, 4.8, 6, 0},
        {"from a later hunger", true, 0.1, 3, 3.6, 1 - (3 - 2.0 / 7) / 49},
        {"hunger off", false, 1, nan, nan, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test::settings_with();
        settings.koi_life.hunger.enabled = c.enabled;
        settings.koi_life.hunger.fill_per_bite = c.fill;
        // The table is written in hours for a stomach that lasts six: a share of 0.04 gives 0.24
        // hours, and 0.1 on top of 3 hours gives 3.6. Other defaults would make these numbers
        // wrong, hence the assertion below.
        const double hours = settings.koi_life.hunger.hours_until_hungry;
        ASSERT_EQ(hours, 6);
        auto school = feeding_school(settings);
        auto& record = school.life[0];
        // Without a value the record keeps its 0, a hunger time long past.
        if (!std::isnan(c.hungry_at)) record.hungry_at = kNow + c.hungry_at * kHour;
        const double before = record.hungry_at;
        add_pellet(school, pellet_at(1, mouth_of(school, 0), 5));
        chase(school.core.koi[0], 1);
        const auto changes = school.change_count;
        ASSERT_TRUE(school.try_eat(0, 1));
        if (std::isnan(c.expected_hungry_at)) {
            EXPECT_EQ(record.hungry_at, before);
        } else {
            // A bite adds its share of six hours to the hunger time, or to the present when that
            // time has passed. The sum ends at most six hours ahead: 4.8 plus 3 would be 7.8 and
            // becomes 6.
            EXPECT_DOUBLE_EQ(record.hungry_at, kNow + c.expected_hungry_at * kHour);
        }
        // Appetite is brought up to date by the bite itself. It stays at 1 for a small meal and
        // falls along a smooth curve after that. At 3.6 of 6 hours it is 1 - t * t * (3 - 2t) with
        // t = 1/7, about 0.945.
        EXPECT_NEAR(record.appetite, c.expected_appetite, 1e-12);
        // The counter moves only when a bite changes the stored hunger time, so with hunger off it
        // stays still.
        EXPECT_EQ(school.change_count, changes + (c.enabled ? 1 : 0));

        // Every further bite counts again.
        if (record.appetite >= 0.05) {
            // Koi below an appetite of 0.05 are left out by the condition above, because they
            // would refuse this bite.
            school.core.koi[0].gulp_animation = 0;
            ASSERT_TRUE(school.try_eat(0, 1));
            EXPECT_EQ(school.change_count, changes + (c.enabled ? 2 : 0));
        }
    }
}

// --- Noticing food.

TEST(SchoolNoticeFood, AHungryKoiGoesForAPelletInSight) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(4, {560, 300}));
    // A waiting call is set on purpose: going for food has to clear it, or the koi would answer
    // the call in the middle of its chase.
    fish.call_pending = true;
    school.notice_food(0, 10.0);  // a chance of practically 1
    EXPECT_EQ(fish.chase_kind, ChaseKind::Food);
    EXPECT_EQ(fish.chased_pellet, 4);
    EXPECT_EQ(fish.chase_target, (math::Vec2{560, 300}));
    // Which of the two it is depends on how far the koi has to turn first, and both count as a
    // chase.
    EXPECT_TRUE(fish.chase_phase == ChasePhase::Approach || fish.chase_phase == ChasePhase::Turn);
    EXPECT_FALSE(fish.call_pending);
    const auto& excited = school.core.settings.koi.food.excited_seconds;
    EXPECT_GE(fish.excitement_hold, excited[0]);
    EXPECT_LT(fish.excitement_hold, excited[1]);
    // The new chaser is counted at once, without a new survey, so a koi choosing later can already
    // see this rival.
    EXPECT_EQ(school.feeding_survey.chasers_of(4), 1);

    // At food it notices nothing more.
    const auto state = fish.rng.state;
    school.notice_food(0, 10.0);
    // The unchanged state shows that the call returns before any draw.
    EXPECT_EQ(fish.rng.state, state);
}

TEST(SchoolNoticeFood, AFullKoiOnlySniffs) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(4, {530, 300}));
    // Just under the limit of 0.05 for eating.
    school.life[0].appetite = 0.049;
    // A sniff comes by chance, so the call is repeated; the checks below read the state after the
    // last one.
    for (int k = 0; k < 100; ++k) school.notice_food(0, 10.0);
    // It swims up to the pellet on a bare visit that ends in a turn away:
    // no food chase, no chaser counted, no bite.
    EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
    EXPECT_NE(fish.chase_phase, ChasePhase::Idle);
    EXPECT_EQ(school.life[0].target.id, 4);
    EXPECT_TRUE(school.life[0].turn_away_at_end);
    EXPECT_EQ(school.life[0].activity, life_activities::Activity::None);
    EXPECT_EQ(school.feeding_survey.chasers_of(4), 0);
    EXPECT_EQ(school.food.pellets[0].bites_left, pellet_at(4, {530, 300}).bites_left);
    // Without pellets nothing is drawn.
    school.leave_chase(0);
    // The koi is free again and hungry, which leaves the empty pellet list as the only reason to
    // do nothing.
    school.life[0].appetite = 1;
    school.food.pellets.clear();
    const auto state = fish.rng.state;
    school.notice_food(0, 10.0);
    EXPECT_EQ(fish.rng.state, state);
}

// Sight reaches `sightRadius` lengths (half of it more with appetite); near
// a feeding koi the reach is `frenzyRadius` lengths.
TEST(SchoolNoticeFood, ReachGrowsWithAppetiteAndNearFeeders) {
    struct Case {
        const char* name;
        // At appetite 1 sight ends at 6 lengths, between 5.9 and 6.1. At 0.2 it is 3 + 3 * 0.2 =
        // 3.6 lengths, between 3.5 and 3.7. Near a feeder it is 12. With a length of 26 these are
        // 156, 93.6 and 312 points.
        double distance;  // body lengths ahead
        double appetite;
        bool feeder_near;
        bool notices;
    };
    const Case cases[] = {
        {"in sight", 5.9, 1, false, true},
        {"beyond sight", 6.1, 1, false, false},
        {"half sight when barely hungry", 3.7, 0.2, false, false},
        {"within the smaller sight", 3.5, 0.2, false, true},
        {"frenzy near a feeder", 11.9, 1, true, true},
        {"beyond the frenzy", 12.1, 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = feeding_school(test::default_settings());
        add_pellet(school, pellet_at(1, {500 + c.distance * 26, 300}));
        school.life[0].appetite = c.appetite;
        // The feeder is written straight into the survey, about 28 points from the koi. This works
        // because notice_food reads the last survey and does not take one itself.
        if (c.feeder_near) school.feeding_survey.feeder_points.push_back({480, 320});
        // The long time step makes the chance practically 1 even at low appetite, so distance
        // alone decides.
        school.notice_food(0, 100.0);
        EXPECT_EQ(school.core.koi[0].chase_kind == ChaseKind::Food, c.notices);
    }
}

TEST(SchoolNoticeFood, NoticesAtTheRateOfItsHungerAndTemperament) {
    // Over many koi-steps the share that notices in one step matches
    // 1 − exp(−dt × rate × (0.6 + 0.4 T) × (0.25 + 0.75 appetite)).
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    fish.temperament = 0.5;
    school.life[0].appetite = 0.6;
    add_pellet(school, pellet_at(1, {540, 300}));
    // The factors are 0.6 + 0.4 * 0.5 = 0.8 for temperament and 0.25 + 0.75 * 0.6 = 0.7 for
    // appetite.
    const double rate = school.core.settings.koi.food.notice_rate * 0.8 * 0.7;
    int noticed = 0;
    constexpr int kTries = 20000;
    for (int k = 0; k < kTries; ++k) {
        // A koi that is busy with food notices nothing, so it is put back to idle before each try.
        // Its random state runs on, which makes the tries differ. The chaser count of the pellet
        // grows meanwhile, but with a single pellet that cannot change the choice.
        fish.chase_phase = ChasePhase::Idle;
        school.notice_food(0, kDt);
        noticed += fish.chase_phase != ChasePhase::Idle ? 1 : 0;
    }
    const double expected = 1 - std::exp(-kDt * rate);
    // The margin is 15 percent of the expected share. The seed is fixed, so the outcome is the
    // same on each run.
    EXPECT_NEAR(static_cast<double>(noticed) / kTries, expected, 0.15 * expected);
}

// --- The food paths of the chase step.

TEST(SchoolFoodChase, AFullKoiLeavesItsFoodChase) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(1, {600, 300}));
    chase(fish, 1);
    fish.excitement_hold = 5;
    // Under the limit of 0.05, so the koi gives up although its pellet is still there.
    school.life[0].appetite = 0.04;
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    EXPECT_EQ(fish.excitement_hold, 0);
    // The kind stays Food during the fade; the phase is what tells that the chase is over.
    EXPECT_EQ(fish.chase_kind, ChaseKind::Food);
}

TEST(SchoolFoodChase, AVanishedPelletIsReplacedOrTheChaseEnds) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(3, {580, 310}));
    // No pellet has this id, as if another koi had eaten it since the last step.
    chase(fish, 99);
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chased_pellet, 3);
    EXPECT_EQ(fish.chase_target, (math::Vec2{580, 310}));
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);

    // No pellet: the chase fades.
    school.food.pellets.clear();
    // With nothing to replace it, the missing pellet ends the chase in the same step.
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    // A negative id is replaced too.
    add_pellet(school, pellet_at(4, {560, 300}));
    chase(fish, -1);
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chased_pellet, 4);
}

TEST(SchoolFoodChase, TheTargetFollowsTheDriftingPelletAndTheKoiBites) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    add_pellet(school, pellet_at(1, {620, 340}, 2));
    chase(fish, 1);
    // The pellet is far out of reach, so this step only copies its position into the target.
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_target, (math::Vec2{620, 340}));
    // Moving the pellet to the mouth makes one step do both: follow the pellet and bite it.
    school.food.pellets[0].position = mouth_of(school, 0);
    school.update_chase(0, kDt);
    EXPECT_EQ(school.food.pellets[0].bites_left, 1);

    // While turning the koi does not bite.
    fish.gulp_animation = 0;
    // The mouth is free and the pellet has a bite left, so the turning phase is what holds the koi
    // back.
    fish.chase_phase = ChasePhase::Turn;
    school.update_chase(0, kDt);
    EXPECT_EQ(school.food.pellets[0].bites_left, 1);
}

TEST(SchoolFoodChase, OutOfPatienceTheKoiTriesAnotherPellet) {
    for (const auto phase : {ChasePhase::Approach, ChasePhase::Arrive}) {
        SCOPED_TRACE(static_cast<int>(phase));
        auto school = feeding_school(test::default_settings());
        auto& fish = school.core.koi[0];
        add_pellet(school, pellet_at(1, {600, 300}));
        add_pellet(school, pellet_at(2, {640, 300}));
        chase(fish, 1, phase);
        fish.chase_target = {600, 300};
        fish.patience = 1;
        // The elapsed time has reached the patience, so the limit falls in this step.
        fish.chase_elapsed = 1;
        school.update_chase(0, kDt);
        // The new choice leaves out the pellet just given up. Otherwise the nearer pellet 1 would
        // win again and the koi would never get away from it.
        EXPECT_EQ(fish.chased_pellet, 2);
        EXPECT_EQ(fish.chase_elapsed, 0);
        // A koi that had already arrived has to swim again, so both starting phases end here.
        EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);

        // Out of patience again, with only the pellet it gives up on left,
        // it leaves.
        school.food.remove(1);
        fish.chase_elapsed = 1.5;
        school.update_chase(0, kDt);
        // Pellet 2 is in plain view, but it is the one being given up, and there is no other to
        // turn to.
        EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    }
}

TEST(SchoolFoodChase, ArrivedKoiFollowsAPelletThatDriftsOff) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    // The pellet is 200 points away, far more than an arrived koi accepts.
    add_pellet(school, pellet_at(1, {700, 300}));
    chase(fish, 1, ChasePhase::Arrive);
    fish.nibble_timer = 1;
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);
    // The time in the phase starts again at 0 with the change of phase.
    EXPECT_EQ(fish.phase_elapsed, 0);

    school.food.pellets[0].position = {520, 300};
    fish.chase_phase = ChasePhase::Arrive;
    // A bite would end the pellet or start a new gulp, so the mouth is kept busy to watch the
    // nibble timer alone.
    fish.gulp_animation = 0.2;  // cannot bite yet
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Arrive);
    // Just one step has been taken off: the earlier step, which left the arrival phase, did not
    // touch the timer.
    EXPECT_DOUBLE_EQ(fish.nibble_timer, 1 - kDt);
}

// --- Surface gulps.

struct SurfaceGulpCase {
    const char* name;
    // Applied to a koi that would gulp, so each case changes one condition.
    std::function<void(koi::Koi&)> edit;
    bool parade_holding;
    bool gulps;
};

TEST(SurfaceGulp, OnlyACalmSlowKoiAtTheSurfaceGulps) {
    const auto settings = test::default_settings();
    const auto& feeding = settings.koi.feeding;
    auto none = [](koi::Koi&) {};
    const SurfaceGulpCase cases[] = {
        {"gliding", none, false, true},
        {"coasting", [](koi::Koi& k) { k.swim_state = SwimState::Coast; }, false, true},
        {"hovering", [](koi::Koi& k) { k.swim_state = SwimState::Hover; }, false, true},
        {"bursting", [](koi::Koi& k) { k.swim_state = SwimState::Burst; }, false, false},
        {"pivoting", [](koi::Koi& k) { k.swim_state = SwimState::Pivot; }, false, false},
        {"chasing", [](koi::Koi& k) { k.chase_phase = ChasePhase::Approach; }, false, false},
        {"fading", [](koi::Koi& k) { k.chase_phase = ChasePhase::Fade; }, false, false},
        {"in a parade", none, true, false},
        {"at the eligible depth", [&](koi::Koi& k) { k.depth = feeding.eligible_depth; }, false, true},
        {"deep", [&](koi::Koi& k) { k.depth = feeding.eligible_depth + 0.01; }, false, false},
        {"too fast", [&](koi::Koi& k) { k.speed = k.cruise_speed * feeding.eligible_speed_fraction + 0.1; }, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = feeding_school(settings);
        auto& fish = school.core.koi[0];
        fish.swim_state = SwimState::Glide;
        fish.speed = 0.5 * fish.cruise_speed;
        // Less than one step of about 0.033 seconds, so the gulp falls due in this update.
        fish.gulp_timer = 0.02;
        c.edit(fish);
        // Copied after the edit and before the update, so that the test can make the same draw
        // itself.
        XorShift32 replay = fish.rng;
        school_feeding::update_feeding(fish, c.parade_holding, school.ripples, school.core, kDt);
        // A gulp and a refusal draw the next wait from different ranges. A refused koi gets the
        // retry delay, so the timer never stays at zero.
        const auto& next = c.gulps ? feeding.interval_seconds : feeding.retry_delay_seconds;
        EXPECT_EQ(fish.gulp_timer, replay.range(next));
        // Equal states mean that one number was drawn and no more, with or without a ripple.
        EXPECT_EQ(fish.rng.state, replay.state);
        EXPECT_EQ(live_ripples(school, RippleKind::Mouth), c.gulps ? 1u : 0u);
        EXPECT_EQ(fish.gulp_animation, c.gulps ? feeding.animation_duration_seconds : 0);
    }
}

TEST(SurfaceGulp, TimersRunDownAndNothingHappensBeforeTheGulpIsDue) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    fish.gulp_timer = 1;
    // Less than one step is left, so the animation must stop at 0 and not go below.
    fish.gulp_animation = 0.02;
    const auto state = fish.rng.state;
    school_feeding::update_feeding(fish, false, school.ripples, school.core, kDt);
    EXPECT_EQ(fish.gulp_animation, 0);
    EXPECT_DOUBLE_EQ(fish.gulp_timer, 1 - kDt);
    // No draw takes place while the timer is still running.
    EXPECT_EQ(fish.rng.state, state);
}

// With the ambient slots all taken a nibble makes no ripple, but the koi
// still gulps.
TEST(SchoolGulp, NibbleWithTheAmbientBudgetFullIsSilent) {
    auto settings = test::settings_with();
    settings.koi_life.ripples.ambient_slots = 6;
    auto school = feeding_school(settings);
    // Six ambient ripples alive already: one goose event of three, and
    // three single nibbles.
    settings.ripples.types.nibble.ripples_per_event = 1;
    // The core holds its own copy of the settings, so an edit to the local ones has no effect
    // until it is assigned.
    school.core.settings = settings;
    school.ripples.emit(settings.ripples, RippleKind::Goose, true, 50, 50, 1);
    for (int k = 0; k < 3; ++k) school.ripples.emit(settings.ripples, RippleKind::Nibble, true, 80, 80, 1);
    // Three ripples from the goose and one from each nibble fill the six slots. The rest of the
    // test means nothing unless this holds.
    ASSERT_EQ(school.ripples.live_ambient(), 6u);
    const std::size_t alive = live_ripples(school, RippleKind::Nibble);
    school.gulp(0, school_feeding::GulpRipple::Nibble, 1);
    EXPECT_EQ(live_ripples(school, RippleKind::Nibble), alive);
    // The gulp goes ahead on its own; the ripple is only its visible side effect.
    EXPECT_EQ(school.core.koi[0].gulp_animation, settings.koi.feeding.animation_duration_seconds);

    // One slot freed: the next nibble ripples.
    settings.koi_life.ripples.ambient_slots = 7;
    school.core.settings = settings;
    // Six live ripples against a limit of seven leave room for just the one that a nibble makes
    // here. The gulp still running from the call before does not hold this one back.
    school.gulp(0, school_feeding::GulpRipple::Nibble, 1);
    EXPECT_EQ(live_ripples(school, RippleKind::Nibble), alive + 1);
}

// --- Wakes.

TEST(SchoolStirPellets, SwimmingKoiPushPelletsAsideButNotTheirOwn) {
    auto school = feeding_school(test::default_settings());
    auto& fish = school.core.koi[0];
    fish.speed = fish.burst_speed;
    // The two pellets lie 5 points ahead and 5 to either side of the path, so the sideways pushes
    // must have opposite signs.
    add_pellet(school, pellet_at(1, {505, 305}));
    add_pellet(school, pellet_at(2, {505, 295}));
    school.stir_pellets(kDt);
    EXPECT_GT(school.food.pellets[0].velocity.y, 0);  // pushed off the path
    EXPECT_LT(school.food.pellets[1].velocity.y, 0);
    EXPECT_GT(school.food.pellets[0].velocity.x, 0);  // and forward

    // A koi going for pellet 1 leaves it alone.
    auto spared = feeding_school(test::default_settings());
    // A second school is used because the pellets of the first are already moving.
    spared.core.koi[0].speed = spared.core.koi[0].burst_speed;
    add_pellet(spared, pellet_at(1, {505, 305}));
    // Being the pellet's own chaser is the only difference from the setup above; otherwise a koi
    // would push its food away while swimming up to it.
    chase(spared.core.koi[0], 1);
    spared.stir_pellets(kDt);
    EXPECT_EQ(spared.food.pellets[0].velocity, (math::Vec2{0, 0}));
}

TEST(SchoolStirPellets, DeepOrSlowKoiStirNothing) {
    struct Case {
        const char* name;
        // The limit of 0.3 is itself outside: a koi at that depth stirs nothing, while one at 0.29
        // does.
        double depth;
        // The cases put the lowest stirring speed between 0.07 and 0.081 of the burst speed.
        double speed_share;  // of the burst speed
        bool stirs;
    };
    const Case cases[] = {
        {"at the surface", 0, 1, true},
        {"at the wake depth", 0.3, 1, false},
        {"just above it", 0.29, 1, true},
        {"slow", 0, 0.07, false},
        {"just fast enough", 0, 0.081, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = feeding_school(test::default_settings());
        auto& fish = school.core.koi[0];
        fish.depth = c.depth;
        fish.speed = c.speed_share * fish.burst_speed;
        add_pellet(school, pellet_at(1, {505, 305}));
        school.stir_pellets(kDt);
        // Only whether the pellet moved is compared, not how far.
        EXPECT_EQ(school.food.pellets[0].velocity != (math::Vec2{0, 0}), c.stirs);
    }
}

// --- The whole step.

// A full school fed twice: koi notice, chase and eat, the pellets go, the
// koi fill up and the pond memory is marked changed; the run replays from
// its seed to a pinned state.
TEST(SchoolFeeding, AFedSchoolEatsTheFoodAndReplays) {
    // Runs the whole story from a new school and returns a hash of the end state. The counts go
    // out through the references so that the two runs can be compared.
    auto run = [](std::uint64_t& changes, std::size_t& left, double& filled) {
        auto school = School::new_seeded(test::default_settings(), 20261217, 1920, 1080);
        school.core.koi_count = school_core::kKoiCapacity;
        school.now_ms = kNow;
        int step = 0;
        // Five seconds without food let the koi swim into a normal state first. The step number
        // lives outside the loop because the feeding part goes on counting from it.
        for (; step < 150; ++step) school.update(kDt, step * kStepSeconds);
        std::uint64_t dropped = 0;
        // The braces copy both koi, so the food lands where they were after the warm-up.
        for (const auto& fish : {school.core.koi[3], school.core.koi[17]}) {
            school.food.drop(school.core.settings.koi.food, 1920, 1080, fish.position.x, fish.position.y);
        }
        // Ids are handed out from 1 upwards, so the next one minus 1 is the number of pellets
        // dropped.
        dropped = school.food.next_id - 1;
        // Twenty seconds of feeding at 30 steps per second, with the step number running from 150
        // to 750.
        for (int k = 0; k < 30 * 20; ++k, ++step) {
            // The wall clock and the simulation time both follow the step number and no real clock
            // is read, or two runs could not match. Step 150 stands at 5000 milliseconds after the
            // start.
            school.now_ms = kNow + step * 1000.0 / 30;
            school.update(kDt, step * kStepSeconds);
        }
        changes = school.change_count;
        left = school.food.pellets.size();
        filled = 0;
        // Koi that have not eaten still have a hunger time of 0, which makes their difference
        // hugely negative, and the maximum with 0 drops them. A positive result therefore means
        // that at least one koi was fed.
        for (const auto& record : school.life) filled = std::max(filled, record.hungry_at - kNow);
        EXPECT_LT(left, dropped);
        return test::school_hash(school);
    };
    std::uint64_t changes_a = 0;
    std::uint64_t changes_b = 0;
    std::size_t left_a = 0;
    std::size_t left_b = 0;
    double filled_a = 0;
    double filled_b = 0;
    const auto a = run(changes_a, left_a, filled_a);
    // The second run happens in the same process, so state left behind outside the school by the
    // first would show up as a difference.
    const auto b = run(changes_b, left_b, filled_b);
    EXPECT_EQ(a, b);
    // Pinned to the last bit: a change that moves any number fails here.
    EXPECT_EQ(a, 0xEE24A16C33CCBA5Dull);
    EXPECT_EQ(changes_a, changes_b);
    // Two runs in which nobody eats would match just as well, so this and the next check make sure
    // that feeding took place.
    EXPECT_GT(changes_a, 0u);
    EXPECT_GT(filled_a, 0);
}

} // namespace
} // namespace pond_sim::school
