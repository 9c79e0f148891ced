// Ball play and the parade. While the ball floats a share of the school
// gathers round it in a slowly turning ring, and now and then one player
// lines up behind the ball and pushes through it, preferably back toward
// the middle; while the goose paddles about, free koi follow it in a spiral
// under it that turns with its smoothed heading. Both are activities of the
// koi carried out as visits whose offset is rewritten every step.
//
// The school's `life_rng` draws everything here except a released
// follower's turn, which is the koi's own. Bookkeeping is a scan of at most
// 48 life records; the slot marks are a fixed scratch array.

#include "pond_sim/school.hpp"

#include "pond_settings/stop.hpp"
#include "school_math.hpp"

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace pond_sim::school {

namespace {

using koi::ChaseKind;
using koi::ChasePhase;
using life_activities::Activity;
using life_activities::TargetKind;
using life_ball::BallState;
using life_goose::GooseState;
using life_interests::Interest;
using school_math::wrap;

// About 137.5°. Stepping by it from slot to slot spreads the places round the centre without
// lining them up in spokes.
constexpr double kGoldenAngle = 2.399963229728653;
constexpr std::uint8_t kBallSense = 0;
constexpr std::uint8_t kGooseSense = 1;

// Idle and fade do not count: in those phases the koi is no longer being led to its target.
bool chase_holds(ChasePhase phase) {
    return phase == ChasePhase::Turn || phase == ChasePhase::Approach || phase == ChasePhase::Arrive;
}

bool visiting(const koi::Koi& fish) { return fish.chase_kind == ChaseKind::Visit && chase_holds(fish.chase_phase); }

// The koi and their life records are parallel arrays, so an index has to fit both.
void check_index(const School& school, std::size_t i) {
    if (i >= school.core.koi.size() || i >= school.life.size())
        pond_settings::stop("koi index " + std::to_string(i) + " out of range");
}

// The smaller of the two counts, so that loops over it stay inside the life records.
std::size_t active_count(const School& school) {
    return school.core.koi_count < school.life.size() ? school.core.koi_count : school.life.size();
}

double share_of(double crowd_share) { return school_math::clamp(crowd_share, 0, 1); }

bool likes(const life_activities::LifeRecord& record, Interest interest) {
    return record.favourite == interest || record.second_favourite == interest;
}

double bearing(math::Vec2 from, math::Vec2 to) { return std::atan2(to.y - from.y, to.x - from.x); }

// The mean length of the active koi, 0 for none.
double mean_length(const School& school) {
    const std::size_t n = active_count(school);
    if (n == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += school.core.koi[i].length;
    return sum / static_cast<double>(n);
}

// The slow wander of a ring or parade place of a koi of phase `phase`.
math::Vec2 wobble(double m, double phase, double t) {
    // The weights on each axis add up to 1, which bounds the drift: for a mean length of 40 it
    // stays within 4 across and 5.2 down. The phase keeps neighbours from swaying together.
    return {0.1 * m * (0.65 * std::sin(0.37 * t + phase) + 0.35 * std::sin(2.3 * phase + 0.91 * t)),
            0.13 * m * (0.35 * std::sin(0.6 * phase + 0.73 * t) + 0.65 * std::sin(1.7 * phase + 0.29 * t))};
}

// The sensed visitor of `kind`, if the koi sense one.
const life_visitors::VisitorSense* sensed(const School& school, std::uint8_t kind) {
    // The result points into the world's sense list, so it must not be kept once that list
    // changes.
    for (const auto& sense : school.world.world.senses) {
        if (sense.kind == kind) return &sense;
    }
    return nullptr;
}

// The ball in the pond, when there is one that is not gone.
const life_ball::Ball* ball_of(const School& school) {
    return school.visitors.ball_live() ? &*school.visitors.ball : nullptr;
}

// How firmly a strike aims back to `play_centre`: 0 while the ball lies
// within 8 % of the half pond of it, full at 45 %, times the centre bias.
double centre_pull(const School& school, math::Vec2 ball) {
    const double dx = school.play_centre.x - ball.x;
    const double dy = school.play_centre.y - ball.y;
    // The axis that is further out decides, each measured against its own half of the pond. A ball
    // at e = 0.265 sits midway on the ramp and gets half the centre bias.
    const double e = school_math::max(std::fabs(dx) / school_math::max(0.5 * school.core.width, 1),
                                      std::fabs(dy) / school_math::max(0.5 * school.core.height, 1));
    const double s = school_math::clamp((e - 0.08) / 0.37, 0, 1);
    return s * s * (3 - 2 * s) * school_math::clamp(school.core.settings.visitors.ball.centre_bias, 0, 1);
}

// A koi may join ball play or a parade when it is free, or busy only with
// a visit of an activity of its own, which it then ends.
bool free_to_join(School& school, std::size_t i) {
    // Not a plain query: on success the koi's old activity has already been ended. Callers
    // therefore test their own limits first.
    const auto& fish = school.core.koi[i];
    const auto& record = school.life[i];
    if (record.in_greeting || fish.call_pending) return false;
    const bool own_visit = fish.chase_kind == ChaseKind::Visit && record.activity != Activity::None;
    // A chase that is not a visit of its own, such as one for food, keeps the koi from joining.
    if (fish.chase_phase != ChasePhase::Idle && !own_visit) return false;
    if (record.activity != Activity::None) school.end_activity(i);
    return true;
}

// The plan of a visit to the ball or the goose, without gulps.
void visitor_plan(life_activities::VisitPlan& plan, double speed, double depth, double arrive_scale,
                  koi::VisitStyle style) {
    // `visit_plan` is shared between callers, so it is cleared first to drop whatever the last
    // plan held.
    plan = {};
    // A time far beyond any real stay, so the visit does not run out by itself; the activity's own
    // rules end it.
    plan.stay_seconds = 1e9;
    plan.speed_fraction = speed;
    plan.depth = depth;
    plan.give_up_seconds = 1e9;
    plan.arrive_scale = arrive_scale;
    plan.style = style;
}

// Leaves `offset` alone, because the place functions write that.
void aim_at(life_activities::VisitTarget& target, std::int64_t id, TargetKind kind) {
    target.id = id;
    target.kind = kind;
    target.point = {};
    target.velocity = {};
    target.heading = 0;
}

} // namespace

// Sets up what the other ball functions read: whether play runs, the head counts, the mean length
// and the centre to aim for. It then starts at most one strike per call.
void School::update_play() {
    const auto& ball_settings = core.settings.visitors.ball;
    const double t = world.world.time;
    const std::size_t n = active_count(*this);
    const life_ball::Ball* ball = ball_of(*this);
    const bool wanted = ball && (ball->state == BallState::PopIn || ball->state == BallState::Floating) &&
                        share_of(ball_settings.crowd_share) > 0;
    // Runs only in the step in which play starts. The random waits make the koi drift in one by
    // one, fans within 3 s and the others within 10.
    if (wanted && !play_running) {
        const bool favourites = core.settings.koi_life.favourites.enabled;
        for (std::size_t i = 0; i < n; ++i) {
            auto& record = life[i];
            const bool fan = favourites && likes(record, Interest::PlayBall);
            record.play_rejoin_at = t + (fan ? life_rng.range(0.3, 3) : life_rng.range(1, 10));
        }
        next_strike_at = t + 0.15 + 0.45 * life_rng.next_f64();
    }
    play_running = wanted;

    // Counted afresh from the records each time, which replaces the increments made by joins and
    // strikes since the last call. It comes before the early return so the counts also hold while
    // play is off.
    players = 0;
    strikers = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (life[i].activity != Activity::PlayBall) continue;
        players += 1;
        if (life[i].play_role != 0) strikers += 1;
    }
    if (!ball || !play_running) return;

    play_koi_length = mean_length(*this);
    const double width = core.width;
    const double height = core.height;
    // The aim wanders up to 10 % of the pond's size either way, between 400 and 600 on a width of
    // 1000. The two rates differ, so the path does not simply run back and forth on a line.
    play_centre = {width * (0.5 + 0.1 * std::sin(0.031 * t)), height * (0.5 + 0.1 * std::sin(0.047 * t + 1.3))};
    // In a pond made of several rectangles the middle may lie outside the water, so the point is
    // brought back in.
    if (core.area.rects.size() > 1) play_centre = core.area.clamp_inside(play_centre.x, play_centre.y, 40);

    // Up to 40 % of the players may strike at once, but at least one: 3 players allow 1, 4 players
    // allow 2.
    const double most = school_math::max(std::round(0.4 * static_cast<double>(players)), 1);
    if (ball->state != BallState::Floating || t < next_strike_at || n == 0 ||
        !(static_cast<double>(strikers) < most))
        return;
    const math::Vec2 at = ball->sense.position;
    const double pull = centre_pull(*this, at);
    const double to_centre = bearing(at, play_centre);
    std::optional<std::size_t> chosen;
    double best = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& record = life[i];
        if (record.activity != Activity::PlayBall || record.play_role != 0 || t < record.strike_ready_at ||
            !visiting(core.koi[i]))
            continue;
        // Zero when the koi, the ball and the centre lie in line, with the koi on the far side, so
        // that a straight push sends the ball home.
        const double delta = wrap(to_centre - bearing(core.koi[i].position, at));
        // The lowest score strikes. With no pull only the random part is left and any ready player
        // may be picked; with full pull the angle, up to π, outweighs the random 0.6.
        const double x = std::fabs(wrap(pull * delta)) + 0.6 * life_rng.next_f64();
        if (!chosen || x < best) {
            chosen = i;
            best = x;
        }
    }
    // `next_strike_at` stays in the past here, so the search repeats on the next call until a
    // player is ready.
    if (!chosen) return;
    begin_strike(*chosen);
    // The pause of 0.15 to 0.6 s applies even if the strike could not begin.
    next_strike_at = t + 0.15 + 0.45 * life_rng.next_f64();
}

