/*
 * Pushes overlapping koi apart and decides what a koi does when a heavier one keeps it from its
 * food. resolve_contacts measures the pairs first, adds up a push for each koi, and moves the
 * bodies in a second pass, which also hands its blocked flags to update_blocked. There
 * blocked_time builds up until the koi tries another angle and later, by chance, starts a slip
 * through slip_timer. update_slip runs that slip down and ends it once there is room at the food.
 * The two halves meet in slip_timer, blocked_time and re_angled on the koi.
 */
#include "pond_sim/school_contacts.hpp"

#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school_calls.hpp"
#include "school_math.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::school_contacts {

namespace {

using koi::ChasePhase;
using school_math::clamp;
using school_math::max;
using school_math::min;

// Where along the spine a koi touches others, and the radius of each
// circle as a share of width × `bodyRadius`.
constexpr std::size_t kCirclePoints[3] = {0, 3, 6};
// With width 10 and a body radius of 0.5 the three circles measure 5, 4.75 and 4.25.
constexpr double kCircleScale[3] = {1.0, 0.95, 0.85};

// Weight grows with the square of length: 30 gives 1 and 15 gives 0.25. The floor of 0.05 takes
// over below a length of about 6.7 and keeps the sum of two weights, used as a divisor, above
// zero.
double weight_of(double length) { return max((length / 30) * (length / 30), 0.05); }

// slip_elapsed is left alone here because update_blocked zeroes it when it starts the next slip.
void end_slip(koi::Koi& koi) {
    koi.slip_timer = 0;
    koi.blocked_time = 0;
    koi.re_angled = false;
}

// The deepest overlap of two koi's circles: depth, midpoint, the direction
// from j's circle to i's, and the sum of the two radii.
struct Contact {
    // Stays 0 when no circles overlap. reach is then 0 as well, so callers must test depth before
    // dividing by reach.
    double depth = 0;
    math::Vec2 point;
    math::Vec2 normal;
    double reach = 0;
};

// Tries the nine circle pairs and keeps the deepest. Radii of 5 and 4 with centres 7 apart overlap
// by 2.
Contact deepest_overlap(const koi::Koi& a, const koi::Koi& b, double body_radius) {
    Contact contact;
    for (std::size_t p = 0; p < 3; ++p) {
        const math::Vec2 ca = a.spine[kCirclePoints[p]];
        const double ra = kCircleScale[p] * a.width * body_radius;
        for (std::size_t q = 0; q < 3; ++q) {
            const math::Vec2 cb = b.spine[kCirclePoints[q]];
            const double rb = kCircleScale[q] * b.width * body_radius;
            const double dx = ca.x - cb.x;
            const double dy = ca.y - cb.y;
            const double distance = math::length(dx, dy);
            const double overlap = ra + rb - distance;
            // The strict test keeps the first of equal overlaps, and its negated form also skips a
            // distance that is not a number.
            if (!(overlap > contact.depth)) continue;
            contact.depth = overlap;
            contact.point = {(ca.x + cb.x) / 2, (ca.y + cb.y) / 2};
            // Circles on top of each other part across koi i's heading.
            contact.normal = distance < 0.001 ? math::Vec2{-std::sin(a.heading), std::cos(a.heading)}
                                              : math::Vec2{dx / distance, dy / distance};
            contact.reach = ra + rb;
        }
    }
    return contact;
}

} // namespace

