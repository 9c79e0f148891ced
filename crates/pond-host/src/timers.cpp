// Pausing and resuming a pond, its still frame, the user's rain, the memory
// saves and the host timers: autosave, re-show, greeting check, day timer.
//
// Every timer runs on the main loop with a weak handle to the host's cell
// and, all but the re-show, a generation number of its kind: it does nothing
// once its pond is gone, while the host is borrowed, or when a newer timer
// of its kind was armed since (a pause voids the greeting and day timers, a
// memory save an armed autosave).

#include "pond_host/host.hpp"
#include "pond_host/runner.hpp"

#include "diagnostics.hpp"
#include "pond_settings/convert.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace pond_host::host {

using namespace std::chrono_literals;

namespace {

// A pause within this long of the last save saves only when something
// changed since.
constexpr std::int64_t unchanged_save_seconds = 300;
constexpr auto autosave_delay = 30s;
constexpr auto reshow_delay = 100ms;
constexpr auto greeting_delay = 1s;

} // namespace

std::uint64_t* Host::generation(TimerKind kind) {
    switch (kind) {
    case TimerKind::Memory:
        return &memory_generation_;
    case TimerKind::Greeting:
        return &greeting_generation_;
    case TimerKind::Day:
        return &day_generation_;
    case TimerKind::Slot:
        return &slot_generation_;
    case TimerKind::Reshow:
    case TimerKind::Resized:
        break;
    }
    return nullptr;
}

void Host::arm_timer(std::chrono::nanoseconds delay, TimerKind kind, void (Host::*body)()) {
    // An unbound host has no handle to give its timers: nothing could act.
    if (self_.expired()) return;
    const std::uint64_t* counter = generation(kind);
    const std::optional<std::uint64_t> armed = counter != nullptr ? std::optional(*counter) : std::nullopt;
    clocks_.after(delay, [self = self_, kind, armed, body] {
        const std::shared_ptr<runner::HostCell> cell = self.lock();
        if (!cell) return;
        auto borrow = cell->try_borrow();
        if (!borrow) return;
        Host& host = **borrow;
        if (armed && *host.generation(kind) != *armed) return;
        (host.*body)();
    });
}

void Host::bind(std::weak_ptr<runner::HostCell> self) {
    self_ = std::move(self);
    if (paused()) return;
    schedule_greeting();
    arm_slot();
}

void Host::show_outputs(bool wait) {
    output_.show(*queue_, wait);
    if (span_) {
        for (Output& out : span_->outputs) out.layer.show(*queue_, wait);
    }
    note_shown();
}

void Host::pause() {
    clock_.fading_out = true;
    if (paused()) return;
    paused_at_ = clocks_.wall();
    show_outputs(false);
    arm_timer(reshow_delay, TimerKind::Reshow, &Host::reshow_timer);
    budget_.last_stats_time.reset();
    ++greeting_generation_;
    ++day_generation_;
    sim_->school.last_seen_at = sim_->wall_ms;

    if (saved_at_ && sim_->school.change_count == saved_changes_) {
        const auto now = clocks_.monotonic();
        const std::int64_t since =
            now < *saved_at_ ? 0 : std::chrono::duration_cast<std::chrono::seconds>(now - *saved_at_).count();
        if (since < unchanged_save_seconds) return;
    }
    save_memory(false);
}

void Host::resume() {
    clock_.fading_out = false;
    if (!paused()) return;
    const auto now = clocks_.wall();
    const auto at = *paused_at_;
    paused_at_.reset();
    const double away = now < at ? 0.0 : std::chrono::duration<double>(now - at).count();
    pending_.push_back(pond_sim::sim::Input::SkipTime{away});
    clock_.fade_stamp.reset();
    clock_.step_stamp.reset();
    schedule_greeting();
    follow_clock(false);
}

void Host::show_still() {
    if (!paused()) return;
    for (const pond_sim::sim::Input& input : pending_) sim_->apply_input(input);
    if (sim_->school.looks) sim_->school.looks->blend(1.0);
    sim_->write_view();
    pending_.clear();
    if (settings_changed) {
        renderer_.set_settings(sim_->school.core.settings);
        settings_changed = false;
    }
    note_drawn(draw(false, clock_.alpha));
    // A painting that landed with the still frame reaches the resting pond
    // at once, as the other inputs did.
    if (const auto surface = painted_surface()) sim_->apply_input(*surface);
    show_outputs(true);
}

