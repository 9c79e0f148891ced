/*
 * Sets up, rolls and ends a koi's chase of a point. CallProfile::from_tuning collects the ranges,
 * begin_chase draws this koi's values from them and lets roll_approach choose the path, and the
 * koi starts in Turn or Approach. School::update_chase then advances the phases, calling
 * start_investigating on arrival and, through School::leave_chase, leave_chase to begin the fade.
 * The results live in the Koi itself, and the draws use its own rng, so their order matters.
 */
#include "pond_sim/school_chase.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school_behavior.hpp"
#include "school_math.hpp"

#include <cmath>

namespace pond_sim::school_chase {

namespace {

using koi::ApproachKind;
using koi::ChasePhase;
using koi::SwimState;
using motion_tuning::Leaf;
using motion_tuning::TuningRef;
using school_math::clamp;
using school_math::max;
namespace stops = motion_tuning::stops;

double lerp(const Range& range, double u) { return range[0] + u * (range[1] - range[0]); }

double number(const koi::Koi& koi, Leaf leaf) { return motion_tuning::number_at(koi.tuning, leaf, stops::call); }

// The style by the weights: U × W walks down the weights in the order
// Direct, Curve, Cautious, Overshoot; rounding past the last gives Direct.
ApproachKind pick_kind(const std::array<double, 4>& weights, double u) {
    // With weights 2, 1, 1, 0 and u = 0.6, v starts at 2.4 - 2 = 0.4 and drops to -0.6 after the
    // second weight, which gives Curve.
    const double total = weights[0] + weights[1] + weights[2] + weights[3];
    if (!(total > 0)) return ApproachKind::Direct;
    double v = total * u - weights[0];
    if (v < 0) return ApproachKind::Direct;
    v -= weights[1];
    if (v < 0) return ApproachKind::Curve;
    v -= weights[2];
    if (v < 0) return ApproachKind::Cautious;
    return weights[3] > v ? ApproachKind::Overshoot : ApproachKind::Direct;
}

} // namespace

CallProfile CallProfile::from_tuning(const koi::Koi& koi) {
    CallProfile profile;
    const auto& tree = koi.tuning;
    profile.patience = range(tree, Leaf::CallChasePatience);
    profile.investigate = range(tree, Leaf::CallInvestigateSeconds);
    profile.fade = range(tree, Leaf::CallInterestFadeSeconds);
    profile.speed = range(tree, Leaf::CallChaseSpeed);
    profile.turn_first_angle = number(koi, Leaf::CallTurnFirstAngle);
    auto& approach = profile.approach;
    // Negative weights count as 0; otherwise they would shrink the total and push v back up during
    // the walk in pick_kind.
    approach.weights = {max(number(koi, Leaf::ApproachDirectWeight), 0.0),
                        max(number(koi, Leaf::ApproachCurveWeight), 0.0),
                        max(number(koi, Leaf::ApproachCautiousWeight), 0.0),
                        max(number(koi, Leaf::ApproachOvershootWeight), 0.0)};
    approach.aim_spread = range(tree, Leaf::ApproachAimSpread);
    approach.curve = range(tree, Leaf::ApproachCurveAngle);
    approach.weave = range(tree, Leaf::ApproachWeave);
    approach.pulse = range(tree, Leaf::ApproachCautiousPulseSeconds);
    approach.overshoot = range(tree, Leaf::ApproachOvershootDistance);
    approach.arrive_spread = number(koi, Leaf::ApproachArriveSpread);
    approach.orbit_ring = range(tree, Leaf::ApproachOrbitRing);
    approach.orbit_pull = range(tree, Leaf::ApproachOrbitPull);
    return profile;
}

Range range(TuningRef section, std::string_view key) {
    const TuningRef leaf = section[key];
    const TuningRef low = leaf.is_array() ? leaf.at(0) : TuningRef{};
    if (!low.is_number()) pond_settings::stop(stops::range_low);
    const TuningRef high = leaf.at(1);
    if (!high.is_number()) pond_settings::stop(stops::range_high);
    return {low.number(), high.number()};
}

Range range(const motion_tuning::Tuning& tree, Leaf leaf) {
    return motion_tuning::pair_at(tree, leaf, stops::range_low, stops::range_high);
}

// Overwrites a chase already running. It leaves chase_kind, chased_pellet and chase_blend alone,
// so the caller sets the first two, and a replaced chase keeps its blend. The arrival style and
// scale are reset here, so a caller wanting others must set them afterwards.
void begin_chase(koi::Koi& koi, const CallProfile& profile, const pond_settings::types::Koi& settings, double x,
                 double y) {
    koi.chase_target = {x, y};
    koi.chase_elapsed = 0;
    koi.arrive_mode = koi::VisitStyle::Plain;
    koi.arrive_scale = 1;

    koi.patience = lerp(profile.patience, koi.rng.next_f64());
    koi.investigate_duration = lerp(profile.investigate, koi.rng.next_f64());
    koi.fade_seconds = lerp(profile.fade, koi.rng.next_f64());
    // Koi of higher temperament lean toward the fast end.
    const double s = clamp(0.3 * (koi.temperament - 0.35) / 0.65 + 0.7 * koi.rng.next_f64(), 0, 1);
    koi.chase_speed_factor = lerp(profile.speed, s);

    roll_approach(koi, profile.approach, x, y);

    // A chasing koi rises toward the surface.
    koi.target_depth = settings.depth.call_rise_depth;
    koi.depth_rate = 3 / max(settings.depth.call_rise_seconds, 0.1);

    const double off = school_math::wrap(std::atan2(y - koi.position.y, x - koi.position.x) - koi.heading);
    // The wrapped difference is signed, so fabs treats a target on the left like one on the right.
    koi.chase_phase = std::fabs(off) > profile.turn_first_angle ? ChasePhase::Turn : ChasePhase::Approach;
    koi.phase_elapsed = 0;
}

void roll_approach(koi::Koi& koi, const ApproachProfile& approach, double x, double y) {
    auto& rng = koi.rng;
    const ApproachKind kind = pick_kind(approach.weights, rng.next_f64());
    koi.approach_kind = kind;

    // Each koi aims at its own point on its own side of the target, so
    // answering koi fan out.
    const double bearing = std::atan2(koi.position.y - y, koi.position.x - x);
    const bool negative_side = rng.next_f64() < 0.5;
    double side = 0.5 + 1.1 * rng.next_f64();
    if (negative_side) side = -side;
    double aim = lerp(approach.aim_spread, rng.next_f64()) * koi.length;
    if (kind == ApproachKind::Overshoot) aim *= 0.3;
    // The offset is measured from the target, 0.5 to 1.6 radians to either side of the direction
    // in which the koi lies. An Overshoot koi keeps only 0.3 of it and so passes closer to the
    // target.
    koi.aim_offset = {aim * std::cos(bearing + side), aim * std::sin(bearing + side)};

    // Drawn for each kind of approach though only Curve uses it; Curve then takes one more draw
    // for the size.
    const double sign_draw = rng.next_f64();
    if (kind == ApproachKind::Curve) {
        const double size = lerp(approach.curve, rng.next_f64());
        koi.curve_angle = sign_draw < 0.5 ? -size : size;
    } else {
        koi.curve_angle = 0;
    }

    koi.weave = lerp(approach.weave, rng.next_f64());
    koi.pulse_seconds = lerp(approach.pulse, rng.next_f64());
    // While this is set, update_chase allows no arrival until the target lies behind the koi and
    // further off than overshoot_distance.
    koi.overshooting = kind == ApproachKind::Overshoot;
    koi.overshoot_distance = lerp(approach.overshoot, rng.next_f64()) * koi.length;
    // Scales the arrival radius: a spread of 0.3 gives 0.7 to 1.3, and the floor of 0.1 keeps a
    // large spread from making the radius zero or negative.
    koi.arrive_spread = max(1 + (2 * rng.next_f64() - 1) * approach.arrive_spread, 0.1);
    koi.orbit_ring = lerp(approach.orbit_ring, rng.next_f64());
    koi.orbit_pull = lerp(approach.orbit_pull, rng.next_f64());
}

// Here dx and dy run from the koi to the target. The sign of their cross product with the heading
// tells the side: heading 0 with the target at dy = 1 gives -1, and a target dead ahead gives 1.
void start_investigating(koi::Koi& koi, double dx, double dy) {
    koi.chase_phase = ChasePhase::Arrive;
    koi.phase_elapsed = 0;
    // By default the koi circles on in the sense it came in.
    koi.orbit_spin = std::cos(koi.heading) * dy - std::sin(koi.heading) * dx > 0 ? -1 : 1;
    if (number(koi, Leaf::ApproachReverseOrbitChance) > koi.rng.next_f64()) koi.orbit_spin = -koi.orbit_spin;
    koi.nibble_timer = 0.1 + 0.4 * koi.rng.next_f64();
}

void leave_chase(koi::Koi& koi, const school_speed::TargetMotion& target) {
    // Taken first, while the koi still has its chase phase and swim state. chase_blend is not
    // touched: update_chase runs it down over fade_seconds and then sets Idle.
    koi.fade_speed = school_speed::chase_speed_for(koi, target);
    koi.chase_phase = ChasePhase::Fade;
    koi.phase_elapsed = 0;
    koi.wander_heading = koi.heading;
    // Neither choice is Pivot, so enter_state leaves the wander heading just set in place and the
    // koi carries on the way it faces.
    school_behavior::enter_state(koi, koi.rng.next_f64() < 0.65 ? SwimState::Glide : SwimState::Coast);
}

} // namespace pond_sim::school_chase
