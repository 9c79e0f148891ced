// Calls and chases in the school: counting a call, scheduling the answers,
// the chase step through its phases, the scatter, and gulps on request.

#include "pond_sim/school_calls.hpp"

#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/school_chase.hpp"

#include "settings_fixture.hpp"
#include "state_hash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace pond_sim::school {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using pond_settings::types::Koi;
using pond_settings::types::Settings;
using ripple_system::RippleKind;

constexpr double kDt = 1.0 / 30.0;
// Multiplied by the step count it gives the clock passed to update, so rounding does not build up
// as it would in a running sum.
constexpr double kStepSeconds = 0.03333333333333333;
// The age of the last call after a scatter: beyond any finite lifetime, so that call no longer
// counts as fresh.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A calm school: every koi swims with the calm tree, so the call settings
// apply as written (the playful overlay would replace several of them).
School calm_school(const Settings& settings, std::size_t count = school_core::kKoiCapacity) {
    auto school = School::new_seeded(settings, 7, 1280, 720);
    auto& c = school.core;
    // The array keeps its full size. Koi from this index on are still there but take no part.
    c.koi_count = count;
    c.mood = pond_settings::prefs::KoiMood::Calm;
    c.mood_weight = 0;
    motion_tuning::blend_tuning(c.mood_tree, c.calm_tree, c.playful_tree, 0);
    // Scheduling a call reads the tuning held by the koi, so changing the shared trees would not
    // be enough.
    for (auto& fish : c.koi) fish.tuning = motion_tuning::create_tuning(c.calm_tree);
    return school;
}

std::size_t live_ripples(const School& school, RippleKind kind, bool ambient) {
    std::size_t n = 0;
    // Kind and ambient flag must both match, which keeps the ripples of a call or a plain gulp
    // apart from those charged to the ambient budget.
    for (const auto& r : school.ripples.slots) n += r.alive && r.kind == kind && r.ambient == ambient ? 1 : 0;
    return n;
}

// The generator comes in by value, so the caller's own does not move. Comparing the result with a
// live generator's state proves how many numbers were drawn.
std::uint32_t after_draws(XorShift32 rng, int n) {
    for (int k = 0; k < n; ++k) rng.next_u32();
    return rng.state;
}

TEST(SchoolCall, WithNoKoiStillCountsTheCallAndTouchesTheWater) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    school.core.koi_count = 0;
    const std::uint32_t core_rng = school.core.rng.state;
    // Taking the front of an empty list is undefined, so the test stops here if there are no small
    // fish.
    ASSERT_FALSE(school.tiny_fish.fish.empty());
    const auto& near_fish = school.tiny_fish.fish.front();
    const math::Vec2 call{near_fish.pos.x + 5, near_fish.pos.y};
    // A negative delay means that no flight is pending. The check after the call depends on this
    // start.
    ASSERT_LT(near_fish.flee_delay, 0);
    school.call_to(call.x, call.y);

    // The small fish near the point flee from it.
    EXPECT_GE(school.tiny_fish.fish.front().flee_delay, 0);
    EXPECT_EQ(school.tiny_fish.fish.front().flee_source, call);

    const auto& c = school.core;
    EXPECT_EQ(c.call_count, 1u);
    EXPECT_EQ(c.since_call, 0);
    EXPECT_EQ(c.call_point, call);
    EXPECT_EQ(c.last_call_point, call);
    EXPECT_TRUE(c.call_active);
    // With no koi there is no answer to delay, so the school's generator has not moved.
    EXPECT_EQ(c.rng.state, core_rng);
    for (const auto& fish : c.koi) EXPECT_FALSE(fish.call_pending);

    // One touch event: min(maximumActive, ripplesPerEvent) ripples, none ambient.
    const auto& touch = test::default_settings().ripples.types.touch;
    // The limit on active ripples caps the number per event. The literal 5 below also fixes what
    // the default settings give.
    const auto expected = static_cast<std::size_t>(std::fmin(touch.maximum_active, touch.ripples_per_event));
    EXPECT_EQ(expected, 5u);
    EXPECT_EQ(live_ripples(school, RippleKind::Touch, false), expected);
    EXPECT_EQ(live_ripples(school, RippleKind::Touch, true), 0u);
    for (const auto& r : school.ripples.slots) {
        if (r.alive) {
            EXPECT_EQ((math::Vec2{r.x, r.y}), call);
        }
    }
}

