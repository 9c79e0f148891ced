// The koi's own life between calls and feedings: the per-step life update,
// the choice of an activity and its visit plan, the visit at its target,
// the end of an activity, sniffing at pellets, the sharp turn away, nosing
// a lotus pad, and the koi that look where the frog splashed.
//
// The school's `life_rng` draws the decision timers, the choice jitter, the
// plans and the cooldowns; each koi's own `rng` its sniffs, gulp intervals
// and turns. The chase itself (turning, approaching, giving up, fading) is
// the chase machinery's: an activity starts a Visit chase through
// `begin_visit` and ends when the chase is no longer its visit.

#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/life_activities.hpp"
#include "pond_sim/school_calls.hpp"
#include "pond_sim/school_chase.hpp"
#include "school_math.hpp"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace pond_sim::school {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using koi::VisitStyle;
using life_activities::Activity;
using life_activities::TargetKind;
using life_activities::VisitTarget;

constexpr double kPi = std::numbers::pi;
// An infinite upper bound marks a plan without gulps: `investigate_visit` tests the second value
// with `isfinite` and parks the timer instead of drawing from the range.
constexpr double kNoGulps = std::numeric_limits<double>::infinity();
// The kind of the frog's sense record.
constexpr std::uint8_t kFrogSense = 2;

// The activities a koi chooses from, in the order they are tried.
constexpr Activity kChoices[] = {Activity::Spot, Activity::Graze, Activity::HerdFish, Activity::RestUnderPad,
                                 Activity::WatchFrog};

// The phases in which a chase still has hold of the koi. `update_life` reads it to see whether a
// visit is alive, `maybe_sniff` to leave a koi alone that is already after something.
bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

// Both arrays are tested because callers use the same index for `core.koi` and `life`, which need
// not be equally long.
void check_index(const School& school, std::size_t i) {
    if (i >= school.core.koi.size() || i >= school.life.size())
        pond_settings::stop("koi index " + std::to_string(i) + " out of range");
}

// `activity_counts` is indexed by this value directly, but `cooldown_until` by one less. A slot of
// 0 must therefore not be used for a cooldown, as the unsigned subtraction would wrap.
std::size_t slot_of(Activity activity) { return static_cast<std::size_t>(activity); }

// A range of minutes drawn as seconds: the range is converted first.
double draw_minutes(XorShift32& rng, const pond_settings::types::Pair& minutes) {
    // A setting of 2 to 5 minutes gives a draw between 120 and 300 seconds, the unit of the world
    // time it is added to.
    return rng.range(60 * minutes[0], 60 * minutes[1]);
}

math::Vec2 polar(double distance, double angle) { return {distance * std::cos(angle), distance * std::sin(angle)}; }

// The angle in radians from the first point towards the second. Swapping the arguments would put a
// grazing or herding koi on the far side of its target.
double bearing(math::Vec2 from, math::Vec2 to) { return std::atan2(to.y - from.y, to.x - from.x); }

