#pragma once
// A fingerprint of a school's state: a canonical serialisation (every number
// as the little-endian bytes of its bits, in a fixed order) hashed with
// 64-bit FNV-1a. Two states with the same fingerprint agree to the last bit,
// so a pinned fingerprint catches numeric drift, not only nondeterminism.

#include "pond_sim/koi.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"

#include <bit>
#include <cstdint>
#include <type_traits>

namespace pond_sim::test {

class StateHash {
public:
    void add(std::uint64_t value, int bytes = 8) {
        for (int i = 0; i < bytes; ++i) {
            hash_ ^= (value >> (8 * i)) & 0xFFu;
            hash_ *= 0x100000001B3ull;
        }
    }
    void add(double value) { add(std::bit_cast<std::uint64_t>(value)); }
    void add(float value) { add(std::bit_cast<std::uint32_t>(value), 4); }
    void add(std::int64_t value) { add(static_cast<std::uint64_t>(value)); }
    void add(std::uint32_t value) { add(value, 4); }
    void add(std::uint8_t value) { add(std::uint64_t{value}, 1); }
    void add(bool value) { add(std::uint64_t{value}, 1); }
    void add(math::Vec2 value) {
        add(value.x);
        add(value.y);
    }
    template <class Enum>
        requires std::is_enum_v<Enum>
    void add(Enum value) {
        add(static_cast<std::uint64_t>(value), 1);
    }

    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = 0xCBF29CE484222325ull;
};

// Every leaf number of a tree, in tree order, with its kind.
inline void add_tuning(StateHash& h, motion_tuning::TuningRef value) {
    h.add(value.kind());
    h.add(value.number());
    for (std::size_t i = 0; i < value.size(); ++i) add_tuning(h, value.at(i));
}

// Room for the koi's own fields besides its tuning tree: a field added to
// the koi changes it, and is then to be added to `add_koi` too.
inline constexpr std::size_t kKoiFieldBytes = 1104;
static_assert(sizeof(koi::Koi) - sizeof(motion_tuning::Tuning) == kKoiFieldBytes);

// Every field of a koi, in declaration order.
inline void add_koi(StateHash& h, const koi::Koi& k) {
    add_tuning(h, k.tuning.root());
    h.add(k.index);
    for (double v : {k.excitement, k.excitement_hold}) h.add(v);
    h.add(k.position);
    h.add(k.velocity);
    for (const auto* spine : {&k.spine, &k.previous_spine}) {
        for (const auto& point : *spine) h.add(point);
    }
    for (double v : {k.previous_heading, k.previous_tail_phase, k.heading, k.turn_rate, k.steering_heading, k.speed,
                     k.cruise_speed, k.burst_speed, k.turn_strength, k.trait_cruise, k.trait_burst, k.trait_turn,
                     k.length, k.width, k.tail_phase, k.wave_phase, k.tail_effort, k.bend_ratio, k.wander_seed,
                     k.state_elapsed, k.state_duration, k.desired_heading, k.wander_heading, k.wander_phase,
                     k.temperament, k.call_delay}) {
        h.add(v);
    }
    h.add(k.call_point);
    h.add(k.call_id);
    h.add(k.call_pending);
    h.add(k.answered_call);
    h.add(k.chased_pellet);
    h.add(k.chase_target);
    h.add(k.look_point);
    for (double v : {k.chase_blend, k.chase_elapsed, k.phase_elapsed, k.patience, k.investigate_duration,
                     k.fade_seconds, k.chase_speed_factor, k.fade_speed, k.arrive_scale, k.arrive_spread}) {
        h.add(v);
    }
    h.add(k.aim_offset);
    for (double v : {k.curve_angle, k.weave, k.pulse_seconds, k.overshoot_distance, k.orbit_ring, k.orbit_pull,
                     k.orbit_spin, k.nibble_timer}) {
        h.add(v);
    }
    h.add(k.arrive_mode);
    h.add(k.overshooting);
    h.add(k.re_angled);
    for (double v : {k.flick_timer, k.flick_seconds, k.flick_heading, k.slip_timer, k.dip_timer, k.startle_cooldown,
                     k.bump_ripple_cooldown, k.blocked_time, k.slip_elapsed, k.depth, k.target_depth, k.depth_rate,
                     k.depth_timer, k.depth_interval}) {
        h.add(v);
    }
    h.add(k.depth_band);
    h.add(k.gulp_timer);
    h.add(k.gulp_animation);
    h.add(k.rng.state);
    h.add(k.chase_phase);
    h.add(k.chase_kind);
    h.add(k.approach_kind);
    h.add(k.swim_state);
}

inline std::uint64_t koi_hash(const koi::Koi& k) {
    StateHash h;
    add_koi(h, k);
    return h.value();
}

// Room for a life record's fields: a field added to the record changes it,
// and is then to be added to `add_life` too.
inline constexpr std::size_t kLifeRecordBytes = 272;
static_assert(sizeof(life_activities::LifeRecord) == kLifeRecordBytes);

// The life record of one koi, in declaration order.
inline void add_life(StateHash& h, const life_activities::LifeRecord& r) {
    for (double v : r.cooldown_until) h.add(v);
    for (double v : {r.hungry_at, r.appetite, r.activity_deadline, r.next_decision}) h.add(v);
    for (double v : r.gulp_interval) h.add(v);
    for (double v : {r.next_sniff, r.parade_rejoin_at, r.phase, r.play_rejoin_at}) h.add(v);
    h.add(r.target.id);
    h.add(r.target.point);
    h.add(r.target.offset);
    h.add(r.target.velocity);
    h.add(r.target.heading);
    h.add(r.target.kind);
    h.add(r.play_role);
    h.add(r.activity);
    h.add(r.second_favourite);
    h.add(r.favourite);
    h.add(r.turn_away_at_end);
    h.add(r.sniff_gulp_done);
    h.add(r.in_greeting);
    for (double v : {r.slot, r.release_at, r.strike_aim, r.strike_heading, r.strike_direction, r.strike_started_at,
                     r.lined_up_at, r.strike_ready_at, r.strikes_left}) {
        h.add(v);
    }
}

// The state a school step writes: the core with its trees and all 48 koi,
// the step's per-koi lists, the clock, the ripple pool, the koi's life
// records and the life generator, the food and the pond memory's change
// count.
inline std::uint64_t school_hash(const school::School& school) {
    StateHash h;
    const auto& c = school.core;
    for (const auto* tree : {&c.calm_tree, &c.playful_tree, &c.feeding_tree, &c.mood_tree}) add_tuning(h, tree->root());
    for (const auto& k : c.koi) add_koi(h, k);
    h.add(std::uint64_t{c.koi_count});
    h.add(c.mood_weight);
    h.add(c.call_point);
    h.add(c.call_count);
    h.add(c.since_call);
    h.add(c.last_call_point);
    h.add(c.width);
    h.add(c.height);
    h.add(c.rng.state);
    h.add(c.mood);
    h.add(c.call_active);
    for (std::size_t i = 0; i < school_core::kKoiCapacity; ++i) {
        h.add(school.steering[i]);
        h.add(school.desired_speed[i]);
        h.add(school.urgency[i]);
        h.add(school.depth_list[i]);
    }
    h.add(school.clock);
    for (const auto& slot : school.ripples.slots) {
        for (double v : {slot.x, slot.y, slot.age, slot.strength}) h.add(v);
        h.add(slot.kind);
        h.add(slot.alive);
        h.add(slot.ambient);
    }
    h.add(school.ripples.rain_level);
    h.add(school.ripples.drop_timer);
    h.add(school.ripples.rng.state);
    for (const auto& record : school.life) add_life(h, record);
    h.add(school.life_rng.state);
    for (const auto& pellet : school.food.pellets) {
        h.add(pellet.position);
        h.add(pellet.velocity);
        h.add(pellet.id);
        for (double v : {pellet.size, pellet.bites_left, pellet.bites, pellet.age, pellet.lifetime, pellet.drift_phase})
            h.add(v);
    }
    h.add(school.food.next_id);
    h.add(school.food.rng.state);
    h.add(school.change_count);
    return h.value();
}

} // namespace pond_sim::test
