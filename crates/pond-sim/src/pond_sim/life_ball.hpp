#pragma once
// The floating ball: it pops up in open water, drifts, is nudged by koi and
// flicked by the user's clicks, rolls as it moves, bounces off lotus pads,
// scene obstacles and the sides of its frame, sends small ripples while it
// moves fast, and after its stay floats out over the nearest bank.
//
// The operations that take an environment see the ball in the home
// display's frame, where the visitor system moves it for them; `flick_from`,
// `pop`, `leave` and `limit_speed` work in whatever frame it is stored in,
// a click or push given in that frame too. The ball has no resize of its
// own: the school scales its fields.
//
// Does not: draw, read a clock, or allocate. Its ripples go through the
// environment, which may refuse them. Single-threaded: the ball belongs to
// one pond's visitor system.

#include "pond_sim/life_types.hpp"
#include "pond_sim/life_visitors.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstdint>

namespace pond_sim::life_ball {

// One ball's settings, from `visitors.ball`: radius, drag (per second),
// restitution, flickRadius, flickSpeed (points per second), a stay drawn
// from stayMinutes, and edgePull (points per second squared).
struct BallConfig {
    double radius = 0;
    double drag = 0;
    double restitution = 0;
    double flick_radius = 0;
    double flick_speed = 0;
    double stay_seconds = 0;
    double edge_pull = 0;
    bool operator==(const BallConfig&) const = default;
};

enum class BallState : std::uint8_t { PopIn = 0, Floating = 1, Leaving = 2, Gone = 3 };

// A 3 × 3 rotation matrix, row by row.
using Orientation = std::array<double, 9>;

// Turns `r` by `angle` about the axis (ax, ay, 0), applied after r; nothing
// for a zero angle or an axis shorter than 1e-9.
void rotate_orientation(Orientation& r, double ax, double ay, double angle);

struct Ball {
    // A ball popping up in open water, away from pads and obstacles (the
    // frame's centre when none is found), with a touch ripple. `seed` is
    // never 0.
    Ball(std::uint64_t id, const BallConfig& config, life_types::VisitorEnvironment& env, std::uint32_t seed);

    // One step of dt seconds (held to [0, 0.1]); with no time only the
    // previous copies are taken and the last roll applied.
    void update(life_types::VisitorEnvironment& env, double dt);
    // Summoned again while here: a new stay; a leaving ball floats again.
    void refresh(const life_types::VisitorEnvironment& env, const BallConfig& new_config);
    // Starts floating out over the nearest bank.
    void leave();
    // The user's click at (x, y): within the flick radius it pushes the ball
    // away, the harder the nearer. Whether it did.
    bool flick_from(double x, double y);
    // A koi's bump along (dx, dy) with `strength` (held to [0, 2]).
    void pop(double dx, double dy, double strength);
    // Scales the velocity down to `max_speed` when it is faster.
    void limit_speed(double max_speed);

    bool gone() const { return state == BallState::Gone; }

    life_visitors::VisitorSense sense;
    std::uint64_t id = 0;
    math::Vec2 previous_position;
    double previous_heading = 0;
    double roll_total = 0;
    double previous_roll_total = 0;
    Orientation orientation{};
    // The last roll's unit axis, in the water plane.
    math::Vec2 roll_axis{0, 1};
    // The last step's roll, applied to `orientation` at the next update.
    double pending_roll = 0;
    double wobble = 0;  // 0..1
    double scale = 0;   // drawn size: 0 → 1 while popping in
    double bob_phase = 0;
    double stay_timer = 0;
    BallConfig config;
    double frame_width = 0;
    double frame_height = 0;
    // Seconds in PopIn, then seconds since Floating began.
    double state_age = 0;
    double ripple_timer = 0;
    // Strength of a ripple to send at the next update; 0 none.
    double queued_ripple = 0;
    double leave_time = 0;
    math::Vec2 exit_target;
    std::array<bool, 4> walls{};
    XorShift32 rng;
    BallState state = BallState::PopIn;
};

} // namespace pond_sim::life_ball
