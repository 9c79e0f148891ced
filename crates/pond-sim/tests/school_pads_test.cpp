// Koi and lotus pads: dipping under a pad in the path, bumping pads at the
// surface, and the bumps that reach the frog; and a ball-play koi's strike
// in a pond without a ball.

#include "pond_sim/school_pads.hpp"

#include "pond_sim/school.hpp"

#include "hand_koi.hpp"
#include "settings_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace pond_sim::school_pads {
namespace {

using koi::ChaseKind;
using koi::ChasePhase;

constexpr double kDt = 1.0 / 30.0;

// The arguments of one call to the bump recorder.
struct Recorded {
    std::size_t pad;
    double x;
    double y;
    double strength;
};

// Keeps the pad memory between calls to check, as the cooldown needs: a second check with a fresh
// memory would bump again at once.
struct Bumps {
    std::array<PadBumpMemory, kPadNumbers> memory{};
    std::vector<Recorded> recorded;

    void check(const std::vector<koi::Koi>& koi, const std::vector<pads::Pad>& pads,
               const pond_settings::types::Settings& settings, double now) {
        check_pad_bumps(koi, koi.size(), pads, settings, now, memory,
                        [this](std::size_t pad, double x, double y, double strength) {
                            recorded.push_back({pad, x, y, strength});
                        });
    }
};

// The pad's number, 3, differs from its index in the list, 0, so the tests can tell whether memory
// and recorder go by number. Its centre is (500, 300) and its radius 20.
const std::vector<pads::Pad> kOnePad{{3, 500, 300, 20, 12}};

// --- Dipping.

struct DipCase {
    const char* name;
    math::Vec2 head;
    double heading;
    bool dips;
};

// From x = 470 the koi looks ahead to 484, past the pad's near edge at 480, and dips. Turned
// round, it looks away from the pad. At y = 330 its path stays 10 below the pad's lowest edge at
// 320.
TEST(SenseObstacles, ADipFollowsAPadInThePath) {
    const auto settings = test::default_settings();
    const auto& lotus = settings.koi.lotus_pads;
    // A koi 26 long at speed 20 looks 14 points ahead (0.7 s), at least 13.
    const DipCase cases[] = {
        {"on the pad", {500, 300}, 0, true},
        {"pad just ahead", {470, 300}, 0, true},
        {"pad behind", {470, 300}, 3.14159, false},
        {"pad beside the path", {480, 330}, 0, false},
        {"far away", {100, 100}, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<koi::Koi> koi{test::hand_koi(c.head, c.heading, 26)};
        koi[0].speed = 20;
        // A running timer separates the two outcomes: a dip sets it to the full hold time, and
        // otherwise it loses one step, 0.3 to about 0.267.
        koi[0].dip_timer = 0.3;
        sense_obstacles(koi, 0, 1, kOnePad, settings, kDt);
        if (c.dips) {
            EXPECT_EQ(koi[0].dip_timer, lotus.hold_seconds);
        } else {
            EXPECT_DOUBLE_EQ(koi[0].dip_timer, 0.3 - kDt);
        }
    }
}

TEST(SenseObstacles, NoDipWithoutPadsOrWithPadsOff) {
    auto settings = test::default_settings();
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26)};
    sense_obstacles(koi, 0, 1, {}, settings, kDt);
    // Exactly zero also means that the countdown stops there instead of running on to negative
    // values.
    EXPECT_EQ(koi[0].dip_timer, 0);
    settings.koi.lotus_pads.enabled = false;
    sense_obstacles(koi, 0, 1, kOnePad, settings, kDt);
    EXPECT_EQ(koi[0].dip_timer, 0);
}

// The slip beneath a crowd runs here too, before the dip.
TEST(SenseObstacles, RunsTheSlipFirst) {
    const auto settings = test::default_settings();
    // Far from the pad, so no dip takes part in the result.
    std::vector<koi::Koi> koi{test::hand_koi({100, 100}, 0, 26)};
    koi[0].slip_timer = 1;  // not at food: the slip ends
    sense_obstacles(koi, 0, 1, kOnePad, settings, kDt);
    EXPECT_EQ(koi[0].slip_timer, 0);
}

// --- Bumps.

