/*
 * Simulates a floating ball that pops in, drifts, bounces off pads, obstacles and the pond's
 * sides, and finally drifts out. update does the movement; flicks and pops between steps only
 * change velocity, wobble and a queued ripple, which the next step picks up. Position, velocity
 * and heading live in the sense record. Frame size and walls are copied from the environment
 * because leaving needs them without having the environment at hand.
 */
#include "pond_sim/life_ball.hpp"

#include "pond_sim/life_goose.hpp"
#include "school_math.hpp"

#include <cmath>
#include <numbers>

namespace pond_sim::life_ball {

using life_types::VisitorEnvironment;
using math::Vec2;
using school_math::clamp;

namespace {

// Reflects the part of v running into a surface of normal n, losing the
// share 1 − e of it.
void bounce(Vec2& v, Vec2 n, double e) {
    const double vn = v.x * n.x + v.y * n.y;
    if (vn < 0) {
        v.x -= (1 + e) * vn * n.x;
        v.y -= (1 + e) * vn * n.y;
    }
}

} // namespace

// Turns the ball about an axis lying in the water plane. Orientation is a 3 by 3 matrix stored row
// by row, and the new turn is multiplied from the left, so the axis is fixed to the pond and not
// to the ball.
void rotate_orientation(Orientation& r, double ax, double ay, double angle) {
    const double l = math::length(ax, ay);
    if (angle == 0 || l < 1e-9) return;
    const double ux = ax / l;
    const double uy = ay / l;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    const double k = 1 - c;
    // Rodrigues' rotation about (ux, uy, 0).
    const Orientation m{c + ux * ux * k, ux * uy * k, uy * s,  //
                        ux * uy * k,     c + uy * uy * k, -ux * s,
                        -uy * s,         ux * s,          c};
    // Built separately because entries of r are still read while later ones are computed.
    Orientation out{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out[3 * i + j] = m[3 * i] * r[j] + m[3 * i + 1] * r[3 + j] + m[3 * i + 2] * r[6 + j];
        }
    }
    r = out;
}

Ball::Ball(std::uint64_t id_, const BallConfig& config_, VisitorEnvironment& env, std::uint32_t seed)
    : id(id_), config(config_), rng{seed} {
    const double r = config.radius;
    const double w = env.width();
    const double h = env.height();
    // Four radii from the sides, but at most 0.3 of the shorter side and at least 20: a radius of
    // 8 in a 480 by 270 pond gives 32.
    const double margin = school_math::max(school_math::min(0.3 * school_math::min(w, h), 4 * r), 20.0);
    const double clearance = r + 8;

    // Up to 40 tries at open main water clear of pads and obstacles.
    Vec2 p{w / 2, h / 2};
    for (int attempt = 0; attempt < 40; ++attempt) {
        const double u1 = rng.next_f64();
        const double u2 = rng.next_f64();
        // The lower bound of 1 keeps the range positive in a pond smaller than its margins.
        const Vec2 c{margin + u1 * school_math::max(w - 2 * margin, 1.0),
                     margin + u2 * school_math::max(h - 2 * margin, 1.0)};
        bool free = true;
        for (const auto& pad : env.pads()) {
            // Scaled so that 1 is the pad's ellipse grown by the clearance; anything up to 1 is
            // too close.
            const double a = (c.x - pad.x) / school_math::max(pad.rx + clearance, 0.001);
            const double b = (c.y - pad.y) / school_math::max(pad.ry + clearance, 0.001);
            if (a * a + b * b <= 1) {
                free = false;
                break;
            }
        }
        if (!free) continue;
        if (const auto near = env.surface(true, c.x, c.y); near && near->distance < clearance) continue;
        if (!env.in_main_water(c.x, c.y)) continue;
        p = c;
        break;
    }

    bob_phase = 2 * std::numbers::pi * rng.next_f64();
    const double spin = 2 * std::numbers::pi * rng.next_f64();
    // Spun about the vertical, then tipped 0.55 rad towards the viewer.
    const double ct = std::cos(0.55);
    const double st = std::sin(0.55);
    orientation = {std::cos(spin),      -std::sin(spin),     0,   //
                   ct * std::sin(spin), ct * std::cos(spin), -st,  //
                   st * std::sin(spin), st * std::cos(spin), ct};
    env.ripple(life_types::VisitorRipple::Touch, p.x, p.y, 0.8);

    sense.id = static_cast<std::int64_t>(id);
    sense.position = p;
    sense.radius = r;
    sense.in_water = true;
    sense.kind = 0;
    previous_position = p;
    stay_timer = config.stay_seconds;
    frame_width = w;
    frame_height = h;
    walls = env.walls();
}

