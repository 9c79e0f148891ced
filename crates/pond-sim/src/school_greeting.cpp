// The greeting: the koi rise one after another to a meeting point, gather
// about it in a wide arc facing the middle of the pond, gulp together, one
// flicks the water, and they all scatter.
//
// `greet` and `update_greeting` draw from the school's `life_rng`; sending,
// the flick and the dismissal from the koi's own `rng`. The working lists
// are the school's and are only cleared and refilled, never grown beyond
// the 48 koi they were built for.

#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"
#include "pond_sim/school_calls.hpp"
#include "school_math.hpp"

#include <utility>
#include <cmath>
#include <string>

namespace pond_sim::life_pond_life {

GreetingRun::GreetingRun() {
    participants.reserve(48);
    status.reserve(48);
    gulps_left.reserve(48);
    next_gulp_at.reserve(48);
}

// The four lists run in parallel: entry p in each belongs to the same koi. They must be filled
// together and keep one length.
void GreetingRun::begin(const std::vector<GreetingParticipant>& plan, bool calm) {
    participants.assign(plan.begin(), plan.end());
    status.assign(plan.size(), GreetingStatus::Waiting);
    gulps_left.clear();
    for (const auto& one : plan) gulps_left.push_back(one.gulps);
    next_gulp_at.assign(plan.size(), 0.0);
    elapsed = 0;
    // -1 means not yet, for the first arrival and the flick; elapsed starts at 0, so a real time
    // cannot be mistaken for it.
    first_arrival_at = -1;
    flick_at = -1;
    // A calm greeting stretches the pauses between gulps by 1.4 and gets a longer limit to match.
    pace = calm ? 1.4 : 1.0;
    time_limit = calm ? 26.4 : 22.0;
    active = true;
}

void GreetingRun::reset() {
    participants.clear();
    status.clear();
    gulps_left.clear();
    next_gulp_at.clear();
    elapsed = 0;
    first_arrival_at = -1;
    flick_at = -1;
    pace = 1.0;
    time_limit = 22.0;
    active = false;
}

} // namespace pond_sim::life_pond_life

namespace pond_sim::life_greeting {

GreetingPlanner::GreetingPlanner() {
    order.reserve(48);
    slots.reserve(48);
}

} // namespace pond_sim::life_greeting

namespace pond_sim::school {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using life_pond_life::GreetingStatus;
using school_math::wrap;

// The fan of places: 220° in all, 110° to either side of the middle.
constexpr double kFan = 3.839724354387525;
constexpr double kHalfFan = 1.9198621771937625;

// The phases in which a koi is still bound to its chase; in the others a greeting treats it as
// gone.
bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

bool at_food(const koi::Koi& fish) { return fish.chase_kind == ChaseKind::Food && chase_holds(fish.chase_phase); }

// Both lists are checked because the callers index koi and life with the same number.
void check_index(const School& school, std::size_t i) {
    if (i >= school.core.koi.size() || i >= school.life.size())
        pond_settings::stop("koi index " + std::to_string(i) + " out of range");
}

// A shuffle from the last place down, as the greeting draws it.
template <class T>
void shuffle(std::vector<T>& list, XorShift32& rng) {
    // Swaps the last open place with one at or before it: k of 5 and a draw of 0.7 pick index 3.
    // Lists of none or one use no draw.
    for (std::size_t k = list.size(); k >= 2; --k) {
        const auto j = static_cast<std::size_t>(std::floor(static_cast<double>(k) * rng.next_f64()));
        std::swap(list[k - 1], list[j]);
    }
}

// A coordinate held 20 points inside the pond; the lower bound wins in a
// pond narrower than 40.
double inside(double value, double side) { return std::fmax(20.0, std::fmin(value, side - 20.0)); }

// The school's side of the greeting's gulp.
class SchoolGulp final : public life_pond_life::GreetingHost {
public:
    explicit SchoolGulp(School& school) : school_(school) {}
    // Lets the run ask for a gulp through the host interface. The reference must outlive this
    // object, which holds as it lives for one update step.
    void gulp(std::size_t koi_index) override { school_.greeting_gulp(koi_index); }

private:
    School& school_;
};

} // namespace

