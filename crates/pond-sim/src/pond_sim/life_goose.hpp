#pragma once
// The goose: it swims in from a bank, cruises between goals in open water,
// now and then drifts, preens or dabbles, honks when startled, and after its
// stay swims out over the nearest bank.
//
// The operations that take an environment see the goose in the home
// display's frame, where the visitor system moves it for them; `disturb`,
// `leave` and `resize` work in whatever frame it is stored in, the
// disturbance given in that frame too.
//
// Does not: draw, read a clock, or allocate. Its ripples go through the
// environment, which may refuse them. Single-threaded: the goose belongs to
// one pond's visitor system.

#include "pond_sim/life_types.hpp"
#include "pond_sim/life_visitors.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pond_sim::life_goose {

// One goose's settings: `visitors.goose.length` and `.speed`, and a stay
// drawn from `.stayMinutes`.
struct GooseConfig {
    double length = 0;
    double speed = 0;
    double stay_seconds = 0;
    bool operator==(const GooseConfig&) const = default;
};

enum class GooseState : std::uint8_t {
    Entering = 0,
    Cruising = 1,
    Drifting = 2,
    Preening = 3,
    Dabbling = 4,
    Startled = 5,
    Leaving = 6,
    Gone = 7,
};

// The side a visitor leaves by (0 left, 1 right, 2 top, 3 bottom): the real
// bank nearest to (x, y) in a frame of width × height, or the nearest side
// when none is a bank; ties go left, right, top, bottom.
std::size_t nearest_bank(const std::array<bool, 4>& walls, double x, double y, double width, double height);

struct Goose {
    // A goose just outside a bank, facing the middle of the frame. `seed`
    // is never 0.
    Goose(std::uint64_t id, const GooseConfig& config, const life_types::VisitorEnvironment& env,
          std::uint32_t seed);

    // One step of dt seconds (held to [0, 0.1]); with no time only the
    // previous copies are taken.
    void update(life_types::VisitorEnvironment& env, double dt);
    // Summoned again while here: a new stay; a leaving goose turns back.
    void refresh(const life_types::VisitorEnvironment& env, const GooseConfig& new_config);
    // Starts swimming out over the nearest bank.
    void leave();
    // A click at (x, y): within 1.5 lengths it startles the goose and sends
    // it fleeing. Whether it did.
    bool disturb(double x, double y);
    // The pond was scaled by (sx, sy).
    void resize(double sx, double sy);

    // One step of steering towards `target` at `goal_speed`: heading, turn
    // rate and speed change, the position does not.
    void swim(const life_types::VisitorEnvironment& env, bool avoid_edges, double dt, math::Vec2 target,
              double goal_speed);
    // A new goal in open main water, away from pads and obstacles.
    void pick_goal(const life_types::VisitorEnvironment& env);
    // Starts `next` with its drawn duration (Leaving goes through `leave`).
    void begin_state(const life_types::VisitorEnvironment& env, GooseState next);

    // The tip of the bill in the current pose.
    math::Vec2 bill_tip() const;
    bool gone() const { return state == GooseState::Gone; }

    life_visitors::VisitorSense sense;
    std::uint64_t id = 0;
    math::Vec2 previous_position;
    double previous_heading = 0;
    double heading = 0;
    double speed = 0;
    double turn_rate = 0;
    double stay_timer = 0;
    GooseConfig config;
    // Each neck segment's bend from the one before, the first from the body.
    std::array<double, 3> neck_bends{};
    std::array<double, 3> previous_neck_bends{};
    double neck_stretch = 0.88;
    double previous_neck_stretch = 0.88;
    double dip = 0;
    double previous_dip = 0;
    double head_size = 1.0;
    double previous_head_size = 1.0;
    double bill_open = 0;
    double paddle_phase = 0;
    double previous_paddle_phase = 0;
    double paddle_intensity = 0;
    double previous_paddle_intensity = 0;
    double honk_timer = 0;
    math::Vec2 goal;
    double frame_width = 0;
    double frame_height = 0;
    double state_time = 0;
    double state_duration = 0;
    double life_time = 0;
    double wander_offset = 0;
    double wander_target = 0;
    double wander_timer = 0;
    math::Vec2 disturbance;
    double flee_timer = 0;  // may run below 0
    double paddle_ripple_timer = 0;
    double preen_side = 1.0;
    double dip_clock = 0;
    math::Vec2 exit_target;
    math::Vec2 dip_point;
    std::array<bool, 4> walls{};
    XorShift32 rng;
    bool dipped = false;    // the current dip has made its ripple
    bool entering = true;   // not yet in open main water
    GooseState state = GooseState::Entering;
};

} // namespace pond_sim::life_goose
