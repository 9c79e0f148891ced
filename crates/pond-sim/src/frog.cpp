/*
 * Runs a single frog's visit to the pond as a state machine stepped by update. It jumps in from
 * beside a pad, sits, may hop between pads, and finally leaps into the water, swims briefly and
 * vanishes until its next visit. Timers compare against the frog's own clock, which advances by
 * the clamped step. Pads are referred to by index into a cached list, so update refreshes that
 * list before the state logic uses an index. Disturbances and pad bumps arrive between steps and
 * feed into the same wind-up and leap path.
 */
#include "pond_sim/frog.hpp"

#include "pond_settings/convert.hpp"
#include "school_math.hpp"

#include <array>
#include <cmath>
#include <numbers>

namespace pond_sim::frog {

namespace {

using pond_settings::types::Settings;
using ripple_system::RippleKind;
using school_math::clamp;
using school_math::max;
using school_math::min;

constexpr double kTwoPi = 2 * std::numbers::pi;
// Turn rate while sitting; a wind-up turns three times as fast.
constexpr double kSitTurnRate = 3.5;
constexpr double kWindupTurnRate = 3 * kSitTurnRate;
// A startled frog crouches for 0.08 s instead of the usual 0.28 s, so it reacts almost at once.
constexpr double kForcedWindup = 0.08;
constexpr double kWindup = 0.28;
// A hop lasts `hopSeconds` per 20 points of distance, within 1 … 2.2 times.
constexpr double kHopPointsPerBase = 20;
// Most candidates a hop chooses among.
constexpr std::size_t kMaxHopCandidates = 64;
constexpr double kSwimSpeed = 5;
constexpr double kSwimSeconds = 0.9;
// Seconds to wait before trying again when no pad can take the frog.
constexpr double kRetryArrival = 30;
// The leap lands this far inside the pond (or home display).
constexpr double kLeapInset = 2;

double direction(math::Vec2 from, math::Vec2 to) { return std::atan2(to.y - from.y, to.x - from.x); }

// One step of at most `most` radians toward `target` the short way round;
// exactly the target once it is that close.
double turn_toward(double heading, double target, double most) {
    const double diff = school_math::wrap(target - heading);
    if (std::fabs(diff) <= most) return target;
    return heading + std::copysign(most, diff);
}

// The offset is in units of the pad's radii, so length 1 is the rim. Keeping the seat in this form
// lets a sitting frog follow its pad when the pad is moved or rescaled.
math::Vec2 on_pad(const FrogPad& pad, math::Vec2 offset) {
    return {pad.centre.x + offset.x * pad.rx, pad.centre.y + offset.y * pad.ry};
}

} // namespace

std::string_view state_name(FrogState state) {
    switch (state) {
    case FrogState::None: return "";
    case FrogState::Arrive: return "arrive";
    case FrogState::Sit: return "sit";
    case FrogState::Windup: return "windup";
    case FrogState::Hop: return "hop";
    case FrogState::Leap: return "leap";
    case FrogState::Swim: return "swim";
    }
    // Reached only by a value outside the enum; it reads like None.
    return "";
}

// Fills out with the pads the frog may sit on, in leaf order. The position in out is the pad index
// used elsewhere, while leaf_index keeps the place in the settings, which survives a rebuild.
void eligible_pads_into(const Settings& settings, double width, double height, const std::optional<area::Rect>& home,
                        std::vector<FrogPad>& out) {
    out.clear();
    const auto& lotus = settings.lotus;
    const auto& leaves = settings.lotus_leaves;
    const double margin = settings.frog.pad_edge_margin;
    const std::size_t visible =
        pond_settings::convert::saturating_cast<std::size_t>(std::round(lotus.visible_leaf_count));
    // The visible count may exceed the leaves that exist, so the smaller number bounds the loop.
    const std::size_t n = std::min(leaves.size(), visible);
    // Written so that a NaN anywhere makes a pad unusable.
    const auto within = [margin](double v, double lo, double hi) { return lo + margin <= v && v <= hi - margin; };
    for (std::size_t i = 0; i < n; ++i) {
        const auto& leaf = leaves[i];
        // Leaf positions are laid out on a 480 by 270 field and stretched to the pond: x = 120 in
        // a pond 960 wide lands at 240. Radii are not stretched this way, they follow radius_scale
        // alone.
        const math::Vec2 centre{leaf.x * width / 480, leaf.y * height / 270};
        const double rx = leaf.radius * lotus.radius_scale;
        const double ry = rx * lotus.vertical_scale;
        if (!(rx >= settings.frog.min_pad_radius)) continue;
        if (!within(centre.x, 0, width) || !within(centre.y, 0, height)) continue;
        // A home area narrows the choice further; the centre must keep the margin from both the
        // pond's edges and the home's.
        if (home && (!within(centre.x, home->x, home->x + home->width) ||
                     !within(centre.y, home->y, home->y + home->height))) {
            continue;
        }
        out.push_back({i, centre, rx, ry});
    }
}

// Visit gaps are given in minutes and the clock runs in seconds, hence the factor 60.
Frog::Frog(std::uint32_t seed, const pond_settings::types::Frog& settings) : rng{seed} {
    next_arrival = 60 * rng.range(settings.visit_minutes);
}

// Turns a stored index into a pad, or null when it is negative or past the end. The pointer goes
// into pads, so it must not be kept across a sync_pads call that rebuilds the list.
const FrogPad* Frog::pad_at(std::int64_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= pads.size()) return nullptr;
    return &pads[static_cast<std::size_t>(index)];
}

