#pragma once
// One koi's body for one step: the chosen direction and speed become a
// damped, rate-limited turn, a yaw about a point behind the nose while the
// koi is slow, a speed and tail effort that approach their targets, a tail
// beat, and a 14-point spine pulled after the head.
//
// Every parameter is read from the koi's own tuning tree at every call,
// through the tree's leaf table (no value is kept, nothing is allocated); a
// missing or non-number leaf stops the program with "numeric motion tuning".
//
// Does not: choose where to go (school_steering) or how fast
// (school_speed), or keep koi apart (the contacts run after every koi moved).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_sim/koi.hpp"

namespace pond_sim::school_motion {

// What the koi's chase phase or swim state imposes on its motion this step.
struct MotionProfile {
    double turn_multiplier = 1; // factor on the koi's turn strength
    double damping = 0;         // damping of the turn rate, 1/s
    double turn_radius = 0;     // tightest turning circle, body lengths
    double max_turn_rate = 0;   // cap on the turn rate, rad/s
    double speed_response = 0;  // rate at which the speed approaches its target, 1/s
    double tail_effort = 0.62;  // least tail effort
    bool caps_heading_error = true;
};

// The profile for the koi's chase phase (first) or swim state.
MotionProfile motion_profile(const koi::Koi& koi);

// Moves the koi one step toward the unit `direction` at `desired_speed`;
// `urgency` (from steering) speeds up the drift of its wander heading.
void integrate(koi::Koi& koi, double direction_x, double direction_y, float desired_speed, float urgency, double dt);

// Pulls the spine after the head: each point one segment behind the one in
// front, bent no more than its joint allows, every bend relaxed by
// exp(−straightening × dt); sets `bend_ratio`.
void update_spine(koi::Koi& koi, double dt);

} // namespace pond_sim::school_motion