TEST(CheckPadBumps, TwoKoiBrushingOnePadWithinBumpSecondsMakeOneBump) {
    // The first koi's bump is written to the pad's memory during the pass, so the second koi in
    // the same pass already finds the pad cooling down. The cooldown belongs to the pad, not to
    // the koi.
    const auto settings = test::default_settings();
    const double cooldown = settings.koi.lotus_pads.bump_seconds;
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26), test::hand_koi({510, 302}, 0, 26)};
    for (auto& fish : koi) {
        fish.depth = 0;
        fish.speed = fish.cruise_speed;
    }
    Bumps bumps;
    bumps.check(koi, kOnePad, settings, 10);
    ASSERT_EQ(bumps.recorded.size(), 1u);
    EXPECT_EQ(bumps.recorded[0].pad, 3u);
    EXPECT_EQ(bumps.recorded[0].x, 500);
    EXPECT_EQ(bumps.recorded[0].y, 300);
    // At the surface and at cruising speed the strength is exactly 1, the reference for the scaled
    // cases further down.
    EXPECT_DOUBLE_EQ(bumps.recorded[0].strength, 1.0);
    EXPECT_TRUE(bumps.memory[3].bumped);
    EXPECT_EQ(bumps.memory[3].at, 10);

    // Just before the cooldown ends the bump is refused, and the refusal must not restart the
    // wait, or the next check at exactly 10 + cooldown would fail too. The end of the cooldown is
    // inclusive.
    bumps.check(koi, kOnePad, settings, 10 + cooldown - 0.01);
    EXPECT_EQ(bumps.recorded.size(), 1u);
    bumps.check(koi, kOnePad, settings, 10 + cooldown);
    EXPECT_EQ(bumps.recorded.size(), 2u);
}

struct BumpCase {
    const char* name;
    double speed;
    double depth;
    // Sets up a koi that is held down by a dip while its chase wants it near the surface; such a
    // koi may bump from deeper than the normal limit.
    bool at_food_dipping;
    bool bumps;
    double strength;
};

TEST(CheckPadBumps, OnlyAFastEnoughKoiAtTheSurfaceBumps) {
    const auto settings = test::default_settings();
    const auto& lotus = settings.koi.lotus_pads;
    // The speeds and depths in the table are chosen around these two defaults, so a changed
    // default stops the test here instead of failing rows for an unclear reason.
    ASSERT_EQ(lotus.min_bump_speed, 6);
    ASSERT_EQ(lotus.under_depth, 0.26);
    const BumpCase cases[] = {
        {"slower than the least speed", 5.9, 0, false, false, 0},
        {"at the least speed", 6, 0, false, true, 6 / 20.0},
        {"twice cruising", 40, 0, false, true, 1.5},
        {"halfway down", 20, 0.13, false, true, 0.75},
        {"under the pad", 20, 0.26, false, false, 0},
        {"dipping on its way to food", 20, 0.3, true, true, 0.5},
        {"dipping too deep", 20, 0.43, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The head is about 7 from the pad's centre, well inside its radius, so only speed, depth
        // and the chase decide.
        std::vector<koi::Koi> koi{test::hand_koi({505, 295}, 0, 26)};
        auto& fish = koi[0];
        fish.cruise_speed = 20;
        fish.speed = c.speed;
        fish.depth = c.depth;
        // The food chase, its approach phase, the running dip and the shallow target depth are set
        // together; the depth alone would count as passing under the pad.
        if (c.at_food_dipping) {
            fish.chase_kind = ChaseKind::Food;
            fish.chase_phase = ChasePhase::Approach;
            fish.dip_timer = 0.5;
            fish.target_depth = 0.03;
        }
        Bumps bumps;
        bumps.check(koi, kOnePad, settings, 1);
        ASSERT_EQ(bumps.recorded.size(), c.bumps ? 1u : 0u);
        if (c.bumps) {
            EXPECT_DOUBLE_EQ(bumps.recorded[0].strength, c.strength);
        }
    }
}

TEST(CheckPadBumps, TheHeadMustLieOnThePadWidenedByHalfTheWidth) {
    const auto settings = test::default_settings();
    // Half of 6.5 is 3.25, so the pad reaches to x = 523.25 for this koi: 523.2 is on it and 523.3
    // is off.
    for (const auto& [x, bumps_it] : {std::pair{520.0 + 3.2, true}, {520.0 + 3.3, false}}) {
        std::vector<koi::Koi> koi{test::hand_koi({x, 300}, 0, 26)};  // width 6.5
        koi[0].depth = 0;
        koi[0].speed = 20;
        Bumps bumps;
        bumps.check(koi, kOnePad, settings, 1);
        EXPECT_EQ(bumps.recorded.size(), bumps_it ? 1u : 0u) << x;
    }
}

TEST(CheckPadBumps, NothingWithoutPadsPadsOffOrARecorder) {
    auto settings = test::default_settings();
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26)};
    koi[0].depth = 0;
    koi[0].speed = 20;
    std::array<PadBumpMemory, kPadNumbers> memory{};
    check_pad_bumps(koi, 1, kOnePad, settings, 1, memory, nullptr);
    // Without a recorder the memory must stay untouched too; otherwise a bump nobody received
    // would start a cooldown and silence the next real one.
    EXPECT_FALSE(memory[3].bumped);
    Bumps bumps;
    bumps.check(koi, {}, settings, 1);
    // A count of zero leaves out the koi that is present in the list, so the count and not the
    // list's size sets how many are examined.
    check_pad_bumps(koi, 0, kOnePad, settings, 1, bumps.memory,
                    [&](std::size_t, double, double, double) { bumps.recorded.push_back({}); });
    // A pad numbered beyond the memory is never bumped.
    bumps.check(koi, {{64, 500, 300, 20, 12}}, settings, 1);
    // Changed last because the earlier checks need the pads enabled to show that their own
    // condition stops the bump.
    settings.koi.lotus_pads.enabled = false;
    bumps.check(koi, kOnePad, settings, 1);
    EXPECT_TRUE(bumps.recorded.empty());
}

