/*
 * Rates what a koi could do next from its position, its appetite and favourites, and the pond
 * around it. score gives an activity's weight, limit says how many koi may share it, and
 * commit_chance turns a weight into a probability. Missing targets and disabled activities weigh
 * 0, which commit_chance maps to no chance. The last function finds where a koi should wait to
 * push a ball.
 */
#include "pond_sim/life_activities.hpp"

#include "pond_sim/life_world.hpp"
#include "school_math.hpp"

#include <cmath>
#include <numbers>

namespace pond_sim::life_activities {

namespace {

using life_interests::Interest;
using school_math::clamp;
using school_math::max;

// The first entry of the smallest distance, by `measure` (entry → distance).
template <class List, class Measure>
std::optional<Nearest> nearest_of(const List& list, Measure measure) {
    // Stays empty for an empty list, which callers must check before using the index.
    std::optional<Nearest> best;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const double distance = measure(list[i]);
        if (!best || distance < best->distance) best = Nearest{i, distance};
    }
    return best;
}

double distance(math::Vec2 from, double x, double y) { return math::length(x - from.x, y - from.y); }

// The kind of the frog's sense record.
constexpr std::uint8_t kFrogSense = 2;

// A thing a favourite draws the koi to: 0.3 × the factor near by, falling
// with distance to 0.35 of that from 0.65 × `reach` on.
double favourite_score(double factor, std::optional<Nearest> nearest, double reach) {
    if (!nearest || !(factor > 0)) return 0;
    // With factor 1 and reach 450, a target 90 away scores 0.3 × 0.8 = 0.24, and one beyond 292.5
    // scores 0.105.
    return factor * 0.3 * clamp(1 - nearest->distance / reach, 0.35, 1);
}

} // namespace

// The favourites depend on the index and a fixed seed, so a koi gets the same pair each time its
// record is made.
LifeRecord::LifeRecord(std::size_t i) : phase(static_cast<double>(i) * 2.399963) {
    const auto [first, second] = life_interests::favourites_for(i, life_interests::kFavouritesSeed);
    favourite = first;
    second_favourite = second;
}

std::optional<Nearest> nearest_pad(math::Vec2 position, const life_world::PondWorld& world) {
    return nearest_of(world.pads, [&](const pads::Pad& pad) { return distance(position, pad.x, pad.y); });
}

// Measures to the patch's rim. Inside a patch the distance is 0, and where patches overlap the
// first in the list wins.
std::optional<Nearest> nearest_patch(math::Vec2 position, const life_world::PondWorld& world) {
    return nearest_of(world.patches, [&](const life_world::WorldPatch& patch) {
        return max(distance(position, patch.x, patch.y) - patch.radius, 0.0);
    });
}

std::optional<Nearest> nearest_school(math::Vec2 position, const life_world::PondWorld& world) {
    return nearest_of(world.schools, [&](const life_world::WorldSchool& school) {
        return distance(position, school.mean.x, school.mean.y);
    });
}

// Returns 0 for a full koi and 1 for a hungry one. hungry_at and now are in milliseconds.
double appetite_at(const pond_settings::types::KoiLifeHunger& hunger, double hungry_at, double now) {
    if (!hunger.enabled) return 1.0;
    const double fill = hunger.hours_until_hungry * 3'600'000.0;
    // The share of the filling time still left. A filling time of zero counts as already hungry.
    const double left = fill > 0 ? clamp((hungry_at - now) / fill, 0, 1) : 0.0;
    // Appetite stays 0 while at least 90 percent is left, reaches 1 at 55 percent, and eases
    // smoothly between: 72.5 percent gives 0.5.
    const double s = clamp((left - 0.55) / 0.35, 0, 1);
    return clamp(1 - s * s * (3 - 2 * s), 0, 1);
}

// The second favourite gets 40 percent of the first one's extra: strength 2 gives factors of 2 and
// 1.4. The fallback decides how an activity counts for koi that do not favour it.
double favourite_factor(const LifeRecord& life, Interest k, const pond_settings::types::KoiLifeFavourites& favourites,
                        double fallback) {
    if (!favourites.enabled) return fallback;
    if (life.favourite == k) return favourites.strength;
    if (life.second_favourite == k) return 1 + 0.4 * (favourites.strength - 1);
    return fallback;
}

