#pragma once
// Host timers on the main loop: work that runs once, on the main thread, when
// a wall-clock delay has passed.
//
// Deadlines are instants of the wall clock (CLOCK_REALTIME), so the time a
// suspended machine sleeps counts towards them, and a timer whose deadline
// passed during the sleep runs right after the wake. A timer cannot be
// cancelled: whoever arms one gives its closure the means to find out that it
// has nothing left to do (a weak handle, a generation number).
//
// Timers with the same deadline run in the order they were armed; a timer
// armed by a running closure runs in a later turn of the loop, never in the
// same one. A closure runs once and is freed right after; one that throws ends
// the program.
//
// Does not: run closures on any thread but the one that runs the main loop
// (the default GLib main context), or run them while that loop does not run.
// Closures still waiting when the program ends are neither run nor freed.
//
// Threads: main thread only, arming included.

#ifdef linux
#error "build in a standard C++ mode (-std=c++23): GNU modes define `linux` as a macro"
#endif

#include <chrono>
#include <functional>

namespace pond_host::linux::dispatch {

using Closure = std::move_only_function<void()>;

// Runs `closure` on the main loop once `delay` has passed (a negative delay
// counts as none). Stops the program when the timer queue cannot be made.
void after(std::chrono::nanoseconds delay, Closure closure);

// The work function the timer queue runs for each timer: runs the boxed
// closure `context` (a `Closure*`, from new) once, then frees it.
void run_once(void* context) noexcept;

} // namespace pond_host::linux::dispatch
