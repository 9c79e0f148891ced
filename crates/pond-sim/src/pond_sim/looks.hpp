#pragma once
// The looks: colours, light and weather as the renderer draws them.
//
// The renderer never reads colours, light or weather from the settings: it
// reads the Looks, derived from the settings and the theme's grade and
// blended smoothly from old to new values whenever the theme, the water or
// the pond bed changes. LooksState holds the current and the target looks,
// advances the animation clocks with the stage time and keeps the koi
// drawing order. Stepped once per fixed step on the simulation's thread;
// no allocation once built.

#include "pond_sim/math.hpp"

#include "pond_settings/color.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace pond_settings::types {
struct Grade;
struct Settings;
} // namespace pond_settings::types

namespace pond_sim::looks {

// A linear or 0..1 colour: red, green, blue.
using Rgb = std::array<double, 3>;

// The looks' values in their fixed order: X(type, name, Blended or Clock).
// Clocks and the cloud offset run with time and are never blended.
#define POND_LOOK_VALUES(X)                             \
    X(Rgb, koi_shadow_color, Blended)                   \
    X(Rgb, surface_light_color, Blended)                \
    X(Rgb, koi_light_tint, Blended)                     \
    X(Rgb, firefly_glow_color, Blended)                 \
    X(Rgb, deep_bed_color, Blended)                     \
    X(Rgb, shallow_bed_color, Blended)                  \
    X(Rgb, speck_color, Blended)                        \
    X(double, vertical_tone, Blended)                   \
    X(double, grain_scale, Blended)                     \
    X(double, edge_darkening, Blended)                  \
    X(Rgb, water_color_tint, Blended)                   \
    X(double, clarity, Blended)                         \
    X(Rgb, large_current_color, Blended)                \
    X(Rgb, large_current_core_color, Blended)           \
    X(double, large_cell_size, Blended)                 \
    X(double, large_current_opacity, Blended)           \
    X(double, large_current_speed, Blended)             \
    X(Rgb, secondary_current_color, Blended)            \
    X(Rgb, secondary_current_core_color, Blended)       \
    X(double, secondary_cell_size, Blended)             \
    X(double, secondary_current_opacity, Blended)       \
    X(double, secondary_current_speed, Blended)         \
    X(Rgb, detail_current_color, Blended)               \
    X(Rgb, detail_current_core_color, Blended)          \
    X(double, detail_cell_size, Blended)                \
    X(double, detail_current_opacity, Blended)          \
    X(double, detail_current_speed, Blended)            \
    X(double, large_current_clock, Clock)               \
    X(double, secondary_current_clock, Clock)           \
    X(double, detail_current_clock, Clock)              \
    X(math::Vec2, light_direction, Blended)             \
    X(Rgb, grade_tint, Blended)                         \
    X(double, brightness, Blended)                      \
    X(double, contrast, Blended)                        \
    X(double, saturation, Blended)                      \
    X(double, vignette, Blended)                        \
    X(double, grade_cloud_strength, Blended)            \
    X(Rgb, light_color, Blended)                        \
    X(double, light_strength, Blended)                  \
    X(math::Vec2, cloud_velocity, Blended)              \
    X(math::Vec2, cloud_offset, Clock)                  \
    X(double, cloud_shadow_strength, Blended)           \
    X(Rgb, cloud_shade_color, Blended)                  \
    X(double, cloud_shade_opacity, Blended)             \
    X(double, cloud_coverage, Blended)                  \
    X(double, cloud_size, Blended)                      \
    X(double, cloud_softness, Blended)                  \
    X(double, sun_lift, Blended)                        \
    X(double, wind_surface_strength, Blended)           \
    X(double, wind_speed, Blended)                      \
    X(double, gust_contrast, Blended)                   \
    X(double, sheen, Blended)                           \
    X(double, wind_clock, Clock)

#define POND_LOOK_VALUE_MEMBER(type, name, kind) type name{};

// The 90 numbers the renderer reads (colours are r, g, b in 0..1 or linear,
// as each value's source gives). The SimView carries these alone.
struct LookValues {
    POND_LOOK_VALUES(POND_LOOK_VALUE_MEMBER)

    bool operator==(const LookValues&) const = default;
};

// The values and the koi drawing order (deepest first), which the view
// exposes as a list of its own.
struct Looks : LookValues {
    std::vector<std::size_t> order;

    Looks();

    bool operator==(const Looks&) const = default;
};

// The linear value of one 8-bit sRGB channel (IEC 61966-2-1): the one
// transfer function for every settings colour that is needed linear.
double srgb_to_linear(std::uint8_t channel);

// A settings colour (0xRRGGBB, sRGB) as linear red, green and blue.
Rgb linear_rgb(pond_settings::color::Color color);

// The looks of a settings tree under a theme's grade: colours converted,
// clocks and cloud offset at 0, an empty drawing order. The grade's rain
// strength is no look: it switches the rain of the ripple pool.
Looks from_settings(const pond_settings::types::Settings& settings, const pond_settings::types::Grade& grade);

// Per second, the rate at which the looks close the gap to their target
// when no timed change runs (about 89 % a second).
inline constexpr double default_rate = 2.25;

struct LooksState {
    // The stage time of the last step; none before the first.
    std::optional<double> last_time;
    Looks current;
    // Only its values count; its order plays no part.
    Looks target;
    double rate = default_rate;
    // Seconds left of a timed change; 0 when none runs.
    double hold = 0.0;
    // Set by a timed change so that the step that follows it does not count
    // against its hold.
    bool just_started = false;

    LooksState() = default;
    // current = target = looks, at the default rate, not stepped.
    explicit LooksState(const Looks& looks);

    // Every blended value moves `f` of the way to its target; 1 jumps.
    void blend(double f);

    // A change that is to be 99 % done after `seconds`: the rate becomes
    // ln 100 / seconds until about that many seconds of steps have passed.
    // Times below one step (1/30 s), and NaN, count as one step.
    void start_timed_change(double seconds);

    // One step at stage time `t` with the depths of the n active koi: the
    // drawing order is brought up to date; the first step only starts the
    // clocks at t; later steps blend toward the target by the time passed
    // (clamped to 0 .. 0.1 s) and advance the clocks.
    void step(std::size_t n, std::span<const double> depths, double t);
};

} // namespace pond_sim::looks