// The heading that turns a parade place: the parade's smoothed heading,
// or none (the visitor's own) before the parade has one.
double parade_turn(const School& school) {
    // NaN stands for "no heading", so pass the result on as it is; arithmetic on it would only
    // give NaN again.
    return school.parade_heading_set ? school.parade_heading : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// Runs one step of a koi's life in a fixed order: a finished activity is cleared first, so the
// parade and ball steps see the koi as free at once, and the decision comes last, so it sees
// whether the koi has just joined either.
void School::update_life(std::size_t i) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    const auto& koi_life = core.settings.koi_life;
    const double t = world.world.time;

    // Hunger is reckoned from `now_ms`, while the timers below compare against the world time in
    // seconds. Don't mix the two clocks.
    record.appetite = life_activities::appetite_at(koi_life.hunger, record.hungry_at, now_ms);

    // An activity lives as long as its visit chase, and no longer than its
    // deadline.
    if (record.activity != Activity::None) {
        // Both tests are needed: a chase of another kind may have taken over the koi, and that
        // ends the activity too.
        const bool visiting = fish.chase_kind == ChaseKind::Visit && chase_holds(fish.chase_phase);
        if (!visiting || t > record.activity_deadline) {
            // Only the koi's own visit is broken off. A chase that has replaced it belongs to
            // something else and must go on.
            if (visiting) leave_chase(i);
            // This has to come before `end_activity`, which clears the activity and sets no rejoin
            // time for a follower. The wait is 0.6 to 2 seconds.
            if (record.activity == Activity::FollowGoose) record.parade_rejoin_at = t + 0.6 + 1.4 * life_rng.next_f64();
            end_activity(i);
        }
    }

    if (record.activity == Activity::FollowGoose) {
        hold_or_release_follower(i);
    } else if (parade_running) {
        maybe_join_parade(i);
    }
    // A koi already playing is looked after here even during a parade; only joining the ball is
    // barred while one runs.
    if (record.activity == Activity::PlayBall) {
        hold_or_release_player(i);
    } else if (play_running && !parade_running) {
        maybe_join_play(i);
    }

    // The first decisions of the koi are spread over 1.5 s; a decision that
    // finds the koi busy is lost.
    if (record.next_decision < 0) record.next_decision = t + 1.5 + 1.5 * static_cast<double>(i % 12) / 12;
    // A negative timer means the koi was not yet scheduled. It has just been set at least 1.5 s
    // ahead, so such a koi returns here: koi 0 waits 1.5 s, koi 6 waits 2.25 s, and koi 12 shares
    // koi 0's moment.
    if (t < record.next_decision) return;
    record.next_decision = t + 1.5 + 1.5 * life_rng.next_f64();
    // The activity is tested again because the parade and ball steps above may have changed it in
    // this same step.
    if (record.activity == Activity::None && !record.in_greeting && !fish.call_pending &&
        fish.chase_phase == ChasePhase::Idle) {
        pick_activity_for(i);
    }
}

