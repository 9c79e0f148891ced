// The pellets on the water: drops, drift and expiry, bounces, the splash of
// a bite and the wakes of swimming koi.

#include "pond_sim/food.hpp"

#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <set>
#include <tuple>
#include <utility>

namespace pond_sim::food {
namespace {

using pond_settings::types::KoiFood;

constexpr double kDt = 1.0 / 30.0;

KoiFood food_settings() { return test::default_koi().food; }

// The lifetime of 100 s outlasts every run in these tests, so a pellet expires only where a test
// shortens its lifetime.
FoodPellet pellet_at(std::uint64_t id, math::Vec2 position, math::Vec2 velocity = {}) {
    FoodPellet pellet;
    pellet.id = id;
    pellet.position = position;
    pellet.velocity = velocity;
    pellet.size = 1.4;
    pellet.bites = pellet.bites_left = 2;
    pellet.lifetime = 100;
    return pellet;
}

struct HandfulCase {
    const char* name;
    pond_settings::types::Pair per_drop;
    // The lower and upper count from the settings, which may be zero, negative or not a number.
    std::size_t least;
    std::size_t most;
};

// A handful is any whole count of the range, and never empty.
TEST(FoodDrop, HandfulFollowsThePelletsPerDrop) {
    const HandfulCase cases[] = {
        {"three to six", {3, 6}, 3, 6},
        {"zero to zero", {0, 0}, 1, 1},
        {"negative", {-4, -2}, 1, 1},
        {"not a number", {std::nan(""), 2}, 1, 1},
        {"exactly two", {2, 2}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = food_settings();
        settings.pellets_per_drop = c.per_drop;
        FoodSystem food;
        std::set<std::size_t> seen;
        // The range 3 to 6 has four counts, so 200 drops leave practically no chance of missing
        // one.
        for (int k = 0; k < 200; ++k) {
            const std::size_t before = food.pellets.size();
            food.drop(settings, 1280, 720, 640, 360);
            const std::size_t handful = food.pellets.size() - before;
            EXPECT_GE(handful, c.least);
            EXPECT_LE(handful, c.most);
            seen.insert(handful);
            // Emptied after each drop, since the limit of 96 pellets would otherwise remove old
            // ones and falsify the difference in size.
            food.pellets.clear();
        }
        // Every count of the range comes up.
        EXPECT_EQ(seen.size(), c.most - c.least + 1);
    }
}

// Pellets are kept from oldest to newest and the limit removes from the front. After 97 single
// drops the list holds ids 2 to 97, and the id counter does not go back when the list is emptied.
TEST(FoodDrop, KeepsTheNewest96AndNeverReusesAnId) {
    auto settings = food_settings();
    settings.pellets_per_drop = {1, 1};
    FoodSystem food;
    food.drop(settings, 1280, 720, 640, 360);
    ASSERT_EQ(food.pellets.size(), 1u);
    EXPECT_EQ(food.pellets[0].id, 1u);
    for (int k = 1; k < 96; ++k) food.drop(settings, 1280, 720, 640, 360);
    ASSERT_EQ(food.pellets.size(), 96u);
    EXPECT_EQ(food.pellets.front().id, 1u);

    food.drop(settings, 1280, 720, 640, 360);  // the 97th
    ASSERT_EQ(food.pellets.size(), 96u);
    EXPECT_EQ(food.pellets.front().id, 2u);
    EXPECT_EQ(food.pellets.back().id, 97u);
    for (std::size_t k = 1; k < food.pellets.size(); ++k) EXPECT_EQ(food.pellets[k].id, food.pellets[k - 1].id + 1);

    // Ids go on after pellets are eaten or removed.
    food.pellets.clear();
    food.drop(settings, 1280, 720, 640, 360);
    EXPECT_EQ(food.pellets.front().id, 98u);
    EXPECT_EQ(food.next_id, 99u);
}

// Each pellet takes seven draws from the food's own state, none otherwise.
TEST(FoodDrop, PelletsComeFromTheFoodsOwnDraws) {
    auto settings = food_settings();
    FoodSystem food;
    // A second generator with the same seed, stepped alongside to predict what the drop draws.
    XorShift32 replay{kFoodSeed};
    food.drop(settings, 1280, 720, 640, 360);
    const std::size_t n = food.pellets.size();
    const double u = replay.next_f64();
    // The first draw picks the count. The default range 3 to 6 has four values, so a draw of 0.5
    // gives floor(0.5 × 4 + 3) = 5.
    EXPECT_EQ(n, static_cast<std::size_t>(std::floor(u * 4 + 3)));
    for (std::size_t k = 0; k < 7 * n; ++k) replay.next_u32();
    // Equal states mean that the drop took exactly one draw for the count and seven per pellet. An
    // extra draw anywhere would shift every later pellet.
    EXPECT_EQ(food.rng.state, replay.state);
    for (const auto& pellet : food.pellets) {
        EXPECT_EQ(pellet.age, 0);
        EXPECT_EQ(pellet.bites, pellet.bites_left);
        EXPECT_GE(pellet.bites, 1);
        EXPECT_LE(pellet.bites, 3);
        EXPECT_EQ(pellet.bites, std::floor(pellet.bites));
        EXPECT_GE(pellet.size, 1.1);
        EXPECT_LT(pellet.size, 1.7);
        EXPECT_GE(pellet.lifetime, 25);
        EXPECT_LT(pellet.lifetime, 40);
        const double out = math::length(pellet.position.x - 640, pellet.position.y - 360);
        EXPECT_LE(out, settings.scatter_radius + 1e-9);
        // Flying straight out from the point at 2 to 7 points per second.
        const double speed = math::length(pellet.velocity.x, pellet.velocity.y);
        EXPECT_GE(speed, 2 - 1e-12);
        EXPECT_LT(speed, 7);
        // A pellet practically on the point has no outward direction, and the division below would
        // fail.
        if (out > 1e-6) {
            // The cosine of the angle between the offset from the point and the velocity; 1 means
            // that the pellet flies straight out.
            const double along = ((pellet.position.x - 640) * pellet.velocity.x +
                                  (pellet.position.y - 360) * pellet.velocity.y) /
                                 (out * speed);
            EXPECT_NEAR(along, 1, 1e-9);
        }
    }
}

// Twenty pellets scattered up to 40 points around a corner would often land outside, so the limits
// of 1 and 1279 by 719 have to be enforced. The last point lies outside the pond itself.
TEST(FoodDrop, CornerDropKeepsPelletsOnePointInside) {
    auto settings = food_settings();
    settings.scatter_radius = 40;
    settings.pellets_per_drop = {20, 20};
    const math::Vec2 corners[] = {{0, 0}, {1280, 0}, {0, 720}, {1280, 720}, {-50, 900}};
    for (const auto& corner : corners) {
        FoodSystem food;
        food.drop(settings, 1280, 720, corner.x, corner.y);
        for (const auto& pellet : food.pellets) {
            EXPECT_GE(pellet.position.x, 1);
            EXPECT_LE(pellet.position.x, 1279);
            EXPECT_GE(pellet.position.y, 1);
            EXPECT_LE(pellet.position.y, 719);
        }
    }
}

struct BounceCase {
    const char* name;
    math::Vec2 position;
    math::Vec2 velocity;
    // Whether the horizontal velocity must have changed sign after one step.
    bool x_reversed;
    bool y_reversed;
};

// A pellet that crosses the line 1 point inside an edge comes back onto it
// with that velocity component reversed; the other component carries on.
TEST(FoodUpdate, PelletsBounceOffTheEdges) {
    // Without drift and with the weakest damping, a single step changes the velocity by the bounce
    // and a known small fade alone.
    auto settings = food_settings();
    settings.drift = 0;
    settings.wake.damping = 0.01;
    // Each start is 0.05 points inside the line, and a step at speed 6 covers about 0.2. On the
    // left, 1.05 − 0.2 = 0.85 falls short of 1, so the pellet is put back at 1.
    const BounceCase cases[] = {
        {"left", {1.05, 300}, {-6, 2}, true, false},
        {"right", {1278.95, 300}, {6, 2}, true, false},
        {"top", {600, 1.05}, {2, -6}, false, true},
        {"bottom", {600, 718.95}, {2, 6}, false, true},
        {"corner", {1.05, 1.05}, {-6, -6}, true, true},
        {"inside", {600, 300}, {6, 6}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FoodSystem food;
        food.pellets.push_back(pellet_at(1, c.position, c.velocity));
        food.update(settings, 1280, 720, kDt);
        const auto& pellet = food.pellets.front();
        const double keep = std::exp(-0.01 * kDt);
        EXPECT_DOUBLE_EQ(pellet.velocity.x, (c.x_reversed ? -1 : 1) * c.velocity.x * keep);
        EXPECT_DOUBLE_EQ(pellet.velocity.y, (c.y_reversed ? -1 : 1) * c.velocity.y * keep);
        if (c.x_reversed) {
            // The sign of the starting velocity tells which edge was hit: leftward means the line
            // at 1, rightward the one at 1279.
            EXPECT_EQ(pellet.position.x, c.velocity.x < 0 ? 1 : 1279);
        }
        if (c.y_reversed) {
            EXPECT_EQ(pellet.position.y, c.velocity.y < 0 ? 1 : 719);
        }
    }
}

// A step lasts about 0.033 s. Pellet 2 outlives its 0.02 s and pellet 4 reaches about 10.02 of its
// 10 s, so both go, and the two survivors must keep their order.
TEST(FoodUpdate, AgesAndRemovesExpiredPelletsKeepingTheOrder) {
    auto settings = food_settings();
    FoodSystem food;
    for (std::uint64_t id = 1; id <= 4; ++id) food.pellets.push_back(pellet_at(id, {100.0 * id, 100}));
    food.pellets[1].lifetime = 0.02;
    food.pellets[3].age = 9.99;
    food.pellets[3].lifetime = 10;
    food.update(settings, 1280, 720, kDt);
    ASSERT_EQ(food.pellets.size(), 2u);
    EXPECT_EQ(food.pellets[0].id, 1u);
    EXPECT_EQ(food.pellets[1].id, 3u);
    EXPECT_DOUBLE_EQ(food.pellets[0].age, kDt);
}

// A resting pellet drifts at `drift` points per second in a direction that
// turns by 0.23 radians per second; a push fades at the damping, at least
// 0.01 per second.
TEST(FoodUpdate, PushesFadeIntoTheSlowDrift) {
    auto settings = food_settings();
    FoodSystem food;
    food.pellets.push_back(pellet_at(1, {600, 300}));
    food.pellets[0].drift_phase = 0.5;
    // Twenty seconds give the velocity time to settle from rest to the drift.
    for (int k = 0; k < 30 * 20; ++k) food.update(settings, 1280, 720, kDt);
    // It trails its turning drift direction a little.
    const auto& resting = food.pellets[0];
    const double a = resting.age * 0.23 + 0.5;
    EXPECT_NEAR(math::length(resting.velocity.x, resting.velocity.y), settings.drift, 0.05);
    // After 20 s the drift angle is about 5.1 radians, but atan2 reports angles between −π and π.
    // The remainder brings the difference back into that range, so that a full turn does not count
    // as lag.
    const double behind = std::remainder(a - std::atan2(resting.velocity.y, resting.velocity.x), 2 * std::numbers::pi);
    // Positive means that the velocity points where the drift pointed a moment ago.
    EXPECT_GT(behind, 0);
    EXPECT_LT(behind, 0.25);

    // Zero and negative damping must give the same fade as the minimum of 0.01, so a push always
    // dies away and never grows.
    const double dampings[] = {0, -3, 0.01};
    for (double damping : dampings) {
        SCOPED_TRACE(damping);
        settings.drift = 0;
        settings.wake.damping = damping;
        FoodSystem pushed;
        pushed.pellets.push_back(pellet_at(1, {600, 300}, {10, 0}));
        pushed.update(settings, 1280, 720, 1.0);
        EXPECT_DOUBLE_EQ(pushed.pellets[0].velocity.x, 10 * std::exp(-0.01));
    }
}

// The push fades in a straight line with distance. At 5 of 10 points half of the strength is left,
// along (3, 4) / 5, which gives a velocity of (2.4, 3.2). At the radius itself nothing is left.
TEST(FoodPush, SplashPushesPelletsStraightAwayFadingWithDistance) {
    FoodSystem food;
    food.pellets.push_back(pellet_at(1, {103, 104}));   // 5 away
    food.pellets.push_back(pellet_at(2, {100, 100}));   // on the point
    food.pellets.push_back(pellet_at(3, {110, 100}));   // at the radius
    // A pellet exactly on the point has no direction away from it, so its drift phase supplies one
    // and it gets the full strength.
    food.pellets[1].drift_phase = 1.0;
    food.push({100, 100}, 10, 8);
    EXPECT_DOUBLE_EQ(food.pellets[0].velocity.x, 0.6 * 0.5 * 8);
    EXPECT_DOUBLE_EQ(food.pellets[0].velocity.y, 0.8 * 0.5 * 8);
    EXPECT_DOUBLE_EQ(food.pellets[1].velocity.x, std::cos(1.0) * 8);
    EXPECT_DOUBLE_EQ(food.pellets[1].velocity.y, std::sin(1.0) * 8);
    EXPECT_EQ(food.pellets[2].velocity, (math::Vec2{0, 0}));

    // No radius or no strength: nothing moves.
    for (const auto& [radius, strength] : {std::pair{0.0, 8.0}, {10.0, 0.0}, {-1.0, 8.0}, {10.0, std::nan("")}}) {
        FoodSystem still;
        still.pellets.push_back(pellet_at(1, {103, 104}));
        still.push({100, 100}, radius, strength);
        EXPECT_EQ(still.pellets[0].velocity, (math::Vec2{0, 0}));
    }
}

// A koi swimming along +x at (100, 100): pellets beside its path are pushed
// away from the path and a little forward; the spared pellet stays.
TEST(FoodWake, PushesPelletsAsideAndSparesTheChasedOne) {
    FoodSystem food;
    food.pellets.push_back(pellet_at(1, {102, 103}));  // left of the path (y down)
    food.pellets.push_back(pellet_at(2, {102, 97}));   // right of it
    food.pellets.push_back(pellet_at(3, {101, 100}));  // spared
    food.pellets.push_back(pellet_at(4, {120, 100}));  // out of reach
    // The arguments after the position are the heading (1, 0), the reach of 10, the strength of 30
    // and the top speed of 50, which is too high to limit anything here.
    food.wake(std::uint64_t{3}, {100, 100}, 1, 0, 10, 30, 50, kDt);
    const double d = math::length(2, 3);
    // The strength falls with the square of the remaining distance: d is about 3.61, so (1 −
    // 0.361)² is about 0.409, and 30 × 0.409 / 30 gives a change of about 0.409 points per second.
    const double a = 30 * (1 - d / 10) * (1 - d / 10) * kDt;
    // The push is split into 0.35 forward and 0.65 sideways, away from the path. The two pellets
    // mirror each other, so just the sign of y differs.
    EXPECT_DOUBLE_EQ(food.pellets[0].velocity.x, a * 0.35);
    EXPECT_DOUBLE_EQ(food.pellets[0].velocity.y, a * 0.65);
    EXPECT_DOUBLE_EQ(food.pellets[1].velocity.x, a * 0.35);
    EXPECT_DOUBLE_EQ(food.pellets[1].velocity.y, -a * 0.65);
    EXPECT_EQ(food.pellets[2].velocity, (math::Vec2{0, 0}));
    EXPECT_EQ(food.pellets[3].velocity, (math::Vec2{0, 0}));
}

// The push would add up to 5000 × 0.81 / 30 = 135 points per second. The slow pellet is stopped at
// 2, while the one already at 9 is neither sped up nor slowed down to the top speed.
TEST(FoodWake, NeverSpeedsAPelletPastTheTopSpeed) {
    FoodSystem food;
    food.pellets.push_back(pellet_at(1, {101, 100}, {0, 0.5}));  // slow
    food.pellets.push_back(pellet_at(2, {101, 100}, {0, 9}));    // faster than the top
    // Passing no id spares no pellet.
    food.wake(std::nullopt, {100, 100}, 1, 0, 10, 5000, 2, kDt);
    EXPECT_NEAR(math::length(food.pellets[0].velocity.x, food.pellets[0].velocity.y), 2, 1e-12);
    EXPECT_NEAR(math::length(food.pellets[1].velocity.x, food.pellets[1].velocity.y), 9, 1e-12);

    // Nothing without a radius, a strength or a top speed.
    for (const auto& [radius, strength, top] :
         {std::tuple{0.0, 30.0, 8.0}, {10.0, 0.0, 8.0}, {10.0, 30.0, 0.0}, {10.0, 30.0, std::nan("")}}) {
        FoodSystem still;
        still.pellets.push_back(pellet_at(1, {101, 100}));
        still.wake(std::nullopt, {100, 100}, 1, 0, radius, strength, top, kDt);
        EXPECT_EQ(still.pellets[0].velocity, (math::Vec2{0, 0}));
    }
}

} // namespace
} // namespace pond_sim::food