// Picks the koi, finds the meeting point, then plans start, place and gulps for each. The draws
// from life_rng come in a fixed order, so moving one changes each later value for the same seed.
// False means that nothing was started, though a Mini attempt may have used draws.
bool School::greet(life_pond_life::GreetingKind kind) {
    const auto& koi_life = core.settings.koi_life;
    if (!koi_life.greeting.enabled || greeting.active) return false;

    greet_candidates.clear();
    for (std::size_t i = 0; i < core.koi_count && i < core.koi.size(); ++i) {
        // Koi busy with food are not called away.
        if (!at_food(core.koi[i])) greet_candidates.push_back(i);
    }
    if (kind == life_pond_life::GreetingKind::Mini) {
        const double u0 = life_rng.next_f64();
        shuffle(greet_candidates, life_rng);
        const auto& mini = koi_life.greeting.mini_koi;
        // Rounds to the nearest whole number: a range of 3 to 5 with a draw of 0.6 gives 4.2 and
        // so 4. The next lines hold it between 1 and the koi available.
        const double wanted = std::floor(mini[0] + u0 * (mini[1] - mini[0]) + 0.5);
        const double n = static_cast<double>(greet_candidates.size());
        const double m = std::fmax(1.0, std::fmin(wanted, n));
        if (!greet_candidates.empty()) greet_candidates.resize(static_cast<std::size_t>(m));
    }
    if (greet_candidates.empty()) return false;
    const std::size_t n = greet_candidates.size();

    // The meeting point: the feeding spot, else the last call, else low in
    // the middle of the pond.
    const double width = core.width;
    const double height = core.height;
    math::Vec2 point{0.5 * width, 0.68 * height};
    // The remembered spot is stored as shares of the pond's size, so it is scaled below.
    const auto spot = koi_life.memory.enabled ? feeding_memory.spot(koi_life.memory, now_ms) : std::nullopt;
    if (spot) {
        point = {spot->x * width, spot->y * height};
    } else if (core.call_active) {
        point = core.last_call_point;
    }
    point = {inside(point.x, width), inside(point.y, height)};
    greeting_point = point;
    // The direction from the meeting point to the middle of the pond, around which the places fan
    // out.
    const double middle = std::atan2(0.5 * height - point.y, 0.5 * width - point.x);

    const bool calm = core.mood_weight < 0.5;
    // Kept on the school because greet_send needs it later, when the koi set off.
    greeting_calm = calm;
    const double stretch = calm ? 1.5 : 1.0;
    const double gulp_spread = calm ? 3.0 : 4.0;
    const double least_gulps = calm ? 2.0 : 3.0;

    greet_temperaments.clear();
    // Indexed by place in greet_candidates, not by koi index; order and greet_plan use the same
    // numbering.
    for (const std::size_t k : greet_candidates) greet_temperaments.push_back(core.koi[k].temperament);
    auto& order = greeting_planner.order;
    order.clear();
    for (std::size_t k = 0; k < n; ++k) order.push_back(k);
    // Highest temperament first, ties in candidate order; an insertion
    // sort keeps the order of equals and needs no buffer.
    for (std::size_t k = 1; k < n; ++k) {
        // Temperaments 0.4, 0.9 and 0.9 end in the order 1, 2, 0.
        const std::size_t place = order[k];
        std::size_t j = k;
        while (j > 0 && greet_temperaments[order[j - 1]] < greet_temperaments[place]) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = place;
    }
    auto& slots = greeting_planner.slots;
    slots.clear();
    for (std::size_t k = 0; k < n; ++k) slots.push_back(k);
    // Shuffled apart from the order of setting off, so early koi do not fill the arc from one end.
    if (n >= 2) shuffle(slots, life_rng);

    // n is at least 1 here because of the check for an empty list above; with 0 the unsigned
    // subtraction would wrap.
    const double last = static_cast<double>(n - 1);
    // Five koi stand 55° apart, from -110° to 110° around the middle.
    const double spread = n >= 2 ? kFan / last : 0.0;
    // Used below as at most 0.3 of the spacing to either side, so two neighbours cannot change
    // places.
    const double jitter = n == 1 ? 0.0 : std::fmin(spread, 0.6);
    greet_plan.assign(n, {});
    for (std::size_t l = 0; l < n; ++l) {
        const std::size_t k = order[l];
        // Three draws for each koi, also for a single one, in the order of setting off.
        const double u1 = life_rng.next_f64();
        const double u2 = life_rng.next_f64();
        const double u3 = life_rng.next_f64();
        // Starts spread from 0.2 to 2.5 seconds: the third of five koi gets 1.35 before the calm
        // stretch.
        const double base = n == 1 ? 0.2 : 0.2 + 2.3 * static_cast<double>(l) / last;
        const double offset = n == 1 ? 0.0 : static_cast<double>(slots[l]) * spread - kHalfFan;
        // The start shifts by up to 0.092 seconds and is held at 0 or later. Calm koi gulp 2 to 4
        // times, others 3 to 6. Storing at k puts the plan back in candidate order.
        greet_plan[k] = {
            .koi_index = greet_candidates[k],
            .start_at = std::fmax(0.0, (base + 2.3 * (u1 - 0.5) * 0.08) * stretch),
            .angle = middle + offset + (u2 - 0.5) * jitter * 0.6,
            .gulps = static_cast<std::uint32_t>(std::floor(u3 * gulp_spread) + least_gulps),
        };
    }
    // on_visit in update_greeting requires this flag, so it has to be set before the first step.
    for (const auto& one : greet_plan) life[one.koi_index].in_greeting = true;
    greeting.begin(greet_plan, calm);
    last_greeted_at = now_ms;
    change_count += 1;
    return true;
}

