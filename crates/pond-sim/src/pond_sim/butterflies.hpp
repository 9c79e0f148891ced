#pragma once
// The butterflies over the pond. This holds their records and their
// spawning from `butterfly-spawns`: one butterfly per spawn entry, each with
// its own small linear congruential generator, starting part-way into a
// first wander toward a drawn target.
//
// Single-threaded: the butterflies belong to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/math.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::butterflies {

// x = x × 1664525 + 1013904223 (wrapping); U = the new x over 2^32.
struct Lcg32 {
    std::uint32_t state = 0;

    constexpr std::uint32_t next_u32() {
        state = state * 1664525u + 1013904223u;
        return state;
    }
    constexpr double next_f64() { return static_cast<double>(next_u32()) / 4294967296.0; }
};

enum class Mode : std::uint8_t { Wander = 0, Approach = 1, Orbit = 2, Rest = 3 };

struct Butterfly {
    bool has_home = false;
    area::Rect home;
    math::Vec2 pos;
    math::Vec2 prev_pos;
    math::Vec2 vel;
    math::Vec2 wander_target;
    math::Vec2 rest_offset;
    double mode_time = 0;
    double mode_duration = 0;
    std::size_t flower = 0;
    double orbit_angle = 0;
    double orbit_radius = 0;
    double orbit_speed = 0;
    double orbit_dir = 1;
    double cruise_speed = 0;
    double flap_speed = 0;
    double turn_bias = 0;
    double turn_target = 0;
    double turn_timer = 0;
    double curve_frequency = 0;
    double speed_phase = 0;
    double phase = 0;
    std::size_t palette = 0;
    Lcg32 rng;
    Mode mode = Mode::Wander;
};

struct Butterflies {
    // No butterflies yet, no previous update, in a pond of this size.
    Butterflies(double pond_width, double pond_height);

    // Rebuilds the list from `butterfly-spawns`, one butterfly per entry.
    // With keep, the butterflies that already existed stay as they are and
    // only new entries are spawned; without, all are spawned anew and the
    // previous update time is forgotten.
    void refresh_config(const pond_settings::types::Settings& settings, bool keep);

    std::vector<Butterfly> butterflies;
    std::vector<area::Rect> homes;
    double last_time = -1;
    double width = 0;
    double height = 0;
};

} // namespace pond_sim::butterflies