// During a greeting every koi not at food answers soon, whatever its
// distance and temperament, and only the school's state is drawn from.
TEST(ScheduleCall, GreetingFormAnswersEveryKoiNotAtFood) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    auto& c = school.core;
    c.koi_count = 40;
    auto& eating = c.koi[3];
    eating.chase_kind = ChaseKind::Food;
    eating.chase_phase = ChasePhase::Arrive;
    // An older answer whose delay of 0.7 lies outside the greeting's range, so overwriting it
    // could not go unnoticed.
    eating.call_pending = true;
    eating.call_id = 0;
    eating.call_delay = 0.7;
    c.koi[4].chase_kind = ChaseKind::Food;
    c.koi[4].chase_phase = ChasePhase::Fade;  // not busy in Fade
    std::vector<std::uint32_t> own;
    for (const auto& fish : c.koi) own.push_back(fish.rng.state);
    const XorShift32 core_before = c.rng;

    // The flag selects the greeting form, in which the koi roll no chance of their own.
    school_calls::schedule_call(c, true, 900, 650);
    EXPECT_EQ(c.call_count, 1u);
    for (std::size_t i = 0; i < c.koi.size(); ++i) {
        const auto& fish = c.koi[i];
        EXPECT_EQ(fish.rng.state, own[i]) << i;
        if (i == 3) {
            EXPECT_EQ(fish.call_id, 0);
            EXPECT_EQ(fish.call_delay, 0.7);
        } else if (i < 40) {
            EXPECT_TRUE(fish.call_pending) << i;
            EXPECT_EQ(fish.call_id, 1);
            EXPECT_EQ(fish.call_point, (math::Vec2{900, 650}));
            EXPECT_GE(fish.call_delay, 0.05);
            EXPECT_LT(fish.call_delay, 0.5);
        } else {
            EXPECT_FALSE(fish.call_pending) << i;
        }
    }
    // Of the 40 koi one is eating, and each of the other 39 takes one number for its delay.
    EXPECT_EQ(c.rng.state, after_draws(core_before, 39));
}

// One koi's position and settings with the expected outcome. The share is the distance over the
// reach, capped at 1 and raised to the exponent. It moves the chance from near to far and scales
// the distance part of the delay.
struct ChanceCase {
    const char* name;
    double exponent;
    double near_chance;
    double far_chance;
    double temperament;
    double distance;  // from the call point
    bool answers;
    double distance_share;  // r, when it answers
};

