#pragma once
// The frame budget: a pond runs at its calm frame rate and at its lively
// rate only around calls and food, and it reports how its ticking time was
// spent ("budget …") every report period of ticking time.
//
// The budget is a state machine fed once per display-link callback, after
// the simulation steps: `update` with the link's timestamp and what the
// school shows (seconds since the last call, pellets in the pond), then
// `count` for the statistics, `fps` for the rate handed back to the link and
// `report` for the line to print. It reads no clock: every time is the
// link's timestamp, in seconds.
//
// Does not: pace anything or print; the host prints what `report` returns.
// Single-threaded: it belongs to one pond's host, on the main thread.

#include "pond_settings/prefs.hpp"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace pond_host::budget {

// Ticking time and frames by state since the last report.
struct Stats {
    double call_time = 0; // lively time by reason
    double food_time = 0;
    double total_time = 0;
    std::uint64_t frames = 0;
    double calm_time = 0;
    std::uint64_t calm_frames = 0;
    double lively_time = 0;
    std::uint64_t lively_frames = 0;
    std::uint64_t frames_without_drawable = 0;

    // The report: "budget 60.0s: 1500 frames (25.0 fps) | calm(20) 30.0s
    // 600 frames (20.0 fps) | lively(30) 30.0s 900 frames (30.0 fps) |
    // lively share 50% | reasons: call=12.0s food=18.0s", the reasons
    // "reasons: none" when neither happened, and " | <n> of those had no
    // drawable" added when some frames had none. A rate or share whose
    // divisor is not above 0 reads 0.
    std::string line(std::uint32_t calm_rate, std::uint32_t lively_rate) const;

    bool operator==(const Stats&) const = default;
};

// The two frame rates a budget preference gives; never 0, calm never above
// lively.
struct Rates {
    std::uint32_t calm = 1;
    std::uint32_t lively = 1;

    // lively: 1 for a livelyFps of 0, else livelyFps held to the cap (a cap
    // of 0 counting as 1); calm: 1 for a calmFps of 0, else calmFps held to
    // lively.
    static Rates from(const pond_settings::prefs::FrameBudget& budget);

    bool operator==(const Rates&) const = default;
};

enum class State : std::uint8_t {
    Call, // a call less than the call window old
    Food, // pellets in the pond
    Calm,
};

struct Budget {
    // A call keeps the pond lively this long; the pond calms down once
    // neither a call nor food has held for the calm delay.
    static constexpr double call_window = 3.0;
    static constexpr double calm_delay = 2.0;
    static constexpr double default_report_period = 60.0;

    // Starts calm, with zero statistics; the report period is `stats_every`
    // or 60 s.
    Budget(const pond_settings::prefs::FrameBudget& preference, std::optional<double> stats_every);

    // The state after a callback at link time `t`.
    void update(double t, double seconds_since_call, bool food);
    // Counts the callback at `t` into the statistics (from the second
    // callback on: the first only sets the time they count from).
    void count(double t, bool drawn);
    // The rate for the link: `fixed_fps` when set and above 0, else the
    // state's.
    std::uint32_t fps(std::optional<std::uint32_t> fixed_fps) const;
    // The report line once the statistics hold a report period of ticking
    // time, which starts them again from zero; otherwise nothing.
    std::optional<std::string> report();

    Rates rates;
    State state = State::Calm;
    double last_lively = -std::numeric_limits<double>::infinity(); // link time
    Stats stats;
    std::optional<double> last_stats_time;
    double report_period = default_report_period;
};

} // namespace pond_host::budget
