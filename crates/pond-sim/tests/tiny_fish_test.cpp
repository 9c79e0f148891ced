// The small fish in motion: startles, the user's call, schooling and
// formation, food, herding pushes, shifts, resizes and respawns.

#include "pond_sim/tiny_fish.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace pond_sim::tiny_fish {
namespace {

using pond_settings::types::Settings;
using pond_settings::types::TinyFishSchool;

// One step is a thirtieth of a second, so 30 steps make a second and 300 make ten. The step counts
// in the tests below are chosen against time limits in seconds, so a change here would shift which
// side of a limit they fall on.
constexpr double kDt = 0.03333333333333333;

// Only place and count differ between the tests' schools; the other values are fixed so that
// differences in a result come from what the test changes. The count is a double, as in the
// settings, which lets a test pass a fraction, a negative number or NaN.
TinyFishSchool school_at(double x, double y, double count) {
    TinyFishSchool placement;
    placement.x = x;
    placement.y = y;
    placement.count = count;
    placement.heading = 0.35;
    placement.spread_x = 32;
    placement.spread_y = 15;
    placement.palette = 1;
    placement.size_scale = 1;
    placement.speed_scale = 1;
    placement.swirl_direction = 1;
    return placement;
}

// The editor's settings with these schools, all of them visible.
Settings fish_settings(std::vector<TinyFishSchool> schools) {
    Settings settings = test::default_settings();
    // The size has to be read before the move in the next statement, since a moved-from vector no
    // longer has a dependable size. Tests that want hidden schools lower this number afterwards.
    settings.tiny_fish.visible_school_count = static_cast<double>(schools.size());
    settings.tiny_fish_schools = std::move(schools);
    return settings;
}

// Steps the schools with nothing around them.
void run(TinyFishSchools& schools, food::FoodSystem& food, int steps, int& step) {
    // The caller owns the step counter, so the clock carries on from one run to the next. The time
    // is a product rather than a running sum, which keeps rounding errors from piling up.
    for (int k = 0; k < steps; ++k, ++step) schools.update(food, {}, kDt, step * kDt);
}

// The full size of 4 bites is fixed while the bites left are free, so a test can offer a nearly
// eaten pellet, or one of 100 bites that outlasts many visits.
food::FoodPellet pellet(std::uint64_t id, math::Vec2 at, double bites_left) {
    food::FoodPellet p;
    p.id = id;
    p.position = at;
    p.size = 3;
    p.bites = 4;
    p.bites_left = bites_left;
    p.lifetime = 30;
    return p;
}

// The ids come in list order, so comparing them checks both which pellets are left and that the
// survivors kept their order.
std::vector<std::uint64_t> ids_of(const food::FoodSystem& food) {
    std::vector<std::uint64_t> ids;
    for (const auto& p : food.pellets) ids.push_back(p.id);
    return ids;
}

TEST(TinyFishSchools, ResetGivesBitIdenticalFishAgain) {
    const auto settings = test::default_settings();
    TinyFishSchools fresh(settings, 1280, 720);
    TinyFishSchools stepped(settings, 1280, 720);
    food::FoodSystem food;
    int step = 0;
    // The values are x, y, speed and length. A koi at speed 40 on the school's centre startles it,
    // so the stepped schools also hold flight state and random draws that the reset must undo.
    const FishThreat koi[] = {{fresh.schools[0].centre.x, fresh.schools[0].centre.y, 40, 30}};
    stepped.update(food, koi, kDt, 0);
    run(stepped, food, 60, step);
    // Without this check the comparisons after the reset could pass merely because nothing had
    // changed. It is an ASSERT, as the rest means nothing if it fails.
    ASSERT_NE(stepped.fish, fresh.fish);

    stepped.reset();
    EXPECT_EQ(stepped.fish, fresh.fish);
    EXPECT_EQ(stepped.schools, fresh.schools);
    EXPECT_EQ(stepped.rng.state, fresh.rng.state);
    EXPECT_EQ(stepped.step, 0u);
    // The neighbour lists and headings are working data of a step, yet they must return to their
    // fresh values too, or the first step after a reset could start from leftovers.
    EXPECT_EQ(stepped.neighbours, fresh.neighbours);
    EXPECT_EQ(stepped.neighbour_count, fresh.neighbour_count);
    EXPECT_EQ(stepped.heading_x, fresh.heading_x);
}

TEST(TinyFishSchools, SpawnsTheWholePartOfEachCount) {
    // Fractions are cut off, not rounded, so 2.9 gives 2 fish and 0.99 none. Negative numbers and
    // NaN give 0, and 1e300 gives the limit. Converting a NaN or an out-of-range double to an
    // integer is undefined in C++, so the range has to be settled before the conversion.
    const std::pair<double, std::size_t> cases[] = {
        {2.9, 2}, {-1, 0}, {0.99, 0}, {3, 3}, {NAN, 0}, {-1e300, 0}, {1e300, kMaxFish},
    };
    for (const auto& [count, fish] : cases) {
        TinyFishSchools schools(fish_settings({school_at(240, 135, count)}), 480, 270);
        EXPECT_EQ(schools.schools[0].fish_count, fish) << count;
        EXPECT_EQ(schools.fish.size(), fish) << count;
    }
}

// The pond holds 32,767 small fish at most: settings asking for more spawn
// no more, and every school steps and schools over exactly its own fish
// (the sanitizer build checks that nothing reads past a list).
TEST(TinyFishSchools, MoreThanTheLimitSpawnsNoMoreAndStaysInsideTheLists) {
    std::vector<TinyFishSchool> many;
    // The schools stand in a grid of 20 columns, from (10, 10) to (447, 250), all inside the pond.
    // Together they ask for 170 × 200 = 34,000 fish, more than the limit.
    for (int i = 0; i < 170; ++i) many.push_back(school_at(10 + 23.0 * (i % 20), 10 + 30.0 * (i / 20), 200));
    auto settings = fish_settings(many);
    TinyFishSchools schools(settings, 480, 270);
    ASSERT_EQ(schools.fish.size(), kMaxFish);
    // The first 163 schools take 163 × 200 = 32,600 fish, which leaves 32,767 − 32,600 = 167 for
    // the next one and none for those after it.
    EXPECT_EQ(schools.schools[163].fish_count, 167u);
    EXPECT_EQ(schools.schools[164].fish_count, 0u);
    // An empty school at the end starts one past the last fish. Its range is valid for a loop,
    // which runs zero times, but its first index must not be read.
    EXPECT_EQ(schools.schools[169].first_fish, kMaxFish);

    // Every school wakes, so every fish gathers neighbours.
    schools.config.flee.reaction_radius = 1000;
    // The pond's diagonal is about 551 points, so a reaction radius of 1000 reaches every school
    // from the middle.
    schools.flee_from(240, 135);
    food::FoodSystem food;
    food.pellets.push_back(pellet(1, {470, 260}, 4));
    int step = 0;
    run(schools, food, 3, step);
    for (const auto& school : schools.schools) {
        for (std::size_t f = school.first_fish; f < school.first_fish + school.fish_count; ++f) {
            ASSERT_LE(schools.neighbour_count[f], kNeighbours);
            for (std::size_t k = 0; k < schools.neighbour_count[f]; ++k) {
                // The neighbours lie in one flat list with kNeighbours places per fish, of which
                // only the first neighbour_count[f] are in use. The entries index the whole fish
                // list, not the school, so each must fall in the school's own range and must not
                // be the fish itself.
                const std::size_t j = schools.neighbours[f * kNeighbours + k];
                ASSERT_GE(j, school.first_fish);
                ASSERT_LT(j, school.first_fish + school.fish_count);
                ASSERT_NE(j, f);
            }
        }
    }
    // The last fish must have gathered some neighbours; with empty lists the loop above would pass
    // without testing the end of the arrays.
    EXPECT_GT(schools.neighbour_count[kMaxFish - 1], 0u);

    // A respawn holds the same limit.
    many.push_back(school_at(100, 100, 500));
    schools.refresh_config(fish_settings(many));
    EXPECT_EQ(schools.fish.size(), kMaxFish);
    run(schools, food, 1, step);
}

struct ThreatCase {
    double speed;
    bool startles;
};

TEST(TinyFishSchools, OnlyAKoiAtTwentyFivePointsPerSecondStartlesFish) {
    auto settings = fish_settings({school_at(240, 135, 24)});
    // With no random part, a fish's delay is exactly its distance divided by the propagation
    // speed, so the checks below can compare with equality.
    settings.tiny_fish.flee.random_delay = 0;
    settings.tiny_fish.flee.propagation_speed = 180;
    for (const ThreatCase c : {ThreatCase{24.9, false}, ThreatCase{25, true}}) {
        TinyFishSchools schools(settings, 480, 270);
        food::FoodSystem food;
        // A koi of length 20 at the school's edge: it reaches 30 points.
        const math::Vec2 koi{schools.schools[0].centre.x + 20, schools.schools[0].centre.y};
        const FishThreat threats[] = {{koi.x, koi.y, c.speed, 20}};
        schools.update(food, threats, kDt, kDt);

        EXPECT_EQ(schools.schools[0].active, c.startles) << c.speed;
        std::vector<std::pair<double, double>> delays; // (distance, delay) of the startled fish
        for (const auto& fish : schools.fish) {
            // The distance is taken from prev_pos, where the fish was before this step moved it,
            // because the startle was judged from there. Using pos would give slightly different
            // delays and break the exact comparison.
            const double d = math::length(fish.prev_pos.x - koi.x, fish.prev_pos.y - koi.y);
            if (!c.startles || d > 30) {
                EXPECT_EQ(fish.flee_delay, -1) << c.speed;
                EXPECT_EQ(fish.flee_left, 0) << c.speed;
                EXPECT_EQ(fish.startle_cooldown, 0) << c.speed;
                continue;
            }
            EXPECT_EQ(fish.flee_source, koi);
            // The cooldown outlasts the flight by one second. The equality holds after the update,
            // so the cooldown is not counted down in the step that sets it, unlike the delay.
            EXPECT_EQ(fish.startle_cooldown, fish.flee_duration + 1);
            EXPECT_GE(fish.flee_duration, 1.45);
            EXPECT_LE(fish.flee_speed, 64);
            // At 180 points per second a step covers 6 points. A fish 12 points away has a delay
            // of 0.0667 s and still 0.0333 s to wait after this step, while one within 6 points is
            // already fleeing.
            if (d / 180 > kDt) {
                // Waiting: its delay is distance ÷ propagation speed, one
                // step of it already gone.
                EXPECT_EQ(fish.flee_delay, d / 180 - kDt);
                delays.push_back({d, fish.flee_delay});
            } else {
                EXPECT_EQ(fish.flee_delay, -1);
                EXPECT_GT(fish.flee_left, 0);
                // A fish that has started to flee is entered as −1, below any waiting time, so it
                // fits into the order checked at the end: sorted by distance, the delays may never
                // fall.
                delays.push_back({d, -1});
            }
        }
        if (!c.startles) continue;
        ASSERT_GE(delays.size(), 3u);
        std::sort(delays.begin(), delays.end());
        for (std::size_t i = 1; i < delays.size(); ++i) EXPECT_LE(delays[i - 1].second, delays[i].second);
    }
}

TEST(TinyFishSchools, StartleWakesNearSchoolsAndSparesBusyFish) {
    TinyFishSchools schools(fish_settings({school_at(240, 135, 12)}), 480, 270);
    auto& school = schools.schools[0];
    const math::Vec2 c = school.centre;
    // A resting school is woken when the source lies within its outer radius plus the startle's
    // radius, here 10. The calls on either side of this distance, 0.001 apart from it, pin the
    // limit.
    const double beyond = school.outer_radius + 10;

    schools.startle(0, c.x + beyond + 0.001, c.y, 10, std::nullopt);
    EXPECT_FALSE(school.active);
    schools.startle(5, c.x, c.y, 10, std::nullopt); // no such school
    EXPECT_FALSE(school.active);

    auto& busy = schools.fish[0];
    busy.target_pellet = 4;
    schools.fish[1].startle_cooldown = 0.5;
    // The source is near enough to wake the school but not to reach a fish, which is why every
    // flee delay is still −1 further down.
    schools.startle(0, c.x + beyond - 0.001, c.y, 10, std::nullopt);
    EXPECT_TRUE(school.active);
    EXPECT_TRUE(school.regroup);

    // An active school beyond the active reach is left alone.
    school.calm_time = 2;
    // The last argument limits how far an already active school can be from the source. The centre
    // is 50 points away, so 49.9 leaves the school alone and 50.001 reaches it, which shows in the
    // calm time going back to 0.
    schools.startle(0, c.x + 50, c.y, 100, 49.9);
    EXPECT_EQ(school.calm_time, 2);
    for (const auto& fish : schools.fish) EXPECT_EQ(fish.flee_delay, -1);
    schools.startle(0, c.x + 50, c.y, 100, 50.001);
    EXPECT_EQ(school.calm_time, 0);
    // Every free fish flees; one going for a pellet and one still wary do not.
    EXPECT_EQ(busy.flee_delay, -1);
    EXPECT_EQ(busy.target_pellet, 4);
    EXPECT_EQ(schools.fish[1].flee_delay, -1);
    EXPECT_EQ(schools.fish[1].startle_cooldown, 0.5);
    for (std::size_t f = 2; f < schools.fish.size(); ++f) EXPECT_GE(schools.fish[f].flee_delay, 0) << f;
}

// A startle that cannot spread (speed 0) reaches only a fish right at its
// source; the others are not left waiting for ever to flee.
TEST(TinyFishSchools, AStartleThatCannotSpreadReachesOnlyTheFishAtItsSource) {
    auto settings = fish_settings({school_at(240, 135, 12)});
    settings.tiny_fish.flee.propagation_speed = 0;
    settings.tiny_fish.flee.reaction_radius = 150;
    TinyFishSchools schools(settings, 480, 270);
    const math::Vec2 source = schools.fish[0].pos;

    // The radius of 150 takes in more than the one fish, so only the speed of 0 can hold the
    // others back. A plain distance ÷ speed would give them an infinite wait and fish 0 the
    // undefined 0 ÷ 0, so this case needs a rule of its own.
    schools.flee_from(source.x, source.y);
    EXPECT_GE(schools.fish[0].flee_delay, 0);
    EXPECT_LE(schools.fish[0].flee_delay, settings.tiny_fish.flee.random_delay);
    for (std::size_t f = 1; f < schools.fish.size(); ++f) EXPECT_EQ(schools.fish[f].flee_delay, -1) << f;

    food::FoodSystem food;
    int step = 0;
    run(schools, food, 300, step);
    for (const auto& fish : schools.fish) {
        EXPECT_EQ(fish.flee_delay, -1);
        EXPECT_TRUE(std::isfinite(fish.pos.x) && std::isfinite(fish.pos.y));
    }
    // A koi's startle reaches the fish at its source too, and only it.
    const math::Vec2 again = schools.fish[5].pos;
    // A startle passes over a fish whose cooldown is still running, so it is cleared here. The
    // radius of 1000 covers the whole pond and again leaves the speed as the only limit.
    schools.fish[5].startle_cooldown = 0;
    schools.startle(0, again.x, again.y, 1000, std::nullopt);
    for (std::size_t f = 0; f < schools.fish.size(); ++f)
        EXPECT_EQ(schools.fish[f].flee_delay >= 0, f == 5 && schools.fish[f].flee_left <= 0) << f;
}

TEST(TinyFishSchools, CallScaresEveryNearFishWhateverItDoes) {
    auto settings = fish_settings({school_at(100, 100, 10), school_at(400, 200, 10), school_at(100, 100, 10)});
    // Schools 0 and 2 share one place, but only the first two are visible, so the call at (100,
    // 100) must tell them apart by visibility alone. School 1 is about 316 points away, beyond the
    // radius of 150.
    settings.tiny_fish.visible_school_count = 2;
    settings.tiny_fish.flee.reaction_radius = 150;
    TinyFishSchools schools(settings, 480, 270);
    auto& eater = schools.fish[3];
    eater.target_pellet = 9;
    eater.startle_cooldown = 1.25;
    const auto hidden = std::vector<SchoolFish>(schools.fish.begin() + 20, schools.fish.end());

    schools.flee_from(100, 100);
    EXPECT_TRUE(schools.schools[0].active);
    EXPECT_TRUE(schools.schools[0].regroup);
    EXPECT_FALSE(schools.schools[1].active); // out of reach
    EXPECT_FALSE(schools.schools[2].active); // not visible
    EXPECT_EQ(std::vector<SchoolFish>(schools.fish.begin() + 20, schools.fish.end()), hidden);
    // Unlike a startle, the call makes a fish drop its pellet and flee even during its cooldown.
    // The cooldown itself keeps its value.
    EXPECT_EQ(eater.target_pellet, -1);
    EXPECT_EQ(eater.startle_cooldown, 1.25);
    EXPECT_EQ(eater.flee_source, (math::Vec2{100, 100}));
    for (std::size_t f = 0; f < 10; ++f) EXPECT_GE(schools.fish[f].flee_delay, 0) << f;
    for (std::size_t f = 10; f < 20; ++f) EXPECT_EQ(schools.fish[f].flee_delay, -1) << f;
}

TEST(TinyFishSchools, OnlyTheVisibleSchoolsMove) {
    auto settings = fish_settings({school_at(100, 80, 12), school_at(240, 135, 12), school_at(380, 200, 12)});
    // The whole part counts, so 1.9 shows one school. The second gets a fast koi on its centre and
    // the third a call on its place, yet their fish must stay equal in every field.
    settings.tiny_fish.visible_school_count = 1.9;
    TinyFishSchools schools(settings, 480, 270);
    const auto spawned = schools.fish;
    food::FoodSystem food;
    const FishThreat koi[] = {{schools.schools[1].centre.x, schools.schools[1].centre.y, 60, 40}};
    for (int step = 0; step < 30; ++step) schools.update(food, koi, kDt, step * kDt);
    schools.flee_from(380, 200);

    for (std::size_t f = 0; f < 12; ++f) EXPECT_NE(schools.fish[f].pos, spawned[f].pos) << f;
    for (std::size_t f = 12; f < 36; ++f) EXPECT_EQ(schools.fish[f], spawned[f]) << f;
    EXPECT_FALSE(schools.schools[1].active);
    EXPECT_FALSE(schools.schools[2].active);
}

TEST(TinyFishSchools, ACalmSchoolFallsBackIntoFormationAfterThreeAndAHalfSeconds) {
    TinyFishSchools schools(fish_settings({school_at(240, 135, 16)}), 480, 270);
    auto& school = schools.schools[0];
    school.active = true;
    school.regroup = true;
    food::FoodSystem food;
    int step = 0;
    // Three and a half seconds are 105 steps, so after 104 the calm time is about 3.467 s and the
    // school is still awake. The added-up time may fall a hair short of the limit at step 105,
    // hence the allowance of one step more.
    run(schools, food, 104, step);
    EXPECT_TRUE(school.active);
    EXPECT_NEAR(school.calm_time, 104 * kDt, 1e-9);
    int more = 0;
    while (school.active && more < 3) {
        run(schools, food, 1, step);
        ++more;
    }
    ASSERT_FALSE(school.active);
    EXPECT_LE(104 + more, 106);
    EXPECT_EQ(school.calm_time, 0);

    // The formation picks up from where the fish were: its centre is their
    // mean, and each fish's slot points at where it is now.
    math::Vec2 sum;
    for (const auto& fish : schools.fish) {
        // The centre is the mean of the places before the closing step's move, so the sum uses
        // prev_pos; the slot angles below are checked against pos.
        sum.x += fish.prev_pos.x;
        sum.y += fish.prev_pos.y;
    }
    EXPECT_DOUBLE_EQ(school.centre.x, sum.x / 16);
    EXPECT_DOUBLE_EQ(school.centre.y, sum.y / 16);
    for (const auto& fish : schools.fish) {
        EXPECT_DOUBLE_EQ(fish.slot_angle, std::atan2(fish.pos.y - school.centre.y, fish.pos.x - school.centre.x));
    }
    EXPECT_LE(math::length(school.velocity.x, school.velocity.y), 0.38 * school.mean_cruise + 1e-12);
}

TEST(TinyFishSchools, AFishWaitingToFleeKeepsItsSchoolAwake) {
    TinyFishSchools schools(fish_settings({school_at(240, 135, 4)}), 480, 270);
    schools.schools[0].active = true;
    // The run lasts 5 s, longer than the 3.5 s a calm school needs, while the delay of 200 s
    // cannot run out. The waiting fish alone must hold the calm time at 0.
    schools.fish[0].flee_delay = 200;
    food::FoodSystem food;
    int step = 0;
    run(schools, food, 150, step);
    EXPECT_TRUE(schools.schools[0].active);
    EXPECT_EQ(schools.schools[0].calm_time, 0);
}

struct BiteCase {
    const char* name;
    double extra; // bites left beyond one bite
    bool removed;
};

TEST(TinyFishSchools, ABiteOfThePelletsLastBitesRemovesIt) {
    // A remainder of 0.0005 bites counts as eaten, so no pellet lingers with a crumb that rounding
    // left behind, while half a bite stays in the pond.
    const BiteCase cases[] = {
        {"exactly one bite left", 0, true},
        {"a crumb over one bite", 0.0005, true},
        {"more than one bite", 0.5, false},
    };
    for (const auto& c : cases) {
        auto settings = fish_settings({school_at(240, 135, 1)});
        const double bite = settings.koi.food.tiny_fish_bite;
        TinyFishSchools schools(settings, 480, 270);
        auto& fish = schools.fish[0];
        fish.target_pellet = 2;
        food::FoodSystem food;
        // The target lies exactly on the fish, so the bite falls in the very first step. The
        // pellets on either side in the list show that only the bitten one goes and that the
        // others keep their order.
        food.pellets = {pellet(1, {50, 50}, 4), pellet(2, fish.pos, bite + c.extra), pellet(3, {400, 50}, 4)};
        // The place is copied before the update because the fish is held by reference and moves in
        // the same step.
        const math::Vec2 bitten = fish.pos;
        schools.update(food, {}, kDt, kDt);

        EXPECT_TRUE(schools.schools[0].active) << c.name;
        EXPECT_EQ(ids_of(food), c.removed ? (std::vector<std::uint64_t>{1, 3}) : (std::vector<std::uint64_t>{1, 2, 3}))
            << c.name;
        if (!c.removed) {
            EXPECT_NEAR(food.pellets[1].bites_left, c.extra, 1e-12) << c.name;
        }
        // The fish darts off from where the pellet was.
        EXPECT_EQ(fish.target_pellet, -1) << c.name;
        EXPECT_EQ(fish.flee_source, bitten) << c.name;
        // The dart lasts between 0.5 and 1 s, and one step of it has already passed. The 1e-12
        // leaves room for rounding in the subtraction.
        EXPECT_GT(fish.flee_left, 0.5 - kDt - 1e-12) << c.name;
        EXPECT_LE(fish.flee_left, 1 - kDt) << c.name;
        EXPECT_GE(fish.food_timer, 2.5) << c.name;
        EXPECT_LT(fish.food_timer, 6) << c.name;
    }
}

TEST(TinyFishSchools, AFishWhosePelletIsGoneWaitsBeforeLookingAgain) {
    TinyFishSchools schools(fish_settings({school_at(240, 135, 1)}), 480, 270);
    schools.schools[0].active = true;
    auto& fish = schools.fish[0];
    fish.target_pellet = 7;
    food::FoodSystem food;
    // The food list is empty, so pellet 7 cannot be found. The fish gives up its target and waits
    // 1.5 to 4 s, while a bite is followed by 2.5 to 6 s.
    schools.update(food, {}, kDt, kDt);
    EXPECT_EQ(fish.target_pellet, -1);
    EXPECT_GE(fish.food_timer, 1.5);
    EXPECT_LT(fish.food_timer, 4);
    EXPECT_EQ(schools.schools[0].calm_time, 0); // it had a target this step
}

TEST(TinyFishSchools, FoodNearTheSchoolWakesItAndDrawsFishIn) {
    auto settings = fish_settings({school_at(240, 135, 12)});
    // A chance of 1 takes luck out of whether a fish goes for the food.
    settings.koi.food.tiny_fish_steal_chance = 1;
    TinyFishSchools schools(settings, 480, 270);
    const math::Vec2 c = schools.schools[0].centre;
    // The distance is measured to the school's edge: the steal radius is added to the outer
    // radius. A pellet 0.01 beyond that must not wake the school.
    const double reach = settings.koi.food.tiny_fish_steal_radius + schools.schools[0].outer_radius;
    food::FoodSystem food;
    food.pellets = {pellet(1, {c.x + reach + 0.01, c.y}, 100)};
    int step = 0;
    run(schools, food, 1, step);
    EXPECT_FALSE(schools.schools[0].active);
    EXPECT_FALSE(schools.schools[0].food_near);

    food.pellets[0].position = {c.x + 40, c.y};
    run(schools, food, 60, step);
    EXPECT_TRUE(schools.schools[0].active);
    EXPECT_TRUE(schools.schools[0].food_near);
    // Either sign will do. A fish that has bitten drops its target, so missing bites show a visit
    // that is over, and a target of 1 shows one under way.
    const bool someone_went = food.pellets[0].bites_left < 100 ||
                              std::any_of(schools.fish.begin(), schools.fish.end(),
                                          [](const SchoolFish& f) { return f.target_pellet == 1; });
    EXPECT_TRUE(someone_went);
}

TEST(TinyFishSchools, NudgeNeverPushesASchoolOutAtAnEdgeItHugs) {
    TinyFishSchools schools(fish_settings({school_at(470, 135, 8)}), 480, 270);
    const auto before = schools.fish;
    const math::Vec2 c = schools.schools[0].centre;
    // The test depends on the school being within its outer radius plus 24 points of the right
    // edge, so this is made sure of first.
    ASSERT_GT(c.x, 480 - (schools.schools[0].outer_radius + 24));

    // Pushed from the left: toward the right edge it already hugs.
    EXPECT_FALSE(schools.nudge(0, c.x - 30, c.y, 5));
    EXPECT_EQ(schools.fish, before);
    EXPECT_EQ(schools.schools[0].centre, c);
    // Refused too: no such school, no strength, a point on the centre.
    EXPECT_FALSE(schools.nudge(1, c.x + 30, c.y, 5));
    EXPECT_FALSE(schools.nudge(0, c.x + 30, c.y, 0));
    // A point 0.0005 from the centre gives no usable direction to push in, so the nudge is refused
    // rather than dividing by a length near zero.
    EXPECT_FALSE(schools.nudge(0, c.x + 0.0005, c.y, 5));
    EXPECT_EQ(schools.fish, before);

    // Pushed from the right: toward the middle.
    EXPECT_TRUE(schools.nudge(0, c.x + 30, c.y, 5));
    EXPECT_EQ(schools.schools[0].centre, (math::Vec2{c.x - 5, c.y}));
    for (std::size_t f = 0; f < before.size(); ++f) {
        EXPECT_EQ(schools.fish[f].pos, (math::Vec2{before[f].pos.x - 5, before[f].pos.y})) << f;
        // The previous place moves by the same 5 points as the current one, so the fish's own
        // movement over the step, the difference of the two, is unchanged.
        EXPECT_EQ(schools.fish[f].prev_pos, (math::Vec2{before[f].prev_pos.x - 5, before[f].prev_pos.y})) << f;
    }
}

TEST(TinyFishSchools, ShiftMovesOneSchoolAndItsFish) {
    TinyFishSchools schools(fish_settings({school_at(100, 100, 5), school_at(300, 200, 5)}), 480, 270);
    const auto before = schools.fish;
    const math::Vec2 c = schools.schools[1].centre;
    // A shift of 600 carries the school out of the 480-point pond and is applied in full: unlike a
    // nudge, a shift does not look at the edges. The next call names a school that does not exist
    // and must change nothing.
    schools.shift(1, 600, -3);
    schools.shift(7, 1, 1);
    EXPECT_EQ(schools.schools[1].centre, (math::Vec2{c.x + 600, c.y - 3}));
    for (std::size_t f = 0; f < 5; ++f) EXPECT_EQ(schools.fish[f], before[f]);
    for (std::size_t f = 5; f < 10; ++f) {
        EXPECT_EQ(schools.fish[f].pos, (math::Vec2{before[f].pos.x + 600, before[f].pos.y - 3}));
        EXPECT_EQ(schools.fish[f].prev_pos, (math::Vec2{before[f].prev_pos.x + 600, before[f].prev_pos.y - 3}));
    }
}

TEST(TinyFishSchools, RescaleScalesPlacesButNotSpeedsOrSizes) {
    TinyFishSchools schools(fish_settings({school_at(100, 100, 5)}), 480, 270);
    // The flee source is a place in the pond and has to scale with the fish, or a fleeing fish
    // would turn away from the wrong point. Here (10, 20) becomes (20, 10). Factors that are
    // powers of two keep the products exact.
    schools.fish[2].flee_source = {10, 20};
    const auto before = schools.fish;
    const auto school = schools.schools[0];
    schools.rescale(2, 0.5);
    EXPECT_EQ(schools.width, 960);
    EXPECT_EQ(schools.height, 135);
    EXPECT_EQ(schools.schools[0].centre, (math::Vec2{school.centre.x * 2, school.centre.y * 0.5}));
    EXPECT_EQ(schools.schools[0].radius, school.radius);
    EXPECT_EQ(schools.fish[2].flee_source, (math::Vec2{20, 10}));
    for (std::size_t f = 0; f < 5; ++f) {
        EXPECT_EQ(schools.fish[f].pos, (math::Vec2{before[f].pos.x * 2, before[f].pos.y * 0.5}));
        EXPECT_EQ(schools.fish[f].prev_pos, (math::Vec2{before[f].prev_pos.x * 2, before[f].prev_pos.y * 0.5}));
        EXPECT_EQ(schools.fish[f].vel, before[f].vel);
        EXPECT_EQ(schools.fish[f].length, before[f].length);
    }
}

TEST(TinyFishSchools, RespawnCarriesTheMotionOfMatchingSchoolsAndFishOver) {
    auto settings = fish_settings({school_at(100, 100, 6), school_at(300, 200, 6)});
    TinyFishSchools schools(settings, 480, 270);
    food::FoodSystem food;
    // The call and the 20 steps give the first school flight values unlike those of a fresh spawn,
    // so the carry-over has something to show.
    schools.flee_from(100, 100);
    int step = 0;
    run(schools, food, 20, step);
    const auto old_fish = schools.fish;
    const auto old_schools = schools.schools;

    settings.tiny_fish_schools[0].count = 8;
    settings.tiny_fish_schools[0].size_scale = 2;
    settings.tiny_fish_schools[1].count = 3;
    settings.tiny_fish_schools.push_back(school_at(200, 50, 2));
    schools.refresh_config(settings);
    // Freshly built from the same settings, this is the yardstick for whatever a respawn must take
    // from the new settings instead of the old fish.
    const TinyFishSchools spawned(settings, 480, 270);

    ASSERT_EQ(schools.fish.size(), 13u);
    EXPECT_EQ(schools.step, 0u);
    EXPECT_EQ(schools.rng.state, spawned.rng.state);
    for (std::size_t s = 0; s < 2; ++s) {
        const auto& school = schools.schools[s];
        EXPECT_EQ(school.active, old_schools[s].active);
        EXPECT_EQ(school.centre, old_schools[s].centre);
        EXPECT_EQ(school.velocity, old_schools[s].velocity);
        EXPECT_EQ(school.heading, old_schools[s].heading);
        EXPECT_EQ(school.calm_time, old_schools[s].calm_time);
        EXPECT_TRUE(school.regroup);
        EXPECT_EQ(school.radius, spawned.schools[s].radius);
    }
    EXPECT_EQ(schools.schools[2], spawned.schools[2]);

    // Each pair is the new index and the old one. School 0 grows from 6 to 8 fish, so school 1 now
    // starts at 8 instead of 6: its third fish moves from 8 to 10. Fish are matched by school and
    // place within it, not by their index in the whole list.
    const std::pair<std::size_t, std::size_t> kept[] = {{0, 0}, {5, 5}, {8, 6}, {10, 8}};
    for (const auto& [now, was] : kept) {
        const auto& fish = schools.fish[now];
        const auto& old = old_fish[was];
        EXPECT_EQ(fish.pos, old.pos) << now;
        // The previous place is set to the old current one, so the fish does not appear to jump in
        // the moment of the respawn.
        EXPECT_EQ(fish.prev_pos, old.pos) << now;
        EXPECT_EQ(fish.vel, old.vel) << now;
        EXPECT_EQ(fish.prev_vel, old.vel) << now;
        EXPECT_EQ(fish.prev_tail_phase, old.tail_phase) << now;
        EXPECT_EQ(fish.own_phase, old.own_phase) << now;
        EXPECT_EQ(fish.flee_delay, old.flee_delay) << now;
        EXPECT_EQ(fish.flee_left, old.flee_left) << now;
        EXPECT_EQ(fish.flee_source, old.flee_source) << now;
        EXPECT_EQ(fish.startle_cooldown, old.startle_cooldown) << now;
        EXPECT_EQ(fish.slot_angle, old.slot_angle) << now;
        EXPECT_EQ(fish.orbit_angle, old.orbit_angle) << now;
        // Spawn-time values are the new ones.
        EXPECT_EQ(fish.length, spawned.fish[now].length) << now;
        EXPECT_EQ(fish.slot_radius, spawned.fish[now].slot_radius) << now;
        EXPECT_EQ(fish.orbit_spin, spawned.fish[now].orbit_spin) << now;
    }
    // Fish beyond the old count start in their new slots.
    EXPECT_EQ(schools.fish[6], spawned.fish[6]);
    EXPECT_EQ(schools.fish[7], spawned.fish[7]);
    EXPECT_EQ(schools.fish[11], spawned.fish[11]);
}

TEST(TinyFishSchools, LiveSettingsReachEveryExistingSchoolWithoutARespawn) {
    auto settings = fish_settings({school_at(100, 100, 6), school_at(300, 200, 6)});
    TinyFishSchools schools(settings, 480, 270);
    const auto fish = schools.fish;
    settings.tiny_fish_schools[0].heading = 2;
    settings.tiny_fish_schools[0].count = 30;
    // The list now has one placement for two living schools. The second keeps the placement it
    // had, and a new count of 30 adds no fish, as only a respawn changes how many there are.
    settings.tiny_fish_schools.resize(1);
    settings.tiny_fish.maximum_turn_rate = 9;
    settings.koi.food.tiny_fish_bite = 2;
    schools.set_settings(settings);

    EXPECT_EQ(schools.fish, fish);
    EXPECT_EQ(schools.schools.size(), 2u);
    EXPECT_EQ(schools.schools[0].placement, settings.tiny_fish_schools[0]);
    EXPECT_EQ(schools.schools[0].fish_count, 6u);
    EXPECT_EQ(schools.schools[1].placement.x, 300);
    EXPECT_EQ(schools.config.maximum_turn_rate, 9);
    EXPECT_EQ(schools.food.tiny_fish_bite, 2);
    EXPECT_EQ(schools.placements.size(), 1u);
}

TEST(TinyFishSchools, FormationKeepsFishInsideThePond) {
    // The centres are asked for 2 points from opposite corners with a spread of 32 by 15, so slots
    // left to themselves would lie outside the pond. The check runs after every step, as a fish
    // could stray and return before the end.
    auto settings = fish_settings({school_at(2, 2, 20), school_at(478, 268, 20)});
    TinyFishSchools schools(settings, 480, 270);
    food::FoodSystem food;
    int step = 0;
    for (int k = 0; k < 300; ++k) {
        run(schools, food, 1, step);
        for (const auto& fish : schools.fish) {
            ASSERT_GE(fish.pos.x, 0);
            ASSERT_LE(fish.pos.x, 480);
            ASSERT_GE(fish.pos.y, 0);
            ASSERT_LE(fish.pos.y, 270);
        }
    }
    for (const auto& school : schools.schools) EXPECT_GE(school.heading, -std::numbers::pi);
}

} // namespace
} // namespace pond_sim::tiny_fish
