#include "pond_render/spine.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pond_render::spine {

namespace {

using pond_sim::math::Vec2;
constexpr std::size_t last = pond_sim::view::spine_points - 1;

// The angle brought into (−π, π].
double wrap(double angle) { return std::atan2(std::sin(angle), std::cos(angle)); }

} // namespace

KoiSpine build(const pond_sim::view::KoiView& koi, double alpha) {
    // The backbone between the two simulation spines.
    std::array<Vec2, pond_sim::view::spine_points> backbone;
    for (std::size_t i = 0; i <= last; ++i) {
        const Vec2 from = koi.previous_spine[i];
        const Vec2 to = koi.spine[i];
        backbone[i] = {from.x + (to.x - from.x) * alpha, from.y + (to.y - from.y) * alpha};
    }

    KoiSpine spine;
    spine.heading = wrap(koi.previous_heading + wrap(koi.heading - koi.previous_heading) * alpha);
    // The phase grows without wrap; interpolating it as it is keeps the wave
    // running forward.
    const double phase = koi.previous_swim_phase + (koi.swim_phase - koi.previous_swim_phase) * alpha;
    // fmax: a NaN wavelength gives 0.01 too.
    const double wave_number = 2.0 * std::numbers::pi / std::fmax(koi.wavelength, 0.01);
    // A resting koi keeps the idle share of the wave; a hard turn damps it,
    // and past a damping of 1 mirrors it.
    const double amplitude = (1.0 - koi.turn_damping * koi.turn) *
                             (koi.idle_amplitude + (1.0 - koi.idle_amplitude) * koi.effort) *
                             (koi.width * koi.wave_amplitude);

    spine.points[0] = backbone[0];
    for (std::size_t j = 1; j <= last; ++j) {
        const double s = static_cast<double>(j) / static_cast<double>(last);
        const double displacement =
            std::sin(phase - wave_number * s) * amplitude * std::pow(s, koi.envelope_exponent);
        const Vec2 ahead = backbone[j - 1];
        const Vec2 behind = backbone[std::min(j + 1, last)];
        Vec2 along{ahead.x - behind.x, ahead.y - behind.y};
        const double length = std::sqrt(along.x * along.x + along.y * along.y);
        if (length > 0.0001) {
            along = {along.x / length, along.y / length};
        } else {
            along = {std::cos(spine.heading), std::sin(spine.heading)};
        }
        spine.points[j] = {backbone[j].x - displacement * along.y, backbone[j].y + displacement * along.x};
    }
    return spine;
}

} // namespace pond_render::spine
