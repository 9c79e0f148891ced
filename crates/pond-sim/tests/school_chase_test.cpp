// The chase machinery: the call profile, the per-chase draws of a chase's
// beginning and approach, entering the investigation and leaving a chase.

#include "pond_sim/school_chase.hpp"

#include "pond_sim/school_speed.hpp"

#include "hand_koi.hpp"
#include "settings_fixture.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <numbers>
#include <string>

namespace pond_sim::school_chase {
namespace {

using koi::ApproachKind;
using koi::ChasePhase;
using pond_settings::types::Koi;
using pond_settings::types::Settings;

// Upper end of an absolute bearing. The turn cases lean on it, because no direction can lie
// further than this off the heading.
constexpr double kPi = std::numbers::pi;

// Matches the whole error output of a stopped process, newline included, so extra text before or
// after the message fails the test.
auto says(std::string_view text) { return ::testing::Eq(std::string(text) + "\n"); }

// The state `rng` reaches after n more draws.
std::uint32_t after_draws(XorShift32 rng, int n) {
    // `rng` is a copy, so counting ahead leaves the caller's generator where it was.
    for (int k = 0; k < n; ++k) rng.next_u32();
    return rng.state;
}

// Takes the weights in the order of the profile's `weights` array, so a case can give them as four
// plain numbers.
Settings with_weights(double direct, double curve, double cautious, double overshoot) {
    Settings settings = test::settings_with();
    auto& approach = settings.koi.call_response.approach;
    approach.direct_weight = direct;
    approach.curve_weight = curve;
    approach.cautious_weight = cautious;
    approach.overshoot_weight = overshoot;
    return settings;
}

// One mix of weights, the style it must give and the draws that the whole of `begin_chase` must
// use.
struct DrawCase {
    const char* name;
    std::array<double, 4> weights;
    ApproachKind kind;
    int draws;
};

// The total of 15 agrees with the 11 draws checked for `roll_approach` plus four replayed in
// DrawsTheChaseAndLeavesTheCallersFieldsAlone: patience, investigation, fade and speed. A curve
// needs one more.
TEST(BeginChase, TakesFifteenDrawsAndSixteenForACurve) {
    const DrawCase cases[] = {
        {"direct", {1, 0, 0, 0}, ApproachKind::Direct, 15},
        {"curve", {0, 1, 0, 0}, ApproachKind::Curve, 16},
        {"cautious", {0, 0, 1, 0}, ApproachKind::Cautious, 15},
        {"overshoot", {0, 0, 0, 1}, ApproachKind::Overshoot, 15},
        {"no weight", {0, 0, 0, 0}, ApproachKind::Direct, 15},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Settings settings = with_weights(c.weights[0], c.weights[1], c.weights[2], c.weights[3]);
        for (std::uint32_t seed : {1u, 0x2545F491u, 0xDEADBEEFu}) {
            // A new koi for each seed, so no curve angle or overshoot flag is carried over from
            // the chase before.
            auto fish = test::hand_koi_with(settings, {300, 200});
            fish.rng = XorShift32{seed};
            begin_chase(fish, CallProfile::from_tuning(fish), settings.koi, 420, 260);
            EXPECT_EQ(fish.approach_kind, c.kind);
            // Comparing generator states proves the exact number of draws. One draw more or less
            // would shift each later random value of this koi.
            EXPECT_EQ(fish.rng.state, after_draws(XorShift32{seed}, c.draws));
            EXPECT_EQ(fish.overshooting, c.kind == ApproachKind::Overshoot);
            if (c.kind == ApproachKind::Curve) {
                EXPECT_NE(fish.curve_angle, 0);
            } else {
                EXPECT_EQ(fish.curve_angle, 0);
            }
        }
    }
}

// Whatever the draw, weights that are all 0 (or below 0, which counts as 0)
// give a direct approach, and the style's draw is still taken.
TEST(RollApproach, NoWeightGivesDirect) {
    for (const double weight : {0.0, -1.0}) {
        const Settings settings = with_weights(weight, weight, weight, weight);
        auto fish = test::hand_koi_with(settings);
        const auto profile = CallProfile::from_tuning(fish);
        // Negative weights become 0 while the profile is read, so `roll_approach` sees the same
        // four zeros in both rounds.
        EXPECT_EQ(profile.approach.weights, (std::array<double, 4>{0, 0, 0, 0}));
        for (int k = 0; k < 500; ++k) {
            // The koi's generator runs on through all 500 rolls, so the starting state has to be
            // taken again in each round.
            const std::uint32_t before = fish.rng.state;
            roll_approach(fish, profile.approach, 100, 100);
            ASSERT_EQ(fish.approach_kind, ApproachKind::Direct) << k;
            ASSERT_EQ(fish.rng.state, after_draws(XorShift32{before}, 11));
        }
    }
}

// The style walks down the weights in order: with weights 1, 1, 1, 1 the
// first quarter of the draws gives Direct, the next Curve, and so on.
TEST(RollApproach, WeightsShareTheDraws) {
    const Settings settings = with_weights(1, 1, 1, 1);
    auto fish = test::hand_koi_with(settings);
    const auto profile = CallProfile::from_tuning(fish);
    int counts[4] = {};
    for (int k = 0; k < 4000; ++k) {
        // A copy of the generator shows the number the roll is about to use. This works only while
        // the style is the first draw of `roll_approach`; a draw put before it would break the
        // match.
        XorShift32 probe = fish.rng;
        const double u = probe.next_f64();
        roll_approach(fish, profile.approach, 100, 100);
        // With four equal weights each style covers a quarter of the range. For example u = 0.6
        // gives 0.6 × 4 = 2.4, cut to 2, the third style. The cast also ties the enum's order to
        // the order of the weights.
        const auto expected = static_cast<ApproachKind>(static_cast<int>(u * 4));
        ASSERT_EQ(fish.approach_kind, expected) << u;
        ++counts[static_cast<int>(fish.approach_kind)];
    }
    // About 1000 of the 4000 rolls are expected for each style, so a floor of 800 leaves wide room
    // for chance.
    for (int count : counts) EXPECT_GT(count, 800);
}

TEST(RollApproach, EachKoiAimsAtItsOwnSideOfTheTarget) {
    Settings settings = test::settings_with([](Koi& koi) {
        // Equal ends fix the aim distance whatever is drawn, so it can be checked exactly. The
        // large `arrive_spread` below makes some rolls hit the lower limit.
        koi.call_response.approach.aim_spread = {0.5, 0.5};
        koi.call_response.approach.arrive_spread = 5;
    });
    for (const auto kind : {ApproachKind::Direct, ApproachKind::Overshoot}) {
        // One weight of 1 among zeros forces the style, so each pass tests a single kind.
        settings.koi.call_response.approach.direct_weight = kind == ApproachKind::Direct ? 1 : 0;
        settings.koi.call_response.approach.curve_weight = 0;
        settings.koi.call_response.approach.cautious_weight = 0;
        settings.koi.call_response.approach.overshoot_weight = kind == ApproachKind::Overshoot ? 1 : 0;
        auto fish = test::hand_koi_with(settings, {300, 200}, 0, 30);
        const auto profile = CallProfile::from_tuning(fish);
        for (int k = 0; k < 200; ++k) {
            roll_approach(fish, profile.approach, 100, 200);
            // For a koi of size 30 the offset is 0.5 × 30 = 15 on a direct approach and 15 × 0.3 =
            // 4.5 on an overshoot.
            const double aim = 0.5 * 30 * (kind == ApproachKind::Overshoot ? 0.3 : 1.0);
            ASSERT_NEAR(std::hypot(fish.aim_offset.x, fish.aim_offset.y), aim, 1e-9);
            // The koi lies at bearing 0 from the target; its aim point is
            // turned 0.5 to 1.6 rad to one side.
            const double side = std::fabs(std::atan2(fish.aim_offset.y, fish.aim_offset.x));
            // The absolute value accepts both sides. The small allowance covers rounding when the
            // angle is recovered from the offset's coordinates.
            ASSERT_GE(side, 0.5 - 1e-12);
            ASSERT_LT(side, 1.6);
            // A wide spread can shrink the arrive distance to a tenth, never less.
            ASSERT_GE(fish.arrive_spread, 0.1);
        }
    }
}

// One limit for turning first, one target direction in radians, and the phase the chase must start
// in.
struct TurnCase {
    double turn_first_angle;
    double target_bearing;  // the target's direction off the koi's heading
    ChasePhase phase;
};

TEST(BeginChase, TurnsFirstOnlyWhenTheTargetLiesBeyondTheAngle) {
    // The size of the bearing counts, not its sign, and it has to pass the limit: 0.99 against 1.0
    // approaches, 1.01 turns and -2.0 turns. A bearing equal to the limit does not turn, as the
    // case with π on both sides shows.
    const TurnCase cases[] = {
        {1.0, 0.0, ChasePhase::Approach},  {1.0, 0.99, ChasePhase::Approach}, {1.0, 1.01, ChasePhase::Turn},
        {1.0, -2.0, ChasePhase::Turn},     {1.0, kPi, ChasePhase::Turn},      {3.2, kPi, ChasePhase::Approach},
        {3.2, -3.0, ChasePhase::Approach}, {kPi, kPi, ChasePhase::Approach},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.turn_first_angle) + " " + std::to_string(c.target_bearing));
        Settings settings = test::settings_with();
        settings.koi.call_response.turn_first_angle = c.turn_first_angle;
        // Some headings carry the target's direction past π, so the difference must be wrapped.
        // With heading 3.0 and bearing 1.01 the target lies at 4.01, which `atan2` reports as
        // about -2.27; the plain difference of -5.27 has to come back to 1.01.
        for (const double heading : {-2.5, 0.0, 1.0, 3.0}) {
            auto fish = test::hand_koi_with(settings, {400, 300}, heading);
            const double to = heading + c.target_bearing;
            begin_chase(fish, CallProfile::from_tuning(fish), settings.koi, 400 + 100 * std::cos(to),
                        300 + 100 * std::sin(to));
            EXPECT_EQ(fish.chase_phase, c.phase) << heading;
            EXPECT_EQ(fish.phase_elapsed, 0);
        }
    }
}

