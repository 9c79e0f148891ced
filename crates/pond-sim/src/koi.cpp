/*
 * Sets up a koi's starting state and turns its random traits into speeds and lengths. The body,
 * traits, depth and first swim state are drawn from one shared generator in a fixed order, so an
 * added or moved draw changes what follows. Traits are stored as fractions and scaled by the
 * tuning ranges, which lets them be recomputed without new draws.
 */
#include "pond_sim/koi.hpp"

#include "pond_settings/convert.hpp"
#include "pond_settings/stop.hpp"

#include <cmath>
#include <numbers>
#include <string>

namespace pond_sim::koi {

using pond_settings::stop;

namespace {

constexpr double kTau = 2.0 * std::numbers::pi;

} // namespace

void Koi::reset(std::size_t koi_index, XorShift32& draws, const pond_settings::types::Koi& settings,
                double pond_width, double pond_height) {
    index = koi_index;
    // Starts at least 45 points from the left and right sides: in a pond 480 wide x lies between
    // 45 and 435. Top and bottom keep 32.
    const double x = 45 + draws.next_f64() * (pond_width - 90);
    const double y = 32 + draws.next_f64() * (pond_height - 64);
    position = {x, y};
    heading = draws.next_f64() * kTau - std::numbers::pi;
    trait_cruise = draws.next_f64();
    trait_burst = draws.next_f64();
    trait_turn = draws.next_f64();
    // Must come after the three traits and before speed, which is a share of cruise_speed.
    refresh_traits();
    // Between 72 and 105 percent of the koi's cruising speed.
    speed = cruise_speed * (0.72 + 0.33 * draws.next_f64());

    const bool tiny = is_tiny(koi_index, settings.tiny_every);
    length = draws.range(tiny ? settings.tiny_length : settings.regular_length);
    width = length * draws.range(tiny ? settings.tiny_width_ratio : settings.regular_width_ratio);

    tail_phase = draws.next_f64() * kTau;
    wave_phase = tail_phase;
    wander_seed = draws.next_f64() * 100;
    temperament = 0.35 + 0.65 * draws.next_f64();

    call_delay = 0;
    call_id = -1;
    chased_pellet = -1;
    answered_call = -1;
    excitement = 0;
    excitement_hold = 0;
    chase_blend = 0;
    chase_elapsed = 0;
    phase_elapsed = 0;
    fade_speed = 0;
    nibble_timer = 0;
    aim_offset = {};
    curve_angle = 0;
    arrive_scale = 1;
    arrive_spread = 1;
    arrive_mode = VisitStyle::Plain;
    overshooting = false;
    tail_effort = 0.6;
    turn_rate = 0;
    bend_ratio = 0;
    // From here the koi's own generator depends on its index alone, not on the shared draws.
    rng.state = index_seed(koi_index);

    depth = draws.range(settings.depth.initial_range);
    target_depth = depth;
    // A transition shorter than a tenth of a second takes a tenth.
    depth_rate = 3 / std::fmax(draws.range(settings.depth.transition_seconds), 0.1);
    depth_interval = draws.range(settings.depth.surface_duration_seconds);
    // Starts up to 70 percent into the interval, so the koi do not change depth together.
    depth_timer = draws.next_f64() * 0.7 * depth_interval;

    gulp_timer = draws.range(settings.feeding.interval_seconds);
    gulp_animation = 0;
    call_pending = false;
    depth_band = 0;
    chase_phase = ChasePhase::Idle;
    chase_kind = ChaseKind::Call;
    approach_kind = ApproachKind::Direct;

    // Neighbouring indices start in different states, repeating after five koi.
    swim_state = static_cast<SwimState>(koi_index % 5);
    const auto seconds = state_seconds_for(swim_state, *this);
    state_duration = seconds[0] + draws.next_f64() * (seconds[1] - seconds[0]);
    // Part of the state counts as already spent, at most 80 percent, so state changes are spread
    // out as well.
    state_elapsed = draws.next_f64() * 0.8 * state_duration;

    desired_heading = heading;
    wander_heading = heading;
    steering_heading = heading;
    wander_phase = 0;
    velocity = {speed * std::cos(heading), speed * std::sin(heading)};
    // Needs the final position, heading and length, all set above.
    straighten_spine();
}

// Reapplies the tuning to the stored fractions: a trait of 0.5 in a range from 10 to 20 gives 15.
// The burst speed builds on the cruise speed, so that is set first.
void Koi::refresh_traits() {
    using motion_tuning::Leaf;
    cruise_speed = range_at(tuning.leaf(Leaf::SwimmingCruiseSpeed), trait_cruise);
    burst_speed = cruise_speed * range_at(tuning.leaf(Leaf::SwimmingBurstMultiplier), trait_burst);
    turn_strength = range_at(tuning.leaf(Leaf::TurningTurnStrength), trait_turn);
}

// Lays the spine out straight behind position, with neighbouring points a thirteenth of the length
// apart. The previous values are set to match, so no movement is seen between the two poses.
void Koi::straighten_spine() {
    const double step = length / 13;
    const double back_x = -std::cos(heading);
    const double back_y = -std::sin(heading);
    for (std::size_t k = 0; k < kSpinePoints; ++k) {
        const double along = static_cast<double>(k) * step;
        spine[k] = {position.x + along * back_x, position.y + along * back_y};
    }
    previous_spine = spine;
    previous_heading = heading;
    previous_tail_phase = tail_phase;
}

// The last koi of each group is tiny: with 4 these are indices 3, 7 and 11, with 1 all of them,
// and below 1 none.
bool is_tiny(std::size_t koi_index, double tiny_every) {
    const auto every = pond_settings::convert::saturating_cast<std::int64_t>(tiny_every);
    if (every < 1) return false;
    const auto t = static_cast<std::uint64_t>(every);
    return koi_index % t == t - 1;
}

// Goes linearly from the first number of the pair at u = 0 to the second at u = 1. A leaf that
// does not hold such a pair ends in stop.
double range_at(motion_tuning::TuningRef leaf, double u) {
    const auto low = leaf.at(0);
    const auto high = leaf.at(1);
    if (!leaf.is_array() || !low.is_number() || !high.is_number()) stop(motion_tuning::stops::tuning_range);
    return low.number() + u * (high.number() - low.number());
}

std::array<double, 2> state_seconds_for(SwimState state, const Koi& koi) {
    using motion_tuning::Leaf;
    // Indexed by the numeric value of SwimState, so the order must match the enum, and a new state
    // needs an entry here.
    static constexpr Leaf leaves[] = {Leaf::StatesGlideSeconds, Leaf::StatesCoastSeconds, Leaf::StatesHoverSeconds,
                                      Leaf::StatesBurstSeconds, Leaf::StatesPivotSeconds};
    const auto value = static_cast<std::size_t>(state);
    if (value >= std::size(leaves)) stop("unknown SwimState " + std::to_string(value));
    const auto stop_text = motion_tuning::stops::state_range;
    return motion_tuning::pair_at(koi.tuning, leaves[value], stop_text, stop_text);
}

} // namespace pond_sim::koi