ContactResult resolve_contacts(std::vector<koi::Koi>& koi, std::size_t count,
                               const pond_settings::types::Settings& settings, ripple_system::RippleSystem& ripples,
                               double dt) {
    ContactResult result;
    // The result holds fixed arrays of kKoiCapacity entries, so the count is cut to that as well
    // as to the koi present.
    const std::size_t n = std::min({count, koi.size(), school_core::kKoiCapacity});
    for (std::size_t i = 0; i < n; ++i) {
        auto& fish = koi[i];
        // These timers run down before the collision switch is looked at, so they still expire
        // while collisions are off.
        fish.startle_cooldown = max(fish.startle_cooldown - dt, 0.0);
        fish.bump_ripple_cooldown = max(fish.bump_ripple_cooldown - dt, 0.0);
        fish.flick_timer = max(fish.flick_timer - dt, 0.0);
        result.contact_weight[i] = static_cast<float>(weight_of(fish.length));
    }
    const auto& koi_settings = settings.koi;
    const auto& collision = koi_settings.collision;
    if (!collision.enabled) return result;

    // The floor keeps the depth comparison below from dividing by zero.
    const double threshold = max(collision.depth_threshold, 0.001);
    const double body_radius = collision.body_radius;
    std::array<bool, school_core::kKoiCapacity> tiny{};
    // Tiny koi take no part in the pair loop but keep their index, and still pass through
    // update_blocked as unblocked.
    for (std::size_t i = 0; i < n; ++i) tiny[i] = koi::is_tiny(i, koi_settings.tiny_every);
    for (std::size_t i = 0; i < n; ++i) {
        if (tiny[i]) continue;
        for (std::size_t j = i + 1; j < n; ++j) {
            if (tiny[j]) continue;
            auto& a = koi[i];
            auto& b = koi[j];
            // Closeness in depth: 0.30 and 0.35 with a threshold of 0.1 give 0.5. Koi a full
            // threshold or more apart pass over each other untouched.
            const double near = 1 - std::fabs(a.depth - b.depth) / threshold;
            const double o = school_math::smoothstep(clamp(near, 0, 1));
            if (!(o > 0)) continue;
            // A cheap test per axis, half of both lengths plus both radii, spares distant pairs
            // the nine circle checks.
            const double reach =
                (a.length + b.length) / 2 + a.width * body_radius + b.width * body_radius;
            if (std::fabs(a.position.x - b.position.x) > reach || std::fabs(a.position.y - b.position.y) > reach) {
                continue;
            }
            const Contact contact = deepest_overlap(a, b, body_radius);
            const double w = contact.depth;
            if (!(w > 0)) continue;

            const double g = min(collision.contact_strength * w * o, collision.max_correction);
            const double wi = result.contact_weight[i];
            const double wj = result.contact_weight[j];
            // The lighter koi yields more, and the shares add up to g. With weights 1 and 3 and g
            // of 4, the light one moves 3 and the heavy one 1.
            const double share_i = g * wj / (wi + wj);
            const double share_j = g * wi / (wi + wj);
            result.correction[i].x += static_cast<float>(contact.normal.x * share_i);
            result.correction[i].y += static_cast<float>(contact.normal.y * share_i);
            result.correction[j].x -= static_cast<float>(contact.normal.x * share_j);
            result.correction[j].y -= static_cast<float>(contact.normal.y * share_j);
            // Blocked needs a clearly heavier neighbour: 1.1 times the weight is about 5% more
            // length. One pair can therefore not block both of its koi.
            if (wj > 1.1 * wi) result.blocked[i] = 1;
            if (wi > 1.1 * wj) result.blocked[j] = 1;

            if (w > o * contact.reach * 0.2) {
                startle(a, contact.normal, collision.jostle);
                // The normal points from b to a, so it is turned round to send b the other way.
                startle(b, {-contact.normal.x, -contact.normal.y}, collision.jostle);
                // The shallower koi must be near the surface and both cooldowns must be over.
                // Setting both cooldowns stops either koi from rippling again with a third one in
                // the same pass.
                if (collision.bump_ripple > 0 && min(a.depth, b.depth) <= koi_settings.feeding.eligible_depth &&
                    a.bump_ripple_cooldown <= 0 && b.bump_ripple_cooldown <= 0) {
                    a.bump_ripple_cooldown = collision.bump_ripple_seconds;
                    b.bump_ripple_cooldown = collision.bump_ripple_seconds;
                    // An overlap of 3 with a reach of 10 gives 0.9 times bump_ripple.
                    const double strength = clamp(w / contact.reach + 0.6, 0.6, 1.6) * collision.bump_ripple;
                    ripples.emit(settings.ripples, ripple_system::RippleKind::Touch, false, contact.point.x,
                                 contact.point.y, strength);
                }
            }
        }
    }

    // Bodies move only after the pairs have been measured, so no pair sees a neighbour that was
    // already pushed.
    for (std::size_t i = 0; i < n; ++i) {
        auto& fish = koi[i];
        auto& c = result.correction[i];
        double cx = c.x;
        double cy = c.y;
        const double length = math::length(cx, cy);
        // Several neighbours can add up to more than one pair's limit. A sum of (6, 8) with a
        // limit of 5 becomes (3, 4), and is written back so that the result reports the shortened
        // push.
        if (length > collision.max_correction) {
            cx *= collision.max_correction / length;
            cy *= collision.max_correction / length;
            c = {static_cast<float>(cx), static_cast<float>(cy)};
        }
        // A push that is not finite would spoil the position for good, so it is not applied.
        if ((cx != 0 || cy != 0) && std::isfinite(cx) && std::isfinite(cy)) {
            fish.position.x += cx;
            fish.position.y += cy;
            // The spine shifts by the same amount as the position, which keeps the body's shape.
            for (auto& point : fish.spine) {
                point.x += cx;
                point.y += cy;
            }
        }
        // Runs for unblocked koi too, since that is how their patience recovers.
        update_blocked(fish, result.blocked[i] != 0, settings, dt);
    }
    return result;
}

