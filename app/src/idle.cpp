/*
 * Starts the screensaver after a set time without input. arm sets a timer for what is left of that
 * time; when it ends, fire checks the idle time again, starts the screensaver if nothing speaks
 * against it and sets the timer anew.
 */
#include "quorel_desktop_lib/idle.hpp"

#include <algorithm>

namespace quorel_desktop_lib::idle {

namespace {

constexpr Duration ONE_SECOND = std::chrono::seconds(1);

void arm_for(Environment& environment, Duration planned, Duration remaining) {
    // At least one second, so an idle time already past the plan does not give a zero interval.
    environment.set_timer(Timer{.interval = std::max(remaining, ONE_SECOND), .planned = planned});
}

} // namespace

void arm(Environment& environment) {
    const std::uint32_t minutes = environment.minutes();
    // Cleared before the test, so that zero minutes switches the timer off.
    environment.set_timer(std::nullopt);
    if (minutes == 0) return;
    const Duration planned = std::chrono::minutes(minutes);
    const Duration idle = environment.idle_for();
    // With 10 minutes planned and 4 idle, 6 remain.
    arm_for(environment, planned, idle >= planned ? Duration(0) : planned - idle);
}

void fire(Environment& environment, Duration planned) {
    if (environment.idle_for() < planned) {
        // The user came back after the timer was set.
        arm(environment);
        return;
    }
    const system::Conditions flags = environment.conditions();
    const bool refused = flags.displays_asleep || flags.screen_locked || flags.session_inactive ||
                         flags.system_screensaver || flags.screensaver_showing;
    if (!refused && !environment.display_kept_awake()) environment.start_screensaver();
    // Also after a refusal, so the next attempt comes a full period later.
    arm_for(environment, planned, planned);
}

namespace os {

bool x_saver_suspended(const XSaver& saver) {
    // With a timeout of 600 s this holds from 601 s.
    return !saver.on && saver.timeout > std::chrono::milliseconds::zero() &&
           saver.idle >= saver.timeout + std::chrono::seconds(1);
}

bool idle_inhibited(const std::vector<Inhibitor>& inhibitors, pid_t own) {
    return std::ranges::any_of(inhibitors, [own](const Inhibitor& inhibitor) {
        if (inhibitor.pid == static_cast<std::uint32_t>(own)) return false;
        // A colon-separated list of what is inhibited.
        std::string_view what = inhibitor.what;
        while (!what.empty()) {
            const std::size_t colon = what.find(':');
            // Whole entries are compared: "sleep:idle" matches.
            if (what.substr(0, colon) == "idle") return true;
            if (colon == std::string_view::npos) break;
            what.remove_prefix(colon + 1);
        }
        return false;
    });
}

} // namespace os

} // namespace quorel_desktop_lib::idle
