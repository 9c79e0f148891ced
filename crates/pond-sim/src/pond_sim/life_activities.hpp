#pragma once
// The small life of each koi between calls and feedings: its activity, what
// it visits, its cooldowns and its favourites, one record per koi number;
// and the pure parts of choosing an activity: the scores, the limits, the
// chance to commit and the nearest pad, patch and small-fish school.
//
// The school's side (the per-step life update, the choice itself, the
// visits and the sniffing) lives with the school, which owns the random
// states and the chases. Pure functions here; safe on any thread.

#include "pond_settings/types.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/life_interests.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace pond_sim::life_world {
struct PondWorld;
} // namespace pond_sim::life_world

namespace pond_sim::life_activities {

enum class Activity : std::uint8_t {
    None = 0,
    Spot = 1,
    Graze = 2,
    HerdFish = 3,
    RestUnderPad = 4,
    WatchFrog = 5,
    PlayBall = 6,
    FollowGoose = 7,
};

enum class TargetKind : std::uint8_t {
    Point = 0,
    FeedingSpot = 1,
    DuckweedPatch = 2,
    Pellet = 3,
    Visitor = 4,
    FishSchool = 5,
    VisitorSlot = 6,
};

// What a visit goes to: the anchor named by `kind` and `id`, plus `offset`.
struct VisitTarget {
    std::int64_t id = -1;
    math::Vec2 point;
    math::Vec2 offset;
    math::Vec2 velocity;
    double heading = 0;
    TargetKind kind = TargetKind::Point;
    bool operator==(const VisitTarget&) const = default;
};

// The per-koi life record; times in seconds of simulation time unless noted.
struct LifeRecord {
    // Builds the record of koi i with its starting values and favourites.
    explicit LifeRecord(std::size_t i);

    std::array<double, 5> cooldown_until{};  // one per activity Spot … WatchFrog
    double hungry_at = 0;                     // Unix milliseconds
    double appetite = 1.0;
    double activity_deadline = 0;
    double next_decision = -1.0;              // not yet scheduled
    std::array<double, 2> gulp_interval{1.0, 2.0};
    double next_sniff = 0;
    double parade_rejoin_at = 0;
    double phase = 0;
    double play_rejoin_at = 0;
    VisitTarget target;
    std::uint8_t play_role = 0;
    Activity activity = Activity::None;
    life_interests::Interest second_favourite = life_interests::Interest::None;
    life_interests::Interest favourite = life_interests::Interest::None;
    bool turn_away_at_end = false;
    bool sniff_gulp_done = false;
    bool in_greeting = false;
    double slot = 0;
    double release_at = 0;
    double strike_aim = 0;
    double strike_heading = 0;
    double strike_direction = 0;
    double strike_started_at = 0;
    double lined_up_at = 0;
    double strike_ready_at = 0;
    double strikes_left = 0;
};

// What the starter of a visit asks of it; the school keeps one and reuses it.
struct VisitPlan {
    double stay_seconds = 0;  // the stay once arrived (`investigate_duration`)
    // [low, high] seconds between gulps at the target; infinite for none.
    std::array<double, 2> gulp_interval{std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::infinity()};
    double speed_fraction = 0;  // the chase's `chase_speed_factor`
    double depth = 0;           // 0 surface … 1 deep
    double give_up_seconds = 0; // the chase's `patience`
    double arrive_scale = 1;
    // How the visit is held; with Aside and Escort (the low bit set) the
    // target's offset and `arrive_scale` count.
    koi::VisitStyle style = koi::VisitStyle::Plain;
};

// Whether a visit of this style goes to the anchor plus the offset.
constexpr bool uses_offset(koi::VisitStyle style) { return (static_cast<std::uint8_t>(style) & 1) != 0; }

// A pad, patch or school found nearest: its position in the world's list
// and its distance.
struct Nearest {
    std::size_t index = 0;
    double distance = 0;
    bool operator==(const Nearest&) const = default;
};

// The first of the nearest entries, measured from `position` to a pad's
// centre, to a patch's edge (0 inside it) or to a school's mean; none for
// an empty list.
std::optional<Nearest> nearest_pad(math::Vec2 position, const life_world::PondWorld& world);
std::optional<Nearest> nearest_patch(math::Vec2 position, const life_world::PondWorld& world);
std::optional<Nearest> nearest_school(math::Vec2 position, const life_world::PondWorld& world);

// The appetite at `now` (Unix ms): 1 hungry while no more than 55 % of the
// fill time to `hungry_at` remains, 0 full from 90 %, smooth between; 1
// with hunger off or a fill time of 0 hours or less.
double appetite_at(const pond_settings::types::KoiLifeHunger& hunger, double hungry_at, double now);

// How much a koi likes interest k: `strength` for its favourite, 1 + 0.4 ×
// (strength − 1) for its second favourite, else `fallback`; always
// `fallback` with favourites off.
double favourite_factor(const LifeRecord& life, life_interests::Interest k,
                        const pond_settings::types::KoiLifeFavourites& favourites, double fallback);

// The score of an activity for a koi whose head is at `position`: 0 for
// one it cannot or does not care to do, and always for None, PlayBall and
// FollowGoose (they are joined by their own rules).
double score(Activity activity, math::Vec2 position, const LifeRecord& life, const life_world::PondWorld& world,
             const pond_settings::types::KoiLife& koi_life);

// How many koi may do an activity at once.
double limit(Activity activity, const life_world::PondWorld& world, const pond_settings::types::KoiLife& koi_life);

// The chance that a koi commits to its best activity of weight `weight`:
// 0 below 0.12, else 0.03 × min(weight, 3), twice that for WatchFrog.
double commit_chance(Activity activity, double weight);

// The line-up of a strike at the ball at (ball_x, ball_y): the direction a
// in which the ball is to go, with the striker 1.6 lengths behind it. The
// direction `heading` is kept when its line-up point lies 0.4 lengths
// inside the pond; else it turns in 10° steps, first toward the side of the
// centre, up to 90°, and is exactly 90° toward that side when no step
// fits. Writes the target's offset (from the ball to the line-up point)
// and returns a.
double lineup_for(VisitTarget& target, double ball_x, double ball_y, double heading, double length, double centre_x,
                  double centre_y, double width, double height);

} // namespace pond_sim::life_activities
