/*
 * Turns callback times into whole simulation steps plus a leftover fraction for blending, and maps
 * a display's part of the pond to texture pixels. In each tick `begin` gives the elapsed time,
 * then `advance` updates the fade and the step accumulator.
 */
#include "pond_host/frame_clock.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pond_host::host {

double FrameClock::begin(double t) {
    if (!first) first = t;
    last = t;
    return t - *first;
}

std::uint32_t FrameClock::advance(double t) {
    // The first call, or a time that runs backwards, counts as no time passed.
    const double d = fade_stamp ? std::fmax(t - *fade_stamp, 0.0) : 0.0;
    fade_stamp = t;
    fade = std::clamp(fading_out ? fade - d / fade_seconds : fade + d / fade_seconds, 0.0, 1.0);
    // Smoothstep easing of the linear fade: 0.25 gives 2.5 * 0.0625 = 0.15625. It scales the time
    // below, so the pond slows to a halt instead of stopping abruptly.
    const double s = (3.0 - 2.0 * fade) * fade * fade;

    const double e = step_stamp ? std::fmax(t - *step_stamp, 0.0) : 0.0;
    step_stamp = t;
    accumulator += s * e;
    // The small tolerance counts a step that rounding left just short; the remainder may then dip
    // below zero, hence the fmax.
    const double n = std::floor(accumulator / step + 1e-9);
    accumulator = std::fmax(accumulator - n * step, 0.0);
    alpha = std::fmin(accumulator / step, 1.0);
    // Beyond 5 steps the time is dropped: a stall or a wake from sleep does
    // not make the pond catch up.
    if (!(n > 0)) return 0;
    return n >= max_steps ? max_steps : static_cast<std::uint32_t>(n);
}

namespace {

// Rounded half away from zero, held to the unsigned 32-bit range (NaN: 0).
std::uint32_t rounded(double v) {
    const double r = std::round(v);
    if (!(r > 0)) return 0;
    if (r >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(r);
}

} // namespace

PixelRect part_pixels(const Rect& part, Size texture, Size pond) {
    const double sx = texture.width / static_cast<double>(std::max(pond.width, 1u));
    const double sy = texture.height / static_cast<double>(std::max(pond.height, 1u));
    // The origin stays on the last pixel at most; the inner max keeps an empty texture from
    // wrapping below zero.
    const std::uint32_t x0 = std::min(rounded(part.x * sx), std::max(texture.width, 1u) - 1);
    const std::uint32_t y0 = std::min(rounded(part.y * sy), std::max(texture.height, 1u) - 1);
    // Edges are rounded, not widths, so parts that share an edge in the pond share it in pixels
    // too.
    const std::uint32_t x1 = std::min(rounded((part.x + part.width) * sx), texture.width);
    const std::uint32_t y1 = std::min(rounded((part.y + part.height) * sy), texture.height);
    return {.x = x0,
            .y = y0,
            .width = std::max(x1 > x0 ? x1 - x0 : 0u, 1u),
            .height = std::max(y1 > y0 ? y1 - y0 : 0u, 1u)};
}

} // namespace pond_host::host
