// Koi against koi: pushes apart, startles, bump ripples, and a small koi
// shut out at its pellet (another angle, a slip beneath the crowd, or a
// wait).

#include "pond_sim/school_contacts.hpp"

#include "pond_sim/ripple_system.hpp"

#include "hand_koi.hpp"
#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pond_sim::school_contacts {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using pond_settings::types::Settings;

// Thirty steps a second. The step counts in the tests below, such as 21, 30 and 52, hold only for
// this length.
constexpr double kDt = 1.0 / 30.0;

// Default settings in which no koi of a short list is tiny.
Settings no_tiny_settings() {
    // Tiny koi are counted from one: with a value of 2, koi 1 and 3 are tiny. With 48 the first
    // would be koi 47, far beyond these lists.
    auto settings = test::settings_with([](pond_settings::types::Koi& koi) { koi.tiny_every = 48; });
    return settings;
}

// The circle radius at the head of a koi of that width.
double head_radius(const Settings& settings, double width) { return width * settings.koi.collision.body_radius; }

// What one step leaves behind: the moved koi, the result for each koi and the ripples made.
struct Resolved {
    std::vector<koi::Koi> koi;
    ContactResult result;
    ripple_system::RippleSystem ripples;
};

// Takes the koi by value, so a test can keep its own list as the state before the step and compare
// the two.
Resolved resolve(std::vector<koi::Koi> koi, const Settings& settings) {
    ripple_system::RippleSystem ripples(settings.ripples, 5);
    // Has to run before the return below moves the list away, since it changes the koi in place.
    const auto result = resolve_contacts(koi, koi.size(), settings, ripples, kDt);
    return {std::move(koi), result, std::move(ripples)};
}

// Every spine point moved by the same offset as the head.
void expect_body_moved(const koi::Koi& before, const koi::Koi& after, math::Vec2 offset) {
    EXPECT_NEAR(after.position.x - before.position.x, offset.x, 1e-6);
    EXPECT_NEAR(after.position.y - before.position.y, offset.y, 1e-6);
    // A push has to shift the whole body. If only the head moved, the spine would be stretched or
    // bent by the contact.
    for (std::size_t k = 0; k < koi::kSpinePoints; ++k) {
        EXPECT_NEAR(after.spine[k].x - before.spine[k].x, offset.x, 1e-6) << k;
        EXPECT_NEAR(after.spine[k].y - before.spine[k].y, offset.y, 1e-6) << k;
    }
}

// Two koi of one size side by side, their heads overlapping by w: each
// moves half of min(contactStrength × w, maxCorrection), straight apart.
TEST(ResolveContacts, EqualKoiOverlappingByWEachMoveHalfTheCorrection) {
    const auto settings = no_tiny_settings();
    const auto& collision = settings.koi.collision;
    // A koi of size 26 is 6.5 wide, a quarter of its size. The same ratio gives 13 for size 52
    // further down.
    const double r = head_radius(settings, 6.5);
    for (double w : {0.2, 1.0, 1.6, 3.0, 6.0}) {
        SCOPED_TRACE(w);
        // The heads are 2r - w apart, so their circles overlap by exactly w.
        const std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26),
                                           test::hand_koi({500, 300 + 2 * r - w}, 0, 26)};
        const auto after = resolve(before, settings);
        // Equal koi share the correction evenly. The smaller of the two terms counts, so a deep
        // overlap is worked off over several steps and not in one jump.
        const double half = std::fmin(collision.contact_strength * w, collision.max_correction) / 2;
        expect_body_moved(before[0], after.koi[0], {0, -half});
        expect_body_moved(before[1], after.koi[1], {0, half});
        // The contact weight is the square of size over 30, here about 0.75.
        EXPECT_FLOAT_EQ(after.result.contact_weight[0], static_cast<float>((26.0 / 30) * (26.0 / 30)));
        // Neither koi is the bigger one, so neither is shut out.
        EXPECT_EQ(after.result.blocked[0], 0);
        EXPECT_EQ(after.result.blocked[1], 0);
    }
}

