#pragma once
// Where a koi wants to head this step: a weighted sum of its own wandering
// (or its pivot), schooling with its neighbours, side-stepping koi in its
// path, the push of the pond's edges and rocks, the pull of a chase and a
// startle flick. The result is the direction of the sum, how much to slow
// for a koi close ahead (`yield`) and how hard the koi is pushed or pulled
// (`urgency`).
//
// Reads the koi list, the koi's tuning tree (a missing or non-number leaf
// stops with "numeric steering tuning") and the koi settings' collision
// section. Every koi of a step is steered before any koi moves, so each
// sees its neighbours as the previous step left them.
//
// Does not: change any koi, draw random numbers or allocate.
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"

#include <cstddef>
#include <span>

namespace pond_sim::school_steering {

struct SteeringOutput {
    // Unit vector of the wished heading; the current heading when the sum
    // is shorter than 0.0001.
    math::Vec2 direction;
    // 0..1: how much a koi close ahead (or being avoided) slows this koi.
    float yield = 0;
    // ≥ 0: the strength of the edge, rock, chase and flick terms.
    float urgency = 0;
};

// The steering of koi i among the first n koi of the list. `target_heading`
// is the heading of the koi's activity target; `edge_scale` weakens the
// pond-edge push (the rock push keeps its strength).
SteeringOutput steering_for(std::span<const koi::Koi> koi, std::size_t i, std::size_t n,
                            const pond_settings::types::Koi& settings, double width, double height,
                            double target_heading, double edge_scale, const area::Area& area);

} // namespace pond_sim::school_steering
