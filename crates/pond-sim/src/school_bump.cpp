// A ball-play koi's strike: the moment its mouth reaches the ball, the pop
// that may follow, and what the koi does once it has hit.

#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school_feeding.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace pond_sim::school {

namespace {

// The ball as a striking koi needs it: where, how big, and whether it
// floats in the pond (neither popping in nor leaving).
struct BallSight {
    math::Vec2 centre;
    double radius = 0;
    bool floating = false;
};

[[noreturn]] void unbuilt(std::string_view path) { pond_settings::stop(std::string(path) + " is not built"); }

// The ball and the ball play keep their place here until they are built:
// the visitor system holds no ball yet, so no koi reaches one, and the
// steps that need the ball or its players are never reached.
namespace pending {
std::optional<BallSight> ball(const School&) { return std::nullopt; }
void pop_ball(School&, double, double, double) { unbuilt("popping the ball"); }
void sync_ball_sense(School&) { unbuilt("the ball's sense"); }
void back_to_ring(School&, std::size_t) { unbuilt("the way back to the ring"); }
// One striker fewer at the ball, and koi i strikes again.
void strike_again(School&, std::size_t) { unbuilt("another strike"); }
} // namespace pending

} // namespace

void School::update_bump(std::size_t i, double dx, double dy, double distance) {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    auto& fish = core.koi[i];
    auto& record = life[i];
    if (fish.chase_elapsed > fish.patience) {
        pending::back_to_ring(*this, i);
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
        const auto ball = pending::ball(*this);
        if (ball && ball->floating && record.strikes_left > 0) {
            pending::strike_again(*this, i);
        } else {
            pending::back_to_ring(*this, i);
        }
        return;
    }

    const auto ball = pending::ball(*this);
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
    pending::pop_ball(*this, c, s, strength);
    pending::sync_ball_sense(*this);
    gulp(i, school_feeding::GulpRipple::Nibble, 0.8);
}

} // namespace pond_sim::school