// The cheap refusals come first because `free_to_join` ends the koi's present activity.
void School::maybe_join_play(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const double t = world.world.time;
    const double n = static_cast<double>(active_count(*this));
    if (t < record.play_rejoin_at) return;
    // The quota is rounded: 12 koi at a share of 0.4 give 4.8, so up to 5 play.
    if (static_cast<double>(players) >= std::round(n * share_of(core.settings.visitors.ball.crowd_share))) return;
    if (!free_to_join(*this, i)) return;
    // Slot and role must be set before `place_player`, which works out the offset from them.
    assign_play_slot(i);
    record.play_role = 0;

    const auto* ball = sensed(*this, kBallSense);
    if (!ball) return;
    aim_at(record.target, ball->id, TargetKind::Visitor);
    place_player(i);
    visitor_plan(visit_plan, 0.5, 0.2, 1.6, koi::VisitStyle::Aside);
    // The activity is entered only once the visit has begun, so a refused koi is not counted as a
    // player.
    if (!begin_visit(i, visit_plan)) return;
    const bool fan = core.settings.koi_life.favourites.enabled && likes(record, Interest::PlayBall);
    record.activity = Activity::PlayBall;
    record.activity_deadline = t + (fan ? life_rng.range(90, 200) : life_rng.range(45, 110));
    record.strike_ready_at = t + (fan ? life_rng.range(0.5, 2) : life_rng.range(1, 3.5));
    record.release_at = 0;
    // Counted at once, so that koi asking later in the same step see the quota filling up.
    players += 1;
}

