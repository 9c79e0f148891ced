#pragma once
// The visitors of the pond, the ball and the goose, as the koi see them.
// This holds the sense record and the visitor system: the two visitor slots
// (at most one ball and one goose), the list of what the koi can sense of
// them, the serial of the next visitor, the origin of the home display and
// the state that seeds each new visitor.
//
// Visitors live in the frame of the home display (display 0): operations
// that hand them the environment run between `shift_all(-1)` and
// `shift_all(+1)`; between those they are stored in pond coordinates.
//
// The system is instantiated once, as `VisitorSystem<life_ball::Ball,
// life_goose::Goose>`; its members that reach into the visitors are built
// with that instantiation.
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

template <class Ball, class Goose>
struct VisitorSystem {
    // No visitor yet; new visitors are seeded from `seed`.
    explicit VisitorSystem(std::uint32_t seed) : seed_rng{seed} { senses.reserve(2); }

    // A visitor is live while its slot is filled and it is not gone.
    bool ball_live() const { return ball && !ball->gone(); }
    bool goose_live() const { return goose && !goose->gone(); }

    // The seed of a new visitor: the next output of `seed_rng`, 1 for 0.
    std::uint32_t next_seed() {
        const std::uint32_t s = seed_rng.next_u32();
        return s == 0 ? 1u : s;
    }

    // Refills `senses` from the live visitors, ball first.
    void collect_senses();

    // Adds sign × offset to every position and point the visitors keep:
    // −1 moves them into display 0's frame, +1 back into the pond's.
    // Nothing when display 0 lies at the origin.
    void shift_all(double sign);

    std::optional<Ball> ball;
    std::optional<Goose> goose;
    std::vector<VisitorSense> senses;  // the live visitors', ball first
    std::uint64_t next_id = 1;
    math::Vec2 offset;  // origin of display 0 within the pond
    XorShift32 seed_rng;
};

} // namespace pond_sim::life_visitors
