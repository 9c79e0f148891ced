// The koi's own life in the school: the life update and its decision
// timer, the activity choice and its plans, visits at their targets, the
// end of an activity, sniffing, the turn away, nosing a pad and the frog's
// splash.

#include "pond_sim/school.hpp"

#include "pond_sim/life_activities.hpp"
#include "pond_sim/school_chase.hpp"

#include "settings_fixture.hpp"
#include "state_hash.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <vector>

namespace pond_sim::school {
namespace {

using koi::ApproachKind;
using koi::ChaseKind;
using koi::ChasePhase;
using koi::VisitStyle;
using life_activities::Activity;
using life_activities::TargetKind;
using life_activities::VisitPlan;
using life_activities::VisitTarget;
using pond_settings::types::KoiLife;
using pond_settings::types::Settings;

constexpr double kDt = 1.0 / 30.0;
// Step times are computed as step × kStepSeconds and not summed up, so rounding errors do not pile
// up and the exact step numbers expected below hold.
constexpr double kStepSeconds = 0.03333333333333333;
constexpr double kPi = std::numbers::pi;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNow = 1.7e12;
// Well above zero, so a time field left at 0 lies in the past and blocks nothing, and deadlines
// can be set on either side of now.
constexpr double kT = 100;

// A full school at simulation time kT, with an empty world model.
School life_school(const Settings& settings = test::default_settings(), double width = 1280, double height = 720) {
    auto school = School::new_seeded(settings, 5, width, height);
    school.core.koi_count = school_core::kKoiCapacity;
    // The clock is set by hand. Tests that call single methods stay at kT unless they move it,
    // which lets them compare times exactly.
    school.world.world.time = kT;
    school.now_ms = kNow;
    return school;
}

// Puts koi i at `position` facing `heading`, not chasing.
koi::Koi& place(School& school, std::size_t i, math::Vec2 position, double heading = 0) {
    auto& fish = school.core.koi[i];
    fish.position = position;
    fish.heading = heading;
    fish.chase_phase = ChasePhase::Idle;
    // With the kind reset to Call, a later ChaseKind::Visit proves that the call under test
    // started a visit.
    fish.chase_kind = ChaseKind::Call;
    fish.call_pending = false;
    return fish;
}

life_visitors::VisitorSense frog_at(math::Vec2 position, bool busy = false) {
    life_visitors::VisitorSense sense;
    sense.kind = 2;
    // The same id is expected as the target's id in the plans for watching the frog.
    sense.id = -2;
    sense.position = position;
    sense.in_water = busy;
    return sense;
}

// The numbers all differ, so a value that ends up in the wrong field of the koi or its record
// shows in BeginVisit.
VisitPlan plan_of(VisitStyle style) {
    VisitPlan plan;
    plan.stay_seconds = 5;
    plan.gulp_interval = {1, 2};
    plan.speed_fraction = 0.6;
    plan.depth = 0.2;
    plan.give_up_seconds = 12;
    plan.arrive_scale = 0.3;
    plan.style = style;
    return plan;
}

// Counts how many single draws lead from one generator state to the other, working on copies.
// Equal states give 0, and −1 means the second state was not met within 63 draws. next_f64 counts
// as one draw, just as next_u32 does.
int draws_between(XorShift32 before, XorShift32 after) {
    for (int n = 0; n < 64; ++n) {
        if (before.state == after.state) return n;
        before.next_u32();
    }
    return -1;
}

// --- The life update -----------------------------------------------------

// As the facade steps it: the first step at t = 1/30 s. Koi i first decides
// 1.5 + 1.5 × (i mod 12) / 12 s after that, at the first step whose time
// reaches it, and then every 1.5 to 3 s.
TEST(UpdateLife, FirstDecisionsAreSpreadOverOneAndAHalfSeconds) {
    // Built without life_school, since the clock has to start from the school's first update and
    // not from kT.
    auto school = School::new_seeded(test::default_settings(), 5, 1280, 720);
    school.core.koi_count = school_core::kKoiCapacity;
    int step = 1;
    const double start = step * kStepSeconds;
    school.update(kDt, start);
    for (std::size_t i = 0; i < school_core::kKoiCapacity; ++i) {
        // The spread repeats after twelve koi, so koi 12 decides at the same time as koi 0.
        EXPECT_EQ(school.life[i].next_decision, start + 1.5 + 1.5 * static_cast<double>(i % 12) / 12) << i;
    }
    EXPECT_DOUBLE_EQ(school.life[0].next_decision - start, 1.5);
    // The last of the twelve: 1.5 + 1.5 × 11 / 12 = 2.875 s.
    EXPECT_DOUBLE_EQ(school.life[11].next_decision - start, 2.875);

    const double first[] = {school.life[0].next_decision, school.life[11].next_decision};
    int decided[] = {0, 0};
    // Runs until both koi have decided; the cap of 200 steps, over 6 s, keeps a koi that never
    // decides from looping forever.
    for (++step; step < 200 && (decided[0] == 0 || decided[1] == 0); ++step) {
        const double t = step * kStepSeconds;
        school.update(kDt, t);
        for (int k = 0; k < 2; ++k) {
            const auto& record = school.life[k == 0 ? 0 : 11];
            // A decision shows by its side effect: next_decision moves on from its first value.
            if (decided[k] != 0 || record.next_decision == first[k]) continue;
            decided[k] = step;
            EXPECT_GE(t, first[k]);
            // The step before was still too early, which makes this the first step at or after the
            // due time and not just some later one.
            EXPECT_LT((step - 1) * kStepSeconds, first[k]);
            EXPECT_GE(record.next_decision, t + 1.5);
            EXPECT_LE(record.next_decision, t + 3);
        }
    }
    // Step 46's time, 46 × 0.03333333333333333, falls short of 1/30 + 1.5 by
    // a rounding step.
    EXPECT_EQ(decided[0], 47);
    EXPECT_EQ(decided[1], 88);  // t = 2.9333 s, the first step at or after 2.9083 s
}

// A world in which koi 2 (a grazer) always finds a patch worth visiting.
void grazing_world(School& school) {
    // The patch has radius 30 and its centre is 20 from the spot where the tests put koi 2, so the
    // koi is already over it.
    school.world.world.patches = {{0, 520, 300, 30}};
}

struct BusyCase {
    const char* name;
    // Applied after the common setup, so it can overwrite the idle state that place leaves behind.
    void (*edit)(School&, koi::Koi&, life_activities::LifeRecord&);
    bool picks;
};

// A koi in a greeting, with a call answer pending, in a chase or with an
// activity is not given one: its decision time passes with only the timer
// drawn.
TEST(UpdateLife, OnlyAFreeKoiChoosesAtItsDecisionTime) {
    const BusyCase cases[] = {
        {"free", [](School&, koi::Koi&, life_activities::LifeRecord&) {}, true},
        {"fading", [](School&, koi::Koi& f, life_activities::LifeRecord&) { f.chase_phase = ChasePhase::Fade; }, false},
        {"in a greeting", [](School&, koi::Koi&, life_activities::LifeRecord& r) { r.in_greeting = true; }, false},
        {"answer pending", [](School&, koi::Koi& f, life_activities::LifeRecord&) { f.call_pending = true; }, false},
        {"calling", [](School&, koi::Koi& f, life_activities::LifeRecord&) { f.chase_phase = ChasePhase::Approach; },
         false},
    };
    for (const auto& c : cases) {
        auto school = life_school();
        grazing_world(school);
        auto& fish = place(school, 2, {500, 300});
        auto& record = school.life[2];
        // Due exactly now: a decision time that equals the current time counts as reached.
        record.next_decision = kT;
        fish.call_delay = 100;
        c.edit(school, fish, record);
        const XorShift32 before = school.life_rng;
        school.update_life(2);
        const int draws = draws_between(before, school.life_rng);
        if (c.picks) {
            // Weight and commitment are drawn even when the koi decides against the patch, and a
            // commitment draws more for the plan, so 3 is the least and not the exact number.
            EXPECT_GE(draws, 3) << c.name;  // the timer, the weight, the commitment
        } else {
            EXPECT_EQ(draws, 1) << c.name;
        }
        XorShift32 timer = before;
        // The timer is the first draw of the step, before any choice. Replaying one draw from the
        // saved state therefore gives the next decision time whether or not an activity was
        // chosen.
        EXPECT_EQ(record.next_decision, kT + 1.5 + 1.5 * timer.next_f64()) << c.name;
    }
}

// Appetite depends on how far off hungry_at lies, in milliseconds on the now_ms clock, against a
// fill time of 6 h. With 5.4 h to go it is 0, with 4.35 h to go it is 0.5, and six hours overdue
// it stays at 1.
TEST(UpdateLife, AppetiteFollowsTheTimeOfHunger) {
    auto school = life_school();
    const double fill = 6 * 3'600'000.0;
    school.life[0].hungry_at = kNow + 0.9 * fill;
    school.life[1].hungry_at = kNow + 0.725 * fill;
    school.life[2].hungry_at = kNow - fill;
    for (std::size_t i = 0; i < 3; ++i) school.update_life(i);
    EXPECT_EQ(school.life[0].appetite, 0);
    EXPECT_NEAR(school.life[1].appetite, 0.5, 1e-12);
    EXPECT_EQ(school.life[2].appetite, 1);
}

struct EndingCase {
    const char* name;
    Activity activity;
    ChaseKind kind;
    ChasePhase phase;
    double deadline;
    // Whether the activity is over after one life update.
    bool ends;
    bool leaves;  // the koi leaves its visit chase
};

// An activity lives as long as its visit chase holds and its deadline has
// not passed; then the koi leaves the chase, and the activity ends with
// its cooldown (a follower of the goose waits to rejoin the parade).
TEST(UpdateLife, EndsAnActivityWhoseVisitIsOver) {
    // The first row has its deadline exactly at the current time and goes on, so a deadline passes
    // only once the clock is beyond it. A chase of another kind ends the activity but keeps its
    // own phase: the koi must not be pulled away from its food or its call.
    const EndingCase cases[] = {
        {"visiting", Activity::Graze, ChaseKind::Visit, ChasePhase::Arrive, kT, false, false},
        {"turning", Activity::Graze, ChaseKind::Visit, ChasePhase::Turn, kT + 5, false, false},
        {"visit fading", Activity::Graze, ChaseKind::Visit, ChasePhase::Fade, kT + 5, true, false},
        {"visit over", Activity::Graze, ChaseKind::Visit, ChasePhase::Idle, kT + 5, true, false},
        {"replaced by a call", Activity::Graze, ChaseKind::Call, ChasePhase::Approach, kT + 5, true, false},
        {"replaced by food", Activity::Spot, ChaseKind::Food, ChasePhase::Turn, kT + 5, true, false},
        {"overdue", Activity::HerdFish, ChaseKind::Visit, ChasePhase::Approach, kT - 0.01, true, true},
        {"follower overdue", Activity::FollowGoose, ChaseKind::Visit, ChasePhase::Arrive, kT - 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        auto& fish = place(school, 4, {500, 300});
        auto& record = school.life[4];
        // Puts the next decision out of reach. Its timer would otherwise take a draw of its own
        // and shift the cooldown draw checked below.
        record.next_decision = kT + 50;
        record.activity = c.activity;
        record.activity_deadline = c.deadline;
        fish.chase_kind = c.kind;
        fish.chase_phase = c.phase;
        XorShift32 life_draws = school.life_rng;
        school.update_life(4);
        EXPECT_EQ(record.activity, c.ends ? Activity::None : c.activity);
        EXPECT_EQ(fish.chase_phase, c.leaves ? ChasePhase::Fade : c.phase);
        if (!c.ends) {
            // An activity that goes on must not touch the generator, or the later random choices
            // would depend on how long visits last.
            EXPECT_EQ(school.life_rng.state, life_draws.state);
            continue;
        }
        const auto& koi_life = school.core.settings.koi_life;
        if (c.activity == Activity::FollowGoose) {
            // The follower waits 0.6 to 2 s before it may rejoin, in place of a cooldown counted
            // in minutes.
            EXPECT_EQ(record.parade_rejoin_at, kT + 0.6 + 1.4 * life_draws.next_f64());
        } else {
            const auto& minutes =
                c.activity == Activity::Spot
                    ? koi_life.spot.cooldown_minutes
                    : (c.activity == Activity::Graze ? koi_life.graze.cooldown_minutes
                                                     : koi_life.favourites.cooldown_minutes);
            // None has the value 0 and no cooldown, so the slots lie one below the activity
            // values: Spot uses slot 0 and Graze slot 1.
            const auto slot = static_cast<std::size_t>(c.activity) - 1;
            // The settings give minutes while the simulation clock runs in seconds, hence the
            // factor 60.
            EXPECT_EQ(record.cooldown_until[slot], kT + life_draws.range(60 * minutes[0], 60 * minutes[1]));
        }
        // One draw in all, for the cooldown or for the wait to rejoin.
        EXPECT_EQ(school.life_rng.state, life_draws.state);
    }
}

// --- The activity choice -------------------------------------------------

// Something of everything near the middle of the pond, and the frog.
void rich_world(School& school) {
    auto& world = school.world.world;
    world.feeding_spot = math::Vec2{640, 360};
    world.spot_strength = 4.5;
    world.usual_feeding_time = 0;
    world.pads = {{0, 600, 300, 40, 30}, {1, 800, 420, 30, 25}};
    world.patches = {{0, 500, 400, 40}, {1, 760, 250, 30}};
    world.schools = {{0, {700, 300}, {}, 15, true}, {1, {400, 500}, {}, 12, false}};
    // The frog sits at the centre of the second pad, so a koi watching it keeps clear of that pad
    // as well.
    world.senses = {frog_at({800, 420})};
}

// Every koi decides again and again in a pond offering everything; its
// activity is cleared after each choice so that no limit gets in the way.
std::set<Activity> chosen_in(School& school, int rounds) {
    std::set<Activity> chosen;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t i = 0; i < school_core::kKoiCapacity; ++i) {
            auto& record = school.life[i];
            school.core.koi[i].chase_phase = ChasePhase::Idle;
            // Called directly, past the decision timer and the checks in update_life. The chase
            // phase is reset first because a commitment in the round before put the koi in a
            // visit.
            school.pick_activity_for(i);
            if (record.activity != Activity::None) chosen.insert(record.activity);
            // Cleared by hand and not through end_activity, so no cooldown starts and the koi can
            // choose the same activity in the next round.
            record.activity = Activity::None;
        }
    }
    return chosen;
}

// The favourites here are herding, resting and watching the frog. rich_world has no other visitor
// than the frog, so activities such as FollowGoose or PlayBall appear in neither set.
TEST(PickActivity, WithFavouritesOffOnlySpotAndGrazeAreChosen) {
    auto settings = test::default_settings();
    auto off = life_school(settings);
    // Changes the school's own settings, so the second school, built from the same local settings,
    // keeps its favourites.
    off.core.settings.koi_life.favourites.enabled = false;
    rich_world(off);
    EXPECT_EQ(chosen_in(off, 300), (std::set<Activity>{Activity::Spot, Activity::Graze}));

    auto on = life_school(settings);
    rich_world(on);
    EXPECT_EQ(chosen_in(on, 300), (std::set<Activity>{Activity::Spot, Activity::Graze, Activity::HerdFish,
                                                      Activity::RestUnderPad, Activity::WatchFrog}));
}

struct CommitCase {
    const char* name;
    std::size_t koi;
    Activity activity;
    void (*setup)(School&);
};

// With one candidate of score s, the weight is s × (0.85 + 0.3 U) and the
// koi commits when the next draw falls under the commit chance: 0.03 ×
// min(weight, 3), twice that for WatchFrog; a weight below 0.12 is not
// even tried.
TEST(PickActivity, CommitsWhenTheDrawFallsUnderTheChance) {
    // Each setup leaves a single candidate. Favourites stay switched on in the graze cases, but a
    // world without pads, fish schools or visitors has nothing to offer them.
    const CommitCase cases[] = {
        {"graze", 2, Activity::Graze,
         [](School& s) {
             s.core.settings.koi_life.spot.enabled = false;
             s.world.world.patches = {{0, 600, 300, 30}};
         }},
        {"watch the frog", 0, Activity::WatchFrog,
         [](School& s) {
             s.core.settings.koi_life.spot.enabled = false;
             s.core.settings.koi_life.graze.enabled = false;
             s.world.world.senses = {frog_at({600, 300})};
         }},
        {"graze, too weak to try", 0, Activity::Graze,
         [](School& s) {
             s.core.settings.koi_life.spot.enabled = false;
             // A small patch far from (100, 100) and a koi without appetite hold the score low
             // enough that the weight stays under 0.12.
             s.world.world.patches = {{0, 1200, 700, 10}};
             s.life[0].appetite = 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        c.setup(school);
        auto& record = school.life[c.koi];
        // Worked out once for all trials: the koi is put back at (100, 100) before each one, so
        // its score does not change.
        const double s = life_activities::score(c.activity, {100, 100}, record, school.world.world,
                                                school.core.settings.koi_life);
        int commits = 0;
        constexpr int kTrials = 4000;
        for (int k = 0; k < kTrials; ++k) {
            place(school, c.koi, {100, 100});
            record.activity = Activity::None;
            // The copy replays what pick_activity_for is about to draw, so the outcome of each
            // trial is known beforehand and not just its frequency.
            XorShift32 draws = school.life_rng;
            const double weight = s * (0.85 + 0.3 * draws.next_f64());
            const bool tried = weight >= 0.12;
            // The test on `tried` comes first, so a weight that is too low leaves the second draw
            // untaken, as in the school. With weight 1 the chance is 0.03 for grazing and 0.06 for
            // watching the frog.
            const bool commits_now =
                tried && draws.next_f64() < life_activities::commit_chance(c.activity, weight);
            school.pick_activity_for(c.koi);
            ASSERT_EQ(record.activity, commits_now ? c.activity : Activity::None) << k;
            // Without a commitment the generator has moved by one draw (too weak) or two (tried
            // and declined). After a commitment the plan has drawn as well, so the states are not
            // compared.
            if (!commits_now) {
                ASSERT_EQ(school.life_rng.state, draws.state) << k;
            }
            commits += commits_now ? 1 : 0;
        }
        // The weak case has no commitments to count. For the frog at least one is demanded, or the
        // doubled chance would go unproven.
        if (c.activity == Activity::WatchFrog) {
            EXPECT_GT(commits, 0);
        }
    }
}

// A candidate that cools down or whose limit is reached is skipped without
// a draw; one whose cooldown ends now is a candidate again.
TEST(PickActivity, SkipsCoolingAndCrowdedActivities) {
    struct Case {
        const char* name;
        double cooldown_until;
        int others_grazing;
        bool candidate;
    };
    // A cooldown that ends exactly now no longer holds the koi back, while one ending 0.001 s
    // later does. One other grazer leaves room under the default settings, two fill it.
    const Case cases[] = {
        {"free", 0, 0, true},
        {"cooling down", kT + 0.001, 0, false},
        {"cooled down now", kT, 0, true},
        {"one other grazer", 0, 1, true},
        {"limit reached", 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        // Grazing is then the sole candidate, so any draw at all means that it was considered.
        school.core.settings.koi_life.spot.enabled = false;
        grazing_world(school);
        place(school, 2, {500, 300});
        school.life[2].cooldown_until[1] = c.cooldown_until;
        // The other grazers need just the activity in their records; what their koi are doing in
        // the water does not matter for the limit.
        for (int k = 0; k < c.others_grazing; ++k) school.life[10 + k].activity = Activity::Graze;
        const XorShift32 before = school.life_rng;
        school.pick_activity_for(2);
        EXPECT_EQ(draws_between(before, school.life_rng) > 0, c.candidate);
        // Counts are indexed by the activity's own value, so Graze is 2 here but 1 among the
        // cooldown slots. The koi that chooses is not among the counted ones.
        EXPECT_EQ(school.activity_counts[2], c.others_grazing);
    }
}

TEST(PickActivity, NothingToDoDrawsNothing) {
    auto school = life_school();
    auto& koi_life = school.core.settings.koi_life;
    koi_life.spot.enabled = false;
    koi_life.graze.enabled = false;
    koi_life.favourites.enabled = false;
    rich_world(school);
    school.world.world.senses.clear();
    // A marker value: a recount would overwrite it, so finding the 9 again shows that the method
    // returned before counting.
    school.activity_counts.fill(9);
    const XorShift32 before = school.life_rng;
    school.pick_activity_for(0);
    EXPECT_EQ(school.life_rng.state, before.state);
    EXPECT_EQ(school.activity_counts[0], 9);  // not even recounted
}

// The plan of each activity, with the draws replayed from the school's
// generator: weight, commitment, then the plan's own draws in order.
struct PlanCase {
    // Names the case in the trace, as the checks are shared by all six plans.
    const char* name;
    std::size_t koi;
    Activity activity;
    void (*setup)(School&);
    // Kind and id say what the visit follows. An id of −1 stands for targets that are not looked
    // up by id: the feeding spot and a fixed point.
    TargetKind kind;
    std::int64_t id;
    double speed, depth, arrive_scale, gulp_low, gulp_high;
    // The offset, style and stay from the plan's draws.
    void (*expect)(const School&, std::size_t koi, XorShift32& draws);
};

// Leaves one main activity switched on. The spot counts only if the world already has one, so this
// has to be called after feeding_spot is set. Favourites stay on, and the things put in the world
// decide which of them can be chosen.
void only(School& s, bool graze) {
    auto& koi_life = s.core.settings.koi_life;
    koi_life.spot.enabled = !graze && s.world.world.feeding_spot.has_value();
    koi_life.graze.enabled = graze;
}

math::Vec2 polar(double distance, double angle) { return {distance * std::cos(angle), distance * std::sin(angle)}; }

// Compared with a small tolerance, since sine and cosine may be combined in another order in the
// school and differ in the last digits.
void expect_offset(const School& s, std::size_t i, math::Vec2 offset) {
    EXPECT_NEAR(s.life[i].target.offset.x, offset.x, 1e-9);
    EXPECT_NEAR(s.life[i].target.offset.y, offset.y, 1e-9);
}

// All plans start from a koi at (500, 300). Each case replays the plan's draws in the order the
// school takes them, so adding, dropping or swapping a draw there breaks these checks even if the
// ranges stay the same.
TEST(PickActivity, PlansFollowTheActivity) {
    const PlanCase cases[] = {
        {"spot", 2, Activity::Spot,
         [](School& s) {
             s.world.world.feeding_spot = math::Vec2{600, 400};
             s.world.world.spot_strength = 9;
             s.world.world.usual_feeding_time = 0.7;
             only(s, false);
         },
         TargetKind::FeedingSpot, -1, 0.6, 0.035, 0.3, 0.8, 2,
         [](const School& s, std::size_t i, XorShift32& u) {
             const double angle = 2 * kPi * u.next_f64() - kPi;
             // Between 0.6 and 2.6 body lengths from the spot, in any direction, so koi visiting
             // together do not all aim at one point.
             const double distance = s.core.koi[i].length * (0.6 + 2 * u.next_f64());
             expect_offset(s, i, polar(distance, angle));
             // A draw under 0.35 makes a Plain visit, which heads for the spot itself and takes
             // arrive scale 1 in place of the plan's 0.3.
             const auto style = u.next_f64() >= 0.35 ? VisitStyle::Aside : VisitStyle::Plain;
             EXPECT_EQ(s.core.koi[i].arrive_mode, style);
             EXPECT_EQ(s.core.koi[i].arrive_scale, style == VisitStyle::Aside ? 0.3 : 1.0);
             // A stay of 17 to 34 s: the draw of 10 to 20 s is lengthened by 1.7, with
             // usual_feeding_time at 0.7 in this world.
             EXPECT_EQ(s.core.koi[i].investigate_duration, 1.7 * u.range(10, 20));
         }},
        {"graze", 2, Activity::Graze,
         [](School& s) {
             // Two patches to choose from: the small one far off is there to lose against the
             // nearer, larger one with id 1.
             s.world.world.patches = {{0, 900, 600, 12}, {1, 560, 330, 40}};
             only(s, true);
         },
         TargetKind::DuckweedPatch, 1, 0.55, 0.07, 0.3, 0.6, 1.5,
         [](const School& s, std::size_t i, XorShift32& u) {
             // Measured from the patch towards the koi, give or take 0.6 rad, so the koi grazes on
             // the side it comes from and need not cross the patch.
             const double angle = std::atan2(300 - 330, 500 - 560) + 1.2 * u.next_f64() - 0.6;
             // Between 35 and 70 % of the radius of 40, so 14 to 28 from the centre: over the
             // weed, but off its middle.
             expect_offset(s, i, polar((0.35 + 0.35 * u.next_f64()) * 40, angle));
             EXPECT_EQ(s.core.koi[i].arrive_mode, VisitStyle::Aside);
             EXPECT_EQ(s.core.koi[i].investigate_duration, u.range(8, 18));
         }},
        {"herd", 5, Activity::HerdFish,
         [](School& s) {
             s.world.world.schools = {{3, {580, 360}, {}, 14, true}};
             only(s, false);
         },
         TargetKind::FishSchool, 3, 0.4, 0.06, 0.35, kInf, kInf,
         [](const School& s, std::size_t i, XorShift32& u) {
             const double angle = std::atan2(300 - 360, 500 - 580) + u.next_f64() - 0.5;
             // The school's own radius of 14 plus 1.3 body lengths keeps the koi outside the
             // little fish, on its own side of them.
             expect_offset(s, i, polar(1.3 * s.core.koi[i].length + 14, angle));
             EXPECT_EQ(s.core.koi[i].arrive_mode, VisitStyle::Escort);
             EXPECT_EQ(s.core.koi[i].investigate_duration, u.range(12, 30));
         }},
        {"rest", 1, Activity::RestUnderPad,
         [](School& s) {
             s.world.world.pads = {{4, 540, 320, 40, 30}};
             only(s, false);
         },
         TargetKind::Point, -1, 0.45, 0.4, 0.3, 5, 11,
         [](const School& s, std::size_t i, XorShift32& u) {
             // The pad's centre is stored as a fixed point and not as a reference to the pad.
             EXPECT_EQ(s.life[i].target.point, (math::Vec2{540, 320}));
             // The x draw comes before the y draw. Each covers ±0.55 of the pad's half size, so
             // ±22 across and ±16.5 down, which keeps the koi's goal under the pad.
             const double ox = 40 * (1.1 * u.next_f64() - 0.55);
             expect_offset(s, i, {ox, 30 * (1.1 * u.next_f64() - 0.55)});
             EXPECT_EQ(s.core.koi[i].arrive_mode, VisitStyle::Aside);
             EXPECT_EQ(s.core.koi[i].investigate_duration, u.range(12, 30));
         }},
        {"frog on a pad", 0, Activity::WatchFrog,
         [](School& s) {
             // The frog is 10 off the centre of pad 1 in both directions, well inside its 25 × 35
             // ellipse. Pad 0 lies far away and must not be taken for the frog's seat.
             s.world.world.pads = {{0, 100, 100, 10, 10}, {1, 610, 300, 25, 35}};
             s.world.world.senses = {frog_at({620, 310})};
             only(s, false);
         },
         TargetKind::Visitor, -2, 0.5, 0.3, 0.3, 5, 10,
         [](const School& s, std::size_t i, XorShift32& u) {
             // Clear of the pad: 0.9 of its larger half size (31.5) plus 0.7 body lengths. The
             // angle is centred on the +y side of the frog and varies by 0.8 rad either way.
             const double distance = 0.7 * s.core.koi[i].length + 0.9 * 35;
             expect_offset(s, i, polar(distance, kPi / 2 + 1.6 * u.next_f64() - 0.8));
             EXPECT_EQ(s.core.koi[i].investigate_duration, u.range(12, 30));
         }},
        {"frog in the water", 0, Activity::WatchFrog,
         [](School& s) {
             s.world.world.pads = {{1, 610, 300, 25, 35}};
             // Pad 1 ends at x = 635, so a frog at x = 700 sits on no pad and the distance depends
             // on the koi's length alone, 1.4 times it.
             s.world.world.senses = {frog_at({700, 310})};
             only(s, false);
         },
         TargetKind::Visitor, -2, 0.5, 0.3, 0.3, 5, 10,
         [](const School& s, std::size_t i, XorShift32& u) {
             expect_offset(s, i, polar(1.4 * s.core.koi[i].length, kPi / 2 + 1.6 * u.next_f64() - 0.8));
             EXPECT_EQ(s.core.koi[i].investigate_duration, u.range(12, 30));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        c.setup(school);
        auto& record = school.life[c.koi];
        bool committed = false;
        // Commitments are rare, so the choice is repeated until the first one. The limit is there
        // to fail the test and not hang it if a plan never comes about.
        for (int k = 0; k < 20000 && !committed; ++k) {
            place(school, c.koi, {500, 300});
            // Saved again on each try, so after the commitment it holds the state just before the
            // choice that led to it.
            XorShift32 draws = school.life_rng;
            school.pick_activity_for(c.koi);
            if (record.activity == Activity::None) continue;
            committed = true;
            EXPECT_EQ(record.activity, c.activity);
            draws.next_u32();  // the weight
            draws.next_u32();  // the commitment
            c.expect(school, c.koi, draws);
            // All draws on the school's generator are accounted for. What begin_visit rolls for
            // the approach comes from the koi's own generator and does not show here.
            EXPECT_EQ(draws.state, school.life_rng.state);
            const auto& fish = school.core.koi[c.koi];
            EXPECT_EQ(record.target.kind, c.kind);
            EXPECT_EQ(record.target.id, c.id);
            EXPECT_EQ(record.gulp_interval[0], c.gulp_low);
            EXPECT_EQ(record.gulp_interval[1], c.gulp_high);
            EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
            EXPECT_EQ(fish.chase_speed_factor, c.speed);
            EXPECT_EQ(fish.target_depth, c.depth);
            EXPECT_EQ(fish.patience, 30);
            if (fish.arrive_mode != VisitStyle::Plain) {
                EXPECT_EQ(fish.arrive_scale, c.arrive_scale);
            }
            // The deadline allows the full patience of 30 s for getting there, then the stay, then
            // 10 s to spare: with a stay of 15 s it is kT + 55.
            EXPECT_EQ(record.activity_deadline, kT + 30 + fish.investigate_duration + 10);
        }
        EXPECT_TRUE(committed);
    }
}

// --- Visits --------------------------------------------------------------

TEST(BeginVisit, AnUnresolvableTargetChangesNothing) {
    // The world is empty, so no spot, patch, pellet or visitor answers to these targets. A Point
    // is missing from the list because it resolves without the world.
    const VisitTarget targets[] = {
        {-1, {}, {}, {}, 0, TargetKind::FeedingSpot},
        {3, {}, {}, {}, 0, TargetKind::DuckweedPatch},
        {17, {}, {}, {}, 0, TargetKind::Pellet},
        {-2, {}, {}, {}, 0, TargetKind::Visitor},
    };
    for (const auto& target : targets) {
        auto school = life_school();
        auto& fish = place(school, 0, {300, 300});
        // A visit that does start clears this flag, so it gives a refused call something to spoil.
        fish.call_pending = true;
        school.life[0].target = target;
        // The hash stands in for comparing the koi field by field, before and after the refused
        // call.
        const auto koi_before = test::koi_hash(fish);
        EXPECT_FALSE(school.begin_visit(0, plan_of(VisitStyle::Aside)));
        EXPECT_EQ(test::koi_hash(fish), koi_before);
        EXPECT_EQ(school.life[0].target, target);
    }
}

// Plain makes for the anchor itself; Aside and Escort for the anchor plus
// the offset, with the plan's arrive scale.
TEST(BeginVisit, TurnsAChaseIntoAVisit) {
    const VisitStyle styles[] = {VisitStyle::Plain, VisitStyle::Aside, VisitStyle::Escort};
    for (const auto style : styles) {
        auto school = life_school();
        auto& fish = place(school, 0, {300, 300});
        fish.call_pending = true;
        // Left over from a food chase. It has to go back to −1, or the koi would still be taken
        // for one that chases pellet 6.
        fish.chased_pellet = 6;
        auto& record = school.life[0];
        // Anchor (400, 250) and offset (20, −10) give (420, 240) for Aside and Escort. The koi
        // looks at the anchor in all three styles.
        record.target = {-1, {400, 250}, {20, -10}, {}, 0, TargetKind::Point};
        // Both flags are leftovers of an earlier sniff. If they survived, an ordinary visit would
        // end with a sharp turn, or the next sniff would skip its mouth movement.
        record.turn_away_at_end = true;
        record.sniff_gulp_done = true;
        const auto plan = plan_of(style);
        ASSERT_TRUE(school.begin_visit(0, plan));
        const bool aside = style != VisitStyle::Plain;
        EXPECT_EQ(fish.chase_target, aside ? (math::Vec2{420, 240}) : (math::Vec2{400, 250}));
        EXPECT_EQ(fish.look_point, (math::Vec2{400, 250}));
        EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
        EXPECT_NE(fish.chase_phase, ChasePhase::Idle);
        EXPECT_FALSE(fish.call_pending);
        EXPECT_EQ(fish.chased_pellet, -1);
        EXPECT_EQ(fish.arrive_mode, style);
        EXPECT_EQ(fish.arrive_scale, aside ? 0.3 : 1.0);
        EXPECT_EQ(fish.arrive_spread, 1);
        EXPECT_EQ(fish.aim_offset, (math::Vec2{}));
        EXPECT_FALSE(fish.overshooting);
        // Rolled anew for the visit, from one up to two body lengths.
        EXPECT_GE(fish.overshoot_distance, fish.length);
        EXPECT_LT(fish.overshoot_distance, 2 * fish.length);
        EXPECT_EQ(fish.chase_speed_factor, 0.6);
        // The patience is the plan's give_up_seconds, while stay_seconds becomes the investigate
        // duration.
        EXPECT_EQ(fish.patience, 12);
        EXPECT_EQ(fish.investigate_duration, 5);
        EXPECT_EQ(fish.target_depth, 0.2);
        EXPECT_EQ(record.gulp_interval, (std::array<double, 2>{1, 2}));
        EXPECT_FALSE(record.turn_away_at_end);
        EXPECT_FALSE(record.sniff_gulp_done);
    }
}

// Visits approach directly or along a curve only: a Cautious or Overshoot
// roll becomes Direct.
TEST(BeginVisit, ApproachesDirectlyOrAlongACurve) {
    auto school = life_school();
    auto& fish = place(school, 0, {300, 300});
    // The tuning is edited through its JSON form and read back. With the direct and curve weights
    // at 0, any roll gives Cautious or Overshoot.
    auto json = fish.tuning.to_json();
    auto& approach = json["callResponse"]["approach"];
    approach["directWeight"] = 0;
    approach["curveWeight"] = 0;
    approach["cautiousWeight"] = 1;
    approach["overshootWeight"] = 1;
    fish.tuning = motion_tuning::Tuning::from_json(json);
    school.life[0].target = {-1, {500, 300}, {}, {}, 0, TargetKind::Point};
    for (int k = 0; k < 50; ++k) {
        // A copy with the same random state. It shows what a plain chase would roll without using
        // up the koi's own draws, so the Direct found afterwards comes from begin_visit and not
        // from a lucky roll.
        koi::Koi probe = fish;
        school_chase::begin_chase(probe, school_chase::CallProfile::from_tuning(probe), school.core.settings.koi, 500,
                                  300);
        EXPECT_TRUE(probe.approach_kind == ApproachKind::Cautious || probe.approach_kind == ApproachKind::Overshoot);
        ASSERT_TRUE(school.begin_visit(0, plan_of(VisitStyle::Plain)));
        EXPECT_EQ(fish.approach_kind, ApproachKind::Direct);
    }
}

struct ArriveCase {
    const char* name;
    VisitStyle style;
    Activity activity;
    // Set against the plan's stay of 5 s: 5.1 means the stay is over.
    double phase_elapsed;
    double distance;  // in arrive radii
    // Seconds until the next gulp is due, before the step.
    double nibble_timer;
    bool facing;
    bool over_duckweed;
    ChasePhase phase;                    // afterwards
    std::optional<ripple_system::RippleKind> ripple;  // an ambient ripple made
    double nibble_low, nibble_high;      // the nibble timer afterwards
};

// One step at the visit's target, koi at (500, 300) facing +x, anchor 40
// ahead (or behind when not facing), arrive radius 10.
TEST(InvestigateVisit, StaysGulpsAndFallsBack) {
    using ripple_system::RippleKind;
    // A timer that is not yet due simply runs down by one step, from 0.15 to about 0.117 s.
    constexpr double kLeft = 0.15 - kDt;
    // A Plain visitor must be closer to gulp than an Aside one: 1.5 radii is too far for the first
    // and near enough for the second. A gulp that is due but not possible is tried again after
    // 0.15 s. An Aside visit falls back to the approach at 2.6 radii, while an Escort still holds
    // at 4.9 and lets go at 5.1.
    const ArriveCase cases[] = {
        {"stay over", VisitStyle::Aside, Activity::Graze, 5.1, 1, 0, true, false, ChasePhase::Fade, {}, 0, 0},
        {"aside, near", VisitStyle::Aside, Activity::Spot, 1, 1.5, 0, true, false, ChasePhase::Arrive,
         RippleKind::Mouth, 1, 2},
        {"aside, over duckweed", VisitStyle::Aside, Activity::Graze, 1, 1.5, 0, true, true, ChasePhase::Arrive,
         RippleKind::Nibble, 1, 2},
        {"plain, not near enough", VisitStyle::Plain, Activity::Spot, 1, 1.5, 0, true, false, ChasePhase::Arrive, {},
         0.15, 0.15},
        {"plain, near", VisitStyle::Plain, Activity::Spot, 1, 1.2, 0, true, false, ChasePhase::Arrive,
         RippleKind::Mouth, 1, 2},
        {"not facing", VisitStyle::Aside, Activity::Spot, 1, 1, 0, false, false, ChasePhase::Arrive, {}, 0.15, 0.15},
        {"between gulps", VisitStyle::Aside, Activity::Spot, 1, 1, 0.15, true, false, ChasePhase::Arrive, {}, kLeft,
         kLeft},
        {"drifted off", VisitStyle::Aside, Activity::Spot, 1, 2.6, 0, true, false, ChasePhase::Approach, {}, 0.15,
         0.15},
        {"escort, held loosely", VisitStyle::Escort, Activity::HerdFish, 1, 4.9, 3, true, false, ChasePhase::Arrive,
         {}, 0.4, 0.4},
        {"escort, drifted off", VisitStyle::Escort, Activity::HerdFish, 1, 5.1, -1, true, false,
         ChasePhase::Approach, {}, 0, 0},
        {"under a pad", VisitStyle::Aside, Activity::RestUnderPad, 1, 1, 0, true, false, ChasePhase::Arrive,
         RippleKind::Touch, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        auto& fish = place(school, 0, {500, 300});
        auto& record = school.life[0];
        record.activity = c.activity;
        record.target = {-1, {c.facing ? 540.0 : 460.0, 300}, {}, {}, 0, TargetKind::Point};
        ASSERT_TRUE(school.begin_visit(0, plan_of(c.style)));
        record.gulp_interval = {1, 2};
        fish.heading = 0;
        // Set after begin_visit, which starts the chase from its beginning and would overwrite
        // phase, clock and timers.
        fish.chase_phase = ChasePhase::Arrive;
        fish.phase_elapsed = c.phase_elapsed;
        fish.nibble_timer = c.nibble_timer;
        fish.gulp_animation = 0;
        if (c.over_duckweed) {
            const auto mouth = school.mouth_point(0);
            // The patch has radius 10 and its centre is 11 from the mouth: outside the circle
            // itself, but within the 1.15 radii that near_duckweed accepts.
            school.world.world.patches = {{0, mouth.x + 11, mouth.y, 10}};
        }
        school.investigate_visit(0, kDt, c.distance * 10, 10);
        EXPECT_EQ(fish.chase_phase, c.phase);
        int ripples = 0;
        for (const auto& slot : school.ripples.slots) {
            if (!slot.alive) continue;
            ++ripples;
            // Stops the test on an unexpected ripple before the line below reads an empty
            // optional.
            ASSERT_TRUE(c.ripple.has_value());
            EXPECT_EQ(slot.kind, *c.ripple);
            EXPECT_TRUE(slot.ambient);
        }
        EXPECT_EQ(ripples > 0, c.ripple.has_value());
        // Ripple and mouth movement go together in this table: a gulp makes both, and without a
        // gulp there is neither.
        EXPECT_EQ(fish.gulp_animation > 0, c.ripple.has_value());
        // Once the koi has left the visit its nibble timer no longer matters, so the first case
        // does not check it.
        if (c.phase != ChasePhase::Fade) {
            EXPECT_GE(fish.nibble_timer, c.nibble_low - 1e-12);
            EXPECT_LE(fish.nibble_timer, c.nibble_high + 1e-12);
        }
    }
}

TEST(InvestigateVisit, AVisitWithoutGulpsNeverGulps) {
    auto school = life_school();
    auto& fish = place(school, 0, {500, 300});
    school.life[0].target = {-1, {540, 300}, {}, {}, 0, TargetKind::Point};
    auto plan = plan_of(VisitStyle::Aside);
    plan.gulp_interval = {kInf, kInf};
    ASSERT_TRUE(school.begin_visit(0, plan));
    fish.heading = 0;
    fish.chase_phase = ChasePhase::Arrive;
    fish.phase_elapsed = 1;
    fish.nibble_timer = 0;
    school.investigate_visit(0, kDt, 10, 10);
    // An infinite interval parks the timer at a finite 1e9 s, far beyond any stay, so the
    // subtraction of each step still works on an ordinary number.
    EXPECT_EQ(fish.nibble_timer, 1e9);
    EXPECT_EQ(fish.gulp_animation, 0);
}

// A sniff makes one mouth movement, without a ripple, once 40 % of its stay
// has passed, and turns sharply away at its end.
TEST(InvestigateVisit, ASniffMovesItsMouthOnceAndTurnsAway) {
    auto school = life_school();
    auto& fish = place(school, 0, {500, 300}, 0.3);
    auto& record = school.life[0];
    record.target = {-1, {540, 300}, {}, {}, 0, TargetKind::Point};
    auto plan = plan_of(VisitStyle::Aside);
    // Ordinary gulps are switched off, so any mouth movement seen here is the sniff's own.
    plan.gulp_interval = {kInf, kInf};
    plan.stay_seconds = 2;
    ASSERT_TRUE(school.begin_visit(0, plan));
    // Has to come after begin_visit, which clears the flag.
    record.turn_away_at_end = true;
    fish.chase_phase = ChasePhase::Arrive;
    fish.gulp_animation = 0;

    // Exactly 40 % of the stay of 2 s is not yet enough; the movement comes once that share is
    // exceeded, here at 0.81.
    fish.phase_elapsed = 0.8;
    school.investigate_visit(0, kDt, 5, 10);
    EXPECT_FALSE(record.sniff_gulp_done);
    EXPECT_EQ(fish.gulp_animation, 0);
    fish.phase_elapsed = 0.81;
    school.investigate_visit(0, kDt, 5, 10);
    EXPECT_TRUE(record.sniff_gulp_done);
    EXPECT_EQ(fish.gulp_animation, school.core.settings.koi.feeding.animation_duration_seconds);
    // Cleared so that a second movement would be seen; sniff_gulp_done is what holds it back.
    fish.gulp_animation = 0;
    school.investigate_visit(0, kDt, 5, 10);
    EXPECT_EQ(fish.gulp_animation, 0);
    for (const auto& slot : school.ripples.slots) EXPECT_FALSE(slot.alive);

    fish.phase_elapsed = 2.01;
    const double heading = fish.heading;
    school.investigate_visit(0, kDt, 5, 10);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    // The difference is wrapped into −π to π, so a turn across the ±π seam is measured the short
    // way. It is the steering heading that jumps; the body has yet to follow.
    const double turned = std::fabs(std::remainder(fish.steering_heading - heading, 2 * kPi));
    EXPECT_GE(turned, 2.3);
    EXPECT_LE(turned, 2.9);
}

TEST(TurnAwayFrom, TurnsSharplyToOneSide) {
    auto school = life_school();
    for (int k = 0; k < 20; ++k) {
        // A heading near π makes left turns run past the seam: 3.0 + 2.3 = 5.3 has to come out as
        // about −0.98, which shows that the result is normalised.
        auto& fish = place(school, 0, {500, 300}, 3.0);
        school.life[0].target = {-1, {540, 300}, {}, {}, 0, TargetKind::Point};
        ASSERT_TRUE(school.begin_visit(0, plan_of(VisitStyle::Aside)));
        fish.turn_rate = 0.2;
        // Replays the koi's own generator and not the school's. The draws for the side and the
        // angle come after the two spent on leaving the chase, so that order is part of what is
        // fixed here.
        XorShift32 replay = fish.rng;
        replay.next_u32();  // leaving the chase: the swim state
        replay.next_u32();  // and its duration
        const double s = replay.next_f64() < 0.5 ? -1.0 : 1.0;
        const double a = 3.0 + s * (2.3 + 0.6 * replay.next_f64());
        school.turn_away_from(0);
        EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
        EXPECT_EQ(fish.steering_heading, std::atan2(std::sin(a), std::cos(a)));
        EXPECT_EQ(fish.wander_heading, fish.steering_heading);
        // The body gets a push towards the chosen side on top of its present rate: 0.2 becomes 1.7
        // or −1.3.
        EXPECT_EQ(fish.turn_rate, 0.2 + 1.5 * s);
        EXPECT_EQ(fish.rng.state, replay.state);
    }
}

struct NoseCase {
    const char* name;
    bool stage;
    math::Vec2 head;
    // How many ripples the koi's own life may have at once; 0 leaves no room for one.
    double ambient_slots;
    bool ripple;
    std::optional<std::size_t> bumped;
};

// The koi's mouth moves, an ambient touch ripple of 0.3 rises at the point
// when the budget allows, and with the stage attached the first pad above
// the head is bumped.
TEST(NoseAtPad, TouchesThePadAboveTheHead) {
    // The head at x = 535 is inside both ellipses, 35 of 40 along the first and 25 of 30 along the
    // second; the earlier pad in the list wins. Without the stage there is a ripple but no bump,
    // and without ambient room a bump but no ripple.
    const NoseCase cases[] = {
        {"under the first pad", true, {505, 300}, 24, true, 7},
        {"where two overlap", true, {535, 300}, 24, true, 7},
        {"under the second pad", true, {570, 300}, 24, true, 9},
        {"beside the pads", true, {500, 340}, 24, true, {}},
        {"no stage", false, {505, 300}, 24, true, {}},
        {"no ambient room", true, {505, 300}, 0, false, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto school = life_school();
        school.pad_bumps_on = c.stage;
        school.core.settings.koi_life.ripples.ambient_slots = c.ambient_slots;
        // The pads come from the school's pad cache and not from the world model, which stays
        // empty here.
        school.pad_cache.pads = {{7, 500, 300, 40, 20}, {9, 560, 300, 30, 30}};
        auto& fish = place(school, 0, c.head);
        fish.gulp_animation = 0;
        // The touched point differs from the head position in all cases, so the checks can tell
        // the two apart: the ripple rises at the point, the bump is reported at the head.
        school.nose_at_pad(0, 520, 310);
        EXPECT_EQ(fish.gulp_animation, school.core.settings.koi.feeding.animation_duration_seconds);
        bool rippled = false;
        for (const auto& slot : school.ripples.slots) {
            if (!slot.alive) continue;
            rippled = true;
            EXPECT_EQ(slot.kind, ripple_system::RippleKind::Touch);
            EXPECT_TRUE(slot.ambient);
            EXPECT_EQ(slot.x, 520);
            EXPECT_EQ(slot.y, 310);
        }
        EXPECT_EQ(rippled, c.ripple);
        if (c.bumped) {
            ASSERT_EQ(school.pad_bumps.size(), 1u);
            EXPECT_EQ(school.pad_bumps[0].pad, *c.bumped);
            EXPECT_EQ(school.pad_bumps[0].x, c.head.x);
            EXPECT_EQ(school.pad_bumps[0].y, c.head.y);
            EXPECT_EQ(school.pad_bumps[0].strength, 0.5);
        } else {
            EXPECT_TRUE(school.pad_bumps.empty());
        }
    }
}

// The reach is 1.15 times the radius, with the edge itself outside: 11.5 for radius 10 and 23 for
// radius 20. A point between the patches, 100 from either centre, belongs to neither, and an empty
// list has nothing near.
TEST(NearDuckweed, WithinOneAndAFifteenthRadii) {
    const std::vector<life_world::WorldPatch> patches = {{0, 100, 100, 10}, {1, 300, 100, 20}};
    EXPECT_TRUE(School::near_duckweed(patches, 111.49, 100));
    EXPECT_FALSE(School::near_duckweed(patches, 111.5, 100));
    EXPECT_TRUE(School::near_duckweed(patches, 300, 122.9));
    EXPECT_FALSE(School::near_duckweed(patches, 200, 100));
    EXPECT_FALSE(School::near_duckweed({}, 100, 100));
}

// --- The visit chase -----------------------------------------------------

TEST(UpdateChase, AVisitFollowsItsMovingTarget) {
    auto school = life_school();
    school.world.world.patches = {{0, 600, 300, 30}};
    auto& fish = place(school, 0, {500, 300});
    auto& record = school.life[0];
    // The target is held by patch id together with an offset, so it can be looked up again after
    // the patch has moved.
    record.target = {0, {}, {-20, 5}, {}, 0, TargetKind::DuckweedPatch};
    ASSERT_TRUE(school.begin_visit(0, plan_of(VisitStyle::Aside)));
    EXPECT_EQ(fish.chase_target, (math::Vec2{580, 305}));
    // The same id at a new place: the next update has to give (640 − 20, 320 + 5) while the koi
    // goes on looking at the centre.
    school.world.world.patches[0] = {0, 640, 320, 30};
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_target, (math::Vec2{620, 325}));
    EXPECT_EQ(fish.look_point, (math::Vec2{640, 320}));
    EXPECT_NE(fish.chase_phase, ChasePhase::Fade);

    // With its patch gone the target no longer resolves. The koi leaves the chase and keeps its
    // last aim point, so nothing jumps.
    school.world.world.patches.clear();
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    EXPECT_EQ(fish.chase_target, (math::Vec2{620, 325}));
}

TEST(UpdateChase, AVisitKeepsItsTargetInsideAPondOfTwoDisplays) {
    auto school = life_school(test::default_settings(), 960, 540);
    // The right display is half as tall as the left, so (900, 400) is inside the 960 × 540 bounds
    // but on no display.
    school.set_area(area::Area({{0, 0, 480, 540}, {480, 0, 480, 270}}));
    auto& fish = place(school, 0, {400, 250});
    school.life[0].target = {-1, {900, 400}, {}, {}, 0, TargetKind::Point};
    ASSERT_TRUE(school.begin_visit(0, plan_of(VisitStyle::Plain)));
    EXPECT_EQ(fish.chase_target, (math::Vec2{900, 400}));
    // begin_visit takes the point as it is; the update pulls it on to a display, 20 from the edge.
    school.update_chase(0, kDt);
    EXPECT_EQ(fish.chase_target, school.core.area.clamp_inside(900, 400, 20));
    EXPECT_NE(fish.chase_target, (math::Vec2{900, 400}));
}

// A grazing koi carried to its patch by hand: it arrives, stays its time,
// leaves, and its next life update ends the activity with its cooldown.
TEST(UpdateChase, AVisitRunsFromArrivalToItsEnd) {
    auto school = life_school();
    school.world.world.patches = {{0, 600, 300, 30}};
    auto& fish = place(school, 2, {540, 300});
    auto& record = school.life[2];
    record.activity = Activity::Graze;
    // Deadline and next decision are both far off, so nothing but the end of the visit chase can
    // end the activity here.
    record.activity_deadline = kT + 60;
    record.next_decision = kT + 1000;
    record.target = {0, {}, {}, {}, 0, TargetKind::DuckweedPatch};
    auto plan = plan_of(VisitStyle::Plain);
    plan.stay_seconds = 1;
    ASSERT_TRUE(school.begin_visit(2, plan));
    int steps = 0;
    for (; steps < 300 && fish.chase_phase != ChasePhase::Fade; ++steps) {
        // Held 5 from the patch centre in each step, so the koi arrives without having to swim and
        // the loop measures mainly the stay.
        fish.position = {595, 300};
        fish.heading = 0;
        school.update_chase(2, kDt);
    }
    EXPECT_LT(steps, 300);
    EXPECT_GT(steps, 30);  // the stay of 1 s
    // The chase is over but the activity is still on record: update_chase ends just the chase, and
    // the activity waits for the next life update.
    EXPECT_EQ(record.activity, Activity::Graze);
    school.update_life(2);
    EXPECT_EQ(record.activity, Activity::None);
    EXPECT_GE(record.cooldown_until[1], kT + 60);
}

// --- Sniffing ------------------------------------------------------------

// A full koi near a pellet: with the step of 1/30 s a sniff starts when the
// koi's draw falls under 1 − e^(−1/60), then not again for 20 to 40 s.
TEST(MaybeSniff, StartsWithChanceOneMinusExpOfMinusOneSixtiethPerStep) {
    auto school = life_school();
    school.food.pellets.push_back({{520, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0});
    auto& record = school.life[3];
    // A rate of 0.5 per second over a step of 1/30 s gives 1/60, so the chance is about 0.0165 a
    // step.
    const double chance = 1 - std::exp(-1.0 / 60);
    int started = 0;
    constexpr int kTrials = 20000;
    for (int k = 0; k < kTrials; ++k) {
        auto& fish = place(school, 3, {500, 300});
        // A fresh random state for each trial, the same in each run, so the share counted at the
        // end is reproducible.
        fish.rng = XorShift32{index_seed(static_cast<std::size_t>(k) + 1000)};
        // Clears the waiting time that a sniff in an earlier trial has set.
        record.next_sniff = 0;
        XorShift32 draws = fish.rng;
        const bool expected = draws.next_f64() < chance;
        school.maybe_sniff(3, kDt);
        const bool sniffing = fish.chase_kind == ChaseKind::Visit;
        ASSERT_EQ(sniffing, expected) << k;
        if (!sniffing) continue;
        ++started;
        // The second draw of the koi's generator sets the waiting time, right after the one that
        // decided on the sniff.
        EXPECT_EQ(record.next_sniff, kT + draws.range(20, 40));
    }
    const double share = started / double{kTrials};
    // The tolerance is four standard deviations of a share over 20000 trials, about 0.0036.
    EXPECT_NEAR(share, chance, 4 * std::sqrt(chance * (1 - chance) / kTrials));
}

TEST(MaybeSniff, NotAgainBeforeItsTime) {
    auto school = life_school();
    school.food.pellets.push_back({{520, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0});
    auto& record = school.life[3];
    record.next_sniff = kT + 25;
    for (double t : {kT, kT + 10, kT + 24.99}) {
        auto& fish = place(school, 3, {500, 300});
        school.world.world.time = t;
        const auto own = fish.rng.state;
        // At the usual rate a hundred steps would very likely bring a sniff, and would in any case
        // use draws. The unchanged state shows that the waiting time is checked before anything is
        // drawn.
        for (int k = 0; k < 100; ++k) school.maybe_sniff(3, kDt);
        EXPECT_EQ(fish.rng.state, own);
        EXPECT_EQ(fish.chase_kind, ChaseKind::Call);
    }
    school.world.world.time = kT + 25;
    const auto own = school.core.koi[3].rng.state;
    school.maybe_sniff(3, kDt);
    // At exactly next_sniff the koi may try again. A draw proves that; whether it starts a sniff
    // is left open.
    EXPECT_NE(school.core.koi[3].rng.state, own);
}

struct SniffCase {
    const char* name;
    bool in_greeting;
    bool pending;
    ChasePhase phase;
    // Whether the koi gets as far as drawing for a sniff, which does not mean that one starts.
    bool draws;
};

TEST(MaybeSniff, NeverInAGreetingWithAnAnswerPendingOrChasing) {
    // A fading koi may sniff, although update_life does not yet give a koi in that phase a new
    // activity.
    const SniffCase cases[] = {
        {"free", false, false, ChasePhase::Idle, true},
        {"fading", false, false, ChasePhase::Fade, true},
        {"in a greeting", true, false, ChasePhase::Idle, false},
        {"answer pending", false, true, ChasePhase::Idle, false},
        {"turning", false, false, ChasePhase::Turn, false},
        {"approaching", false, false, ChasePhase::Approach, false},
        {"arrived", false, false, ChasePhase::Arrive, false},
    };
    for (const auto& c : cases) {
        auto school = life_school();
        school.food.pellets.push_back({{520, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0});
        auto& fish = place(school, 3, {500, 300});
        school.life[3].in_greeting = c.in_greeting;
        fish.call_pending = c.pending;
        fish.chase_phase = c.phase;
        const auto own = fish.rng.state;
        school.maybe_sniff(3, kDt);
        EXPECT_EQ(fish.rng.state != own, c.draws) << c.name;
    }
}

// The first random state whose next draw starts a sniff at the fixed step.
XorShift32 sniffing_state() {
    // Tries seeds in turn until one fits, after about 60 on average. It returns a fresh generator,
    // so the lucky draw is still to come.
    for (std::uint32_t seed = 1;; ++seed) {
        XorShift32 probe{seed};
        if (probe.next_f64() < 1 - std::exp(-1.0 / 60)) return XorShift32{seed};
    }
}

// Only a pellet within 0.8 × `sightRadius` body lengths is sniffed.
TEST(MaybeSniff, APelletOutOfReachIsNotSniffed) {
    auto school = life_school();
    auto& fish = place(school, 3, {500, 300});
    const double reach = 0.8 * school.core.settings.koi.food.sight_radius * fish.length;
    // Just 0.01 out of reach, and below 0.01 inside it, so the limit is pinned from both sides.
    // The chosen random state makes sure that a missing pellet, and not the dice, prevents the
    // first sniff.
    school.food.pellets.push_back({{500 + reach + 0.01, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0});
    fish.rng = sniffing_state();
    school.maybe_sniff(3, kDt);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Call);
    // An attempt without a pellet costs no waiting time: the koi is free to sniff as soon as
    // something drifts into reach.
    EXPECT_EQ(school.life[3].next_sniff, 0);

    school.food.pellets[0].position.x = 500 + reach - 0.01;
    fish.rng = sniffing_state();
    school.maybe_sniff(3, kDt);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
    EXPECT_GE(school.life[3].next_sniff, kT + 20);
}

// A sniffing koi weighs the pellets as an eating koi does: the nearer
// pellet, crowded with chasers, loses to a free one a little farther off.
TEST(MaybeSniff, ChoosesItsPelletAsAnEatingKoiWould) {
    auto school = life_school();
    auto& fish = place(school, 3, {500, 300});
    school.food.pellets.push_back({{520, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0});
    school.food.pellets.push_back({{540, 300}, {}, 12, 1.5, 2, 2, 0, 30, 0});
    // Both pellets have to be in reach, or the farther one would be left out for its distance and
    // the comparison would prove nothing.
    ASSERT_LT(40, 0.8 * school.core.settings.koi.food.sight_radius * fish.length);
    // Three koi are counted as chasing pellet 11, which makes the nearer one less attractive than
    // the free one 20 farther off.
    for (int k = 0; k < 3; ++k) school.feeding_survey.count_chaser(11);
    fish.rng = sniffing_state();
    school.maybe_sniff(3, kDt);
    EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
    EXPECT_EQ(school.life[3].target.id, 12);

    // Uncrowded, the nearer one is sniffed.
    auto again = life_school();
    auto& other = place(again, 3, {500, 300});
    again.food.pellets = school.food.pellets;
    other.rng = sniffing_state();
    again.maybe_sniff(3, kDt);
    EXPECT_EQ(again.life[3].target.id, 11);
}

// A bare visit: the koi creeps up cautiously to just short of the pellet,
// on its own side, stays about a second and turns away; no activity.
TEST(BeginSniff, CreepsUpToThePelletAndTurnsAway) {
    struct Case {
        math::Vec2 head;
        double heading;
        math::Vec2 away;  // unit direction from the pellet to where the koi stops
    };
    // With the head exactly on the pellet there is no direction between them, so the koi's heading
    // decides: facing +y, it stops behind itself at (0, −1).
    const Case cases[] = {{{500, 300}, 0, {-1, 0}}, {{520, 330}, 0, {0, 1}}, {{520, 300}, kPi / 2, {0, -1}}};
    for (const auto& c : cases) {
        auto school = life_school();
        const food::FoodPellet pellet{{520, 300}, {}, 11, 1.5, 2, 2, 0, 30, 0};
        school.food.pellets.push_back(pellet);
        auto& fish = place(school, 3, c.head, c.heading);
        auto& record = school.life[3];
        // Copied before the sniff begins, because the length of the stay is the first thing drawn
        // from the koi's generator: 0.9 to 1.7 s.
        XorShift32 stay = fish.rng;
        school.begin_sniff(3, pellet);
        EXPECT_EQ(record.activity, Activity::None);
        EXPECT_EQ(record.target.kind, TargetKind::Pellet);
        EXPECT_EQ(record.target.id, 11);
        // One and a half body widths plus 1.5, so the koi stops short of the pellet and does not
        // touch it.
        const double reach = 1.5 * fish.width + 1.5;
        EXPECT_NEAR(record.target.offset.x, c.away.x * reach, 1e-12);
        EXPECT_NEAR(record.target.offset.y, c.away.y * reach, 1e-12);
        EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
        EXPECT_EQ(fish.investigate_duration, 0.9 + 0.8 * stay.next_f64());
        // A sniff is the exception among visits: begin_visit turns a cautious roll into a direct
        // approach, yet here Cautious is what must remain.
        EXPECT_EQ(fish.approach_kind, ApproachKind::Cautious);
        EXPECT_GE(fish.pulse_seconds, 0.9);
        EXPECT_LT(fish.pulse_seconds, 1.4);
        EXPECT_EQ(fish.arrive_mode, VisitStyle::Aside);
        EXPECT_EQ(fish.arrive_scale, 0.15);
        EXPECT_EQ(fish.chase_speed_factor, 0.5);
        EXPECT_EQ(fish.patience, 8);
        EXPECT_EQ(fish.target_depth, school.core.settings.koi.depth.call_rise_depth);
        // No ordinary gulps, so the koi seems to try the pellet and does not nibble at the water
        // around it.
        EXPECT_TRUE(std::isinf(record.gulp_interval[1]));
        EXPECT_TRUE(record.turn_away_at_end);
    }
}

// --- The frog's splash ---------------------------------------------------

TEST(FrogSplashed, KoiWatchingTheFrogLookWhereItSplashed) {
    auto school = life_school();
    // Koi 5 is set up like the others but lies beyond the count, so the splash must pass it by.
    school.core.koi_count = 5;
    for (std::size_t i = 0; i < 6; ++i) {
        place(school, i, {300 + 20.0 * static_cast<double>(i), 300});
        school.life[i].activity = Activity::WatchFrog;
    }
    // Each of koi 1 to 3 has one reason to stay out: a greeting, a running food chase, and another
    // activity. Koi 0 and 4 are left to react.
    school.life[1].in_greeting = true;
    school.core.koi[2].chase_kind = ChaseKind::Food;
    school.core.koi[2].chase_phase = ChasePhase::Approach;
    school.life[3].activity = Activity::Graze;
    school.core.koi[4].chase_kind = ChaseKind::Food;
    school.core.koi[4].chase_phase = ChasePhase::Fade;  // not busy with food any more
    std::vector<std::uint32_t> own;
    // The states before the splash serve twice: unchanged for the koi that stay out, and as the
    // start of the replay for those that look.
    for (std::size_t i = 0; i < 6; ++i) own.push_back(school.core.koi[i].rng.state);

    school.frog_splashed(610, 2);
    for (std::size_t i : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}}) {
        EXPECT_EQ(school.core.koi[i].rng.state, own[i]) << i;
        EXPECT_NE(school.core.koi[i].chase_kind, ChaseKind::Visit) << i;
    }
    for (std::size_t i : {std::size_t{0}, std::size_t{4}}) {
        SCOPED_TRACE(i);
        const auto& fish = school.core.koi[i];
        const auto& record = school.life[i];
        XorShift32 stay{own[i]};
        const double seconds = 3 + 2 * stay.next_f64();
        EXPECT_EQ(record.target, (VisitTarget{-1, {610, 2}, {}, {}, 0, TargetKind::Point}));
        EXPECT_EQ(fish.chase_kind, ChaseKind::Visit);
        // The record keeps the splash at y = 2, while the aim of the chase is moved in from the
        // pond's edge to y = 4.
        EXPECT_EQ(fish.chase_target, (math::Vec2{610, 4}));
        EXPECT_EQ(fish.arrive_mode, VisitStyle::Plain);
        EXPECT_EQ(fish.arrive_scale, 1);
        EXPECT_EQ(fish.investigate_duration, seconds);
        EXPECT_EQ(record.gulp_interval, (std::array<double, 2>{0.6, 1.2}));
        EXPECT_EQ(fish.chase_speed_factor, 0.9);
        EXPECT_EQ(fish.target_depth, school.core.settings.koi.depth.call_rise_depth);
        EXPECT_EQ(fish.patience, 8);
        // Looking at the splash is part of watching the frog, so the activity goes on and just its
        // deadline is set anew: 8 s of patience, the stay of 3 to 5 s and 10 s to spare, between
        // kT + 21 and kT + 23.
        EXPECT_EQ(record.activity, Activity::WatchFrog);
        EXPECT_EQ(record.activity_deadline, kT + 8 + seconds + 10);
    }
}

// --- Ending an activity --------------------------------------------------

TEST(EndActivity, StartsTheCooldownOfItsKind) {
    struct Case {
        Activity activity;
        int slot;  // −1: no cooldown
    };
    const Case cases[] = {{Activity::Spot, 0},         {Activity::Graze, 1},     {Activity::HerdFish, 2},
                          {Activity::RestUnderPad, 3}, {Activity::WatchFrog, 4}, {Activity::FollowGoose, -1},
                          {Activity::None, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.activity));
        auto school = life_school();
        auto& record = school.life[0];
        record.activity = c.activity;
        const auto& koi_life = school.core.settings.koi_life;
        XorShift32 draws = school.life_rng;
        school.end_activity(0);
        EXPECT_EQ(record.activity, Activity::None);
        // FollowGoose draws nothing here, although a follower whose time is up waits before it
        // rejoins: that wait is set on the path through update_life and not by end_activity
        // itself.
        if (c.slot < 0) {
            EXPECT_EQ(school.life_rng.state, draws.state);
            EXPECT_EQ(record.cooldown_until, (std::array<double, 5>{}));
            continue;
        }
        const auto& minutes = c.slot == 0   ? koi_life.spot.cooldown_minutes
                              : c.slot == 1 ? koi_life.graze.cooldown_minutes
                                            : koi_life.favourites.cooldown_minutes;
        std::array<double, 5> expected{};
        // Comparing the whole array shows that the other slots stay at 0: ending one activity does
        // not hold up the rest.
        expected[static_cast<std::size_t>(c.slot)] = kT + draws.range(60 * minutes[0], 60 * minutes[1]);
        EXPECT_EQ(record.cooldown_until, expected);
    }
}

// Ball play has its own waiting time of 10 to 30 s, drawn by end_activity itself, and uses no
// cooldown slot. The role is cleared along with the activity, so the koi does not keep a part in a
// game it has left.
TEST(EndActivity, BallPlayWaitsToRejoin) {
    auto school = life_school();
    auto& record = school.life[0];
    record.activity = Activity::PlayBall;
    record.play_role = 2;
    XorShift32 draws = school.life_rng;
    school.end_activity(0);
    EXPECT_EQ(record.activity, Activity::None);
    EXPECT_EQ(record.play_role, 0);
    EXPECT_EQ(record.play_rejoin_at, kT + 10 + 20 * draws.next_f64());
    EXPECT_EQ(record.cooldown_until, (std::array<double, 5>{}));
}

// Index 48 is the first one past the list. A bad index must stop the program with its message
// before any record is touched. EXPECT_DEATH runs the call in a child process, so the second check
// still gets its turn.
TEST(SchoolLife, KoiIndexBeyondTheListStops) {
    auto school = life_school();
    EXPECT_DEATH(school.update_life(48), "koi index 48 out of range");
    EXPECT_DEATH(school.end_activity(60), "koi index 60 out of range");
}

} // namespace
} // namespace pond_sim::school
