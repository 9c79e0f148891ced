#pragma once
// The frame pacer: calls a pond's frame callback at a steady frame rate on the
// GLib main loop, as a display link calls its target at the display's frames.
//
// Every callback gets the target time of its frame, in seconds of the
// monotonic clock: the moment the frame was scheduled for, at or just before
// the callback itself. Target times are whole periods apart and strictly
// increase. A frame whose target time has already passed when the previous
// callback returns is skipped, as a display link skips the refreshes it
// missed: a stall (or a wake from sleep) costs frames, it never brings a burst
// of callbacks to catch up.
//
// The callback returns the frame rate it wants next, or none to pause the
// pacer. A rate that differs from the one in force is applied once: the next
// target is one new period after this one. A rate of 0 asks for the display's
// own rate, which the pacer takes as 60.
//
// Does not: know the display's refresh rate or its refresh moments; the
// frames are timed by the clock alone.
//
// Priority: below the toolkit's own work. The source runs only when nothing of
// higher priority is ready: input, D-Bus calls and timers (default priority),
// GTK's layout and redraw (`G_PRIORITY_HIGH_IDLE` + 10 and + 20) all go
// first, so the program's windows are drawn and answer between frames even
// while every frame is late; a pond that cannot keep its rate then drops
// frames (see above) instead of holding the loop. Pacers due in the same
// turn of the loop take one frame a turn, so that work that became ready
// during one pond's frame runs before the next pond's. Work of idle priority
// (`G_PRIORITY_DEFAULT_IDLE`) still waits behind a due frame.
//
// Threads: main thread only; the pacer's source sits on the main loop (the
// default GLib main context), and the callback runs there when the loop runs.
// Dropping the pacer stops it: no callback comes after the drop returns, also
// when the callback itself drops it (it then finishes first).

#ifdef linux
#error "build in a standard C++ mode (-std=c++23): GNU modes define `linux` as a macro"
#endif

#include <cstdint>
#include <functional>
#include <optional>

struct _GSource; // GLib's GSource

namespace pond_host::linux::pacer {

// The priority of the pacer's source: `G_PRIORITY_HIGH_IDLE` + 30, just below
// GDK's redraw (`GDK_PRIORITY_REDRAW`, `G_PRIORITY_HIGH_IDLE` + 20).
inline constexpr int source_priority = 100 + 30;

// Takes the frame's target time (seconds), returns the next frame rate or none.
using Callback = std::move_only_function<std::optional<std::uint32_t>(double target)>;

class FramePacer {
public:
    // Starts pacing at `fps`: the first callback comes one period from now.
    FramePacer(Callback callback, std::uint32_t fps);
    FramePacer(FramePacer&& other) noexcept;
    FramePacer& operator=(FramePacer&& other) noexcept;
    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;
    ~FramePacer();

    // Paused: no callbacks. Resumed: the first comes one period after the
    // resume. Either does nothing when the pacer already is so.
    void set_paused(bool paused);
    bool paused() const;
    // The rate in force: the one handed over last.
    std::uint32_t rate() const;
    // How many times a new rate has been applied since the start.
    std::uint64_t rate_changes() const;

private:
    _GSource* source_ = nullptr; // owns the pacer's state
};

} // namespace pond_host::linux::pacer