// Moves each koi from Waiting to Sent to AtPoint to Done, counting as it goes, then uses the
// counts to decide on the flick and the dismissal.
void School::update_greeting(double dt) {
    if (!greeting.active) return;
    // The run is taken out for the step so that sending, flicking and
    // dismissing may change the school; the idle run stands in.
    life_pond_life::GreetingRun run = std::move(greeting);
    // Gives the emptied run proper idle values. Whatever is written to greeting during the step is
    // replaced when run is moved back at the end.
    greeting.reset();
    SchoolGulp host(*this);
    run.elapsed += dt;

    // A koi that took up something else, or whose visit ended, fails this test and falls out of
    // the greeting.
    const auto on_visit = [&](std::size_t i) {
        const auto& fish = core.koi[i];
        return life[i].in_greeting && fish.chase_kind == ChaseKind::Visit && chase_holds(fish.chase_phase);
    };
    std::size_t pending = 0;
    std::size_t at_point = 0;
    std::size_t gulping = 0;
    for (std::size_t p = 0; p < run.participants.size(); ++p) {
        const auto& who = run.participants[p];
        const std::size_t i = who.koi_index;
        // Clears the flag but leaves the koi's motion alone, since it is no longer on this visit.
        const auto drop = [&] {
            run.status[p] = GreetingStatus::Done;
            life[i].in_greeting = false;
        };
        switch (run.status[p]) {
        case GreetingStatus::Waiting:
            if (run.elapsed < who.start_at) {
                pending += 1;
            } else if (greet_send(i, who.angle)) {
                run.status[p] = GreetingStatus::Sent;
                pending += 1;
            } else {
                drop();
            }
            break;
        case GreetingStatus::Sent:
            if (!on_visit(i)) {
                drop();
            } else if (core.koi[i].chase_phase == ChasePhase::Arrive) {
                run.status[p] = GreetingStatus::AtPoint;
                // The first gulp comes 0.2 to 0.6 seconds after arriving, times the pace.
                run.next_gulp_at[p] = run.elapsed + (0.2 + 0.4 * life_rng.next_f64()) * run.pace;
                if (run.first_arrival_at == -1) run.first_arrival_at = run.elapsed;
                at_point += 1;
                if (run.gulps_left[p] > 0) gulping += 1;
            } else {
                pending += 1;
            }
            break;
        case GreetingStatus::AtPoint:
            if (!on_visit(i)) {
                drop();
                break;
            }
            // At most one gulp per step for a koi, with 0.55 to 1.1 seconds times the pace until
            // the next.
            if (run.gulps_left[p] > 0 && run.elapsed >= run.next_gulp_at[p]) {
                host.gulp(i);
                run.gulps_left[p] -= 1;
                run.next_gulp_at[p] = run.elapsed + (0.55 + 0.55 * life_rng.next_f64()) * run.pace;
            }
            at_point += 1;
            // Counted after the gulp above, so a koi that has just made its last one no longer
            // holds up the dismissal.
            if (run.gulps_left[p] > 0) gulping += 1;
            break;
        case GreetingStatus::Done:
            break;
        }
    }

    // With nobody on the way or at the point, the run ends without a flick or a dismissal.
    if (pending + at_point == 0) run.active = false;

    bool dismiss = false;
    if (run.active && at_point > 0 && run.flick_at < 0) {
        // At least 60% must have arrived, and 1.5 seconds must have passed since the first: of 7
        // koi, 4.2 rounds up to 5. If nobody is still on the way, neither condition matters.
        const double needed = std::ceil(0.6 * static_cast<double>(pending + at_point));
        const bool due = pending == 0 || (static_cast<double>(at_point) >= needed &&
                                          run.elapsed - run.first_arrival_at >= 1.5);
        if (due) {
            // Setting this also keeps a second flick from happening.
            run.flick_at = run.elapsed;
            // The koi that stays full longest flicks.
            std::size_t flicker = 0;
            double best = 0;
            bool found = false;
            for (std::size_t p = 0; p < run.participants.size(); ++p) {
                if (run.status[p] != GreetingStatus::AtPoint) continue;
                const std::size_t i = run.participants[p].koi_index;
                // hungry_at is in milliseconds, so the added random part below 0.001 does little
                // more than settle ties.
                const double score = life[i].hungry_at + 0.001 * life_rng.next_f64();
                if (!found || score > best) {
                    flicker = i;
                    best = score;
                    found = true;
                }
            }
            if (found) greet_flick(flicker);
        }
    }
    if (run.active && run.flick_at >= 0 && gulping == 0) {
        const double since = run.elapsed - run.flick_at;
        // The koi part 1.6 seconds after the flick, or after 4 if some are still on the way.
        dismiss = (pending == 0 && since >= 1.6) || (pending > 0 && since >= 4);
    }
    // The time limit ends the greeting even if the flick never came or gulps are left.
    if (run.active && run.elapsed >= run.time_limit) dismiss = true;
    if (run.active && dismiss) {
        for (std::size_t p = 0; p < run.participants.size(); ++p) {
            if (run.status[p] == GreetingStatus::Done) continue;
            run.status[p] = GreetingStatus::Done;
            greet_dismiss(run.participants[p].koi_index, run.participants[p].angle);
        }
        run.active = false;
    }
    greeting = std::move(run);
}

