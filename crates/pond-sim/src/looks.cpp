/*
 * Turns settings and a grade into a flat set of look numbers, and moves the current looks towards
 * the target looks step by step. from_settings builds a Looks; LooksState starts with it as both
 * current and target. start_timed_change sets a faster or slower rate for a while, and step
 * updates the depth order, blends, then runs the clocks with the speeds the blend left.
 */
#include "pond_sim/looks.hpp"

#include "pond_sim/draw_order.hpp"

#include "pond_settings/types.hpp"

#include <cmath>

namespace pond_sim::looks {
namespace {

// Stops the build when the set of fields changes without this count, or when a field of another
// size brings padding.
static_assert(sizeof(LookValues) == 90 * sizeof(double), "the looks are 90 numbers, no padding");

constexpr double fixed_step = 0.03333333333333333;
// A rate of ln_100 / seconds leaves 1/100 of the way to go after that many seconds, since exp(-ln
// 100) = 0.01.
constexpr double ln_100 = 4.605170185988092;
constexpr double order_hysteresis = 0.02;
// Only the cloud offset wraps, so the cloud pattern never loses precision.
constexpr double cloud_wrap = 1'000'000.0;

// f = 0 leaves the value alone and f = 1 lands on the target; 2 towards 6 with f = 0.25 gives 3.
void approach(double& value, double target, double f) { value += (target - value) * f; }
void approach(Rgb& value, const Rgb& target, double f) {
    for (std::size_t i = 0; i < value.size(); ++i) approach(value[i], target[i], f);
}
void approach(math::Vec2& value, const math::Vec2& target, double f) {
    approach(value.x, target.x, f);
    approach(value.y, target.y, f);
}

} // namespace

Looks::Looks() { order.reserve(draw_order::max_koi); }

// The sRGB curve with its divisions made into factors: 1/12.92 for the dark part, 1/1.055 and
// 0.055/1.055 above it. Channel 255 gives 1 and 10 gives about 0.003.
double srgb_to_linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    if (c < 0.04045) return c * 0.0773993808;
    return std::pow(c * 0.9478672986 + 0.0521327014, 2.4);
}

Rgb linear_rgb(pond_settings::color::Color color) {
    return {srgb_to_linear(color.red()), srgb_to_linear(color.green()), srgb_to_linear(color.blue())};
}

namespace {

using pond_settings::color::Color;
using pond_settings::types::Grade;
using pond_settings::types::Settings;
using pond_settings::types::Pair;

// Scales to 0..1 but stays on the sRGB curve, unlike linear_rgb; the two are not interchangeable.
Rgb unit(Color c) { return {c.red() / 255.0, c.green() / 255.0, c.blue() / 255.0}; }

Rgb times(const Rgb& a, const Rgb& b) { return {a[0] * b[0], a[1] * b[1], a[2] * b[2]}; }

Rgb times(const Rgb& a, double k) { return {a[0] * k, a[1] * k, a[2] * k}; }

// NaN comes out as 0, because fmax returns its other argument.
double unit_clamp(double v) { return std::fmin(std::fmax(v, 0.0), 1.0); }

math::Vec2 vec(const Pair& p) { return {p[0], p[1]}; }

constexpr double radians_per_degree = 0.017453292519943295;

} // namespace

Looks from_settings(const Settings& settings, const Grade& grade) {
    const auto& bed = settings.pond_bed;
    const auto& water = settings.water;
    const auto& clouds = settings.cloud_shadows;
    const auto& wind = water.wind_surface;

    // The clocks and the cloud offset are not set below and keep the defaults of Looks;
    // LooksState::step advances them.
    Looks looks;
    looks.koi_shadow_color = linear_rgb(settings.koi.shadow.color);
    looks.surface_light_color = unit(settings.light.surface_color);
    // A share of 0 leaves the tint at 1, no change, and 1 gives the full surface colour. With k =
    // 0.5 a channel of 0.6 becomes 0.8.
    const double k = unit_clamp(settings.light.koi_share);
    for (std::size_t i = 0; i < 3; ++i)
        looks.koi_light_tint[i] = 1.0 + k * (looks.surface_light_color[i] - 1.0);
    looks.firefly_glow_color = times(unit(settings.fireflies.color), unit_clamp(settings.fireflies.brightness));
    looks.deep_bed_color = times(bed.deep_color, bed.deep_tint);
    looks.shallow_bed_color = times(bed.shallow_color, bed.shallow_tint);
    looks.speck_color = bed.speck_color;
    looks.vertical_tone = bed.vertical_tone;
    looks.grain_scale = bed.grain_scale;
    looks.edge_darkening = bed.edge_darkening;
    looks.water_color_tint = water.color_tint;
    looks.clarity = water.clarity;
    looks.large_current_color = times(water.large_current_color, water.current_tint);
    looks.large_current_core_color = times(water.large_current_core_color, water.current_tint);
    looks.large_cell_size = water.large_cell_size;
    looks.large_current_opacity = water.large_current_opacity * water.current_brightness;
    looks.large_current_speed = water.large_current_speed;
    looks.secondary_current_color = times(water.secondary_large_current_color, water.current_tint);
    looks.secondary_current_core_color = times(water.secondary_large_current_core_color, water.current_tint);
    looks.secondary_cell_size = water.secondary_large_cell_size;
    looks.secondary_current_opacity = water.secondary_large_current_opacity * water.current_brightness;
    looks.secondary_current_speed = water.secondary_large_current_speed;
    looks.detail_current_color = times(water.detail_current_color, water.current_tint);
    looks.detail_current_core_color = times(water.detail_current_core_color, water.current_tint);
    looks.detail_cell_size = water.detail_cell_size;
    looks.detail_current_opacity = water.detail_current_opacity * water.current_brightness;
    looks.detail_current_speed = water.detail_current_speed;
    looks.light_direction = vec(grade.light_direction);
    looks.grade_tint = grade.tint;
    looks.brightness = grade.brightness;
    looks.contrast = grade.contrast;
    looks.saturation = grade.saturation;
    looks.vignette = grade.vignette;
    looks.grade_cloud_strength = grade.cloud_strength;
    looks.light_color = grade.light_color;
    looks.light_strength = grade.light_strength;
    const double d = clouds.direction * radians_per_degree;
    // Degrees to a velocity: 0 drifts along +x and 90 along +y, at clouds.speed.
    looks.cloud_velocity = {std::cos(d) * clouds.speed, std::sin(d) * clouds.speed};
    looks.cloud_shadow_strength = clouds.strength;
    looks.cloud_shade_color = linear_rgb(settings.lotus.shadow.color);
    looks.cloud_shade_opacity = settings.lotus.shadow.opacity;
    looks.cloud_coverage = clouds.coverage;
    looks.cloud_size = clouds.size;
    looks.cloud_softness = clouds.softness;
    looks.sun_lift = clouds.sun_lift;
    // Switched off means strength 0, so the effect is turned off by a number that can be blended.
    looks.wind_surface_strength = wind.enabled ? wind.lens : 0.0;
    looks.wind_speed = wind.speed;
    looks.gust_contrast = wind.gust_contrast;
    looks.sheen = wind.sheen;
    return looks;
}