// Keeps a player while play runs; afterwards it lets each one go after its own short wait, so the
// ring dissolves bit by bit.
void School::hold_or_release_player(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const double t = world.world.time;
    if (play_running) {
        record.release_at = 0;
        return;
    }
    // Zero means that no release is planned. The small constant keeps a planned time above zero
    // even at the very start of the clock.
    if (record.release_at <= 0) record.release_at = t + 0.01 + 1.5 * life_rng.next_f64();
    if (t < record.release_at) return;
    record.release_at = 0;
    // A koi that has meanwhile turned to another chase keeps that chase and loses only the
    // activity.
    if (visiting(core.koi[i])) leave_chase(i);
    end_activity(i);
    // Clears the wait; the next start of play draws a new one.
    record.play_rejoin_at = 0;
}

// Rewrites the target offset by role: 0 is a place in the ring, 1 the line-up for a strike, 2 the
// push through the ball. Without a ball the old offset stays.
void School::place_player(std::size_t i) {
    check_index(*this, i);
    const life_ball::Ball* ball = ball_of(*this);
    if (!ball) return;
    auto& record = life[i];
    const auto& fish = core.koi[i];
    const math::Vec2 at = ball->sense.position;
    const double t = world.world.time;
    const double width = core.width;
    const double height = core.height;
    if (record.play_role == 0) {
        const double m = play_koi_length;
        const double s = record.slot;
        // The square root keeps the ring from spreading quickly as it fills: slot 0 lies 1.3 mean
        // lengths out, slot 4 lies 2.0 and slot 9 lies 2.35.
        const double r = (1.3 + 0.35 * std::sqrt(s)) * m;
        // At 0.05 rad/s the ring takes about 126 s for one turn.
        const double angle = 0.05 * t + kGoldenAngle * s;
        math::Vec2 offset{r * std::cos(angle), r * std::sin(angle)};
        // A place too near an edge is mirrored through the ball.
        const double keep = 0.5 * m;
        // Each axis is mirrored by itself, so the place keeps its distance from the ball.
        if (at.x + offset.x < keep || at.x + offset.x > width - keep) offset.x = -offset.x;
        if (at.y + offset.y < keep || at.y + offset.y > height - keep) offset.y = -offset.y;
        const math::Vec2 w = wobble(m, record.phase, t);
        record.target.offset = {offset.x + w.x, offset.y + w.y};
    } else if (record.play_role == 1) {
        const double pull = centre_pull(*this, at);
        const double delta = wrap(bearing(at, play_centre) - record.strike_heading);
        // With no pull the push follows the koi's own line, up to 1 rad off it. With full pull it
        // points at the centre and the random aim shrinks to a quarter, so at most 0.25 rad.
        const double heading = record.strike_heading + pull * delta +
                               school_math::clamp(record.strike_aim, -1, 1) * (1 - 0.75 * pull);
        // The direction is kept because the push in role 2 follows it.
        record.strike_direction = life_activities::lineup_for(record.target, at.x, at.y, heading, fish.length,
                                                              play_centre.x, play_centre.y, width, height);
    } else {
        // The goal lies one body length beyond the ball, so the koi swims through the ball instead
        // of stopping at it.
        record.target.offset = {fish.length * std::cos(record.strike_direction),
                                fish.length * std::sin(record.strike_direction)};
    }
}

