/*
 * Steers butterflies round the pond, one small time step per update, toward a goal set by the
 * current mode: wander, approach a flower, orbit it, rest by it, then wander again. refresh_config
 * builds the flock from the spawn list, set_homes ties butterflies to single displays, update
 * moves the shown ones and write_views copies them out. Random choices come from the butterfly's
 * own generator, so adding, removing or reordering a draw changes its later behaviour. Flowers go
 * by their number among the visible ones, so visible_flower_count and flower_position must skip
 * the same entries.
 */
#include "pond_sim/butterflies.hpp"

#include "pond_settings/convert.hpp"
#include "pond_sim/xorshift.hpp"
#include "school_math.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pond_sim::butterflies {

namespace {

using pond_settings::types::Pair;
using pond_settings::types::Settings;
using school_math::max;
using school_math::min;

constexpr double kTwoPi = 2 * std::numbers::pi;
// An approach that has not arrived after this long gives up.
constexpr double kApproachSeconds = 8;
// A wander goal closer than this is reached.
constexpr double kTargetReached = 12;
// Longest time, in seconds, that one update may advance. Without it a long pause would carry a
// butterfly far along its old course in one jump.
constexpr double kMaxStep = 0.05;

// Maps a draw of 0 to the first end and 1 to the second, without clamping: {2, 6} with 0.25 gives
// 3.
double lerp(const Pair& range, double u) { return range[0] + u * (range[1] - range[0]); }

// The corners a butterfly keeps to: its home display, or the pond.
struct Box {
    math::Vec2 lo;
    math::Vec2 hi;
};

Box box_of(const Butterfly& b, double width, double height) {
    if (b.has_home) return {{b.home.x, b.home.y}, {b.home.x + b.home.width, b.home.y + b.home.height}};
    return {{0, 0}, {width, height}};
}

// Kept inside [lo + margin, hi − margin]; the lower bound wins when that is
// empty, and a NaN is ignored.
double keep_within(double v, double lo, double hi, double margin) { return max(lo + margin, min(v, hi - margin)); }

// The goal `distance` along `direction`, kept `edgeMargin` inside the box.
math::Vec2 wander_goal(const Butterfly& b, double direction, double distance, double margin, double width,
                       double height) {
    const Box box = box_of(b, width, height);
    return {keep_within(b.pos.x + distance * std::cos(direction), box.lo.x, box.hi.x, margin),
            keep_within(b.pos.y + distance * std::sin(direction), box.lo.y, box.hi.y, margin)};
}

// Whether flower `flower` (an entry of `lotus-flowers`) is drawn.
bool flower_visible(const pond_settings::types::LotusFlower& flower, const Settings& settings) {
    // The second test is what lets flower_position index lotus_leaves without a check of its own.
    // The first is made in floating point because the visible count is a setting, not an index.
    return static_cast<double>(flower.leaf_index) < settings.lotus.visible_leaf_count &&
           flower.leaf_index < settings.lotus_leaves.size();
}

// Capped by the list's own size, so loops up to this count stay within lotus_flowers whatever the
// setting says.
std::size_t flower_entries(const Settings& settings) {
    return std::min(settings.lotus_flowers.size(),
                    pond_settings::convert::saturating_cast<std::size_t>(settings.lotus.visible_flower_count));
}

std::size_t visible_flower_count(const Settings& settings) {
    const std::size_t entries = flower_entries(settings);
    std::size_t count = 0;
    for (std::size_t i = 0; i < entries; ++i) count += flower_visible(settings.lotus_flowers[i], settings) ? 1 : 0;
    return count;
}

// Butterflies past this count are neither stepped nor written out. They stay in the list with
// their state frozen until the setting shows them again.
std::size_t shown_count(const Settings& settings, std::size_t butterflies) {
    return std::min(butterflies,
                    pond_settings::convert::saturating_cast<std::size_t>(settings.butterflies.visible_count));
}

Butterfly spawn(std::size_t i, const pond_settings::types::ButterflySpawn& s,
                const pond_settings::types::Butterflies& config, const std::vector<area::Rect>& homes, double width,
                double height) {
    Butterfly b;
    // The seed depends on the index alone, so respawning the same entry starts the same sequence
    // of draws.
    b.rng.state = index_seed(i);
    // All seven draws are taken up front, which ties each slot to one use below whatever order the
    // fields are filled in.
    double u[7];
    for (double& draw : u) draw = b.rng.next_f64();

    // Spawn points are laid out on a 480 by 270 grid and stretched to the pond: x = 240 in a pond
    // 960 wide lands at 480.
    const math::Vec2 p{s.x * width / 480, s.y * height / 270};
    const double phi = s.phase;
    b.pos = p;
    b.prev_pos = p;
    b.vel = {config.minimum_speed * std::cos(phi), config.minimum_speed * std::sin(phi)};
    // The home has to be settled before the first wander goal further down, because wander_goal
    // keeps the goal inside the home box. A spawn point in none of the rectangles falls back to
    // the first one.
    if (!homes.empty()) {
        b.has_home = true;
        b.home = homes.front();
        for (const auto& rect : homes) {
            if (rect.contains(p.x, p.y)) {
                b.home = rect;
                break;
            }
        }
    }

    b.mode_duration = lerp(config.wander_duration, u[0]);
    // Starts part of the way through the first wander phase, so butterflies spawned together do
    // not all change mode at the same moment.
    b.mode_time = u[6] * b.mode_duration;
    b.cruise_speed = lerp({config.minimum_speed, config.maximum_speed}, u[1]);
    b.flap_speed = lerp(config.flap_speed, u[2]);
    b.curve_frequency = lerp(config.curved_flight_frequency, u[3]);

    // Same formula as choose_wander_target, but fed from the draws already taken. It needs the
    // velocity set above for its heading.
    const double direction = std::atan2(b.vel.y, b.vel.x) + (u[4] - 0.5) * config.wander_target_turn_range;
    const double distance = lerp(config.wander_target_distance, u[5]);
    b.wander_target = wander_goal(b, direction, distance, config.edge_margin, width, height);

    b.mode = Mode::Wander;
    b.flower = 0;
    b.rest_offset = {};
    b.orbit_angle = phi;
    b.orbit_radius = config.flower_orbit_radius[0];
    b.orbit_speed = config.flower_orbit_speed[0];
    // Even entries circle one way and odd ones the other until an arrival at a flower draws a new
    // direction.
    b.orbit_dir = i % 2 == 0 ? 1.0 : -1.0;
    b.speed_phase = 1.73 * phi;
    b.phase = phi;
    b.palette = s.palette;
    return b;
}

// A new wander phase with new speed, wing beat and curving (four draws),
// toward a new goal (two more).
void rewander(Butterfly& b, const Settings& settings, double width, double height) {
    const auto& config = settings.butterflies;
    b.mode = Mode::Wander;
    b.mode_time = 0;
    b.mode_duration = lerp(config.wander_duration, b.rng.next_f64());
    b.cruise_speed = lerp({config.minimum_speed, config.maximum_speed}, b.rng.next_f64());
    b.flap_speed = lerp(config.flap_speed, b.rng.next_f64());
    b.curve_frequency = lerp(config.curved_flight_frequency, b.rng.next_f64());
    // Takes its heading from the current velocity, so the butterfly carries on roughly the way it
    // was flying.
    b.choose_wander_target(settings, width, height);
}

// The phase is over: on to the next mode.
void next_mode(Butterfly& b, const Settings& settings, std::size_t flowers, double width, double height) {
    const auto& config = settings.butterflies;
    switch (b.mode) {
    case Mode::Wander:
        // With no visible flower the test stops before the draw, so the generator advances by one
        // number less.
        if (flowers > 0 && b.rng.next_f64() < config.flower_visit_chance) {
            b.mode = Mode::Approach;
            b.mode_time = 0;
            b.mode_duration = kApproachSeconds;
            // An ordinal among the visible flowers, not an index into lotus_flowers: with 3
            // flowers a draw of 0.7 gives floor(2.1) = 2. If the settings change in flight, the
            // same number may mean another flower.
            b.flower = pond_settings::convert::saturating_cast<std::size_t>(
                std::floor(static_cast<double>(flowers) * b.rng.next_f64()));
            // A flower on another display is not for this butterfly.
            const math::Vec2 at = Butterflies::flower_position(b.flower, settings, width, height);
            // Overwrites the approach mode, time and duration just set, so the visit is dropped
            // before the butterfly has moved toward it.
            if (b.has_home && !b.home.contains(at.x, at.y)) rewander(b, settings, width, height);
        } else {
            rewander(b, settings, width, height);
        }
        break;
    // An approach gets here by timing out, since arrival is handled in step. It goes back to
    // wandering without orbiting or resting.
    case Mode::Approach:
    case Mode::Rest: rewander(b, settings, width, height); break;
    case Mode::Orbit: {
        b.mode = Mode::Rest;
        b.mode_time = 0;
        b.mode_duration = lerp(config.flower_rest_duration, b.rng.next_f64());
        const double angle = kTwoPi * b.rng.next_f64();
        // The spot to settle on lies within 2.4 points of the flower's position. Drawing the
        // radius evenly favours spots near the middle.
        const double reach = 2.4 * b.rng.next_f64();
        b.rest_offset = {reach * std::cos(angle), reach * std::sin(angle)};
        break;
    }
    }
}

// How much of the curving, turning and drifting each mode keeps.
double mode_factor(Mode mode) {
    switch (mode) {
    case Mode::Wander: return 1.0;
    case Mode::Approach: return 0.32;
    case Mode::Orbit: return 0.12;
    case Mode::Rest: return 0.0;
    }
    return 0.0;
}

// Advances one butterfly: mode timer, random turn impulse, goal and speed for the mode, steering,
// movement, then bounds. The mode may change before the goal is picked, so a new mode already
// steers in the same step.
void step(Butterfly& b, const Settings& settings, std::size_t flowers, double t, double dt, double width,
          double height) {
    const auto& config = settings.butterflies;
    b.prev_pos = b.pos;
    b.mode_time += dt;
    // The new phase starts at time 0, and whatever the old one overran is dropped.
    if (b.mode_time >= b.mode_duration) next_mode(b, settings, flowers, width, height);

    b.turn_timer -= dt;
    if (b.turn_timer <= 0) {
        b.turn_timer = lerp(config.random_turn_interval, b.rng.next_f64());
        const double size = b.rng.next_f64() < config.sharp_turn_chance ? config.sharp_turn_angle
                                                                         : config.random_turn_angle;
        // Spreads the draw evenly over both sides: 0.25 with a size of 0.8 gives -0.4. The heading
        // does not jump, because turn_bias only eases toward this value.
        b.turn_target = (2 * b.rng.next_f64() - 1) * size;
    }

    math::Vec2 target;
    double speed = 0;
    switch (b.mode) {
    case Mode::Wander:
        // A reached goal is replaced before it is used, otherwise the butterfly would hover round
        // it until the phase ran out.
        if (math::length(b.wander_target.x - b.pos.x, b.wander_target.y - b.pos.y) < kTargetReached) {
            b.choose_wander_target(settings, width, height);
        }
        target = b.wander_target;
        speed = b.cruise_speed;
        break;
    case Mode::Approach:
        target = Butterflies::flower_position(b.flower, settings, width, height);
        // On arrival the mode is Orbit at once, so the steering below already uses the small orbit
        // factor. The goal and speed stay those of the approach until the next step. orbit_angle
        // is left as it was and the circle resumes from there.
        if (math::length(target.x - b.pos.x, target.y - b.pos.y) < config.flower_arrival_radius) {
            b.mode = Mode::Orbit;
            b.mode_time = 0;
            b.mode_duration = lerp(config.flower_visit_duration, b.rng.next_f64());
            b.orbit_radius = lerp(config.flower_orbit_radius, b.rng.next_f64());
            b.orbit_speed = lerp(config.flower_orbit_speed, b.rng.next_f64());
            b.orbit_dir = b.rng.next_f64() < 0.5 ? -1.0 : 1.0;
        }
        speed = config.flower_approach_speed;
        break;
    case Mode::Orbit: {
        // Moves the goal, not the butterfly. The butterfly chases a point running round the
        // flower, so its real path can lag behind or cut inside the circle.
        b.orbit_angle += b.orbit_speed * b.orbit_dir * dt;
        const math::Vec2 flower = Butterflies::flower_position(b.flower, settings, width, height);
        target = {flower.x + b.orbit_radius * std::cos(b.orbit_angle),
                  flower.y + b.orbit_radius * std::sin(b.orbit_angle)};
        speed = 0.72 * b.cruise_speed;
        break;
    }
    case Mode::Rest: {
        const math::Vec2 flower = Butterflies::flower_position(b.flower, settings, width, height);
        target = {flower.x + b.rest_offset.x, flower.y + b.rest_offset.y};
        // A resting butterfly still creeps toward its spot. Its mode factor of 0 takes away
        // curving, turns and drift, leaving a straight, slow approach.
        speed = 0.12 * b.cruise_speed;
        break;
    }
    }

    // Steering: toward the target, bent by the curving path and the turn
    // impulses, with a sideways drift, as much as the mode allows.
    const double m = mode_factor(b.mode);
    const math::Vec2 forward = math::normalize(b.vel.x, b.vel.y, 1, 0);
    const math::Vec2 to{target.x - b.pos.x, target.y - b.pos.y};
    const double distance = math::length(to.x, to.y);
    // Nearly on the goal, the division would blow up or yield NaN, so the current heading stands
    // in for the direction.
    const math::Vec2 d = distance < 1e-4 ? forward : math::Vec2{to.x / distance, to.y / distance};
    // Closes a share of the gap to the turn impulse: smoothing 4 and dt 0.05 close a fifth of it.
    // The cap at 1 keeps large settings from overshooting. The factor of the mode is applied
    // later, so the bias keeps evolving during a rest.
    b.turn_bias += (b.turn_target - b.turn_bias) * min(config.turn_smoothing * dt, 1);
    const double curve = (std::sin(b.curve_frequency * t + b.phase) +
                          0.38 * std::sin(2.3 * b.phase + 2.17 * b.curve_frequency * t)) *
                         config.curved_flight_strength;
    const double turn = (curve + b.turn_bias) * m;
    const double c = std::cos(turn);
    const double s = std::sin(turn);
    // Rotates the direction to the goal by the turn angle: (1, 0) turned by a quarter circle
    // becomes (0, 1).
    const math::Vec2 dir{d.x * c - d.y * s, d.x * s + d.y * c};
    // The two weights add up to 1, so a variation of 0.2 keeps the factor between 0.8 and 1.2.
    const double speed_factor =
        b.mode == Mode::Rest ? 1.0
                             : 1 + config.speed_variation * (0.68 * std::sin(b.speed_phase + 0.73 * t) +
                                                             0.32 * std::sin(1.4 * b.speed_phase + 1.91 * t));
    const double side = m * config.drift_amount * std::sin(b.phase + 1.45 * t);
    // The drift acts along (-dir.y, dir.x), at right angles to the flight direction, so it shifts
    // the path sideways without adding to forward speed.
    const math::Vec2 desired{speed * speed_factor * dir.x + side * -dir.y, speed * speed_factor * dir.y + side * dir.x};
    const double follow = min(config.turn_responsiveness * dt, 1);
    // Velocity is updated first and the position then moves with the new value. With dt at 0
    // neither changes.
    b.vel.x += (desired.x - b.vel.x) * follow;
    b.vel.y += (desired.y - b.vel.y) * follow;
    b.pos.x += b.vel.x * dt;
    b.pos.y += b.vel.y * dt;

    // Bounds: back onto the margin line, bounced at 60 %, with a new goal.
    const Box box = box_of(b, width, height);
    const double margin = config.edge_margin;
    const auto outside = [margin](double v, double lo, double hi) { return v < lo + margin || v > hi - margin; };
    // The axes are handled apart, so a corner hit bounces both and picks a goal twice. The goal is
    // chosen after the velocity is flipped, which makes it start from the heading back into the
    // box. This happens in every mode, though only wandering steers by it.
    if (outside(b.pos.x, box.lo.x, box.hi.x)) {
        b.pos.x = keep_within(b.pos.x, box.lo.x, box.hi.x, margin);
        b.vel.x *= -0.6;
        b.choose_wander_target(settings, width, height);
    }
    if (outside(b.pos.y, box.lo.y, box.hi.y)) {
        b.pos.y = keep_within(b.pos.y, box.lo.y, box.hi.y, margin);
        b.vel.y *= -0.6;
        b.choose_wander_target(settings, width, height);
    }
}

} // namespace

