// Following the time of day: while the preference theme is "auto" and the
// scene has times, the pond takes each slot's theme at the slot's start
// (blended over 240 s), and after a pause the slot it missed at once. The
// manual step to the next themed slot serves the scripted actions.

#include "pond_host/host.hpp"

#include "diagnostics.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace pond_host::host {

namespace {

constexpr double minutes_a_day = 1440.0;
constexpr double slot_blend_seconds = 240.0;
constexpr double next_theme_seconds = 4.0;

} // namespace

double Host::minute_of_day() const {
    if (overrides_.minute) return *overrides_.minute;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(clocks_.wall().time_since_epoch()).count();
    const double t = ms < 0 ? 0.0 : static_cast<double>(ms);
    const double s = std::floor(t / 1000.0);
    const auto whole = static_cast<std::time_t>(s);
    std::tm local{};
    if (::localtime_r(&whole, &local) == nullptr) return 0.0;
    return local.tm_hour * 60.0 + local.tm_min + (local.tm_sec + (t / 1000.0 - s)) / 60.0;
}

namespace {

// The minute of the day folded into 0 … 1440.
double folded(double minute) {
    const double m = std::fmod(minute, minutes_a_day);
    return m < 0 ? m + minutes_a_day : m;
}

} // namespace

std::optional<std::string> Host::clock_slot() const {
    if (!composed_.times || prefs.theme != "auto") return std::nullopt;
    const auto& slots = composed_.times->entries;
    if (slots.empty()) return std::nullopt;
    const double m = folded(minute_of_day());
    // Before the first start the slot that began the evening before runs on.
    const std::string* slot = &slots.back().first;
    for (const auto& [name, start] : slots) {
        if (start <= m) slot = &name;
    }
    return *slot;
}

void Host::arm_slot() {
    ++slot_generation_;
    if (!clock_slot() || overrides_.minute) return;
    const auto& slots = composed_.times->entries;
    const double m = folded(minute_of_day());
    double next = slots.front().second + minutes_a_day;
    for (const auto& [name, start] : slots) {
        if (start > m) {
            next = start;
            break;
        }
    }
    // One second past the start, so that the slot is then the new one.
    const double seconds = std::fmax(next - m, 1.0 / 60.0) * 60.0 + 1.0;
    arm_timer(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds)),
              TimerKind::Slot, &Host::slot_timer);
}

void Host::slot_timer() { follow_clock(true); }

void Host::follow_clock(bool gradual) {
    if (const auto slot = clock_slot(); slot && *slot != composed_.theme) {
        diagnostics::print("time of day: " + *slot);
        if (auto switched = switch_theme(*slot, gradual, slot_blend_seconds); !switched) {
            diagnostics::print("time of day: " + switched.error());
        }
        show_still();
    }
    arm_slot();
}

std::expected<void, std::string> Host::switch_theme(std::string_view name, bool gradual, double seconds) {
    auto composed = library_.compose(composed_.scene, name);
    if (!composed) return std::unexpected(std::move(composed.error()));
    // The scene's times, slots and kind stay those of the scene in force.
    composed_.theme = std::move(composed->theme);
    composed_.value = std::move(composed->value);
    composed_.grade = composed->grade;
    refresh_world();
    auto change = std::make_shared<pond_sim::sim::StageChange>(pond_sim::sim::StageChange{
        .blend_seconds = gradual ? std::optional(seconds) : std::nullopt,
        .settings = std::move(composed->settings),
        .grade = std::move(composed->grade)});
    pending_.push_back(pond_sim::sim::Input::Stage{std::move(change)});
    // The user's rain outlasts the new grade's own.
    if (rain_) pending_.push_back(pond_sim::sim::Input::Rain{1.0});
    settings_changed = true;
    return {};
}

std::expected<std::string, std::string> Host::next_theme() {
    if (slots_.empty()) return std::unexpected(std::string("an art theme has no times of day"));
    std::string_view next = slots_.front();
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i] == composed_.theme) {
            next = slots_[(i + 1) % slots_.size()];
            break;
        }
    }
    if (auto switched = switch_theme(next, true, next_theme_seconds); !switched) {
        return std::unexpected(std::move(switched.error()));
    }
    return composed_.theme;
}

} // namespace pond_host::host
