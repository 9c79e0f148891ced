#include "pond_sim/looks.hpp"

#include "pond_sim/draw_order.hpp"

#include <cmath>

namespace pond_sim::looks {
namespace {

static_assert(sizeof(LookValues) == 90 * sizeof(double), "the looks are 90 numbers, no padding");

constexpr double fixed_step = 0.03333333333333333;
constexpr double ln_100 = 4.605170185988092;
constexpr double order_hysteresis = 0.02;
// Only the cloud offset wraps, so the cloud pattern never loses precision.
constexpr double cloud_wrap = 1'000'000.0;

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

double srgb_to_linear(std::uint8_t channel) {
    const double c = channel / 255.0;
    if (c < 0.04045) return c * 0.0773993808;
    return std::pow(c * 0.9478672986 + 0.0521327014, 2.4);
}

LooksState::LooksState(const Looks& looks) : current(looks), target(looks) {}

void LooksState::blend(double f) {
#define POND_LOOK_BLEND_Blended(name) approach(current.name, target.name, f);
#define POND_LOOK_BLEND_Clock(name)
#define POND_LOOK_BLEND(type, name, kind) POND_LOOK_BLEND_##kind(name)
    POND_LOOK_VALUES(POND_LOOK_BLEND)
#undef POND_LOOK_BLEND
#undef POND_LOOK_BLEND_Clock
#undef POND_LOOK_BLEND_Blended
}

void LooksState::start_timed_change(double seconds) {
    rate = ln_100 / seconds;
    hold = seconds;
    just_started = true;
}

void LooksState::step(std::size_t n, std::span<const double> depths, double t) {
    draw_order::update_depth_order(current.order, n, depths, order_hysteresis);

    if (!last_time) {
        current.large_current_clock = t;
        current.secondary_current_clock = t;
        current.detail_current_clock = t;
        last_time = t;
        return;
    }
    const double dt = std::fmin(std::fmax(t - *last_time, 0.0), 0.1);
    last_time = t;

    // The hold counts steps, not stage time.
    if (just_started) {
        just_started = false;
    } else if (hold > 0.0) {
        hold -= fixed_step;
        if (hold <= 0.0) rate = default_rate;
    }

    blend(1.0 - std::exp(-dt * rate));

    current.large_current_clock += current.large_current_speed * dt;
    current.secondary_current_clock += current.secondary_current_speed * dt;
    current.detail_current_clock += current.detail_current_speed * dt;
    current.wind_clock += current.wind_speed * dt;
    current.cloud_offset.x = std::fmod(current.cloud_offset.x + current.cloud_velocity.x * dt, cloud_wrap);
    current.cloud_offset.y = std::fmod(current.cloud_offset.y + current.cloud_velocity.y * dt, cloud_wrap);
}

} // namespace pond_sim::looks
