#include "pond_sim/school_feeding.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school.hpp"

#include <cmath>
#include <string>

namespace pond_sim::school_feeding {

math::Vec2 mouth_point(const koi::Koi& koi, const pond_settings::types::Koi& settings) {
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
        const auto kind = static_cast<ripple_system::RippleKind>(ripple);
        if (ripples.ambient_fits(settings.ripples, kind, settings.koi_life.ripples.ambient_slots)) {
            ripples.emit(settings.ripples, kind, true, mouth.x, mouth.y, strength);
        }
    }
    koi.gulp_animation = settings.koi.feeding.animation_duration_seconds;
}

} // namespace pond_sim::school_feeding

namespace pond_sim::school {

void School::gulp(std::size_t i, school_feeding::GulpRipple ripple, double strength) {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    school_feeding::gulp(core.koi[i], ripple, ripples, core, strength);
}

} // namespace pond_sim::school