// Ends the run without scattering the koi: the flags are cleared, but visits under way are not
// broken off here.
void School::cancel_greeting() {
    if (greeting.active) {
        for (std::size_t p = 0; p < greeting.participants.size(); ++p) {
            if (greeting.status[p] == GreetingStatus::Done) continue;
            greeting.status[p] = GreetingStatus::Done;
            life[greeting.participants[p].koi_index].in_greeting = false;
        }
    }
    greeting.reset();
}

// Returns false for a koi that has gone to food since the plan was made, or whose visit cannot
// begin; the caller then drops it.
bool School::greet_send(std::size_t i, double angle) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    auto& record = life[i];
    if (at_food(fish)) return false;
    // The old activity is ended before the record's target is overwritten for the greeting.
    if (record.activity != life_activities::Activity::None) end_activity(i);
    // Between 1 and 2.2 body lengths from the point, so 30 to 66 for a length of 30.
    const double r = (1 + 1.2 * fish.rng.next_f64()) * fish.length;
    record.target = {.id = -1,
                     .point = greeting_point,
                     .offset = {r * std::cos(angle), r * std::sin(angle)},
                     .velocity = {},
                     .heading = 0,
                     .kind = life_activities::TargetKind::Point};
    // The plan is shared by the school, so it is cleared first to keep out values from an earlier
    // visit.
    visit_plan = {};
    // Longer than the greeting's own limit of 26.4 seconds at most, so the dismissal ends the stay
    // and not this time.
    visit_plan.stay_seconds = 60;
    visit_plan.speed_fraction = greeting_calm ? 0.95 : 1.1;
    visit_plan.depth = core.settings.koi.depth.call_rise_depth;
    visit_plan.give_up_seconds = 20;
    visit_plan.arrive_scale = 0.3;
    visit_plan.style = koi::VisitStyle::Aside;
    return begin_visit(i, visit_plan);
}

