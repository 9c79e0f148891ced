#pragma once
// The food pellets on the water, oldest first, each with an id counted from
// 1 that is never reused; koi and small fish refer to a pellet by its id.
// A feeding click drops a handful; the pellets drift slowly on a turning
// course, bounce off the pond's edges, are pushed about by bites and by
// swimming koi, and are removed when their time is up, when their last
// bite is taken, or when a 97th pellet needs the room of the oldest.
// The pellets draw from their own random state with a fixed seed.
//
// Does not: decide who eats (school_food), or draw the pellets.
// Single-threaded: the food belongs to one pond's school.

#include "pond_settings/types.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace pond_sim::food {

inline constexpr std::size_t kMaxPellets = 96;
inline constexpr std::uint32_t kFoodSeed = 0xF00D5EED;

struct FoodPellet {
    math::Vec2 position;
    math::Vec2 velocity;
    std::uint64_t id = 0;
    double size = 0;        // radius in pond points
    double bites_left = 0;
    double bites = 0;       // bites needed when dropped
    double age = 0;
    double lifetime = 0;
    double drift_phase = 0;
};

struct FoodSystem {
    // No pellets yet, room for kMaxPellets.
    FoodSystem();

    // A handful of `pelletsPerDrop` pellets (at least one) around (x, y),
    // spread evenly over a disc of `scatterRadius` and flying straight out
    // from the point; each keeps at least 1 point from every edge. Seven
    // draws per pellet.
    void drop(const pond_settings::types::KoiFood& settings, double width, double height, double x, double y);

    // One step: every pellet ages (newest first) and is removed when its
    // lifetime is up; the others ease toward their slow drift (any push
    // fades at `wake.damping`, at least 0.01 per second), move, and bounce
    // off the edges 1 point inside the pond.
    void update(const pond_settings::types::KoiFood& settings, double width, double height, double dt);

    // The splash of a bite: pellets closer than `radius` to the point are
    // pushed straight away from it, fading to nothing at the radius.
    void push(math::Vec2 point, double radius, double strength);

    // The wake of a koi swimming at `point` along (cos, sin): pellets closer
    // than `radius`, other than `spared`, are pushed aside of its path and a
    // little forward, fading with the square of the distance; a wake never
    // speeds a pellet past `top_speed` (one already faster keeps its speed).
    void wake(std::optional<std::uint64_t> spared, math::Vec2 point, double cos, double sin, double radius,
              double strength, double top_speed, double dt);

    // The pellet with this id, or none.
    FoodPellet* find(std::uint64_t id);
    const FoodPellet* find(std::uint64_t id) const;
    // Removes the pellet with this id, if any; the others keep their order.
    void remove(std::uint64_t id);

    std::vector<FoodPellet> pellets;
    std::uint64_t next_id = 1;
    XorShift32 rng{kFoodSeed};
};

} // namespace pond_sim::food