// The playful overlay's turn-first angle of 3.2 never turns first, from any
// heading toward any target.
TEST(BeginChase, PlayfulTurnFirstAngleNeverTurns) {
    Settings settings = test::settings_with();
    // A wrapped bearing is at most π, about 3.1416, so 3.2 can never be passed.
    settings.koi.call_response.turn_first_angle = 3.2;
    auto fish = test::hand_koi_with(settings, {400, 300});
    // The test has its own generator, so the headings and targets do not depend on what the koi
    // draws.
    XorShift32 draws{77};
    for (int k = 0; k < 2000; ++k) {
        fish.heading = draws.range(-kPi, kPi);
        begin_chase(fish, CallProfile::from_tuning(fish), settings.koi, draws.range(0, 800), draws.range(0, 600));
        ASSERT_EQ(fish.chase_phase, ChasePhase::Approach) << k;
    }
}

TEST(BeginChase, DrawsTheChaseAndLeavesTheCallersFieldsAlone) {
    Settings settings = test::settings_with([](Koi& koi) {
        // A range with equal ends gives a known value but still uses up its draw, which the replay
        // below has to skip.
        koi.call_response.chase_patience = {5, 5};
        koi.call_response.investigate_seconds = {2, 3};
        koi.call_response.interest_fade_seconds = {1, 1};
        koi.call_response.chase_speed = {1, 2};
        koi.depth.call_rise_depth = 0.02;
        koi.depth.call_rise_seconds = 0.05;  // below a tenth: takes a tenth
    });
    auto fish = test::hand_koi_with(settings);
    fish.temperament = 1.0;
    // Everything from here to `arrive_scale` stands for an earlier chase. Some of it must be reset
    // and the rest must survive, so none of the values is one that a reset would leave.
    fish.chase_kind = koi::ChaseKind::Food;
    fish.chased_pellet = 12;
    fish.answered_call = 3;
    fish.call_pending = true;
    fish.chase_blend = 0.4;
    fish.chase_elapsed = 9;
    fish.arrive_mode = koi::VisitStyle::Escort;
    fish.arrive_scale = 2.5;
    // Copied before the call, so the probe can replay the chase's draws in the same order:
    // patience, investigation, fade, speed.
    XorShift32 probe = fish.rng;
    begin_chase(fish, CallProfile::from_tuning(fish), settings.koi, 640, 320);

    EXPECT_EQ(fish.chase_target, (math::Vec2{640, 320}));
    EXPECT_EQ(fish.chase_elapsed, 0);
    EXPECT_EQ(fish.arrive_mode, koi::VisitStyle::Plain);
    EXPECT_EQ(fish.arrive_scale, 1);
    EXPECT_EQ(fish.patience, 5);
    probe.next_f64();
    EXPECT_EQ(fish.investigate_duration, 2 + probe.next_f64() * (3 - 2));
    EXPECT_EQ(fish.fade_seconds, 1);
    probe.next_f64();
    // Full temperament: s = 0.3 + 0.7 U.
    EXPECT_EQ(fish.chase_speed_factor, 1 + (0.3 * (1.0 - 0.35) / 0.65 + 0.7 * probe.next_f64()) * (2 - 1));
    EXPECT_EQ(fish.target_depth, 0.02);
    // The rise time of 0.05 is lifted to 0.1, so the rate is 30 and not 60.
    EXPECT_EQ(fish.depth_rate, 3 / 0.1);

    // `begin_chase` neither sets nor clears these fields. A caller has to set the kind, the pellet
    // and the answered call itself.
    EXPECT_EQ(fish.chase_kind, koi::ChaseKind::Food);
    EXPECT_EQ(fish.chased_pellet, 12);
    EXPECT_EQ(fish.answered_call, 3);
    EXPECT_TRUE(fish.call_pending);
    EXPECT_EQ(fish.chase_blend, 0.4);
}

