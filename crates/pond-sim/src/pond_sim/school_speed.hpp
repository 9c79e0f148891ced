#pragma once
// The one speed a koi wants this step: the speed of its natural swim state,
// eased into the speed of its chase phase by the chase blend, cut by the
// steering's yield for a koi close ahead, and held up while a flick runs.
// The body motion (school_motion) accelerates toward it.
//
// Speed leaves are read from the koi's tuning tree at every call; a missing
// or non-number leaf stops the program with "numeric speed tuning".
//
// Does not: change the koi, or draw random numbers.
// Single-threaded: called from the school step on the pond's thread.

#include "pond_sim/koi.hpp"
#include "pond_sim/life_activities.hpp"
#include "pond_sim/math.hpp"

namespace pond_sim::school_speed {

// How the koi's activity target moves this step (its resolved visit
// target): velocity in pond points per second, heading, and kind.
struct TargetMotion {
    math::Vec2 velocity;
    double heading = 0;
    life_activities::TargetKind kind = life_activities::TargetKind::Point;
};

// The speed of the current swim state.
double natural_speed_for(const koi::Koi& koi);

// The speed of the current chase phase.
double chase_speed_for(const koi::Koi& koi, const TargetMotion& target);

// The speed that keeps a koi with a moving target.
double trail_speed(const koi::Koi& koi, const TargetMotion& target);

// The speed handed to the body motion; `yield` is the steering's for the
// same koi and step.
double desired_speed_for(const koi::Koi& koi, const TargetMotion& target, float yield);

} // namespace pond_sim::school_speed
