/*
 * Moves schools of small fish in one of two modes: a calm formation, where each fish follows a
 * circling slot round a drifting centre, and an excited one, where it steers by neighbours, food
 * and frights. Each step update picks the mode per school; startle, flee_from and nearby pellets
 * wake a school, and move_schooling calms it again. All fish sit in one array, each school holding
 * a consecutive range, and the neighbour lists and headings share that indexing, so reset rebuilds
 * them together. One generator serves spawning and motion, so the order of draws shapes the
 * result.
 */
#include "pond_sim/tiny_fish.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <numbers>
#include <numeric>

namespace pond_sim::tiny_fish {

namespace {

using math::Vec2;
using pond_settings::convert::saturating_cast;

constexpr double kTau = 2.0 * std::numbers::pi;
constexpr double kPi = std::numbers::pi;
// Koi slower than this glide past the small fish unnoticed.
constexpr double kThreatSpeed = 25.0;
// Seconds without excitement after which a school falls back into formation.
constexpr double kCalmSeconds = 3.5;

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(Vec2 a, double k) { return {a.x * k, a.y * k}; }
Vec2& operator+=(Vec2& a, Vec2 b) { return a = a + b; }
double length(Vec2 v) { return math::length(v.x, v.y); }
Vec2 unit_or(Vec2 v, Vec2 fallback) { return math::normalize(v.x, v.y, fallback.x, fallback.y); }
Vec2 along(double angle) { return {std::cos(angle), std::sin(angle)}; }

// u = 0 gives the first value and u = 1 the second: {2, 4} at 0.25 gives 2.5.
double lerp(const std::array<double, 2>& pair, double u) { return pair[0] + u * (pair[1] - pair[0]); }

// An angle in [−2π, 2π] brought into [−π, π] by one full turn.
double one_turn_into_pi(double angle) {
    // 3.5 becomes about −2.78, the same direction. An angle beyond 3π would still be out of range
    // afterwards.
    if (angle > kPi) return angle - kTau;
    if (angle < -kPi) return angle + kTau;
    return angle;
}

// The push back from the pond's sides for a coordinate `c` on an axis of
// extent `extent`, starting `margin` from each side.
double edge_push(double c, double extent, double margin) {
    // Grows from 0 at the margin line to 1 at the side, positive at the low side and negative at
    // the high one: with margin 40 and extent 480, c = 10 gives 0.75 and c = 470 gives −0.75.
    // Where the margins overlap in a narrow pond, both pushes count and offset each other.
    double e = c < margin ? (margin - c) / margin : 0.0;
    if (c > extent - margin) e -= (c - (extent - margin)) / margin;
    return e;
}

// Keeps a fish in the pond; a velocity component that points out at a side
// it was held to stops.
void keep_in_pond(SchoolFish& fish, double width, double height) {
    if (fish.pos.x < 0) {
        fish.pos.x = 0;
        if (fish.vel.x < 0) fish.vel.x = 0;
    } else if (fish.pos.x > width) {
        fish.pos.x = width;
        if (fish.vel.x > 0) fish.vel.x = 0;
    }
    if (fish.pos.y < 0) {
        fish.pos.y = 0;
        if (fish.vel.y < 0) fish.vel.y = 0;
    } else if (fish.pos.y > height) {
        fish.pos.y = height;
        if (fish.vel.y > 0) fish.vel.y = 0;
    }
}

// How long a startle takes to spread to a fish `d` away at `speed`. At a
// speed of 0 it never leaves its source: a fish right there flees at once,
// any other not at all (d / 0 would leave it waiting for ever, never to be
// startled again and keeping its school awake).
std::optional<double> spread_time(double d, double speed) {
    if (d == 0) return 0.0;
    // The negated test also turns a NaN speed away.
    if (!(speed > 0)) return std::nullopt;
    return d / speed;
}

// A fish that is cooling down, fleeing, waiting to flee or after a pellet is left to it. Negative
// values mean that no flight is pending or no pellet chosen. flee_from does not ask this.
bool free_to_startle(const SchoolFish& fish) {
    return fish.startle_cooldown <= 0 && fish.flee_left <= 0 && fish.flee_delay < 0 && fish.target_pellet < 0;
}

} // namespace

TinyFishSchools::TinyFishSchools(const pond_settings::types::Settings& settings, double pond_width,
                                 double pond_height)
    : config(settings.tiny_fish),
      placements(settings.tiny_fish_schools),
      width(pond_width),
      height(pond_height),
      food(settings.koi.food) {
    // Runs last because it spawns from the members set above.
    reset();
}

// Restarting from the same seed makes equal placements, config and pond size give the same fish.
// An added or reordered draw changes all that follow it.
void TinyFishSchools::reset() {
    fish.clear();
    schools.clear();
    rng = XorShift32{kSpawnSeed};
    step = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const auto& placement = placements[i];
        // Placements are laid out on a 480 × 270 scene: x = 240 in a pond 1920 wide gives 960.
        const math::Vec2 centre{placement.x * width / 480, placement.y * height / 270};
        // The pond holds at most kMaxFish in all: later schools get what is left.
        const std::size_t n = std::min(saturating_cast<std::size_t>(placement.count), kMaxFish - fish.size());

        // n is 0 once the pond is full. The school is still added, so that school and placement
        // indices stay equal.
        order.resize(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        // Shuffles the strata, so that a fish's radius does not follow from its index.
        for (std::size_t k = n; k >= 2; --k) {
            const double draw = static_cast<double>(k) * rng.next_f64();
            const auto j = saturating_cast<std::size_t>(draw);
            std::swap(order[k - 1], order[j]);
        }

        LiveSchool school;
        school.placement = placement;
        school.first_fish = fish.size();
        school.fish_count = n;
        double cruise_sum = 0;
        for (std::size_t f = 0; f < n; ++f) {
            SchoolFish one;
            one.slot_angle = kTau * rng.next_f64();
            // Each fish gets its own n-th of the range, jittered within it, and the square root
            // keeps the middle of the disc from crowding. With n = 4, order 1 and a draw of 0.5,
            // the stratum is 0.375 and the slot radius about 0.80.
            const double stratum = (rng.next_f64() + static_cast<double>(order[f])) / static_cast<double>(n);
            one.slot_radius = 0.9 * std::sqrt(stratum) + 0.25;
            one.orbit_angle = kTau * rng.next_f64();
            one.orbit_radius = 0.3 * rng.next_f64() + 0.12;
            one.orbit_spin = rng.next_f64() < 0.7 ? placement.swirl_direction : -placement.swirl_direction;
            one.length = placement.size_scale * rng.range(config.body_length);
            one.cruise_speed = placement.speed_scale * rng.range(config.cruise_speed);
            one.width = one.length * rng.range(config.body_width_ratio);
            one.tail_phase = kTau * rng.next_f64();
            one.prev_tail_phase = one.tail_phase;
            one.own_phase = kTau * rng.next_f64();
            one.food_timer = 1.5 * rng.next_f64();
            one.palette = placement.palette;
            one.school = i;
            cruise_sum += one.cruise_speed;
            fish.push_back(one);
        }

        school.phase = kTau * rng.next_f64();
        school.heading = placement.heading;
        // The divisor is at least 1, so an empty school gets a mean of 0 and not NaN.
        school.mean_cruise = cruise_sum / static_cast<double>(std::max<std::size_t>(n, 1));
        school.velocity = {0.38 * school.mean_cruise * std::cos(school.heading),
                           0.38 * school.mean_cruise * std::sin(school.heading)};
        // A negative spread (files are not range-checked) gathers the school
        // at its centre rather than making its radius NaN.
        school.radius = 0.95 * std::sqrt(std::fmax(placement.spread_x * placement.spread_y, 0.0));
        // The farthest a fish's target lies from the centre: slot_radius reaches 1.15 and
        // orbit_radius 0.42, together 1.57 radii, with a tenth to spare. It has to follow any
        // change to those two ranges.
        school.outer_radius = school.radius * 1.57 * 1.1;
        school.centre = centre;
        // The neighbour lists start empty, so the first schooling step must build them all at
        // once.
        school.regroup = true;

        const double r = school.radius;
        // A second pass, because the velocities need the school's drift, which comes from the mean
        // cruise speed of all its fish.
        for (std::size_t f = school.first_fish; f < fish.size(); ++f) {
            auto& one = fish[f];
            const double slot = one.slot_radius * r;
            const double orbit = one.orbit_radius * r;
            one.pos = {centre.x + slot * std::cos(one.slot_angle) + orbit * std::cos(one.orbit_angle),
                       centre.y + slot * std::sin(one.slot_angle) + orbit * std::sin(one.orbit_angle)};
            one.prev_pos = one.pos;
            // Angular speed is linear speed over radius: a cruise speed of 30 at slot radius 0.8
            // and r = 50 gives 24 / 40 = 0.6. The floors keep fish near the centre from spinning
            // wildly and prevent a division by 0 when r is 0.
            const double w0 =
                placement.swirl_direction * 0.8 * one.cruise_speed / std::max(std::max(one.slot_radius, 0.5) * r, 1.0);
            const double w1 = one.orbit_spin * 0.6 * one.cruise_speed / std::max(orbit, 1.0);
            const double turn = w0 * one.slot_radius * r;
            const double circle = w1 * one.orbit_radius * r;
            // Drift plus the tangents of both circles, so the fish starts out moving with its
            // slot.
            one.vel = {school.velocity.x + turn * -std::sin(one.slot_angle) + circle * -std::sin(one.orbit_angle),
                       school.velocity.y + turn * std::cos(one.slot_angle) + circle * std::cos(one.orbit_angle)};
            one.prev_vel = one.vel;
        }
        schools.push_back(school);
    }

    // Each fish has a block of kNeighbours entries, and a count of 0 marks it as empty. Fish are
    // added only in reset, so the sizes hold until the next one.
    neighbours.assign(fish.size() * kNeighbours, 0);
    neighbour_count.assign(fish.size(), 0);
    heading_x.assign(fish.size(), 0);
    heading_y.assign(fish.size(), 0);
}

// Applies settings that change how fish are made. The schools are spawned anew, then the motion of
// fish found both before and after is copied back, matched by school and place within it. Sizes,
// cruise speeds and radii come from the new settings; extra fish stay where reset put them.
void TinyFishSchools::refresh_config(const pond_settings::types::Settings& settings) {
    config = settings.tiny_fish;
    placements = settings.tiny_fish_schools;
    food = settings.koi.food;
    // Moved out before reset clears them. Both are needed, as the old first_fish values index into
    // old_fish.
    const auto old_fish = std::move(fish);
    const auto old_schools = std::move(schools);
    reset();

    for (std::size_t i = 0; i < std::min(schools.size(), old_schools.size()); ++i) {
        auto& school = schools[i];
        const auto& old = old_schools[i];
        // regroup stays set from reset, since the neighbour lists were emptied too.
        school.active = old.active;
        school.calm_time = old.calm_time;
        school.centre = old.centre;
        school.velocity = old.velocity;
        school.heading = old.heading;
        for (std::size_t j = 0; j < std::min(school.fish_count, old.fish_count); ++j) {
            auto& one = fish[school.first_fish + j];
            const auto& was = old_fish[old.first_fish + j];
            // The previous values are overwritten as well, or a jump from the spawn place would
            // remain between the two.
            one.pos = one.prev_pos = was.pos;
            one.vel = one.prev_vel = was.vel;
            one.tail_phase = one.prev_tail_phase = was.tail_phase;
            one.own_phase = was.own_phase;
            one.flee_delay = was.flee_delay;
            one.flee_left = was.flee_left;
            one.flee_duration = was.flee_duration;
            one.flee_speed = was.flee_speed;
            one.flee_source = was.flee_source;
            one.target_pellet = was.target_pellet;
            one.food_timer = was.food_timer;
            one.startle_cooldown = was.startle_cooldown;
            one.slot_angle = was.slot_angle;
            one.orbit_angle = was.orbit_angle;
        }
    }
}

// Changes settings without respawning: fish keep their number, size and cruise speed, and schools
// their radius. Only what is read while moving takes effect, such as the flee values or the swirl
// direction.
void TinyFishSchools::set_settings(const pond_settings::types::Settings& settings) {
    config = settings.tiny_fish;
    food = settings.koi.food;
    placements = settings.tiny_fish_schools;
    for (std::size_t i = 0; i < std::min(schools.size(), placements.size()); ++i) schools[i].placement = placements[i];
}

// Frightens the free fish within reach of a point. A resting school is first tested as a whole:
// with an outer radius of 80 and a reach of 60 it wakes at distance 130 but not at 150. An active
// one is tested only when active_reach is given; otherwise its calm time restarts at any distance.
void TinyFishSchools::startle(std::size_t index, double x, double y, double reach, std::optional<double> active_reach) {
    if (index >= schools.size()) return;
    auto& school = schools[index];
    const Vec2 point{x, y};
    const double distance = length(school.centre - point);
    if (!school.active) {
        if (distance > school.outer_radius + reach) return;
        school.active = true;
        school.regroup = true;
    } else if (active_reach && distance > *active_reach) {
        return;
    }
    school.calm_time = 0;

    const auto& flee = config.flee;
    for (std::size_t f = school.first_fish; f < school.first_fish + school.fish_count; ++f) {
        auto& one = fish[f];
        if (!free_to_startle(one)) continue;
        const double d = length(one.pos - point);
        // Negated so that a NaN distance counts as out of reach.
        if (!(d <= reach)) continue;
        const auto travel = spread_time(d, flee.propagation_speed);
        if (!travel) continue;
        // The fright spreads outwards: at a propagation speed of 400, a fish 100 away waits 0.25 s
        // plus its random share. move_schooling counts the delay down and starts the flight.
        one.flee_delay = rng.next_f64() * flee.random_delay + *travel;
        one.flee_left = 0;
        one.flee_source = point;
        one.target_pellet = -1;
        one.flee_duration = lerp(flee.duration, rng.next_f64());
        one.flee_speed = lerp(flee.speed, rng.next_f64());
        // Runs from now, so the delay uses it up too. If the delay outlasts it, the flee tests in
        // free_to_startle still hold off another startle.
        one.startle_cooldown = one.flee_duration + 1;
    }
}

// Stronger than startle: it overrides cooldowns, pellet targets and flights under way, and leaves
// the cooldown as it was. A school with no fish reacting is not woken.
void TinyFishSchools::flee_from(double x, double y) {
    const Vec2 point{x, y};
    const auto& flee = config.flee;
    const std::size_t visible = std::min(schools.size(), saturating_cast<std::size_t>(config.visible_school_count));
    for (std::size_t s = 0; s < visible; ++s) {
        auto& school = schools[s];
        bool reacted = false;
        for (std::size_t f = school.first_fish; f < school.first_fish + school.fish_count; ++f) {
            auto& one = fish[f];
            const double d = length(one.pos - point);
            if (!(d <= flee.reaction_radius)) continue;
            const auto travel = spread_time(d, flee.propagation_speed);
            if (!travel) continue;
            one.flee_delay = rng.next_f64() * flee.random_delay + *travel;
            one.flee_left = 0;
            one.flee_source = point;
            one.target_pellet = -1;
            one.flee_duration = lerp(flee.duration, rng.next_f64());
            one.flee_speed = lerp(flee.speed, rng.next_f64());
            reacted = true;
        }
        if (!reacted) continue;
        school.calm_time = 0;
        if (!school.active) {
            school.active = true;
            school.regroup = true;
        }
    }
}

// Pushes a whole school straight away from a point and tells whether it moved. Velocities are
// kept. A strength that is NaN or not above 0 moves nothing.
bool TinyFishSchools::nudge(std::size_t index, double x, double y, double strength) {
    if (index >= schools.size() || !(strength > 0)) return false;
    auto& school = schools[index];
    const Vec2 from_point = school.centre - Vec2{x, y};
    const double distance = length(from_point);
    // So close to the centre there is no usable direction to push in.
    if (distance < 0.001) return false;
    const Vec2 d{from_point.x / distance, from_point.y / distance};
    // A centre nearer to a side than this is not pushed towards it. Pushes almost parallel to the
    // side still pass: (0.1, 0.99) is not stopped by the left or right one.
    const double a = school.outer_radius + 24;
    const Vec2 c = school.centre;
    // Never push a school further out at a side it already hugs.
    if ((d.x > 0.2 && c.x > width - a) || (d.x < -0.2 && c.x < a)) return false;
    if ((d.y > 0.2 && c.y > height - a) || (d.y < -0.2 && c.y < a)) return false;

    const Vec2 offset = d * strength;
    school.centre += offset;
    // The previous positions move too, so that the offset does not pass for swimming.
    for (auto& one : fish) {
        if (one.school != index) continue;
        one.pos += offset;
        one.prev_pos += offset;
    }
    return true;
}

// Unlike nudge, applies the offset as given, without looking at the sides.
void TinyFishSchools::shift(std::size_t index, double dx, double dy) {
    if (index >= schools.size()) return;
    const Vec2 offset{dx, dy};
    auto& school = schools[index];
    school.centre += offset;
    for (auto& one : fish) {
        if (one.school != index) continue;
        one.pos += offset;
        one.prev_pos += offset;
    }
}

// Fits the fish to a pond of another size. Only places are scaled, not velocities, body lengths or
// school radii. width and height must change along with them, as the edge push and keep_in_pond
// measure against them.
void TinyFishSchools::rescale(double sx, double sy) {
    for (auto& one : fish) {
        one.pos = {one.pos.x * sx, one.pos.y * sy};
        one.prev_pos = {one.prev_pos.x * sx, one.prev_pos.y * sy};
        one.flee_source = {one.flee_source.x * sx, one.flee_source.y * sy};
    }
    for (auto& school : schools) school.centre = {school.centre.x * sx, school.centre.y * sy};
    width *= sx;
    height *= sy;
}

// Threats and food are looked at before the mode is chosen, so a school woken here already schools
// in this step. Previous values are saved first, before anything moves.
void TinyFishSchools::update(food::FoodSystem& food_system, std::span<const FishThreat> threats, double dt,
                             double t) {
    step += 1;
    // Schools past the visible count stand still; not even their cooldowns run.
    const std::size_t visible = std::min(schools.size(), saturating_cast<std::size_t>(config.visible_school_count));
    // Steps between rebuilds of a neighbour list, about a tenth of a second: dt = 1/60 gives 6. A
    // dt of 0.25 rounds to 0 and is raised to 1, as this is used as a divisor.
    const std::uint64_t refresh_every = std::max<std::uint64_t>(saturating_cast<std::uint64_t>(std::round(0.1 / dt)), 1);

    for (std::size_t s = 0; s < visible; ++s) {
        auto& school = schools[s];
        const std::size_t first = school.first_fish;
        const std::size_t end = first + school.fish_count;
        for (std::size_t f = first; f < end; ++f) {
            auto& one = fish[f];
            one.prev_pos = one.pos;
            one.prev_vel = one.vel;
            one.prev_tail_phase = one.tail_phase;
            if (one.startle_cooldown > 0) one.startle_cooldown -= dt;
        }

        for (const auto& threat : threats) {
            if (threat.speed >= kThreatSpeed) startle(s, threat.x, threat.y, 1.5 * threat.length, std::nullopt);
        }

        // Widened by the outer radius so that food near a fish at the rim counts, though distance
        // is taken from the centre.
        const double food_reach = food.tiny_fish_steal_radius + school.outer_radius;
        school.food_near = false;
        for (const auto& pellet : food_system.pellets) {
            if (length(pellet.position - school.centre) < food_reach) {
                school.food_near = true;
                break;
            }
        }
        if (school.food_near && !school.active) {
            school.active = true;
            school.regroup = true;
            school.calm_time = 0;
        }

        if (school.active) {
            move_schooling(s, food_system, dt, t, refresh_every);
        } else {
            move_in_formation(s, dt, t);
        }
    }
}

// Turns and drifts the school first, then steers each fish towards a slot round the moved centre.
// Fish take no notice of each other here, and their neighbour lists go stale meanwhile, hence
// regroup on waking.
void TinyFishSchools::move_in_formation(std::size_t index, double dt, double t) {
    auto& school = schools[index];
    const double phase = school.phase;
    // Two sines of different periods make the heading wander without using random draws.
    school.heading += (0.55 * std::sin(0.23 * t + phase) + 0.3 * std::sin(1.7 * phase + 0.11 * t)) * dt;

    const double margin = config.edge_margin + school.outer_radius;
    const Vec2 edge{edge_push(school.centre.x, width, margin), edge_push(school.centre.y, height, margin)};
    const Vec2 wanted = along(school.heading) + edge * (0.5 * config.edge_strength);
    // The edge push can cancel the heading, which leaves no direction to turn to.
    if (wanted.x * wanted.x + wanted.y * wanted.y > 1e-8) {
        const double turn = std::atan2(wanted.y, wanted.x) - school.heading;
        // Folds the difference into [−π, π] so the school turns the short way: from 3.0 to −3.0
        // the raw −6.0 becomes about 0.28.
        const double wrapped = std::atan2(std::sin(turn), std::cos(turn));
        school.heading += std::clamp(wrapped, -1.2 * dt, 1.2 * dt);
    }
    school.heading = one_turn_into_pi(school.heading);

    const double speed = 0.38 * school.mean_cruise * (1 + 0.25 * std::sin(phase + 0.17 * t));
    // The exponential gives the share of the gap closed in this step, so two half steps towards a
    // fixed goal close as much as one whole step.
    school.velocity += (along(school.heading) * speed - school.velocity) * (1 - std::exp(-1.5 * dt));
    school.centre += school.velocity * dt;

    const double k = 1 - std::exp(-config.steering_response * dt);
    const double r = school.radius;
    const double swirl = school.placement.swirl_direction;
    for (std::size_t f = school.first_fish; f < school.first_fish + school.fish_count; ++f) {
        auto& one = fish[f];
        const double m1 = 1 + config.speed_variation * std::sin(0.83 * t + one.own_phase);
        const double m2 = 1 + 0.12 * std::sin(1.3 * one.own_phase + 0.41 * t);
        const double w0 = swirl * 0.8 * one.cruise_speed * m1 / std::max(std::max(one.slot_radius, 0.5) * r, 1.0);
        const double w1 = one.orbit_spin * 0.6 * one.cruise_speed * m1 / std::max(one.orbit_radius * r, 1.0);
        const double slot = one.slot_radius * r * m2;
        const double orbit = one.orbit_radius * r;
        const Vec2 target = school.centre + along(one.slot_angle) * slot + along(one.orbit_angle) * orbit;
        const Vec2 circling = Vec2{-std::sin(one.slot_angle), std::cos(one.slot_angle)} * (w0 * slot) +
                              Vec2{-std::sin(one.orbit_angle), std::cos(one.orbit_angle)} * (w1 * orbit);
        // Advanced only after target and circling are taken, so that both belong to the same
        // moment.
        one.slot_angle += w0 * dt;
        one.orbit_angle += w1 * dt;

        // The pull to the slot plus the slot's own motion, so a fish in place keeps up instead of
        // trailing. The cap limits the dash of one left far behind.
        Vec2 desired = (target - one.pos) * 1.6 + circling + school.velocity;
        const double most = 1.5 * one.cruise_speed;
        const double wanted_speed = length(desired);
        if (wanted_speed > most) desired = desired * (most / wanted_speed);

        one.vel += (desired - one.vel) * k;
        one.pos += one.vel * dt;
        keep_in_pond(one, width, height);
        // At speed 30 the tail phase advances by 4.4 + 4.8 = 9.2 radians a second.
        one.tail_phase += (4.4 + 0.16 * length(one.vel)) * dt;
    }
}

// Scans the school and keeps the closest mates sorted by squared distance, moving nearest and this
// fish's block in step. nearest is working space: only its first `held` entries count.
void TinyFishSchools::rebuild_neighbours(std::size_t index, std::size_t f) {
    const auto& school = schools[index];
    const double reach = config.neighbour_radius * config.neighbour_radius;
    const Vec2 here = fish[f].pos;
    std::uint8_t held = 0;
    std::uint16_t* list = &neighbours[f * kNeighbours];
    for (std::size_t j = school.first_fish; j < school.first_fish + school.fish_count; ++j) {
        if (j == f) continue;
        const Vec2 d = fish[j].pos - here;
        const double d2 = d.x * d.x + d.y * d.y;
        // Leaves out mates at practically the same spot, which give no direction, and those
        // outside the radius.
        if (!(d2 > 1e-6 && d2 < reach)) continue;
        // A full list takes only a fish closer than its farthest entry, which then drops out.
        if (held == kNeighbours && !(d2 < nearest[kNeighbours - 1])) continue;
        // Insertion behind every entry that is not farther.
        std::size_t at = held == kNeighbours ? kNeighbours - 1 : held;
        while (at > 0 && nearest[at - 1] > d2) {
            nearest[at] = nearest[at - 1];
            list[at] = list[at - 1];
            --at;
        }
        nearest[at] = d2;
        // Fish indices must fit 16 bits, which limits how far kMaxFish can be raised.
        list[at] = static_cast<std::uint16_t>(j);
        if (held < kNeighbours) ++held;
    }
    neighbour_count[f] = held;
}

// Takes headings and means first, then steers and moves the fish one by one, then decides whether
// the school calms down. Later fish see the new positions of earlier ones, but headings from the
// start of the step.
void TinyFishSchools::move_schooling(std::size_t index, food::FoodSystem& food_system, double dt, double t,
                                     std::uint64_t refresh_every) {
    auto& school = schools[index];
    const std::size_t first = school.first_fish;
    const std::size_t end = first + school.fish_count;
    const auto& flee = config.flee;

    Vec2 mean_pos;
    Vec2 mean_vel;
    for (std::size_t f = first; f < end; ++f) {
        const auto& one = fish[f];
        const Vec2 heading = unit_or(one.vel, {1, 0});
        heading_x[f] = heading.x;
        heading_y[f] = heading.y;
        mean_pos += one.pos;
        mean_vel += one.vel;
    }
    // An empty school keeps its centre, as there is nothing to average.
    if (school.fish_count > 0) {
        const double n = static_cast<double>(school.fish_count);
        mean_pos = mean_pos * (1 / n);
        mean_vel = mean_vel * (1 / n);
        school.centre = mean_pos;
    }
    const Vec2 centre = school.centre;
    // Stands in below wherever a vector has no direction of its own.
    const Vec2 base = unit_or(mean_vel, along(school.placement.heading));

    // Read and cleared once, so this step rebuilds every list and later ones take turns again.
    const bool regroup = school.regroup;
    school.regroup = false;
    const double k = 1 - std::exp(-config.steering_response * dt);
    const double turn_limit = config.maximum_turn_rate * dt;
    const double steal_reach = food.tiny_fish_steal_radius * food.tiny_fish_steal_radius;
    auto& pellets = food_system.pellets;
    // One fish fleeing, waiting to flee or chasing a pellet is enough to keep the whole school
    // awake.
    bool excited = school.food_near;

    for (std::size_t i = first; i < end; ++i) {
        auto& one = fish[i];

        // A delay of 0 is already due and starts the flight in this step. The kick comes before
        // speed and angle are read below, so it counts at once.
        if (one.flee_delay >= 0) {
            excited = true;
            one.flee_delay -= dt;
            if (one.flee_delay <= 0) {
                one.flee_delay = -1;
                one.flee_left = one.flee_duration;
                one.vel += unit_or(one.pos - one.flee_source, base) * flee.initial_impulse;
            }
        }

        // Staggered by index to spread the work: with refresh_every at 6, fish 0, 6 and 12 share a
        // step.
        if (regroup || (step + i) % refresh_every == 0) rebuild_neighbours(index, i);

        Vec2 neighbour_sum;
        Vec2 heading_sum;
        Vec2 separation;
        std::size_t counted = 0;
        for (std::size_t k7 = 0; k7 < neighbour_count[i]; ++k7) {
            const std::size_t j = neighbours[i * kNeighbours + k7];
            const Vec2 apart = one.pos - fish[j].pos;
            const double d = length(apart);
            // Measured anew, since the list may be several steps old and the mate may have left
            // the radius.
            if (!(d > 0.001 && d < config.neighbour_radius)) continue;
            ++counted;
            neighbour_sum += fish[j].pos;
            heading_sum += Vec2{heading_x[j], heading_y[j]};
            // A unit vector away from the mate, weighted from 1 at contact to 0 at the radius:
            // with radius 20, a mate 5 away pushes with 0.75.
            if (d < config.separation_radius) separation += apart * ((1 - d / config.separation_radius) / d);
        }

        const double speed = length(one.vel);
        const double a = std::atan2(one.vel.y, one.vel.x);
        const Vec2 forward = speed > 1e-4 ? one.vel * (1 / speed) : base;

        Vec2 cohesion;
        Vec2 alignment;
        if (counted > 0) {
            // Aiming halfway between the neighbours and the school's centre draws local clusters
            // back to the rest.
            const Vec2 mid = (neighbour_sum * (1 / static_cast<double>(counted)) + centre) * 0.5;
            cohesion = unit_or(mid - one.pos, base);
            alignment = unit_or(heading_sum, base);
        } else {
            cohesion = unit_or(centre - one.pos, base);
            alignment = base;
        }

        const Vec2 out = one.pos - centre;
        const double r = length(out);
        const Vec2 radial = r > 1e-4 ? out * (1 / r) : forward;
        // Swings up to 0.89 radians either side of the current heading; own_phase keeps the fish
        // from swinging in unison.
        const double wander = a + 0.58 * std::sin(one.own_phase + 0.62 * t + school.phase) +
                              0.31 * std::sin(1.7 * one.own_phase + 0.19 * t);
        const Vec2 edge{edge_push(one.pos.x, width, config.edge_margin),
                        edge_push(one.pos.y, height, config.edge_margin)};

        // The last term is the outward direction turned by a quarter, which makes fish circle the
        // centre; the sign of swirl_direction picks the way round.
        Vec2 steer = forward * 0.82 + along(wander) * config.wander_strength + cohesion * config.cohesion_strength +
                     alignment * config.alignment_strength + separation * config.separation_strength +
                     Vec2{-radial.y, radial.x} * (config.swirl_strength * school.placement.swirl_direction);
        double wanted_speed = one.cruise_speed * (1 + config.speed_variation * std::sin(one.own_phase + 0.83 * t));
        double edge_weight = config.edge_strength;

        if (one.flee_left <= 0 && one.flee_delay < 0) {
            const food::FoodPellet* target = nullptr;
            std::size_t target_at = 0;
            if (one.target_pellet < 0) {
                // With no pellets about, the timer stays run out, so the fish looks as soon as one
                // appears.
                one.food_timer -= dt;
                if (one.food_timer <= 0 && !pellets.empty()) {
                    one.food_timer = 0.8 + 1.4 * rng.next_f64();
                    std::optional<std::size_t> nearest_pellet;
                    // Starting from the squared reach rules out pellets beyond it; on a tie the
                    // earlier one wins.
                    double best = steal_reach;
                    for (std::size_t p = 0; p < pellets.size(); ++p) {
                        const Vec2 d = pellets[p].position - one.pos;
                        const double d2 = d.x * d.x + d.y * d.y;
                        if (d2 < best) {
                            best = d2;
                            nearest_pellet = p;
                        }
                    }
                    if (nearest_pellet && rng.next_f64() < food.tiny_fish_steal_chance) {
                        target_at = *nearest_pellet;
                        target = &pellets[target_at];
                        one.target_pellet = static_cast<std::int64_t>(target->id);
                    }
                }
            } else {
                excited = true;
                // Looked up by id each step, because erasing a pellet shifts the indices of those
                // after it.
                for (std::size_t p = 0; p < pellets.size(); ++p) {
                    if (static_cast<std::int64_t>(pellets[p].id) == one.target_pellet) {
                        target_at = p;
                        target = &pellets[p];
                        break;
                    }
                }
                if (target == nullptr) {
                    one.target_pellet = -1;
                    one.food_timer = 1.5 + 2.5 * rng.next_f64();
                }
            }

            if (target != nullptr) {
                excited = true;
                const Vec2 to_pellet = target->position - one.pos;
                const double d = length(to_pellet);
                // Close enough to bite: a length of 20 and a pellet size of 3 allow 7 + 3 = 10.
                if (0.35 * one.length + target->size > d) {
                    // Copied first, because the erase below invalidates target.
                    const Vec2 bitten_at = target->position;
                    pellets[target_at].bites_left -= food.tiny_fish_bite;
                    if (pellets[target_at].bites_left <= 0.001) {
                        pellets.erase(pellets.begin() + static_cast<std::ptrdiff_t>(target_at));
                    }
                    // A bite sends the fish darting off from the pellet.
                    one.target_pellet = -1;
                    one.food_timer = 2.5 + 3.5 * rng.next_f64();
                    // Sets flee_left without a delay, so the flight branch below takes over in
                    // this same step.
                    one.flee_source = bitten_at;
                    one.flee_left = 0.5 + 0.5 * rng.next_f64();
                    one.flee_speed = lerp(flee.speed, rng.next_f64());
                    one.vel += unit_or(one.pos - bitten_at, forward) * (0.6 * flee.initial_impulse);
                } else {
                    // The chase replaces the schooling terms; separation stays so that fish after
                    // one pellet do not pile up.
                    steer = unit_or(to_pellet, forward) * 3.2 + separation * config.separation_strength;
                    wanted_speed = 0.85 * flee.speed[0];
                }
            }
        }

        if (one.flee_left > 0) {
            excited = true;
            one.flee_left = std::max(one.flee_left - dt, 0.0);
            const Vec2 away = unit_or(one.pos - one.flee_source, forward);
            // If the source lies at the centre, the fish's own way out is used for the school too.
            const Vec2 school_away = unit_or(centre - one.flee_source, away);
            steer = separation * config.separation_strength + away * flee.direction_strength +
                    (school_away + alignment) * flee.schooling_strength;
            wanted_speed = one.flee_speed;
            // Flight is steered strongly, so the sides have to push harder to turn the fish.
            edge_weight = 2.5 * config.edge_strength;
        }

        const Vec2 pushed = steer + edge * edge_weight;
        const Vec2 desired = unit_or(pushed, forward);
        // Both angles come from atan2, so they differ by at most 2π and one turn is enough.
        const double diff = one_turn_into_pi(std::atan2(desired.y, desired.x) - a);
        // A maximum turn rate of 6 at dt = 1/60 allows 0.1 radians a step.
        const double heading = a + std::clamp(diff, -turn_limit, turn_limit);
        const double new_speed = speed + (wanted_speed - speed) * k;
        one.vel = along(heading) * new_speed;
        one.pos += one.vel * dt;
        keep_in_pond(one, width, height);
        one.tail_phase += (4.4 + 0.16 * new_speed) * dt;
    }

    if (excited) {
        school.calm_time = 0;
        return;
    }
    school.calm_time += dt;
    if (school.calm_time < kCalmSeconds) return;

    // Back into formation, picking up from where the fish are.
    school.active = false;
    school.calm_time = 0;
    school.centre = centre;
    const double formation_speed = 0.38 * school.mean_cruise;
    const double mean_speed = length(mean_vel);
    // Carries on the fish's mean motion, held to formation speed, so the change of mode does not
    // jerk. Below 0.5 that motion gives no clear direction, and the school's last heading is used.
    if (mean_speed > 0.5) {
        school.velocity = mean_vel * (std::min(formation_speed, mean_speed) / mean_speed);
        school.heading = std::atan2(school.velocity.y, school.velocity.x);
    } else {
        school.velocity = along(school.heading) * formation_speed;
    }
    for (std::size_t f = first; f < end; ++f) {
        auto& one = fish[f];
        const Vec2 out = one.pos - centre;
        // Each fish takes the slot angle at which it already swims, so none has to cross the
        // school. Within 0.1 of the centre the angle means little and the old one stays.
        if (out.x * out.x + out.y * out.y > 0.01) one.slot_angle = std::atan2(out.y, out.x);
    }
}

} // namespace pond_sim::tiny_fish
