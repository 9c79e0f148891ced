// The school's side of the visitors and the small creatures: the visitors'
// step and arrivals, the koi's sense list, the ball's contacts with koi
// bodies, the goose scaring small fish and the frog, and koi herding a
// small-fish school.
//
// Random draws: the stays of a new visit come from the director's
// generator (`visitor_rng`), so they never shift the koi's own draws.

#include "pond_sim/school.hpp"

#include "pond_settings/convert.hpp"

#include <algorithm>
#include <cmath>

namespace pond_sim::school {

namespace {

using life_director::VisitorKind;
using pond_settings::convert::saturating_cast;

// The frog's sense record holds this id, read as a signed value.
constexpr std::int64_t kFrogId = -2;
// The lookups in sync_ball_sense and goose_disturbs go by these kinds, so they must match the kind
// each sense record carries.
constexpr std::uint8_t kBallSense = 0;
constexpr std::uint8_t kFrogSense = 2;

// A stay of 60 × lerp(range, U) seconds.
double stay_seconds(const pond_settings::types::Pair& minutes, XorShift32& rng) {
    // A range of 2 to 4 minutes and a draw of 0.5 give 60 * 3 = 180 seconds. Each call takes one
    // draw, so the order of calls decides which visitor gets which number.
    const double u = rng.next_f64();
    return 60 * (minutes[0] + u * (minutes[1] - minutes[0]));
}

bool frog_in_pond(frog::FrogState state) { return state != frog::FrogState::None; }

// A leap already counts as being in the water, so goose_disturbs does not scare a frog that is on
// its way in.
bool frog_in_water(frog::FrogState state) {
    return state == frog::FrogState::Leap || state == frog::FrogState::Swim;
}

// One contact of a koi body point with the ball: the koi's push along the
// contact normal (with its drive) and the ball moved out of the body.
void push_ball(life_ball::Ball& ball, const koi::Koi& fish, math::Vec2 point, double reach, double drive) {
    const double r = ball.sense.radius;
    const math::Vec2 d{ball.sense.position.x - point.x, ball.sense.position.y - point.y};
    const double dist = math::length(d.x, d.y);
    // The reach is a share of the body width: at 0.62, a koi of width 10 and a ball of radius 8
    // touch at less than 14.2 units.
    const double overlap = reach * fish.width + r - dist;
    if (!(overlap > 0)) return;
    // With the ball's centre on the body point there is no direction between them, so the koi's
    // heading stands in and a division by almost 0 is avoided.
    const math::Vec2 n = dist <= 0.001 ? math::Vec2{std::cos(fish.heading), std::sin(fish.heading)}
                                       : math::Vec2{d.x / dist, d.y / dist};
    const double w = fish.velocity.x * n.x + fish.velocity.y * n.y;
    if (w > 0) {
        const double push = std::fmin(1.35 * w * drive, 32.0);
        const double along = ball.sense.velocity.x * n.x + ball.sense.velocity.y * n.y;
        // Raises the ball's speed along the normal to the push but does not add to it, so touching
        // over several steps does not keep speeding the ball up. At w = 20 and a drive of 0.8 the
        // push is 21.6. Motion across the normal is left alone.
        if (push > along) {
            ball.sense.velocity.x += (push - along) * n.x;
            ball.sense.velocity.y += (push - along) * n.y;
            ball.limit_speed(90);
        }
    }
    // Applies even when the koi is not moving toward the ball. The cap of 1.5 spreads a deep
    // overlap over several contacts, so the ball does not jump.
    const double step = std::fmin(overlap, 1.5);
    ball.sense.position.x += step * n.x;
    ball.sense.position.y += step * n.y;
}

} // namespace

// Steps the visitors already here first, then lets the director decide on a new one, and ends with
// a rebuilt sense list on either path.
void School::update_visitors(double dt) {
    const auto& visitor_settings = core.settings.visitors;
    ball_config.edge_pull = visitor_settings.ball.edge_pull;
    // The edge pull follows the settings at each step; the other ball settings reach a ball only
    // through bring_visitor.
    if (visitors.ball) visitors.ball->config.edge_pull = visitor_settings.ball.edge_pull;

    if (visitors.ball_live() || visitors.goose_live()) {
        auto env = visitor_env();
        // The two shift_all calls form a pair around the updates. Leaving between them would skip
        // the second shift, and the senses are collected only after it.
        visitors.shift_all(-1);
        if (visitors.ball) {
            visitors.ball->update(env, dt);
            if (visitors.ball->gone()) visitors.ball.reset();
        }
        if (visitors.goose) {
            visitors.goose->update(env, dt);
            if (visitors.goose->gone()) visitors.goose.reset();
        }
        visitors.shift_all(+1);
        visitors.collect_senses();
    }

    const auto& weights = world.world.weights;
    const life_director::DirectorConfig config{weights[0],
                                               weights[1],
                                               visitor_settings.minutes_between,
                                               visitor_settings.ball.enabled,
                                               visitor_settings.goose.enabled,
                                               visitor_settings.enabled};
    // Asked again after the updates, so a visitor that left in this step no longer counts as
    // present for the director.
    const bool present = visitors.ball_live() || visitors.goose_live();
    const VisitorKind kind = director.update(present, greeting.active, config, visitor_rng, dt);
    if (kind == VisitorKind::None) {
        rebuild_senses();
    } else {
        bring_visitor(kind);
    }
}

void School::bring_visitor(VisitorKind kind) {
    const auto& visitor_settings = core.settings.visitors;
    const auto& ball_settings = visitor_settings.ball;
    const auto& goose_settings = visitor_settings.goose;
    // Both stays are drawn on each visit, the ball's before the goose's, whichever of them
    // arrives. Drawing just one, or swapping them, would change all later draws from visitor_rng.
    ball_config = life_ball::BallConfig{ball_settings.radius,
                                        ball_settings.drag,
                                        ball_settings.restitution,
                                        ball_settings.flick_radius,
                                        ball_settings.flick_speed,
                                        stay_seconds(ball_settings.stay_minutes, visitor_rng),
                                        ball_settings.edge_pull};
    goose_config = life_goose::GooseConfig{goose_settings.length, goose_settings.speed,
                                           stay_seconds(goose_settings.stay_minutes, visitor_rng)};
    // A visitor already here takes the new settings; only its refresh
    // below renews its stay.
    if (visitors.ball) visitors.ball->config = ball_config;
    if (visitors.goose) visitors.goose->config = goose_config;

    auto env = visitor_env();
    visitors.shift_all(-1);
    if (kind == VisitorKind::Goose) {
        if (visitors.goose_live()) {
            visitors.goose->refresh(env, goose_config);
        } else {
            const std::uint64_t id = visitors.next_id++;
            visitors.goose.emplace(id, goose_config, env, visitors.next_seed());
        }
    } else if (kind == VisitorKind::Ball) {
        // A live ball is renewed and keeps its id. Otherwise emplace builds a new one with a fresh
        // id and seed, replacing a ball that is still held but no longer live.
        if (visitors.ball_live()) {
            visitors.ball->refresh(env, ball_config);
        } else {
            const std::uint64_t id = visitors.next_id++;
            visitors.ball.emplace(id, ball_config, env, visitors.next_seed());
        }
    }
    visitors.shift_all(+1);
    visitors.collect_senses();
    rebuild_senses();
}

void School::rebuild_senses() {
    // Without looks the frog record is left as it is, and one that is already set is still
    // appended below.
    if (looks) {
        if (frog_in_pond(frog.state)) {
            life_visitors::VisitorSense record;
            record.id = kFrogId;
            record.position = frog.pos;
            record.radius = core.settings.frog.size * 0.5;
            record.in_water = frog_in_water(frog.state);
            record.kind = kFrogSense;
            frog_record = record;
        } else {
            frog_record.reset();
        }
    }
    auto& senses = world.world.senses;
    // The list is built anew each time, so visitors that have gone leave no record behind. The
    // frog comes last.
    senses.clear();
    senses.insert(senses.end(), visitors.senses.begin(), visitors.senses.end());
    if (frog_record) senses.push_back(*frog_record);
}

// Both lists hold copies of the ball's sense. Once contacts have moved the ball, its records are
// overwritten in place, so later readers in the same step see the new position.
void School::sync_ball_sense() {
    if (!visitors.ball) return;
    const auto& ball = *visitors.ball;
    for (auto* list : {&visitors.senses, &world.world.senses}) {
        const auto found = std::find_if(list->begin(), list->end(), [&](const life_visitors::VisitorSense& sense) {
            return sense.kind == kBallSense && sense.id == ball.sense.id;
        });
        if (found != list->end()) *found = ball.sense;
    }
}

void School::resolve_ball_contacts() {
    if (!visitors.ball) return;
    auto& ball = *visitors.ball;
    for (std::size_t i = 0; i < core.koi_count && i < core.koi.size(); ++i) {
        const auto& fish = core.koi[i];
        if (!(fish.depth <= 0.16)) continue;
        const double r = ball.sense.radius;
        const double reach = fish.length + r;
        // A cheap box test that spares distant koi the exact distance checks.
        if (!(std::fabs(fish.position.x - ball.sense.position.x) <= reach &&
              std::fabs(fish.position.y - ball.sense.position.y) <= reach))
            continue;
        const double f = urgency[i];
        // Maps urgency to a share below 1: 0.35 gives 0.5 and 1.4 gives 0.8. A koi in a hurry hits
        // harder than one drifting by.
        const double drive = f / (f + 0.35);
        push_ball(ball, fish, fish.spine[0], 0.62, drive);
        // Tests against the ball as the first contact left it, already moved and perhaps faster.
        push_ball(ball, fish, fish.spine[2], 0.55, drive);
    }
    sync_ball_sense();
}

void School::goose_disturbs() {
    if (!visitors.goose) return;
    const auto& goose = *visitors.goose;
    const math::Vec2 g = goose.sense.position;
    const double r = goose.sense.radius;

    // The configured count may exceed the schools that exist, so the smaller number keeps the
    // index in range.
    const std::size_t visible =
        std::min(tiny_fish.schools.size(), saturating_cast<std::size_t>(tiny_fish.config.visible_school_count));
    for (std::size_t s = 0; s < visible; ++s) {
        const double active_reach = 1.5 * tiny_fish.schools[s].outer_radius + 1.2 * r;
        tiny_fish.startle(s, g.x, g.y, 1.2 * r, active_reach);
    }

    const double t = world.world.time;
    // At most one scare per second of world time. The wait starts only when a frog was in reach,
    // not with each check.
    if (t - last_goose_scare < 1) return;
    for (const auto& sense : world.world.senses) {
        if (sense.kind != kFrogSense || sense.in_water) continue;
        const math::Vec2 d{g.x - sense.position.x, g.y - sense.position.y};
        const double dist = math::length(d.x, d.y);
        if (!(dist <= 2 * r)) continue;
        last_goose_scare = t;
        // The disturbance lies one unit from the frog on the goose's side, so it carries the
        // direction the goose comes from. School::update passes it to the frog later in the same
        // step.
        frog_disturbances.push_back(dist <= 0.001
                                        ? sense.position
                                        : math::Vec2{sense.position.x + d.x / dist, sense.position.y + d.y / dist});
        return;
    }
}

void School::herd_tiny_fish(double dt) {
    herd_time += dt;
    herd_counter += 1;
    if (herd_counter < 4) return;
    // Nudges go out on every fourth call and cover the time since the last ones: four steps of
    // 1/60 s give 6 * 4 / 60 = 0.4. The strength over time thus does not depend on the step
    // length.
    const double strength = 6 * herd_time;
    herd_counter = 0;
    herd_time = 0;
    for (std::size_t i = 0; i < core.koi_count && i < life.size(); ++i) {
        const auto& record = life[i];
        const auto& fish = core.koi[i];
        if (record.activity != life_activities::Activity::HerdFish ||
            record.target.kind != life_activities::TargetKind::FishSchool)
            continue;
        if (fish.chase_kind != koi::ChaseKind::Visit || fish.chase_phase != koi::ChasePhase::Arrive) continue;
        // The id is signed; a negative one would turn into a huge index in the cast below.
        if (record.target.id < 0) continue;
        tiny_fish.nudge(static_cast<std::size_t>(record.target.id), fish.position.x, fish.position.y, strength);
    }
}

} // namespace pond_sim::school
