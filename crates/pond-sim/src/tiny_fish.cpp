#include "pond_sim/tiny_fish.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace pond_sim::tiny_fish {

namespace {

constexpr double kTau = 2.0 * std::numbers::pi;

} // namespace

TinyFishSchools::TinyFishSchools(const pond_settings::types::Settings& settings, double pond_width,
                                 double pond_height)
    : config(settings.tiny_fish),
      placements(settings.tiny_fish_schools),
      width(pond_width),
      height(pond_height),
      food(settings.koi.food) {
    reset();
}

void TinyFishSchools::reset() {
    fish.clear();
    schools.clear();
    rng = XorShift32{kSpawnSeed};
    step = 0;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < placements.size(); ++i) {
        const auto& placement = placements[i];
        const math::Vec2 centre{placement.x * width / 480, placement.y * height / 270};
        // The pond holds at most kMaxFish in all: later schools get what is left.
        const std::size_t n =
            std::min(pond_settings::convert::saturating_cast<std::size_t>(placement.count), kMaxFish - fish.size());

        order.resize(n);
        std::iota(order.begin(), order.end(), std::size_t{0});
        for (std::size_t k = n; k >= 2; --k) {
            const double draw = static_cast<double>(k) * rng.next_f64();
            const auto j = pond_settings::convert::saturating_cast<std::size_t>(draw);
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
        school.mean_cruise = cruise_sum / static_cast<double>(std::max<std::size_t>(n, 1));
        school.velocity = {0.38 * school.mean_cruise * std::cos(school.heading),
                           0.38 * school.mean_cruise * std::sin(school.heading)};
        // A negative spread (files are not range-checked) gathers the school
        // at its centre rather than making its radius NaN.
        school.radius = 0.95 * std::sqrt(std::fmax(placement.spread_x * placement.spread_y, 0.0));
        school.outer_radius = school.radius * 1.57 * 1.1;
        school.centre = centre;
        school.regroup = true;

        const double r = school.radius;
        for (std::size_t f = school.first_fish; f < fish.size(); ++f) {
            auto& one = fish[f];
            const double slot = one.slot_radius * r;
            const double orbit = one.orbit_radius * r;
            one.pos = {centre.x + slot * std::cos(one.slot_angle) + orbit * std::cos(one.orbit_angle),
                       centre.y + slot * std::sin(one.slot_angle) + orbit * std::sin(one.orbit_angle)};
            one.prev_pos = one.pos;
            const double w0 =
                placement.swirl_direction * 0.8 * one.cruise_speed / std::max(std::max(one.slot_radius, 0.5) * r, 1.0);
            const double w1 = one.orbit_spin * 0.6 * one.cruise_speed / std::max(orbit, 1.0);
            const double turn = w0 * one.slot_radius * r;
            const double circle = w1 * one.orbit_radius * r;
            one.vel = {school.velocity.x + turn * -std::sin(one.slot_angle) + circle * -std::sin(one.orbit_angle),
                       school.velocity.y + turn * std::cos(one.slot_angle) + circle * std::cos(one.orbit_angle)};
            one.prev_vel = one.vel;
        }
        schools.push_back(school);
    }

    neighbours.assign(fish.size() * kNeighbours, 0);
    neighbour_count.assign(fish.size(), 0);
    heading_x.assign(fish.size(), 0);
    heading_y.assign(fish.size(), 0);
}

} // namespace pond_sim::tiny_fish
