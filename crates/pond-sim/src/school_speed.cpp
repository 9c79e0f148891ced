/*
 * Works out the speed a koi wants to swim at in this step. desired_speed_for takes the natural
 * speed of the swim state, blends it toward the chase speed by the smoothed chase_blend, slows it
 * by the yield and sets a minimum while a flick runs. The chase speed depends on the phase; on
 * approach it eases from burst pace down to the investigate speed near the arrive distance.
 * Escorting koi use trail_speed to keep up with a moving target. The koi is read as const and no
 * state is kept between calls.
 */
#include "pond_sim/school_speed.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "school_math.hpp"

#include <cmath>
#include <string>

namespace pond_sim::school_speed {

namespace {

using koi::ApproachKind;
using koi::ChaseKind;
using koi::ChasePhase;
using koi::SwimState;
using koi::VisitStyle;
using motion_tuning::Leaf;
using motion_tuning::number_at;
using school_math::clamp;
using school_math::max;
using school_math::min;
using school_math::smoothstep;
namespace stops = motion_tuning::stops;

// The arrive distance: the radius at which a chase stops approaching.
double arrive_distance(const koi::Koi& koi) {
    const double radius = number_at(koi.tuning, Leaf::CallArriveRadius, stops::speed);
    // The radius counts in body lengths: with a radius of 2 and both factors at 1, a koi of length
    // 30 arrives 60 units out.
    return radius * koi.arrive_spread * koi.arrive_scale * koi.length;
}

double approach_speed(const koi::Koi& koi, const TargetMotion& target, double investigate, double distance) {
    double speed = koi.burst_speed * koi.chase_speed_factor;
    switch (koi.approach_kind) {
    case ApproachKind::Cautious: {
        // Each pulse is a kick for its first 40 % and a glide for the rest.
        const double period = max(koi.pulse_seconds, 0.05);
        // The floor on the period keeps fmod from a zero divisor. A gliding koi returns here, so
        // the distance ramp below applies to its kicks only.
        if (std::fmod(koi.phase_elapsed, period) >= 0.4 * period) return investigate;
        speed *= number_at(koi.tuning, Leaf::ApproachCautiousSpeed, stops::speed);
        break;
    }
    case ApproachKind::Overshoot:
        speed *= number_at(koi.tuning, Leaf::ApproachOvershootSpeed, stops::speed);
        break;
    case ApproachKind::Direct:
    case ApproachKind::Curve:
        break;
    }

    const double arrive = arrive_distance(koi);
    if (koi.chase_kind == ChaseKind::Visit) {
        const bool escort = koi.arrive_mode == VisitStyle::Escort;
        // A strike or overshoot skips the slowdown, so the koi is still at full pace when it
        // reaches the target.
        if (koi.arrive_mode == VisitStyle::Strike || koi.overshooting) {
            return escort ? max(trail_speed(koi, target), speed) : speed;
        }
        const double ramp = escort ? 4 * koi.length : 2.5 * arrive;
        // With an arrive distance of 20 and no escort the ramp is 50: t is 1 from 70 units out,
        // 0.5 at 45 and 0 from 20 inward, where just the investigate speed is left.
        const double t = clamp((distance - arrive) / max(ramp, 0.001), 0, 1);
        const double eased = investigate + (speed - investigate) * smoothstep(t);
        // Without this minimum an escort would slow down near a fast target and drop behind it.
        return escort ? max(eased, trail_speed(koi, target)) : eased;
    }
    if (koi.overshooting) return speed;
    const double t = clamp((distance - arrive) / max(2.5 * arrive, 0.001), 0, 1);
    return investigate + (speed - investigate) * smoothstep(t);
}

} // namespace

double natural_speed_for(const koi::Koi& koi) {
    switch (koi.swim_state) {
    case SwimState::Glide:
        return koi.cruise_speed;
    case SwimState::Coast:
        return koi.cruise_speed * number_at(koi.tuning, Leaf::SwimmingCoastSpeedFraction, stops::speed);
    case SwimState::Hover:
        return 0;
    case SwimState::Burst:
        return koi.burst_speed * 1.08;
    case SwimState::Pivot:
        return koi.cruise_speed * number_at(koi.tuning, Leaf::SwimmingPivotSpeedFraction, stops::speed);
    }
    // Each case above returns, so only a value outside the enumerators gets here, and there is no
    // speed to return for it.
    pond_settings::stop("unknown SwimState " + std::to_string(static_cast<unsigned>(koi.swim_state)));
}

double chase_speed_for(const koi::Koi& koi, const TargetMotion& target) {
    const double investigate = number_at(koi.tuning, Leaf::CallInvestigateSpeed, stops::speed) * koi.cruise_speed;
    const double distance = math::length(koi.chase_target.x - koi.position.x, koi.chase_target.y - koi.position.y);
    switch (koi.chase_phase) {
    case ChasePhase::Idle:
        return natural_speed_for(koi);
    case ChasePhase::Turn:
        return koi.cruise_speed * number_at(koi.tuning, Leaf::SwimmingPivotSpeedFraction, stops::speed);
    case ChasePhase::Approach:
        return approach_speed(koi, target, investigate, distance);
    case ChasePhase::Arrive:
        switch (koi.arrive_mode) {
        case VisitStyle::Aside: {
            // Settles beside the target.
            const double arrive = arrive_distance(koi);
            // Falls to 0 at the target itself, so the koi comes to rest; from 1.5 arrive distances
            // outward the full capped speed applies.
            return min(0.35 * koi.cruise_speed, investigate) *
                   smoothstep(clamp(distance / max(1.5 * arrive, 0.001), 0, 1));
        }
        case VisitStyle::Escort:
            return trail_speed(koi, target);
        case VisitStyle::Plain:
        case VisitStyle::Strike:
            break;
        }
        return investigate;
    case ChasePhase::Fade:
        return koi.fade_speed;
    }
    pond_settings::stop("unknown ChasePhase " + std::to_string(static_cast<unsigned>(koi.chase_phase)));
}

double trail_speed(const koi::Koi& koi, const TargetMotion& target) {
    const double dx = koi.chase_target.x - koi.position.x;
    const double dy = koi.chase_target.y - koi.position.y;
    if (target.kind == life_activities::TargetKind::VisitorSlot) {
        // Closes the gap at 1.2 times its length per second on top of the target's own velocity. A
        // koi 10 units behind a slot moving away at 5 wants 17, and one exactly on the slot
        // matches its velocity.
        const double speed = math::length(1.2 * dx + target.velocity.x, 1.2 * dy + target.velocity.y);
        const double limit = min(1.5 * koi.cruise_speed, 0.85 * koi.burst_speed);
        return max(min(speed, limit), 0.0);
    }
    const double c = std::cos(target.heading);
    const double s = std::sin(target.heading);
    const double forward = dx * c + dy * s;
    // The offset is split along the target's heading. The forward part keeps its sign, so a koi
    // ahead of its place slows down: 5 units ahead of a target moving at 4 gives -6 + 4 = -2,
    // clamped to 0. The sideways part counts as a distance and can only add speed.
    const double side = std::fabs(dy * c - dx * s);
    const double speed = 0.6 * side + 1.2 * forward + math::length(target.velocity.x, target.velocity.y);
    return clamp(speed, 0, 18);
}

double desired_speed_for(const koi::Koi& koi, const TargetMotion& target, float yield) {
    const double slowing = number_at(koi.tuning, Leaf::SchoolingYieldSpeed, stops::speed) * static_cast<double>(yield);
    double natural = natural_speed_for(koi);
    if (koi.chase_phase != ChasePhase::Idle) {
        // Blending keeps the speed from jumping when a chase begins: at a blend of 0 the natural
        // speed still rules.
        const double w = smoothstep(koi.chase_blend);
        natural = natural + (chase_speed_for(koi, target) - natural) * w;
    }
    double speed = (1 - slowing) * natural;
    // Comes after the yield, so a flicking koi keeps at least 0.9 of its cruise speed however much
    // it gives way.
    if (koi.flick_timer > 0) speed = max(0.9 * koi.cruise_speed, speed);
    return speed;
}

} // namespace pond_sim::school_speed