// Advances the ball by at most 0.1 s. The order is: finish the last roll, age the state, change
// the velocity, move, resolve contacts, and then work out the new roll from the distance really
// covered.
void Ball::update(VisitorEnvironment& env, double dt) {
    if (state == BallState::Gone) return;
    const double step = clamp(dt, 0, 0.1);
    Vec2& p = sense.position;
    Vec2& v = sense.velocity;
    previous_position = p;
    previous_heading = sense.heading;
    previous_roll_total = roll_total;
    // The last step's roll is applied only now, so between updates the orientation belongs to
    // previous_position and pending_roll leads on to the current one.
    if (pending_roll != 0) {
        rotate_orientation(orientation, roll_axis.x, roll_axis.y, pending_roll);
        pending_roll = 0;
    }
    frame_width = env.width();
    frame_height = env.height();
    walls = env.walls();
    // A step of zero or NaN ends here, after the previous values and the frame have been brought
    // up to date.
    if (!(step > 0)) return;

    const double r = config.radius;
    const double w = frame_width;
    const double h = frame_height;
    // flick_from and pop have no environment to ripple in, so they leave the strength here.
    if (queued_ripple > 0) {
        env.ripple(life_types::VisitorRipple::Nibble, p.x, p.y, queued_ripple);
        queued_ripple = 0;
    }
    state_age += step;
    bob_phase += 2.2 * step;
    // A full wobble fades out in 0.3 s.
    wobble = school_math::max(wobble - step / 0.3, 0.0);

    if (state == BallState::PopIn) {
        // Eases out with an overshoot over half a second.
        const double t = clamp(2 * state_age, 0, 1);
        const double a = t - 1;
        // Starts at 0, is about 1.09 after a quarter of a second, and settles at 1.
        scale = 1 + 2.70158 * (a * a * a) + 1.70158 * (a * a);
        if (t >= 1) {
            state = BallState::Floating;
            scale = 1;
            state_age = 0;
        }
    } else if (state == BallState::Floating) {
        scale = 1;
        // The stay is counted only while floating, so the pop-in does not shorten it.
        stay_timer -= step;
        if (stay_timer <= 0) leave();
    }

    // Exponential decay makes the slowdown independent of the step size: two half steps brake as
    // much as one whole step. A negative drag counts as none.
    const double drag = std::exp(-school_math::max(config.drag, 0.0) * step);
    v.x *= drag;
    v.y *= drag;

    if (state == BallState::Leaving) {
        leave_time += step;
        const double dx = exit_target.x - p.x;
        const double dy = exit_target.y - p.y;
        double d = math::length(dx, dy);
        if (d == 0) d = 1;
        // Steady acceleration towards the exit, held to a speed of 16.
        v.x += 14 * step * dx / d;
        v.y += 14 * step * dy / d;
        limit_speed(16);
        p.x += step * v.x;
        p.y += step * v.y;
        // It slides round obstacles on its way out instead of bouncing.
        if (const auto near = env.surface(false, p.x, p.y); near && near->distance < r) {
            const Vec2 n{near->nx, near->ny};
            p.x += (r - near->distance) * n.x;
            p.y += (r - near->distance) * n.y;
            const double vn = v.x * n.x + v.y * n.y;
            // Drops the part of the velocity running into the obstacle and adds 4 along its edge,
            // in the direction the ball already slides, so it does not get stuck head on.
            if (vn < 0) {
                const Vec2 vt{v.x - vn * n.x, v.y - vn * n.y};
                const Vec2 t{-n.y, n.x};
                const double side = vt.x * t.x + vt.y * t.y >= 0 ? 1.0 : -1.0;
                v = {vt.x + 4 * side * t.x, vt.y + 4 * side * t.y};
            }
        }
    } else {
        const double pull = config.edge_pull;
        if (pull > 0) {
            // Only the outer fifth on each side pulls, smoothly up to the
            // full pull at the side.
            auto pull_in = [&](double x, double size) {
                const double half = size / 2;
                if (!(half > 0)) return 0.0;
                // Runs from -1 to 1 across the pond. In a width of 480 the pull starts at 384 on
                // the right and 96 on the left.
                const double u = (x - half) / half;
                const double e = clamp((std::abs(u) - 0.6) / 0.4, 0, 1);
                if (!(e > 0)) return 0.0;
                const double sign = u > 0 ? 1.0 : u < 0 ? -1.0 : 0.0;
                return -sign * pull * (e * e) * (3 - 2 * e) * step;
            };
            v.x += pull_in(p.x, w);
            v.y += pull_in(p.y, h);
        }
        p.x += step * v.x;
        p.y += step * v.y;
        const double e = clamp(config.restitution, 0, 1);

        for (const auto& pad : env.pads()) {
            // Growing the ellipse by the ball's radius lets the ball be tested as a single point.
            const double gx = pad.rx + r;
            const double gy = pad.ry + r;
            const double qx = (p.x - pad.x) / gx;
            const double qy = (p.y - pad.y) / gy;
            const double q2 = qx * qx + qy * qy;
            if (!(q2 < 1)) continue;
            const double ql = std::sqrt(q2);
            // At the very centre no direction stands out, so the ball is pushed out along x.
            const Vec2 u = ql < 1e-6 ? Vec2{1, 0} : Vec2{qx / ql, qy / ql};
            p = {pad.x + gx * u.x, pad.y + gy * u.y};
            // Dividing by the radii gives the true normal of the ellipse; u itself would point
            // wrong wherever the radii differ.
            const double nx = u.x / gx;
            const double ny = u.y / gy;
            const double nl = math::length(nx, ny);
            bounce(v, {nx / nl, ny / nl}, e);
        }
        if (const auto near = env.surface(true, p.x, p.y); near && near->distance < r) {
            p.x += (r - near->distance) * near->nx;
            p.y += (r - near->distance) * near->ny;
            bounce(v, {near->nx, near->ny}, e);
        }

        // All four sides hold it, banks or not.
        if (p.x < r) {
            p.x = r;
            if (v.x < 0) v.x = -v.x * e;
        }
        if (p.x > w - r) {
            p.x = w - r;
            if (v.x > 0) v.x = -v.x * e;
        }
        if (p.y < r) {
            p.y = r;
            if (v.y < 0) v.y = -v.y * e;
        }
        if (p.y > h - r) {
            p.y = h - r;
            if (v.y > 0) v.y = -v.y * e;
        }
    }

    // Taken from the positions and not from the velocity, so pushes out of pads and walls roll the
    // ball too.
    const double dx = p.x - previous_position.x;
    const double dy = p.y - previous_position.y;
    const double moved = math::length(dx, dy);
    if (moved > 1e-5) {
        // Rolling turns about the axis at right angles to the movement, by distance over radius: 4
        // points on a radius of 8 is half a radian.
        roll_axis = {-dy / moved, dx / moved};
        pending_roll = moved / school_math::max(r, 0.5);
    } else {
        pending_roll = 0;
    }
    roll_total += pending_roll;

    const double speed = math::length(v.x, v.y);
    if (speed > 12 && state != BallState::PopIn) {
        ripple_timer -= step;
        if (ripple_timer <= 0) {
            // Fast movement leaves a ripple each quarter second: speed 24 gives 0.5, and from 36
            // on it stays at 0.6.
            env.ripple(life_types::VisitorRipple::Nibble, p.x, p.y, clamp(speed / 120 + 0.3, 0.3, 0.6));
            ripple_timer = 0.25;
        }
    } else {
        // Drops any remaining wait, so the ball ripples at once when it next gets fast.
        ripple_timer = school_math::min(ripple_timer, 0.0);
    }

    sense.radius = r;
    // At a crawl the direction is mostly noise, so the old heading is kept.
    if (speed > 2) sense.heading = std::atan2(v.y, v.x);

    if (state == BallState::Leaving) {
        const double out = 1.2 * r;
        // Gone once it is 1.2 radii outside, which comes before the exit target at 3 radii. The
        // limit of 60 s ends a departure that is held up.
        if (p.x < -out || p.y < -out || p.x > w + out || p.y > h + out || leave_time > 60) {
            state = BallState::Gone;
            v = {};
        }
    }
}

