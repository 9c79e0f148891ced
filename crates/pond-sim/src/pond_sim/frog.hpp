#pragma once
// The frog that now and then comes out of the water onto a lotus pad, sits
// there blinking and looking around, hops from pad to pad, and after its stay
// leaps back into the water and swims off.
//
// The frog is seeded once when the school is built, its first arrival drawn
// from `frog.visitMinutes`. It runs on its own clock: once per fixed step,
// at the stage time, with the stage step held to [0, 0.1] s. A tap or a food
// drop near it, a koi bumping its pad and the goose startle it. Its landing
// in the water is reported as a splash point; where that goes is the
// school's business. Its ripples go through the pond's ripple pool.
//
// The usable pads are the visible lotus leaves that are large enough and
// far enough from the edges (of the first display when the pond spans
// several). The list is rebuilt only when what it was built from changes, or
// when it is marked stale; the frog then finds its pads again by their leaf
// index, so a rebuilt list never leaves it holding another pad's index.
//
// Does not: draw, read a clock, or allocate per update (the pad list is
// rebuilt only when it is stale; a hop chooses among at most 64 pads in a
// fixed array). Single-threaded: the frog belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/area.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/ripple_system.hpp"
#include "pond_sim/view.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace pond_sim::frog {

// One usable lotus pad: an ellipse in pond points, as drawn.
struct FrogPad {
    // Position in `lotus-leaves`.
    std::size_t leaf_index = 0;
    math::Vec2 centre;
    // Horizontal and vertical radius.
    double rx = 0;
    double ry = 0;
    bool operator==(const FrogPad&) const = default;
};

// What the pad list was built from.
struct PadsKey {
    double width = 0;
    double height = 0;
    double visible_leaf_count = 0;
    double radius_scale = 0;
    double vertical_scale = 0;
    std::size_t leaf_count = 0;
    double min_pad_radius = 0;
    double pad_edge_margin = 0;
    bool operator==(const PadsKey&) const = default;
};

// The usable pads of a pond of width × height, in leaf order, into `out`
// (emptied first): the first round(`lotus.visibleLeafCount`) leaves, less
// those narrower than `frog.minPadRadius` or centred closer than
// `frog.padEdgeMargin` to the pond's edge, or to the home rectangle's edge
// when there is one.
void eligible_pads_into(const pond_settings::types::Settings& settings, double width, double height,
                        const std::optional<area::Rect>& home, std::vector<FrogPad>& out);

enum class FrogState : std::uint8_t { None = 0, Arrive = 1, Sit = 2, Windup = 3, Hop = 4, Leap = 5, Swim = 6 };

// "arrive", "sit", "windup", "hop", "leap" or "swim"; empty for None.
std::string_view state_name(FrogState state);

// `hop_pad` while the wind-up leads to the leap into the water.
inline constexpr std::int64_t kLeaving = -2;

struct Frog {
    // A frog that is not there, seeded with `seed`; its first draw sets the
    // next arrival, 60 × a draw from `visitMinutes` seconds from clock 0.
    Frog(std::uint32_t seed, const pond_settings::types::Frog& settings);

    // Whether the frog is in the pond (any state but None).
    bool present() const { return state != FrogState::None; }

    // One stage update of `stage_step` seconds (held to [0, 0.1]). Returns
    // the splash point when the frog has just landed in the water.
    std::optional<math::Vec2> update(double stage_step, const pond_settings::types::Settings& settings,
                                     ripple_system::RippleSystem& ripples, double width, double height);

    // A tap, a food drop or the goose at (x, y). A sitting or winding-up
    // frog within `disturbRadius` × `size` leaves at once, away from the
    // point; one in the air leaves when it lands.
    void disturb(double x, double y, const pond_settings::types::Frog& settings, double width, double height);

    // A koi bumped lotus leaf `leaf` (at `point` when known) with
    // `strength`. Returns whether the bump reached the frog: only a sitting
    // frog on that leaf, for a bump of at least `bumpMinStrength`. A bump
    // may startle it into a hop or away.
    bool bump_pad(std::size_t leaf, std::optional<math::Vec2> point, const pond_settings::types::Frog& settings,
                  double strength, double width, double height);

    // The frog comes out of the water onto a random usable pad, or, with
    // none, tries again 30 s later.
    void begin_arrival(const pond_settings::types::Settings& settings, double width, double height);

    // The lotus or frog settings changed: the pad list is rebuilt at the
    // next update. An enabled frog in the pond stays; otherwise a disabled
    // frog is removed at once and the next arrival is drawn afresh from
    // `visitMinutes`, counted from now.
    void refresh(const pond_settings::types::Frog& settings);

    // Rebuilds the pad list when it is stale or its key changed, and finds
    // the frog's pads again by their leaf index. A sitting or winding-up
    // frog whose pad is gone leaves at once.
    void sync_pads(const pond_settings::types::Settings& settings, double width, double height);

    // Winds up for a hop to a random other pad within `range` of the current
    // one; false when there is none (or no current pad).
    bool begin_hop(double range);

    // Winds up for the leap into the water, `leap_distance` away: a forced
    // leave (0.08 s) away from `point`, a normal one (0.28 s) straight out
    // of the pad. The leap lands 2 points inside the pond (or home display).
    void begin_leave(bool forced, math::Vec2 point, double leap_distance, double width, double height);

    // Fills `view` and returns true while the frog is in the pond; returns
    // false and leaves `view` alone otherwise.
    bool write_view(view::FrogView& view) const;

    bool pads_valid = false;
    PadsKey pads_key;
    // The first display when the pond spans several.
    std::optional<area::Rect> home;
    std::vector<FrogPad> pads;
    double clock = 0;
    double next_arrival = 0;
    double state_time = 0;
    double leave_at = 0;
    // Index into `pads` of the pad it is on or arriving at; −1 none.
    std::int64_t pad = -1;
    // Its sitting spot as fractions of the pad's radii.
    math::Vec2 sit_offset;
    math::Vec2 pos;
    math::Vec2 prev_pos;
    // Height of a jump arc, 0..1.
    double lift = 0;
    double heading = 0;
    double target_heading = 0;
    math::Vec2 jump_from;
    math::Vec2 jump_to;
    double jump_elapsed = 0;
    double jump_duration = 0.5;
    // Index into `pads` that a hop goes to; kLeaving while leaving.
    std::int64_t hop_pad = -1;
    math::Vec2 hop_offset;
    // Length of the wind-up.
    double state_duration = 0.28;
    // Source of a disturbance that came while airborne.
    math::Vec2 disturb_point;
    math::Vec2 swim_dir;
    // The eyes are shut while clock < blink_until.
    double next_blink = 0;
    double blink_until = 0;
    // Clock time of the last pad bump; −1 none.
    double bump_time = -1;
    double wobble_duration = 0;
    double bump_strength = 0;
    double next_look = 0;
    double next_hop = 0;
    // Where the leap lands.
    math::Vec2 leave_target;
    XorShift32 rng;
    // Leave on landing.
    bool leave_pending = false;
    FrogState state = FrogState::None;

private:
    const FrogPad* pad_at(std::int64_t index) const;
    void vanish(const pond_settings::types::Frog& settings);
    void land(const pond_settings::types::Frog& settings, double width, double height);
};

} // namespace pond_sim::frog