std::string_view mode_name(Mode mode) {
    switch (mode) {
    case Mode::Wander: return "wander";
    case Mode::Approach: return "approach";
    case Mode::Orbit: return "orbit";
    case Mode::Rest: return "rest";
    }
    return "";
}

// Takes two draws, first direction, then distance. The direction stays within half the turn range
// either side of the heading: a range of 2 and a draw of 0.75 turn it by 0.5 radians. Keeping the
// goal inside the box can bring it closer than the drawn distance.
void Butterfly::choose_wander_target(const Settings& settings, double width, double height) {
    const auto& config = settings.butterflies;
    const double direction = std::atan2(vel.y, vel.x) + (rng.next_f64() - 0.5) * config.wander_target_turn_range;
    const double distance = lerp(config.wander_target_distance, rng.next_f64());
    wander_target = wander_goal(*this, direction, distance, config.edge_margin, width, height);
}

Butterflies::Butterflies(double pond_width, double pond_height) : width(pond_width), height(pond_height) {}

// With keep, existing butterflies fly on untouched and ignore changes to their spawn entries; the
// list is cut or extended at its end to match. Without it the whole flock is spawned anew.
void Butterflies::refresh_config(const pond_settings::types::Settings& settings, bool keep) {
    const auto& spawns = settings.butterfly_spawns;
    const std::size_t kept = keep ? std::min(butterflies.size(), spawns.size()) : 0;
    butterflies.resize(kept);
    for (std::size_t i = kept; i < spawns.size(); ++i) {
        butterflies.push_back(spawn(i, spawns[i], settings.butterflies, homes, width, height));
    }
    // A negative time marks that there is no earlier update, so the next one runs with dt 0.
    if (!keep) last_time = -1;
}