TEST(ResolveContacts, TheBiggerKoiMovesLessAndShutsTheSmallerOut) {
    const auto settings = no_tiny_settings();
    // The sum of the two head radii less 1, which gives an overlap of 1.
    const double gap = head_radius(settings, 6.5) + head_radius(settings, 13) - 1;
    const std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26), test::hand_koi({500, 300 + gap}, 0, 52)};
    const auto after = resolve(before, settings);
    // The weights are about 0.75 and 3.0, so the small koi takes 3.0 / 3.75 = 0.8 of the push and
    // the big one 0.2. Each koi's share is the other's part of the total weight.
    const double small = (26.0 / 30) * (26.0 / 30);
    const double big = (52.0 / 30) * (52.0 / 30);
    // The cap on corrections is left out here, so the test needs a `contact_strength` no greater
    // than `max_correction`.
    const double g = settings.koi.collision.contact_strength * 1;
    expect_body_moved(before[0], after.koi[0], {0, -g * big / (small + big)});
    expect_body_moved(before[1], after.koi[1], {0, g * small / (small + big)});
    EXPECT_EQ(after.result.blocked[0], 1);
    EXPECT_EQ(after.result.blocked[1], 0);
}

// Koi lying exactly on each other part across the lower-numbered koi's
// heading turned a quarter, whatever the other's heading.
TEST(ResolveContacts, CoincidentKoiPartAcrossTheLowerNumberedHeading) {
    const auto settings = no_tiny_settings();
    // Heads in the same place overlap by their full radii, enough to reach the cap, so each koi
    // moves half of `max_correction`.
    const double half = settings.koi.collision.max_correction / 2;
    // In the last pair the headings differ, which shows that only the first koi's heading sets the
    // direction.
    const std::pair<double, double> headings[] = {{0, 0}, {1.0, 1.0}, {-2.5, -2.5}, {0.7, 2.9}};
    for (const auto& [first, second] : headings) {
        SCOPED_TRACE(first);
        std::vector<koi::Koi> before{test::hand_koi({500, 300}, first, 26), test::hand_koi({500, 300}, second, 26)};
        before[1].spine = before[0].spine;  // the bodies lie on each other too
        const auto after = resolve(before, settings);
        // For heading 0 this is (0, 1): koi 0 moves towards greater y and koi 1 the opposite way.
        // Without such a fixed direction, two koi at distance 0 would have no line to part along.
        const math::Vec2 across{-std::sin(first), std::cos(first)};
        EXPECT_NEAR(after.koi[0].position.x - 500, across.x * half, 1e-6);
        EXPECT_NEAR(after.koi[0].position.y - 300, across.y * half, 1e-6);
        EXPECT_NEAR(after.koi[1].position.x - 500, -across.x * half, 1e-6);
        EXPECT_NEAR(after.koi[1].position.y - 300, -across.y * half, 1e-6);
    }
}

TEST(ResolveContacts, TinyKoiPassThroughEveryKoi) {
    // Each tiny koi lies exactly on a bigger one, where the push would otherwise be largest.
    const auto settings = test::settings_with([](pond_settings::types::Koi& koi) { koi.tiny_every = 2; });
    // Koi 1 and 3 are tiny; 0 and 2 lie far apart.
    const std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26), test::hand_koi({500, 300}, 0, 12),
                                       test::hand_koi({800, 300}, 0, 26), test::hand_koi({800, 300}, 0, 12)};
    const auto after = resolve(before, settings);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after.koi[i].position, before[i].position) << i;
        // The reported correction must be 0 as well, not just the movement.
        EXPECT_EQ(after.result.correction[i].x, 0) << i;
        EXPECT_EQ(after.result.correction[i].y, 0) << i;
    }
}