// With `randomJitterSeconds` 0 the delay is exact: minimum + the distance
// part × r + the temperament part × (1 − T).
TEST(ScheduleCall, ChanceAndDelayFollowDistanceAndTemperament) {
    // Half way with exponent 2 the share is 0.5 squared, 0.25, and the delay 0.25 + 2 × 0.25 =
    // 0.75 s. Exponent 0 makes the share 1 even at the point itself, since zero to the power zero
    // is 1. With temperament 0.35 the chance is about 0.87 rather than 1, so that row also rests
    // on the draw the fixed seed gives.
    const ChanceCase cases[] = {
        {"at the point, near chance", 1.0, 1.0, 0.0, 1.0, 0, true, 0},
        {"at the point, exponent 0 takes the far chance", 0.0, 1.0, 0.0, 1.0, 0, false, 0},
        {"exponent 0 gives the full distance delay", 0.0, 0.0, 1.0, 1.0, 0, true, 1},
        {"beyond the reach", 1.0, 0.0, 1.0, 1.0, 500, true, 1},
        {"half way, exponent 2", 2.0, 1.0, 1.0, 1.0, 100, true, 0.25},
        {"certain chances, calm koi", 1.0, 1.0, 1.0, 0.35, 50, true, 0.25},
        {"no chance", 1.0, 0.0, 0.0, 1.0, 50, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test::settings_with([](Koi& koi) {
            auto& call = koi.call_response;
            call.random_jitter_seconds = 0;
            call.minimum_delay_seconds = 0.25;
            call.maximum_distance_delay_seconds = 2;
            call.temperament_delay_seconds = 0.5;
            call.distance_at_maximum_delay = 200;
        });
        settings.koi.call_response.distance_exponent = c.exponent;
        settings.koi.call_response.response_chance = c.near_chance;
        settings.koi.call_response.far_response_chance = c.far_chance;
        auto school = calm_school(settings, 1);
        auto& fish = school.core.koi[0];
        fish.temperament = c.temperament;
        // Straight to the right of the call point, so the distance is exactly the one in the
        // table.
        fish.position = {400 + c.distance, 300};
        const std::uint32_t own = fish.rng.state;
        const std::uint32_t core_rng = school.core.rng.state;

        school_calls::schedule_call(school.core, false, 400, 300);
        // The roll takes one number from the koi's own generator whether or not it answers, even
        // when the chance is 0 or 1.
        EXPECT_EQ(fish.rng.state, after_draws(XorShift32{own}, 1));
        EXPECT_EQ(fish.call_pending, c.answers);
        if (!c.answers) {
            // A koi that stays away gets no delay, so nothing is taken from the school.
            EXPECT_EQ(school.core.rng.state, core_rng);
            continue;
        }
        EXPECT_EQ(fish.call_id, 1);
        EXPECT_DOUBLE_EQ(fish.call_delay, 0.25 + 2 * c.distance_share + 0.5 * (1 - c.temperament));
        // The jitter is drawn even when its range is zero, so an answer still costs the school one
        // number.
        EXPECT_EQ(school.core.rng.state, after_draws(XorShift32{core_rng}, 1));
    }
}

// A calm koi (temperament 0.35) answers 87 % of the calls that a keen one
// always answers.
TEST(ScheduleCall, TemperamentScalesTheChance) {
    auto settings = test::settings_with([](Koi& koi) {
        // Equal near and far chances take the distance out, leaving temperament as the one thing
        // that differs.
        koi.call_response.response_chance = 1;
        koi.call_response.far_response_chance = 1;
    });
    auto school = calm_school(settings, 2);
    auto& c = school.core;
    c.koi[0].temperament = 1.0;
    c.koi[1].temperament = 0.35;
    int answered[2] = {};
    constexpr int kCalls = 4000;
    for (int k = 0; k < kCalls; ++k) {
        school_calls::schedule_call(c, false, 500, 300);
        // Each call decides the pending flag afresh, so it needs no reset between rounds.
        for (int i = 0; i < 2; ++i) answered[i] += c.koi[i].call_pending ? 1 : 0;
    }
    EXPECT_EQ(answered[0], kCalls);
    // Over 4000 calls the standard deviation of this share is about 0.005, so the tolerance is
    // nearly four of them.
    EXPECT_NEAR(answered[1] / double{kCalls}, 0.87, 0.02);
}

struct BusyCase {
    ChaseKind kind;
    ChasePhase phase;
    bool skipped;
};

// A koi at food ignores a call and keeps an older answer; any other koi
// rolls, and one that does not answer drops what it had pending.
TEST(ScheduleCall, KoiAtFoodKeepsItsOlderAnswer) {
    // It takes both the Food kind and one of the phases Turn, Approach or Arrive to be skipped.
    // Approach on a visit or Arrive on a call does not protect the koi.
    const BusyCase cases[] = {
        {ChaseKind::Food, ChasePhase::Turn, true},     {ChaseKind::Food, ChasePhase::Approach, true},
        {ChaseKind::Food, ChasePhase::Arrive, true},   {ChaseKind::Food, ChasePhase::Fade, false},
        {ChaseKind::Food, ChasePhase::Idle, false},    {ChaseKind::Call, ChasePhase::Arrive, false},
        {ChaseKind::Visit, ChasePhase::Approach, false},
    };
    auto settings = test::settings_with([](Koi& koi) {
        // With no chance of an answer a koi that rolls must lose its pending flag, which tells
        // rolling from skipping.
        koi.call_response.response_chance = 0;
        koi.call_response.far_response_chance = 0;
    });
    for (const auto& c : cases) {
        auto school = calm_school(settings, 1);
        auto& fish = school.core.koi[0];
        fish.chase_kind = c.kind;
        fish.chase_phase = c.phase;
        fish.call_pending = true;
        fish.call_id = 0;
        const std::uint32_t own = fish.rng.state;
        school_calls::schedule_call(school.core, false, 100, 100);
        EXPECT_EQ(fish.call_pending, c.skipped) << static_cast<int>(c.kind) << " " << static_cast<int>(c.phase);
        // The id stays 0 on both paths: a skipped koi keeps it, and a koi that does not answer
        // gets no new one.
        EXPECT_EQ(fish.call_id, 0);
        EXPECT_EQ(fish.rng.state == own, c.skipped);
    }
}

TEST(ScheduleCall, StopsOnAWrongLeaf) {
    auto school = calm_school(test::settings_with(), 1);
    auto json = school.core.koi[0].tuning.to_json();
    // The null takes the place of a number that scheduling has to read from the koi's tuning.
    json["callResponse"]["farResponseChance"] = nullptr;
    school.core.koi[0].tuning = motion_tuning::Tuning::from_json(json);
    // The call runs in a child process, so its abort does not end the test program. The error
    // output must equal this text in full, not merely contain it.
    EXPECT_EXIT(school_calls::schedule_call(school.core, false, 1, 1), ::testing::KilledBySignal(SIGABRT),
                ::testing::Eq(std::string("numeric call response tuning\n")));
}

// Steps only the chase of koi 0, the koi standing where it is put.
void chase_steps(School& school, int steps) {
    for (int k = 0; k < steps; ++k) {
        // The chase step is called directly, without the school's update around it, so the age of
        // the call is advanced by hand.
        school.core.since_call += kDt;
        school.update_chase(0, kDt);
    }
}

// The answer replaces the chase the koi had, and a koi still fading from
// it goes on from the blend it had.
TEST(UpdateChase, AnswerBeginsACallChaseWhenItsDelayRunsOut) {
    auto school = calm_school(test::settings_with(), 1);
    auto& fish = school.core.koi[0];
    fish.position = {200, 200};
    fish.heading = 0;
    fish.call_pending = true;
    fish.call_id = 4;
    fish.call_point = {260, 210};
    // Two steps leave about 0.023 s of the delay and the third takes it below zero, so the answer
    // starts on the third.
    fish.call_delay = 0.09;
    fish.chase_kind = ChaseKind::Visit;
    fish.chase_phase = ChasePhase::Fade;
    fish.chase_blend = 0.5;
    fish.fade_seconds = 1.5;
    // A pellet left from before, to show that the new chase resets it to -1.
    fish.chased_pellet = 9;
    chase_steps(school, 2);
    EXPECT_TRUE(fish.call_pending);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    const double blend = fish.chase_blend;
    // Fading takes the step over the fade time from the blend: two steps of 1/30 s over 1.5 s
    // bring 0.5 down to about 0.456.
    EXPECT_DOUBLE_EQ(blend, 0.5 - 2 * kDt / 1.5);

    chase_steps(school, 1);
    EXPECT_FALSE(fish.call_pending);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Call);
    // The target lies 60 across and 10 down, a bearing of about 0.165 rad. That is close enough to
    // heading 0 to go without a Turn.
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);
    EXPECT_EQ(fish.chase_target, (math::Vec2{260, 210}));
    EXPECT_EQ(fish.answered_call, 4);
    EXPECT_EQ(fish.chased_pellet, -1);
    // Not zero, because the step that begins the chase also runs it for the first time.
    EXPECT_EQ(fish.chase_elapsed, kDt);
    // The blend rises by 4 per second from where the fade left it, so about 0.456 becomes about
    // 0.589.
    EXPECT_EQ(fish.chase_blend, blend + 4 * kDt);
}

