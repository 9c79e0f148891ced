#pragma once
// Where and roughly when the user usually feeds the koi. Every feeding click
// is recorded twice: as a weight of 1 spread over a coarse 12 × 8 grid laid
// over the pond, and as a count in its half hour of the local day. Both fade
// with a half-life of days, so a changed habit moves the koi too. Clicks that
// follow each other closely at nearly the same place count as one feeding.
//
// From the memory come the favourite feeding spot and the expectation of the
// usual feeding time; reading either ages the memory first. Positions are
// normalised to the pond (0 … 1 on each side), times are Unix milliseconds.
//
// Does not: read `koi-life.memory.enabled` (its callers call it only while
// the memory is on), allocate outside the JSON conversions, or fail: bad JSON
// gives the empty memory or 0 for a single value.
// Single-threaded: it belongs to one pond's school.

#include "pond_settings/json.hpp"
#include "pond_settings/types.hpp"
#include "pond_sim/calendar.hpp"

#include <array>
#include <cstddef>
#include <optional>

namespace pond_sim::feeding_memory {

inline constexpr std::size_t kColumns = 12;
inline constexpr std::size_t kRows = 8;
inline constexpr std::size_t kCells = kColumns * kRows;
inline constexpr std::size_t kHalfHours = 48;

// The most a cell or a half hour holds when read back: far more than a
// lifetime of feedings, and small enough that sums over the grid and the
// bins stay finite (a hand-edited 1e308 would make the spot NaN).
inline constexpr double kMaxWeight = 1e9;

// The favourite spot: a weighted centroid (normalised, not a cell centre)
// and the summed weight it rests on.
struct FeedSpot {
    double x = 0;
    double y = 0;
    double weight = 0;
    bool operator==(const FeedSpot&) const = default;
};

struct FeedingMemory {
    // Ages the weights and bins to `now` with a half-life of `days`. A mark
    // of 0 is only set; a clock set back moves the mark back; a factor
    // above 0.999999 changes nothing and keeps the mark, so short intervals
    // add up until the factor matters.
    void decay(double now, double days);

    // Takes one feeding click at (x, y) in: a click within the session gap
    // of the last one and within 0.15 of it extends that feeding, any other
    // is recorded in the grid and in its half hour.
    void record_feed(const sim::LocalTime& local, const pond_settings::types::KoiLifeMemory& settings, double x,
                     double y, double now);

    // 0 … 1: how near `local` lies to the usual feeding time, rising over
    // `expectMinutes` before the busiest half hour's centre and falling
    // within 30 minutes after it; 0 until enough feedings gather there.
    // Rewrites `smoothed`.
    double usual_time_near(const sim::LocalTime& local, const pond_settings::types::KoiLifeMemory& settings,
                           double now);

    // The favourite spot, or none while the heaviest 3 × 3 neighbourhood
    // weighs less than 0.7 × `minSessions`.
    std::optional<FeedSpot> spot(const pond_settings::types::KoiLifeMemory& settings, double now);

    // The memory as the pond memory stores it; `smoothed` is not written.
    pond_settings::Json to_json() const;

    // The memory read back; the empty memory when `value` is missing or its
    // grid or bins are unusable. Weights and bins are held to `kMaxWeight`.
    static FeedingMemory from_json(const pond_settings::Json* value);

    std::array<double, kCells> weights{};      // row-major, row from y, column from x
    std::array<double, kHalfHours> half_hours{}; // bin b: minutes 30b … 30b + 29
    std::array<double, kHalfHours> smoothed{};  // working copy, never saved
    double decayed_at = 0;                      // 0: never decayed
    double last_feed_at = 0;                    // 0: no click yet
    double last_feed_x = 0;
    double last_feed_y = 0;
};

// `value` as N finite, non-negative numbers, or none when it is missing, not
// an array of exactly N or holds anything else.
template <std::size_t N>
std::optional<std::array<double, N>> finite_array(const pond_settings::Json* value);

extern template std::optional<std::array<double, kCells>> finite_array<kCells>(const pond_settings::Json*);
extern template std::optional<std::array<double, kHalfHours>> finite_array<kHalfHours>(const pond_settings::Json*);

// `value` when it is a finite number (any sign), else 0.
double finite_or(const pond_settings::Json* value);

} // namespace pond_sim::feeding_memory
