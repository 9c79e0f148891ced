#pragma once
// Answering a call: a click on the pond is counted as the school's latest
// call, and each koi decides whether and after how long it answers. The
// nearest and most reactive koi answer most often and first; while a
// greeting runs every koi answers, soon and whatever its distance. A koi
// busy with food ignores the call and keeps any answer it still had.
//
// The answers are carried out by the school's chase step
// (`School::update_chase`), which also lets a koi that did not answer join
// when it swims close to the point while the call is fresh.
//
// Draw order: the ordinary form takes one draw from each non-busy koi's own
// random state and, for each koi that answers, one from the school core's;
// the greeting form takes one from the school core's per non-busy koi and
// none from the koi. Leaves read from the koi's tuning stop the program with
// "numeric call response tuning" when missing or not numbers.
//
// Single-threaded: called while the facade applies a call, on the pond's
// thread.

#include "pond_sim/koi.hpp"
#include "pond_sim/school_core.hpp"

namespace pond_sim::school_calls {

// Whether the koi is at food: a Food chase in Turn, Approach or Arrive.
bool busy_with_food(const koi::Koi& koi);

// Counts a call at (x, y), stores it as the school's call and last call
// point, and schedules the answers of the koi that take part.
void schedule_call(school_core::SchoolCore& core, bool in_greeting, double x, double y);

} // namespace pond_sim::school_calls
