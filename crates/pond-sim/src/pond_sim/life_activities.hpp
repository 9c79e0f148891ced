#pragma once
// The small life of each koi between calls and feedings: its activity, what
// it visits, its cooldowns and its favourites, one record per koi number.

#include "pond_sim/math.hpp"
#include "pond_sim/life_interests.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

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

} // namespace pond_sim::life_activities
