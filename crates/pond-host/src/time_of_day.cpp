// Following the time of day: while the preference theme is "auto" and the
// scene has times, the pond takes each slot's theme at the slot's start
// (blended over 240 s), and after a pause the slot it missed at once. The
// manual step to the next themed slot serves the scripted actions.

#include "pond_host/host.hpp"

#include "diagnostics.hpp"
#include "pond_host/calendar.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace pond_host::host {

namespace {

constexpr double slot_blend_seconds = 240.0;
constexpr double next_theme_seconds = 4.0;

} // namespace

double Host::minute_of_day() const {
    if (overrides_.minute) return *overrides_.minute;
    return calendar::minute_of_day(clocks_.wall());
}

std::optional<std::string> Host::clock_slot() const {
    return calendar::clock_slot(composed_.times, prefs.theme, minute_of_day());
}

void Host::arm_slot() {
    ++slot_generation_;
    if (!clock_slot() || overrides_.minute) return;
    const std::optional<double> seconds = calendar::slot_delay(*composed_.times, minute_of_day());
    if (!seconds) return;
    arm_timer(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(*seconds)),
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