// With one rectangle or none, butterflies roam the whole pond. With more, each is bound to the
// first rectangle that holds its present position, or to the first of the list if none does. The
// list is kept for later spawns.
void Butterflies::set_homes(const area::Area& area) {
    homes.clear();
    if (area.rects.size() <= 1) {
        for (auto& b : butterflies) b.has_home = false;
        return;
    }
    homes = area.rects;
    for (auto& b : butterflies) {
        b.has_home = true;
        b.home = homes.front();
        for (const auto& rect : homes) {
            if (rect.contains(b.pos.x, b.pos.y)) {
                b.home = rect;
                break;
            }
        }
    }
}

math::Vec2 Butterflies::flower_position(std::size_t k, const Settings& settings, double width, double height) {
    const std::size_t entries = flower_entries(settings);
    const pond_settings::types::LotusFlower* found = nullptr;
    std::size_t seen = 0;
    for (std::size_t i = 0; i < entries; ++i) {
        const auto& flower = settings.lotus_flowers[i];
        if (!flower_visible(flower, settings)) continue;
        found = &flower;
        // Stops at visible flower k. If k is too large, found is left on the last visible one:
        // with entries 0, 2 and 3 visible, k = 1 gives entry 2 and k = 9 gives entry 3. With none
        // visible the pond's centre is returned.
        if (seen++ == k) break;
    }
    if (!found) return {width / 2, height / 2};
    const auto& leaf = settings.lotus_leaves[found->leaf_index];
    // The leaf position is stretched with the pond, but the flower's offset is added unscaled.
    return {leaf.x * width / 480 + found->offset_x, leaf.y * height / 270 + found->offset_y};
}

void Butterflies::update(const Settings& settings, double t) {
    // A clock that runs backwards gives 0 and a long gap is cut short: from 10.0 to 12.5 the flock
    // moves by 0.05 seconds.
    const double dt = last_time < 0 ? 0.0 : school_math::clamp(t - last_time, 0, kMaxStep);
    last_time = t;
    const std::size_t n = shown_count(settings, butterflies.size());
    const std::size_t flowers = visible_flower_count(settings);
    for (std::size_t i = 0; i < n; ++i) step(butterflies[i], settings, flowers, t, dt, width, height);
}

void Butterflies::write_views(const Settings& settings, std::vector<view::ButterflyView>& views) const {
    const std::size_t n = shown_count(settings, butterflies.size());
    views.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto& b = butterflies[i];
        auto& v = views[i];
        v.mode.assign(mode_name(b.mode));
        v.prev_pos = b.prev_pos;
        v.pos = b.pos;
        v.vel = b.vel;
        v.flap_speed = b.flap_speed;
        v.phase = b.phase;
        v.palette = b.palette;
    }
}

} // namespace pond_sim::butterflies