// Turns a player toward a strike: it draws the aim, takes role 1 and starts a new visit to the
// line-up point. If that visit is refused, the koi is sent back to the ring.
void School::begin_strike(std::size_t i) {
    check_index(*this, i);
    const life_ball::Ball* ball = ball_of(*this);
    if (!ball) return;
    auto& record = life[i];
    const double t = world.world.time;
    const bool fan = core.settings.koi_life.favourites.enabled && likes(record, Interest::PlayBall);
    // Drawn only when the koi comes from the ring, so a strike that follows another keeps the
    // remaining count.
    if (record.play_role == 0) record.strikes_left = std::round(fan ? life_rng.range(3, 6) : life_rng.range(2, 4));
    record.strike_aim = 2 * life_rng.next_f64() - 1;
    record.strike_started_at = t;
    record.lined_up_at = 0;
    record.play_role = 1;
    // Taken once at the start, so the line-up does not swing round as the koi circles to get
    // behind the ball.
    record.strike_heading = bearing(core.koi[i].position, ball->sense.position);
    place_player(i);

    const auto* sense = sensed(*this, kBallSense);
    if (sense) {
        aim_at(record.target, sense->id, TargetKind::Visitor);
        visitor_plan(visit_plan, 0.6, 0.2, 0.6, koi::VisitStyle::Aside);
        if (begin_visit(i, visit_plan)) {
            strikers += 1;
            return;
        }
    }
    // The role must be back at 0 before `place_player`, or it would work out a line-up point
    // again.
    record.play_role = 0;
    if (!sense) return;
    place_player(i);
    visitor_plan(visit_plan, 0.5, 0.2, 1.6, koi::VisitStyle::Aside);
    begin_visit(i, visit_plan);
}

