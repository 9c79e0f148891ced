// Food and eating: the survey of who chases which pellet, noticing and
// choosing pellets, food chases and their re-aiming, bites, and the wakes
// in which swimming koi push the pellets about.

#include "pond_sim/school_food.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/life_activities.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/school.hpp"
#include "pond_sim/school_calls.hpp"
#include "pond_sim/school_feeding.hpp"
#include "school_math.hpp"

#include <cmath>
#include <optional>
#include <string>

namespace pond_sim {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using school_math::clamp;
using school_math::max;
using school_math::min;

// How much a koi weighs in a crowd: bigger koi push smaller ones aside.
double crowd_weight(double length) { return max((length / 30) * (length / 30), 0.05); }

// Both forms of koi_at go through this check before they index.
void check_index(const std::vector<koi::Koi>& koi, std::size_t i) {
    if (i >= koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
}
koi::Koi& koi_at(std::vector<koi::Koi>& koi, std::size_t i) {
    check_index(koi, i);
    return koi[i];
}
const koi::Koi& koi_at(const std::vector<koi::Koi>& koi, std::size_t i) {
    check_index(koi, i);
    return koi[i];
}

// A fixed preference in [0, 1) of one koi for one pellet.
double preference(double wander_seed, std::uint64_t id) {
    // The same koi and pellet give the same value at each call, so a koi's taste does not flicker
    // from step to step. Taking off the floor also lifts negatives into range: -2.3 becomes 0.7.
    const double v = std::sin(wander_seed * 78.233 + static_cast<double>(id) * 12.9898) * 43758.5453;
    return v - std::floor(v);
}

} // namespace

namespace school_food {

// Rebuilds both lists from the koi's present state. Chases begun afterwards are added by
// begin_food_chase, so the counts stay current for koi that choose later.
void FeedingSurvey::survey(const std::vector<koi::Koi>& koi, std::size_t count) {
    chased_pellets.clear();
    feeder_points.clear();
    chased_pellets.reserve(food::kMaxPellets);
    feeder_points.reserve(kMaxFeeders);
    for (std::size_t i = 0; i < count && i < koi.size(); ++i) {
        const auto& fish = koi[i];
        if (!school_calls::busy_with_food(fish)) continue;
        // A negative chased_pellet stands for none and must be sorted out before the cast to an
        // unsigned id.
        if (fish.chased_pellet >= 0) count_chaser(static_cast<std::uint64_t>(fish.chased_pellet));
        // Koi that have arrived or are gulping draw others in. Once the list is full, koi with
        // higher indexes are left out.
        if ((fish.chase_phase == ChasePhase::Arrive || fish.gulp_animation > 0) && feeder_points.size() < kMaxFeeders) {
            feeder_points.push_back(fish.position);
        }
    }
}

std::uint8_t FeedingSurvey::chasers_of(std::uint64_t id) const {
    for (const auto& entry : chased_pellets) {
        if (entry.id == id) return entry.chasers;
    }
    return 0;
}

void FeedingSurvey::count_chaser(std::uint64_t id) {
    for (auto& entry : chased_pellets) {
        if (entry.id == id) {
            // Holds at 255, since one more would wrap a busy pellet back to 0.
            if (entry.chasers < 255) ++entry.chasers;
            return;
        }
    }
    // With a full list a further pellet goes uncounted, and chasers_of reports 0 for it.
    if (chased_pellets.size() < food::kMaxPellets) chased_pellets.push_back({id, 1});
}

// The lowest score wins. When nothing lies within the radius, found stays false and index must not
// be used. A found index refers to pellets as passed in, so it holds only while that list is
// unchanged.
PelletChoice choose_pellet(const std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
                           const std::vector<food::FoodPellet>& pellets, double radius, const FeedingSurvey& survey,
                           bool exclude, std::uint64_t excluded, const pond_settings::types::Koi& settings) {
    const auto& self = koi_at(koi, i);
    const double length = self.length;
    const double own_weight = crowd_weight(length);
    const double cos = std::cos(self.heading);
    const double sin = std::sin(self.heading);
    const auto& collision = settings.collision;
    const double crowd_depth = collision.eat_depth + collision.depth_threshold;

    PelletChoice best;
    double best_score = 0;
    for (std::size_t k = 0; k < pellets.size(); ++k) {
        const auto& pellet = pellets[k];
        if (exclude && pellet.id == excluded) continue;
        const double dx = pellet.position.x - self.position.x;
        const double dy = pellet.position.y - self.position.y;
        const double d = math::length(dx, dy);
        if (!(d <= radius)) continue;

        // 0 for a pellet straight ahead, 0.5 to the side, 1 behind. Almost on top of the koi the
        // direction means nothing, and dividing by d would be unsound, so it counts as 0.
        const double turn = d > 0.001 ? (1 - (dx * cos + dy * sin) / d) * 0.5 : 0.0;
        const double chasers = survey.chasers_of(pellet.id);
        double bigger = 0;
        if (collision.enabled) {
            for (std::size_t j = 0; j < count && j < koi.size(); ++j) {
                if (j == i) continue;
                const auto& other = koi[j];
                // Only clearly heavier koi, shallow enough to eat and within 1.2 of this koi's
                // lengths from the pellet, make it less attractive.
                if (!(crowd_weight(other.length) > 1.1 * own_weight)) continue;
                if (!(other.depth <= crowd_depth)) continue;
                const double near =
                    math::length(other.position.x - pellet.position.x, other.position.y - pellet.position.y);
                if (near < 1.2 * length) bigger += 1;
            }
        }
        // The terms are all distances. For a koi of length 30, a pellet 100 away with a preference
        // of 0.5 costs 100; lying to the side adds 15, one chaser 18 and one bigger koi 15, in all
        // 148. A free pellet just as far but right behind costs 130 and is taken instead.
        const double score = d * (0.8 + 0.4 * preference(self.wander_seed, pellet.id)) + turn * length +
                             0.6 * chasers * length + 0.5 * bigger * length;
        // Equal scores keep the pellet that comes first in the list.
        if (!best.found || score < best_score) {
            best = {true, k};
            best_score = score;
        }
    }
    return best;
}

void begin_food_chase(koi::Koi& koi, const food::FoodPellet& pellet, const school_chase::CallProfile& profile,
                      FeedingSurvey& survey, const pond_settings::types::Koi& settings, double appetite) {
    koi.excitement_hold = koi.rng.range(settings.food.excited_seconds);
    school_chase::begin_chase(koi, profile, settings, pellet.position.x, pellet.position.y);
    koi.chase_kind = ChaseKind::Food;
    koi.chased_pellet = static_cast<std::int64_t>(pellet.id);
    // Scales the factor that stands after begin_chase, so it has to follow that call. An appetite
    // of 0.5 leaves 0.85 of the speed.
    koi.chase_speed_factor *= 0.7 + 0.3 * appetite;
    // Counted at once, so koi that choose later in the same step already see this pellet as
    // chased.
    survey.count_chaser(pellet.id);
}

// Works in three stages: pick the reach and rate, draw whether the koi notices at all, then choose
// a pellet. A false return leaves the chase state untouched, though the random draw is used up.
bool notice_food_when_hungry(std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
                             const std::vector<food::FoodPellet>& pellets, FeedingSurvey& survey, double appetite,
                             double dt, const school_chase::CallProfile& profile,
                             const pond_settings::types::Koi& settings) {
    auto& fish = koi_at(koi, i);
    const auto& food = settings.food;
    const double frenzy = food.frenzy_radius * fish.length;
    bool near_feeder = false;
    // One feeding koi within the frenzy radius is enough: the reach then becomes that radius and
    // the rate doubles.
    for (const auto& point : survey.feeder_points) {
        if (math::length(point.x - fish.position.x, point.y - fish.position.y) < frenzy) {
            near_feeder = true;
            break;
        }
    }
    const double reach = near_feeder ? frenzy : food.sight_radius * fish.length;
    const double factor = near_feeder ? 2.0 : 1.0;

    // With a notice rate of 1, a feeder nearby, a temperament of 0.5 and full appetite the rate is
    // 2 × 0.8 × 1 = 1.6.
    const double rate = food.notice_rate * factor * (0.6 + 0.4 * fish.temperament) * (0.25 + 0.75 * appetite);
    // approach_share turns the rate and the length of the step into a chance. Drawing before the
    // search spares the koi that notice nothing the walk over pellets and neighbours.
    if (!(fish.rng.next_f64() < school_math::approach_share(rate, dt))) return false;

    // Less hungry koi look less far: an appetite of 0.2 leaves 60% of the reach.
    const auto choice =
        choose_pellet(koi, count, i, pellets, (0.5 + 0.5 * appetite) * reach, survey, false, 0, settings);
    if (!choice.found) return false;
    // The food takes the place of a call the koi was still about to answer.
    fish.call_pending = false;
    begin_food_chase(fish, pellets[choice.index], profile, survey, settings, appetite);
    return true;
}

// Swaps the target within a running chase. begin_chase is not run again, so the speed factor set
// at the start carries over. The survey is read-only here, so the new chaser is counted at the
// next survey.
void retarget(std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
              const std::vector<food::FoodPellet>& pellets, const FeedingSurvey& survey, bool exclude,
              std::uint64_t excluded, const pond_settings::types::Koi& settings) {
    auto& fish = koi_at(koi, i);
    const auto choice = choose_pellet(koi, count, i, pellets, settings.food.frenzy_radius * fish.length, survey,
                                      exclude, excluded, settings);
    if (!choice.found) {
        // The motion of a visit target feeds only a visit's chase speed.
        school_chase::leave_chase(fish, {});
        return;
    }
    const auto& pellet = pellets[choice.index];
    fish.chased_pellet = static_cast<std::int64_t>(pellet.id);
    fish.chase_target = pellet.position;
    // The new pellet gets its full time, whatever was spent on the last one.
    fish.chase_elapsed = 0;
    fish.excitement_hold = fish.rng.range(settings.food.excited_seconds);
    const double arrive_radius = motion_tuning::number_at(fish.tuning, motion_tuning::Leaf::CallArriveRadius,
                                                          motion_tuning::stops::call);
    const double arrive = fish.length * arrive_radius * fish.arrive_spread * fish.arrive_scale;
    const double d = math::length(pellet.position.x - fish.position.x, pellet.position.y - fish.position.y);
    // Outside the arrival circle the koi has to approach again; inside it keeps its phase. Length
    // 30 with factors of 1, 1 and 0.5 gives a circle of 15.
    if (d > arrive) {
        fish.chase_phase = ChasePhase::Approach;
        fish.phase_elapsed = 0;
    }
}

} // namespace school_food

namespace school {

namespace {

} // namespace

void School::notice_food(std::size_t i, double dt) {
    auto& fish = koi_at(core.koi, i);
    // Koi already after food are left to finish; changing pellets is the task of retarget.
    if (food.pellets.empty() || school_calls::busy_with_food(fish)) return;
    const double appetite = life[i].appetite;
    if (appetite < 0.05) {
        maybe_sniff(i, dt);  // a full koi may only go and sniff a pellet
        return;
    }
    const auto profile = school_chase::CallProfile::from_tuning(fish);
    school_food::notice_food_when_hungry(core.koi, core.koi_count, i, food.pellets, feeding_survey, appetite, dt,
                                         profile, core.settings.koi);
}

void School::retarget(std::size_t i, bool exclude, std::uint64_t excluded) {
    check_index(core.koi, i);
    school_food::retarget(core.koi, core.koi_count, i, food.pellets, feeding_survey, exclude, excluded,
                          core.settings.koi);
}

// Tries one bite and returns true if it was taken, also when it finished the pellet. The checks
// come before the first change, so a refused bite has no effect.
bool School::try_eat(std::size_t i, std::uint64_t id) {
    auto& fish = koi_at(core.koi, i);
    const auto& settings = core.settings;
    const auto& koi_settings = settings.koi;
    auto* pellet = food.find(id);
    if (pellet == nullptr) return false;
    auto& record = life[i];
    // The same limit as in notice_food, so a koi that grew full on the way does not bite.
    if (!(record.appetite >= 0.05)) return false;
    const double animation = koi_settings.feeding.animation_duration_seconds;
    // At least 0.16 s of the last gulp has passed; an animation shorter
    // than that never lets a koi bite.
    if (!(fish.gulp_animation <= animation - 0.16)) return false;
    const auto& collision = koi_settings.collision;
    if (collision.enabled) {
        // A koi in a dip may eat from deeper down: an eat_depth of 0.2 and a dip_depth of 0.3
        // allow 0.35.
        const bool shallow =
            fish.depth <= collision.eat_depth ||
            (fish.dip_timer > 0 && fish.depth <= max(collision.eat_depth, koi_settings.lotus_pads.dip_depth + 0.05));
        if (!shallow) return false;
    }
    const math::Vec2 mouth = school_feeding::mouth_point(fish, koi_settings);
    // A pellet of size 3 and a mouth_reach of 0.2 let a koi of length 30 bite from 9 away.
    const double reach = pellet->size + koi_settings.food.mouth_reach * fish.length;
    if (!(math::length(pellet->position.x - mouth.x, pellet->position.y - mouth.y) <= reach)) return false;

    ripples.emit(settings.ripples, ripple_system::RippleKind::Mouth, false, mouth.x, mouth.y,
                 koi_settings.food.splash_strength);
    // Restarting the animation also sets the pause before the next bite, through the check above.
    fish.gulp_animation = animation;
    const auto& hunger = settings.koi_life.hunger;
    if (hunger.enabled) {
        // Each bite pushes hunger back by a share of a full stomach, never
        // beyond one full stomach from now.
        const double full = hunger.hours_until_hungry * 3'600'000.0;
        // With 4 hours to hunger, full is 14,400,000 ms, and a fill of 0.1 adds 1,440,000 ms, or
        // 24 minutes. A hungry_at in the past counts from now, so old hunger does not swallow the
        // bite.
        record.hungry_at = min(max(record.hungry_at, now_ms) + hunger.fill_per_bite * full, now_ms + full);
        record.appetite = life_activities::appetite_at(hunger, record.hungry_at, now_ms);
        change_count += 1;
    }
    // pellet is used again below, so the calls before that must not add or remove pellets.
    food.push(mouth, 0.9 * fish.length, koi_settings.food.splash_push);
    fish.excitement_hold = fish.rng.range(koi_settings.food.excited_seconds);

    pellet->bites_left -= 1;
    // The small margin treats a rest left by rounding as eaten.
    if (pellet->bites_left > 0.001) return true;
    // Removed before retarget searches the list. From here on pellet no longer points to this
    // pellet and must not be used.
    food.remove(id);
    retarget(i, true, id);
    return true;
}

void School::stir_pellets(double dt) {
    const auto& wake = core.settings.koi.food.wake;
    if (food.pellets.empty() || !(wake.strength > 0) || core.koi_count == 0) return;
    for (std::size_t i = 0; i < core.koi_count; ++i) {
        const auto& fish = core.koi[i];
        // Fades with depth: at 0.1 with a wake depth of 0.4 it is 0.75, and from 0.4 down there is
        // no wake.
        const double shallow = clamp(1 - fish.depth / max(wake.depth, 0.001), 0, 1);
        // Speed as a share of burst speed. The divisor is at least 1, which avoids dividing by
        // zero; below 0.08 the koi is too slow to stir the water.
        const double pace = clamp(fish.speed / max(fish.burst_speed, 1.0), 0, 1.2);
        if (!(shallow > 0) || !(pace >= 0.08)) continue;
        const double strength = clamp(fish.length / 30, 0.5, 1.5) * shallow * wake.strength * pace;
        // The pellet the koi goes for is left where it is.
        std::optional<std::uint64_t> spared;
        if (school_calls::busy_with_food(fish) && fish.chased_pellet >= 0) {
            spared = static_cast<std::uint64_t>(fish.chased_pellet);
        }
        const double cos = std::cos(fish.heading);
        const double sin = std::sin(fish.heading);
        const double radius = fish.length * wake.radius;
        food.wake(spared, fish.position, cos, sin, radius, strength, wake.max_speed, dt);
        // A second, weaker push further back along the body, with 0.8 of the radius and 0.6 of the
        // strength.
        food.wake(spared, fish.spine[4], cos, sin, radius * 0.8, 0.6 * strength, wake.max_speed, dt);
    }
}

} // namespace school

} // namespace pond_sim