struct NoticeCase {
    const char* name;
    double distance;  // body lengths from the call point
    double since_call;
    bool already_chased;
    bool pending;
    ChasePhase phase;
    life_activities::Activity activity;
    bool notices;
};

// A koi that did not answer joins a fresh call it swims close to, at a
// rate of 1.5 per second; 200 steps make that all but certain.
TEST(UpdateChase, NoticesAFreshCallNearby) {
    using life_activities::Activity;
    // Each row that must not notice breaks one condition. Arrive blocks a visiting koi but not one
    // that follows the goose, so the activity decides there. At 1.5 per second over 6.7 s the odds
    // of missing a call are about exp(-10), or 0.00005.
    const NoticeCase cases[] = {
        {"near and fresh", 2.0, 0, false, false, ChasePhase::Idle, Activity::None, true},
        {"beyond the notice radius", 2.6, 0, false, false, ChasePhase::Idle, Activity::None, false},
        {"after the call's lifetime", 1.0, 8, false, false, ChasePhase::Idle, Activity::None, false},
        {"already chased it", 1.0, 0, true, false, ChasePhase::Idle, Activity::None, false},
        {"an answer is pending", 1.0, 0, false, true, ChasePhase::Idle, Activity::None, false},
        {"busy chasing", 1.0, 0, false, false, ChasePhase::Arrive, Activity::None, false},
        {"fading", 1.0, 0, false, false, ChasePhase::Fade, Activity::None, false},
        {"following the goose", 1.0, 0, false, false, ChasePhase::Arrive, Activity::FollowGoose, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Default lifetime 8 s and notice radius 2.5 lengths.
        auto school = calm_school(test::settings_with(), 1);
        auto& core = school.core;
        core.call_count = 3;
        core.call_point = {500, 300};
        // The late row starts at exactly 8 s, the lifetime itself, so a call of that age already
        // counts as over.
        core.since_call = c.since_call;
        auto& fish = core.koi[0];
        // A length of 20 puts the notice radius at 50, so 2.0 lengths (40) is inside and 2.6
        // lengths (52) is outside.
        fish.length = 20;
        fish.position = {500 - c.distance * 20, 300};
        fish.heading = 0;
        // A koi that has chased the current call, number 3, carries its number. The number 2
        // stands for an earlier call.
        fish.answered_call = c.already_chased ? 3 : 2;
        fish.call_pending = c.pending;
        // Longer than the whole loop, so a pending answer cannot start a Call chase and pass for a
        // notice.
        fish.call_delay = 100;
        fish.chase_phase = c.phase;
        // Starting from another kind lets the change to Call mark the notice.
        fish.chase_kind = ChaseKind::Visit;
        fish.chase_blend = 1;
        // Slow enough that the fading koi is still in Fade at the end: its blend loses less than
        // 0.007 in 200 steps.
        fish.fade_seconds = 1000;
        school.life[0].activity = c.activity;
        bool noticed = false;
        for (int k = 0; k < 200 && !noticed; ++k) {
            school.update_chase(0, kDt);
            noticed = fish.chase_kind == ChaseKind::Call;
        }
        EXPECT_EQ(noticed, c.notices);
        if (noticed) {
            EXPECT_EQ(fish.answered_call, 3);
            EXPECT_EQ(fish.chase_target, (math::Vec2{500, 300}));
        }
    }
}

// A koi set on a call chase, moved by hand: Turn until it faces the
// target, Approach until it is within the arrive distance, Arrive until its
// investigation is over, then Fade until its blend is gone.
TEST(UpdateChase, CallChaseRunsThroughItsPhases) {
    auto school = calm_school(test::settings_with(), 1);
    auto& fish = school.core.koi[0];
    fish.position = {200, 200};
    fish.heading = std::numbers::pi;  // facing away
    school.core.call_count = 1;
    school.core.since_call = 0;
    fish.call_pending = true;
    fish.call_id = 1;
    fish.call_point = {400, 200};
    // No delay, so the chase begins on the first step. The koi faces away from the point and
    // therefore starts in Turn.
    fish.call_delay = 0;
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Turn);
    // The tuned radius is in body lengths and is scaled by this koi's spread. The positions below
    // are shares of this distance, so they follow when the radius is tuned.
    const double arrive =
        motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::CallArriveRadius, "test") * fish.arrive_spread *
        fish.length;

    fish.heading = 0.3;  // within 0.45 rad of the target
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Approach);
    EXPECT_EQ(fish.phase_elapsed, 0);
    // Keeps patience from ending the approach, so the phase changes here come from position alone.
    fish.patience = 100;
    chase_steps(school, 10);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);

    // With the aim offset cleared, the distance that decides arrival is measured to the call point
    // itself.
    fish.aim_offset = {0, 0};
    fish.position = {400 - 0.9 * arrive, 200};
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Arrive);
    EXPECT_EQ(fish.phase_elapsed, 0);

    // Drifting beyond 2.5 arrive distances sends it back to Approach.
    fish.position = {400 - 2.6 * arrive, 200};
    // Leaving takes a much larger distance than arriving, so a koi circling at the edge does not
    // flip between the two phases.
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Approach);
    fish.position = {400 - 0.5 * arrive, 200};
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Arrive);

    // Fifteen steps add up to about 0.5 s, which does not yet end the investigation. The sixteenth
    // carries it past.
    fish.investigate_duration = 0.5;
    chase_steps(school, 15);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Arrive);
    chase_steps(school, 1);
    ASSERT_EQ(fish.chase_phase, ChasePhase::Fade);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Call);

    fish.fade_seconds = 1;
    const double blend = fish.chase_blend;
    // With a fade of 1 s each step takes kDt from the blend. A full blend of 1 needs 30 steps, so
    // 29 leave a little.
    const int steps = static_cast<int>(std::ceil(blend / kDt)) - 1;
    chase_steps(school, steps);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    // Two steps rather than one leave room for rounding. The blend then stops at exactly zero
    // instead of going below it.
    chase_steps(school, 2);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Idle);
    EXPECT_EQ(fish.chase_blend, 0);
}

