#pragma once
// The chase machinery that carries a koi to a point: answering a call,
// going for a pellet and visiting an activity's target are all chases.
// A chase begins with a fresh set of per-chase draws (patience, speed, the
// approach style and its geometry, the orbit at the target), then runs
// through the phases Turn, Approach, Arrive and Fade; the school's chase
// step (`School::update_chase`) moves it between them.
//
// Every draw comes from the koi's own random state in a fixed order: a
// `begin_chase` takes 15 draws, 16 for a Curve approach. Parameters are read
// from the koi's tuning tree at the moment the chase begins, so the mood and
// the koi's feeding excitement shape each chase. A missing or wrong leaf is
// a broken invariant and stops the program ("numeric call tuning", "range
// low", "range high").
//
// Does not: pick the chase's kind or target (the caller sets `chase_kind`
// and its own fields after `begin_chase`), move the koi, or choose its speed
// (school_speed) or heading (school_steering).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school_speed.hpp"

#include <array>
#include <string_view>

namespace pond_sim::school_chase {

using Range = std::array<double, 2>;

// The approach values of a call profile: how a koi swims in.
struct ApproachProfile {
    // Direct, Curve, Cautious, Overshoot; each at least 0.
    std::array<double, 4> weights{};
    Range aim_spread{};  // body lengths
    Range curve{};       // radians
    Range weave{};
    Range pulse{};       // seconds
    Range overshoot{};   // body lengths
    double arrive_spread = 0;
    Range orbit_ring{};
    Range orbit_pull{};
};

// The values a chase draws from, read from the koi's `callResponse` tuning
// when the chase begins; built fresh for every chase and not kept.
struct CallProfile {
    // Reads the profile from the koi's tuning tree, in the order of the
    // fields: numbers stop with "numeric call tuning", ranges with "range
    // low" or "range high". Negative approach weights count as 0.
    static CallProfile from_tuning(const koi::Koi& koi);

    Range patience{};
    Range investigate{};
    Range fade{};
    Range speed{};
    double turn_first_angle = 0;  // radians
    ApproachProfile approach;
};

// Elements 0 and 1 of the array under `key` in a tuning section, or at a
// leaf of the table: a missing or non-number element 0 stops with "range
// low", element 1 with "range high". Low above high is not corrected.
Range range(motion_tuning::TuningRef section, std::string_view key);
Range range(const motion_tuning::Tuning& tree, motion_tuning::Leaf leaf);

// Starts a chase of the point (x, y): the per-chase draws, the approach,
// a rise toward the surface (`koi.depth.callRiseDepth` over
// `callRiseSeconds`), and Turn when the point lies more than the profile's
// turn-first angle off the heading, else Approach. Leaves `chase_kind`,
// `chased_pellet`, `answered_call`, `call_pending` and `chase_blend` alone:
// a chase that replaces another goes on from the blend it had.
void begin_chase(koi::Koi& koi, const CallProfile& profile, const pond_settings::types::Koi& settings, double x,
                 double y);

// Draws the approach style and its geometry for a chase of (x, y): 11
// draws, 12 for a Curve. With all weights 0 the style is Direct.
void roll_approach(koi::Koi& koi, const ApproachProfile& approach, double x, double y);

// Enters Arrive at a target that lies (dx, dy) from the head: the orbit's
// sense (on in the sense the koi came in, reversed by chance) and the first
// nibble's timer. Two draws.
void start_investigating(koi::Koi& koi, double dx, double dy);

// Lets the chase fade: keeps the chase speed of the moment through the
// Fade, and hands the koi back to a Glide or a Coast. Two draws.
void leave_chase(koi::Koi& koi, const school_speed::TargetMotion& target);

} // namespace pond_sim::school_chase