// A `tinyEvery` below 1 makes no koi tiny: two overlapping koi push apart
// whatever their numbers.
TEST(ResolveContacts, ATinyEveryBelowOneLeavesNoKoiTiny) {
    // These values cannot serve as a count: 0 would mean dividing by zero, and 0.5 becomes 0 when
    // cut to an integer. NaN is false in every ordered comparison, so a check written as `every <
    // 1` would let it through.
    for (double every : {0.0, 0.5, -3.0, std::nan("")}) {
        SCOPED_TRACE(every);
        auto settings = test::settings_with();
        settings.koi.tiny_every = every;
        const double r = head_radius(settings, 6.5);
        const std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26),
                                           test::hand_koi({500, 300 + 2 * r - 1}, 0, 26)};
        const auto after = resolve(before, settings);
        EXPECT_LT(after.koi[0].position.y, 300);
        EXPECT_GT(after.koi[1].position.y, 300 + 2 * r - 1);
    }
}

// A difference in depth and the share of the full push that is left at it.
struct DepthCase {
    double depth_difference;
    double factor;  // of the push at equal depths
};

TEST(ResolveContacts, DepthFadesThePushOutAtTheThreshold) {
    const auto settings = no_tiny_settings();
    const double threshold = settings.koi.collision.depth_threshold;
    // The cases below are written for a threshold of 0.12. If the default changes, this stops the
    // test here instead of giving puzzling failures further on.
    ASSERT_EQ(threshold, 0.12);
    const double r = head_radius(settings, 6.5);
    // The share falls in a straight line: at 0.06 it is 1 - 0.06 / 0.12 = 0.5, and from 0.12 on it
    // is 0.
    const DepthCase cases[] = {{0, 1}, {0.06, 0.5}, {0.12, 0}, {0.5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth_difference);
        std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26), test::hand_koi({500, 300 + 2 * r - 1}, 0, 26)};
        before[0].depth = 0;
        before[1].depth = c.depth_difference;
        const auto after = resolve(before, settings);
        const double half = settings.koi.collision.contact_strength * c.factor / 2;
        EXPECT_NEAR(after.koi[0].position.y - 300, -half, 1e-6);
        // At or beyond the threshold the koi must not move at all, so the comparison is exact.
        if (c.factor == 0) {
            EXPECT_EQ(after.koi[0].position, before[0].position);
        }
    }
}

TEST(ResolveContacts, CollisionsOffOnlyRunTheTimers) {
    auto settings = no_tiny_settings();
    settings.koi.collision.enabled = false;
    // The two koi lie on each other, so with collisions on they would be pushed apart and the
    // smaller one shut out.
    std::vector<koi::Koi> before{test::hand_koi({500, 300}, 0, 26), test::hand_koi({500, 300}, 0, 52)};
    before[0].startle_cooldown = 1;
    // Shorter than one step of about 0.033, so the timer has to stop at 0 and not run below it.
    before[0].bump_ripple_cooldown = 0.01;
    before[0].flick_timer = 0.5;
    before[0].blocked_time = 1;
    const auto after = resolve(before, settings);
    EXPECT_EQ(after.koi[0].position, before[0].position);
    EXPECT_EQ(after.result.blocked[0], 0);
    EXPECT_DOUBLE_EQ(after.koi[0].startle_cooldown, 1 - kDt);
    EXPECT_EQ(after.koi[0].bump_ripple_cooldown, 0);
    EXPECT_DOUBLE_EQ(after.koi[0].flick_timer, 0.5 - kDt);
    EXPECT_EQ(after.koi[0].blocked_time, 1);  // no blocked update
    // The weights are filled in even when no contact is worked out.
    EXPECT_FLOAT_EQ(after.result.contact_weight[1], static_cast<float>((52.0 / 30) * (52.0 / 30)));
}

