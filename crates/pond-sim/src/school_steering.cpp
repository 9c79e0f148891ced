/*
 * Works out which way one koi wants to swim, along with how far it yields to others and how urgent
 * its turn is. steering_for adds up weighted pulls from its own swimming, its neighbours, koi in
 * its path, edges, rocks and its chase target, lets a flick override most of that, and normalizes
 * the sum. The weights therefore matter only relative to each other, and the result carries no
 * speed. School::update turns the yield into a slower desired speed and hands the urgency on to
 * the motion step and the ball contacts. The koi are read as const, so a call moves none of them.
 */
#include "pond_sim/school_steering.hpp"

#include "pond_sim/motion_tuning.hpp"
#include "school_math.hpp"

#include <cmath>

namespace pond_sim::school_steering {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using koi::SwimState;
using koi::VisitStyle;
using math::Vec2;
using motion_tuning::Leaf;
using motion_tuning::number_at;
using school_math::clamp;
using school_math::max;
using school_math::min;
using school_math::smoothstep;
namespace stops = motion_tuning::stops;

Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 operator*(double s, Vec2 v) { return {s * v.x, s * v.y}; }
Vec2& operator+=(Vec2& a, Vec2 b) { return a = a + b; }
double dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
double norm(Vec2 v) { return math::length(v.x, v.y); }
Vec2 unit(Vec2 v, Vec2 fallback) { return math::normalize(v.x, v.y, fallback.x, fallback.y); }
Vec2 polar(double angle) { return {std::cos(angle), std::sin(angle)}; }

// Fade and Idle do not count. A fading koi steers by its own swimming at once, while its speed
// still blends with fade_speed.
bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

bool at_food(const koi::Koi& koi) { return koi.chase_kind == ChaseKind::Food && chase_holds(koi.chase_phase); }

// How close two koi swim in depth: 1 at the same depth, 0 from the
// threshold apart on.
double depth_closeness(const koi::Koi& a, const koi::Koi& b, double threshold) {
    return smoothstep(clamp(1 - std::fabs(a.depth - b.depth) / max(threshold, 0.001), 0, 1));
}

// The push of the pond box's edges on a point, per axis: growing from 0 at
// `margin` inside an edge to 1 at the edge.
double box_edge(double p, double size, double margin) {
    // With a margin of 20, a point 5 units inside the low edge gets (20 - 5) / 20 = 0.75. Past the
    // edge the push grows beyond 1, which drives a stray point back harder. The margin must be
    // above 0, which the caller checks.
    double e = 0;
    if (p < margin) e += (margin - p) / margin;
    if (p > size - margin) e -= (p - (size - margin)) / margin;
    return e;
}

// The push of one rock on a point within `reach` of its centre.
Vec2 rock_push(Vec2 point, const surface::Circle& rock, double reach, double floor) {
    const Vec2 away{point.x - rock.x, point.y - rock.y};
    const double distance = norm(away);
    // Written as a negated test so that a NaN distance also gives no push. The lower bound keeps
    // the division below away from 0.
    if (!(distance > 0.001 && distance < reach)) return {};
    // The caller passes 0.6 body lengths as both the extra reach and the floor, so the push is 1
    // at the rock's rim and larger inside it.
    return ((reach - distance) / floor) * Vec2{away.x / distance, away.y / distance};
}

} // namespace