// Ends the visit and draws the wait for the next one. pad and hop_pad keep their old values, which
// does no harm because begin_arrival picks a new pad before it enters Arrive.
void Frog::vanish(const pond_settings::types::Frog& settings) {
    state = FrogState::None;
    leave_pending = false;
    bump_time = -1;
    next_arrival = clock + 60 * rng.range(settings.visit_minutes);
}

// Applies changed settings. A frog that is present and still enabled keeps its visit and merely
// has its pads looked up again; otherwise the wait for the next arrival is drawn anew from the
// current clock.
void Frog::refresh(const pond_settings::types::Frog& settings) {
    pads_valid = false;
    if (settings.enabled && present()) return;
    if (!settings.enabled) {
        state = FrogState::None;
        leave_pending = false;
        bump_time = -1;
    }
    next_arrival = clock + 60 * rng.range(settings.visit_minutes);
}

// Rebuilds the pad list when something in the key changed, then carries pad and hop_pad over to
// the new indices by way of their leaves.
void Frog::sync_pads(const Settings& settings, double width, double height) {
    // The positions and radii of single leaves and the home area are not part of the key. A change
    // to those alone is noticed only once pads_valid has been cleared, as refresh and
    // begin_arrival do.
    const PadsKey key{width,
                      height,
                      settings.lotus.visible_leaf_count,
                      settings.lotus.radius_scale,
                      settings.lotus.vertical_scale,
                      settings.lotus_leaves.size(),
                      settings.frog.min_pad_radius,
                      settings.frog.pad_edge_margin};
    if (pads_valid && key == pads_key) return;

    // Indices into the old list mean nothing in the new one: remember the
    // leaves, then find them again.
    const auto leaf_of = [this](std::int64_t index) -> std::optional<std::size_t> {
        if (const FrogPad* p = pad_at(index)) return p->leaf_index;
        return std::nullopt;
    };
    // Both leaves must be read before the rebuild below overwrites pads.
    const auto pad_leaf = leaf_of(pad);
    const auto hop_leaf = leaf_of(hop_pad);
    eligible_pads_into(settings, width, height, home, pads);
    pads_key = key;
    pads_valid = true;

    const auto find = [this](std::optional<std::size_t> leaf) -> std::int64_t {
        if (!leaf) return -1;
        for (std::size_t i = 0; i < pads.size(); ++i) {
            if (pads[i].leaf_index == *leaf) return static_cast<std::int64_t>(i);
        }
        return -1;
    };
    // A negative hop_pad is not an index and stays as it is. If the target pad is gone the hop
    // still runs to the stored jump_to, and the frog then lands without a pad.
    if (hop_pad >= 0) hop_pad = find(hop_leaf);
    if (pad < 0) return;
    pad = find(pad_leaf);
    // A frog in the air or swimming does not need its old pad, so only one that sits or winds up
    // is driven off.
    if (pad >= 0 || (state != FrogState::Sit && state != FrogState::Windup)) return;
    // Its pad went from under it: off, in no particular direction.
    const double dx = 2 * rng.next_f64() - 1;
    const double dy = 2 * rng.next_f64() - 1;
    begin_leave(true, {pos.x + dx, pos.y + dy}, settings.frog.leap_distance, width, height);
}

