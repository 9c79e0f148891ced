#pragma once
// A koi's gulps at the surface: a ripple at its mouth point and the gulp
// animation that the renderer shows. A gulp on request is a plain mouth
// gulp, or a ripple of a chosen kind that the pond's life makes of its own
// accord and that therefore keeps within the budget of ambient ripples
// (`koi-life.ripples.ambientSlots`): over budget the ripple is left out,
// but the koi still gulps.
//
// Besides the gulps on request, a koi gulps at the surface now and then of
// its own accord: when its gulp timer runs out while it swims calmly (Glide,
// Coast or Hover), slowly and near the surface, with no chase and no parade
// holding it, it gulps and draws its next interval; otherwise it tries again
// after a short retry delay. One draw from the koi's own random state each
// time the timer runs out.
//
// Does not: decide when a gulp on request happens (the chase step, visits
// and bumps ask for it).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/ripple_system.hpp"
#include "pond_sim/school_core.hpp"

#include <cstdint>

namespace pond_sim::school_feeding {

// The ripple of a gulp on request: an ambient ripple of one of the five
// kinds (same numbers as `ripple_system::RippleKind`), or a plain mouth
// ripple that is not ambient and has no budget.
enum class GulpRipple : std::uint8_t { Touch = 0, Rain = 1, Mouth = 2, Nibble = 3, Goose = 4, PlainMouth = 5 };

// The koi's mouth point: its head `width` × `koi.feeding.mouthForwardOffset`
// ahead along its heading.
math::Vec2 mouth_point(const koi::Koi& koi, const pond_settings::types::Koi& settings);

// One gulp of the given strength: the ripple at the mouth point, then the
// gulp animation (`koi.feeding.animationDurationSeconds`) starts again.
void gulp(koi::Koi& koi, GulpRipple ripple, ripple_system::RippleSystem& ripples, const school_core::SchoolCore& core,
          double strength);

// One step of the koi's gulp timers, and its surface gulp when one is due.
void update_feeding(koi::Koi& koi, bool parade_holding, ripple_system::RippleSystem& ripples,
                    const school_core::SchoolCore& core, double dt);

} // namespace pond_sim::school_feeding
