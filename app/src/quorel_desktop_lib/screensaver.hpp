#pragma once
// The program's own screensaver: the wallpaper windows themselves are lifted
// above everything, take the keyboard and the mouse, and go back to the
// desktop at the first input after a grace time of 1.5 s, or when the focus
// goes to another program. No window is made for it. While it shows, the
// condition ScreensaverShowing is on; that flag is its only record.
//
// On X11 each window is withdrawn, made override-redirect and mapped on top,
// focused, and grabs pointer and keyboard: that needs no window manager's
// help (window managers keep desktop windows in their layer, and leave the
// stacking and focus of a full-screen window to their own rules). Stopping
// ungrabs and puts each window back on the desktop as a desktop window.
//
// A withdrawn window first has to be given back by its window manager, which
// takes a moment (up to 1 s is waited for): a start is therefore finished
// from the main loop, which goes on meanwhile. The screensaver counts as
// showing once every window has entered or failed; a stop meanwhile ends the
// start.
//
// The input watched: presses of the left and right buttons, pointer motion
// without a button or with the left one (a drag), key presses other than a
// modifier key alone, and the scroll buttons (4–7). Releases, other buttons,
// right drags and modifier keys are not. The first watched input after the
// grace time stops the screensaver; a key press that does is swallowed, any
// other input goes on to its normal delivery. The grace time counts on the
// monotonic clock from the last window's entry.
//
// Threads: the main thread only.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorel_desktop_lib::screensaver {

using Clock = std::chrono::steady_clock;
inline constexpr std::chrono::milliseconds GRACE{1500};

// The kinds of input the screensaver watches.
enum class Input : std::uint8_t { LeftDown, RightDown, Moved, LeftDragged, KeyDown, Scroll };

// An event as the windows receive it.
struct Event {
    enum class Type : std::uint8_t { KeyDown, KeyUp, ButtonDown, ButtonUp, Motion, Other };
    Type type = Type::Other;
    unsigned button = 0;       // of a press or release
    unsigned state = 0;        // the buttons and modifiers held (X's mask bits)
    bool modifier_key = false; // a key press of a modifier key
};
// The watched input an event is, if any.
[[nodiscard]] std::optional<Input> watched(const Event& event);

// The one input monitor: when it was installed, and whether it has asked for
// the stop already.
struct Monitor {
    Clock::time_point start;
    bool stopping = false;
};
inline std::optional<Monitor> INPUT_MONITOR;

// A start that waits for its windows: how many have not entered yet, and
// whether one has.
struct Starting {
    std::uint64_t number = 0;
    std::size_t pending = 0;
    bool entered = false;
};
inline std::optional<Starting> STARTING;

// The windows' side.
class Platform {
public:
    // Called once when a window is on top (true) or could not get there.
    using Lifted = std::function<void(bool entered)>;

    virtual ~Platform() = default;
    // The labels of the wallpaper windows, in list order.
    [[nodiscard]] virtual std::vector<std::string> wallpapers() = 0;
    // Lifts the window above everything, focused and grabbing, calling
    // `lifted` when it is there: at once, or later from the main loop. An
    // error means nothing changed and `lifted` is never called; neither is
    // it after a `leave` of the window.
    virtual std::expected<void, std::string> enter(const std::string& label, Lifted lifted) = 0;
    // Ungrabs and puts the window back on the desktop (also one still
    // waiting to be lifted).
    virtual std::expected<void, std::string> leave(const std::string& label) = 0;
    // Whether one of the program's windows has the keyboard focus.
    [[nodiscard]] virtual bool ours_focused() = 0;
    [[nodiscard]] virtual Clock::time_point now() = 0;
};

// Every window enters ("failed to start screensaver: <error>" for each that
// cannot); showing once all are done, when one entered. Nothing when it
// shows or starts already. The application handle is copied for the rest of
// the start; `platform` must outlive it.
void start(const system::Application& app, Platform& platform);
// Every window leaves ("failed to stop screensaver: <error>" for each that
// cannot), a start still waiting ends; then not showing. Nothing when it
// neither shows nor starts.
void stop(const system::Application& app, Platform& platform);
// One window enters; once it is on top, the monitor starts its grace time
// anew.
std::expected<void, std::string> enter(Platform& platform, const std::string& label);
// A watched input reached a window: whether it goes on to its delivery
// (false: swallowed).
bool screensaver_input(const system::Application& app, Platform& platform, Input input);
// A window lost the focus: stops when no window of ours has it.
void focus_lost(const system::Application& app, Platform& platform);

// The program's screensaver over its wallpaper windows.
void start(const framework::AppHandle& app);
void stop(const framework::AppHandle& app);
// A new wallpaper window enters while the screensaver shows.
std::expected<void, std::string> enter(const framework::AppHandle& app, const framework::Window& window);

} // namespace quorel_desktop_lib::screensaver
