// The order of one school step and of the stage update between steps.
//
// Each behaviour is specified in its own module; this file fixes only the
// order of the calls, their inputs, the mood and excitement blends, and the
// glue between them. Every random draw of a step happens in this order, so
// the order is part of what makes a pond replay from its seed.

#include "pond_sim/school.hpp"

#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school_behavior.hpp"
#include "pond_sim/school_motion.hpp"
#include "pond_sim/school_speed.hpp"
#include "pond_sim/school_steering.hpp"
#include "school_math.hpp"

#include <cmath>

namespace pond_sim::school {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using school_math::max;
using school_math::min;

bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

// The mood weight moves toward its target by at most dt / 2.5 and stops at
// it: a full change of mood takes 2.5 s.
double approach_mood(double weight, double target, double dt) {
    const double most = dt / 2.5;
    if (weight < target) return min(weight + most, target);
    if (weight > target) return max(weight - most, target);
    return weight;
}

// Feeding excitement rises while the koi goes for a pellet (full in 0.8 s),
// is held for a while after a food chase began, then decays in 4 s.
void update_excitement(koi::Koi& koi, double dt) {
    if (koi.chase_kind == ChaseKind::Food && chase_holds(koi.chase_phase)) {
        koi.excitement = min(koi.excitement + dt / 0.8, 1.0);
    } else if (koi.excitement_hold > 0) {
        koi.excitement_hold -= dt;
    } else {
        koi.excitement = max(koi.excitement - 0.25 * dt, 0.0);
    }
}

} // namespace

void School::update(double dt, double t) {
    auto& c = core;
    c.since_call += dt;

    const double mood_target = c.mood == pond_settings::prefs::KoiMood::Playful ? 1.0 : 0.0;
    c.mood_weight = approach_mood(c.mood_weight, mood_target, dt);
    motion_tuning::blend_tuning(c.mood_tree, c.calm_tree, c.playful_tree, school_math::smoothstep(c.mood_weight));
    for (auto& fish : c.koi) {
        if (!(fish.excitement > 0)) motion_tuning::blend_tuning(fish.tuning, c.mood_tree, c.mood_tree, 0);
    }

    clock += dt;
    sync_pads();
    update_visitors(dt);
    world.refresh(local_time, pad_cache.pads, tiny_fish, feeding_memory, t, now_ms);
    update_parade(dt);
    update_play();
    food.update(c.settings.koi.food, c.width, c.height, dt);
    feeding_survey.survey(c.koi, c.koi_count);
    update_greeting(dt);

    const auto& koi_settings = c.settings.koi;
    const std::size_t n = c.koi_count;
    for (std::size_t i = 0; i < n; ++i) {
        auto& fish = c.koi[i];
        fish.previous_spine = fish.spine;
        fish.previous_heading = fish.heading;
        fish.previous_tail_phase = fish.tail_phase;

        update_excitement(fish, dt);
        const double e = school_math::smoothstep(fish.excitement);
        if (e > 0) {
            motion_tuning::blend_tuning(fish.tuning, c.mood_tree, c.feeding_tree, e);
        } else {
            motion_tuning::blend_tuning(fish.tuning, c.mood_tree, c.mood_tree, 0);
        }
        fish.refresh_traits();
        const double wander_speed =
            motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::SwimmingWanderSpeed, motion_tuning::stops::call);
        fish.wander_phase += wander_speed * dt;

        update_life(i);
        notice_food(i, dt);
        update_chase(i, dt);
        if (!chase_holds(fish.chase_phase)) school_behavior::update_natural_state(fish, dt);
        school_pads::sense_obstacles(c.koi, i, n, pad_cache.pads, c.settings, dt);
        school_behavior::update_depth(fish, koi_settings, dt);
        school_feeding::update_feeding(fish, parade_holding, ripples, c, dt);

        const auto& record = life[i];
        const bool striking = record.activity == life_activities::Activity::PlayBall && record.play_role != 0;
        const auto steer = school_steering::steering_for(c.koi, i, n, koi_settings, c.width, c.height,
                                                         record.target.heading, striking ? 0.25 : 1.0, c.area);
        steering[i] = steer.direction;
        urgency[i] = steer.urgency;
        const school_speed::TargetMotion motion{record.target.velocity, record.target.heading, record.target.kind};
        desired_speed[i] = static_cast<float>(school_speed::desired_speed_for(fish, motion, steer.yield));
    }

    // Every koi has chosen before any koi moves.
    for (std::size_t i = 0; i < n; ++i) {
        auto& fish = c.koi[i];
        school_motion::integrate(fish, steering[i].x, steering[i].y, desired_speed[i], urgency[i], dt);
        if (const auto out =
                c.area.out_of_rocks(fish.position.x, fish.position.y, 0.15 * fish.length + 0.5 * fish.width)) {
            fish.position = *out;
        }
    }

    contact_result = school_contacts::resolve_contacts(c.koi, n, c.settings, ripples, dt);
    if (visitors.ball) resolve_ball_contacts();
    stir_pellets(dt);
    if (pad_bumps_on) check_pad_bumps();
    if (creatures_on) {
        for (const auto& bump : pad_bumps) {
            frog.bump_pad(bump.pad, math::Vec2{bump.x, bump.y}, c.settings.frog, bump.strength, c.width, c.height);
        }
    }
    pad_bumps.clear();
    herd_tiny_fish(dt);
    if (visitors.goose) goose_disturbs();
    if (creatures_on) {
        for (const auto& point : frog_disturbances)
            frog.disturb(point.x, point.y, c.settings.frog, c.width, c.height);
    }
    frog_disturbances.clear();

    fish_threats.clear();
    for (std::size_t i = 0; i < n; ++i) {
        const auto& fish = c.koi[i];
        fish_threats.push_back({fish.position.x, fish.position.y, fish.speed, fish.length});
    }
    tiny_fish.update(food, fish_threats, dt, t);
    ripples.update(c.settings.ripples, c.width, c.height, dt);
}

void School::update_stage(double render_time) {
    const double dt = stage_time < 0 ? 0.0 : school_math::clamp(render_time - stage_time, 0, 0.1);
    stage_time = render_time;
    const std::size_t n = core.koi_count;
    for (std::size_t i = 0; i < n; ++i)
        depth_list[i] = core.koi[i].depth;
    if (looks) looks->step(n, depth_list, render_time);
    if (!creatures_on) return;
    butterflies.update(core.settings, render_time);
    if (const auto splash = frog.update(dt, core.settings, ripples, core.width, core.height))
        frog_splashed(splash->x, splash->y);
}

void School::check_pad_bumps() {
    school_pads::check_pad_bumps(core.koi, core.koi_count, pad_cache.pads, core.settings, clock, pad_bump_memory,
                                 [this](std::size_t pad, double x, double y, double strength) {
                                     pad_bumps.push_back({x, y, pad, strength});
                                 });
}

void School::attach_stage(const pond_settings::types::Grade& grade) {
    pad_bumps_on = true;
    creatures_on = true;
    looks = looks::LooksState(looks::from_settings(core.settings, grade));
}

} // namespace pond_sim::school