TEST(CallProfile, ReadsTheKoisBlendedTuning) {
    const Settings settings = test::settings_with([](Koi& koi) {
        koi.call_response.chase_patience = {2, 6};
        // A negative weight shows that reading the profile cuts it to 0, while the other values
        // must arrive unchanged.
        koi.call_response.approach.curve_weight = -0.5;
        koi.call_response.approach.orbit_pull = {0.25, 0.75};
        koi.call_response.approach.arrive_spread = 0.125;
    });
    const auto profile = CallProfile::from_tuning(test::hand_koi_with(settings));
    EXPECT_EQ(profile.patience, (Range{2, 6}));
    EXPECT_EQ(profile.approach.weights[1], 0);
    EXPECT_EQ(profile.approach.orbit_pull, (Range{0.25, 0.75}));
    EXPECT_EQ(profile.approach.arrive_spread, 0.125);
    EXPECT_EQ(profile.turn_first_angle, settings.koi.call_response.turn_first_angle);
}

// One JSON text, and either the message the reader stops with or the range it returns. `value` is
// not looked at when `stop` is set.
struct RangeCase {
    const char* json;
    const char* stop;  // nullptr: read
    Range value;
};

TEST(ChaseRange, ReadsTwoNumbersOrStops) {
    // The low end is read first, so a missing key, a plain number, an object and an empty list all
    // stop there. The high end is reached only when the first entry is a number. Entries after the
    // second are ignored.
    const RangeCase cases[] = {
        {R"({"k":[1,2]})", nullptr, {1, 2}},
        {R"({"k":[3,1,7]})", nullptr, {3, 1}},  // low above high is kept
        {R"({"k":[-2,0.5]})", nullptr, {-2, 0.5}},
        {R"({"k":[]})", "range low", {}},
        {R"({"k":["a",2]})", "range low", {}},
        {R"({"k":3})", "range low", {}},
        {R"({"k":{"a":1,"b":2}})", "range low", {}},
        {R"({"j":[1,2]})", "range low", {}},
        {R"({"k":[1]})", "range high", {}},
        {R"({"k":[1,null]})", "range high", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto tree = motion_tuning::Tuning::from_json(pond_settings::Json::parse(c.json));
        if (c.stop) {
            // The call runs in a child process, so its abort does not end the test run.
            EXPECT_EXIT(range(tree.root(), "k"), ::testing::KilledBySignal(SIGABRT), says(c.stop));
        } else {
            EXPECT_EQ(range(tree.root(), "k"), c.value);
        }
    }
}

TEST(CallProfile, StopsOnAWrongLeaf) {
    auto fish = test::hand_koi();
    auto json = fish.tuning.to_json();
    json["callResponse"]["turnFirstAngle"] = "wide";
    fish.tuning = motion_tuning::Tuning::from_json(json);
    EXPECT_EXIT(CallProfile::from_tuning(fish), ::testing::KilledBySignal(SIGABRT), says("numeric call tuning"));
    // `turnFirstAngle` is still the text "wide" here, yet the expected message is about the range.
    // The patience must therefore be read before the angle; swapping the two reads would change
    // the message.
    json["callResponse"]["chasePatience"] = pond_settings::Json::array({1});
    fish.tuning = motion_tuning::Tuning::from_json(json);
    EXPECT_EXIT(CallProfile::from_tuning(fish), ::testing::KilledBySignal(SIGABRT), says("range high"));
}

struct SpinCase {
    double heading;
    math::Vec2 to_target;
    double reverse_chance;
    double spin;
};

// The expected spin follows the side the target is on. For heading 0 and target (10, 5) the cross
// product of heading and target is 1 × 5 - 0 × 10 = 5, which goes with -1. At 0, straight ahead,
// the spin is 1.
TEST(StartInvestigating, CirclesOnInTheSenseItCameIn) {
    const SpinCase cases[] = {
        {0, {10, 5}, 0, -1},      // target to the right of the heading (y down)
        {0, {10, -5}, 0, 1},      // to the left
        {0, {10, 0}, 0, 1},       // straight ahead
        {kPi / 2, {-5, 10}, 0, -1},
        {kPi / 2, {5, 10}, 0, 1},
        {0, {10, 5}, 1.5, 1},     // a chance above every draw reverses
        {0, {10, -5}, 1.5, -1},
    };
    for (const auto& c : cases) {
        Settings settings = test::settings_with();
        settings.koi.call_response.approach.reverse_orbit_chance = c.reverse_chance;
        auto fish = test::hand_koi_with(settings, {100, 100}, c.heading);
        fish.chase_phase = ChasePhase::Approach;
        fish.phase_elapsed = 3;
        const XorShift32 before = fish.rng;
        start_investigating(fish, c.to_target.x, c.to_target.y);
        EXPECT_EQ(fish.chase_phase, ChasePhase::Arrive);
        EXPECT_EQ(fish.phase_elapsed, 0);
        EXPECT_EQ(fish.orbit_spin, c.spin) << c.heading << " " << c.to_target.x << "," << c.to_target.y;
        EXPECT_GE(fish.nibble_timer, 0.1);
        EXPECT_LT(fish.nibble_timer, 0.5);
        // Two draws are taken, even when the reverse chance is 0, so the koi's later random values
        // do not depend on that setting.
        EXPECT_EQ(fish.rng.state, after_draws(before, 2));
    }
}

TEST(LeaveChase, FadesAtTheChaseSpeedOfTheMoment) {
    auto fish = test::hand_koi({200, 200}, 0.3);
    fish.chase_phase = ChasePhase::Approach;
    fish.chase_kind = koi::ChaseKind::Call;
    fish.chase_target = {400, 260};
    fish.chase_blend = 0.8;
    fish.phase_elapsed = 2;
    const school_speed::TargetMotion still{};
    // Worked out before `leave_chase`, which changes the phase and the phase time of the koi this
    // speed is computed from.
    const double speed = school_speed::chase_speed_for(fish, still);
    XorShift32 probe = fish.rng;
    // The first draw picks the swim state: below 0.65 the koi glides, otherwise it coasts.
    const bool glide = probe.next_f64() < 0.65;
    leave_chase(fish, still);
    EXPECT_EQ(fish.fade_speed, speed);
    EXPECT_EQ(fish.chase_phase, ChasePhase::Fade);
    EXPECT_EQ(fish.phase_elapsed, 0);
    // The heading at the moment of leaving becomes the wander heading.
    EXPECT_EQ(fish.wander_heading, 0.3);
    EXPECT_EQ(fish.swim_state, glide ? koi::SwimState::Glide : koi::SwimState::Coast);
    EXPECT_EQ(fish.state_elapsed, 0);
    const auto seconds = koi::state_seconds_for(fish.swim_state, fish);
    // The second draw places the duration between the two limits of the state just chosen, so the
    // limits are looked up after the call.
    EXPECT_EQ(fish.state_duration, seconds[0] + probe.next_f64() * (seconds[1] - seconds[0]));
    EXPECT_EQ(fish.rng.state, probe.state);
    // The kind, the pellet and the blend stay; the blend falls in the Fade.
    EXPECT_EQ(fish.chase_kind, koi::ChaseKind::Call);
    EXPECT_EQ(fish.chase_blend, 0.8);
}

} // namespace
} // namespace pond_sim::school_chase
