/*
 * Moves the ball's and goose's stored points by plus or minus the shared offset, and gathers the
 * senses of the live visitors, ball before goose.
 */
#include "pond_sim/life_visitors.hpp"

#include "pond_sim/life_ball.hpp"
#include "pond_sim/life_goose.hpp"

namespace pond_sim::life_visitors {

template <class Ball, class Goose>
void VisitorSystem<Ball, Goose>::shift_all(double sign) {
    // A zero offset would move nothing.
    if (offset == math::Vec2{}) return;
    const double dx = sign * offset.x;
    const double dy = sign * offset.y;
    auto shift = [&](math::Vec2& p) {
        p.x += dx;
        p.y += dy;
    };
    if (ball) {
        shift(ball->sense.position);
        shift(ball->previous_position);
        shift(ball->exit_target);
    }
    if (goose) {
        shift(goose->sense.position);
        shift(goose->previous_position);
        shift(goose->goal);
        shift(goose->disturbance);
        shift(goose->exit_target);
        shift(goose->dip_point);
        // Copied from dip_point after its shift, so the two stay equal; an unset target stays
        // unset.
        if (goose->sense.target) goose->sense.target = goose->dip_point;
    }
}

template <class Ball, class Goose>
void VisitorSystem<Ball, Goose>::collect_senses() {
    senses.clear();
    if (ball_live()) senses.push_back(ball->sense);
    if (goose_live()) senses.push_back(goose->sense);
}

// The member bodies are in this source file, so other sources link against this instantiation.
template struct VisitorSystem<life_ball::Ball, life_goose::Goose>;

} // namespace pond_sim::life_visitors
