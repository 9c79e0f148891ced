#pragma once
// The environment variables that set the host's measurement options:
// "POND_FIXED_FPS" (a frame rate that replaces the frame budget's),
// "POND_UNTAGGED" (output buffers without the sRGB colour space),
// "POND_SCREENSHOT_BURST" (how many consecutive frames a screenshot takes)
// and "POND_STATS_EVERY" (the frame budget's report period, in seconds, so
// that a test of the whole program need not wait a minute for a report).
// The application reads nothing else of the host's options from the
// environment.
//
// Reads the environment when called; holds nothing. Any thread may call
// it while no thread changes the environment.

#include <cstdint>
#include <optional>
#include <string_view>

namespace pond_host::environment {

// An unsigned 32-bit decimal number with an optional leading "+" and
// nothing else: "+30" gives 30; "", "+", "30fps", "-30", " 30" and
// "4294967296" give none.
std::optional<std::uint32_t> parse_unsigned(std::string_view text);

// "POND_FIXED_FPS" read by parse_unsigned; none when unset or unreadable.
std::optional<std::uint32_t> fixed_fps();

// Whether "POND_UNTAGGED" exists, whatever its value (empty too).
bool untagged();

// "POND_STATS_EVERY" read by parse_unsigned, in seconds; none when unset,
// unreadable or 0 (the report period stays a minute).
std::optional<std::uint32_t> stats_every();

// "POND_SCREENSHOT_BURST" read by parse_unsigned; 1 when it is unset or
// unreadable. 0 counts as a single shot.
std::uint32_t screenshot_burst();

// Sets "MESA_VK_ENABLE_SUBMIT_THREAD" to "1" unless it is set already: Mesa's
// Vulkan drivers then hand each submission to a thread of their own. On the
// CPU driver the submitting thread would otherwise do the driver's work for
// it (compile shader variants at their first draw, wait for a frame before a
// copy of it): with the thread, a submission returns at once and the program's
// main thread stays free. Other drivers ignore the variable. A program calls
// it first thing, before any thread starts (setenv is not thread-safe).
void prefer_driver_submit_thread();

} // namespace pond_host::environment