// Watches a koi in role 1 and switches it to the push once it is near its place and faces the ball
// well enough. Other roles return at once.
void School::update_strike(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    if (record.play_role != 1) return;
    auto& fish = core.koi[i];
    const double t = world.world.time;
    // Limits only the way to the line-up point: after 10 s without reaching it the koi gives up.
    if (record.lined_up_at == 0 && t - record.strike_started_at > 10) {
        back_to_ring(i);
        return;
    }
    const double away = math::length(fish.chase_target.x - fish.position.x, fish.chase_target.y - fish.position.y);
    if (away > fish.length && fish.chase_phase != ChasePhase::Arrive) return;
    // Stored on the first arrival only, since the wait for alignment below is measured from it.
    if (record.lined_up_at == 0) record.lined_up_at = t;

    const double dx = fish.look_point.x - fish.position.x;
    const double dy = fish.look_point.y - fish.position.y;
    const double d = math::length(dx, dy);
    // The cosine of the angle between the heading and the look point; 0.9 is about 26°. A koi
    // exactly on the point gets 0 and waits out the time.
    const double alignment = d > 0 ? (std::cos(fish.heading) * dx + std::sin(fish.heading) * dy) / d : 0;
    // After 2 s the push starts however the koi faces, so a poor angle cannot hold it here for
    // good.
    if (alignment < 0.9 && t < record.lined_up_at + 2) return;

    // From here on the running visit is changed in place instead of being begun anew, so what the
    // line-up visit left has to be overwritten field by field.
    record.play_role = 2;
    record.strike_started_at = t;
    fish.arrive_mode = koi::VisitStyle::Strike;
    fish.arrive_scale = 1;
    fish.target_depth = 0.03;
    fish.depth_rate = school_math::max(fish.depth_rate, 5);
    fish.chase_speed_factor = 0.75;
    fish.overshooting = false;
    fish.nibble_timer = 0;
    // Patience is compared on the chase's own clock, which is already running, so 4 s are added to
    // the time elapsed.
    fish.patience = fish.chase_elapsed + 4;
    place_player(i);
    // Set here so that the push has its goal at once; the offset just written must be the one for
    // role 2.
    fish.chase_target = {fish.look_point.x + record.target.offset.x, fish.look_point.y + record.target.offset.y};
    if (fish.chase_phase != ChasePhase::Approach) {
        fish.chase_phase = ChasePhase::Approach;
        // Restarting the phase clock gives a direct approach its opening kick in `motion_profile`.
        fish.phase_elapsed = 0;
    }
}

