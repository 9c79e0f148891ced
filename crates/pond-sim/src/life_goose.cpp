/*
 * Simulates one goose visit, from a start outside the frame to its exit across a bank. Each update
 * runs the timers and the current state, which steers or slows the goose; it then moves the body,
 * pushes it off obstacles and pads, and eases the neck, head and paddling towards a pose. The
 * result is published through sense, whose position is also the working position of the
 * simulation. Calls to disturb, leave, refresh and resize change the same state between updates,
 * and the next update carries on from there.
 */
#include "pond_sim/life_goose.hpp"

#include "school_math.hpp"

#include <cmath>
#include <numbers>
#include <optional>

namespace pond_sim::life_goose {

using life_types::PadEllipse;
using life_types::VisitorEnvironment;
using math::Vec2;
using school_math::approach_share;
using school_math::clamp;
using school_math::wrap;

namespace {

// Whether q lies in `pad` grown by `grow` on both half-axes (rim included).
bool in_grown_pad(const PadEllipse& pad, Vec2 q, double grow) {
    const double a = (q.x - pad.x) / (pad.rx + grow);
    const double b = (q.y - pad.y) / (pad.ry + grow);
    return a * a + b * b <= 1.0;
}

bool in_any_grown_pad(const VisitorEnvironment& env, Vec2 q, double grow) {
    for (const auto& pad : env.pads()) {
        if (in_grown_pad(pad, q, grow)) return true;
    }
    return false;
}

// No obstacle of the set within `clearance` of (x, y).
bool clear_of(const VisitorEnvironment& env, bool full, Vec2 p, double clearance) {
    // An empty result means no obstacle was found, which counts as clear. The flag chooses which
    // obstacle set is asked.
    const auto near = env.surface(full, p.x, p.y);
    return !near || near->distance >= clearance;
}

Vec2 along(double angle, double length) { return {length * std::cos(angle), length * std::sin(angle)}; }

// v follows `goal` at `rate` per second.
void follow(double& v, double goal, double rate, double dt) { v += approach_share(rate, dt) * (goal - v); }

// Adds the push away from an obstacle with outward normal n and weight w to
// r: straight out, and when the heading points into it, also sideways, to
// whichever side the heading already leans.
void push_away(Vec2& r, Vec2 n, double w, double heading) {
    r.x += 2.4 * w * n.x;
    r.y += 2.4 * w * n.y;
    const double c = std::cos(heading);
    const double s = std::sin(heading);
    if (c * n.x + s * n.y < 0) {
        // A tie counts as +1, so a goose heading dead on still gets a sideways push: with n = (1,
        // 0) and heading (-1, 0), r.y grows by 1.8 * w.
        const double side = s * n.x - c * n.y >= 0 ? 1.0 : -1.0;
        r.x += 1.8 * w * side * -n.y;
        r.y += 1.8 * w * side * n.x;
    }
}

} // namespace

// Sides are numbered left, right, y = 0, y = height, the order leave() relies on. If there are no
// banks at all, every side is eligible, so best is set in either case. Ties go to the lower index.
// With banks on sides 0 and 3 of a 100 by 60 frame, the point (90, 10) has distances 90 and 50 and
// yields side 3.
std::size_t nearest_bank(const std::array<bool, 4>& walls, double x, double y, double width, double height) {
    const bool any_bank = walls[0] || walls[1] || walls[2] || walls[3];
    const std::array<double, 4> distance{x, width - x, y, height - y};
    std::optional<std::size_t> best;
    for (std::size_t side = 0; side < 4; ++side) {
        if (any_bank && !walls[side]) continue;
        if (!best || distance[side] < distance[*best]) best = side;
    }
    return *best;
}

// The order of the random draws here decides what a given seed produces, so adding or moving one
// changes the whole visit.
Goose::Goose(std::uint64_t id_, const GooseConfig& config_, const VisitorEnvironment& env, std::uint32_t seed)
    : id(id_), config(config_), rng{seed} {
    const double l = config.length;
    const double w = env.width();
    const double h = env.height();
    frame_width = w;
    frame_height = h;
    walls = env.walls();
    const bool any_bank = walls[0] || walls[1] || walls[2] || walls[3];

    const double out = 0.6 * l;
    const std::array<Vec2, 4> default_starts{Vec2{-out, h / 2}, Vec2{w + out, h / 2}, Vec2{w / 2, -out},
                                             Vec2{w / 2, h + out}};
    Vec2 start = default_starts[0];
    for (std::size_t side = 0; side < 4; ++side) {
        if (walls[side]) {
            start = default_starts[side];
            break;
        }
    }

    // Up to six tries at a start outside a random bank from which open
    // water is near; the nearest wins, and one right at the bank ends the
    // search.
    const Vec2 centre{w / 2, h / 2};
    std::optional<Vec2> last;
    std::optional<Vec2> best;
    double best_t = 0;
    for (int attempt = 0; attempt < 6; ++attempt) {
        // Side and position are drawn before the bank check, so a side without a bank still uses
        // up one of the six tries. The fraction stays between 0.2 and 0.8, away from the corners.
        const std::size_t side = rng.next_u32() & 3u;
        const double f = 0.2 + rng.next_f64() * 0.6000000000000001;
        if (any_bank && !walls[side]) continue;
        const std::array<Vec2, 4> candidates{Vec2{-out, f * h}, Vec2{w + out, f * h}, Vec2{f * w, -out},
                                             Vec2{f * w, h + out}};
        const Vec2 s = candidates[side];
        last = s;
        // The start lies outside the frame, so the checks use its projection onto the frame edge,
        // where the goose will come in.
        const Vec2 q{clamp(s.x, 0, w), clamp(s.y, 0, h)};
        if (in_any_grown_pad(env, q, 0.5 * l) || !clear_of(env, false, q, 0.8 * l)) continue;

        const double to_centre = math::length(centre.x - q.x, centre.y - q.y);
        const Vec2 dir = to_centre > 0 ? Vec2{(centre.x - q.x) / to_centre, (centre.y - q.y) / to_centre} : Vec2{};
        const double reach = school_math::max(to_centre, 1.0);
        double t = 0;
        // Walks towards the centre in steps of 4 until there is open water with room for the body.
        // Without any, t ends at reach or just beyond, which ranks the start behind those that
        // find water sooner. The minimum reach of 1 makes the loop test at least the point q
        // itself.
        for (; t < reach; t += 4) {
            const Vec2 p{q.x + t * dir.x, q.y + t * dir.y};
            if (env.in_main_water(p.x, p.y) && clear_of(env, true, p, 0.5 * l)) break;
        }
        if (t == 0) {
            best = s;
            break;
        }
        if (!best || t < best_t) {
            best = s;
            best_t = t;
        }
    }
    // If no try passed the edge checks, the last one drawn is used. The default start remains when
    // all six draws hit sides without a bank.
    if (best) {
        start = *best;
    } else if (last) {
        start = *last;
    }

    heading = std::atan2(h / 2 - start.y, w / 2 - start.x);
    speed = 0.9 * config.speed;
    sense.id = static_cast<std::int64_t>(id);
    sense.position = start;
    sense.velocity = along(heading, speed);
    sense.heading = heading;
    sense.radius = 0.5 * l;
    sense.in_water = true;
    sense.kind = 1;
    previous_position = start;
    previous_heading = heading;
    stay_timer = config.stay_seconds;

    // The goal search measures distance from sense.position, so this has to come after the start
    // has been stored there.
    pick_goal(env);
    wander_target = rng.next_f64() * 1.2 - 0.6;
}

// Takes the first open spot more than 40 away from the goose. If 16 tries give just closer ones,
// the last of these is used, and if they give none, the frame centre, which is not checked for
// obstacles.
void Goose::pick_goal(const VisitorEnvironment& env) {
    const double l = config.length;
    const double w = env.width();
    const double h = env.height();
    // For a length of 20 in a 200 by 100 frame the margin is min(40, 24) = 24, so x falls between
    // 24 and 176. The 0.4 cap leaves a fifth of the shorter side even for a large goose.
    const double margin = school_math::min(0.4 * school_math::min(w, h), 10 + 0.7 * l);
    std::optional<Vec2> near;
    for (int attempt = 0; attempt < 16; ++attempt) {
        const double u1 = rng.next_f64();
        const double u2 = rng.next_f64();
        const Vec2 c{margin + u1 * school_math::max(w - 2 * margin, 1.0),
                     margin + u2 * school_math::max(h - 2 * margin, 1.0)};
        if (in_any_grown_pad(env, c, 0.4 * l) || !clear_of(env, true, c, 0.7 * l) || !env.in_main_water(c.x, c.y)) {
            continue;
        }
        if (math::length(c.x - sense.position.x, c.y - sense.position.y) > 40) {
            goal = c;
            return;
        }
        near = c;
    }
    goal = near ? *near : Vec2{w / 2, h / 2};
}

// Resets the per-state clocks and draws a random duration where the state has one. Leaving is
// handed to leave(), because that state needs an exit target.
void Goose::begin_state(const VisitorEnvironment& env, GooseState next) {
    if (next == GooseState::Leaving) {
        leave();
        return;
    }
    state = next;
    state_time = 0;
    dip_clock = 0;
    dipped = false;
    switch (next) {
    case GooseState::Entering:
        // This flag outlives the Entering state: update clears it once the goose is in clear main
        // water, and until then the full obstacle set is not used.
        entering = true;
        pick_goal(env);
        break;
    case GooseState::Cruising:
        state_duration = 8 + 8 * rng.next_f64();
        pick_goal(env);
        break;
    case GooseState::Drifting: state_duration = 3 + 3 * rng.next_f64(); break;
    case GooseState::Preening:
        state_duration = 3.5 + 2 * rng.next_f64();
        preen_side = rng.next_f64() < 0.5 ? -1.0 : 1.0;
        break;
    case GooseState::Dabbling: state_duration = 3.2 + 1.3999999999999995 * rng.next_f64(); break;
    case GooseState::Startled:
        state_duration = 0.6;
        honk_timer = 0.6;
        break;
    case GooseState::Leaving:
    case GooseState::Gone: break;
    }
}

// Steers without moving: it changes heading, turn_rate, speed and the wander values, and update
// applies the motion afterwards. The goal direction is a unit vector to which obstacles and edges
// add their pushes; the goose then turns towards the sum. While fleeing, target is ignored.
void Goose::swim(const VisitorEnvironment& env, bool avoid_edges, double dt, Vec2 target, double goal_speed) {
    const double l = config.length;
    const double cl = 0.32 * l + 6;
    const double h = heading;
    const Vec2 p = sense.position;
    const bool fleeing = flee_timer > 0;

    Vec2 aim = target;
    if (fleeing) {
        const double dx = p.x - disturbance.x;
        const double dy = p.y - disturbance.y;
        const double d = math::length(dx, dy);
        // When the disturbance is right on the goose there is no direction away from it, so it
        // flees straight ahead and the division by d is avoided.
        const Vec2 away = d < 0.001 ? Vec2{std::cos(h), std::sin(h)} : Vec2{dx / d, dy / d};
        aim = {p.x + 100 * away.x, p.y + 100 * away.y};
    } else {
        // Every 1.5 to 3.5 seconds a new offset of up to 0.7 radians is chosen and approached
        // gradually, so the path meanders. Fleeing pauses this.
        wander_timer -= dt;
        if (wander_timer <= 0) {
            const double u1 = rng.next_f64();
            const double u2 = rng.next_f64();
            wander_target = u1 * 1.4 - 0.7;
            wander_timer = u2 * 2 + 1.5;
        }
        wander_offset += approach_share(0.8, dt) * (wander_target - wander_offset);
    }
    const double desired = std::atan2(aim.y - p.y, aim.x - p.x) + (fleeing ? 0.0 : wander_offset);
    Vec2 r{std::cos(desired), std::sin(desired)};

    for (const auto& pad : env.pads()) {
        const double gx = pad.rx + cl;
        const double gy = pad.ry + cl;
        const double d = math::length((p.x - pad.x) / gx, (p.y - pad.y) / gy);
        if (!(d < 1.5)) continue;
        // Here d is 1 on the rim of the grown pad. The weight is 0 at d = 1.5, 1 at the rim and 4
        // at d = 0.5, so the push sets in smoothly and grows fast.
        const double w = (2 * (1.5 - d)) * (2 * (1.5 - d));
        // Dividing by the squared half-axes gives the gradient of the ellipse, which is its
        // outward normal; the plain offset from the centre would be wrong for a pad that is not
        // round.
        const double nx = (p.x - pad.x) / (gx * gx);
        const double ny = (p.y - pad.y) / (gy * gy);
        const double nl = math::length(nx, ny);
        const Vec2 n = nl < 1e-9 ? Vec2{1, 0} : Vec2{nx / nl, ny / nl};
        push_away(r, n, w, h);
    }

    // The same condition is used in update when the body is pushed out, so that steering and
    // push-out see the same obstacles. Keep the two in step.
    const bool full = !entering && state != GooseState::Entering && state != GooseState::Leaving;
    if (const auto near = env.surface(full, p.x, p.y); near && near->distance < 2 * cl) {
        // A length of 25 gives cl = 14: the push starts at distance 28, has weight 1 at 14 and
        // 2.25 at 7.
        const double k = (2 * cl - near->distance) / cl;
        push_away(r, {near->nx, near->ny}, k * k, h);
    }

    if (avoid_edges) {
        const double m = 0.55 * l + 8;
        const double w = frame_width;
        const double hh = frame_height;
        if (p.x < m) {
            // The push grows from 0 at distance m to 2.5 at the edge itself, where it outweighs
            // the unit goal vector. With a length of 20, m is 19 and a goose at x = 9.5 gets 1.25.
            r.x += 2.5 * (m - p.x) / m;
        } else if (p.x > w - m) {
            r.x -= 2.5 * (p.x - (w - m)) / m;
        }
        if (p.y < m) {
            r.y += 2.5 * (m - p.y) / m;
        } else if (p.y > hh - m) {
            r.y -= 2.5 * (p.y - (hh - m)) / m;
        }
    }

    // Wrapping the difference makes the goose turn the short way round. The wanted turn rate
    // reaches its limit of 1.15 at about 0.46 radians off course, and the actual rate eases
    // towards it.
    const double delta = wrap(std::atan2(r.y, r.x) - h);
    const double limit = fleeing ? 2.1 : 1.15;
    turn_rate += approach_share(6, dt) * (clamp(2.5 * delta, -limit, limit) - turn_rate);
    heading = wrap(h + turn_rate * dt);

    // Sharp turns are taken slowly: a quarter turn off course cuts the goal speed to 75 percent, a
    // full reversal to half. Braking is quicker than speeding up.
    const double goal = goal_speed * (fleeing ? 1.8 : 1.0) * (1 - 0.5 * school_math::min(std::abs(delta) / std::numbers::pi, 1.0));
    speed += approach_share(goal > speed ? 1.2 : 2.5, dt) * (goal - speed);
}

// Follows the neck from its base to the bill, adding each bend to the angle so far, then rotates
// the result into the scene. With length 100, three zero bends, and stretch and head size 1, the
// tip lies 13 + 21 + 12.5 = 46.5 ahead of the body position.
Vec2 Goose::bill_tip() const {
    const double l = config.length;
    const double segment = 0.07 * l * neck_stretch;
    // In the goose's own frame: x ahead, y to the side.
    double x = 0.13 * l;
    double y = 0;
    double angle = 0;
    for (const double bend : neck_bends) {
        angle += bend;
        x += segment * std::cos(angle);
        y += segment * std::sin(angle);
    }
    const double head = 0.07 * l + 0.055 * l * head_size;
    x += head * std::cos(angle);
    y += head * std::sin(angle);
    const double c = std::cos(heading);
    const double s = std::sin(heading);
    return {sense.position.x + x * c - y * s, sense.position.y + x * s + y * c};
}

void Goose::update(VisitorEnvironment& env, double dt) {
    if (state == GooseState::Gone) return;
    // A long frame advances the goose by at most 0.1 seconds, so it cannot leap past obstacles.
    // The previous values are stored even when the step is zero, which leaves them equal to the
    // current ones.
    const double step = clamp(dt, 0, 0.1);
    previous_position = sense.position;
    previous_heading = heading;
    previous_neck_bends = neck_bends;
    previous_neck_stretch = neck_stretch;
    previous_dip = dip;
    previous_head_size = head_size;
    previous_paddle_phase = paddle_phase;
    previous_paddle_intensity = paddle_intensity;
    if (!(step > 0)) return;

    const double l = config.length;
    const double s = config.speed;
    frame_width = env.width();
    frame_height = env.height();
    walls = env.walls();
    const double w = frame_width;
    const double h = frame_height;
    life_time += step;
    state_time += step;
    if (flee_timer > 0) flee_timer -= step;
    // Stops at exactly 0 because the Startled state compares the timer with 0 to end. flee_timer
    // may end slightly below zero, which its tests allow for.
    if (honk_timer > 0) honk_timer = school_math::max(honk_timer - step, 0.0);

    // Depends on the enum order: the states of the stay must lie between Cruising and Startled,
    // with Entering, Leaving and Gone outside that range.
    const auto staying = [this] { return state >= GooseState::Cruising && state <= GooseState::Startled; };
    if (staying()) {
        stay_timer -= step;
        // Called before the switch, so the goose already swims for the exit in this same step.
        if (stay_timer <= 0) leave();
    }

    Vec2& p = sense.position;
    const auto slow_down = [&](double rate) {
        // Exponential decay gives the same slowing whatever the step size: at rate 2.2 a speed of
        // 10 falls to about 1.1 after one second. It would never reach zero by itself, hence the
        // cut-off at 0.05.
        speed *= std::exp(-rate * step);
        if (speed < 0.05) speed = 0;
        turn_rate *= std::exp(-4 * step);
        heading = wrap(heading + turn_rate * step);
    };
    switch (state) {
    case GooseState::Entering: {
        swim(env, false, step, goal, 0.9 * s);
        const double m = 0.3 * l;
        if (m <= p.x && p.x <= w - m && m <= p.y && p.y <= h - m) {
            // The goose counts as inside once it is 0.3 lengths from every edge. After 30 seconds
            // it is placed there instead, so a blocked entry cannot last forever.
            begin_state(env, GooseState::Cruising);
        } else if (state_time > 30) {
            p = {clamp(p.x, m, w - m), clamp(p.y, m, h - m)};
            begin_state(env, GooseState::Cruising);
        }
        break;
    }
    case GooseState::Cruising:
        swim(env, true, step, goal, s);
        // A startled goose finishes fleeing before it picks something new. The thresholds give 30
        // percent another cruise, 18 drifting, 18 preening, 26 dabbling and 8 a startle.
        if ((math::length(goal.x - p.x, goal.y - p.y) < 12 || state_time > state_duration) && flee_timer <= 0) {
            const double u = rng.next_f64();
            begin_state(env, u < 0.3    ? GooseState::Cruising
                             : u < 0.48 ? GooseState::Drifting
                             : u < 0.66 ? GooseState::Preening
                             : u < 0.92 ? GooseState::Dabbling
                                        : GooseState::Startled);
        }
        break;
    case GooseState::Drifting:
        swim(env, true, step, goal, 0.12 * s);
        if (state_time > state_duration) begin_state(env, GooseState::Cruising);
        break;
    case GooseState::Preening:
        slow_down(2.2);
        if (state_time > state_duration) begin_state(env, GooseState::Cruising);
        break;
    case GooseState::Dabbling: {
        slow_down(2.2);
        dip_clock += step;
        const double c = dip_clock - 0.35;
        // Dips begin 0.35, 1.65 and 2.95 seconds into the state, and a fourth at 4.25 if it lasts
        // that long. Each holds the goal down for 0.75 seconds of the 1.3 second cycle.
        const double dip_goal = c > 0 && std::fmod(c, 1.3) < 0.75 ? 1.0 : 0.0;
        follow(dip, dip_goal, dip_goal > dip ? 9.0 : 6.0, step);
        // One ripple per dip: the flag is set at 0.85 and released below 0.4, so small changes
        // near the upper threshold do not trigger it again. The tip is computed from the neck pose
        // of the previous step, as the pose is updated further down.
        if (dip >= 0.85 && !dipped) {
            dipped = true;
            dip_point = bill_tip();
            sense.target = dip_point;
            sense.target_age = 0;
            env.ripple(life_types::VisitorRipple::Goose, dip_point.x, dip_point.y, 0.6);
        }
        if (dip < 0.4) dipped = false;
        if (state_time > state_duration) begin_state(env, GooseState::Cruising);
        break;
    }
    case GooseState::Startled:
        slow_down(3);
        if (honk_timer == 0 && state_time >= state_duration) begin_state(env, GooseState::Cruising);
        break;
    case GooseState::Leaving: {
        swim(env, false, step, exit_target, s);
        const double out = 0.6 * l;
        // The exit target lies 0.9 lengths outside, beyond this limit of 0.6, so the goose is gone
        // before it reaches the target and has to turn. The 90 second limit ends a departure that
        // is blocked.
        if (p.x < -out || p.y < -out || p.x > w + out || p.y > h + out || state_time > 90) {
            state = GooseState::Gone;
            speed = 0;
            sense.velocity = {};
            sense.target.reset();
            sense.target_age = 0;
            return;
        }
        break;
    }
    case GooseState::Gone: return;
    }

    // Motion, held off scene obstacles.
    p.x += step * speed * std::cos(heading);
    p.y += step * speed * std::sin(heading);
    const double body = 0.28 * l;
    const bool full = !entering && state != GooseState::Entering && state != GooseState::Leaving;
    // Moves the body straight out along the normal until it is 0.28 lengths from the nearest
    // obstacle. Steering alone does not guarantee that distance.
    if (const auto near = env.surface(full, p.x, p.y); near && near->distance < body) {
        p.x += (body - near->distance) * near->nx;
        p.y += (body - near->distance) * near->ny;
    }

    if (state != GooseState::Entering) {
        if (staying() && entering && env.in_main_water(p.x, p.y) && clear_of(env, true, p, body)) entering = false;
        for (const auto& pad : env.pads()) {
            const double gx = pad.rx + body;
            const double gy = pad.ry + body;
            const double qx = (p.x - pad.x) / gx;
            const double qy = (p.y - pad.y) / gy;
            const double q2 = qx * qx + qy * qy;
            if (!(q2 < 1)) continue;
            const double ql = std::sqrt(q2);
            const Vec2 u = ql < 1e-6 ? Vec2{1, 0} : Vec2{qx / ql, qy / ql};
            // Scales the position out to the rim along the line from the pad centre. With
            // half-axes 20 and 10, the offset (6, 4) becomes (12, 8).
            p = {pad.x + gx * u.x, pad.y + gy * u.y};
        }
        // Runs after the pads, so staying in the frame wins over staying off a pad. An entering or
        // leaving goose is exempt because it has to cross the edge. The small turn towards the
        // centre keeps it from swimming along the border.
        if (staying()) {
            const double m = 0.35 * l;
            if (p.x < m || p.x > w - m || p.y < m || p.y > h - m) {
                p = {clamp(p.x, m, w - m), clamp(p.y, m, h - m)};
                heading += 0.15 * wrap(std::atan2(h / 2 - p.y, w / 2 - p.x) - heading);
            }
        }
    }

    // Pose.
    const double t = life_time;
    const double s1 = std::sin(0.9 * t);
    const double s2 = std::sin(0.9 * t + 0.8);
    const double s3 = std::sin(0.9 * t + 1.7);
    const double s4 = std::sin(1.3 * t);
    // The neck bends against the turn. Even the fleeing limit of 2.1 gives just 0.46, inside the
    // clamp.
    const double lean = clamp(-0.22 * turn_rate, -0.5, 0.5);
    std::array<double, 3> bends_goal{};
    double stretch_goal = 0;
    double head_goal = 1.0;
    if (state == GooseState::Preening) {
        const double time = state_time;
        const double k = clamp(time / 0.6, 0, 1);
        const double side = preen_side;
        // The bends build up over 0.6 seconds to a total of about 2.3 radians, which points the
        // bill back towards the body on the chosen side. The sine adds a nibbling motion to the
        // last bend.
        bends_goal = {0.5 * side * k, 0.85 * side * k, k * (0.95 * side + 0.22 * k * std::sin(9 * time))};
        stretch_goal = 0.88 - 0.26 * k;
    } else if (state == GooseState::Dabbling) {
        bends_goal = {0.4 * (0.12 * s1 + lean), 0.4 * (0.6 * lean - 0.16 * s2), 0.4 * (0.12 * s3 + 0.3 * lean)};
        stretch_goal = 0.88 + 0.45 * dip;
        head_goal = 1 - 0.28 * dip;
    } else {
        bends_goal = {0.12 * s1 + lean, 0.6 * lean - 0.16 * s2, 0.12 * s3 + 0.3 * lean};
        stretch_goal = 0.88 + 0.02 * s4;
    }
    double bill_goal = 0;
    // Honking overrides the pose of whatever state is active. The bill opens from 0 to 0.17
    // seconds, again from 0.28 to 0.45, and briefly from 0.56 until the timer ends.
    if (honk_timer > 0) {
        bends_goal = {-0.1, 0.12, -0.1};
        stretch_goal = 1.25;
        head_goal = 1.2;
        bill_goal = std::fmod(0.6 - honk_timer, 0.28) < 0.17 ? 1.0 : 0.0;
    }
    if (state != GooseState::Dabbling) dip -= approach_share(6, step) * dip;
    // The rates fall from the base of the neck to the head, so a movement runs along the neck
    // instead of bending it all at once.
    follow(neck_bends[0], bends_goal[0], 12, step);
    follow(neck_bends[1], bends_goal[1], 9, step);
    follow(neck_bends[2], bends_goal[2], 7, step);
    follow(neck_stretch, stretch_goal, 7, step);
    follow(head_size, head_goal, 7, step);
    follow(bill_open, bill_goal, 18, step);
    // Paddling reaches full intensity at half the configured speed. The minimum of 0.1 avoids
    // dividing by a speed of zero.
    const double c = clamp(speed / (0.5 * school_math::max(s, 0.1)), 0, 1);
    follow(paddle_intensity, c, 5, step);
    // The feet keep a slow beat at rest: 0.56 cycles per second, rising to 1.4 at full intensity.
    paddle_phase += 2 * std::numbers::pi * 1.4 * step * (0.6 * c + 0.4);

    // Paddle ripples behind the body while swimming.
    const bool paddling = state == GooseState::Entering || state == GooseState::Cruising || state == GooseState::Leaving;
    if (paddling && speed > 2.5) {
        paddle_ripple_timer -= step;
        if (paddle_ripple_timer <= 0) {
            const double strength = clamp(speed / school_math::max(s, 0.1) * 0.35 + 0.3, 0.3, 0.8);
            env.ripple(life_types::VisitorRipple::Goose, p.x - 0.3 * l * std::cos(heading),
                       p.y - 0.3 * l * std::sin(heading), strength);
            paddle_ripple_timer = flee_timer > 0 ? 0.24 : 0.4;
        }
    } else {
        // Capping the timer lets the first ripple appear within 0.2 seconds of paddling again.
        paddle_ripple_timer = school_math::min(paddle_ripple_timer, 0.2);
    }

    if (sense.target) {
        sense.target_age += step;
        if (sense.target_age > 10) {
            sense.target.reset();
            sense.target_age = 0;
        }
    }

    sense.heading = heading;
    sense.radius = 0.5 * l;
    // Set last so that it reflects the final heading. It describes swimming speed alone; the
    // pushes off obstacles, pads and edges are not part of it.
    sense.velocity = along(heading, speed);
}

// Sends the goose straight out across the nearest bank, using the frame and walls stored by the
// last update or refresh. Calling it again while leaving does nothing, so the exit target and the
// 90 second clock are kept.
void Goose::leave() {
    if (state == GooseState::Leaving || state == GooseState::Gone) return;
    const double out = 0.9 * config.length;
    const Vec2 p = sense.position;
    switch (nearest_bank(walls, p.x, p.y, frame_width, frame_height)) {
    case 0: exit_target = {-out, p.y}; break;
    case 1: exit_target = {frame_width + out, p.y}; break;
    case 2: exit_target = {p.x, -out}; break;
    default: exit_target = {p.x, frame_height + out}; break;
    }
    state = GooseState::Leaving;
    state_time = 0;
    honk_timer = 0;
    sense.target.reset();
    sense.target_age = 0;
}

// Returns whether the goose noticed, which needs a point within 1.5 lengths. During a stay it
// first brakes and honks for 0.6 seconds as Startled, then flees in the Cruising state for what is
// left of the 3.5 seconds. When entering or leaving it keeps its state and flees at once.
bool Goose::disturb(double x, double y) {
    if (state == GooseState::Gone) return false;
    // A point that cannot be measured (NaN) is not near.
    if (!(math::length(sense.position.x - x, sense.position.y - y) <= 1.5 * config.length)) return false;
    disturbance = {x, y};
    flee_timer = 3.5;
    honk_timer = 0.6;
    dip = 0;
    dipped = false;
    if (state != GooseState::Entering && state != GooseState::Leaving) {
        state = GooseState::Startled;
        state_time = 0;
        state_duration = 0.6;
    }
    return true;
}

// Takes over new settings and restarts the full stay. A leaving goose is called back, through
// Entering if it is already outside the frame; one that is Gone stays so.
void Goose::refresh(const VisitorEnvironment& env, const GooseConfig& new_config) {
    config = new_config;
    sense.radius = 0.5 * config.length;
    frame_width = env.width();
    frame_height = env.height();
    walls = env.walls();
    stay_timer = config.stay_seconds;
    if (state != GooseState::Leaving) return;
    const Vec2 p = sense.position;
    const bool outside = p.x < 0 || p.x > frame_width || p.y < 0 || p.y > frame_height;
    begin_state(env, outside ? GooseState::Entering : GooseState::Cruising);
}

void Goose::resize(double sx, double sy) {
    auto scaled = [&](Vec2 v) { return Vec2{v.x * sx, v.y * sy}; };
    sense.position = scaled(sense.position);
    // The previous position is scaled as well, so the change of frame does not look like movement
    // between two steps.
    previous_position = scaled(previous_position);
    goal = scaled(goal);
    disturbance = scaled(disturbance);
    exit_target = scaled(exit_target);
    frame_width *= sx;
    frame_height *= sy;
    dip_point = scaled(dip_point);
    // The published target is a copy of dip_point, so it is refreshed from the scaled value.
    if (sense.target) sense.target = dip_point;
    sense.velocity = along(heading, speed);
    sense.heading = heading;
}

} // namespace pond_sim::life_goose
