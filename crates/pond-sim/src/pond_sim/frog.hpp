#pragma once
// The frog that now and then sits on the lotus pads. This holds the frog's
// record and its construction: seeded once when the school is built, with
// its first arrival drawn from `frog.visitMinutes`; it arrives, sits, hops
// and leaves by its own step.
//
// Single-threaded: the frog belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_sim::frog {

// One usable lotus pad: an ellipse in pond points.
struct FrogPad {
    std::size_t leaf_index = 0;
    math::Vec2 centre;
    double rx = 0;
    double ry = 0;
    bool operator==(const FrogPad&) const = default;
};

// What the pad list was built from.
struct PadsKey {
    double width = 0;
    double height = 0;
    double visible_leaf_count = 0;
    double radius_scale = 0;
    double vertical_scale = 0;
    std::size_t leaf_count = 0;
    double min_pad_radius = 0;
    double pad_edge_margin = 0;
    bool operator==(const PadsKey&) const = default;
};

enum class FrogState : std::uint8_t { None = 0, Arrive = 1, Sit = 2, Windup = 3, Hop = 4, Leap = 5, Swim = 6 };

struct Frog {
    // A frog that is not there, seeded with `seed`; its first draw sets the
    // next arrival, 60 × a draw from `visitMinutes` seconds from clock 0.
    Frog(std::uint32_t seed, const pond_settings::types::Frog& settings);

    bool pads_valid = false;
    PadsKey pads_key;
    std::optional<area::Rect> home;
    std::vector<FrogPad> pads;
    double clock = 0;
    double next_arrival = 0;
    double state_time = 0;
    double leave_at = 0;
    std::int64_t pad = -1;
    math::Vec2 sit_offset;
    math::Vec2 pos;
    math::Vec2 prev_pos;
    double lift = 0;
    double heading = 0;
    double target_heading = 0;
    math::Vec2 jump_from;
    math::Vec2 jump_to;
    double jump_elapsed = 0;
    double jump_duration = 0.5;
    std::int64_t hop_pad = -1;
    math::Vec2 hop_offset;
    double state_duration = 0.28;
    math::Vec2 disturb_point;
    math::Vec2 swim_dir;
    double next_blink = 0;
    double blink_until = 0;
    double bump_time = -1;
    double wobble_duration = 0;
    double bump_strength = 0;
    double next_look = 0;
    double next_hop = 0;
    math::Vec2 leave_target;
    XorShift32 rng;
    bool leave_pending = false;
    FrogState state = FrogState::None;
};

} // namespace pond_sim::frog