void startle(koi::Koi& koi, math::Vec2 normal, double jostle) {
    if (koi.startle_cooldown > 0 || koi.flick_timer > 0) return;
    // Jostle and temperament of 0.5 each give a chance of 0.2. Without a hit neither cooldown nor
    // motion changes, so the next contact may try again.
    if (!(koi.rng.next_f64() < jostle * koi.temperament * 0.8)) return;
    koi.startle_cooldown = 2.5 + 2.5 * koi.rng.next_f64();
    const double flick = 0.45 + 0.45 * koi.rng.next_f64();
    koi.flick_seconds = flick;
    koi.flick_timer = flick;
    // Away from the other koi, give or take 0.5 radians.
    koi.flick_heading = school_math::wrap(std::atan2(normal.y, normal.x) + (koi.rng.next_f64() - 0.5));
    koi.turn_rate += 2.4 * koi.rng.next_f64() - 1.2;
    koi.speed = max(koi.speed, 0.8 * koi.cruise_speed);
}

void update_blocked(koi::Koi& koi, bool blocked, const pond_settings::types::Settings& settings, double dt) {
    // During a slip update_slip is in charge, and patience stands still.
    if (koi.slip_timer > 0) return;
    const bool at_food = school_calls::busy_with_food(koi);
    const bool pressing = koi.chase_phase == ChasePhase::Approach || koi.chase_phase == ChasePhase::Arrive;
    if (!at_food || !(pressing && blocked)) {
        // Easing off: the koi's patience comes back.
        koi.blocked_time = max(koi.blocked_time - 1.5 * dt, 0.0);
        // A koi that merely finds a gap while still at food keeps re_angled, so being blocked
        // again soon does not make it swap sides twice.
        if (!at_food || koi.chase_phase == ChasePhase::Turn) koi.re_angled = false;
        return;
    }

    koi.blocked_time += dt;
    if (koi.blocked_time > 0.7 && !koi.re_angled) {
        // Another angle: circle the other way, and aim from another side.
        koi.re_angled = true;
        koi.orbit_spin = -koi.orbit_spin;
        // The spin is reversed first, so the aim turns in the new direction.
        const double turn = koi.rng.range(1.2, 2.2) * koi.orbit_spin;
        const double c = std::cos(turn);
        const double s = std::sin(turn);
        const math::Vec2 aim = koi.aim_offset;
        // A plain rotation, which keeps the distance of the aim: (1, 0) becomes (c, s).
        koi.aim_offset = {aim.x * c - aim.y * s, aim.x * s + aim.y * c};
        koi.orbit_ring = max(koi.orbit_ring, 0.9);
        return;
    }
    if (koi.blocked_time < 1.7) return;
    const double jostle = settings.koi.collision.jostle;
    // A failed draw sets the clock back to 0.7, not to zero, and leaves re_angled set, so the koi
    // waits without changing its angle again.
    if (koi.rng.next_f64() < jostle * koi.temperament * 0.8) {
        koi.slip_timer = koi.rng.range(1.6, 3.2);
        koi.slip_elapsed = 0;
        koi.blocked_time = 0;
    } else {
        koi.blocked_time = 0.7;  // tries again in one second
    }
}

// The caller must pass an i within koi, since it is used unchecked.
void update_slip(std::vector<koi::Koi>& koi, std::size_t i, std::size_t count,
                 const pond_settings::types::Settings& settings, double dt) {
    auto& fish = koi[i];
    if (!(fish.slip_timer > 0)) return;
    fish.slip_timer -= dt;
    fish.slip_elapsed += dt;
    const auto& collision = settings.koi.collision;
    if (!school_calls::busy_with_food(fish) || !collision.enabled) {
        end_slip(fish);
        return;
    }
    // For its first 0.8 seconds a slip goes on whether or not there is room.
    if (fish.slip_elapsed >= 0.8) {
        const double arrive_radius = motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::CallArriveRadius,
                                                              motion_tuning::stops::call);
        // Length 30 with the three factors at 1 gives a room of 60, measured around the food and
        // not around the koi itself.
        const double room = fish.length * (1 + arrive_radius * fish.arrive_spread * fish.arrive_scale);
        const double crowd_depth = collision.eat_depth + collision.depth_threshold;
        bool crowded = false;
        for (std::size_t j = 0; j < count && j < koi.size() && !crowded; ++j) {
            if (j == i) continue;
            const auto& other = koi[j];
            // Koi that are slipping themselves, or swim deeper than the eating crowd, take up no
            // room.
            if (other.slip_timer > 0 || !(other.depth <= crowd_depth)) continue;
            const double d =
                math::length(other.position.x - fish.chase_target.x, other.position.y - fish.chase_target.y);
            crowded = d < room;
        }
        if (!crowded) {
            end_slip(fish);
            return;
        }
    }
    if (fish.slip_timer <= 0) {
        // Ran out without finding room: back to pressing afresh.
        fish.blocked_time = 0;
        fish.re_angled = false;
    }
}

} // namespace pond_sim::school_contacts
