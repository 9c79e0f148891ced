#pragma once
// How long the main loop keeps its work waiting, for the latency probe
// (bench/latency): with the environment variable "QUOREL_LATENCY_LOG" naming a
// file, a timeout of 10 ms on the main loop writes, each time it runs, the
// moment it ran and how late it ran, one line each:
//   <seconds of CLOCK_MONOTONIC> <delay in milliseconds>
// The lines are flushed about once a second (never synced). Without the
// variable nothing is armed.
//
// Threads: main thread, before the main loop runs.

namespace quorel_desktop_lib::platform::linux::latency {

// Arms the timeout when "QUOREL_LATENCY_LOG" is set; a file that cannot be
// opened is printed as "latency: cannot write <path>" and nothing is armed.
void watch_from_environment();

} // namespace quorel_desktop_lib::platform::linux::latency