struct PatienceCase {
    double distance;  // arrive distances from the target
    ChasePhase phase;
};

// When patience runs out: close enough, the koi investigates where it is on
// a ring widened to take it in; farther, it gives up into a Fade.
TEST(UpdateChase, PatienceEndsTheApproach) {
    // The limit lies at 2.5 arrive distances from the target: 2.4 still investigates, 2.6 gives
    // up.
    const PatienceCase cases[] = {{2.4, ChasePhase::Arrive}, {1.5, ChasePhase::Arrive}, {2.6, ChasePhase::Fade},
                                  {40, ChasePhase::Fade}};
    for (const auto& c : cases) {
        auto school = calm_school(test::settings_with(), 1);
        auto& fish = school.core.koi[0];
        const double arrive =
            motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::CallArriveRadius, "test") * fish.length;
        fish.chase_kind = ChaseKind::Call;
        fish.chase_phase = ChasePhase::Approach;
        fish.arrive_spread = 1;
        // Moves the aim point well to the side, so the koi cannot simply arrive. At 1.5 arrive
        // distances from the target it is still about 3.35 from the aim.
        fish.aim_offset = {0, 3 * arrive};
        fish.chase_target = {600, 300};
        fish.position = {600 - c.distance * arrive, 300};
        fish.heading = 0;
        fish.orbit_ring = 0.7;
        fish.patience = 1;
        // The elapsed time already equals the patience, so the next step runs it out.
        fish.chase_elapsed = 1;
        chase_steps(school, 1);
        EXPECT_EQ(fish.chase_phase, c.phase) << c.distance;
        if (c.phase == ChasePhase::Arrive) {
            // The ring is measured in arrive distances. At 2.4 it widens from 0.7 to 2.4, and it
            // would stay at 0.7 for a koi closer than that.
            EXPECT_NEAR(fish.orbit_ring, std::fmax(c.distance, 0.7), 1e-12);
        }
    }
}

