#pragma once
// Koi that swim at about the same depth do not overlap: after every step's
// movement touching koi are pushed apart, the bigger one moving less. A
// hard bump may startle either koi into a flick away, and near the surface
// it makes a small "touch" ripple. At a pellet a smaller koi that bigger
// ones shut out first tries another angle, then slips beneath the crowd
// for a moment or waits and presses again.
//
// Each koi is three circles on its spine (the head, spine points 3 and 6);
// tiny koi pass through every koi. Draws come from the koi's own random
// states, in koi order for the corrections and in pair order for the
// startles.
//
// Does not: steer koi around each other before they touch (school_steering),
// or move their depth (school_behavior follows the slip timer).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/ripple_system.hpp"
#include "pond_sim/school_core.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::school_contacts {

// One step's contacts, per koi: the correction of its position, its weight
// in a push (max((length / 30)², 0.05): the ball contacts read it too) and
// whether a clearly bigger koi shut it out.
struct ContactResult {
    struct Correction {
        float x = 0;
        float y = 0;
    };
    std::array<Correction, school_core::kKoiCapacity> correction{};
    std::array<float, school_core::kKoiCapacity> contact_weight{};
    std::array<std::uint8_t, school_core::kKoiCapacity> blocked{};
};

// The contacts of the first `count` koi: their cooldowns run down, touching
// pairs are pushed apart (each koi by at most `maxCorrection`), hard bumps
// startle and ripple, and each koi's patience at its pellet follows whether
// it was shut out. With `koi.collision.enabled` off only the cooldowns and
// the weights are updated.
ContactResult resolve_contacts(std::vector<koi::Koi>& koi, std::size_t count,
                               const pond_settings::types::Settings& settings, ripple_system::RippleSystem& ripples,
                               double dt);

// A bump along `normal` (pointing away from the other koi) may startle the
// koi, with a chance of 0.8 × `jostle` × its temperament, into a flick
// away: not again for 2.5 to 5 s, and not while a flick runs. One draw, and
// four more when it is startled.
void startle(koi::Koi& koi, math::Vec2 normal, double jostle);

// The patience of a koi at its pellet for a step in which it was, or was
// not, shut out: after 0.7 s it tries another angle once, after 1.7 s it
// slips beneath the crowd (chance 0.8 × `jostle` × temperament) or waits
// another second. Away from food the patience recovers.
void update_blocked(koi::Koi& koi, bool blocked, const pond_settings::types::Settings& settings, double dt);

// Runs koi i's slip beneath the crowd: it ends at once away from food or
// with collisions off, and after 0.8 s as soon as no other koi near the
// surface is within the koi's room at its pellet.
void update_slip(std::vector<koi::Koi>& koi, std::size_t i, std::size_t count,
                 const pond_settings::types::Settings& settings, double dt);

} // namespace pond_sim::school_contacts
