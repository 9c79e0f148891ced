// The parts of the session watcher that need no system: combining the
// sources, and the schedule of the display power level.

#include "quorel_desktop_lib/session.hpp"

#include <algorithm>

namespace quorel_desktop_lib::session {

// Several rows can share a kind, and the kind is on while at least one of them is. One source
// turning off therefore still reports true if another row of that kind is on.
void Sources::on_session_notification(std::size_t row, bool value) {
    const Notification& source = NOTIFICATIONS.at(row);
    on_[row] = value == source.on_when;
    bool any = false;
    for (std::size_t other = 0; other < NOTIFICATIONS.size(); ++other) {
        any = any || (NOTIFICATIONS[other].kind == source.kind && on_[other]);
    }
    report_(source.kind, any);
}

// Returns how long to wait before the next check.
std::chrono::milliseconds DpmsWatch::check() {
    if (!power_.enabled()) {
        // Disabling power management wakes the displays.
        if (asleep_.value_or(false)) {
            asleep_ = false;
            report_(false);
        }
        return RECHECK_EVERY;
    }
    const bool asleep = power_.asleep();
    // The first reading is only remembered; later ones are reported when they differ.
    if (!asleep_) {
        asleep_ = asleep;
    } else if (*asleep_ != asleep) {
        asleep_ = asleep;
        report_(asleep);
    }
    if (asleep) return ASLEEP_EVERY;

    const DpmsTimeouts timeouts = power_.timeouts();
    std::chrono::seconds earliest{0};
    // A timeout of zero is skipped as unset. With 0, 900 and 600 seconds the earliest is 600, and
    // after 200 seconds idle the wait is 400,000 ms.
    for (const std::chrono::seconds timeout : {timeouts.standby, timeouts.suspend, timeouts.off}) {
        if (timeout > std::chrono::seconds::zero() && (earliest == std::chrono::seconds::zero() || timeout < earliest)) {
            earliest = timeout;
        }
    }
    if (earliest == std::chrono::seconds::zero()) return UNTIMED_EVERY;
    const std::chrono::milliseconds idle = power_.idle();
    if (idle >= earliest) return ASLEEP_EVERY;
    return std::chrono::duration_cast<std::chrono::milliseconds>(earliest) - idle;
}

} // namespace quorel_desktop_lib::session
