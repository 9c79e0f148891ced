#include "pond_host/linux/pacer.hpp"

#include <glib.h>

#include <cmath>
#include <utility>

namespace pond_host::linux::pacer {

static_assert(source_priority == G_PRIORITY_HIGH_IDLE + 30, "just below GDK's redraw (G_PRIORITY_HIGH_IDLE + 20)");

namespace {

// Frame k of a run is due at origin + k · period. A run begins at the start,
// at a resume (origin: that moment) and at a rate change (origin: the target
// time of the frame that asked for it).
struct State {
    Callback callback;
    std::uint32_t rate;
    double period;
    double origin;
    std::uint64_t index = 1; // the frame of the run scheduled next
    double next;             // its target time
    bool paused = false;
    std::uint64_t pauses_and_resumes = 0;
    std::uint64_t rate_changes = 0;
};

struct PacerSource {
    GSource base;
    State* state;
};

double now() { return static_cast<double>(g_get_monotonic_time()) / 1e6; }

double period_of(std::uint32_t rate) { return 1.0 / (rate == 0 ? 60.0 : static_cast<double>(rate)); }

State& state_of(GSource* source) { return *reinterpret_cast<PacerSource*>(source)->state; }

void schedule(GSource* source, State& state) {
    state.next = state.origin + static_cast<double>(state.index) * state.period;
    g_source_set_ready_time(source, static_cast<gint64>(std::ceil(state.next * 1e6)));
}

void pause(GSource* source, State& state) {
    state.paused = true;
    ++state.pauses_and_resumes;
    g_source_set_ready_time(source, -1);
}

void resume(GSource* source, State& state) {
    state.paused = false;
    ++state.pauses_and_resumes;
    state.origin = now();
    state.index = 1;
    schedule(source, state);
}

// The turn of the main loop (its cached time) in which a pacer last ran a
// frame. Main thread only.
gint64 frame_turn = -1;

// An exception out of the callback ends the program: it cannot cross GLib.
gboolean dispatch(GSource* source, GSourceFunc, gpointer) noexcept {
    State& state = state_of(source);
    // One frame per turn of the main loop: ponds due together take turns, so
    // that what became ready during a frame (a redraw, input) runs before the
    // next pond's frame instead of after all of them.
    const gint64 turn = g_source_get_time(source);
    if (turn == frame_turn) {
        g_source_set_ready_time(source, 0);
        return G_SOURCE_CONTINUE;
    }
    frame_turn = turn;
    const double target = state.next;
    const std::uint64_t before = state.pauses_and_resumes;
    const std::optional<std::uint32_t> rate = state.callback(target);
    // Dropped by its own callback: the source lives until this returns, the
    // pacer does not.
    if (g_source_is_destroyed(source)) return G_SOURCE_REMOVE;
    if (!rate) {
        if (!state.paused) pause(source, state);
        return G_SOURCE_CONTINUE;
    }
    if (*rate != state.rate) {
        state.rate = *rate;
        state.period = period_of(*rate);
        state.origin = target;
        state.index = 0;
        ++state.rate_changes;
    }
    // Paused or resumed from inside the callback: that has decided already.
    if (state.pauses_and_resumes != before) return G_SOURCE_CONTINUE;
    ++state.index;
    // Frames whose time has passed are skipped, not made up.
    const double time = now();
    const double due = state.origin + static_cast<double>(state.index) * state.period;
    if (due <= time) {
        state.index = static_cast<std::uint64_t>(std::floor((time - state.origin) / state.period)) + 1;
        while (state.origin + static_cast<double>(state.index) * state.period <= time) ++state.index;
    }
    schedule(source, state);
    return G_SOURCE_CONTINUE;
}

void finalize(GSource* source) noexcept { delete reinterpret_cast<PacerSource*>(source)->state; }

GSourceFuncs functions{
    .prepare = nullptr,
    .check = nullptr,
    .dispatch = dispatch,
    .finalize = finalize,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

} // namespace

FramePacer::FramePacer(Callback callback, std::uint32_t fps) {
    source_ = g_source_new(&functions, sizeof(PacerSource));
    auto* state = new State{.callback = std::move(callback),
                            .rate = fps,
                            .period = period_of(fps),
                            .origin = now(),
                            .next = 0.0};
    reinterpret_cast<PacerSource*>(source_)->state = state;
    g_source_set_name(source_, "pond frame pacer");
    g_source_set_priority(source_, source_priority);
    schedule(source_, *state);
    g_source_attach(source_, nullptr);
}

FramePacer::FramePacer(FramePacer&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}

FramePacer& FramePacer::operator=(FramePacer&& other) noexcept {
    if (this != &other) {
        FramePacer old(std::move(*this));
        source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
}

FramePacer::~FramePacer() {
    if (source_ == nullptr) return;
    g_source_destroy(source_);
    g_source_unref(source_);
}

void FramePacer::set_paused(bool paused) {
    State& state = state_of(source_);
    if (paused == state.paused) return;
    if (paused) {
        pause(source_, state);
    } else {
        resume(source_, state);
    }
}

bool FramePacer::paused() const { return state_of(source_).paused; }
std::uint32_t FramePacer::rate() const { return state_of(source_).rate; }
std::uint64_t FramePacer::rate_changes() const { return state_of(source_).rate_changes; }

} // namespace pond_host::linux::pacer