// Picks in three stages: the best jittered score wins, a chance decides whether the koi acts on
// it, and the winning case fills `record.target` and `visit_plan` for `begin_visit`. Any early
// return leaves the activity at None, and the koi tries again at its next decision.
void School::pick_activity_for(std::size_t i) {
    check_index(*this, i);
    if (parade_running) return;
    const auto& koi_life = core.settings.koi_life;
    const auto& model = world.world;
    if (!koi_life.spot.enabled && !koi_life.graze.enabled && !koi_life.favourites.enabled && model.senses.empty())
        return;

    // Counted afresh for each decision, so a koi that chose earlier in the same step already fills
    // a place under the limit.
    activity_counts.fill(0);
    for (std::size_t k = 0; k < core.koi_count && k < life.size(); ++k) activity_counts[slot_of(life[k].activity)] += 1;

    auto& fish = core.koi[i];
    auto& record = life[i];
    const double t = model.time;
    std::optional<Activity> chosen;
    double best = 0;
    for (const Activity k : kChoices) {
        // Activities ruled out here or by the next two tests take no draw from `life_rng`, so the
        // number of draws depends on the state of the pond.
        if (record.cooldown_until[slot_of(k) - 1] > t) continue;
        if (activity_counts[slot_of(k)] >= life_activities::limit(k, model, koi_life)) continue;
        const double s = life_activities::score(k, fish.position, record, model, koi_life);
        if (s <= 0) continue;
        // The factor lies between 0.85 and 1.15, enough to swap close rivals: a score of 0.5 can
        // reach 0.575 and beat a score of 0.6 that fell to 0.51.
        const double weight = s * (0.85 + 0.3 * life_rng.next_f64());
        // The comparison is strict, so on equal weights the activity earlier in `kChoices` stays
        // chosen.
        if (!chosen || weight > best) {
            chosen = k;
            best = weight;
        }
    }
    // The floor applies to the jittered weight, not the bare score: 0.13 passes with a factor of 1
    // but fails with 0.85, which gives about 0.11.
    if (!chosen || best < 0.12) return;
    // Most decisions let the moment pass, so the pond stays calm.
    if (!(life_rng.next_f64() < life_activities::commit_chance(*chosen, best))) return;

    VisitTarget& target = record.target;
    // The plan is a member reused by every visit and still holds the last one's values. Each case
    // must therefore set all fields except `give_up_seconds`, which is set once after the switch.
    auto& plan = visit_plan;
    const double length = fish.length;
    switch (*chosen) {
    case Activity::Spot: {
        if (!model.feeding_spot) return;
        const double angle = 2 * kPi * life_rng.next_f64() - kPi;
        // Between 0.6 and 2.6 body lengths from the spot, in any direction.
        const double distance = length * (0.6 + 2 * life_rng.next_f64());
        // The first value is an index or id, -1 where the kind needs none; the second is a fixed
        // point; the third is the offset from the target. The offset is stored for a Plain visit
        // as well, and `begin_visit` decides by style whether it counts.
        target = {-1, {}, polar(distance, angle), {}, 0, TargetKind::FeedingSpot};
        plan.style = life_rng.next_f64() >= 0.35 ? VisitStyle::Aside : VisitStyle::Plain;
        // The usual feeding time stretches the stay: at 0.5, a drawn 10 s becomes 15 s.
        plan.stay_seconds = (1 + model.usual_feeding_time) * life_rng.range(koi_life.spot.visit_seconds);
        plan.gulp_interval = {0.8, 2};
        plan.speed_fraction = 0.6;
        plan.depth = 0.035;
        plan.arrive_scale = 0.3;
        break;
    }
    case Activity::Graze: {
        const auto nearest = life_activities::nearest_patch(fish.position, model);
        if (!nearest) return;
        const auto& patch = model.patches[nearest->index];
        // Starts from the patch's side nearest the koi and strays up to 0.6 rad either way, so the
        // koi need not cross the duckweed to reach its place.
        const double angle = bearing({patch.x, patch.y}, fish.position) + 1.2 * life_rng.next_f64() - 0.6;
        // 35 to 70 percent of the radius, which keeps the place inside the patch.
        const double distance = (0.35 + 0.35 * life_rng.next_f64()) * patch.radius;
        target = {static_cast<std::int64_t>(nearest->index), {}, polar(distance, angle), {}, 0,
                  TargetKind::DuckweedPatch};
        plan.style = VisitStyle::Aside;
        plan.stay_seconds = life_rng.range(koi_life.graze.seconds);
        plan.gulp_interval = koi_life.graze.gulp_seconds;
        plan.speed_fraction = 0.55;
        plan.depth = 0.07;
        plan.arrive_scale = 0.3;
        break;
    }
    case Activity::HerdFish: {
        const auto nearest = life_activities::nearest_school(fish.position, model);
        if (!nearest) return;
        const auto& school = model.schools[nearest->index];
        const double angle = bearing(school.mean, fish.position) + life_rng.next_f64() - 0.5;
        // The distance is the school's radius plus 1.3 body lengths, so the koi keeps outside the
        // school. The target carries the school's own `index` field, not its position in
        // `model.schools`.
        target = {static_cast<std::int64_t>(school.index), {}, polar(1.3 * length + school.radius, angle), {}, 0,
                  TargetKind::FishSchool};
        plan.style = VisitStyle::Escort;
        plan.stay_seconds = life_rng.range(koi_life.favourites.seconds);
        plan.gulp_interval = {kNoGulps, kNoGulps};
        plan.speed_fraction = 0.4;
        plan.depth = 0.06;
        plan.arrive_scale = 0.35;
        break;
    }
    case Activity::RestUnderPad: {
        const auto nearest = life_activities::nearest_pad(fish.position, model);
        if (!nearest) return;
        const auto& pad = model.pads[nearest->index];
        // Each offset is at most 0.55 of its radius. Even both at their largest give 0.3025 +
        // 0.3025 = 0.605, below 1, so the place stays within the pad's ellipse.
        const double ox = pad.rx * (1.1 * life_rng.next_f64() - 0.55);
        const double oy = pad.ry * (1.1 * life_rng.next_f64() - 0.55);
        // The pad's centre is copied as a fixed point; no link to the pad itself is kept in the
        // target.
        target = {-1, {pad.x, pad.y}, {ox, oy}, {}, 0, TargetKind::Point};
        plan.style = VisitStyle::Aside;
        plan.stay_seconds = life_rng.range(koi_life.favourites.seconds);
        plan.gulp_interval = {5, 11};
        plan.speed_fraction = 0.45;
        plan.depth = 0.4;
        plan.arrive_scale = 0.3;
        break;
    }
    case Activity::WatchFrog: {
        const life_visitors::VisitorSense* frog_sense = nullptr;
        for (const auto& sense : model.senses) {
            // The first frog in the list is taken, not the nearest one.
            if (sense.kind == kFrogSense) {
                frog_sense = &sense;
                break;
            }
        }
        if (!frog_sense) return;
        // In front of the frog, farther out when it sits on a pad.
        double distance = 1.4 * length;
        for (const auto& pad : model.pads) {
            const double reach = school_math::max(pad.rx, pad.ry);
            if (math::length(frog_sense->position.x - pad.x, frog_sense->position.y - pad.y) <= reach) {
                // For a koi of length 40 and a pad reaching 50, this gives 28 + 45 = 73 instead of
                // 56.
                distance = 0.7 * length + 0.9 * reach;
                break;
            }
        }
        const double angle = kPi / 2 + 1.6 * life_rng.next_f64() - 0.8;
        target = {frog_sense->id, {}, polar(distance, angle), {}, 0, TargetKind::Visitor};
        plan.style = VisitStyle::Aside;
        plan.stay_seconds = life_rng.range(koi_life.favourites.seconds);
        plan.gulp_interval = {5, 10};
        plan.speed_fraction = 0.5;
        plan.depth = 0.3;
        plan.arrive_scale = 0.3;
        break;
    }
    // None of these is in `kChoices`, so the loop can't pick them; they are listed to keep the
    // switch complete.
    case Activity::None:
    case Activity::PlayBall:
    case Activity::FollowGoose:
        return;
    }
    plan.give_up_seconds = 30;

    // The activity is recorded only once the visit has begun. Setting it earlier would leave a koi
    // with an activity but no chase if the target could not be resolved.
    if (begin_visit(i, plan)) {
        record.activity = *chosen;
        // The longest approach plus the stay plus 10 s to spare: a 20 s stay gives 60 s.
        // `update_life` breaks off a visit that outlasts it.
        record.activity_deadline = t + plan.give_up_seconds + plan.stay_seconds + 10;
    }
}

