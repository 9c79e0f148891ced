#pragma once
// A koi's natural swimming between chases: the swim state machine (glide,
// coast, hover, burst, pivot, each for a drawn time) and the depth it drifts
// to between a shallow and a deep band.
//
// Every draw comes from the koi's own random state, in a fixed order, so a
// pond replays from its seed. State durations and pivot angles are read from
// the koi's tuning tree (mood and feeding change them); the depth values
// come from the koi settings and are the same in every mood.
//
// Does not: move the koi (school_motion), choose its speed (school_speed),
// or decide when a chase holds the koi (the school step then skips
// `update_natural_state`).
//
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/koi.hpp"

namespace pond_sim::school_behavior {

// Advances the state timer; when the drawn time has run out, draws the
// next state from the current one and enters it (also when it is the same).
void update_natural_state(koi::Koi& koi, double dt);

// Enters a state with a freshly drawn duration; a pivot also draws its turn
// (sign, then angle) and points `desired_heading` and `wander_heading` at
// the new direction.
void enter_state(koi::Koi& koi, koi::SwimState state);

// Band draws (only while no chase holds the koi) and the depth's approach
// to its target, raised for this step by a slip under a crowd or a dip
// under a lotus pad.
void update_depth(koi::Koi& koi, const pond_settings::types::Koi& settings, double dt);

} // namespace pond_sim::school_behavior
