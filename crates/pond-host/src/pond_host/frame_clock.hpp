#pragma once
// The frame loop's arithmetic, which needs neither a GPU nor a simulation:
// the fade and the step clock fed with the pacer's timestamps and the pixel
// rectangle of a display's part of a spanning pond.
//
// Plain values and pure functions; the host keeps them on its main thread.

#include "pond_host/linux/layer.hpp"

#include <cstdint>
#include <optional>

namespace pond_host::host {

using linux::layer::Size;

// A rectangle in pond points.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

// The time-keeping of the frame loop: the fade, the step clock and its
// accumulator. Fed with the pacer's timestamps, in seconds.
struct FrameClock {
    static constexpr double step = 1.0 / 30.0;
    static constexpr double fade_seconds = 1.5;
    static constexpr std::uint32_t max_steps = 5;

    std::optional<double> first;      // the first callback's timestamp
    double last = 0;                  // the last callback's timestamp
    std::optional<double> fade_stamp; // the previous callback's timestamp, for the fade
    std::optional<double> step_stamp; // the same, for the step clock
    double accumulator = 0;           // seconds of simulated time not yet stepped, ≥ 0
    double fade = 0;                  // 0 (still) to 1 (full motion)
    bool fading_out = false;
    double alpha = 0; // fraction of a step since the last one, 0 to 1

    // Notes a callback at `t`: the seconds since the first callback.
    double begin(double t);
    // Moves the fade and the step clock to `t`; the steps to take, at most
    // 5. Time beyond 5 steps is dropped, not carried over.
    std::uint32_t advance(double t);
};

// The pixel rectangle of a part (pond points) in a texture of `texture`
// pixels showing a pond of `pond` points: rounded half away from zero, the
// origin inside the texture, the far edge cut at the texture's edge, never
// narrower or lower than 1 pixel.
struct PixelRect {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};
PixelRect part_pixels(const Rect& part, Size texture, Size pond);

} // namespace pond_host::host