// Both i and n must lie within the span, since koi are indexed up to n. The edge_scale weakens the
// pond edges but not the rocks; School::update passes 0.25 for a koi striking the ball, so the
// edges hold it back less.
SteeringOutput steering_for(std::span<const koi::Koi> koi, std::size_t i, std::size_t n,
                            const pond_settings::types::Koi& settings, double width, double height,
                            double target_heading, double edge_scale, const area::Area& area) {
    const koi::Koi& self = koi[i];
    const auto& collision = settings.collision;
    const Vec2 forward = polar(self.heading);
    // Forward turned by a quarter circle. The sign of an offset along it tells on which side
    // another koi lies.
    const Vec2 normal{-forward.y, forward.x};
    const Vec2 here = self.position;

    // 1. A koi that has fully switched to a chase ignores its own swimming
    // and its cohesion and alignment.
    const double cw = chase_holds(self.chase_phase) ? smoothstep(self.chase_blend) : 0.0;

    // 2. Own swimming.
    const double wave = 0.65 * std::sin(0.47 * self.wander_phase + self.wander_seed) +
                        0.35 * std::sin(1.73 * self.wander_seed + 0.19 * self.wander_phase);
    Vec2 own;
    switch (self.swim_state) {
    case SwimState::Hover:
        own = 1.5 * forward;
        break;
    case SwimState::Pivot:
        // About three times the weight of the other states, so the neighbours and edges bend a
        // pivot less.
        own = 4.7 * polar(self.desired_heading);
        break;
    case SwimState::Glide:
    case SwimState::Coast:
    case SwimState::Burst:
        own = 1.5 * polar(self.wander_heading +
                          number_at(self.tuning, Leaf::SwimmingWanderAngle, stops::steering) * wave);
        break;
    }
    Vec2 sum = (1 - cw) * own;
    double urgency = 0;
    double yield = 0;

    // 3. Neighbours.
    const double neighbour_radius = number_at(self.tuning, Leaf::SchoolingNeighbourRadius, stops::steering);
    const double separation_radius = number_at(self.tuning, Leaf::SchoolingSeparationRadius, stops::steering);
    const bool self_at_food = at_food(self);
    std::size_t neighbours = 0;
    Vec2 position_sum;
    Vec2 alignment_sum;
    Vec2 separation_sum;
    for (std::size_t j = 0; j < n; ++j) {
        if (j == i) continue;
        const koi::Koi& other = koi[j];
        const Vec2 offset = other.position - here;
        const double distance = std::sqrt(offset.x * offset.x + offset.y * offset.y);
        // Koi on the same spot are skipped, because the offset is divided by this distance below.
        if (!(distance > 0.001 && distance < neighbour_radius)) continue;
        // Depth plays no part in cohesion and alignment: a koi far above or below still counts
        // here. Only the separation is weighted by depth.
        ++neighbours;
        position_sum += other.position;
        alignment_sum += unit(other.velocity, {1, 0});
        if (!(distance < separation_radius)) continue;
        const double closeness = collision.enabled ? depth_closeness(self, other, collision.depth_threshold) : 1.0;
        // At food, bigger koi shove smaller ones aside.
        const double shove =
            self_at_food && at_food(other) ? clamp(other.length / max(self.length, 0.001), 0.5, 1.5) : 1.0;
        // Grows linearly as koi get closer: with a separation radius of 40, a koi 10 units away at
        // the same depth weighs 0.75. The shove can halve that or raise it by half.
        const double weight = closeness * (separation_radius - distance) / separation_radius * shove;
        separation_sum += weight * unit(here - other.position, {1, 0});
        const double ahead = dot(offset, forward) / distance;
        // Only koi in front cause yielding, and the strongest one decides. Adding them up would
        // bring a koi in a dense group nearly to a halt.
        if (ahead > 0) yield = max(yield, min(ahead * weight, 1.0));
    }

    // 4. Avoidance of koi in the path, at a similar depth.
    const double look_ahead = collision.avoid_look_ahead * self.length;
    // The check on look_ahead also protects the division by it in the nearness.
    if (collision.enabled && look_ahead > 0 && collision.avoid_strength > 0) {
        Vec2 avoid;
        for (std::size_t j = 0; j < n; ++j) {
            if (j == i) continue;
            const koi::Koi& other = koi[j];
            // The cheap geometric tests first; the order of the tests does
            // not change which koi count.
            const Vec2 d = other.position - here;
            const double ahead = dot(d, forward);
            if (!(ahead > 0 && ahead <= look_ahead + 0.4 * other.length)) continue;
            const double side = dot(d, normal);
            // Half the width of the corridor ahead. For two koi of width 8 and a body radius of
            // 0.5 it is 16 * 0.5 * 1.15 + 8 = 17.2 units to either side.
            const double clearance = (other.width + self.width) * collision.body_radius * 1.15 + self.width;
            if (std::fabs(side) >= clearance) continue;
            const double v = depth_closeness(self, other, collision.depth_threshold);
            if (!(v > 0)) continue;
            const double nearness = 1 - min(max(ahead - 0.4 * other.length, 0.0) / look_ahead, 1.0);
            // A koi gives way more to bigger koi.
            const double a = max((self.length / 30) * (self.length / 30), 0.05);
            const double b = max((other.length / 30) * (other.length / 30), 0.05);
            // Squared lengths make size count more. Equal koi give 1; a koi of length 30 facing
            // one of 60 has a = 1 and b = 4 and gets 1.6, while the bigger one gets 0.4.
            const double size = clamp(2 * b / (a + b), 0.4, 1.6);
            const double strength = v * nearness * collision.avoid_strength * (1 - std::fabs(side) / clearance) * size;
            // Steers away from the side the other koi is on. One that is dead ahead counts as
            // being on the negative side, so two koi meeting head-on both turn toward their own
            // normal. Those normals are opposite, so they part instead of turning the same way.
            avoid += side <= 0.05 ? strength * normal : -strength * normal;
        }
        // Limits the total, so a crowd in the path cannot drown out the other pulls. The yield
        // from avoidance stays at 0.7 or less for the same sum.
        const double most = 1.5 * collision.avoid_strength;
        const double length = norm(avoid);
        if (length > most) avoid = (most / length) * avoid;
        yield = max(yield, 0.7 * min(norm(avoid) / max(collision.avoid_strength, 0.001), 1.0));
        sum += avoid;
    }

    // 5. Schooling.
    if (neighbours > 0) {
        const double count = static_cast<double>(neighbours);
        const Vec2 mean{position_sum.x / count, position_sum.y / count};
        const Vec2 cohesion = unit(mean - here, forward);
        const Vec2 alignment = unit(alignment_sum, forward);
        // Separation lacks the (1 - cw) factor on purpose of the sum: a koi deep in a chase leaves
        // the school but still keeps its distance from others.
        sum += (1 - cw) * number_at(self.tuning, Leaf::SchoolingCohesion, stops::steering) * cohesion +
               (1 - cw) * number_at(self.tuning, Leaf::SchoolingAlignment, stops::steering) * alignment +
               number_at(self.tuning, Leaf::SchoolingSeparation, stops::steering) * separation_sum;
    }

    // 6. Edges, and 7. rocks, both from a probe point ahead of the head.
    const double margin = number_at(self.tuning, Leaf::SchoolingEdgeMargin, stops::steering) * self.length;
    // A margin of 0 would be divided by in box_edge. The rocks sit inside this check too, so
    // without a margin they do not push either.
    if (margin > 0) {
        const double edge_force = number_at(self.tuning, Leaf::SchoolingEdgeForce, stops::steering);
        const double edge_look_ahead = number_at(self.tuning, Leaf::SchoolingEdgeLookAhead, stops::steering);
        const Vec2 probe = here + (edge_look_ahead * self.length) * forward;
        // A single rectangle is handled as a plain box of the pond's width and height; other
        // shapes ask the area for the push.
        const Vec2 edge = area.rects.size() == 1
                              ? Vec2{box_edge(probe.x, width, margin), box_edge(probe.y, height, margin)}
                              : area.edge_force(probe.x, probe.y, margin);
        sum += (edge_scale * edge_force) * edge;
        urgency += edge_scale * edge_force * norm(edge);

        Vec2 probe_push;
        Vec2 head_push;
        const double floor = max(0.6 * self.length, 0.001);
        for (const auto& rock : area.rocks) {
            const double reach = rock.radius + 0.6 * self.length;
            probe_push += rock_push(probe, rock, reach, floor);
            head_push += rock_push(here, rock, reach, floor);
        }
        // The probe makes the koi turn early, and the head still pushes it off once the probe has
        // passed beyond the rock.
        const Vec2 rocks = probe_push + head_push;
        sum += edge_force * rocks;
        urgency += edge_force * norm(rocks);
    }

    // 8. Chase pull.
    if (cw > 0) {
        const Vec2 to_target = self.chase_target - here;
        const double distance = norm(to_target);
        const Vec2 dir = unit(to_target, forward);
        const double arrive = number_at(self.tuning, Leaf::CallArriveRadius, stops::steering) * self.arrive_spread *
                              self.arrive_scale * self.length;
        if (self.chase_phase == ChasePhase::Turn) {
            sum += (4.7 * cw) * dir;
            urgency += 4.7 * cw;
        } else if (self.chase_phase == ChasePhase::Approach) {
            const double pull = number_at(self.tuning, Leaf::CallChasePull, stops::steering);
            Vec2 aim = forward;
            // An overshooting koi that has passed its target carries on.
            if (!(self.overshooting && dot(to_target, forward) < 0)) {
                const Vec2 aim_point = self.chase_target + self.aim_offset - here;
                // Curves and weaving fade out as the koi nears the arrive distance.
                const double ramp = clamp((distance - arrive) / max(4 * arrive, 0.001), 0, 1);
                const double wander_angle = number_at(self.tuning, Leaf::SwimmingWanderAngle, stops::steering);
                const double angle =
                    std::atan2(aim_point.y, aim_point.x) + ramp * (wave * wander_angle * self.weave + self.curve_angle);
                aim = polar(angle);
            }
            sum += (pull * cw) * aim;
            urgency += cw * pull;
        } else {
            const double s = smoothstep(distance / max(2 * arrive, 0.001));
            switch (self.arrive_mode) {
            case VisitStyle::Aside:
                // Settle: head for the target, then turn to the look point.
                sum += (1.6 * s * cw) * dir + (1.6 * (1 - s) * cw) * unit(self.look_point - here, forward);
                urgency += s * cw;
                break;
            case VisitStyle::Escort:
                // Trail: head for the target, then run along with it.
                sum += (1.8 * s * cw) * dir + (1.5 * (1 - s) * cw) * polar(target_heading);
                urgency += s * cw;
                break;
            case VisitStyle::Plain:
            case VisitStyle::Strike: {
                // Orbit: circle on the ring, or close in to nibble.
                const double orbit_strength = number_at(self.tuning, Leaf::CallOrbitStrength, stops::steering);
                const double ring = arrive * self.orbit_ring;
                // Negative inside the ring, which pushes the koi outward: on a ring of 20, a
                // distance of 10 gives -0.5 and a distance of 40 gives 1.
                const double e = clamp((distance - ring) / max(ring, 0.001), -1, 1);
                // The 1.4 is more than the ring's strongest outward push of 1.2, so a feeding or
                // nibbling koi is drawn in right up to the target.
                const double close_in = self.chase_kind == ChaseKind::Food || self.nibble_timer <= 0.25 ? 1.4 : 0.0;
                sum += (orbit_strength * self.orbit_pull * 0.6 * cw * self.orbit_spin) * Vec2{-dir.y, dir.x} +
                       ((1.2 * e + close_in) * cw) * dir;
                urgency += cw * orbit_strength;
                break;
            }
            }
        }
    }

    // 9. A flick dominates at its start and fades out with its timer.
    if (self.flick_timer > 0) {
        const double f = smoothstep(self.flick_timer / max(self.flick_seconds, 0.001));
        // At full strength a fifth of the other pulls remains beside 3.2 of the flick heading.
        // This has to follow all the other terms, or those added later would escape the damping.
        sum = (1 - 0.8 * f) * sum + (3.2 * f) * polar(self.flick_heading);
        urgency += 3 * f;
    }

    return {unit(sum, forward), static_cast<float>(yield), static_cast<float>(urgency)};
}

} // namespace pond_sim::school_steering
