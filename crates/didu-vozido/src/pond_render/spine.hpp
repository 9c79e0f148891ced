#pragma once
// The drawing spine of a koi: 14 points and a heading, placed between the
// koi's previous and current simulation state by the frame's alpha and bent
// by the swimming wave.
//
// The simulation keeps only the smooth centre line of each koi; the
// side-to-side wave that makes it swim is added here, at drawing time, from
// the wave parameters the simulation copies into the view. The koi pass
// builds every outline, fin, tail, eye, pattern and glow from these points.
//
// A pure function on plain values: no state, no failure, no allocation.

#include "pond_sim/math.hpp"
#include "pond_sim/view.hpp"

#include <array>

namespace pond_render::spine {

// One koi's drawing spine, in pond points (y down). Point 0 is the snout,
// point 13 the root of the tail.
struct KoiSpine {
    std::array<pond_sim::math::Vec2, pond_sim::view::spine_points> points{};
    // The interpolated heading: (cos, sin) points from the tail toward the head.
    double heading = 0.0;

    bool operator==(const KoiSpine&) const = default;
};

// The spine of `koi` at `alpha` between its previous state (0) and its
// current one (1); alpha is applied as given. The heading turns the short
// way round, across ±π too; a wavelength that is not above 0.01 (NaN
// included) counts as 0.01; where the backbone's neighbours coincide the
// wave bends across the heading instead.
KoiSpine build(const pond_sim::view::KoiView& koi, double alpha);

} // namespace pond_render::spine
