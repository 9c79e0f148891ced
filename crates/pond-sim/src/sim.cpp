// The simulation facade: construction, the fixed step, the inputs, settings
// changes on a running pond, the greeting check and the view.

#include "pond_sim/sim.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"
#include "pond_sim/looks.hpp"
#include "pond_sim/motion_tuning.hpp"
#include "pond_sim/ripple_system.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

namespace pond_sim::sim {

namespace {

using pond_settings::types::Grade;
using pond_settings::types::Settings;

// Inherits the call operator of each lambda it is built from, so that std::visit in apply_input
// picks the handler by the type held in the input. An input type that no handler accepts fails to
// compile.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Deduces the bases from the lambdas in the braces, since their types have no name to write out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Rain falls while the grade's rain strength is above 0; a dry grade also
// resets the drop timer, so that rain that comes back starts afresh.
void rain_from_grade(school::School& school, const Grade& grade) {
    // The grade gives only 0 or 1, however strong its rain is. A NaN strength fails the comparison
    // and counts as dry.
    if (grade.rain_strength > 0) {
        school.ripples.rain_level = 1;
    } else {
        school.ripples.rain_level = 0;
        school.ripples.drop_timer = 0;
    }
}

// Rounds half away from zero by adding the largest double below one half
// with the value's sign and dropping the fraction.
double round_half_away(double v) { return std::trunc(v + std::copysign(0.49999999999999994, v)); }

// A tail leaf of a koi's tuning; 0 when missing or not a number.
double tail_leaf(const motion_tuning::Tuning& tuning, std::string_view key) {
    // Looked up afresh on each call, so a newly blended tuning shows in the next view.
    const auto leaf = tuning.root()["tail"][key];
    return leaf.is_number() ? leaf.number() : 0.0;
}

// Assigns into a slot that write_view uses again and again. A KoiView field that gets no line here
// would keep what the slot held before, perhaps from another koi.
void fill_koi_view(view::KoiView& out, const koi::Koi& fish) {
    out.previous_spine = fish.previous_spine;
    out.spine = fish.spine;
    out.position = fish.position;
    out.id = static_cast<std::size_t>(fish.index);
    out.previous_heading = fish.previous_heading;
    out.heading = fish.heading;
    out.previous_swim_phase = fish.previous_tail_phase;
    out.swim_phase = fish.tail_phase;
    out.seed = fish.wander_seed;
    out.wavelength = tail_leaf(fish.tuning, "wavelength");
    out.wave_amplitude = tail_leaf(fish.tuning, "waveAmplitude");
    out.idle_amplitude = tail_leaf(fish.tuning, "idleAmplitude");
    out.envelope_exponent = tail_leaf(fish.tuning, "envelopeExponent");
    out.turn_damping = tail_leaf(fish.tuning, "turnDamping");
    out.width = fish.width;
    out.length = fish.length;
    out.effort = fish.tail_effort;
    out.turn = fish.bend_ratio;
    out.depth = fish.depth;
    out.gulp_time = fish.gulp_animation;
    // The enums go out as their raw numbers, so reordering either one changes what a reader of the
    // view gets.
    out.chase_phase = static_cast<std::uint8_t>(fish.chase_phase);
    out.swim_state = static_cast<std::uint8_t>(fish.swim_state);
}

// Position and heading come from the ball's sense, while their previous values sit on the ball
// itself.
void fill_ball_view(view::BallView& out, const life_ball::Ball& ball) {
    out.position = ball.sense.position;
    out.previous_position = ball.previous_position;
    out.previous_heading = ball.previous_heading;
    out.heading = ball.sense.heading;
    out.radius = ball.config.radius;
    out.scale = ball.scale;
    out.wobble = ball.wobble;
    out.bob_phase = ball.bob_phase;
    out.orientation = ball.orientation;
    out.roll_axis = ball.roll_axis;
    out.roll_angle = ball.pending_roll;
}

// Only the position is read from the goose's sense; unlike the ball, its heading is a field of its
// own.
void fill_goose_view(view::GooseView& out, const life_goose::Goose& goose) {
    out.position = goose.sense.position;
    out.previous_position = goose.previous_position;
    out.previous_heading = goose.previous_heading;
    out.heading = goose.heading;
    out.length = goose.config.length;
    out.previous_neck_stretch = goose.previous_neck_stretch;
    out.neck_stretch = goose.neck_stretch;
    out.previous_neck_bends = goose.previous_neck_bends;
    out.neck_bends = goose.neck_bends;
    out.previous_head_size = goose.previous_head_size;
    out.head_size = goose.head_size;
    out.bill_open = goose.bill_open;
}

// The room the view keeps from step to step.
constexpr std::size_t kPelletRoom = 96;

} // namespace

// Takes over the school, area and calendar and copies the grade. Wall time starts at the start
// time. The view is not filled here; with_area does that once the parts are in place.
Sim::Sim(school::School&& school_, pond_sim::area::Area&& area_, std::unique_ptr<Calendar> calendar_,
         const Grade& grade_, double start_ms_)
    : school(std::move(school_)),
      area(std::move(area_)),
      calendar(std::move(calendar_)),
      grade(grade_),
      start_ms(start_ms_),
      wall_ms(start_ms_) {}

// Builds a pond that is ready to show before its first step: settings laid out, mood and tunings
// blended, clock set, stage updated once and view written. With several rectangles the area lays
// out the settings and gives the size, and options.size is ignored.
Sim Sim::with_area(const Settings& settings, const Grade& grade, const SimOptions& options,
                   std::unique_ptr<Calendar> calendar, pond_sim::area::Area area) {
    // Checked first because the calendar is dereferenced below and in each step.
    if (!calendar) pond_settings::stop("the pond needs a calendar");
    const bool several = area.rects.size() > 1;
    // Owns the laid-out copy, so that `used` can refer to it until the function ends. With one
    // rectangle it stays empty and `used` refers to the caller's settings.
    std::optional<Settings> laid_out;
    if (several) laid_out = area.lay_out(settings);
    const Settings& used = laid_out ? *laid_out : settings;
    const math::Size size = several ? area.size : options.size;

    auto school = school::School::new_seeded(used, options.seed, size.width, size.height);
    school.set_area(area);
    // With a start grade the stage begins in that grade and only the target is set to the real
    // one, so the looks have a change to run from the outset. The rain follows the real grade at
    // once.
    school.attach_stage(options.start_grade ? *options.start_grade : grade);
    if (options.start_grade && school.looks) school.looks->target = looks::from_settings(school.core.settings, grade);
    rain_from_grade(school, grade);

    auto& core = school.core;
    core.mood = options.mood;
    // The mood starts fully at one end, with no glide: playful gives weight 1 and blend factor (3
    // - 2) * 1 = 1, and any other mood gives 0 for both.
    const double w = options.mood == pond_settings::prefs::KoiMood::Playful ? 1.0 : 0.0;
    core.mood_weight = w;
    motion_tuning::blend_tuning(core.mood_tree, core.calm_tree, core.playful_tree, (3 - 2 * w) * w);
    for (auto& fish : core.koi) {
        // A koi that is not excited takes the mood tree. Both ends of the blend are that same
        // tree, so the weight of 0 favours neither.
        if (!(fish.excitement > 0)) motion_tuning::blend_tuning(fish.tuning, core.mood_tree, core.mood_tree, 0);
    }

    // The clock must be set before the stage update, the same order as in step_with_alpha.
    school.local_time = calendar->local_time(options.start_ms);
    school.now_ms = options.start_ms;
    school.update_stage(0);
    if (!school.looks) pond_settings::stop("the stage is attached");

    // The school, area and calendar are moved from here, so from now on they are reached through
    // `sim`.
    Sim sim(std::move(school), std::move(area), std::move(calendar), grade, options.start_ms);
    auto& v = sim.view;
    // Room is reserved once so that write_view can resize these lists without allocating while the
    // counts stay within it. Tiny fish and butterflies get room for their present number only.
    v.koi.reserve(school_core::kKoiCapacity);
    v.tiny_fish.reserve(sim.school.tiny_fish.fish.size());
    v.pellets.reserve(kPelletRoom);
    v.butterflies.reserve(sim.school.butterflies.butterflies.size());
    v.koi_order.reserve(school_core::kKoiCapacity);
    v.looks = sim.school.looks->current;
    v.size = {sim.school.core.width, sim.school.core.height};
    sim.write_view();
    return sim;
}

// Runs one fixed step: inputs first, then the clock, the school, the stage and last the view.
// Inputs therefore act on the pond as the previous step left it, and those that read now_ms get
// the previous step's time.
void Sim::step_with_alpha(std::span<const Input> inputs, double alpha) {
    step_count += 1;
    for (const auto& input : inputs)
        apply_input(input);
    // Time is worked out from the step count instead of being summed, so rounding errors don't
    // build up over a long run.
    const double t = static_cast<double>(step_count) * kStep;
    // Skipped time moves the wall clock but not `t`. With start_ms 5000, t at 2 s and 3 s skipped,
    // wall_ms is 2000 + 5000 + 3000 = 10000, while the school is still updated with t = 2.
    wall_ms = (1000 * t + start_ms) + skipped_ms;
    school.local_time = calendar->local_time(wall_ms);
    school.now_ms = wall_ms;
    // The stage runs ahead of the step by a share of it: alpha 0.5 puts it half a step past `t`.
    stage_time = alpha * kStep + t;
    school.update(kStep, t);
    school.update_stage(stage_time);
    write_view();
}

// Applies one input straight to the running school. `settings` is a reference to the core's own
// settings, so a handler that writes to it changes the live pond.
void Sim::apply_input(const Input& input) {
    auto& core = school.core;
    auto& settings = core.settings;
    const double w = core.width;
    const double h = core.height;
    std::visit(
        Overloaded{
            [&](const Input::Call& call) {
                school.call_to(call.x, call.y);
                school.frog.disturb(call.x, call.y, settings.frog, w, h);
            },
            [&](const Input::Feed& feed) {
                school.food.drop(settings.koi.food, w, h, feed.x, feed.y);
                if (settings.koi_life.memory.enabled) {
                    // The place is stored as a fraction of the pond, so it doesn't depend on the
                    // size: x 100 in a pond 400 wide is recorded as 0.25.
                    school.feeding_memory.record_feed(school.local_time, settings.koi_life.memory, feed.x / w,
                                                      feed.y / h, school.now_ms);
                    // The memory has changed, so the world is marked for a rebuild and the change
                    // is counted. With memory off, a feed does neither here.
                    school.world.rebuild = true;
                    school.change_count += 1;
                }
                school.frog.disturb(feed.x, feed.y, settings.frog, w, h);
            },
            [&](const Input::Scatter&) { school.scatter(); },
            [&](const Input::Mood& mood) { core.mood = mood.mood; },
            [&](const Input::Rain& rain) {
                // NaN gives 1: the upper bound comes first and ignores it.
                const double level = std::fmax(std::fmin(rain.level, 1.0), 0.0);
                school.ripples.rain_level = level;
                // A level between 0 and 1 is kept as given, unlike rain from a grade. It lasts
                // until another rain input or a later call of rain_from_grade overwrites it.
                if (!(level > 0)) school.ripples.drop_timer = 0;
            },
            [&](const Input::Surface& surface) {
                // An input without a surface is ignored and the present one stays.
                if (surface.surface) school.set_surface(*surface.surface);
            },
            [&](const Input::KoiCount& wanted) {
                const double v = wanted.count;
                // A single rectangle takes the wanted count as it is; the growth and the cap of 48
                // belong to the other branch.
                if (area.rects.size() == 1) {
                    settings.koi.initial_count = v;
                } else {
                    double total = 0;
                    for (const auto& rect : area.rects)
                        total += rect.width * rect.height;
                    const auto& first_rect = area.rects.front();
                    // At least 1, so that an empty first rectangle can't cause a division by zero.
                    const double first = std::fmax(first_rect.width * first_rect.height, 1.0);
                    const double coverage = total / first - 1;
                    // Each further area as large as the first adds half the wanted count.
                    // Rectangles of 100 by 100 and 100 by 50 give coverage 15000 / 10000 - 1 =
                    // 0.5, so 10 wanted koi become 12.5, rounded to 13.
                    const double grown = v * (1 + 0.5 * std::fmax(coverage, 0.0));
                    // A count that is not a number means no koi, never the
                    // most koi through a minimum that ignores it.
                    settings.koi.initial_count = std::isnan(grown) ? 0.0 : std::fmin(round_half_away(grown), 48.0);
                }
                // Derived from the stored setting in both branches, so that the setting and the
                // active count stay in step.
                core.koi_count = school_core::koi_count_for(settings.koi.initial_count);
            },
            [&](const Input::Resize& resize) { school.resize(resize.width, resize.height); },
            [&](const Input::Stage& stage) {
                // Without a change nothing happens, not even to the rain.
                if (!stage.change) return;
                const StageChange& change = *stage.change;
                // The settings go in before the looks target is worked out, because from_settings
                // reads them from the core. Unlike apply, this path has no list of effects to work
                // through.
                if (area.rects.size() == 1) {
                    install_laid_out(change.settings);
                } else {
                    install_laid_out(area.lay_out(change.settings));
                }
                grade = change.grade;
                if (school.looks) {
                    // Only a change that names its seconds starts a timed blend; otherwise just
                    // the target moves.
                    if (change.blend_seconds) school.looks->start_timed_change(*change.blend_seconds);
                    school.looks->target = looks::from_settings(core.settings, change.grade);
                }
                rain_from_grade(school, change.grade);
            },
            [&](const Input::BringVisitor& bring) {
                // The pads are synced before the visitor is brought in. The director is disarmed
                // afterwards, whatever came of the call.
                school.sync_pads();
                school.bring_visitor(bring.kind);
                school.director.armed = false;
            },
            [&](const Input::VisitorsLeave&) {
                auto& visitors = school.visitors;
                // The -1 and +1 calls bracket the change of state, so both leave calls must stay
                // between them.
                visitors.shift_all(-1);
                if (visitors.ball) visitors.ball->leave();
                if (visitors.goose) visitors.goose->leave();
                visitors.shift_all(+1);
            },
            [&](const Input::Greet& greet) { (void)school.greet(greet.kind); },
            [&](const Input::HungryNow&) {
                // Inputs run before the clock moves, so each record gets the previous step's time
                // and is already due in the coming update.
                for (auto& record : school.life)
                    record.hungry_at = school.now_ms;
                school.change_count += 1;
            },
            [&](const Input::BringFrog&) {
                // Does nothing while a frog is present, so repeating the input can't restart an
                // arrival.
                if (settings.frog.enabled && !school.frog.present()) school.frog.begin_arrival(settings, w, h);
            },
            [&](const Input::DisturbFrog& disturb) {
                school.frog.disturb(disturb.x, disturb.y, settings.frog, w, h);
            },
            [&](const Input::SkipTime& skip) { skipped_ms += skip.seconds * 1000; },
        },
        input.value);
}

// Expects settings that already fit the area; callers pass them through lay_out first when there
// are several rectangles. Equal settings return at once and cause no rebuild.
void Sim::install_laid_out(const Settings& settings) {
    if (settings == school.core.settings) return;
    // The world keeps a copy of its own, which a KoiCount input leaves alone, so it is compared
    // separately and rebuilt only when it differs.
    if (school.world.settings != settings) {
        school.world.settings = settings;
        school.world.rebuild = true;
    }
    school.core.set_settings(settings);
    school.tiny_fish.set_settings(settings);
}

// Brings changed settings and grade into a running pond. The settings are installed first, then
// the named effects carry them to the parts that need more than that, in the plan's order. Names
// not listed here are passed over.
void Sim::apply(const Plan& plan) {
    const bool several = area.rects.size() > 1;
    {
        // Must be taken before the install, which overwrites the old settings; "koi:body" needs
        // the old proportions.
        const auto previous = school::BodyProportions::of(school.core.settings.koi);
        if (several) {
            install_laid_out(area.lay_out(plan.settings));
        } else {
            install_laid_out(plan.settings);
        }

        // Gathers all reasons for a new looks target, so that it is worked out once, after the
        // effects.
        bool retarget = false;
        if (!(plan.grade == grade)) {
            grade = plan.grade;
            rain_from_grade(school, grade);
            retarget = true;
        }

        const Settings& settings = school.core.settings;
        for (const std::string& name : plan.changes.effects) {
            if (name == "butterflies:keep") {
                // True is for the keep effect, false below for the respawn effect.
                school.butterflies.refresh_config(settings, true);
            } else if (name == "butterflies:respawn") {
                school.butterflies.refresh_config(settings, false);
            } else if (name == "frog:refresh") {
                school.frog.refresh(settings.frog);
            } else if (name == "koi:appearance" || name == "pond-bed" || name == "water") {
                retarget = true;
            } else if (name == "koi:body") {
                school.update_body_proportions(previous);
            } else if (name == "koi:count") {
                school.core.koi_count = school_core::koi_count_for(settings.koi.initial_count);
            } else if (name == "tiny-fish:respawn") {
                school.tiny_fish.refresh_config(settings);
            } else if (name == "tiny-fish:shift") {
                // The distances are scaled by the whole pond's width and height, so they are used
                // only when the pond is not split into several rectangles.
                if (!several) shift_tiny_fish(plan.changes);
            }
        }

        if (retarget && school.looks) school.looks->target = looks::from_settings(settings, grade);
    }
    // Shows the change at once, without waiting for the next step.
    write_view();
}

// Moves tiny fish by the distance their settings moved instead of placing them anew. Each change
// carries one axis, so a fish moved in both x and y is shifted twice.
void Sim::shift_tiny_fish(const pond_settings::effects::Changes& changes) {
    const double w = school.core.width;
    const double h = school.core.height;
    for (const auto& change : changes.changes) {
        if (change.effect != "tiny-fish:shift" || change.path.size() <= 2) continue;
        const auto* index = change.path[1].as_index();
        const auto* key = change.path[2].as_key();
        // The path must hold an index and then "x" or "y"; changes to other keys are skipped.
        if (!index || !key || (*key != "x" && *key != "y")) continue;
        // A value that was added or removed has no number on one side, so there is no distance to
        // take.
        if (!change.before.is_number() || !change.after.is_number()) continue;
        const double moved = change.after.get<double>() - change.before.get<double>();
        // Settings positions count on a width of 480 and a height of 270. Moving x from 120 to 168
        // in a pond 960 wide gives 48 * 960 / 480 = 96.
        const double dx = *key == "x" ? moved * w / 480 : 0.0;
        const double dy = *key == "y" ? moved * h / 270 : 0.0;
        school.tiny_fish.shift(static_cast<std::size_t>(*index), dx, dy);
    }
}

// Returns the kind of greeting that was started, or nothing. Force skips the time checks and asks
// for a full greeting, but can't override greetings that are switched off.
std::optional<GreetingKind> Sim::check_greeting(bool force) {
    const auto& greeting = school.core.settings.koi_life.greeting;
    if (!greeting.enabled) return std::nullopt;
    GreetingKind kind = GreetingKind::Full;
    if (!force) {
        const auto today = calendar->date(wall_ms);
        const auto hour = pond_settings::convert::saturating_cast<std::int32_t>(std::floor(greeting.day_start_hour));
        // Finds the latest day start that is not in the future. With a start hour of 6, at 03:00
        // on the 10th it is 06:00 on the 9th, so a greeting at 22:00 on the 9th still counts for
        // this day.
        double start = calendar->at(today.year, today.month, today.day, hour);
        // On the first of a month this asks for day 0, so a Calendar has to accept that as the
        // last day of the month before.
        if (start > wall_ms) start = calendar->at(today.year, today.month, today.day - 1, hour);
        if (!(start > school.last_greeted_at)) {
            if (!greeting.mini_greeting) return std::nullopt;
            // Hours are turned into milliseconds: 2 hours need a gap of at least 7,200,000. The
            // negated test also turns down a NaN gap.
            if (!(wall_ms - school.last_seen_at >= greeting.mini_after_hours * 3'600'000)) return std::nullopt;
            kind = GreetingKind::Mini;
        }
    }
    // The school may refuse, and then no kind is reported.
    if (!school.greet(kind)) return std::nullopt;
    return kind;
}

// Rewrites the view in place from the school's present state. Lists and slots are kept from call
// to call so that their storage is used again.
void Sim::write_view() {
    auto& v = view;
    const auto& core = school.core;
    v.size = {core.width, core.height};

    const std::size_t active = core.koi_count;
    v.koi.resize(active);
    // The koi list and the active count can differ: with 12 koi and a count of 10, only the first
    // 10 are shown.
    const std::size_t filled = std::min(core.koi.size(), active);
    for (std::size_t i = 0; i < filled; ++i)
        fill_koi_view(v.koi[i], core.koi[i]);

    const auto& fish = school.tiny_fish.fish;
    v.tiny_fish.resize(fish.size());
    for (std::size_t i = 0; i < fish.size(); ++i) {
        const auto& one = fish[i];
        // The values are matched to the fields by position, so their order must follow the
        // declaration of TinyFishView.
        v.tiny_fish[i] = view::TinyFishView{one.prev_pos, one.pos,           one.prev_vel,        one.vel,
                                            one.school,   one.palette,       one.prev_tail_phase, one.tail_phase,
                                            one.length,   one.width};
    }

    const auto& pellets = school.food.pellets;
    v.pellets.resize(pellets.size());
    for (std::size_t i = 0; i < pellets.size(); ++i) {
        const auto& pellet = pellets[i];
        // Worked out once, because the radius depends on it too.
        const double fade = view::pellet_fade(pellet.lifetime, pellet.age);
        v.pellets[i] = view::PelletView{pellet.position, pellet.drift_phase,
                                        view::pellet_radius(pellet.size, pellet.bites_left, pellet.bites, fade), fade};
    }

    const auto& slots = school.ripples.slots;
    // Only the surplus or missing slots are touched, which lets the others keep the storage of
    // their `kind` text for the assign below. Slots that aren't alive are copied too, with their
    // flag.
    if (v.ripples.size() > slots.size()) v.ripples.resize(slots.size());
    while (v.ripples.size() < slots.size())
        v.ripples.emplace_back();
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const auto& slot = slots[i];
        auto& out = v.ripples[i];
        out.kind.assign(ripple_system::kind_name(slot.kind));
        out.x = slot.x;
        out.y = slot.y;
        out.age = slot.age;
        out.strength = slot.strength;
        out.alive = slot.alive;
    }

