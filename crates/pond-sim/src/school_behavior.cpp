/*
 * Moves a koi through its natural swim states and eases its depth toward a target. Once a state
 * has lasted its drawn duration, update_natural_state picks a successor and hands it to
 * enter_state, which draws the new duration and, for a Pivot, a new heading; the scatter and the
 * end of a chase call enter_state directly. update_depth keeps a timer of its own. The draws come
 * from the koi's own rng, so adding or reordering one shifts those after it.
 */
#include "pond_sim/school_behavior.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "school_math.hpp"

#include <cmath>
#include <string>

namespace pond_sim::school_behavior {

namespace {

using koi::ChasePhase;
using koi::SwimState;
using school_math::max;
using school_math::min;

// The next natural state after `current`, by the first matching row.
SwimState next_state(SwimState current, double u) {
    // The limits in a case are cumulative: from Glide, u = 0.5 passes 0.25 and 0.43 and gives
    // Pivot, whose chance is 0.61 - 0.43 = 0.18.
    switch (current) {
    case SwimState::Glide:
        if (u < 0.25) return SwimState::Coast;
        if (u < 0.43) return SwimState::Hover;
        if (u < 0.61) return SwimState::Pivot;
        if (u < 0.72) return SwimState::Burst;
        return SwimState::Glide;
    case SwimState::Coast:
        if (u < 0.38) return SwimState::Hover;
        if (u < 0.72) return SwimState::Glide;
        if (u < 0.90) return SwimState::Pivot;
        return SwimState::Burst;
    case SwimState::Hover:
        if (u < 0.34) return SwimState::Pivot;
        if (u < 0.55) return SwimState::Burst;
        return SwimState::Glide;
    case SwimState::Burst:
        return SwimState::Coast;
    case SwimState::Pivot:
        if (u < 0.38) return SwimState::Burst;
        return SwimState::Glide;
    }
    pond_settings::stop("unknown SwimState " + std::to_string(static_cast<unsigned>(current)));
}

double draw(XorShift32& rng, const pond_settings::types::Pair& range) { return rng.range(range[0], range[1]); }

bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

} // namespace

void update_natural_state(koi::Koi& koi, double dt) {
    koi.state_elapsed += dt;
    // At most one change per call: enter_state zeroes the clock, so time beyond the duration is
    // dropped.
    if (koi.state_duration > koi.state_elapsed) return;
    const double u = koi.rng.next_f64();
    enter_state(koi, next_state(koi.swim_state, u));
}

void enter_state(koi::Koi& koi, koi::SwimState state) {
    koi.swim_state = state;
    koi.state_elapsed = 0;
    const auto seconds = koi::state_seconds_for(state, koi);
    koi.state_duration = seconds[0] + koi.rng.next_f64() * (seconds[1] - seconds[0]);
    if (state != SwimState::Pivot) return;

    const double side = koi.rng.next_f64();
    const auto angles = motion_tuning::pair_at(koi.tuning, motion_tuning::Leaf::PivotAngleRange,
                                               motion_tuning::stops::pivot_low, motion_tuning::stops::pivot_high);
    double turn = angles[0] + koi.rng.next_f64() * (angles[1] - angles[0]);
    if (side < 0.5) turn = -turn;
    const double heading = school_math::wrap(koi.heading + turn);
    koi.desired_heading = heading;
    koi.wander_heading = heading;
}

void update_depth(koi::Koi& koi, const pond_settings::types::Koi& settings, double dt) {
    const auto& depth = settings.depth;
    koi.depth_timer += dt;
    // During Turn, Approach and Arrive the timer runs on but nothing is redrawn, so the depth
    // target set by begin_chase stands; an overdue redraw follows once the chase lets go.
    if (!chase_holds(koi.chase_phase) && koi.depth_timer >= koi.depth_interval) {
        koi.depth_timer = 0;
        if (koi.rng.next_f64() < depth.change_probability) koi.depth_band ^= 1;
        const bool shallow = koi.depth_band == 0;
        koi.target_depth = draw(koi.rng, shallow ? depth.shallow_range : depth.deep_range);
        koi.depth_interval = draw(koi.rng, shallow ? depth.surface_duration_seconds : depth.deep_duration_seconds);
        const double transition = draw(koi.rng, depth.transition_seconds);
        // A transition of 2 s gives a rate of 1.5; the floor of 0.1 s caps the rate at 30 and
        // prevents a division by zero.
        koi.depth_rate = 3 / max(transition, 0.1);
    }

    // Slipping under a crowd and dipping under a pad hold the koi down for
    // this step only; the drawn target and rate stay.
    double target = koi.target_depth;
    double rate = koi.depth_rate;
    // Larger values are deeper, so max never lifts a koi already bound further down.
    if (koi.slip_timer > 0) target = max(target, settings.collision.slip_depth);
    if (koi.dip_timer > 0) {
        target = max(target, settings.lotus_pads.dip_depth);
        rate = max(rate, 3 / max(settings.lotus_pads.dip_seconds, 0.1));
    }
    koi.depth += school_math::approach_share(rate, dt) * (target - koi.depth);
}

} // namespace pond_sim::school_behavior