// The caller must fill `record.target` first and set the activity itself afterwards. On false the
// koi's chase is unchanged, because nothing in `fish` is written before the target is resolved.
bool School::begin_visit(std::size_t i, const life_activities::VisitPlan& plan) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    const bool with_offset = life_activities::uses_offset(plan.style);
    // Local copies of the current values, so a failed resolve can't leave the koi with a
    // half-changed target.
    math::Vec2 point = fish.chase_target;
    math::Vec2 anchor = fish.look_point;
    if (!life_world::resolve_target(record.target, world.world, food.pellets, point, anchor, with_offset,
                                    parade_turn(*this), core.width, core.height)) {
        return false;
    }

    fish.call_pending = false;
    // This must come before the assignments below, which put the visit's own values over those of
    // a general chase.
    school_chase::begin_chase(fish, school_chase::CallProfile::from_tuning(fish), core.settings.koi, point.x, point.y);
    const double u = fish.rng.next_f64();
    fish.chase_kind = ChaseKind::Visit;
    fish.chased_pellet = -1;
    fish.arrive_mode = plan.style;
    // The plan's scale counts only for styles with an offset; a Plain visit gets 1 whatever the
    // plan says.
    fish.arrive_scale = with_offset ? plan.arrive_scale : 1.0;
    fish.look_point = anchor;
    fish.overshooting = false;
    fish.aim_offset = {};
    // Visits approach directly or along a curve only.
    if (fish.approach_kind == koi::ApproachKind::Cautious || fish.approach_kind == koi::ApproachKind::Overshoot)
        fish.approach_kind = koi::ApproachKind::Direct;
    fish.arrive_spread = 1;
    fish.overshoot_distance = (1 + u) * fish.length;
    fish.chase_speed_factor = plan.speed_fraction;
    fish.patience = plan.give_up_seconds;
    fish.investigate_duration = plan.stay_seconds;
    fish.target_depth = plan.depth;

    record.gulp_interval = plan.gulp_interval;
    // Cleared so that a former sniff can't make this visit end in a sharp turn. `begin_sniff` sets
    // it again after this method returns.
    record.turn_away_at_end = false;
    record.sniff_gulp_done = false;
    return true;
}

