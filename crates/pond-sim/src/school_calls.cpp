// Calls and chases: the user's call, the scheduling of the answers, the
// scatter, and the per-step chase update that carries a koi through its
// chase phases.

#include "pond_sim/school_calls.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/school_behavior.hpp"
#include "pond_sim/school_chase.hpp"
#include "school_math.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

namespace pond_sim {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using koi::VisitStyle;
using motion_tuning::Leaf;
using school_math::clamp;
using school_math::max;
namespace stops = motion_tuning::stops;

double lerp(const std::array<double, 2>& range, double u) { return range[0] + u * (range[1] - range[0]); }

koi::Koi& koi_at(std::vector<koi::Koi>& koi, std::size_t i) {
    if (i >= koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    return koi[i];
}

} // namespace

namespace school_calls {

bool busy_with_food(const koi::Koi& koi) {
    return koi.chase_kind == ChaseKind::Food &&
           (koi.chase_phase == ChasePhase::Turn || koi.chase_phase == ChasePhase::Approach ||
            koi.chase_phase == ChasePhase::Arrive);
}

void schedule_call(school_core::SchoolCore& core, bool in_greeting, double x, double y) {
    core.call_count += 1;
    const auto n = static_cast<std::int64_t>(core.call_count);
    core.call_point = {x, y};
    core.since_call = 0;
    core.last_call_point = {x, y};
    core.call_active = true;

    for (std::size_t i = 0; i < core.koi_count; ++i) {
        auto& fish = core.koi[i];
        if (busy_with_food(fish)) continue;
        if (in_greeting) {
            fish.call_pending = true;
            fish.call_id = n;
            fish.call_point = {x, y};
            fish.call_delay = 0.05 + 0.45 * core.rng.next_f64();
            continue;
        }

        auto leaf = [&](Leaf which) { return motion_tuning::number_at(fish.tuning, which, stops::call_response); };
        const double distance = math::length(fish.position.x - x, fish.position.y - y);
        const double reach = max(leaf(Leaf::CallDistanceAtMaximumDelay), 0.001);
        // Zero to the power zero is 1: an exponent of 0 gives every koi the
        // far chance, also at the call point.
        const double r = std::pow(clamp(distance / reach, 0, 1), leaf(Leaf::CallDistanceExponent));
        const double near_chance = leaf(Leaf::CallResponseChance);
        const double far_chance = leaf(Leaf::CallFarResponseChance);
        const double t = fish.temperament;
        const double chance = (0.8 + 0.2 * t) * (near_chance + (far_chance - near_chance) * r);
        if (!(fish.rng.next_f64() < chance)) {
            // An answer still pending from an earlier call is dropped.
            fish.call_pending = false;
            continue;
        }
        fish.call_id = n;
        fish.call_point = {x, y};
        fish.call_delay = core.rng.next_f64() * leaf(Leaf::CallRandomJitterSeconds) +
                          leaf(Leaf::CallMinimumDelaySeconds) + leaf(Leaf::CallMaximumDistanceDelaySeconds) * r +
                          leaf(Leaf::CallTemperamentDelaySeconds) * (1 - t);
        fish.call_pending = true;
    }
}

} // namespace school_calls

namespace school {

namespace {

// Answers a fresh call, or a call noticed on the way: a chase of the point
// with new draws that replaces whatever chase the koi had.
void chase_call(koi::Koi& fish, const pond_settings::types::Koi& settings, math::Vec2 point) {
    const auto profile = school_chase::CallProfile::from_tuning(fish);
    school_chase::begin_chase(fish, profile, settings, point.x, point.y);
    fish.chase_kind = ChaseKind::Call;
    fish.chased_pellet = -1;
}

} // namespace

void School::call_to(double x, double y) {
    const bool greeting_running = greeting.active;
    if (greeting_running) cancel_greeting();
    school_calls::schedule_call(core, greeting_running, x, y);
    tiny_fish.flee_from(x, y);
    // A click also reaches the visitors: the ball is flicked away from it and
    // the goose startled; the koi then sense them as they are now.
    if (visitors.ball_live() || visitors.goose_live()) {
        if (visitors.ball) visitors.ball->flick_from(x, y);
        if (visitors.goose) visitors.goose->disturb(x, y);
        visitors.collect_senses();
        sync_ball_sense();
    }
    ripples.emit(core.settings.ripples, ripple_system::RippleKind::Touch, false, x, y, 1);
}

void School::scatter() {
    cancel_greeting();
    auto& c = core;
    for (std::size_t i = 0; i < c.koi_count; ++i) {
        auto& fish = c.koi[i];
        fish.call_pending = false;
        fish.chase_phase = ChasePhase::Idle;
        fish.chase_kind = ChaseKind::Call;
        fish.chased_pellet = -1;
        fish.chase_blend = 0;
        const double turned = school_math::wrap(fish.heading + 2.7 * c.rng.next_f64() - 1.35);
        fish.steering_heading = turned;
        fish.wander_heading = turned;
        fish.speed = fish.burst_speed;
        fish.turn_rate += 4 * c.rng.next_f64() - 2;
        school_behavior::enter_state(fish, koi::SwimState::Burst);
    }
    // No koi notices the last call any more.
    c.since_call = std::numeric_limits<double>::infinity();
}

void School::leave_chase(std::size_t i) {
    auto& fish = koi_at(core.koi, i);
    const auto& target = life[i].target;
    school_chase::leave_chase(fish, {target.velocity, target.heading, target.kind});
}

ChasedPellet School::find_chased_pellet(std::size_t i) const {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    const std::int64_t id = core.koi[i].chased_pellet;
    if (id < 0) return {false, id};
    for (const auto& pellet : food.pellets) {
        if (pellet.id == static_cast<std::uint64_t>(id)) return {true, id};
    }
    return {false, id};
}

void School::update_chase(std::size_t i, double dt) {
    auto& c = core;
    auto& fish = koi_at(c.koi, i);
    const auto& settings = c.settings.koi;
    auto number = [&](Leaf leaf) { return motion_tuning::number_at(fish.tuning, leaf, stops::call); };

    // 1. The leaves of this step.
    const double lifetime = number(Leaf::CallTargetLifetimeSeconds);
    const double notice_radius = number(Leaf::CallNoticeRadius);
    const auto nibble = motion_tuning::pair_at(fish.tuning, Leaf::CallNibbleSeconds, "nibbleSeconds", "nibbleSeconds");

    // 2. A pending answer comes due: it replaces whatever chase the koi had.
    if (fish.call_pending) {
        fish.call_delay -= dt;
        if (fish.call_delay <= 0) {
            fish.call_pending = false;
            chase_call(fish, settings, fish.call_point);
            fish.answered_call = fish.call_id;
        }
    } else if (fish.chase_phase == ChasePhase::Idle || life[i].activity == life_activities::Activity::FollowGoose) {
        // 3. A koi near a fresh call it has not chased joins at a rate of
        // 1.5 per second.
        const auto latest = static_cast<std::int64_t>(c.call_count);
        const double distance = math::length(c.call_point.x - fish.position.x, c.call_point.y - fish.position.y);
        if (fish.answered_call != latest && lifetime > c.since_call && distance < notice_radius * fish.length) {
            if (fish.rng.next_f64() < school_math::approach_share(1.5, dt)) {
                chase_call(fish, settings, c.call_point);
                fish.answered_call = latest;
            }
        }
    }

    // 4. The chase's clocks.
    if (fish.chase_phase == ChasePhase::Idle) return;
    fish.chase_elapsed += dt;
    fish.phase_elapsed += dt;

    // 5. Fading out.
    if (fish.chase_phase == ChasePhase::Fade) {
        fish.chase_blend = max(fish.chase_blend - dt / max(fish.fade_seconds, 0.001), 0.0);
        if (fish.chase_blend <= 0) fish.chase_phase = ChasePhase::Idle;
        return;
    }

    // 6. The full switch to the chase takes 0.25 s.
    fish.chase_blend = school_math::min(fish.chase_blend + 4 * dt, 1.0);

    // 7. The target, by chase kind.
    switch (fish.chase_kind) {
    case ChaseKind::Call:
        break;  // the target stays where the chase began
    case ChaseKind::Food: {
        // A full koi loses interest; a pellet that is gone is replaced by
        // another in reach, or the chase ends.
        if (life[i].appetite < 0.05) {
            fish.excitement_hold = 0;
            leave_chase(i);
            return;
        }
        if (!find_chased_pellet(i).found) {
            retarget(i, false, 0);
            if (!school_calls::busy_with_food(fish) || !find_chased_pellet(i).found) return;
        }
        const auto* pellet = food.find(static_cast<std::uint64_t>(fish.chased_pellet));
        if (pellet == nullptr) pond_settings::stop("pellet found");
        fish.chase_target = pellet->position;  // pellets drift
        if (fish.chase_phase != ChasePhase::Turn && try_eat(i, pellet->id)) return;
        break;
    }
    case ChaseKind::Visit:
        if (!follow_visit(i)) return;  // the target is gone: the koi left
        break;
    }

    // 8. The phases.
    const double dx = fish.chase_target.x - fish.position.x;
    const double dy = fish.chase_target.y - fish.position.y;
    const double d = math::length(dx, dy);
    const double arrive = number(Leaf::CallArriveRadius) * fish.arrive_spread * fish.arrive_scale * fish.length;
    const double facing = dx * std::cos(fish.heading) + dy * std::sin(fish.heading);
    switch (fish.chase_phase) {
    case ChasePhase::Turn: {
        const double off = school_math::wrap(std::atan2(dy, dx) - fish.heading);
        if (std::fabs(off) < 0.45 || d < arrive || fish.phase_elapsed > 1.2) {
            fish.chase_phase = ChasePhase::Approach;
            fish.phase_elapsed = 0;
        }
        break;
    }
    case ChasePhase::Approach: {
        if (fish.chase_kind == ChaseKind::Visit && fish.arrive_mode == VisitStyle::Strike) {
            update_bump(i, dx, dy, d);  // the strike at the ball is the whole step
            break;
        }
        if (fish.overshooting) {
            // No arrival until the koi has carried far enough past.
            if (facing < 0 && d > fish.overshoot_distance) fish.overshooting = false;
        } else {
            const bool escort = fish.chase_kind == ChaseKind::Visit && fish.arrive_mode == VisitStyle::Escort;
            const double reach = (escort ? 2.5 : 1.0) * arrive;
            const double to_aim = math::length(dx + fish.aim_offset.x, dy + fish.aim_offset.y);
            if (d < reach || to_aim < 0.35 * fish.length) {
                school_chase::start_investigating(fish, dx, dy);
                break;
            }
        }
        if (fish.chase_elapsed > fish.patience) {
            if (fish.chase_kind == ChaseKind::Food) {
                retarget(i, true, static_cast<std::uint64_t>(fish.chased_pellet));
            } else if (d < 2.5 * arrive) {
                // Investigate where it is, on a ring that takes in its
                // present distance.
                school_chase::start_investigating(fish, dx, dy);
                fish.orbit_ring = max(d / max(arrive, 0.001), fish.orbit_ring);
            } else {
                leave_chase(i);
            }
        }
        break;
    }
    case ChasePhase::Arrive:
        if (fish.chase_kind == ChaseKind::Visit) {
            investigate_visit(i, dt, d, arrive);
            break;
        }
        if (fish.chase_kind == ChaseKind::Food) {
            // Biting happened above; here the koi gives up on a pellet it
            // could not get, or follows one that drifted off.
            if (fish.chase_elapsed > fish.patience) {
                retarget(i, true, static_cast<std::uint64_t>(fish.chased_pellet));
            } else if (d > 2.5 * arrive) {
                fish.chase_phase = ChasePhase::Approach;
                fish.phase_elapsed = 0;
            } else {
                fish.nibble_timer -= dt;
            }
        } else if (fish.phase_elapsed > fish.investigate_duration) {
            leave_chase(i);
        } else if (d > 2.5 * arrive) {
            fish.chase_phase = ChasePhase::Approach;
            fish.phase_elapsed = 0;
        } else {
            fish.nibble_timer -= dt;
            if (fish.nibble_timer <= 0) {
                if (d < 1.3 * arrive && facing / max(d, 0.001) > 0.5) {
                    gulp(i, school_feeding::GulpRipple::PlainMouth, 1);
                    fish.nibble_timer = lerp(nibble, fish.rng.next_f64());
                } else {
                    fish.nibble_timer = 0.15;
                }
            }
        }
        break;
    case ChasePhase::Idle:
    case ChasePhase::Fade:
        break;
    }
}

} // namespace school

} // namespace pond_sim
