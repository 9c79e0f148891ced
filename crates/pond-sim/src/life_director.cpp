/*
 * Decides when a visitor arrives and which kind it is. While one is present the director just
 * remembers that; once it has gone, a random interval is drawn and counted down by dt, and at its
 * end a kind is picked by turns or by weight.
 */
#include "pond_sim/life_director.hpp"

#include <array>
#include <cmath>
#include <cstddef>

namespace pond_sim::life_director {

namespace {

struct Candidate {
    VisitorKind kind;
    double weight;
};

} // namespace

VisitorKind VisitorDirector::update(bool present, bool greeting, const DirectorConfig& config, XorShift32& rng,
                                    double dt) {
    if (present) {
        was_present = true;
        return VisitorKind::None;
    }
    bool draw = false;
    if (was_present) {
        // The visitor has just left: the next interval starts now.
        armed = false;
        was_present = false;
        if (greeting || !config.enabled) return VisitorKind::None;
        draw = true;
    } else {
        // Returning before the countdown freezes the remaining interval during a greeting or while
        // disabled, rather than losing it.
        if (greeting || !config.enabled) return VisitorKind::None;
        draw = !armed;
    }

    double c = countdown;
    if (draw) {
        const double u = rng.next_f64();
        // The interval varies by a quarter either way: 2 minutes gives 90 to 150 seconds. The
        // floor of 1 second covers a setting of zero.
        c = std::fmax(config.minutes_between * 60.0 * (1.0 + 0.25 * (2.0 * u - 1.0)), 1.0);
        armed = true;
    }
    countdown = c - dt;
    if (countdown > 0) return VisitorKind::None;

    const bool ball = config.ball_weight > 0 && config.ball_enabled;
    const bool goose = config.goose_weight > 0 && config.goose_enabled;
    if (!ball && !goose) {
        // Still armed: the pick is tried again every step until a kind is
        // eligible.
        countdown = 0;
        return VisitorKind::None;
    }

    std::array<Candidate, 2> candidates{};
    std::size_t count = 0;
    if (ball && goose && last != VisitorKind::None) {
        // Both can come: they take turns.
        candidates[count++] = last == VisitorKind::Ball ? Candidate{VisitorKind::Goose, config.goose_weight}
                                                        : Candidate{VisitorKind::Ball, config.ball_weight};
    } else {
        if (ball) candidates[count++] = {VisitorKind::Ball, config.ball_weight};
        if (goose) candidates[count++] = {VisitorKind::Goose, config.goose_weight};
    }
    double total = 0;
    for (std::size_t k = 0; k < count; ++k) total += candidates[k].weight;

    // With weights 1 and 3, a roll of 0.2 gives u = 0.8 and picks the ball; 0.5 gives 2 and picks
    // the goose. The last candidate stands if rounding keeps u from dropping below zero.
    double u = rng.next_f64() * total;
    VisitorKind kind = candidates[count - 1].kind;
    for (std::size_t k = 0; k < count; ++k) {
        u -= candidates[k].weight;
        if (u < 0) {
            kind = candidates[k].kind;
            break;
        }
    }
    last = kind;
    armed = false;
    return kind;
}

} // namespace pond_sim::life_director
