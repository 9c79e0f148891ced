#pragma once
// Which koi goes for which pellet, and its bites.
//
// Every step the survey counts the chasers of each pellet and notes where
// koi are feeding. A hungry koi that is not at food notices pellets at a
// rate that grows with its appetite and temperament, and twice as readily
// (and twice as far) near a feeding koi; it then chooses a pellet close to
// it and ahead of it, with few rivals and no clearly bigger koi at it,
// and begins a food chase. Once its pellet is gone, or it gave up on it, it
// re-aims at another within its frenzy reach or leaves the chase. Each bite
// ripples, fills the koi (with hunger on), splashes the pellets aside and
// takes one of the pellet's bites.
//
// Draw order: every decision draws from the koi's own random state, in the
// order the functions below state; a food chase's start takes the draws of
// `school_chase::begin_chase` after its own.
//
// Does not: move the pellets (food), or run the chase phases
// (`School::update_chase`).
// Single-threaded: called from the school step on the pond's thread.

#include "pond_settings/types.hpp"
#include "pond_sim/food.hpp"
#include "pond_sim/koi.hpp"
#include "pond_sim/math.hpp"
#include "pond_sim/school_chase.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pond_sim::school_food {

inline constexpr std::size_t kMaxFeeders = 48;

// How many koi chase one pellet.
struct PelletChasers {
    std::uint64_t id = 0;
    std::uint8_t chasers = 0;
};

struct FeedingSurvey {
    // Rebuilds both lists from the koi that take part: each koi at food
    // counts as a chaser of its pellet (at most kMaxPellets pellets are
    // listed), and its head is a feeder point while it is in Arrive or
    // gulping.
    void survey(const std::vector<koi::Koi>& koi, std::size_t count);

    // The chasers of a pellet; 0 for a pellet not listed.
    std::uint8_t chasers_of(std::uint64_t id) const;
    // One more chaser of a pellet, listed anew while there is room.
    void count_chaser(std::uint64_t id);

    std::vector<PelletChasers> chased_pellets;
    std::vector<math::Vec2> feeder_points;
};

// The pellet koi i would go for within `radius` of its head (the excluded
// id left out when `exclude` is set): the lowest score of distance (scaled
// by a fixed per-koi, per-pellet preference), the turn it needs, its
// chasers and the bigger koi already at it; on equal scores the older
// pellet. Draws nothing.
struct PelletChoice {
    bool found = false;
    std::size_t index = 0;  // in the pellet list
};
PelletChoice choose_pellet(const std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
                           const std::vector<food::FoodPellet>& pellets, double radius, const FeedingSurvey& survey,
                           bool exclude, std::uint64_t excluded, const pond_settings::types::Koi& settings);

// Starts koi i's food chase of the pellet: its excitement hold (one draw),
// then the chase of `school_chase::begin_chase`, a chase speed slowed by a
// lack of appetite, and one more chaser in the survey.
void begin_food_chase(koi::Koi& koi, const food::FoodPellet& pellet, const school_chase::CallProfile& profile,
                      FeedingSurvey& survey, const pond_settings::types::Koi& settings, double appetite);

// The chance of a hungry koi i to notice food in this step (one draw) and,
// when it does, its choice within its reach and the start of the chase,
// which drops any answer to a call it had pending. Returns whether a chase
// began.
bool notice_food_when_hungry(std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
                             const std::vector<food::FoodPellet>& pellets, FeedingSurvey& survey, double appetite,
                             double dt, const school_chase::CallProfile& profile,
                             const pond_settings::types::Koi& settings);

// Re-aims koi i's food chase at another pellet within its frenzy reach (the
// excluded id left out when `exclude` is set): a new pellet restarts the
// chase's clock and its excitement hold (one draw), and sends a koi that is
// farther than its arrive distance back to Approach. With none the koi
// leaves the chase (two more draws).
void retarget(std::vector<koi::Koi>& koi, std::size_t count, std::size_t i,
              const std::vector<food::FoodPellet>& pellets, const FeedingSurvey& survey, bool exclude,
              std::uint64_t excluded, const pond_settings::types::Koi& settings);

} // namespace pond_sim::school_food
