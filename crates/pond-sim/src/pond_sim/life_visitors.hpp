#pragma once
// The visitors of the pond, the ball and the goose, as the koi see them.
// This holds the sense record and the visitor system's bookkeeping: the
// list of what the koi can sense, the serial of the next visitor, the origin
// of the home display and the state that seeds each new visitor.
//
// Single-threaded: the visitors belong to one pond's school.

#include "pond_sim/math.hpp"
#include "pond_sim/xorshift.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace pond_sim::life_visitors {

// What the koi can sense of a visitor (kind 0 ball, 1 goose, 2 frog).
struct VisitorSense {
    std::optional<math::Vec2> target;  // goose only: where it last dipped its bill
    std::int64_t id = 0;  // signed: the frog's is −2
    math::Vec2 position;
    math::Vec2 velocity;
    double heading = 0;
    double radius = 0;
    double target_age = 0;
    bool in_water = true;
    std::uint8_t kind = 0;
    bool operator==(const VisitorSense&) const = default;
};

struct VisitorSystem {
    // No visitor yet; new visitors are seeded from `seed`.
    explicit VisitorSystem(std::uint32_t seed);

    std::vector<VisitorSense> senses;
    std::uint64_t next_id = 1;
    math::Vec2 offset;  // origin of display 0 within the pond
    XorShift32 seed_rng;
};

} // namespace pond_sim::life_visitors