// A hard bump near the surface makes one "touch" ripple, then the two koi
// stay silent for `bumpRippleSeconds`; deeper bumps make none.
TEST(ResolveContacts, HardBumpsNearTheSurfaceRipple) {
    const auto settings = no_tiny_settings();
    const auto& collision = settings.koi.collision;
    const double r = head_radius(settings, 6.5);
    auto count_touch = [](const ripple_system::RippleSystem& ripples) {
        std::size_t n = 0;
        // A slot that is no longer alive may still carry its old kind, so both conditions are
        // needed.
        for (const auto& slot : ripples.slots) n += slot.alive && slot.kind == ripple_system::RippleKind::Touch;
        return n;
    };
    for (double depth : {0.0, 0.23, 0.24}) {
        SCOPED_TRACE(depth);
        std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26), test::hand_koi({500, 300 + 2 * r - 3}, 0, 26)};
        for (auto& fish : koi) fish.depth = depth;
        // Built here and not through `resolve`, because the second step below needs the same
        // ripples and the same koi.
        ripple_system::RippleSystem ripples(settings.ripples, 5);
        resolve_contacts(koi, 2, settings, ripples, kDt);
        // A depth equal to the limit still makes a ripple. The expectation is taken from the
        // settings, so it follows a changed default.
        const bool ripple = depth <= settings.koi.feeding.eligible_depth;
        EXPECT_EQ(count_touch(ripples) > 0, ripple);
        if (!ripple) continue;
        EXPECT_EQ(koi[0].bump_ripple_cooldown, collision.bump_ripple_seconds);
        EXPECT_EQ(koi[1].bump_ripple_cooldown, collision.bump_ripple_seconds);
        const auto& first = ripples.slots[0];
        EXPECT_FALSE(first.ambient);
        // The ripple starts halfway between the heads as they were before the push, which is half
        // of 2r - 3 from the first.
        EXPECT_NEAR(first.y, 300 + (2 * r - 3) / 2, 1e-9);
        // The strength grows with the share of the radii that overlaps, starts from 0.6 and is
        // capped at 1.6 before the scaling.
        const double strength = std::fmin(3 / (2 * r) + 0.6, 1.6) * collision.bump_ripple;
        EXPECT_NEAR(first.strength, strength * settings.ripples.types.touch.initial_strength, 1e-12);

        // The next step's bump makes none.
        const std::size_t made = count_touch(ripples);
        // The first step pushed the koi apart. The second koi is put back so that they overlap
        // again; otherwise the missing ripple could simply mean a missing bump.
        for (auto& fish : koi) fish.straighten_spine();
        koi[1].position = {500, 300 + 2 * r - 3};
        koi[1].straighten_spine();
        resolve_contacts(koi, 2, settings, ripples, kDt);
        EXPECT_EQ(count_touch(ripples), made);
    }
}

// --- Startles.

// A koi state whose first draw is below 0.01: startled whenever it can be.
XorShift32 eager_state() {
    // Tries the seeds in order, so each run finds the same one. About one seed in a hundred fits.
    for (std::uint32_t seed = 1;; ++seed) {
        XorShift32 probe{seed};
        // Returns a new generator and not the probe, whose low first draw is already used up.
        if (probe.next_f64() < 0.01) return XorShift32{seed};
    }
}

TEST(Startle, FlicksAwayFromTheBumpAndThenRests) {
    auto fish = test::hand_koi({500, 300}, 0, 26);
    fish.temperament = 1;
    fish.rng = eager_state();
    fish.speed = 1;
    // Replays the draws in the order `startle` takes them: chance, cooldown, flick time, heading,
    // turn rate. A changed order would give the wrong values even if every range stayed the same.
    XorShift32 replay = fish.rng;
    startle(fish, {0, 1}, 1.0);
    replay.next_f64();
    // Between 2.5 and 5 seconds. The flick lasts less than 0.9, so a startled koi rests for some
    // time after it.
    EXPECT_DOUBLE_EQ(fish.startle_cooldown, 2.5 + 2.5 * replay.next_f64());
    const double flick = 0.45 + 0.45 * replay.next_f64();
    EXPECT_EQ(fish.flick_timer, flick);
    EXPECT_EQ(fish.flick_seconds, flick);
    // The push (0, 1) points along π/2, and the draw turns the flick by up to 0.5 to either side
    // of it.
    EXPECT_DOUBLE_EQ(fish.flick_heading, std::atan2(1.0, 0.0) + (replay.next_f64() - 0.5));
    EXPECT_DOUBLE_EQ(fish.turn_rate, 2.4 * replay.next_f64() - 1.2);
    EXPECT_EQ(fish.speed, 0.8 * fish.cruise_speed);
    EXPECT_EQ(fish.rng.state, replay.state);

    // While the cooldown or the flick runs nothing more happens, and
    // nothing is drawn.
    const auto state = fish.rng.state;
    // Here the cooldown still runs. It is then set to 0, so that in the second call only the
    // running flick can hold the startle back.
    startle(fish, {1, 0}, 1.0);
    fish.startle_cooldown = 0;
    startle(fish, {1, 0}, 1.0);
    EXPECT_EQ(fish.rng.state, state);
    EXPECT_EQ(fish.flick_timer, flick);
}

