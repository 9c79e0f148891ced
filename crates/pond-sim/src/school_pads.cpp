/*
 * Lets koi dive ahead of lily pads and reports when one brushes a pad. Sensing looks along the
 * heading and sets a dip timer on the koi; the bump check later reads that timer, together with
 * depth and speed, to decide whether a touch counts. Both treat a pad as an ellipse widened by
 * half the koi's width, so the koi itself can be tested as a point.
 */
#include "pond_sim/school_pads.hpp"

#include "pond_sim/school_calls.hpp"
#include "pond_sim/school_contacts.hpp"
#include "school_math.hpp"

#include <cmath>

namespace pond_sim::school_pads {

namespace {

using school_math::clamp;
using school_math::max;

// Whether (x, y) lies in the ellipse of half-axes (ax, ay) round the pad.
bool inside(const pads::Pad& pad, double ax, double ay, double x, double y) {
    // Both half-axes must be above zero; the callers floor them at 0.001.
    const double u = (x - pad.x) / ax;
    const double v = (y - pad.y) / ay;
    return u * u + v * v <= 1;
}

} // namespace

void sense_obstacles(std::vector<koi::Koi>& koi, std::size_t i, std::size_t count,
                     const std::vector<pads::Pad>& pads, const pond_settings::types::Settings& settings, double dt) {
    school_contacts::update_slip(koi, i, count, settings, dt);
    auto& fish = koi[i];
    // Runs down before the early return, so a dip already begun still ends when the pads are
    // switched off or gone.
    fish.dip_timer = max(fish.dip_timer - dt, 0.0);
    const auto& lotus = settings.koi.lotus_pads;
    if (pads.empty() || !lotus.enabled) return;

    // At speed 80 and a look-ahead of 0.5 s this is 40. A slow or still koi looks at least half
    // its length ahead.
    const double reach = max(fish.speed * lotus.look_ahead_seconds, fish.length / 2);
    const double half = fish.width / 2;
    const double c = std::cos(fish.heading);
    const double s = std::sin(fish.heading);
    const math::Vec2 head = fish.position;
    const math::Vec2 probes[3] = {
        head, {head.x + c * reach / 2, head.y + s * reach / 2}, {head.x + c * reach, head.y + s * reach}};
    for (const auto& pad : pads) {
        // A cheap box test that spares distant pads the ellipse tests.
        if (std::fabs(pad.x - head.x) > reach + pad.rx + half + 2 ||
            std::fabs(pad.y - head.y) > max(pad.rx, pad.ry) + reach + half + 2) {
            continue;
        }
        const double ax = max(pad.rx + half, 0.001);
        const double ay = max(pad.ry + half, 0.001);
        for (const auto& probe : probes) {
            if (inside(pad, ax, ay, probe.x, probe.y)) {
                // The timer is set, not added to, so one hit is enough and the remaining pads can
                // be skipped. It is renewed as long as a probe still hits.
                fish.dip_timer = lotus.hold_seconds;
                return;
            }
        }
    }
}

void check_pad_bumps(const std::vector<koi::Koi>& koi, std::size_t count, const std::vector<pads::Pad>& pads,
                     const pond_settings::types::Settings& settings, double now,
                     std::array<PadBumpMemory, kPadNumbers>& memory, const PadBumpRecorder& recorder) {
    const auto& lotus = settings.koi.lotus_pads;
    if (pads.empty() || !lotus.enabled || !recorder || count == 0) return;
    const double under = lotus.under_depth;
    for (std::size_t i = 0; i < count && i < koi.size(); ++i) {
        const auto& fish = koi[i];
        // Written as a negated comparison so that a NaN speed is skipped too.
        if (!(fish.speed >= lotus.min_bump_speed)) continue;
        const bool surface = fish.depth < under;
        // On its way to food a koi dipping under a pad still brushes it
        // while it means to come up.
        const bool dipping_for_food = school_calls::busy_with_food(fish) && fish.dip_timer > 0 &&
                                      fish.target_depth < under && fish.depth < lotus.dip_depth + 0.08;
        if (!surface && !dipping_for_food) continue;

        // Falls from 1 at the surface to 0.5 at the `under` depth. At depth 0.1 with `under` 0.2
        // it is 0.75, and a pace of 1.2 then gives a strength of 0.9.
        const double f = surface ? 1 - 0.5 * fish.depth / max(under, 0.001) : 0.5;
        const double pace = clamp(fish.speed / max(fish.cruise_speed, 1.0), 0, 1.5);
        const double strength = clamp(pace * f, 0, 1.5);
        const double half = fish.width / 2;
        for (const auto& pad : pads) {
            // `memory` has `kPadNumbers` entries, so a pad numbered beyond them cannot be
            // remembered and reports no bumps.
            if (pad.index >= kPadNumbers) continue;
            const double ax = max(pad.rx + half, 0.001);
            const double ay = max(pad.ry + half, 0.001);
            if (!inside(pad, ax, ay, fish.position.x, fish.position.y)) continue;
            auto& last = memory[pad.index];
            // The pause belongs to the pad, not the koi: two koi touching one pad within
            // `bump_seconds` give a single report. The first touch is reported whatever the time.
            if (last.bumped && !(now - last.at >= lotus.bump_seconds)) continue;
            last = {true, now};
            recorder(pad.index, fish.position.x, fish.position.y, strength);
        }
    }
}

} // namespace pond_sim::school_pads
