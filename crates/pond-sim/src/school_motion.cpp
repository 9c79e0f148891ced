/*
 * Advances one koi by one time step, from a wished direction and speed to a new pose. The swim or
 * chase state first picks a profile of turning and speed constants. The step then passes the wish
 * through steering heading, turn rate, heading, speed and position in that order, each stage
 * reading what the earlier ones have just stored in the koi. The spine comes last because it hangs
 * from the finished nose position and heading. Nearly all constants come from the koi's own
 * tuning, so two koi in the same state can move differently.
 */
#include "pond_sim/school_motion.hpp"

#include "pond_sim/motion_tuning.hpp"
#include "school_math.hpp"

#include <cmath>
#include <numbers>

namespace pond_sim::school_motion {

namespace {

using koi::ApproachKind;
using koi::ChasePhase;
using koi::SwimState;
using motion_tuning::Leaf;
using motion_tuning::number_at;
using school_math::clamp;
using school_math::max;
using school_math::min;
using school_math::wrap;
namespace stops = motion_tuning::stops;

// Used both for the turn phase of a chase and for the pivot swim state. With the cap off, the full
// heading error drives the turn, so a koi facing the wrong way turns hardest.
MotionProfile pivot_profile(const koi::Koi& koi) {
    MotionProfile profile;
    profile.turn_multiplier = number_at(koi.tuning, Leaf::PivotTurnMultiplier, stops::motion);
    profile.damping = number_at(koi.tuning, Leaf::PivotDamping, stops::motion);
    profile.turn_radius = number_at(koi.tuning, Leaf::PivotTurnRadius, stops::motion);
    profile.max_turn_rate = number_at(koi.tuning, Leaf::PivotMaxTurnRate, stops::motion);
    profile.speed_response = 4.2;
    profile.tail_effort = number_at(koi.tuning, Leaf::PivotTailEffort, stops::motion);
    profile.caps_heading_error = false;
    return profile;
}

// Takes the profile by value, so the caller's base stays unchanged. Damping, the turn rate
// ceiling, the multiplier and the error cap carry over.
MotionProfile with(MotionProfile profile, double turn_radius, double speed_response, double tail_effort) {
    profile.turn_radius = turn_radius;
    profile.speed_response = speed_response;
    profile.tail_effort = tail_effort;
    return profile;
}

} // namespace

// The chase phase wins over the swim state. Only the idle and fade phases fall through to the
// second switch.
MotionProfile motion_profile(const koi::Koi& koi) {
    MotionProfile base;
    base.damping = number_at(koi.tuning, Leaf::TurningDamping, stops::motion);
    base.turn_radius = number_at(koi.tuning, Leaf::TurningMinTurnRadius, stops::motion);
    base.max_turn_rate = number_at(koi.tuning, Leaf::TurningMaxTurnRate, stops::motion);
    base.speed_response = number_at(koi.tuning, Leaf::SwimmingSpeedResponse, stops::motion);

    switch (koi.chase_phase) {
    case ChasePhase::Turn:
        return pivot_profile(koi);
    case ChasePhase::Approach: {
        const double burst_radius = number_at(koi.tuning, Leaf::TurningBurstTurnRadius, stops::motion);
        if (koi.approach_kind == ApproachKind::Cautious) {
            // A kick for the first 40 % of each pulse, a glide for the rest.
            const double period = max(koi.pulse_seconds, 0.05);
            // The floor of 0.05 s keeps fmod from dividing by zero. With a pulse of 1 s, 2.3 s
            // into the phase leaves 0.3 and kicks, while 2.5 s leaves 0.5 and glides.
            if (std::fmod(koi.phase_elapsed, period) < 0.4 * period) return with(base, burst_radius, 5.0, 1.1);
            return with(base, burst_radius, 1.05, 0.16);
        }
        // A direct approach starts with a hard kick of 0.6 s, timed from the start of the phase,
        // so whoever begins the phase must reset `phase_elapsed`.
        if (koi.phase_elapsed < 0.6) return with(base, burst_radius, 6.4, 1.22);
        return with(base, burst_radius, 2.4, 0.62);
    }
    case ChasePhase::Arrive:
        return with(base, base.turn_radius, 2.0, 0.2);
    case ChasePhase::Idle:
    case ChasePhase::Fade:
        break;
    }

    switch (koi.swim_state) {
    case SwimState::Glide:
        return base;
    case SwimState::Coast:
        return with(base, base.turn_radius, 1.05, 0.16);
    case SwimState::Hover:
        return with(base, base.turn_radius, 3.6, 0.05);
    case SwimState::Burst:
        return with(base, number_at(koi.tuning, Leaf::TurningBurstTurnRadius, stops::motion), 6.4, 1.22);
    case SwimState::Pivot:
        return pivot_profile(koi);
    }
    return base;
}

void integrate(koi::Koi& koi, double direction_x, double direction_y, float desired_speed, float urgency, double dt) {
    const MotionProfile profile = motion_profile(koi);

    // Steering heading: the wished heading, smoothed.
    const double smoothing = number_at(koi.tuning, Leaf::TurningSteeringSmoothing, stops::motion);
    // `smoothing` is a time constant: 0.2 s at a dt of 0.02 s gives 1 − e^−0.1, about 0.095 of the
    // gap. Zero or less follows the wish at once and avoids the division.
    const double share = smoothing > 0 ? 1 - std::exp(-dt / smoothing) : 1.0;
    const double wished = std::atan2(direction_y, direction_x);
    // Wrapping the difference takes the short way round. From 3.0 to −3.0 the raw gap is −6.0,
    // which wraps to about +0.28.
    koi.steering_heading = wrap(koi.steering_heading + share * wrap(wished - koi.steering_heading));

    // Heading error, capped unless the profile turns hard.
    const double error = wrap(koi.steering_heading - koi.heading);
    double driving = error;
    if (profile.caps_heading_error) {
        const double cap = number_at(koi.tuning, Leaf::TurningMaxHeadingError, stops::motion);
        // Only the driving term is capped; the slowdown further down still uses the full error.
        driving = max(min(error, cap), -cap);
    }

    // Turn rate: a koi cannot turn on a circle tighter than `turn_radius`
    // body lengths, except for the fin turn even a still koi has.
    const double omega =
        koi.turn_rate + dt * (profile.turn_multiplier * koi.turn_strength * driving - profile.damping * koi.turn_rate);
    const double idle_turn = number_at(koi.tuning, Leaf::TurningIdleTurnRate, stops::motion);
    // Speed over radius is the turn rate on a circle: at speed 60, length 30 and a radius of 2
    // lengths it is 1 rad/s, plus the idle turn. The floor guards against a zero length.
    const double limit =
        min(koi.speed / max(profile.turn_radius * koi.length, 0.001) + idle_turn, profile.max_turn_rate);
    // The clamped rate is what gets stored, so a long hard turn builds up no excess that would
    // have to be worked off later.
    koi.turn_rate = max(min(omega, limit), -limit);

    const double turned = koi.turn_rate * dt;
    koi.heading = wrap(koi.heading + turned);

    // Yaw pivot: a slow koi turns about a point behind its nose.
    const double slowness = 1 - clamp(koi.speed / max(koi.cruise_speed, 0.001), 0, 1);
    // Full at rest and zero from cruising speed on. A still koi of length 50 turning 0.02 rad with
    // a pivot of 0.4 shifts its nose by 0.4 sideways.
    const double swing = turned * slowness * koi.length * number_at(koi.tuning, Leaf::SpineYawPivot, stops::motion);
    // (−sin, cos) is the heading turned by a quarter circle, so the nose moves toward the side it
    // turns to. This shift is not part of `velocity`.
    koi.position.x += swing * -std::sin(koi.heading);
    koi.position.y += swing * std::cos(koi.heading);

    // The wander heading adopts the actual course, faster under pressure.
    const double drift =
        0.8 * static_cast<double>(urgency) + number_at(koi.tuning, Leaf::SwimmingWanderDrift, stops::motion);
    koi.wander_heading =
        wrap(koi.wander_heading + school_math::approach_share(drift, dt) * wrap(koi.heading - koi.wander_heading));

    // Target speed: from 0.35 rad of error on, up to `turnSlowdown` is lost.
    const double slowdown = number_at(koi.tuning, Leaf::TurningTurnSlowdown, stops::motion);
    // The ramp ends at a quarter turn. An error of 0.96 rad is halfway up it, so a `slowdown` of
    // 0.4 takes 20 % off the desired speed.
    const double slow = slowdown * clamp((std::fabs(error) - 0.35) / (std::numbers::pi / 2 - 0.35), 0, 1);
    const double target = static_cast<double>(desired_speed) * (1 - slow);

    // Tail effort: the speed held plus an extra for speeding up, never
    // below what the profile demands.
    const double top = max(koi.burst_speed, 0.001);
    const double speed_effort = number_at(koi.tuning, Leaf::TailSpeedEffort, stops::motion);
    // Must run before the speed is updated, since it measures the gap still to close. Braking adds
    // nothing. With top 100, speed 40, target 60 and `speed_effort` 0.5 it gives 0.12 + 0.3 =
    // 0.42.
    double effort = 0.6 * clamp((target - koi.speed) / top, 0, 1) + speed_effort * target / top;
    effort = max(effort, profile.tail_effort);
    effort = clamp(effort, 0, 1.3);

    // The exponential share stays below 1 for a positive rate, so a long step cannot carry the
    // speed past its target.
    koi.speed += school_math::approach_share(profile.speed_response, dt) * (target - koi.speed);
    koi.tail_effort += school_math::approach_share(4.5, dt) * (effort - koi.tail_effort);

    koi.velocity = {koi.speed * std::cos(koi.heading), koi.speed * std::sin(koi.heading)};
    koi.position.x += dt * koi.velocity.x;
    koi.position.y += dt * koi.velocity.y;

    const double idle_beat = number_at(koi.tuning, Leaf::TailIdleBeatRate, stops::motion);
    const double speed_beat = number_at(koi.tuning, Leaf::TailSpeedBeatRate, stops::motion);
    koi.tail_phase += dt * (idle_beat + speed_beat * min(koi.speed / top, 1.6) + 0.9 * koi.tail_effort);

    update_spine(koi, dt);
}

// Works from nose to tail, bending each segment against the one in front. The old points supply
// the lag that makes the body trail through a turn.
void update_spine(koi::Koi& koi, double dt) {
    // Staying below 1 keeps the divisor `1 - rigid` above zero.
    const double rigid = clamp(number_at(koi.tuning, Leaf::SpineRigidHead, stops::motion), 0, 0.99);
    const double head_limit = number_at(koi.tuning, Leaf::SpineHeadJointLimit, stops::motion) * std::numbers::pi / 180;
    const double tail_limit = number_at(koi.tuning, Leaf::SpineTailJointLimit, stops::motion) * std::numbers::pi / 180;
    const double relax = std::exp(-dt * number_at(koi.tuning, Leaf::SpineStraightening, stops::motion));
    const double segment = koi.length / 13;

    auto& spine = koi.spine;
    spine[0] = koi.position;
    // The direction of the segment in front: straight back from the nose.
    double px = -std::cos(koi.heading);
    double py = -std::sin(koi.heading);
    double held_sum = 0;
    double limit_sum = 0;
    for (std::size_t j = 0; j + 1 < koi::kSpinePoints; ++j) {
        // Point j + 1 still lies where the previous step left it.
        const double dx = spine[j + 1].x - spine[j].x;
        const double dy = spine[j + 1].y - spine[j].y;
        const double n = std::sqrt(dx * dx + dy * dy);
        // Two points that nearly coincide have no usable direction, so the segment continues the
        // one in front.
        const double ux = n > 0.0001 ? dx / n : px;
        const double uy = n > 0.0001 ? dy / n : py;

        const double t = static_cast<double>(j) / 12;
        // Joints in the rigid part keep the head limit; behind it the limit blends linearly to the
        // tail's. With `rigid` 0.2, t = 0.6 lies halfway between the two.
        const double f = t <= rigid ? 0.0 : (t - rigid) / (1 - rigid);
        const double limit = head_limit + f * (tail_limit - head_limit);

        // The cross and dot products give the signed angle from the segment in front to this one.
        // It is limited before it is relaxed.
        const double held = max(min(std::atan2(px * uy - py * ux, px * ux + py * uy), limit), -limit);
        const double bend = held * relax;

        const double c = std::cos(bend);
        const double s = std::sin(bend);
        const double qx = px * c - py * s;
        const double qy = py * c + px * s;
        // The point is set exactly one segment away, so the body keeps its length however far the
        // nose has moved.
        spine[j + 1] = {spine[j].x + segment * qx, spine[j].y + segment * qy};
        px = qx;
        py = qy;
        // The sum is signed, so opposite bends cancel: an S-shaped body gives a low ratio, a body
        // curled to one side a high one.
        held_sum += held;
        limit_sum += limit;
    }
    // Every bend is relaxed by the same factor, so it is taken out of the
    // sum: summed bend by bend, rounding could lift the ratio a hair above
    // `relax`, which bounds it.
    koi.bend_ratio = limit_sum > 0 ? clamp(clamp(std::fabs(held_sum) / limit_sum, 0, 1) * relax, 0, 1) : 0.0;
}

} // namespace pond_sim::school_motion
