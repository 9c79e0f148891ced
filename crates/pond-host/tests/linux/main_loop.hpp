#pragma once
// Driving the main loop (the default GLib main context) in tests, always with
// a deadline: the loop sleeps until its next source is due, and the deadline
// is a source too.

#include <chrono>
#include <functional>

namespace pond_host::testing {

// Runs the loop until `done` holds (checked after every dispatch) or `limit`
// has passed; returns whether `done` held.
bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Runs the loop for `span`, whatever it dispatches.
void run_for(std::chrono::milliseconds span);

} // namespace pond_host::testing
