#pragma once
// Small hand-built koi for the tests of swimming, steering and body motion:
// a koi with the calm tuning of the default (or edited) settings, placed
// straight at a point, its traits read from the tuning.

#include "pond_sim/koi.hpp"
#include "pond_sim/motion_tuning.hpp"

#include "settings_fixture.hpp"

namespace pond_sim::test {

inline koi::Koi hand_koi_with(const pond_settings::types::Settings& settings, math::Vec2 position = {500, 300},
                              double heading = 0, double length = 26) {
    koi::Koi fish;
    fish.tuning = motion_tuning::calm_tuning(settings);
    fish.position = position;
    fish.heading = heading;
    fish.steering_heading = heading;
    fish.wander_heading = heading;
    fish.desired_heading = heading;
    fish.length = length;
    fish.width = length * 0.25;
    fish.rng = XorShift32{0x2545F491};
    fish.refresh_traits();
    fish.speed = fish.cruise_speed;
    fish.tail_effort = 0.6;
    fish.straighten_spine();
    return fish;
}

inline koi::Koi hand_koi(math::Vec2 position = {500, 300}, double heading = 0, double length = 26) {
    return hand_koi_with(default_settings(), position, heading, length);
}

} // namespace pond_sim::test