// Starts a visit on a random pad. Without a usable pad the state stays None, which update checks
// right after the call.
void Frog::begin_arrival(const Settings& settings, double width, double height) {
    // Forces a rebuild even if the key is unchanged.
    pads_valid = false;
    sync_pads(settings, width, height);
    if (pads.empty()) {
        next_arrival = clock + kRetryArrival;
        return;
    }
    const auto& s = settings.frog;
    pad = static_cast<std::int64_t>(rng.next_u32() % pads.size());
    const FrogPad& p = pads[static_cast<std::size_t>(pad)];
    // Between 0.1 and 0.45 of the radii: off centre, yet well inside the rim.
    const double r = 0.1 + 0.35 * rng.next_f64();
    const double a = kTwoPi * rng.next_f64();
    const double b = kTwoPi * rng.next_f64();
    // From just outside the rim to its sitting spot.
    jump_from = {p.centre.x + 1.05 * (p.rx * std::cos(b)), p.centre.y + 1.05 * (p.ry * std::sin(b))};
    sit_offset = {r * std::cos(a), r * std::sin(a)};
    // The same point on_pad gives for sit_offset, so the frog does not shift when it starts to
    // sit.
    jump_to = {p.centre.x + p.rx * r * std::cos(a), p.centre.y + p.ry * r * std::sin(a)};
    pos = jump_from;
    lift = 0;
    heading = direction(jump_from, jump_to);
    target_heading = heading;
    jump_elapsed = 0;
    jump_duration = s.hop_seconds;
    // The stay is counted from the start of the jump in, not from the landing.
    leave_at = clock + 60 * rng.range(s.stay_minutes);
    leave_pending = false;
    state = FrogState::Arrive;
    state_time = 0;
}

// Picks a random other pad whose centre lies within range of the current pad's centre and starts
// the wind-up towards it. Returns false, with nothing changed, when the frog has no pad or none is
// in reach.
bool Frog::begin_hop(double range) {
    const FrogPad* from = pad_at(pad);
    if (!from) return false;
    std::array<std::size_t, kMaxHopCandidates> candidates{};
    std::size_t count = 0;
    // Once 64 candidates are found the later pads in the list are not looked at, so the fixed
    // array cannot overflow.
    for (std::size_t i = 0; i < pads.size() && count < kMaxHopCandidates; ++i) {
        if (static_cast<std::int64_t>(i) == pad) continue;
        const auto& c = pads[i].centre;
        if (math::length(c.x - from->centre.x, c.y - from->centre.y) <= range) candidates[count++] = i;
    }
    if (count == 0) return false;
    const std::size_t to = candidates[rng.next_u32() % count];
    // pad itself stays on the old pad until the hop lands; update then copies hop_pad and
    // hop_offset over.
    hop_pad = static_cast<std::int64_t>(to);
    const double r = 0.1 + 0.35 * rng.next_f64();
    const double c = kTwoPi * rng.next_f64();
    hop_offset = {r * std::cos(c), r * std::sin(c)};
    jump_to = on_pad(pads[to], hop_offset);
    target_heading = direction(pos, jump_to);
    state_duration = kWindup;
    state = FrogState::Windup;
    state_time = 0;
    return true;
}

// Starts the wind-up for the final leap. A forced leave flees from point; an unforced one heads
// outward from its pad and falls back on point when there is no pad.
void Frog::begin_leave(bool forced, math::Vec2 point, double leap_distance, double width, double height) {
    math::Vec2 away{pos.x - point.x, pos.y - point.y};
    if (!forced) {
        if (const FrogPad* p = pad_at(pad)) {
            // Straight out of the ellipse.
            away = {pos.x - p->centre.x, (pos.y - p->centre.y) * p->rx / max(p->ry, 0.001)};
        }
    }
    const double len = math::length(away.x, away.y);
    math::Vec2 dir;
    // Too short a vector has no useful direction, so one is drawn at random. The negated test
    // sends NaN here too.
    if (!(len >= 0.5)) {
        const double a = kTwoPi * rng.next_f64();
        dir = {std::cos(a), std::sin(a)};
    } else {
        dir = {away.x / len, away.y / len};
    }
    area::Rect bounds{0, 0, width, height};
    if (home) bounds = *home;
    const auto inside = [](double v, double lo, double hi) {
        // The lower bound is applied last and wins if the area is too narrow for both insets.
        return max(lo + kLeapInset, min(v, hi - kLeapInset));
    };
    leave_target = {inside(pos.x + leap_distance * dir.x, bounds.x, bounds.x + bounds.width),
                    inside(pos.y + leap_distance * dir.y, bounds.y, bounds.y + bounds.height)};
    target_heading = direction(pos, leave_target);
    state_duration = forced ? kForcedWindup : kWindup;
    // Marks the wind-up as a leap; update tells it from a hop by this value alone.
    hop_pad = kLeaving;
    state = FrogState::Windup;
    state_time = 0;
}