TEST(Startle, WithoutJostleAKoiIsNeverStartled) {
    auto fish = test::hand_koi({500, 300}, 0, 26);
    fish.temperament = 1;
    // With this state a startle would follow at any ordinary chance, so the quiet outcome must
    // come from the jostle of 0.
    fish.rng = eager_state();
    const auto state = fish.rng.state;
    startle(fish, {0, 1}, 0.0);
    EXPECT_EQ(fish.flick_timer, 0);
    EXPECT_EQ(fish.startle_cooldown, 0);
    XorShift32 one{state};
    one.next_u32();
    EXPECT_EQ(fish.rng.state, one.state);  // the chance was drawn
}

// --- A koi shut out at its pellet.

koi::Koi koi_at_food(ChasePhase phase = ChasePhase::Approach) {
    // A koi pressing at a pellet 30 ahead of it. The aim offset, spin and ring get plain starting
    // values, so that a change of angle shows in each of them.
    auto fish = test::hand_koi({500, 300}, 0, 20);
    fish.chase_kind = ChaseKind::Food;
    fish.chase_phase = phase;
    fish.chased_pellet = 1;
    fish.chase_target = {530, 300};
    fish.aim_offset = {6, 0};
    fish.orbit_spin = 1;
    fish.orbit_ring = 0.5;
    return fish;
}

TEST(UpdateBlocked, AfterMoreThanPointSevenSecondsTheKoiTriesAnotherAngleOnce) {
    const auto settings = test::default_settings();
    auto fish = koi_at_food();
    // 21 steps of 1/30 come to 0.7 seconds, which is not yet more than the limit. The 22nd brings
    // 0.733.
    for (int step = 1; step <= 21; ++step) {
        update_blocked(fish, true, settings, kDt);
        ASSERT_FALSE(fish.re_angled) << step;
    }
    // Copied just before the step that changes the angle, so the replay holds whatever was drawn
    // earlier.
    XorShift32 replay = fish.rng;
    update_blocked(fish, true, settings, kDt);  // the 22nd blocked step
    EXPECT_TRUE(fish.re_angled);
    EXPECT_EQ(fish.orbit_spin, -1);
    // The turn takes the sign of the new spin. A turn of -1.7, for example, carries the offset (6,
    // 0) to about (-0.8, -5.9), the other side of the pellet, with its length unchanged.
    const double turn = -replay.range(1.2, 2.2);
    EXPECT_NEAR(fish.aim_offset.x, 6 * std::cos(turn), 1e-12);
    EXPECT_NEAR(fish.aim_offset.y, 6 * std::sin(turn), 1e-12);
    EXPECT_EQ(fish.orbit_ring, 0.9);
    EXPECT_EQ(fish.rng.state, replay.state);

    // It does not change side again while it is shut out.
    for (int step = 0; step < 90; ++step) {
        update_blocked(fish, true, settings, kDt);
        EXPECT_EQ(fish.orbit_spin, -1);
    }
}

