// The school step: the mood blend, the excitement blend, and a long run of
// a full school.

#include "pond_sim/school.hpp"

#include "settings_fixture.hpp"
#include "state_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace pond_sim::school {
namespace {

// Runs whole schools at thirty steps a second from fixed seeds and checks what must hold over many
// steps. It covers the pace of the mood and excitement blends, exact replay from equal seeds, koi
// beyond the count staying untouched, and a full school staying finite and near the pond for ten
// minutes. Tests change moods, counts or settings between calls of run, while one step counter per
// school keeps the time going on without a jump. Hashes stand in for the whole state where
// comparing field by field would be too long.
constexpr double kDt = 1.0 / 30.0;
constexpr double kStepSeconds = 0.03333333333333333;

// The counter belongs to the caller and is advanced here, so the next call goes on from the same
// moment. The time is step times the step length, not a running sum, which keeps rounding errors
// from piling up.
void run(School& school, int steps, int& step) {
    for (int k = 0; k < steps; ++k, ++step)
        school.update(kDt, step * kStepSeconds);
}

TEST(SchoolUpdate, MoodWeightFollowsTheMoodIn76Steps) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    int step = 0;
    run(school, 3, step);
    EXPECT_EQ(school.core.mood_weight, 1.0);
    school.core.mood = pond_settings::prefs::KoiMood::Calm;
    run(school, 1, step);
    // Each step takes off 1/75, so a full change lasts 75 / 30 = 2.5 s.
    EXPECT_EQ(school.core.mood_weight, 1 - 1.0 / 75);
    // Step 75 should reach 0 on paper, but the repeated subtraction leaves a tiny positive rest.
    // The next step takes it to exactly 0, and the 30 steps after that show it does not go below.
    for (int k = 2; k <= 75; ++k) {
        run(school, 1, step);
        ASSERT_GT(school.core.mood_weight, 0) << k;
    }
    run(school, 1, step);
    EXPECT_EQ(school.core.mood_weight, 0);
    run(school, 30, step);
    EXPECT_EQ(school.core.mood_weight, 0);
    // A calm school holds the calm tree's values.
    EXPECT_TRUE(school.core.mood_tree.identical(school.core.calm_tree));
    // Both ends of the koi list are looked at, so a blend that reached only part of the koi would
    // fail.
    EXPECT_TRUE(school.core.koi[0].tuning.identical(school.core.calm_tree));
    EXPECT_TRUE(school.core.koi[47].tuning.identical(school.core.calm_tree));
}

TEST(SchoolUpdate, ChasingFoodExcitesTheKoiTowardTheFeedingTree) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    // With one koi swimming, no other can eat the pellet or get in the way.
    school.core.koi_count = 1;
    auto& fish = school.core.koi[0];
    // A pellet across the pond, too far to be reached in the steps below.
    food::FoodPellet pellet;
    pellet.id = 1;
    // The pellet goes to the far side on both axes, at least 560 points across and 300 down, so it
    // is over 630 points from the koi. The chase lasts just 25 steps, less than a second.
    pellet.position = {fish.position.x < 640 ? 1200.0 : 80.0, fish.position.y < 360 ? 660.0 : 60.0};
    pellet.size = 1.4;
    pellet.bites = pellet.bites_left = 1;
    pellet.lifetime = 1000;
    school.food.pellets.push_back(pellet);
    // Id 1 is taken by the pellet added by hand, so the next one handed out must be 2.
    school.food.next_id = 2;
    // The chase is set by hand so that it runs from the first step; chased_pellet has to match the
    // pellet's id.
    fish.chase_kind = koi::ChaseKind::Food;
    fish.chase_phase = koi::ChasePhase::Approach;
    fish.chase_target = pellet.position;
    fish.chased_pellet = 1;
    int step = 0;
    run(school, 12, step);
    // 12 steps are 0.4 s, so excitement rises by 1.25 a second and is full after 24 steps. The
    // 25th takes up any rounding, and the value stops at exactly 1.
    EXPECT_NEAR(fish.excitement, 0.5, 1e-12);
    run(school, 13, step);
    EXPECT_EQ(fish.excitement, 1);
    EXPECT_EQ(fish.tuning.at({"swimming", "speedResponse"}).number(),
              school.core.feeding_tree.at({"swimming", "speedResponse"}).number());

    // The chase and the pellet both go, so that nothing excites the koi again while the fall is
    // measured.
    fish.chase_phase = koi::ChasePhase::Idle;
    school.food.pellets.clear();
    fish.excitement_hold = 0.5;
    run(school, 15, step);
    EXPECT_EQ(fish.excitement, 1); // held
    run(school, 31, step);
    // The hold of 0.5 s covers the 15 steps before. One of these 31 goes to the end of the hold
    // and 30 to the fall: 1 - 0.25 * 1 s = 0.75.
    EXPECT_NEAR(fish.excitement, 1 - 0.25 * 30 * kDt, 1e-9);
}