// Resolves the target anew, so the chase keeps up with one that moves. False means the target is
// gone and the chase has been left; the caller must not go on with the visit.
bool School::follow_visit(std::size_t i) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    if (record.activity == Activity::PlayBall) {
        place_player(i);
    } else if (record.activity == Activity::FollowGoose) {
        place_in_parade(i);
    }
    // The style alone doesn't decide: a ball player with role 2 or above gets the offset too.
    const bool with_offset = life_activities::uses_offset(fish.arrive_mode) ||
                             (record.activity == Activity::PlayBall && record.play_role >= 2);
    if (!life_world::resolve_target(record.target, world.world, food.pellets, fish.chase_target, fish.look_point,
                                    with_offset, parade_turn(*this), core.width, core.height)) {
        leave_chase(i);
        return false;
    }
    // In an area of several rectangles the resolved point may fall outside them, so it is pulled
    // in with a margin of 20.
    if (core.area.rects.size() > 1)
        fish.chase_target = core.area.clamp_inside(fish.chase_target.x, fish.chase_target.y, 20);
    // Comes last so that it works with the target as resolved and clamped in this step.
    if (record.activity == Activity::PlayBall && record.play_role != 0) update_strike(i);
    return true;
}

// One step of the stay at the target. The end of the stay is tested first, then drifting off, then
// the mouth movements, which wait on `nibble_timer`.
void School::investigate_visit(std::size_t i, double dt, double distance, double arrive_radius) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];

    if (fish.phase_elapsed > fish.investigate_duration) {
        // The stay is over; the activity ends at the next life update.
        if (record.turn_away_at_end) {
            turn_away_from(i);
        } else {
            leave_chase(i);
        }
        return;
    }

    const bool loose = fish.arrive_mode == VisitStyle::Escort ||
                       (record.activity == Activity::PlayBall && record.play_role == 0);
    // Leaving takes more distance than arriving, so the koi doesn't flicker between phases. With
    // an arrive radius of 10 it approaches again beyond 25, or beyond 50 for escorts and role 0
    // players. Resetting the clock also drops the part of the stay already served.
    if (distance > (loose ? 5.0 : 2.5) * arrive_radius) {
        fish.chase_phase = ChasePhase::Approach;
        fish.phase_elapsed = 0;
    }

    if (fish.arrive_mode == VisitStyle::Escort) {
        fish.nibble_timer = school_math::clamp(fish.nibble_timer, 0, 0.4);
        return;
    }

    // A sniff: one mouth movement, without a ripple, part way through.
    if (record.turn_away_at_end && fish.phase_elapsed > 0.4 * fish.investigate_duration && !record.sniff_gulp_done) {
        // The flag keeps the animation from restarting on each later step. In a sniff of 1.5 s the
        // mouth moves once, after 0.6 s.
        record.sniff_gulp_done = true;
        fish.gulp_animation = core.settings.koi.feeding.animation_duration_seconds;
    }

    fish.nibble_timer -= dt;
    if (fish.nibble_timer > 0) return;
    if (!std::isfinite(record.gulp_interval[1])) {
        // A wait so long that the timer doesn't run out during the visit; drawing from an infinite
        // range would give no usable interval.
        fish.nibble_timer = 1e9;
        return;
    }

    const double lx = fish.look_point.x - fish.position.x;
    const double ly = fish.look_point.y - fish.position.y;
    // The cosine of the angle between the heading and the look point: 1 is straight ahead, 0 is
    // sideways. The lower bound avoids dividing by zero; a koi right on the point gets 0 and
    // counts as not facing it.
    const double facing =
        (lx * std::cos(fish.heading) + ly * std::sin(fish.heading)) / school_math::max(math::length(lx, ly), 0.001);
    const bool aside = fish.arrive_mode == VisitStyle::Aside;
    // An Aside koi may gulp from farther off but must face the point more closely, within about 53
    // degrees against 60.
    const bool near = aside ? distance < 1.6 * arrive_radius && facing > 0.6
                            : distance < 1.3 * arrive_radius && facing > 0.5;
    if (!near) {
        // Tries again shortly, without using up a draw for the full interval.
        fish.nibble_timer = 0.15;
        return;
    }

    const math::Vec2 mouth = mouth_point(i);
    if (record.activity == Activity::RestUnderPad) {
        nose_at_pad(i, mouth.x, mouth.y);
    } else {
        const bool over_duckweed = near_duckweed(world.world.patches, mouth.x, mouth.y);
        gulp(i, over_duckweed ? school_feeding::GulpRipple::Nibble : school_feeding::GulpRipple::Mouth, 1);
    }
    fish.nibble_timer = fish.rng.range(record.gulp_interval);
}