void Host::set_rain(bool on) {
    rain_ = on;
    const bool rains = on || composed_.grade.rain_strength > 0;
    pending_.push_back(pond_sim::sim::Input::Rain{rains ? 1.0 : 0.0});
    show_still();
}

void Host::save_memory(bool final) {
    ++memory_generation_;
    const std::uint64_t changes = sim_->school.change_count;
    auto text = memory::to_json(sim_->school.export_memory());
    if (text && final) {
        if (auto written = memory_.write(memory_.next_sequence(), *text); !written) {
            text = std::unexpected(std::move(written.error()));
        }
    } else if (text) {
        memory_.save_in_background(std::move(*text));
    }
    autosave_armed_ = false;
    if (!text) {
        diagnostics::print("memory: " + text.error());
        return;
    }
    diagnostics::print("memory: saved (" + std::to_string(changes) + " change(s) so far)");
    saved_changes_ = changes;
    saved_at_ = clocks_.monotonic();
}

void Host::arm_autosave() {
    // An unbound host could not run the timer; it stays unarmed until bound.
    if (self_.expired() || autosave_armed_ || sim_->school.change_count == saved_changes_) return;
    autosave_armed_ = true;
    arm_timer(autosave_delay, TimerKind::Memory, &Host::autosave_timer);
}

void Host::schedule_greeting() {
    ++greeting_generation_;
    arm_timer(greeting_delay, TimerKind::Greeting, &Host::greeting_timer);
}

void Host::arm_day(double delay_ms) {
    ++day_generation_;
    // NaN and negative delays count as none; fmax drops the NaN.
    const double seconds = std::fmax(delay_ms, 0.0) / 1000.0;
    const auto ns = pond_settings::convert::saturating_cast<std::int64_t>(seconds * 1e9);
    arm_timer(std::chrono::nanoseconds(ns), TimerKind::Day, &Host::day_timer);
}

void Host::autosave_timer() {
    autosave_armed_ = false;
    if (sim_->school.change_count == saved_changes_) return;
    if (!paused()) sim_->school.last_seen_at = sim_->wall_ms;
    save_memory(false);
}

void Host::reshow_timer() {
    if (!paused()) return;
    show_outputs(false);
    // A frame the GPU was still drawing when the pond paused (a first frame
    // can take seconds on a CPU driver) is looked for again until it is on
    // screen: nothing else shows it while the pond rests.
    bool behind = output_.shown() < output_.submitted_count();
    if (span_) {
        for (const Output& out : span_->outputs) behind = behind || out.layer.shown() < out.layer.submitted_count();
    }
    if (behind) arm_timer(reshow_delay, TimerKind::Reshow, &Host::reshow_timer);
}

double Host::next_day_start(double now) const {
    const auto& greeting = composed_.settings.koi_life.greeting;
    const auto hour = pond_settings::convert::saturating_cast<std::int32_t>(std::floor(greeting.day_start_hour));
    const pond_sim::life_greeting::LocalDate date = sim_->calendar->date(now);
    const double next = sim_->calendar->at(date.year, date.month, date.day, hour);
    if (now < next) return next;
    return sim_->calendar->at(date.year, date.month, date.day + 1, hour);
}

void Host::greeting_timer() {
    if (paused()) return;
    refresh_world();
    if (!composed_.settings.koi_life.greeting.enabled) return;
    const double now = sim_->wall_ms;
    const double next = next_day_start(now);
    const auto kind = sim_->check_greeting(greeting_due);
    greeting_due = false;
    arm_day(std::fmax(next - now, 1.0));
    if (kind) {
        diagnostics::print(*kind == pond_sim::sim::GreetingKind::Full ? "greeting: Full" : "greeting: Mini");
    }
}

void Host::day_timer() {
    if (paused()) return;
    greeting_due = true;
    if (!composed_.settings.koi_life.greeting.enabled) return;
    const double now = sim_->wall_ms;
    arm_day(std::fmax(next_day_start(now) - now, 1.0));
}

} // namespace pond_host::host