// With current equal to target, blending changes nothing until one of them is changed.
LooksState::LooksState(const Looks& looks) : current(looks), target(looks) {
    // A copied vector keeps only its size: the order gets its room back.
    current.order.reserve(draw_order::max_koi);
}

void LooksState::blend(double f) {
// One line per field of POND_LOOK_VALUES: Blended fields approach the target, Clock fields expand
// to nothing. A blended clock would be pulled back towards the target's value.
#define POND_LOOK_BLEND_Blended(name) approach(current.name, target.name, f);
#define POND_LOOK_BLEND_Clock(name)
#define POND_LOOK_BLEND(type, name, kind) POND_LOOK_BLEND_##kind(name)
    POND_LOOK_VALUES(POND_LOOK_BLEND)
#undef POND_LOOK_BLEND
#undef POND_LOOK_BLEND_Clock
#undef POND_LOOK_BLEND_Blended
}

void LooksState::start_timed_change(double seconds) {
    // At least one step long: a zero, negative or NaN time would make the
    // rate infinite or negative and the looks NaN for good.
    seconds = std::fmax(seconds, fixed_step);
    // For 2 seconds the rate is about 2.3, which leaves 1% of the change at the end.
    rate = ln_100 / seconds;
    hold = seconds;
    just_started = true;
}

void LooksState::step(std::size_t n, std::span<const double> depths, double t) {
    // Done before the early return below, so the first step has a depth order too.
    draw_order::update_depth_order(current.order, n, depths, order_hysteresis);

    // The first step has no earlier time to measure from: it starts the three current clocks at t
    // and blends nothing.
    if (!last_time) {
        current.large_current_clock = t;
        current.secondary_current_clock = t;
        current.detail_current_clock = t;
        last_time = t;
        return;
    }
    // Time going back counts as 0 and a long pause as 0.1, so a pause of 5 seconds does not make
    // the looks jump.
    const double dt = std::fmin(std::fmax(t - *last_time, 0.0), 0.1);
    last_time = t;

    // The hold counts steps, not stage time.
    if (just_started) {
        // The first step after a start is not counted. Otherwise a hold of one step would run out
        // and bring back default_rate before its rate had been used once.
        just_started = false;
    } else if (hold > 0.0) {
        hold -= fixed_step;
        if (hold <= 0.0) rate = default_rate;
    }

    // No time passed, no blending (and no 0 × ∞ from a huge rate).
    blend(dt > 0.0 ? 1.0 - std::exp(-dt * rate) : 0.0);

    // The clocks add up speed times dt instead of multiplying speed by t, so a change of speed
    // alters the pace but never makes the pattern jump.
    current.large_current_clock += current.large_current_speed * dt;
    current.secondary_current_clock += current.secondary_current_speed * dt;
    current.detail_current_clock += current.detail_current_speed * dt;
    current.wind_clock += current.wind_speed * dt;
    // fmod keeps the sign, so a drift the other way wraps at minus cloud_wrap.
    current.cloud_offset.x = std::fmod(current.cloud_offset.x + current.cloud_velocity.x * dt, cloud_wrap);
    current.cloud_offset.y = std::fmod(current.cloud_offset.y + current.cloud_velocity.y * dt, cloud_wrap);
}

} // namespace pond_sim::looks