// Sets the cooldown and clears the activity but doesn't touch the chase, so a visit still running
// must be left first, as `update_life` does.
void School::end_activity(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const auto& koi_life = core.settings.koi_life;
    const double t = world.world.time;
    auto cool_down = [&](Activity activity, const pond_settings::types::Pair& minutes) {
        record.cooldown_until[slot_of(activity) - 1] = t + draw_minutes(life_rng, minutes);
    };
    switch (record.activity) {
    case Activity::PlayBall:
        // The ball has its own wait of 10 to 30 seconds instead of a cooldown slot.
        record.play_rejoin_at = t + 10 + 20 * life_rng.next_f64();
        record.play_role = 0;
        break;
    case Activity::Spot: cool_down(Activity::Spot, koi_life.spot.cooldown_minutes); break;
    case Activity::Graze: cool_down(Activity::Graze, koi_life.graze.cooldown_minutes); break;
    case Activity::HerdFish:
    case Activity::RestUnderPad:
    case Activity::WatchFrog: cool_down(record.activity, koi_life.favourites.cooldown_minutes); break;
    case Activity::FollowGoose:
    case Activity::None:
        break;
    }
    // Must stay after the switch, which reads the activity to choose the cooldown.
    record.activity = Activity::None;
}

// A sniff is a visit without an activity: `record.activity` is not changed, so no cooldown or
// deadline applies and `next_sniff` spaces the sniffs out.
void School::maybe_sniff(std::size_t i, double dt) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    const double t = world.world.time;
    if (t < record.next_sniff || record.in_greeting || fish.call_pending || chase_holds(fish.chase_phase)) return;
    // The chance depends on `dt`, so the step length is taken into account. The draw comes before
    // the pellet search, which most steps can thus skip.
    if (!(fish.rng.next_f64() < school_math::approach_share(0.5, dt))) return;
    // The sight radius is in body lengths: a radius of 5 and a length of 40 give 160.
    const double reach = 0.8 * core.settings.koi.food.sight_radius * fish.length;
    const auto chosen = school_food::choose_pellet(core.koi, core.koi_count, i, food.pellets, reach, feeding_survey,
                                                   false, 0, core.settings.koi);
    if (!chosen.found) return;
    // Set before the sniff begins, so the 20 to 40 s pass even if the visit fails to start.
    // Finding no pellet costs no wait.
    record.next_sniff = t + fish.rng.range(20, 40);
    const food::FoodPellet pellet = food.pellets[chosen.index];
    begin_sniff(i, pellet);
}

void School::begin_sniff(std::size_t i, const food::FoodPellet& pellet) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    // The koi stops just short of the pellet, on its own side.
    const double dx = fish.position.x - pellet.position.x;
    const double dy = fish.position.y - pellet.position.y;
    const double d = math::length(dx, dy);
    // A unit vector from the pellet to the koi. When the two practically coincide there is no
    // direction to take, so the place falls straight behind the koi.
    const math::Vec2 away = d > 0.001 ? math::Vec2{dx / d, dy / d}
                                      : math::Vec2{-std::cos(fish.heading), -std::sin(fish.heading)};
    // A koi 20 wide and a pellet of size 4 give a gap of 34.
    const double reach = 1.5 * fish.width + pellet.size;
    record.target = {static_cast<std::int64_t>(pellet.id), {}, {away.x * reach, away.y * reach}, {}, 0,
                     TargetKind::Pellet};

    auto& plan = visit_plan;
    plan.stay_seconds = 0.9 + 0.8 * fish.rng.next_f64();
    plan.gulp_interval = {kNoGulps, kNoGulps};
    plan.speed_fraction = 0.5;
    plan.depth = core.settings.koi.depth.call_rise_depth;
    plan.give_up_seconds = 8;
    plan.arrive_scale = 0.15;
    plan.style = VisitStyle::Aside;
    if (!begin_visit(i, plan)) return;
    // These settings must follow `begin_visit`, which turns a cautious approach into a direct one
    // and clears `turn_away_at_end`.
    fish.approach_kind = koi::ApproachKind::Cautious;
    fish.pulse_seconds = 0.9 + 0.5 * fish.rng.next_f64();
    record.turn_away_at_end = true;
}