    if (school.frog.present()) {
        if (!v.frog) {
            // Takes back the view put aside when the last frog left, along with any storage it
            // holds, instead of building a new one.
            v.frog = std::move(spare_frog_view);
            spare_frog_view = view::FrogView{};
        }
        school.frog.write_view(*v.frog);
    } else if (v.frog) {
        spare_frog_view = std::move(*v.frog);
        v.frog.reset();
    }

    school.butterflies.write_views(core.settings, v.butterflies);

    const auto& visitors = school.visitors;
    // A visitor can be gone while its object still exists, so both are checked before it is shown.
    if (visitors.ball && !visitors.ball->gone()) {
        if (!v.ball) v.ball = view::BallView{};
        fill_ball_view(*v.ball, *visitors.ball);
    } else {
        v.ball.reset();
    }
    if (visitors.goose && !visitors.goose->gone()) {
        if (!v.goose) v.goose = view::GooseView{};
        fill_goose_view(*v.goose, *visitors.goose);
    } else {
        v.goose.reset();
    }

    if (school.looks) {
        // Copies only the LookValues part; the order goes into koi_order, whose reserved room is
        // used again.
        static_cast<looks::LookValues&>(v.looks) = school.looks->current;
        v.koi_order.clear();
        v.koi_order.insert(v.koi_order.end(), school.looks->current.order.begin(),
                           school.looks->current.order.end());
    }
}

} // namespace pond_sim::sim