double score(Activity activity, math::Vec2 position, const LifeRecord& life, const life_world::PondWorld& world,
             const pond_settings::types::KoiLife& koi_life) {
    const auto& favourites = koi_life.favourites;
    switch (activity) {
    case Activity::Spot: {
        // The spot is learned, so it needs the memory setting as well as its own.
        if (!koi_life.spot.enabled || !koi_life.memory.enabled || !world.feeding_spot) return 0;
        // Confidence is full at one and a half times min_sessions: with 4 sessions, a strength of
        // 6 gives 1 and 3 gives 0.5. It does not drop below 0.3.
        const double sure = world.spot_strength / max(1.5 * koi_life.memory.min_sessions, 0.001);
        return (0.3 + 0.7 * world.usual_feeding_time) * clamp(sure, 0.3, 1) * life.appetite;
    }
    case Activity::Graze: {
        const auto patch = nearest_patch(position, world);
        if (!koi_life.graze.enabled || !patch) return 0;
        // The weight falls to half at 140 points from the rim and stops falling at a quarter from
        // 210 on. The fallback of 1 lets koi graze even if it is not a favourite.
        return (0.3 + 0.35 * life.appetite) * clamp(1 - patch->distance / 280, 0.25, 1) *
               favourite_factor(life, Interest::Graze, favourites, 1);
    }
    case Activity::HerdFish:
        // A fallback of 0 leaves herding to koi that favour it; the pad and frog cases below work
        // the same way.
        return favourite_score(favourite_factor(life, Interest::HerdFish, favourites, 0),
                               nearest_school(position, world), 450);
    case Activity::RestUnderPad:
        return favourite_score(favourite_factor(life, Interest::RestUnderPad, favourites, 0),
                               nearest_pad(position, world), 450);
    case Activity::WatchFrog: {
        const double factor = favourite_factor(life, Interest::WatchFrog, favourites, 0);
        if (!(factor > 0)) return 0;
        for (const auto& sense : world.senses) {
            // The frog is busy while it leaps or swims away.
            if (sense.kind == kFrogSense) return sense.in_water ? 0 : factor * 0.6;
        }
        return 0;
    }
    case Activity::None:
    case Activity::PlayBall:
    case Activity::FollowGoose:
        break;
    }
    return 0;
}

// The number of koi that may do this at once. Around the usual feeding time the spot has its own
// limit, and activities that are not scored here get 0.
double limit(Activity activity, const life_world::PondWorld& world, const pond_settings::types::KoiLife& koi_life) {
    switch (activity) {
    case Activity::Spot:
        return world.usual_feeding_time > 0.5 ? koi_life.spot.max_koi_expecting : koi_life.spot.max_koi;
    case Activity::Graze: return koi_life.graze.max_koi;
    case Activity::HerdFish: return 2;
    case Activity::RestUnderPad: return 2;
    case Activity::WatchFrog: return 3;
    case Activity::None:
    case Activity::PlayBall:
    case Activity::FollowGoose:
        break;
    }
    return 0;
}

double commit_chance(Activity activity, double weight) {
    if (weight < 0.12) return 0;
    const double chance = 0.03 * school_math::min(weight, 3);
    return activity == Activity::WatchFrog ? 2 * chance : chance;
}

} // namespace pond_sim::life_activities

namespace pond_sim::life_activities {

// Chooses the direction in which to push the ball and puts the waiting place 1.6 body lengths
// behind it on that line. The place is stored as an offset from the ball, and the push direction
// is returned.
double lineup_for(VisitTarget& target, double ball_x, double ball_y, double heading, double length, double centre_x,
                  double centre_y, double width, double height) {
    const double distance = 1.6 * length;
    const double margin = 0.4 * length;
    // A direction is usable if the waiting place keeps 0.4 body lengths from the pond's sides.
    const auto valid = [&](double a) {
        const double x = ball_x - distance * std::cos(a);
        const double y = ball_y - distance * std::sin(a);
        return margin <= x && x <= width - margin && margin <= y && y <= height - margin;
    };
    double chosen = heading;
    if (!valid(heading)) {
        const double to_centre = std::atan2(centre_y - ball_y, centre_x - ball_x);
        // Sine and cosine bring the difference into half a turn either way, so its sign tells
        // which side the centre is on.
        const double wrapped = std::atan2(std::sin(to_centre - heading), std::cos(to_centre - heading));
        const double side = wrapped < 0 ? -1.0 : 1.0;
        constexpr double kStep = std::numbers::pi / 18;
        bool found = false;
        // Tries 10, 20 and so on up to 90 degrees away from the heading, at each step first
        // towards the centre and then the other way, so the smallest usable turn wins.
        for (int k = 1; k <= 9 && !found; ++k) {
            for (const double sign : {side, -side}) {
                const double a = heading + sign * k * kStep;
                if (valid(a)) {
                    chosen = a;
                    found = true;
                    break;
                }
            }
        }
        // Nothing fits, so it settles for a quarter turn towards the centre.
        if (!found) chosen = heading + side * std::numbers::pi / 2;
    }
    target.offset = {-distance * std::cos(chosen), -distance * std::sin(chosen)};
    return chosen;
}

} // namespace pond_sim::life_activities