// One koi on two overlapping pads bumps both.
TEST(CheckPadBumps, OneKoiMayBumpSeveralPads) {
    const auto settings = test::default_settings();
    std::vector<koi::Koi> koi{test::hand_koi({500, 300}, 0, 26)};
    koi[0].depth = 0;
    koi[0].speed = 20;
    Bumps bumps;
    // Both centres are 10 from the head and both radii are 20. Each pad has its own memory, so a
    // bump on one does not hold back the other, and the calls follow the order of the list.
    bumps.check(koi, {{0, 490, 300, 20, 12}, {7, 510, 300, 20, 12}}, settings, 1);
    ASSERT_EQ(bumps.recorded.size(), 2u);
    EXPECT_EQ(bumps.recorded[0].pad, 0u);
    EXPECT_EQ(bumps.recorded[1].pad, 7u);
}

} // namespace
} // namespace pond_sim::school_pads

namespace pond_sim::school {
namespace {

constexpr double kDt = 1.0 / 30.0;

// The school records its koi's pad bumps for the step and hands them on,
// then empties the list.
TEST(SchoolPadBumps, TheStepRecordsBumpsAndEmptiesTheList) {
    auto settings = test::default_settings();
    settings.lotus_leaves = {pond_settings::types::LotusLeaf{}};
    settings.lotus_leaves[0].x = 240;
    settings.lotus_leaves[0].y = 135;
    settings.lotus_leaves[0].radius = 20;
    settings.lotus.visible_leaf_count = 1;
    auto school = School::new_seeded(settings, 7, 480, 270);
    // Leaves a single active koi, so exactly one bump can come from the pad.
    school.core.koi_count = 1;
    // Fills the pad cache from the settings; it must run before the pad is read and before bumps
    // are checked.
    school.sync_pads();
    ASSERT_EQ(school.pad_cache.pads.size(), 1u);
    const auto& pad = school.pad_cache.pads[0];
    auto& fish = school.core.koi[0];
    // Placed by the cached pad rather than by the leaf's settings, so the koi sits on the pad
    // however the leaf is mapped to the pond.
    fish.position = {pad.x, pad.y};
    fish.depth = 0;
    fish.speed = fish.cruise_speed;
    school.check_pad_bumps();
    ASSERT_EQ(school.pad_bumps.size(), 1u);
    EXPECT_EQ(school.pad_bumps[0].pad, 0u);
    EXPECT_EQ(school.pad_bumps[0].x, pad.x);
    EXPECT_EQ(school.pad_bumps[0].y, pad.y);
    EXPECT_EQ(school.pad_bump_memory[0].at, school.clock);

    school.attach_stage(pond_settings::types::Grade{});
    // The list still holds the bump from the direct check when the step begins, so finding it
    // empty afterwards shows that the step cleared it.
    school.update(kDt, 0);
    EXPECT_TRUE(school.pad_bumps.empty());
}

// Without a ball in the pond a striking koi only carries on past its
// target: it hits nothing and draws nothing.
TEST(SchoolUpdateBump, WithoutABallOnlyTheOvershootEnds) {
    auto school = School::new_seeded(test::default_settings(), 7, 1280, 720);
    auto& fish = school.core.koi[0];
    fish.heading = 0;
    // Well above the elapsed time, so running out of patience cannot be what ends the overshoot.
    fish.patience = 5;
    fish.chase_elapsed = 1;
    fish.overshooting = true;
    // The koi faces +x, so a target at −20 is only 20 behind it and the overshoot goes on, while
    // one at −40 is beyond the 30 and ends it.
    fish.overshoot_distance = 30;
    // Any random draw would change these states and shift the later random choices of the koi or
    // the school, so both are compared at the end.
    const auto koi_state = fish.rng.state;
    const auto life_state = school.life_rng.state;
    school.update_bump(0, 10, 0, 10);  // ahead
    EXPECT_TRUE(fish.overshooting);
    school.update_bump(0, -20, 0, 20);  // behind, not far enough
    EXPECT_TRUE(fish.overshooting);
    school.update_bump(0, -40, 0, 40);  // behind and far enough
    EXPECT_FALSE(fish.overshooting);
    school.update_bump(0, 0, 0, 0);     // at the target, but no ball
    EXPECT_EQ(school.life[0].play_role, 0);
    EXPECT_EQ(fish.rng.state, koi_state);
    EXPECT_EQ(school.life_rng.state, life_state);
}

} // namespace
} // namespace pond_sim::school