// Sends the ball straight towards the bank chosen by nearest_bank, keeping its other coordinate.
// Calling it again while leaving changes nothing, so the target and the time limit are not reset.
void Ball::leave() {
    if (state == BallState::Leaving || state == BallState::Gone) return;
    const double out = 3 * config.radius;
    const Vec2 p = sense.position;
    switch (life_goose::nearest_bank(walls, p.x, p.y, frame_width, frame_height)) {
    case 0: exit_target = {-out, p.y}; break;
    case 1: exit_target = {frame_width + out, p.y}; break;
    case 2: exit_target = {p.x, -out}; break;
    default: exit_target = {p.x, frame_height + out}; break;
    }
    state = BallState::Leaving;
    leave_time = 0;
}

// Pushes the ball away from the point and returns whether it was within reach.
bool Ball::flick_from(double x, double y) {
    if (state == BallState::Gone) return false;
    const double dx = sense.position.x - x;
    const double dy = sense.position.y - y;
    const double dist = math::length(dx, dy);
    // A point that cannot be measured (NaN) is out of reach.
    if (!(dist <= config.flick_radius)) return false;
    Vec2 dir;
    // A hit on the very centre gives no direction, so one is drawn.
    if (dist < 0.001) {
        const double a = 2 * std::numbers::pi * rng.next_f64();
        dir = {std::cos(a), std::sin(a)};
    } else {
        dir = {dx / dist, dy / dist};
    }
    const double c = 1 - clamp(dist / school_math::max(config.flick_radius, 0.001), 0, 1);
    // Full speed at the centre, falling to 30 percent at the edge of reach: with a flick speed of
    // 100, half way out adds 65.
    const double push = (0.7 * c + 0.3) * config.flick_speed;
    sense.velocity.x += push * dir.x;
    sense.velocity.y += push * dir.y;
    // The cap covers the speed it already had, so repeated flicks do not add up beyond
    // flick_speed.
    limit_speed(config.flick_speed);
    wobble = school_math::max(wobble, 0.5 * c + 0.5);
    // Keeps the stronger ripple if one is already waiting.
    queued_ripple = school_math::max(queued_ripple, 0.6);
    return true;
}