// Puts a striker back on its old slot with a new wait before its next strike. If the ball is no
// longer sensed or the visit is refused, the chase ends.
void School::back_to_ring(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const double t = world.world.time;
    const bool fan = core.settings.koi_life.favourites.enabled && likes(record, Interest::PlayBall);
    record.strike_ready_at = t + (fan ? life_rng.range(0.5, 2) : life_rng.range(1, 3.5));
    record.play_role = 0;
    const auto* sense = sensed(*this, kBallSense);
    if (sense) {
        aim_at(record.target, sense->id, TargetKind::Visitor);
        place_player(i);
        visitor_plan(visit_plan, 0.5, 0.2, 1.6, koi::VisitStyle::Aside);
        if (begin_visit(i, visit_plan)) return;
    }
    leave_chase(i);
}

// Gives the lowest slot no other player holds, so gaps near the ball fill first: with 0, 1 and 3
// taken the koi gets 2.
void School::assign_play_slot(std::size_t i) {
    check_index(*this, i);
    slot_marks.fill(false);
    const std::size_t n = active_count(*this);
    for (std::size_t k = 0; k < n; ++k) {
        const double s = life[k].slot;
        // The range test comes before the cast, which would be undefined for a negative or NaN
        // slot. The koi's own old slot is ignored.
        if (k != i && life[k].activity == Activity::PlayBall && s >= 0 && s < 64)
            slot_marks[static_cast<std::size_t>(s)] = true;
    }
    // The search stops at the last mark, so if all are taken the koi shares that last slot.
    std::size_t free = 0;
    while (free < slot_marks.size() - 1 && slot_marks[free]) ++free;
    life[i].slot = static_cast<double>(free);
}

// Marks only koi that follow the goose, so a follower and a ball player may hold the same number
// without a clash.
void School::assign_slot(std::size_t i) {
    check_index(*this, i);
    slot_marks.fill(false);
    const std::size_t n = active_count(*this);
    for (std::size_t k = 0; k < n; ++k) {
        const double s = life[k].slot;
        if (k != i && life[k].activity == Activity::FollowGoose && s >= 0 && s < 64)
            slot_marks[static_cast<std::size_t>(s)] = true;
    }
    std::size_t free = 0;
    while (free < slot_marks.size() - 1 && slot_marks[free]) ++free;
    life[i].slot = static_cast<double>(free);
}

// Tracks two flags: `parade_running` marks a parade under way and `parade_holding` keeps the
// followers in it. A goose that is leaving clears the first but keeps the second until it nears an
// edge.
void School::update_parade(double dt) {
    const auto& goose_settings = core.settings.visitors.goose;
    const double t = world.world.time;
    const std::size_t n = active_count(*this);
    const auto& goose = visitors.goose;
    const auto off = [&] {
        parade_running = false;
        parade_holding = false;
        parade_heading_set = false;
    };
    bool turn = false;
    if (!goose || goose->state == GooseState::Entering || goose->state == GooseState::Gone ||
        goose_settings.max_followers <= 0) {
        off();
    } else if (goose->state == GooseState::Leaving) {
        // The edge margin grows with the animals: a mean koi length of 40 and a goose of 100 give
        // 148, so followers let go before the goose is out of the pond.
        const double l = 1.2 * parade_koi_length + goose->config.length;
        const math::Vec2 at = goose->sense.position;
        if (at.x < l || at.y < l || at.x > core.width - l) {
            off();
        } else {
            parade_running = false;
            parade_holding = at.y <= core.height - l;
            if (parade_holding) {
                turn = true;
            } else {
                parade_heading_set = false;
            }
        }
    } else {
        // Only at the start of a parade: new waits are drawn, so the followers do not set off all
        // together.
        if (!parade_running) {
            for (std::size_t i = 0; i < n; ++i) {
                auto& record = life[i];
                record.parade_rejoin_at =
                    t + (likes(record, Interest::FollowGoose) ? life_rng.range(0, 1.2) : life_rng.range(0.3, 3));
            }
            parade_running = true;
            parade_holding = true;
        }
        turn = true;
    }
    if (turn) {
        const double g = goose->heading;
        if (parade_heading_set) {
            const double delta = wrap(g - parade_heading);
            // The heading closes the gap smoothly but turns at most 0.8 rad/s. With dt 0.1 and a
            // gap of 2 rad the smooth step would be 0.26 and is cut to 0.08, so outer places are
            // not whipped round by a sharp turn.
            const double step = school_math::clamp((1 - std::exp(-1.4 * dt)) * delta, -0.8 * dt, 0.8 * dt);
            parade_heading = wrap(parade_heading + step);
        } else {
            // The first step takes the goose's heading as it is, since there is no earlier one to
            // smooth from.
            parade_heading = g;
            parade_heading_set = true;
        }
        parade_koi_length = mean_length(*this);
    }
    followers = 0;
    for (std::size_t i = 0; i < n; ++i) followers += life[i].activity == Activity::FollowGoose ? 1 : 0;
}

