#pragma once
// The butterflies over the pond. They wander along gently curving, randomly
// turning paths, now and then fly to a lotus flower, circle it, rest on it,
// and fly off again.
//
// One butterfly per `butterfly-spawns` entry, each with its own small linear
// congruential generator, so the butterflies never share draws: hiding some
// of them (`visibleCount`) changes nothing for the others, and a respawn
// with the same settings gives the same butterflies. They move once per
// fixed step at the stage time, at most 0.05 s at a time, and with several
// displays each keeps to the display it started on.
//
// Does not: allocate per update (only growing the view list does). Single-
// threaded: the butterflies belong to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/view.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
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

    bool operator==(const Lcg32&) const = default;
};

enum class Mode : std::uint8_t { Wander = 0, Approach = 1, Orbit = 2, Rest = 3 };

// "wander", "approach", "orbit" or "rest".
std::string_view mode_name(Mode mode);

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

    // A new goal ahead, within `wanderTargetTurnRange` of the heading and
    // `wanderTargetDistance` away, kept `edgeMargin` inside the home display
    // (or the pond). Two draws.
    void choose_wander_target(const pond_settings::types::Settings& settings, double width, double height);

    bool operator==(const Butterfly&) const = default;
};

struct Butterflies {
    // No butterflies yet, no previous update, in a pond of this size.
    Butterflies(double pond_width, double pond_height);

    // Rebuilds the list from `butterfly-spawns`, one butterfly per entry.
    // With keep, the butterflies that already existed stay as they are and
    // only new entries are spawned; without, all are spawned anew and the
    // previous update time is forgotten.
    void refresh_config(const pond_settings::types::Settings& settings, bool keep);

    // The displays of a new pond area: with one display no butterfly has a
    // home; with several, each keeps to the first display holding it (the
    // first display when none does).
    void set_homes(const area::Area& area);

    // One stage update at stage time t: the first `visibleCount` butterflies
    // move by t minus the previous stage time, held to [0, 0.05] s (0 on
    // the first update after a respawn); the others keep their state.
    void update(const pond_settings::types::Settings& settings, double t);

    // `views` becomes exactly one view per shown butterfly, in order; names
    // are rewritten into the existing entries.
    void write_views(const pond_settings::types::Settings& settings, std::vector<view::ButterflyView>& views) const;

    // Where visible flower k is; past the last visible flower, the last
    // one; with none, the pond's centre. A flower is visible when it is
    // among the first `visibleFlowerCount` and its leaf is visible and
    // exists.
    static math::Vec2 flower_position(std::size_t k, const pond_settings::types::Settings& settings, double width,
                                      double height);

    std::vector<Butterfly> butterflies;
    std::vector<area::Rect> homes;
    double last_time = -1;
    double width = 0;
    double height = 0;
};

} // namespace pond_sim::butterflies