// An overshooting koi does not arrive until its target lies behind it
// farther than its overshoot distance.
TEST(UpdateChase, OvershootCarriesPastTheTargetFirst) {
    auto school = calm_school(test::settings_with(), 1);
    auto& fish = school.core.koi[0];
    fish.chase_kind = ChaseKind::Call;
    fish.chase_phase = ChasePhase::Approach;
    fish.approach_kind = koi::ApproachKind::Overshoot;
    fish.overshooting = true;
    // The koi must pass x = 540 before the overshoot ends: 530 is only 30 past the target, 541 is
    // 41.
    fish.overshoot_distance = 40;
    fish.patience = 100;
    fish.chase_target = {500, 300};
    fish.heading = 0;
    fish.position = {499, 300};  // at the target, still before it
    chase_steps(school, 1);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);
    EXPECT_TRUE(fish.overshooting);
    fish.position = {530, 300};  // past it, not far enough
    chase_steps(school, 1);
    EXPECT_TRUE(fish.overshooting);
    fish.position = {541, 300};
    chase_steps(school, 1);
    EXPECT_FALSE(fish.overshooting);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Approach);  // no arrival in the same step
    // Close to the target again, and with the overshoot flag cleared an ordinary arrival is
    // possible.
    fish.position = {505, 300};
    chase_steps(school, 1);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Arrive);
}

struct NibbleCase {
    const char* name;
    double distance;  // arrive distances
    double heading;
    bool nibbles;
};

// At the call point a koi nibbles when its timer runs out, close in and
// facing the point; otherwise it tries again 0.15 s later.
TEST(UpdateChase, ArrivedKoiNibblesFacingThePoint) {
    // The koi stands to the left of the point, so heading 0 faces it. Each failing row misses one
    // of the two conditions.
    const NibbleCase cases[] = {
        {"close, facing", 1.0, 0, true},
        {"close, turned away", 1.0, 2.0, false},
        {"too far", 1.4, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = calm_school(test::settings_with(), 1);
        auto& fish = school.core.koi[0];
        const double arrive =
            motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::CallArriveRadius, "test") * fish.length;
        fish.chase_kind = ChaseKind::Call;
        fish.chase_phase = ChasePhase::Arrive;
        fish.arrive_spread = 1;
        // Keeps the investigation from ending in the same step as the nibble timer.
        fish.investigate_duration = 100;
        fish.chase_target = {600, 300};
        fish.position = {600 - c.distance * arrive, 300};
        fish.heading = c.heading;
        // Shorter than one step, so the timer runs out on the step below.
        fish.nibble_timer = 0.01;
        fish.gulp_animation = 0;
        const std::uint32_t own = fish.rng.state;
        chase_steps(school, 1);
        const auto nibble = test::default_koi().call_response.nibble_seconds;
        if (c.nibbles) {
            EXPECT_EQ(live_ripples(school, RippleKind::Mouth, false), 1u);
            EXPECT_EQ(fish.gulp_animation, test::default_koi().feeding.animation_duration_seconds);
            // Replays the koi's single draw from the state saved before the step, so the new timer
            // can be compared exactly.
            XorShift32 probe{own};
            EXPECT_EQ(fish.nibble_timer, nibble[0] + probe.next_f64() * (nibble[1] - nibble[0]));
        } else {
            EXPECT_EQ(live_ripples(school, RippleKind::Mouth, false), 0u);
            // The retry time is fixed, not drawn, which is why the koi's generator must stand
            // where it was.
            EXPECT_EQ(fish.nibble_timer, 0.15);
            EXPECT_EQ(fish.rng.state, own);
        }
    }
}