void School::maybe_join_parade(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const double t = world.world.time;
    const double n = static_cast<double>(active_count(*this));
    if (record.parade_rejoin_at > t) return;
    // The setting is a number of koi, not a share, and is limited to the koi there are.
    if (static_cast<double>(followers) >= school_math::min(core.settings.visitors.goose.max_followers, n)) return;
    if (!free_to_join(*this, i)) return;
    const auto* goose = sensed(*this, kGooseSense);
    if (!goose) return;
    aim_at(record.target, goose->id, TargetKind::VisitorSlot);
    // `place_in_parade` reads the slot, so the slot has to be assigned first.
    assign_slot(i);
    place_in_parade(i);
    visitor_plan(visit_plan, 0.9, 0.06, 0.35, koi::VisitStyle::Escort);
    if (!begin_visit(i, visit_plan)) return;
    record.activity = Activity::FollowGoose;
    // Following has no time limit of its own; `hold_or_release_follower` lets the koi go when the
    // parade no longer holds.
    record.activity_deadline = std::numeric_limits<double>::infinity();
    record.release_at = 0;
    followers += 1;
}

void School::place_in_parade(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    const double m = parade_koi_length;
    const double s = record.slot;
    // The square root gives each place about the same area. Slot 4 with a spread of 0.8 and a mean
    // length of 40 lies at r = 64, which the factors below stretch to 76.8 and squeeze to 51.2.
    // Slot 0 has only the wobble.
    const double r = std::sqrt(s) * core.settings.visitors.goose.crowd_spread * m;
    const double angle = kGoldenAngle * s;
    const math::Vec2 w = wobble(m, record.phase, world.world.time);
    record.target.offset = {1.2 * r * std::cos(angle) + w.x, 0.8 * r * std::sin(angle) + w.y};
}

void School::hold_or_release_follower(std::size_t i) {
    check_index(*this, i);
    auto& record = life[i];
    auto& fish = core.koi[i];
    const double t = world.world.time;
    if (parade_holding) {
        record.release_at = 0;
        return;
    }
    // The random wait of up to about 1.5 s makes the followers peel off one after another.
    if (record.release_at <= 0) record.release_at = t + 0.01 + 1.5 * life_rng.next_f64();
    if (t < record.release_at) return;
    record.release_at = 0;
    if (visiting(fish)) {
        leave_chase(i);
        const double side = fish.rng.next_f64() < 0.5 ? -1.0 : 1.0;
        // Turns the koi 0.6 to 1.4 rad to a random side, so that the group fans out instead of
        // swimming on in formation.
        const double angle = wrap(fish.heading + side * (0.6 + 0.8 * fish.rng.next_f64()));
        // Both headings are set, or the old course would pull the koi back through whichever one
        // still held it.
        fish.steering_heading = angle;
        fish.wander_heading = angle;
        // A push into the turn; `integrate` limits the rate again on its next step.
        fish.turn_rate += 0.8 * side;
    }
    end_activity(i);
}

} // namespace pond_sim::school
