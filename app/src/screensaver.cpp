/*
 * Raises the wallpaper windows as a screensaver, lowers them again, and decides which input ends
 * it. start asks the platform to raise each window, and lifted counts the answers in STARTING;
 * when the last one is in, the showing condition is reported if at least one window got on top.
 * INPUT_MONITOR, set on each success, lets screensaver_input ignore early input and stop just
 * once.
 */
#include "quorel_desktop_lib/screensaver.hpp"

#include <cstdio>
#include <memory>

namespace quorel_desktop_lib::screensaver {

namespace {

// X's pointer button masks.
constexpr unsigned BUTTON1 = 1u << 8;
constexpr unsigned BUTTONS_2_TO_5 = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12);

bool showing(const system::Application& app) { return system::get(app).screensaver_showing; }

// The number of the latest start.
std::uint64_t STARTS = 0;

// A window of start `number` got on top, or failed to.
void lifted(const system::Application& app, Platform& platform, std::uint64_t number, bool entered) {
    // stop clears STARTING and a new start takes a new number, so late answers from an earlier
    // start are dropped here.
    if (!STARTING || STARTING->number != number) return;
    if (entered) {
        STARTING->entered = true;
        INPUT_MONITOR = Monitor{.start = platform.now(), .stopping = false};
    }
    // Failures count too: with three windows, pending goes 3, 2, 1, 0. A missed answer would leave
    // STARTING set, and start would refuse to run again.
    if (--STARTING->pending > 0) return;
    const bool any = STARTING->entered;
    STARTING.reset();
    if (any) system::report_display(app, system::APP_LABEL, system::Condition::ScreensaverShowing, true);
}

} // namespace

std::optional<Input> watched(const Event& event) {
    switch (event.type) {
    case Event::Type::KeyDown:
        if (event.modifier_key) return std::nullopt;
        return Input::KeyDown;
    case Event::Type::ButtonDown:
        if (event.button == 1) return Input::LeftDown;
        if (event.button == 3) return Input::RightDown;
        if (event.button >= 4 && event.button <= 7) return Input::Scroll;
        return std::nullopt;
    case Event::Type::Motion:
        // A motion with the right or another button held is not watched.
        if ((event.state & BUTTONS_2_TO_5) != 0) return std::nullopt;
        // For example, state 0 gives Moved and 1u << 8 gives LeftDragged, while 1u << 10 has
        // already been turned away above.
        return (event.state & BUTTON1) != 0 ? Input::LeftDragged : Input::Moved;
    case Event::Type::KeyUp:
    case Event::Type::ButtonUp:
    case Event::Type::Other:
        return std::nullopt;
    }
    return std::nullopt;
}

void start(const system::Application& app, Platform& platform) {
    if (showing(app) || STARTING) return;
    const std::vector<std::string> labels = platform.wallpapers();
    if (labels.empty()) return;
    const std::uint64_t number = ++STARTS;
    // Must be set before the first enter, since lifted would drop a callback that came at once.
    STARTING = Starting{.number = number, .pending = labels.size(), .entered = false};
    const std::shared_ptr<const system::Application> held = app.copy();
    for (const std::string& label : labels) {
        const std::expected<void, std::string> done = platform.enter(
            label, [held, &platform, number](bool entered) { lifted(*held, platform, number, entered); });
        if (!done) {
            std::fprintf(stderr, "failed to start screensaver: %s\n", done.error().c_str());
            lifted(app, platform, number, false);
        }
    }
}

std::expected<void, std::string> enter(Platform& platform, const std::string& label) {
    return platform.enter(label, [&platform](bool entered) {
        if (entered) INPUT_MONITOR = Monitor{.start = platform.now(), .stopping = false};
    });
}

void stop(const system::Application& app, Platform& platform) {
    if (!showing(app) && !STARTING) return;
    STARTING.reset();
    for (const std::string& label : platform.wallpapers()) {
        // Cleared before each leave and once more after the loop, so a monitor set by a late enter
        // callback in between does not survive.
        INPUT_MONITOR.reset();
        const std::expected<void, std::string> done = platform.leave(label);
        if (!done) std::fprintf(stderr, "failed to stop screensaver: %s\n", done.error().c_str());
    }
    INPUT_MONITOR.reset();
    system::report_display(app, system::APP_LABEL, system::Condition::ScreensaverShowing, false);
}

bool screensaver_input(const system::Application& app, Platform& platform, Input input) {
    if (!INPUT_MONITOR) return true;
    const Clock::time_point now = platform.now();
    if (now < INPUT_MONITOR->start || now - INPUT_MONITOR->start < GRACE) return true;
    if (INPUT_MONITOR->stopping) return true;
    // Marked before stop runs, so input arriving meanwhile can't start a second stop. Only the key
    // press that ends the screensaver returns false.
    INPUT_MONITOR->stopping = true;
    stop(app, platform);
    return input != Input::KeyDown;
}

void focus_lost(const system::Application& app, Platform& platform) {
    if (!showing(app)) return;
    if (!platform.ours_focused()) stop(app, platform);
}

} // namespace quorel_desktop_lib::screensaver