void School::greet_flick(std::size_t i) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    // One side is drawn for both the heading and the turn rate, so they pull the same way. The 2.3
    // radians are about 132°.
    const double side = fish.rng.next_f64() < 0.5 ? -1.0 : 1.0;
    fish.flick_timer = 0.55;
    fish.flick_seconds = 0.55;
    fish.flick_heading = wrap(fish.heading + 2.3 * side);
    fish.turn_rate += 3 * side;
    fish.tail_effort = 1.25;
    fish.speed = std::fmax(fish.speed, 0.9 * fish.cruise_speed);
    const auto& settings = core.settings;
    const auto touch = ripple_system::RippleKind::Touch;
    // The ripple is skipped when the ambient slots are taken; the flick itself has already been
    // set.
    if (ripples.ambient_fits(settings.ripples, touch, settings.koi_life.ripples.ambient_slots)) {
        const math::Vec2 tail = fish.spine[11];
        ripples.emit(settings.ripples, touch, true, tail.x, tail.y, 0.55);
    }
}

// A gulp without a free ambient slot still plays its animation, as in school_feeding.
void School::greeting_gulp(std::size_t i) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    const auto& settings = core.settings;
    const double reach = fish.width * settings.koi.feeding.mouth_forward_offset;
    const math::Vec2 mouth{fish.position.x + std::cos(fish.heading) * reach,
                           fish.position.y + std::sin(fish.heading) * reach};
    const auto nibble = ripple_system::RippleKind::Nibble;
    if (ripples.ambient_fits(settings.ripples, nibble, settings.koi_life.ripples.ambient_slots))
        ripples.emit(settings.ripples, nibble, true, mouth.x, mouth.y, 1.0);
    fish.gulp_animation = settings.koi.feeding.animation_duration_seconds;
}

void School::greet_dismiss(std::size_t i, double angle) {
    check_index(*this, i);
    auto& fish = core.koi[i];
    // Cleared before the early return, so a koi that has already left its chase does not stay
    // marked.
    life[i].in_greeting = false;
    if (!chase_holds(fish.chase_phase)) return;
    leave_chase(i);
    // Follows the koi's own place on the arc, give or take 0.35 radians, which takes it away from
    // the meeting point and spreads the group.
    const double away = wrap(angle + (0.7 * fish.rng.next_f64() - 0.35));
    fish.wander_heading = away;
    fish.steering_heading = away;
    fish.speed = std::fmax(fish.speed, 1.1 * fish.cruise_speed);
    fish.turn_rate += 2 * fish.rng.next_f64() - 1;
    fish.swim_state = koi::SwimState::Burst;
    fish.state_elapsed = 0;
    const auto seconds = koi::state_seconds_for(koi::SwimState::Burst, fish);
    // A burst range of 1 to 2 seconds and a draw of 0.5 give 1.5.
    fish.state_duration = seconds[0] + fish.rng.next_f64() * (seconds[1] - seconds[0]);
}

// Exports one hunger time per life record, in koi order; import_memory matches them by that
// position.
life_memory::PondMemoryFile School::export_memory() const {
    std::vector<double> hungry;
    hungry.reserve(life.size());
    for (const auto& record : life) hungry.push_back(record.hungry_at);
    return life_memory::export_pond_memory(std::move(hungry), feeding_memory.to_json(), now_ms, last_greeted_at,
                                           last_seen_at);
}

void School::import_memory(const pond_settings::Json& value) {
    // Hours to milliseconds, the unit of hungry_at: 4 hours are 14,400,000.
    const double horizon = core.settings.koi_life.hunger.hours_until_hungry * 3'600'000.0;
    const auto parsed = life_memory::parse_pond_memory(value, life.size(), now_ms, horizon);
    // Unreadable memory leaves the school just as it was.
    if (!parsed) return;
    // Zeroed first, so koi missing from a shorter list do not keep their old times.
    for (auto& record : life) record.hungry_at = 0;
    for (std::size_t k = 0; k < parsed->hungry_at.size() && k < life.size(); ++k)
        life[k].hungry_at = parsed->hungry_at[k];
    // Without stored feeding data a null pointer is passed, and the present memory is replaced all
    // the same.
    feeding_memory = feeding_memory::FeedingMemory::from_json(parsed->feeding ? &*parsed->feeding : nullptr);
    last_greeted_at = parsed->last_greeted_at;
    last_seen_at = parsed->last_seen_at;
    world.rebuild = true;
}

} // namespace pond_sim::school
