#pragma once
// What the renderer draws: the SimView, rewritten after every fixed step.
//
// The view is the only thing the renderer reads from the simulation. Where a
// creature moves, it carries the state at the start and at the end of the
// last step, so the renderer interpolates with the frame's alpha without
// knowing the simulation. Positions are pond points (origin top-left, y
// down), angles radians, times seconds unless a field says otherwise.
//
// Plain records. Written by the simulation and read by the renderer on the
// same thread, between steps; lists keep their capacity from step to step.

#include "pond_sim/looks.hpp"
#include "pond_sim/math.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pond_sim::view {

using math::Vec2;

// Points along a koi's spine, head first.
inline constexpr std::size_t spine_points = 14;

// One koi; the previous values are those at the start of the last step.
struct KoiView {
    std::array<Vec2, spine_points> previous_spine{};
    std::array<Vec2, spine_points> spine{};
    Vec2 position;
    // The index given at creation; selects the koi's appearance.
    std::size_t id = 0;
    double previous_heading = 0.0;
    double heading = 0.0;
    // Tail-wave phase, not wrapped.
    double previous_swim_phase = 0.0;
    double swim_phase = 0.0;
    // Per-koi random value in [0, 100).
    double seed = 0.0;
    // The tail-wave parameters of the koi's current tuning ("tail" keys).
    double wavelength = 0.0;
    double wave_amplitude = 0.0;
    double idle_amplitude = 0.0;
    double envelope_exponent = 0.0;
    double turn_damping = 0.0;
    double width = 0.0;
    double length = 0.0;
    // Swim effort: scales the tail wave between its idle share and full.
    double effort = 0.0;
    // Turn amount: damps the tail wave.
    double turn = 0.0;
    // Larger is deeper; also the key of the drawing order.
    double depth = 0.0;
    // Seconds left of the feeding (gulp) animation.
    double gulp_time = 0.0;
    // Idle 0, Turn 1, Approach 2, Arrive 3, Fade 4.
    std::uint8_t chase_phase = 0;
    // Glide 0, Coast 1, Hover 2, Burst 3, Pivot 4.
    std::uint8_t swim_state = 0;

    bool operator==(const KoiView&) const = default;
};

// One small fish; length and width are fixed at spawn.
struct TinyFishView {
    Vec2 prev_pos;
    Vec2 pos;
    Vec2 prev_vel;
    Vec2 vel;
    std::size_t school = 0;
    std::size_t palette = 0;
    double prev_tail_phase = 0.0;
    // Radians, not wrapped.
    double tail_phase = 0.0;
    double length = 0.0;
    double width = 0.0;

    bool operator==(const TinyFishView&) const = default;
};

// One food pellet.
struct PelletView {
    Vec2 position;
    // Drawn in [0, 2π) when the pellet is dropped.
    double spin = 0.0;
    // See pellet_radius.
    double radius = 0.0;
    // 1 until the pellet's last 4 s, then down to 0.
    double fade = 0.0;

    bool operator==(const PelletView&) const = default;
};

// fade = clamp((lifetime - age) / 4, 0, 1).
double pellet_fade(double lifetime, double age);

// The drawn radius: size × (0.45 + 0.55 √(bites left / bites at the start))
// × (0.35 + 0.65 fade); an eaten pellet (no bites left) keeps 0.45 of its
// size, and a pellet that started with no bites counts as eaten.
double pellet_radius(double size, double bites_left, double bites_at_start, double fade);

// One slot of the ripple pool, alive or not.
struct RippleView {
    // "touch", "rain", "mouth", "nibble" or "goose"; empty for a slot never
    // used.
    std::string kind;
    double x = 0.0;
    double y = 0.0;
    // Negative while the ripple waits for its turn in a burst.
    double age = 0.0;
    double strength = 0.0;
    bool alive = false;

    RippleView() { kind.reserve(8); }

    bool operator==(const RippleView&) const = default;
};

// One butterfly.
struct ButterflyView {
    // "wander", "approach", "orbit" or "rest".
    std::string mode;
    Vec2 prev_pos;
    Vec2 pos;
    // Points per second.
    Vec2 vel;
    // Radians per second.
    double flap_speed = 0.0;
    // The spawn's phase and palette.
    double phase = 0.0;
    std::size_t palette = 0;

    bool operator==(const ButterflyView&) const = default;
};

// The frog while it is in the pond.
struct FrogView {
    // "arrive", "sit", "windup", "hop", "leap" or "swim".
    std::string state;
    Vec2 prev_pos;
    Vec2 pos;
    double lift = 0.0;
    double heading = 0.0;
    double clock = 0.0;
    double state_time = 0.0;
    double jump_elapsed = 0.0;
    double jump_duration = 0.0;
    double state_duration = 0.0;
    double blink_until = 0.0;
    double bump_time = 0.0;
    double wobble_duration = 0.0;
    double bump_strength = 0.0;

    FrogView() { state.reserve(8); }

    bool operator==(const FrogView&) const = default;
};

// The floating ball while it visits.
struct BallView {
    Vec2 position;
    Vec2 previous_position;
    double previous_heading = 0.0;
    // Direction of travel.
    double heading = 0.0;
    double radius = 0.0;
    // Pop-in scale, 0..1.
    double scale = 0.0;
    // 0..1.
    double wobble = 0.0;
    double bob_phase = 0.0;
    // A 3 × 3 rotation matrix, row-major.
    std::array<double, 9> orientation{};
    Vec2 roll_axis;
    // The roll of the last step, applied to the orientation at the start of
    // the next.
    double roll_angle = 0.0;

    bool operator==(const BallView&) const = default;
};

// The goose while it visits.
struct GooseView {
    Vec2 position;
    Vec2 previous_position;
    double previous_heading = 0.0;
    double heading = 0.0;
    double length = 0.0;
    double previous_neck_stretch = 0.0;
    double neck_stretch = 0.0;
    // Each bend relative to the previous segment, the first relative to the
    // body's heading.
    std::array<double, 3> previous_neck_bends{};
    std::array<double, 3> neck_bends{};
    double previous_head_size = 0.0;
    double head_size = 0.0;
    // 0..1.
    double bill_open = 0.0;

    bool operator==(const GooseView&) const = default;
};

struct SimView {
    std::optional<BallView> ball;
    std::optional<GooseView> goose;
    // One per active koi, in koi index order.
    std::vector<KoiView> koi;
    std::vector<TinyFishView> tiny_fish;
    std::vector<PelletView> pellets;
    // One per ripple pool slot, dead slots included.
    std::vector<RippleView> ripples;
    std::vector<ButterflyView> butterflies;
    // Drawing order of the koi, deepest first.
    std::vector<std::size_t> koi_order;
    // The current blended looks; their order is koi_order.
    looks::LookValues looks;
    std::optional<FrogView> frog;
    math::Size size;

    bool operator==(const SimView&) const = default;
};

} // namespace pond_sim::view
