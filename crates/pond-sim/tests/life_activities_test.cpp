// The pure parts of a koi's choice of activity: the nearest pad, patch and
// school, the appetite, the favourites' factor, the scores, the limits and
// the chance to commit.

#include "pond_sim/life_activities.hpp"

#include "pond_sim/life_world.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

namespace pond_sim::life_activities {
namespace {

using life_interests::Interest;

// Works out what a koi may do next by calling plain functions on worlds, settings and koi records
// built by hand, with no simulation step in between. The early tests cover the parts (distances,
// appetite, the favourites' factor), and the score table then combines them in full products such
// as 0.65 × 0.875 × 3. Scores are checked against a baseline world that each row changes in one
// place, and the last tests cover how many koi an activity admits and how likely a koi is to
// commit. Each case builds its own inputs, so the order of rows carries no meaning.
constexpr double kHour = 3'600'000.0;

// Each call gives a separate world, so a test can fill in the lists it needs without touching
// another's. The empty-list test relies on this world having no pads, patches or schools.
life_world::PondWorld empty_world() { return life_world::PondWorld::default_(); }

// Fields that are not passed keep their defaults. In this file kind 0 is the ball and kind 2 the
// frog, and `in_water` is what makes a frog count as busy.
life_visitors::VisitorSense sense_of(std::uint8_t kind, std::int64_t id, math::Vec2 position, bool in_water = false) {
    life_visitors::VisitorSense sense;
    sense.kind = kind;
    sense.id = id;
    sense.position = position;
    sense.in_water = in_water;
    return sense;
}

// No candidate gives an empty result, not an index with a huge distance, so a caller has to test
// the result before reading its distance.
TEST(Nearest, EmptyListsGiveNone) {
    const auto world = empty_world();
    EXPECT_FALSE(nearest_pad({0, 0}, world));
    EXPECT_FALSE(nearest_patch({0, 0}, world));
    EXPECT_FALSE(nearest_school({0, 0}, world));
}

// The first of equal distances wins; a patch is measured to its edge, 0
// from inside it; pads and schools to their centres.
TEST(Nearest, TakesTheFirstOfTheSmallestDistance) {
    auto world = empty_world();
    // Pads 1, 2 and 3 all have their centres 50 away, so the first of them wins. Pad 3 has the
    // larger radii and would win at 41 if pads were measured to the edge.
    world.pads = {{0, 100, 0, 30, 20}, {1, 0, 50, 5, 5}, {2, -50, 0, 1, 1}, {3, 0, -50, 9, 9}};
    // From the origin the edges are 100 − 60 = 40, 90 − 50 = 40 and 10 − 4 = 6 away. From (12, 1)
    // the centre of patch 2 is about 2.24 away, inside its radius of 4, and the distance is held
    // at 0 instead of going negative.
    world.patches = {{0, 100, 0, 60}, {1, 0, 90, 50}, {2, 10, 0, 4}};
    world.schools = {{0, {300, 0}, {}, 8, false}, {1, {0, 40}, {}, 8, false}, {2, {-40, 0}, {}, 8, true}};

    EXPECT_EQ(nearest_pad({0, 0}, world), (Nearest{1, 50}));
    EXPECT_EQ(nearest_patch({0, 0}, world), (Nearest{2, 6}));
    EXPECT_EQ(nearest_patch({12, 1}, world), (Nearest{2, 0}));
    EXPECT_EQ(nearest_school({0, 0}, world), (Nearest{1, 40}));
    EXPECT_EQ(nearest_school({-20, 30}, world), (Nearest{1, 20 * std::sqrt(1.25)}));
}

TEST(Nearest, MeasuresHugeDistancesWithoutOverflow) {
    auto world = empty_world();
    // Squaring 3e200 overflows to infinity and squaring 3e-200 underflows to 0, so a plain root of
    // summed squares fails at both ends. The 3-4-5 triangle makes the right answers easy to see.
    world.pads = {{0, 3e200, 4e200, 1, 1}};
    world.schools = {{0, {3e-200, 4e-200}, {}, 8, false}};
    EXPECT_DOUBLE_EQ(nearest_pad({0, 0}, world)->distance, 5e200);
    EXPECT_DOUBLE_EQ(nearest_school({0, 0}, world)->distance, 5e-200);
}

// `left` is turned into a `hungry_at` time by the loop: a negative share means that time has
// already passed, and a share over 1 lies further ahead than one whole fill.
struct AppetiteCase {
    const char* name;
    bool enabled;
    double hours;
    double left;  // share of the fill time to `hungry_at`
    double appetite;
};

TEST(AppetiteAt, FullFromNinetyPercentHungryFromFiftyFive) {
    // The first three rows have a whole fill time left, which would normally mean no appetite, yet
    // expect 1 because hunger is off or has no usable duration. Midway, 0.725 lies halfway between
    // 0.55 and 0.9: (0.9 − 0.725) / 0.35 = 0.5.
    const AppetiteCase cases[] = {
        {"hunger off", false, 6, 1.0, 1.0},
        {"no fill time", true, 0, 1.0, 1.0},
        {"negative fill time", true, -2, 1.0, 1.0},
        {"hungry long ago", true, 6, -3.0, 1.0},
        {"55 % left", true, 6, 0.55, 1.0},
        {"midway", true, 6, 0.725, 0.5},
        {"90 % left", true, 6, 0.9, 0.0},
        {"more than full", true, 6, 1.4, 0.0},
    };
    for (const auto& c : cases) {
        pond_settings::types::KoiLifeHunger hunger = test::default_settings().koi_life.hunger;
        hunger.enabled = c.enabled;
        hunger.hours_until_hungry = c.hours;
        // Times are in milliseconds. The shares of six hours used here are whole numbers of them,
        // for example 0.725 × 21,600,000 = 15,660,000, so adding them to so large a time loses no
        // precision. A share that is not whole could miss the 1e-12 tolerance.
        const double now = 1.7e12;
        // With zero or negative hours an hour is used instead, which keeps `hungry_at` in the
        // future. The appetite of 1 then comes from the setting and not from a time that has
        // already passed.
        const double fill = (c.hours > 0 ? c.hours : 1) * kHour;
        EXPECT_NEAR(appetite_at(hunger, now + c.left * fill, now), c.appetite, 1e-12) << c.name;
    }
}

// Favourites are dealt by koi number: koi 0 favours WatchFrog and has no
// second favourite, koi 1 favours RestUnderPad with HerdFish second.
TEST(FavouriteFactor, StrengthForTheFavouriteAndLessForTheSecond) {
    auto favourites = test::default_settings().koi_life.favourites;  // strength 3
    const LifeRecord koi1(1);
    EXPECT_EQ(favourite_factor(koi1, Interest::RestUnderPad, favourites, 0), 3);
    // The second favourite carries 0.6 of the strength, 0.6 × 3 = 1.8. That product is not exactly
    // the double nearest 1.8, so the comparison allows for rounding.
    EXPECT_DOUBLE_EQ(favourite_factor(koi1, Interest::HerdFish, favourites, 0), 1.8);
    // The last argument is the answer for an interest the koi does not favour. Passing 1 leaves
    // the activity open to koi that are no fans of it, and passing 0 closes it to them.
    EXPECT_EQ(favourite_factor(koi1, Interest::Graze, favourites, 1), 1);
    EXPECT_EQ(favourite_factor(koi1, Interest::WatchFrog, favourites, 0), 0);
    const LifeRecord koi0(0);
    EXPECT_EQ(favourite_factor(koi0, Interest::WatchFrog, favourites, 0), 3);
    EXPECT_EQ(favourite_factor(koi0, Interest::HerdFish, favourites, 0), 0);

    // With favourites off even a fan gets the fallback, so resting drops from 3 to 0 while grazing
    // stays at 1.
    favourites.enabled = false;
    EXPECT_EQ(favourite_factor(koi1, Interest::RestUnderPad, favourites, 0), 0);
    EXPECT_EQ(favourite_factor(koi1, Interest::Graze, favourites, 1), 1);
}

// A world with one of everything near the koi at (100, 100).
life_world::PondWorld full_world() {
    auto world = empty_world();
    world.feeding_spot = math::Vec2{400, 300};
    // This is enough for full weight: the spot then scores 0.3 when no feeding is expected and 1.0
    // when `usual_feeding_time` is 1. A strength of 0.1 still leaves 0.3 of the score.
    world.spot_strength = 4.5;  // 1.5 × minSessions 3
    world.usual_feeding_time = 0;
    // Seen from (100, 100), the pad's centre is 90 away, the patch's edge 165 − 100 − 30 = 35 and
    // the school 180. The expected scores depend on these distances, so moving anything here
    // changes several rows.
    world.pads = {{0, 100, 190, 30, 20}};
    world.patches = {{0, 100, 165, 30}};
    world.schools = {{0, {280, 100}, {}, 12, true}};
    world.senses = {sense_of(0, 1, {50, 50}), sense_of(2, -2, {600, 300})};
    return world;
}

// `edit` is a plain function pointer, so the lambdas in the table cannot capture anything; they
// change only the world, settings and record handed to them.
struct ScoreCase {
    const char* name;
    Activity activity;
    std::size_t koi;  // whose favourites
    void (*edit)(life_world::PondWorld&, pond_settings::types::KoiLife&, LifeRecord&);
    double score;
};

TEST(Score, FollowsTheWorldTheAppetiteAndTheFavourites) {
    using World = life_world::PondWorld;
    using KoiLife = pond_settings::types::KoiLife;
    // Grazing fades with distance: 1 − 35 / 280 = 0.875 and 1 − 210 / 280 = 0.25, which is also
    // what a far patch gets. The herding and resting factors agree with 1 − 180 / 450 = 0.6 and 1
    // − 90 / 450 = 0.8, and a far school still keeps 0.35. Appetite moves the grazing base between
    // 0.3 and 0.65.
    const ScoreCase cases[] = {
        {"spot, sure, full appetite", Activity::Spot, 2, [](World&, KoiLife&, LifeRecord&) {}, 0.3},
        {"spot, expected soon", Activity::Spot, 2, [](World& w, KoiLife&, LifeRecord&) { w.usual_feeding_time = 1; },
         1.0},
        {"spot, half hungry", Activity::Spot, 2, [](World&, KoiLife&, LifeRecord& l) { l.appetite = 0.5; }, 0.15},
        {"spot, little weight", Activity::Spot, 2, [](World& w, KoiLife&, LifeRecord&) { w.spot_strength = 0.1; },
         0.3 * 0.3},
        {"spot unknown", Activity::Spot, 2, [](World& w, KoiLife&, LifeRecord&) { w.feeding_spot.reset(); }, 0},
        {"spot off", Activity::Spot, 2, [](World&, KoiLife& k, LifeRecord&) { k.spot.enabled = false; }, 0},
        {"memory off", Activity::Spot, 2, [](World&, KoiLife& k, LifeRecord&) { k.memory.enabled = false; }, 0},
        {"graze, touching, a fan", Activity::Graze, 2, [](World&, KoiLife&, LifeRecord&) {}, 0.65 * 0.875 * 3},
        {"graze, not a fan", Activity::Graze, 0, [](World&, KoiLife&, LifeRecord&) {}, 0.65 * 0.875},
        {"graze, inside the patch", Activity::Graze, 0,
         [](World& w, KoiLife&, LifeRecord&) { w.patches[0] = {0, 110, 100, 30}; }, 0.65},
        {"graze, 210 from the edge", Activity::Graze, 0,
         [](World& w, KoiLife&, LifeRecord&) { w.patches[0] = {0, 100, 340, 30}; }, 0.65 * 0.25},
        {"graze, far", Activity::Graze, 0, [](World& w, KoiLife&, LifeRecord&) { w.patches[0] = {0, 900, 600, 30}; },
         0.65 * 0.25},
        {"graze, full", Activity::Graze, 0, [](World&, KoiLife&, LifeRecord& l) { l.appetite = 0; }, 0.3 * 0.875},
        {"graze, favourites off", Activity::Graze, 2,
         [](World&, KoiLife& k, LifeRecord&) { k.favourites.enabled = false; }, 0.65 * 0.875},
        {"graze off", Activity::Graze, 2, [](World&, KoiLife& k, LifeRecord&) { k.graze.enabled = false; }, 0},
        {"no patch", Activity::Graze, 2, [](World& w, KoiLife&, LifeRecord&) { w.patches.clear(); }, 0},
        {"herd, a fan", Activity::HerdFish, 5, [](World&, KoiLife&, LifeRecord&) {}, 3 * 0.3 * 0.6},
        {"herd, second favourite", Activity::HerdFish, 1, [](World&, KoiLife&, LifeRecord&) {}, 1.8 * 0.3 * 0.6},
        {"herd, far", Activity::HerdFish, 5,
         [](World& w, KoiLife&, LifeRecord&) { w.schools[0].mean = {1000, 700}; }, 3 * 0.3 * 0.35},
        {"herd, not a fan", Activity::HerdFish, 2, [](World&, KoiLife&, LifeRecord&) {}, 0},
        {"herd, favourites off", Activity::HerdFish, 5,
         [](World&, KoiLife& k, LifeRecord&) { k.favourites.enabled = false; }, 0},
        {"herd, no school", Activity::HerdFish, 5, [](World& w, KoiLife&, LifeRecord&) { w.schools.clear(); }, 0},
        {"rest, a fan", Activity::RestUnderPad, 1, [](World&, KoiLife&, LifeRecord&) {}, 3 * 0.3 * 0.8},
        {"rest, not a fan", Activity::RestUnderPad, 5, [](World&, KoiLife&, LifeRecord&) {}, 0},
        {"rest, no pad", Activity::RestUnderPad, 1, [](World& w, KoiLife&, LifeRecord&) { w.pads.clear(); }, 0},
        {"frog, a fan", Activity::WatchFrog, 0, [](World&, KoiLife&, LifeRecord&) {}, 3 * 0.6},
        {"frog busy", Activity::WatchFrog, 0,
         [](World& w, KoiLife&, LifeRecord&) { w.senses[1].in_water = true; }, 0},
        {"no frog", Activity::WatchFrog, 0, [](World& w, KoiLife&, LifeRecord&) { w.senses.pop_back(); }, 0},
        {"frog, not a fan", Activity::WatchFrog, 1, [](World&, KoiLife&, LifeRecord&) {}, 0},
        {"frog, favourites off", Activity::WatchFrog, 0,
         [](World&, KoiLife& k, LifeRecord&) { k.favourites.enabled = false; }, 0},
        {"none", Activity::None, 0, [](World&, KoiLife&, LifeRecord&) {}, 0},
        {"ball", Activity::PlayBall, 3, [](World&, KoiLife&, LifeRecord&) {}, 0},
        {"goose", Activity::FollowGoose, 4, [](World&, KoiLife&, LifeRecord&) {}, 0},
    };
    for (const auto& c : cases) {
        // World, settings and record are rebuilt for each row, otherwise one row's edit would leak
        // into the next.
        auto world = full_world();
        auto koi_life = test::default_settings().koi_life;
        LifeRecord life(c.koi);
        c.edit(world, koi_life, life);
        EXPECT_NEAR(score(c.activity, {100, 100}, life, world, koi_life), c.score, 1e-12) << c.name;
    }
}

// With favourites off no koi, whatever its favourites, can score for
// herding, resting or watching the frog, however close they are.
TEST(Score, WithFavouritesOffOnlySpotAndGrazeScore) {
    auto world = full_world();
    world.usual_feeding_time = 1;
    auto koi_life = test::default_settings().koi_life;
    koi_life.favourites.enabled = false;
    for (std::size_t i = 0; i < 48; ++i) {
        const LifeRecord life(i);
        EXPECT_GT(score(Activity::Spot, {100, 100}, life, world, koi_life), 0) << i;
        EXPECT_GT(score(Activity::Graze, {100, 100}, life, world, koi_life), 0) << i;
        // These three fall back to 0 without a favourite, and a product with 0 stays 0 at any
        // distance. The spot and grazing do not need a favourite, so they keep scoring.
        for (Activity k : {Activity::HerdFish, Activity::RestUnderPad, Activity::WatchFrog})
            EXPECT_EQ(score(k, {100, 100}, life, world, koi_life), 0) << i;
    }
}

TEST(Limit, SpotAdmitsMoreKoiWhenAFeedingIsExpected) {
    auto world = empty_world();
    auto koi_life = test::default_settings().koi_life;  // maxKoi 2, maxKoiExpecting 4, graze 2
    // Five differs from every other limit expected here, so an answer taken from the wrong setting
    // would show.
    koi_life.graze.max_koi = 5;
    // Exactly 0.5 does not yet count as expecting a feeding; the larger limit needs a value above
    // it, as 0.51 shows.
    world.usual_feeding_time = 0.5;
    EXPECT_EQ(limit(Activity::Spot, world, koi_life), 2);
    world.usual_feeding_time = 0.51;
    EXPECT_EQ(limit(Activity::Spot, world, koi_life), 4);
    EXPECT_EQ(limit(Activity::Graze, world, koi_life), 5);
    EXPECT_EQ(limit(Activity::HerdFish, world, koi_life), 2);
    EXPECT_EQ(limit(Activity::RestUnderPad, world, koi_life), 2);
    EXPECT_EQ(limit(Activity::WatchFrog, world, koi_life), 3);
}

struct CommitCase {
    Activity activity;
    double weight;
    double chance;
};

TEST(CommitChance, ExactlyTwelveHundredthsIsAccepted) {
    // Below 0.12 the chance is 0; from there it is 0.03 times the weight, with the weight held to
    // 3 and the result doubled for the frog. A weight of 40 thus gives 0.09, or 0.18 for the frog.
    // The rows are compared exactly, so they are written as products, whose rounding may differ
    // from a typed decimal.
    const CommitCase cases[] = {
        {Activity::Spot, 0.12, 0.03 * 0.12},      {Activity::Graze, 0.12, 0.03 * 0.12},
        {Activity::WatchFrog, 0.12, 2 * (0.03 * 0.12)}, {Activity::HerdFish, 0.11999999, 0},
        {Activity::WatchFrog, 0.11999999, 0},     {Activity::RestUnderPad, 1, 0.03},
        {Activity::Spot, 3, 0.03 * 3},            {Activity::Spot, 40, 0.03 * 3},
        {Activity::WatchFrog, 40, 2 * (0.03 * 3)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(commit_chance(c.activity, c.weight), c.chance) << static_cast<int>(c.activity) << " " << c.weight;
    EXPECT_DOUBLE_EQ(commit_chance(Activity::Spot, 0.12), 0.0036);
    EXPECT_DOUBLE_EQ(commit_chance(Activity::WatchFrog, 0.12), 0.0072);
}

} // namespace
} // namespace pond_sim::life_activities
