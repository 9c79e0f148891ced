#pragma once
// One koi of the school: its motion tuning tree, pose and spine, swim state,
// chase state and its own random state.
//
// The school holds exactly 48 koi for its whole life (only the first
// `koi_count` take part in a step); a koi is built once by its constructor
// and drawn by `reset`. Behaviour reads the koi's motion parameters from its
// own `tuning` tree at every use; the per-koi speeds and turn strength are
// re-read from it by `refresh_traits` at the koi's fixed trait positions, so
// a koi keeps its place within a range while moods and feeding blend it.
//
// Single-threaded: a koi belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/xorshift.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace pond_sim::koi {

using math::Vec2;

inline constexpr std::size_t kSpinePoints = 14;
using Spine = std::array<Vec2, kSpinePoints>;

// The natural swim states, in the order a new school deals them out.
enum class SwimState : std::uint8_t { Glide = 0, Coast = 1, Hover = 2, Burst = 3, Pivot = 4 };
enum class ChasePhase : std::uint8_t { Idle = 0, Turn = 1, Approach = 2, Arrive = 3, Fade = 4 };
enum class ChaseKind : std::uint8_t { Call = 0, Food = 1, Visit = 2 };
enum class ApproachKind : std::uint8_t { Direct = 0, Curve = 1, Cautious = 2, Overshoot = 3 };
// How a visit ends at its target (`arrive_mode`; Plain for calls and food).
enum class VisitStyle : std::uint8_t { Plain = 0, Aside = 1, Strike = 2, Escort = 3 };

struct Koi {
    // The starting values every field holds before `reset` draws the koi.
    Koi() = default;

    // Draws the koi's body, place and personality from `rng` (19 draws,
    // leaving `rng` at the last), and sets its own random state from its
    // index. Reads the koi's `tuning` for its speeds and state durations.
    // Runs once, on a new record, when the school is built: a change of the
    // koi count resets no koi, so the fields it does not set (the per-chase
    // draws) keep their starting values until the koi's first chase.
    void reset(std::size_t koi_index, XorShift32& rng, const pond_settings::types::Koi& settings, double pond_width,
               double pond_height);

    // cruise_speed, burst_speed and turn_strength from the tuning at the
    // koi's trait positions.
    void refresh_traits();

    // Lays the spine straight behind the head along the heading, also as
    // the previous spine; the previous heading and tail phase follow.
    void straighten_spine();

    motion_tuning::Tuning tuning;
    std::uint64_t index = 0;
    double excitement = 0;
    double excitement_hold = 0;
    Vec2 position;
    Vec2 velocity;
    Spine spine{};
    Spine previous_spine{};
    double previous_heading = 0;
    double previous_tail_phase = 0;
    double heading = 0;
    double turn_rate = 0;
    double steering_heading = 0;
    double speed = 0;
    double cruise_speed = 20;
    double burst_speed = 34;
    double turn_strength = 5;
    double trait_cruise = 0.5;
    double trait_burst = 0.5;
    double trait_turn = 0.5;
    double length = 24;
    double width = 4;
    double tail_phase = 0;
    double wave_phase = 0;
    double tail_effort = 0;
    double bend_ratio = 0;
    double wander_seed = 0;
    double state_elapsed = 0;
    double state_duration = 2;
    double desired_heading = 0;
    double wander_heading = 0;
    double wander_phase = 0;
    double temperament = 0.7;

    // The pending answer to a call, and the chase it leads to.
    double call_delay = 0;
    Vec2 call_point;
    std::int64_t call_id = -1;
    bool call_pending = false;
    std::int64_t answered_call = -1;
    std::int64_t chased_pellet = -1;
    Vec2 chase_target;
    Vec2 look_point;
    double chase_blend = 0;
    double chase_elapsed = 0;
    double phase_elapsed = 0;
    double patience = 4;
    double investigate_duration = 2;
    double fade_seconds = 1.5;
    double chase_speed_factor = 2;
    double fade_speed = 0;
    double arrive_scale = 1;
    double arrive_spread = 1;
    Vec2 aim_offset;
    double curve_angle = 0;
    double weave = 0.35;
    double pulse_seconds = 1.5;
    double overshoot_distance = 40;
    double orbit_ring = 0.7;
    double orbit_pull = 1;
    double orbit_spin = 1;
    double nibble_timer = 0;
    VisitStyle arrive_mode = VisitStyle::Plain;
    bool overshooting = false;
    // The shut-out koi has already tried another angle at its pellet.
    bool re_angled = false;

    // A startle or greeting flick: time left, whole length, direction.
    double flick_timer = 0;
    double flick_seconds = 0;
    double flick_heading = 0;
    // Time left of slipping under a crowd at food, and of dipping under a
    // lotus pad; both hold the koi deeper while they run.
    double slip_timer = 0;
    double dip_timer = 0;
    // Contacts: time before the koi can be startled again, and before it
    // can make another bump ripple; how long a smaller koi has been shut
    // out at its pellet, and how long its slip under the crowd has run.
    double startle_cooldown = 0;
    double bump_ripple_cooldown = 0;
    double blocked_time = 0;
    double slip_elapsed = 0;

    double depth = 0;
    double target_depth = 0;
    double depth_rate = 0;
    double depth_timer = 0;
    double depth_interval = 0;
    std::uint8_t depth_band = 0;
    double gulp_timer = 8;
    double gulp_animation = 0;

    XorShift32 rng{1};
    ChasePhase chase_phase = ChasePhase::Idle;
    ChaseKind chase_kind = ChaseKind::Call;
    ApproachKind approach_kind = ApproachKind::Direct;
    SwimState swim_state = SwimState::Glide;
};

// Whether koi `koi_index` is tiny: every t-th koi, the last of each group of
// t, with t = `koi.tinyEvery` with its fraction dropped. A t below 1 makes no
// koi tiny rather than dividing by zero.
bool is_tiny(std::size_t koi_index, double tiny_every);

// The value of a [low, high] tuning leaf at a koi's trait position u:
// low + u × (high − low). Anything but a list whose first two elements are
// numbers stops with "numeric tuning range".
double range_at(motion_tuning::TuningRef leaf, double u);

// The [low, high] duration of a swim state from the koi's tuning
// (`states.glideSeconds` … `states.pivotSeconds`); a leaf that is not a list
// of two numbers stops with "numeric state range".
std::array<double, 2> state_seconds_for(SwimState state, const Koi& koi);

} // namespace pond_sim::koi