void School::turn_away_from(std::size_t i) {
    check_index(*this, i);
    leave_chase(i);
    auto& fish = core.koi[i];
    const double side = fish.rng.next_f64() < 0.5 ? -1.0 : 1.0;
    // A turn of 2.3 to 2.9 rad, about 132 to 166 degrees, to a random side. Both headings get the
    // result, so wandering doesn't pull the koi back to its old course.
    const double turned = school_math::wrap(fish.heading + side * (2.3 + 0.6 * fish.rng.next_f64()));
    fish.steering_heading = turned;
    fish.wander_heading = turned;
    fish.turn_rate += 1.5 * side;
}

// Checks only `core.koi`, as no life record is read here.
math::Vec2 School::mouth_point(std::size_t i) const {
    if (i >= core.koi.size()) pond_settings::stop("koi index " + std::to_string(i) + " out of range");
    return school_feeding::mouth_point(core.koi[i], core.settings.koi);
}

void School::nose_at_pad(std::size_t i, double x, double y) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    const auto& settings = core.settings;
    fish.gulp_animation = settings.koi.feeding.animation_duration_seconds;
    const auto touch = ripple_system::RippleKind::Touch;
    // When the ambient ripple slots are taken only the ripple is dropped; the mouth movement and
    // the pad bump still happen.
    if (ripples.ambient_fits(settings.ripples, touch, settings.koi_life.ripples.ambient_slots))
        ripples.emit(settings.ripples, touch, true, x, y, 0.3);
    if (!pad_bumps_on) return;
    const math::Vec2 head = fish.position;
    for (const auto& pad : pad_cache.pads) {
        const double u = (head.x - pad.x) / school_math::max(pad.rx, 0.001);
        const double v = (head.y - pad.y) / school_math::max(pad.ry, 0.001);
        // Scaled by its radii the pad becomes a unit circle: a head 15 off centre along a radius
        // of 30 gives 0.25, well inside. The head's position is tested, not the mouth point that
        // places the ripple.
        if (u * u + v * v <= 1) {
            // Only the first pad over the head is bumped, even where pads overlap.
            pad_bumps.push_back({head.x, head.y, pad.index, 0.5});
            return;
        }
    }
}

bool School::near_duckweed(const std::vector<life_world::WorldPatch>& patches, double x, double y) {
    for (const auto& patch : patches) {
        // The 15 percent margin counts a mouth just off the edge as over duckweed: a patch of
        // radius 100 reaches to 115.
        if (math::length(x - patch.x, y - patch.y) < 1.15 * patch.radius) return true;
    }
    return false;
}

// Sends the koi already watching the frog to the splash. They keep their WatchFrog activity, so
// its cooldown still follows when this shorter visit ends.
void School::frog_splashed(double x, double y) {
    const double t = world.world.time;
    for (std::size_t i = 0; i < core.koi_count && i < life.size(); ++i) {
        auto& fish = core.koi[i];
        auto& record = life[i];
        if (record.activity != Activity::WatchFrog || record.in_greeting || school_calls::busy_with_food(fish))
            continue;
        record.target = {-1, {x, y}, {}, {}, 0, TargetKind::Point};
        auto& plan = visit_plan;
        plan.stay_seconds = 3 + 2 * fish.rng.next_f64();
        plan.gulp_interval = {0.6, 1.2};
        plan.speed_fraction = 0.9;
        plan.depth = core.settings.koi.depth.call_rise_depth;
        plan.give_up_seconds = 8;
        plan.arrive_scale = 1;
        plan.style = VisitStyle::Plain;
        // The old deadline belonged to the visit just replaced. The new one lies 21 to 23 s ahead:
        // 8 to give up, 3 to 5 to stay and 10 to spare.
        if (begin_visit(i, plan)) record.activity_deadline = t + plan.give_up_seconds + plan.stay_seconds + 10;
    }
}

} // namespace pond_sim::school