TEST(SchoolScatter, StartlesEveryKoiAtOnce) {
    auto settings = test::settings_with([](Koi& koi) {
        koi.call_response.response_chance = 1;
        koi.call_response.far_response_chance = 1;
    });
    auto school = calm_school(settings, 30);
    auto& c = school.core;
    // The count carries on through the loops below, so the clock given to update keeps moving
    // forward across the calls and the scatter.
    int step = 0;
    school.call_to(640, 360);
    for (; step < 45; ++step) school.update(kDt, step * kStepSeconds);
    // Puts one koi at food, to show that the scatter breaks off feeding as well and drops the
    // pellet.
    c.koi[2].chase_kind = ChaseKind::Food;
    c.koi[2].chase_phase = ChasePhase::Approach;
    c.koi[2].chased_pellet = 5;
    school.call_to(100, 100);  // fresh answers pending
    std::vector<double> headings;
    for (const auto& fish : c.koi) headings.push_back(fish.heading);
    // Koi 40 lies beyond the count of 30. Its hash shows whether the scatter changes anything in
    // it.
    const std::uint64_t resting = test::koi_hash(c.koi[40]);

    school.scatter();
    EXPECT_EQ(c.since_call, kInf);
    for (std::size_t i = 0; i < 30; ++i) {
        const auto& fish = c.koi[i];
        SCOPED_TRACE(i);
        EXPECT_FALSE(fish.call_pending);
        EXPECT_EQ(fish.chase_phase, ChasePhase::Idle);
        // The kind goes back to Call for the feeding koi too. With the phase Idle it stands for no
        // chase.
        EXPECT_EQ(fish.chase_kind, ChaseKind::Call);
        EXPECT_EQ(fish.chased_pellet, -1);
        EXPECT_EQ(fish.chase_blend, 0);
        // The koi has its full burst speed at once, with no step needed to gather it.
        EXPECT_EQ(fish.speed, fish.burst_speed);
        EXPECT_EQ(fish.swim_state, koi::SwimState::Burst);
        EXPECT_EQ(fish.state_elapsed, 0);
        EXPECT_EQ(fish.steering_heading, fish.wander_heading);
        // Takes the short way round the circle, so a turn across pi still measures at most 1.35
        // rad to either side.
        const double turn = std::remainder(fish.steering_heading - headings[i], 2 * std::numbers::pi);
        EXPECT_LE(std::fabs(turn), 1.35);
    }
    // Koi beyond the count are left alone.
    EXPECT_EQ(test::koi_hash(c.koi[40]), resting);

    // The last call is not noticed any more; a later call is answered.
    for (int k = 0; k < 30; ++k, ++step) school.update(kDt, step * kStepSeconds);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_EQ(c.koi[i].chase_phase, ChasePhase::Idle) << i;
    // With temperament 1 a response chance of 1 is certain.
    for (std::size_t i = 0; i < 30; ++i) c.koi[i].temperament = 1;
    school.call_to(640, 360);
    // The new call replaces the infinite age, so it counts as fresh again.
    EXPECT_EQ(c.since_call, 0);
    std::size_t answering = 0;
    for (std::size_t i = 0; i < 30; ++i) answering += c.koi[i].call_pending ? 1 : 0;
    EXPECT_EQ(answering, 30u);
    // Two seconds give the pending answers time to run out their delays and start their chases.
    for (int k = 0; k < 60; ++k, ++step) school.update(kDt, step * kStepSeconds);
    for (std::size_t i = 0; i < 30; ++i) EXPECT_NE(c.koi[i].chase_phase, ChasePhase::Idle) << i;
}

