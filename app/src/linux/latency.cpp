/*
 * Logs how late the main loop runs its timeouts, when QUOREL_LATENCY_LOG names a file. A repeating
 * timeout compares the time it runs with the time it was due and writes one line of both, so a
 * blocked loop shows up as a large second number.
 */
#include "quorel_desktop_lib/latency.hpp"

#include <glib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace quorel_desktop_lib::platform::linux::latency {

namespace {

constexpr guint interval_ms = 10;

struct Watch {
    std::FILE* file;
    gint64 due_us; // when the timeout was due (monotonic microseconds)
    gint64 flushed_us;
};

gboolean tick(gpointer data) {
    auto& watch = *static_cast<Watch*>(data);
    const gint64 now = g_get_monotonic_time();
    const double late_ms = static_cast<double>(now - watch.due_us) / 1000.0;
    // Seconds, then milliseconds late: due at 5,000,000 us and run at 5,012,500 gives "5.012500
    // 12.500". Early counts as 0.
    std::fprintf(watch.file, "%.6f %.3f\n", static_cast<double>(now) / 1e6, late_ms > 0 ? late_ms : 0.0);
    // Flushing about once a second keeps disk writes from adding to the delay being measured.
    if (now - watch.flushed_us >= 1'000'000) {
        std::fflush(watch.file);
        watch.flushed_us = now;
    }
    // GLib counts the next interval from the start of this dispatch.
    watch.due_us = now + interval_ms * 1000;
    return G_SOURCE_CONTINUE;
}

} // namespace

void watch_from_environment() {
    const char* path = std::getenv("QUOREL_LATENCY_LOG");
    if (path == nullptr || *path == '\0') return;
    std::FILE* file = std::fopen(path, "we");
    if (file == nullptr) {
        std::fprintf(stderr, "latency: cannot write %s\n", path);
        return;
    }
    const gint64 now = g_get_monotonic_time();
    // Lives as long as the program.
    auto* watch = new Watch{.file = file, .due_us = now + interval_ms * 1000, .flushed_us = now};
    g_timeout_add(interval_ms, tick, watch);
}

} // namespace quorel_desktop_lib::platform::linux::latency
