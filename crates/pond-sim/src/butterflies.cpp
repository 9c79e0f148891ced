#include "pond_sim/butterflies.hpp"

#include "pond_sim/xorshift.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::butterflies {

namespace {

using pond_settings::types::Pair;

double lerp(const Pair& range, double u) { return range[0] + u * (range[1] - range[0]); }

// Kept inside [lo + margin, hi − margin]; the lower bound wins when that is empty.
double keep_within(double v, double lo, double hi, double margin) {
    return std::max(lo + margin, std::min(v, hi - margin));
}

Butterfly spawn(std::size_t i, const pond_settings::types::ButterflySpawn& s,
                const pond_settings::types::Butterflies& config, const std::vector<area::Rect>& homes, double width,
                double height) {
    Butterfly b;
    b.rng.state = index_seed(i);
    double u[7];
    for (double& draw : u) draw = b.rng.next_f64();

    const math::Vec2 p{s.x * width / 480, s.y * height / 270};
    const double phi = s.phase;
    b.pos = p;
    b.prev_pos = p;
    b.vel = {config.minimum_speed * std::cos(phi), config.minimum_speed * std::sin(phi)};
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
    b.mode_time = u[6] * b.mode_duration;
    b.cruise_speed = lerp({config.minimum_speed, config.maximum_speed}, u[1]);
    b.flap_speed = lerp(config.flap_speed, u[2]);
    b.curve_frequency = lerp(config.curved_flight_frequency, u[3]);

    const double direction = std::atan2(b.vel.y, b.vel.x) + (u[4] - 0.5) * config.wander_target_turn_range;
    const double distance = lerp(config.wander_target_distance, u[5]);
    const double lo_x = b.has_home ? b.home.x : 0;
    const double lo_y = b.has_home ? b.home.y : 0;
    const double hi_x = b.has_home ? b.home.x + b.home.width : width;
    const double hi_y = b.has_home ? b.home.y + b.home.height : height;
    b.wander_target = {keep_within(p.x + distance * std::cos(direction), lo_x, hi_x, config.edge_margin),
                       keep_within(p.y + distance * std::sin(direction), lo_y, hi_y, config.edge_margin)};

    b.mode = Mode::Wander;
    b.flower = 0;
    b.rest_offset = {};
    b.orbit_angle = phi;
    b.orbit_radius = config.flower_orbit_radius[0];
    b.orbit_speed = config.flower_orbit_speed[0];
    b.orbit_dir = i % 2 == 0 ? 1.0 : -1.0;
    b.speed_phase = 1.73 * phi;
    b.phase = phi;
    b.palette = s.palette;
    return b;
}

} // namespace

Butterflies::Butterflies(double pond_width, double pond_height) : width(pond_width), height(pond_height) {}

void Butterflies::refresh_config(const pond_settings::types::Settings& settings, bool keep) {
    const auto& spawns = settings.butterfly_spawns;
    const std::size_t kept = keep ? std::min(butterflies.size(), spawns.size()) : 0;
    butterflies.resize(kept);
    for (std::size_t i = kept; i < spawns.size(); ++i) {
        butterflies.push_back(spawn(i, spawns[i], settings.butterflies, homes, width, height));
    }
    if (!keep) last_time = -1;
}

} // namespace pond_sim::butterflies
