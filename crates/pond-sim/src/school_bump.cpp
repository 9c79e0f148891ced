// A ball-play koi's strike: the moment its mouth reaches the ball, the pop
// that may follow, and what the koi does once it has hit.

#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school_feeding.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace pond_sim::school {

namespace {

// The ball as a striking koi needs it: where, how big, and whether it
// floats in the pond (neither popping in nor leaving).
struct BallSight {
    math::Vec2 centre;
    double radius = 0;
    bool floating = false;
};

std::optional<BallSight> ball_sight(const School& school) {
    if (!school.visitors.ball_live()) return std::nullopt;
    const auto& ball = *school.visitors.ball;
    return BallSight{ball.sense.position, ball.sense.radius, ball.state == life_ball::BallState::Floating};
}

} // namespace

void School::update_bump(std::size_t i, double dx, double dy, double distance) {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    auto& fish = core.koi[i];
    auto& record = life[i];
    if (fish.chase_elapsed > fish.patience) {
        back_to_ring(i);
        return;
    }
    const double c = std::cos(fish.heading);
    const double s = std::sin(fish.heading);
    if (fish.overshooting && dx * c + dy * s < 0 && distance > fish.overshoot_distance) fish.overshooting = false;

    if (record.play_role == 3) {
        // It has hit the ball: once it has carried on past, it strikes
        // again while strikes are left and the ball floats.
        if (fish.overshooting) return;
        record.strikes_left -= 1;
        const auto ball = ball_sight(*this);
        if (ball && ball->floating && record.strikes_left > 0) {
            // One striker fewer at the ball, and it strikes again.
            if (strikers > 0) strikers -= 1;
            begin_strike(i);
        } else {
            back_to_ring(i);
        }
        return;
    }

    const auto ball = ball_sight(*this);
    if (!ball) return;
    const math::Vec2 mouth = school_feeding::mouth_point(fish, core.settings.koi);
    if (math::length(ball->centre.x - mouth.x, ball->centre.y - mouth.y) > ball->radius + fish.width) return;
    record.play_role = 3;
    fish.overshooting = true;
    fish.overshoot_distance = fish.rng.range(1, 1.6) * fish.length;

    // Only a koi at the surface, its mouth free, may pop the ball.
    if (!(fish.depth < 0.16) || fish.gulp_animation > 0) return;
    if (!(life_rng.next_f64() < 0.4)) return;
    const double strength = 0.8 + 0.5 * life_rng.next_f64();
    visitors.ball->pop(c, s, strength);
    sync_ball_sense();
    gulp(i, school_feeding::GulpRipple::Nibble, 0.8);
}

} // namespace pond_sim::school
