/*
 * Turns the default GLib context in blocking steps, bounded by a one-shot timeout that raises a
 * flag on the caller's stack.
 */
#include "main_loop.hpp"

#include <glib.h>

namespace pond_host::testing {

bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    bool expired = false;
    const guint deadline = g_timeout_add(static_cast<guint>(limit.count()), +[](gpointer flag) {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
    }, &expired);
    bool held = done();
    while (!held && !expired) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    // A fired timeout has removed itself; one left pending would later write to a flag that is
    // gone.
    if (!expired) g_source_remove(deadline);
    return held;
}

void run_for(std::chrono::milliseconds span) {
    run_until([] { return false; }, span);
}

} // namespace pond_host::testing