TEST(UpdateBlocked, WithoutJostleItNeverSlipsAndWaitsInOneSecondRounds) {
    auto settings = test::settings_with([](pond_settings::types::Koi& koi) { koi.collision.jostle = 0; });
    // Pressing counts in Arrive just as in Approach.
    auto fish = koi_at_food(ChasePhase::Arrive);
    fish.temperament = 1;
    std::vector<int> waits;
    double last = 0;
    for (int step = 1; step <= 30 * 10; ++step) {
        update_blocked(fish, true, settings, kDt);
        ASSERT_EQ(fish.slip_timer, 0);
        // A wait ends by setting the time back to exactly 0.7, so the equality is reliable. The
        // check on the previous value tells this reset from the first climb past 0.7.
        if (fish.blocked_time == 0.7 && last > 0.7) waits.push_back(step);
        last = fish.blocked_time;
    }
    ASSERT_GE(waits.size(), 8u);
    // From 0.7 the time runs to 1.7 and is set back, which takes one second or 30 steps.
    for (std::size_t k = 1; k < waits.size(); ++k) EXPECT_EQ(waits[k] - waits[k - 1], 30) << k;
    // 1.7 seconds are 51 steps, with one more allowed for rounding.
    EXPECT_LE(waits[0], 52);
}

TEST(UpdateBlocked, WithJostleItSlipsBeneathTheCrowd) {
    auto settings = test::settings_with([](pond_settings::types::Koi& koi) { koi.collision.jostle = 1; });
    auto fish = koi_at_food();
    fish.temperament = 1;
    int step = 0;
    // The slip depends on a draw, so it may take several rounds. The limit of 60 seconds keeps a
    // koi that never slips from hanging the test.
    while (fish.slip_timer == 0 && step < 30 * 60) {
        update_blocked(fish, true, settings, kDt);
        ++step;
    }
    ASSERT_GT(fish.slip_timer, 0);
    EXPECT_GE(fish.slip_timer, 1.6);
    EXPECT_LT(fish.slip_timer, 3.2);
    EXPECT_EQ(fish.slip_elapsed, 0);
    // The slip clears the pressing time, so the koi does not come back up with its patience
    // already used.
    EXPECT_EQ(fish.blocked_time, 0);
    // While it slips nothing changes here.
    const koi::Koi slipping = fish;
    // The koi is still reported as shut out here, but a running slip comes first: no time is added
    // and nothing is drawn.
    update_blocked(fish, true, settings, kDt);
    EXPECT_EQ(fish.blocked_time, slipping.blocked_time);
    EXPECT_EQ(fish.rng.state, slipping.rng.state);
}

// One reason for not pressing, and whether the koi still remembers that it changed its angle.
struct EaseCase {
    const char* name;
    ChaseKind kind;
    ChasePhase phase;
    bool blocked;
    bool keeps_angle;
};

