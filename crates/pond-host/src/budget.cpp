/*
 * Picks the frame rate from recent activity and keeps statistics of how the time was spent. The
 * preference is turned into a calm and a lively rate once, at construction. After that, update
 * sets the state, fps reads the rate from it, and count charges the time since its previous call
 * to whatever state is current, so the order of update and count decides where an interval goes.
 * report turns the collected totals into a line and starts a new period.
 */
#include "pond_host/budget.hpp"

#include "pond_host/decimal.hpp"

#include <algorithm>
#include <cmath>

namespace pond_host::budget {

namespace {

using decimal::fixed;

// Gives 0 for an empty span, so a state that never occurred prints 0 fps rather than a division by
// zero.
double ratio(double dividend, double divisor) {
    return divisor > 0 ? dividend / divisor : 0.0;
}

} // namespace

std::string Stats::line(std::uint32_t calm_rate, std::uint32_t lively_rate) const {
    const double fps = ratio(static_cast<double>(frames), total_time);
    const double calm_fps = ratio(static_cast<double>(calm_frames), calm_time);
    const double lively_fps = ratio(static_cast<double>(lively_frames), lively_time);
    const double share = ratio(lively_time * 100.0, total_time);

    std::string text = "budget " + fixed(total_time, 1) + "s: " + std::to_string(frames) + " frames (" +
                       fixed(fps, 1) + " fps) | calm(" + std::to_string(calm_rate) + ") " + fixed(calm_time, 1) +
                       "s " + std::to_string(calm_frames) + " frames (" + fixed(calm_fps, 1) + " fps) | lively(" +
                       std::to_string(lively_rate) + ") " + fixed(lively_time, 1) + "s " +
                       std::to_string(lively_frames) + " frames (" + fixed(lively_fps, 1) + " fps) | lively share " +
                       fixed(share, 0) + "% |";
    std::string reasons;
    if (call_time > 0) reasons += " call=" + fixed(call_time, 1) + "s";
    if (food_time > 0) reasons += " food=" + fixed(food_time, 1) + "s";
    text += reasons.empty() ? " reasons: none" : " reasons:" + reasons;
    // These frames are already included in the total above, hence "of those".
    if (frames_without_drawable > 0)
        text += " | " + std::to_string(frames_without_drawable) + " of those had no drawable";
    return text;
}

// Keeps both rates at 1 or more and calm no higher than lively. With lively 60, cap 30 and calm
// 45, lively becomes 30 and calm is lowered to 30; a cap of 0 counts as 1.
Rates Rates::from(const pond_settings::prefs::FrameBudget& budget) {
    Rates rates;
    if (budget.lively_fps == 0)
        rates.lively = 1;
    else if (budget.cap)
        rates.lively = std::min(std::max(*budget.cap, std::uint32_t{1}), budget.lively_fps);
    else
        rates.lively = budget.lively_fps;
    rates.calm = budget.calm_fps == 0 ? 1 : std::min(budget.calm_fps, rates.lively);
    return rates;
}

Budget::Budget(const pond_settings::prefs::FrameBudget& preference, std::optional<double> stats_every)
    : rates(Rates::from(preference)), report_period(stats_every.value_or(default_report_period)) {}

// A recent call wins over food. Without either, the last lively state is held until calm_delay has
// passed since last_lively, so short gaps do not make the rate flicker.
void Budget::update(double t, double seconds_since_call, bool food) {
    if (call_window > seconds_since_call) {
        state = State::Call;
        last_lively = t;
    } else if (food) {
        state = State::Food;
        last_lively = t;
    } else if (state != State::Calm && t - last_lively >= calm_delay) {
        state = State::Calm;
    }
}

void Budget::count(double t, bool drawn) {
    // The first call has no earlier time to measure from: it only stores t and counts no frame.
    if (last_stats_time) {
        // A clock that steps back adds 0 instead of reducing the totals.
        const double dt = std::fmax(t - *last_stats_time, 0.0);
        stats.total_time += dt;
        stats.frames += 1;
        if (state == State::Calm) {
            stats.calm_time += dt;
            stats.calm_frames += 1;
        } else {
            stats.lively_time += dt;
            stats.lively_frames += 1;
            (state == State::Call ? stats.call_time : stats.food_time) += dt;
        }
        if (!drawn) stats.frames_without_drawable += 1;
    }
    last_stats_time = t;
}

std::uint32_t Budget::fps(std::optional<std::uint32_t> fixed_fps) const {
    // A fixed rate of 0 would stop the pacer: the budget's rates apply.
    if (fixed_fps && *fixed_fps > 0) return *fixed_fps;
    return state == State::Calm ? rates.calm : rates.lively;
}

std::optional<std::string> Budget::report() {
    // Written as a negated comparison so that a NaN period also yields no report.
    if (!(stats.total_time >= report_period)) return std::nullopt;
    std::string text = stats.line(rates.calm, rates.lively);
    // Only the totals are cleared; last_stats_time stays, so the next interval joins on without a
    // gap.
    stats = Stats{};
    return text;
}

} // namespace pond_host::budget