// Ends a jump onto a pad. A disturbance noted in flight takes effect now and replaces the sitting
// state; otherwise the blink, look and hop timers are drawn afresh.
void Frog::land(const pond_settings::types::Frog& settings, double width, double height) {
    if (leave_pending) {
        leave_pending = false;
        begin_leave(true, disturb_point, settings.leap_distance, width, height);
        return;
    }
    lift = 0;
    state = FrogState::Sit;
    state_time = 0;
    next_blink = clock + rng.range(settings.blink_seconds);
    blink_until = 0;
    next_look = clock + rng.range(settings.look_around_seconds);
    next_hop = clock + rng.range(settings.hop_interval_seconds);
}

// Advances the frog by one step. It returns the splash point in the step in which the leap meets
// the water and nullopt in the others.
std::optional<math::Vec2> Frog::update(double stage_step, const Settings& settings,
                                       ripple_system::RippleSystem& ripples, double width, double height) {
    const auto& s = settings.frog;
    if (!s.enabled) {
        if (present()) vanish(s);
        return std::nullopt;
    }
    prev_pos = pos;
    // A long pause counts as at most 0.1 s, so the frog's timers stand still for the rest instead
    // of firing together.
    const double dt = clamp(stage_step, 0, 0.1);
    clock += dt;
    if (state == FrogState::None) {
        if (clock < next_arrival) return std::nullopt;
        begin_arrival(settings, width, height);
        // No pad was available. After a successful arrival the same step goes on and already moves
        // the jump.
        if (state == FrogState::None) return std::nullopt;
    }
    state_time += dt;
    sync_pads(settings, width, height);

    switch (state) {
    case FrogState::None: break;
    case FrogState::Arrive:
    case FrogState::Hop:
    case FrogState::Leap: {
        jump_elapsed += dt;
        const double p = clamp(jump_elapsed / jump_duration, 0, 1);
        pos = {jump_from.x + (jump_to.x - jump_from.x) * p, jump_from.y + (jump_to.y - jump_from.y) * p};
        // The height follows half a sine wave: 0 at both ends and 1 in the middle of the jump.
        lift = std::sin(std::numbers::pi * p);
        if (p < 1) break;
        pos = jump_to;
        lift = 0;
        if (state == FrogState::Leap) {
            ripples.emit(settings.ripples, RippleKind::Touch, false, leave_target.x, leave_target.y, 0.9);
            ripples.emit(settings.ripples, RippleKind::Mouth, false, leave_target.x, leave_target.y, 1.3);
            pos = leave_target;
            const math::Vec2 d{jump_to.x - jump_from.x, jump_to.y - jump_from.y};
            double len = math::length(d.x, d.y);
            // A leap of no length gives a zero direction, and the frog then swims on the spot.
            if (len == 0) len = 1;
            swim_dir = {d.x / len, d.y / len};
            state = FrogState::Swim;
            state_time = 0;
            return leave_target;
        }
        if (state == FrogState::Hop) {
            pad = hop_pad;
            sit_offset = hop_offset;
        }
        // A pad gone while the frog was in the air leaves it where it
        // landed.
        if (const FrogPad* on = pad_at(pad)) {
            pos = on_pad(*on, sit_offset);
            ripples.emit(settings.ripples, RippleKind::Mouth, false, pos.x, pos.y, 0.5);
        }
        land(s, width, height);
        break;
    }
    case FrogState::Sit: {
        // Without a pad it stays where it is.
        if (const FrogPad* on = pad_at(pad)) pos = on_pad(*on, sit_offset);
        heading = turn_toward(heading, target_heading, kSitTurnRate * dt);
        // Leaving comes before the other timers, and the break keeps a hop from replacing the leap
        // in the same step.
        if (clock >= leave_at) {
            begin_leave(false, pos, s.leap_distance, width, height);
            break;
        }
        if (clock >= next_blink) {
            next_blink = clock + rng.range(s.blink_seconds);
            blink_until = clock + 0.14;
            // One blink in five is followed by another 0.35 s after it began, in place of the
            // interval just drawn.
            if (rng.next_f64() < 0.2) next_blink = clock + 0.35;
        }
        if (clock >= next_look) {
            // Looks 0.5 to 2.2 radians to either side, with even odds.
            double turn = 0.5 + 1.7 * rng.next_f64();
            if (rng.next_f64() < 0.5) turn = -turn;
            target_heading = school_math::wrap(heading + turn);
            next_look = clock + rng.range(s.look_around_seconds);
        }
        if (clock >= next_hop) {
            next_hop = clock + rng.range(s.hop_interval_seconds);
            // Never a hop in the last 3 s of a stay.
            if (leave_at - clock > 3 && !begin_hop(s.hop_range)) next_hop = clock + 10;
        }
        break;
    }
    case FrogState::Windup:
        heading = turn_toward(heading, target_heading, kWindupTurnRate * dt);
        // The jump starts when the crouch is over, whether or not the turn towards the target has
        // finished.
        if (state_time >= state_duration) {
            jump_from = pos;
            jump_elapsed = 0;
            if (hop_pad == kLeaving) {
                jump_to = leave_target;
                jump_duration = s.leap_seconds;
                state = FrogState::Leap;
            } else {
                const double distance = math::length(jump_to.x - pos.x, jump_to.y - pos.y);
                // With the base of 20 points, a hop of 30 takes 1.5 times hop_seconds, one of 10
                // takes it once, and anything from 44 up takes 2.2 times.
                jump_duration = clamp(distance / kHopPointsPerBase, 1, 2.2) * s.hop_seconds;
                state = FrogState::Hop;
            }
            state_time = 0;
        }
        break;
    case FrogState::Swim:
        pos.x += kSwimSpeed * swim_dir.x * dt;
        pos.y += kSwimSpeed * swim_dir.y * dt;
        if (state_time >= kSwimSeconds) vanish(s);
        break;
    }
    return std::nullopt;
}

