#pragma once
// The visitor director: decides when the next visitor comes and which.
//
// Between visits it counts down an interval drawn from
// `visitors.minutesBetween` (±25 %, at least one second); when it runs out it
// picks an eligible kind, the first at even odds by weight and then the two
// kinds in turn. The countdown stands still while a visitor is here, while
// the koi greet the user and while visitors are switched off; a visit that
// ends draws a fresh one.
//
// Does not: bring the visitor (the school does, with the kind returned) or
// read the settings (the school hands it a `DirectorConfig`).
// Single-threaded: it belongs to one pond's school, whose generator it is
// given on every update.

#include "pond_sim/xorshift.hpp"

#include <cstdint>

namespace pond_sim::life_director {

enum class VisitorKind : std::uint8_t { Ball = 0, Goose = 1, None = 2 };

// What the director reads, refreshed by the school before every update.
struct DirectorConfig {
    // The pond world model's weights.
    double ball_weight = 1.0;
    double goose_weight = 1.0;
    double minutes_between = 0;
    bool ball_enabled = false;
    bool goose_enabled = false;
    // `visitors.enabled`.
    bool enabled = false;
};

struct VisitorDirector {
    // One step of dt seconds: the kind to bring now, or None. `present`
    // tells whether a visitor is live now, `greeting` whether the koi are
    // greeting the user.
    VisitorKind update(bool present, bool greeting, const DirectorConfig& config, XorShift32& rng, double dt);

    double countdown = 0;               // seconds until the next visit
    VisitorKind last = VisitorKind::None;
    bool armed = false;                 // a countdown is running
    bool was_present = false;           // a visitor was live at the last update
};

} // namespace pond_sim::life_director
