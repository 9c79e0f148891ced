/*
 * Lets koi gulp, either by their own timer or on request. update_feeding waits for gulp_timer and
 * then has a calm, slow, shallow koi gulp, or sets a retry delay. Both ways lead to the free gulp,
 * which places a ripple at the mouth and starts gulp_animation; School::gulp checks the index
 * first.
 */
#include "pond_sim/school_feeding.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school.hpp"
#include "school_math.hpp"

#include <cmath>
#include <string>

namespace pond_sim::school_feeding {

math::Vec2 mouth_point(const koi::Koi& koi, const pond_settings::types::Koi& settings) {
    // A koi 10 wide with an offset of 1.5 has its mouth 15 ahead of its position.
    const double ahead = koi.width * settings.feeding.mouth_forward_offset;
    return {koi.position.x + std::cos(koi.heading) * ahead, koi.position.y + std::sin(koi.heading) * ahead};
}

void gulp(koi::Koi& koi, GulpRipple ripple, ripple_system::RippleSystem& ripples, const school_core::SchoolCore& core,
          double strength) {
    const auto& settings = core.settings;
    const math::Vec2 mouth = mouth_point(koi, settings.koi);
    if (ripple == GulpRipple::PlainMouth) {
        ripples.emit(settings.ripples, ripple_system::RippleKind::Mouth, false, mouth.x, mouth.y, strength);
    } else {
        // The remaining GulpRipple values are cast directly, so their numbers must match those of
        // RippleKind.
        const auto kind = static_cast<ripple_system::RippleKind>(ripple);
        // Without a free ambient slot the ripple is dropped, but the animation below still plays.
        if (ripples.ambient_fits(settings.ripples, kind, settings.koi_life.ripples.ambient_slots)) {
            ripples.emit(settings.ripples, kind, true, mouth.x, mouth.y, strength);
        }
    }
    koi.gulp_animation = settings.koi.feeding.animation_duration_seconds;
}

void update_feeding(koi::Koi& koi, bool parade_holding, ripple_system::RippleSystem& ripples,
                    const school_core::SchoolCore& core, double dt) {
    koi.gulp_animation = school_math::max(koi.gulp_animation - dt, 0.0);
    koi.gulp_timer -= dt;
    if (koi.gulp_timer > 0) return;

    const auto& feeding = core.settings.koi.feeding;
    const bool calm = koi.swim_state == koi::SwimState::Glide || koi.swim_state == koi::SwimState::Coast ||
                      koi.swim_state == koi::SwimState::Hover;
    if (calm && !parade_holding && koi.chase_phase == koi::ChasePhase::Idle && koi.depth <= feeding.eligible_depth &&
        koi.speed <= koi.cruise_speed * feeding.eligible_speed_fraction) {
        gulp(koi, GulpRipple::PlainMouth, ripples, core, 1);
        // Either branch draws a new wait, so a koi that is not ready is not tested again at once.
        koi.gulp_timer = koi.rng.range(feeding.interval_seconds);
    } else {
        koi.gulp_timer = koi.rng.range(feeding.retry_delay_seconds);
    }
}

} // namespace pond_sim::school_feeding

namespace pond_sim::school {

void School::gulp(std::size_t i, school_feeding::GulpRipple ripple, double strength) {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    school_feeding::gulp(core.koi[i], ripple, ripples, core, strength);
}

} // namespace pond_sim::school