TEST(FindChasedPellet, FindsOnlyALivePelletById) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    // The ids have gaps and do not match the positions in the list, so looking up by index would
    // give other results.
    for (std::uint64_t id : {3u, 4u, 9u}) {
        food::FoodPellet pellet;
        pellet.id = id;
        school.food.pellets.push_back(pellet);
    }
    // An id between two live ones is not found, and neither is -1, the value a koi holds when it
    // chases no pellet.
    const std::pair<std::int64_t, bool> cases[] = {{3, true}, {9, true}, {5, false}, {-1, false}, {0, false}};
    for (const auto& [id, found] : cases) {
        school.core.koi[6].chased_pellet = id;
        const auto result = school.find_chased_pellet(6);
        EXPECT_EQ(result.found, found) << id;
        // The result carries the id that was asked for even when no pellet has it.
        EXPECT_EQ(result.id, id);
    }
}

struct GulpCase {
    const char* name;
    school_feeding::GulpRipple ripple;
    double ambient_slots;
    RippleKind kind;
    bool ambient;
    std::size_t ripples;
};

// A plain mouth gulp always ripples; a gulp of a kind keeps to the ambient
// budget. The animation plays either way.
TEST(SchoolGulp, KeepsTheAmbientBudget) {
    using school_feeding::GulpRipple;
    // The plain gulp ripples with zero ambient slots because its ripple is not ambient. The nibble
    // under the same limit makes none.
    const GulpCase cases[] = {
        {"plain mouth", GulpRipple::PlainMouth, 0, RippleKind::Mouth, false, 1},
        {"nibble within budget", GulpRipple::Nibble, 64, RippleKind::Nibble, true, 1},
        {"nibble over budget", GulpRipple::Nibble, 0, RippleKind::Nibble, true, 0},
        {"mouth within budget", GulpRipple::Mouth, 64, RippleKind::Mouth, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = test::settings_with();
        settings.koi_life.ripples.ambient_slots = c.ambient_slots;
        // One ripple per event lets the count show directly whether the gulp got its ripple.
        settings.ripples.types.nibble.ripples_per_event = 1;
        settings.ripples.types.mouth.ripples_per_event = 1;
        auto school = School::new_seeded(settings, 7, 1280, 720);
        auto& fish = school.core.koi[0];
        fish.position = {100, 100};
        fish.heading = 0;
        fish.gulp_animation = 0;
        school.gulp(0, c.ripple, 0.8);
        EXPECT_EQ(live_ripples(school, c.kind, c.ambient), c.ripples);
        EXPECT_EQ(fish.gulp_animation, settings.koi.feeding.animation_duration_seconds);
        for (const auto& r : school.ripples.slots) {
            if (!r.alive) continue;
            // The ripple starts at the mouth, ahead of the koi's position along its heading by a
            // share of its width. Heading 0 moves x alone, so y stays at 100.
            EXPECT_DOUBLE_EQ(r.x, 100 + fish.width * settings.koi.feeding.mouth_forward_offset);
            EXPECT_EQ(r.y, 100);
        }
    }
}

// A school that is called, answers, chases and is scattered replays from
// its seed to the last bit, and stays finite.
TEST(SchoolCall, CallsAndChasesReplayFromTheSeed) {
    // Each run builds its own school from the same seed, so nothing carries over from the first to
    // the second.
    auto run = [] {
        auto school = School::new_seeded(test::default_settings(), 20261217, 1920, 1080);
        school.core.koi_count = school_core::kKoiCapacity;
        int step = 0;
        std::size_t arrived = 0;
        const math::Vec2 calls[] = {{960, 540}, {300, 800}, {1700, 200}};
        for (const auto& call : calls) {
            school.call_to(call.x, call.y);
            for (int k = 0; k < 300; ++k, ++step) {
                school.update(kDt, step * kStepSeconds);
                // Counts koi in Arrive over the steps, so one koi adds to it many times. It only
                // has to be above zero, to show that the replay really covers koi reaching a call.
                for (const auto& fish : school.core.koi) arrived += fish.chase_phase == ChasePhase::Arrive ? 1 : 0;
            }
        }
        school.scatter();
        // Three more seconds, so the hash also covers how the koi move after the scatter.
        for (int k = 0; k < 90; ++k, ++step) school.update(kDt, step * kStepSeconds);
        EXPECT_GT(arrived, 0u);
        for (const auto& fish : school.core.koi) {
            EXPECT_TRUE(std::isfinite(fish.position.x) && std::isfinite(fish.position.y)) << fish.index;
        }
        return test::school_hash(school);
    };
    // The hashes must be equal, with no tolerance, so a difference in the last bit of a hashed
    // value counts as a failure.
    EXPECT_EQ(run(), run());
}

} // namespace
} // namespace pond_sim::school