// Reacts to a touch at (x, y). A frog on a pad leaves at once, even in the middle of a wind-up;
// one in the air cannot turn, so the point is stored for land. Leaping and swimming frogs are
// already on their way out.
void Frog::disturb(double x, double y, const pond_settings::types::Frog& settings, double width, double height) {
    if (state != FrogState::Arrive && state != FrogState::Sit && state != FrogState::Windup &&
        state != FrogState::Hop) {
        return;
    }
    // The reach grows with the frog's size. A distance that is NaN fails the test and counts as
    // out of reach.
    if (!(math::length(x - pos.x, y - pos.y) <= settings.disturb_radius * settings.size)) return;
    if (state == FrogState::Sit || state == FrogState::Windup) {
        begin_leave(true, {x, y}, settings.leap_distance, width, height);
        return;
    }
    leave_pending = true;
    disturb_point = {x, y};
}

// Returns true when the bump reached the pad the frog sits on, whether or not it was startled. The
// wobble is recorded in either case.
bool Frog::bump_pad(std::size_t leaf, std::optional<math::Vec2> point, const pond_settings::types::Frog& settings,
                    double strength, double width, double height) {
    if (!settings.enabled || state != FrogState::Sit) return false;
    const FrogPad* on = pad_at(pad);
    if (!on || on->leaf_index != leaf || !(strength >= settings.bump_min_strength)) return false;
    const math::Vec2 centre = on->centre;
    bump_time = clock;
    wobble_duration = settings.bump_wobble_seconds;
    bump_strength = clamp(strength, 0, 1.5);
    // Stronger bumps startle more often: strength 1.5 with a chance of 0.4 gives 0.6, while
    // strength 0.5 gives 0.2.
    if (!(bump_strength * settings.bump_startle_chance > rng.next_f64())) return true;
    next_hop = clock + rng.range(settings.hop_interval_seconds);
    // A startled frog hops to another pad in about two cases of three. Otherwise, or when no pad
    // is in range, it leaps into the water.
    if (rng.next_f64() < 0.65 && begin_hop(settings.hop_range)) return true;
    begin_leave(true, point.value_or(centre), settings.leap_distance, width, height);
    return true;
}

// Copies the state for drawing. With no frog in the pond it returns false and leaves view
// untouched.
bool Frog::write_view(view::FrogView& view) const {
    if (state == FrogState::None) return false;
    view.state.assign(state_name(state));
    view.prev_pos = prev_pos;
    view.pos = pos;
    view.lift = lift;
    view.heading = heading;
    view.clock = clock;
    view.state_time = state_time;
    view.jump_elapsed = jump_elapsed;
    view.jump_duration = jump_duration;
    view.state_duration = state_duration;
    view.blink_until = blink_until;
    view.bump_time = bump_time;
    view.wobble_duration = wobble_duration;
    view.bump_strength = bump_strength;
    return true;
}

} // namespace pond_sim::frog