// Nudges the ball along (dx, dy), of which only the direction counts. Strength 1 adds a speed of
// 14, and strengths above 2 count as 2. A direction that is zero or NaN is ignored.
void Ball::pop(double dx, double dy, double strength) {
    const double l = math::length(dx, dy);
    if (!(l >= 1e-6) || state == BallState::Gone) return;
    const double s = clamp(strength, 0, 2);
    sense.velocity.x += 14 * s * dx / l;
    sense.velocity.y += 14 * s * dy / l;
    limit_speed(90);
    wobble = school_math::max(wobble, clamp(0.45 * s + 0.55, 0, 1));
    queued_ripple = school_math::max(queued_ripple, 0.15 * s + 0.45);
}

// Shortens the velocity to max_speed without changing its direction; slower motion is untouched.
void Ball::limit_speed(double max_speed) {
    const double speed = math::length(sense.velocity.x, sense.velocity.y);
    if (speed > max_speed) {
        sense.velocity.x *= max_speed / speed;
        sense.velocity.y *= max_speed / speed;
    }
}

// Takes over a new configuration and frame. The stay starts again in full and a departure is
// called off, but a ball that is gone stays gone.
void Ball::refresh(const VisitorEnvironment& env, const BallConfig& new_config) {
    config = new_config;
    const double r = config.radius;
    sense.radius = r;
    frame_width = env.width();
    frame_height = env.height();
    walls = env.walls();
    stay_timer = config.stay_seconds;
    if (state == BallState::Leaving) {
        state = BallState::Floating;
        state_age = 0;
    }
    Vec2& p = sense.position;
    const double w = frame_width;
    const double h = frame_height;
    if (p.x < r || p.x > w - r || p.y < r || p.y > h - r) {
        // Back inside, drifting slowly towards the middle.
        p = {clamp(p.x, r, w - r), clamp(p.y, r, h - r)};
        // Moved along with the position, so the jump back inside is not shown as a movement.
        previous_position = p;
        // Replaces the old velocity with a twentieth of the distance to the middle per second: 200
        // points away gives a speed of 10.
        sense.velocity = {0.05 * (w / 2 - p.x), 0.05 * (h / 2 - p.y)};
    }
}

} // namespace pond_sim::life_ball
