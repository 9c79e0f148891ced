/*
 * Keeps the food pellets floating on the pond, from the drop until they expire or are removed.
 * drop scatters new ones, update ages and drifts them, and push and wake change their velocities,
 * which show as movement at the next update. Pellets are known by id, since their places in the
 * list shift whenever one is erased.
 */
#include "pond_sim/food.hpp"

#include "pond_settings/convert.hpp"
#include "school_math.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

namespace pond_sim::food {

namespace {

using school_math::max;
using school_math::min;

constexpr double kTau = 2.0 * std::numbers::pi;

// A whole count drawn from a [low, high] pair so that, for whole ends,
// every count from low to high is alike likely.
double whole_draw(XorShift32& rng, const pond_settings::types::Pair& range) {
    // For [2, 4] a draw of 0.9 gives floor(0.9 * 3 + 2) = 4; without the + 1 the top count would
    // hardly ever come up.
    return std::floor(rng.next_f64() * (range[1] + 1 - range[0]) + range[0]);
}

// Kept at least 1 point inside an edge: the far bound first, then 1.
double inside(double v, double size) { return max(min(v, size - 1), 1.0); }

} // namespace

// drop makes room before it adds at the limit, so its push_back stays within this reserved
// storage.
FoodSystem::FoodSystem() { pellets.reserve(kMaxPellets); }

void FoodSystem::drop(const pond_settings::types::KoiFood& settings, double width, double height, double x,
                      double y) {
    using pond_settings::convert::saturating_cast;
    // Even a range that yields 0 or less drops one pellet.
    const std::int64_t count =
        std::max<std::int64_t>(saturating_cast<std::int64_t>(whole_draw(rng, settings.pellets_per_drop)), 1);
    for (std::int64_t k = 0; k < count; ++k) {
        // New pellets go to the back, so the one at the front is the oldest and gives way.
        if (pellets.size() >= kMaxPellets) pellets.erase(pellets.begin());
        const double angle = rng.next_f64() * kTau;
        // The square root spreads pellets evenly over the disc's area instead of crowding its
        // centre: a draw of 0.25 lands at half the radius.
        const double distance = std::sqrt(rng.next_f64()) * settings.scatter_radius;
        const double speed = rng.next_f64() * 5 + 2;
        const double bites = max(whole_draw(rng, settings.bites_per_pellet), 1.0);
        FoodPellet pellet;
        pellet.size = rng.range(settings.pellet_size);
        pellet.lifetime = rng.range(settings.lifetime_seconds);
        pellet.drift_phase = rng.next_f64() * kTau;

        const double c = std::cos(angle);
        const double s = std::sin(angle);
        pellet.position = {inside(x + distance * c, width), inside(y + distance * s, height)};
        pellet.velocity = {speed * c, speed * s};
        pellet.id = next_id++;
        pellet.bites_left = bites;
        pellet.bites = bites;
        pellet.age = 0;
        pellets.push_back(pellet);
    }
}

void FoodSystem::update(const pond_settings::types::KoiFood& settings, double width, double height, double dt) {
    // Share of the velocity kept over this step. The exponential makes two half steps damp as much
    // as one whole, and the floor of 0.01 keeps some damping at any setting.
    const double keep = std::exp(-max(settings.wake.damping, 0.01) * dt);
    const double drift = settings.drift;
    // Runs from the back, so erasing a pellet shifts only those already handled.
    for (std::size_t k = pellets.size(); k-- > 0;) {
        auto& pellet = pellets[k];
        pellet.age += dt;
        if (pellet.age >= pellet.lifetime) {
            pellets.erase(pellets.begin() + static_cast<std::ptrdiff_t>(k));
            continue;
        }
        // The drift direction turns slowly, once in about 27 seconds, starting from the pellet's
        // own phase. The velocity eases toward it, which also wears off pushes.
        const double a = pellet.age * 0.23 + pellet.drift_phase;
        pellet.velocity.x += (std::cos(a) * drift - pellet.velocity.x) * (1 - keep);
        pellet.velocity.y += (std::sin(a) * drift - pellet.velocity.y) * (1 - keep);
        pellet.position.x += pellet.velocity.x * dt;
        pellet.position.y += pellet.velocity.y * dt;
        if (pellet.position.x < 1 || pellet.position.x > width - 1) {
            pellet.velocity.x = -pellet.velocity.x;
            pellet.position.x = inside(pellet.position.x, width);
        }
        if (pellet.position.y < 1 || pellet.position.y > height - 1) {
            pellet.velocity.y = -pellet.velocity.y;
            pellet.position.y = inside(pellet.position.y, height);
        }
    }
}

// Adds a single kick away from the point, not scaled by time. It falls off linearly: at a quarter
// of the radius 75 % of the strength is left. The negated tests turn away NaN too.
void FoodSystem::push(math::Vec2 point, double radius, double strength) {
    if (!(radius > 0) || !(strength > 0)) return;
    for (auto& pellet : pellets) {
        const double dx = pellet.position.x - point.x;
        const double dy = pellet.position.y - point.y;
        const double d = math::length(dx, dy);
        if (!(d < radius)) continue;
        // Right on the point there is no usable direction away from it, so the pellet's own phase
        // supplies one.
        const double direction = d <= 0.001 ? pellet.drift_phase : std::atan2(dy, dx);
        const double push = (1 - d / radius) * strength;
        pellet.velocity.x += std::cos(direction) * push;
        pellet.velocity.y += std::sin(direction) * push;
    }
}

// Drags pellets along the heading given by cos and sin and pushes them out to the side they are
// on. strength acts as an acceleration, so it is scaled by dt. The pellet named by spared is left
// alone.
void FoodSystem::wake(std::optional<std::uint64_t> spared, math::Vec2 point, double cos, double sin, double radius,
                      double strength, double top_speed, double dt) {
    if (!(radius > 0) || !(strength > 0) || !(top_speed > 0)) return;
    for (auto& pellet : pellets) {
        if (spared && pellet.id == *spared) continue;
        const double dx = pellet.position.x - point.x;
        const double dy = pellet.position.y - point.y;
        // Out of reach along one axis is out of reach: no length needed.
        if (std::fabs(dx) > radius || std::fabs(dy) > radius) continue;
        const double d = math::length(dx, dy);
        if (!(d < radius)) continue;
        // The sign of the cross product tells the side. With heading (1, 0) and a pellet at
        // positive dy, the push points along (0.35, 0.65).
        const double side = dy * cos - dx * sin >= 0 ? 1.0 : -1.0;
        const double old = math::length(pellet.velocity.x, pellet.velocity.y);
        const double fall = 1 - d / radius;
        const double a = strength * fall * fall * dt;
        pellet.velocity.x += a * (side * -sin * 0.65 + cos * 0.35);
        pellet.velocity.y += a * (side * cos * 0.65 + sin * 0.35);
        // The wake speeds a pellet up to top_speed at most, but one already faster keeps its old
        // speed as the limit and is not braked to top_speed.
        const double cap = max(old, top_speed);
        const double now = math::length(pellet.velocity.x, pellet.velocity.y);
        if (now > cap) {
            pellet.velocity.x *= cap / now;
            pellet.velocity.y *= cap / now;
        }
    }
}

// The pointer refers into the list, so it must not be kept across drop, update or remove, which
// may shift or erase pellets.
FoodPellet* FoodSystem::find(std::uint64_t id) {
    for (auto& pellet : pellets) {
        if (pellet.id == id) return &pellet;
    }
    return nullptr;
}

const FoodPellet* FoodSystem::find(std::uint64_t id) const {
    for (const auto& pellet : pellets) {
        if (pellet.id == id) return &pellet;
    }
    return nullptr;
}

// An id no longer in the list is ignored.
void FoodSystem::remove(std::uint64_t id) {
    std::erase_if(pellets, [id](const FoodPellet& pellet) { return pellet.id == id; });
}

} // namespace pond_sim::food