TEST(SchoolUpdate, SameSeedReplaysTheSameSteps) {
    auto a = School::new_seeded(test::default_settings(), 99, 1280, 720);
    auto b = School::new_seeded(test::default_settings(), 99, 1280, 720);
    int sa = 0;
    int sb = 0;
    run(a, 300, sa);
    run(b, 300, sb);
    for (std::size_t i = 0; i < a.core.koi.size(); ++i) {
        // These checks name the koi and field that differ, whereas the hash below only tells that
        // something does.
        EXPECT_EQ(a.core.koi[i].spine, b.core.koi[i].spine);
        EXPECT_EQ(a.core.koi[i].rng.state, b.core.koi[i].rng.state);
        EXPECT_EQ(a.core.koi[i].depth, b.core.koi[i].depth);
    }
    // Koi beyond the count kept their state.
    EXPECT_EQ(a.core.koi[47].previous_spine, a.core.koi[47].spine);
    EXPECT_EQ(test::school_hash(a), test::school_hash(b));
}

// The koi count only says how many koi swim: koi beyond it keep their whole
// record, through steps and new settings, and swim on from it; none is reset.
TEST(SchoolUpdate, KoiCountChangeResetsNoKoi) {
    auto school = School::new_seeded(test::default_settings(), 41, 1280, 720);
    // All koi swim first, so the ones put to rest carry a state that has moved on from how they
    // were built.
    school.core.koi_count = school_core::kKoiCapacity;
    int step = 0;
    run(school, 30, step);
    school.core.koi_count = 20;
    std::vector<std::uint64_t> resting;
    for (std::size_t i = 20; i < school_core::kKoiCapacity; ++i) resting.push_back(test::koi_hash(school.core.koi[i]));

    run(school, 60, step);
    // An initial count of 5 in new settings must neither change the running count of 20 nor touch
    // the resting koi.
    school.core.set_settings(test::settings_with([](pond_settings::types::Koi& koi) { koi.initial_count = 5; }));
    run(school, 1, step);
    EXPECT_EQ(school.core.koi_count, 20u);
    for (std::size_t i = 20; i < school_core::kKoiCapacity; ++i)
        EXPECT_EQ(test::koi_hash(school.core.koi[i]), resting[i - 20]) << "koi " << i;

    school.core.koi_count = school_core::kKoiCapacity;
    // This has to be a copy, since the update changes the koi in place and a reference would be
    // compared with itself.
    const koi::Koi kept = school.core.koi[30];
    run(school, 1, step);
    const auto& back = school.core.koi[30];
    // On its first step back the koi's previous pose is the one it rested in, so it swims on from
    // there.
    EXPECT_EQ(back.previous_spine, kept.spine);
    EXPECT_EQ(back.previous_heading, kept.heading);
    EXPECT_EQ(back.previous_tail_phase, kept.tail_phase);
    EXPECT_EQ(back.length, kept.length);
    EXPECT_EQ(back.trait_cruise, kept.trait_cruise);
    EXPECT_NE(back.position, kept.position);
}

// A full school through mood changes, a koi set on a food chase with no
// pellet in the pond (it gives the chase up), koi that go grazing and
// herding of their own accord, and new koi settings: the whole state after
// each stretch is pinned to the last bit, so a change that moves any number
// fails here.
TEST(SchoolUpdate, FixedSeedReachesThePinnedStates) {
    auto school = School::new_seeded(test::default_settings(), 20261217, 1920, 1080);
    school.core.koi_count = school_core::kKoiCapacity;
    auto& eater = school.core.koi[5];
    eater.chase_kind = koi::ChaseKind::Food;
    eater.chase_phase = koi::ChasePhase::Approach;
    eater.chase_blend = 1;
    eater.chase_target = {900, 500};
    int step = 0;
    std::vector<std::uint64_t> hashes;

    run(school, 100, step);
    hashes.push_back(test::school_hash(school));
    school.core.mood = pond_settings::prefs::KoiMood::Calm;
    run(school, 100, step);
    // The koi is set idle before the hash is taken, and so is the mood below. The pinned values
    // belong to this order of writes and hashes.
    eater.chase_phase = koi::ChasePhase::Idle;
    hashes.push_back(test::school_hash(school));
    run(school, 150, step);
    school.core.mood = pond_settings::prefs::KoiMood::Playful;
    hashes.push_back(test::school_hash(school));
    run(school, 100, step);
    school.core.set_settings(test::settings_with([](pond_settings::types::Koi& koi) {
        koi.swimming.wander_drift = 0.5;
        koi.feeding_mood.swimming.speed_response = 3.0;
    }));
    eater.chase_phase = koi::ChasePhase::Approach;
    run(school, 150, step);
    hashes.push_back(test::school_hash(school));

    // The hashes are taken after steps 100, 200, 350 and 600. Rounding depends on the order of
    // operations, so even a rewrite that is equal on paper can change them.
    EXPECT_EQ(hashes, (std::vector<std::uint64_t>{0xD72987F8295069ACull, 0x9EC2514B63D19AA7ull, 0x2C4593FEE9F49138ull,
                                                  0xDE7FC803E3704837ull}));
}