// A koi that is not pressing at food gets its patience back at 1.5 × dt;
// it forgets its new angle away from food and while it turns.
TEST(UpdateBlocked, PatienceComesBackWhenNotPressing) {
    const auto settings = test::default_settings();
    // Being shut out counts only while approaching or arriving at food, so three of the cases
    // recover although `blocked` is true. A koi at food that is merely free for a moment keeps its
    // new angle, so it does not change side again at the next push.
    const EaseCase cases[] = {
        {"not shut out", ChaseKind::Food, ChasePhase::Approach, false, true},
        {"turning", ChaseKind::Food, ChasePhase::Turn, true, false},
        {"fading", ChaseKind::Food, ChasePhase::Fade, true, false},
        {"answering a call", ChaseKind::Call, ChasePhase::Approach, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fish = koi_at_food(c.phase);
        fish.chase_kind = c.kind;
        fish.blocked_time = 1;
        fish.re_angled = true;
        update_blocked(fish, c.blocked, settings, kDt);
        // One step gives back 1.5 / 30 = 0.05, so the time falls from 1 to 0.95.
        EXPECT_DOUBLE_EQ(fish.blocked_time, 1 - 1.5 * kDt);
        EXPECT_EQ(fish.re_angled, c.keeps_angle);
        // Less than one step gives back, so the time must stop at 0 and not turn negative.
        fish.blocked_time = 0.01;
        update_blocked(fish, c.blocked, settings, kDt);
        EXPECT_EQ(fish.blocked_time, 0);
    }
}

// --- Slipping.

TEST(UpdateSlip, EndsAtOnceAwayFromFoodOrWithCollisionsOff) {
    auto settings = test::default_settings();
    for (bool collisions : {true, false}) {
        settings.koi.collision.enabled = collisions;
        std::vector<koi::Koi> koi{koi_at_food()};
        koi[0].slip_timer = 2;
        koi[0].blocked_time = 0.5;
        koi[0].re_angled = true;
        // With collisions on, the fading phase ends the slip. With them off the koi is still
        // approaching food, so the setting alone has to end it.
        if (collisions) koi[0].chase_phase = ChasePhase::Fade;
        update_slip(koi, 0, 1, settings, kDt);
        EXPECT_EQ(koi[0].slip_timer, 0);
        EXPECT_EQ(koi[0].blocked_time, 0);
        EXPECT_FALSE(koi[0].re_angled);
    }
}

TEST(UpdateSlip, AfterPointEightSecondsItEndsWhenThereIsRoom) {
    const auto settings = test::default_settings();
    // The crowd: one koi right at the pellet near the surface.
    std::vector<koi::Koi> koi{koi_at_food(), test::hand_koi({528, 300}, 0, 30)};
    // Longer than the 0.8 seconds tested here, so the slip cannot end just by running out.
    koi[0].slip_timer = 2;
    koi[1].depth = 0;
    int step = 0;
    // Runs 24 steps. The small allowance keeps rounding in the summed time from adding another
    // one.
    while (koi[0].slip_elapsed < 0.8 - 1e-9) {
        update_slip(koi, 0, 2, settings, kDt);
        ++step;
        ASSERT_GT(koi[0].slip_timer, 0) << step;
    }
    // Crowded: the slip goes on.
    update_slip(koi, 0, 2, settings, kDt);
    EXPECT_GT(koi[0].slip_timer, 0);
    // The crowd dives or slips itself: there is room.
    for (auto edit : {+[](koi::Koi& k) { k.depth = 0.5; }, +[](koi::Koi& k) { k.slip_timer = 1; },
                      +[](koi::Koi& k) { k.position = {600, 300}; }}) {
        // Each change starts from the same crowded state, so each has to make room by itself.
        auto room = koi;
        edit(room[1]);
        update_slip(room, 0, 2, settings, kDt);
        EXPECT_EQ(room[0].slip_timer, 0);
    }
    // A koi not taking part makes no crowd.
    auto alone = koi;
    // The count of 1 leaves the second koi out, although it is still in the list and at the
    // pellet.
    update_slip(alone, 0, 1, settings, kDt);
    EXPECT_EQ(alone[0].slip_timer, 0);
}

TEST(UpdateSlip, ASlipThatRunsOutStartsThePressingAfresh) {
    const auto settings = test::default_settings();
    std::vector<koi::Koi> koi{koi_at_food(), test::hand_koi({528, 300}, 0, 30)};
    koi[1].depth = 0;
    // Less than one step, so the timer runs out in this call. The crowd is still at the pellet, so
    // it is not free room that ends the slip.
    koi[0].slip_timer = 0.02;
    koi[0].slip_elapsed = 2;
    koi[0].blocked_time = 0.4;
    koi[0].re_angled = true;
    update_slip(koi, 0, 2, settings, kDt);
    // The timer may end a little below 0, so code that asks whether a koi slips has to test for
    // more than 0.
    EXPECT_LE(koi[0].slip_timer, 0);
    EXPECT_EQ(koi[0].blocked_time, 0);
    EXPECT_FALSE(koi[0].re_angled);
    // Not slipping: nothing.
    const auto kept = koi[0].slip_elapsed;
    // With the timer at or below 0 the call returns without effect, so the elapsed time keeps its
    // last value.
    update_slip(koi, 0, 2, settings, kDt);
    EXPECT_EQ(koi[0].slip_elapsed, kept);
}

} // namespace
} // namespace pond_sim::school_contacts