TEST(SchoolUpdate, StageAttachesOnceAndFollowsTheRenderTime) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    EXPECT_FALSE(school.looks.has_value());
    EXPECT_FALSE(school.pad_bumps_on);
    school.attach_stage(pond_settings::types::Grade{});
    EXPECT_TRUE(school.looks.has_value());
    EXPECT_TRUE(school.pad_bumps_on);
    EXPECT_TRUE(school.creatures_on);

    school.update_stage(0.5);
    EXPECT_EQ(school.stage_time, 0.5);
    for (std::size_t i = 0; i < school.core.koi_count; ++i) EXPECT_EQ(school.depth_list[i], school.core.koi[i].depth);
    // The entry just past the swimming koi is 0, not the depth of a resting koi.
    EXPECT_EQ(school.depth_list[school.core.koi_count], 0);
    // The argument is an absolute time: after 0.5, a call with 2.5 gives 2.5 and not 3.
    school.update_stage(2.5);
    EXPECT_EQ(school.stage_time, 2.5);
}

// Tells whether the listed numbers and both spines are free of NaN and infinities. A numeric field
// added to Koi is covered only once it is listed here.
bool finite_koi(const koi::Koi& fish) {
    const double values[] = {
        fish.position.x,      fish.position.y,
        fish.velocity.x,      fish.velocity.y,
        fish.heading,         fish.previous_heading,
        fish.turn_rate,       fish.steering_heading,
        fish.speed,           fish.cruise_speed,
        fish.burst_speed,     fish.turn_strength,
        fish.tail_phase,      fish.previous_tail_phase,
        fish.tail_effort,     fish.bend_ratio,
        fish.state_elapsed,   fish.state_duration,
        fish.desired_heading, fish.wander_heading,
        fish.wander_phase,    fish.excitement,
        fish.excitement_hold, fish.depth,
        fish.target_depth,    fish.depth_rate,
        fish.depth_timer,     fish.depth_interval,
        fish.length,          fish.width,
    };
    for (double v : values) {
        if (!std::isfinite(v)) return false;
    }
    for (const auto* spine : {&fish.spine, &fish.previous_spine}) {
        for (const auto& point : *spine) {
            if (!std::isfinite(point.x) || !std::isfinite(point.y)) return false;
        }
    }
    return true;
}

// Ten minutes of pond time for a full school; the sanitizer build runs the
// same number of steps.
TEST(SchoolUpdate, FullSchoolSwimsTenMinutesWithoutFault) {
    constexpr double kWidth = 1920;
    constexpr double kHeight = 1080;
    constexpr int kSteps = 18000;
    auto school = School::new_seeded(test::default_settings(), 20261217, kWidth, kHeight);
    school.core.koi_count = school_core::kKoiCapacity;

    double outside = 0;
    double speed_sum = 0;
    for (int step = 0; step < kSteps; ++step) {
        school.update(kDt, step * kStepSeconds);
        for (const auto& fish : school.core.koi) {
            const auto p = fish.position;
            // The largest distance of a head beyond any side: x = 1925 counts as 5, and a koi
            // inside leaves the value alone. A NaN position would be passed over, since
            // comparisons with NaN are false, so the finite check is needed as well.
            outside = std::max({outside, -p.x, p.x - kWidth, -p.y, p.y - kHeight});
            speed_sum += fish.speed;
        }
        // Looking every 600 steps, or 20 s, keeps the check cheap. The last step, 17999, is no
        // multiple of 600 and needs its own condition.
        if (step % 600 == 0 || step == kSteps - 1) {
            for (const auto& fish : school.core.koi)
                ASSERT_TRUE(finite_koi(fish)) << "koi " << fish.index;
        }
    }
    for (const auto& fish : school.core.koi)
        ASSERT_TRUE(finite_koi(fish)) << "koi " << fish.index;

    const auto cruise = test::default_koi().swimming.cruise_speed;
    const double mean_speed = speed_sum / (kSteps * static_cast<double>(school_core::kKoiCapacity));
    std::printf("soak: largest head distance outside the pond %.3f points; mean speed %.3f against cruise "
                "[%g, %g]\n",
                outside, mean_speed, cruise[0], cruise[1]);
    // The bounds are wide on purpose: a head may pass the edge by a little, and the mean speed
    // must only show that the school neither stalls nor races.
    EXPECT_LT(outside, 40.0);
    EXPECT_GT(mean_speed, 0.3 * cruise[0]);
    EXPECT_LT(mean_speed, 2 * cruise[1]);
}

} // namespace
} // namespace pond_sim::school
