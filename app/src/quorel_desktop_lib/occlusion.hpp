#pragma once
// Window occlusion: whether each wallpaper window is hidden by other windows
// (Covered, reported per window) and whether another program is in front
// (OtherAppInFront), both handed to each window's `report` callback, which
// passes them to `system::report_display` for the window's label.
//
// A check has a quick part on the main thread (the front program, one sample
// per watched window) and a coverage computation on a detached worker thread
// (the window list and rectangle subtraction) whose verdicts come back to
// the main thread. Checks run when a window is first watched and on
// activity; every burst of activity is followed by two rechecks, 0.7 s after
// the last activity and 2.0 s after that.
//
// The desktop itself (nothing in front, or another program's desktop window)
// counts as another program only while it did not come forward through a
// click on the desktop (`clicks`).
//
// What the desktop offers (activity, the front window, samples, the window
// list, timers, the clock) comes through `Platform`: the X11 one by default,
// a fake in tests.
//
// Threads: everything here on the main thread, except `check_worker` and
// `Platform::list_windows`, which run on the worker and touch only their own
// copies; the worker's only way back is the run-on-main-thread call.

#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/system.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorel_desktop_lib::displays {
class WindowWatch;
} // namespace quorel_desktop_lib::displays

namespace quorel_desktop_lib::platform::linux::occlusion {

// A rectangle of the root window (origin top-left, y down), in points.
struct Rect {
    double x = 0;
    double y = 0;
    double w = 0; // may be zero or negative
    double h = 0;

    // The parts of this rectangle outside `other`, at most four: the bands
    // above and below the overlap, then the parts left and right of it.
    [[nodiscard]] std::vector<Rect> subtract(const Rect& other) const;
    bool operator==(const Rect&) const = default;
};

// Whether `windows` leave at most 5 % of `rect` visible.
[[nodiscard]] bool covered_by(const Rect& rect, std::span<const Rect> windows);

// The layer of an ordinary window; docks (panels) sit at `DOCK_LEVEL`,
// which never covers.
inline constexpr int NORMAL_LEVEL = 0;
inline constexpr int DOCK_LEVEL = 20;

// One entry of the window list, front to back.
struct ListedWindow {
    int layer = NORMAL_LEVEL;
    double alpha = 1;
    Rect bounds;
    // A full-screen overlay of the desktop's own (never on this desktop:
    // no process is known to draw one).
    bool overlay = false;
    // The wallpaper windows (X windows) it lies above; none: every one.
    std::optional<std::vector<std::uint64_t>> above{};
};

// The windows that can hide the desktop: opaque ones on a layer from 0 up
// to the dock level, and overlays.
struct Obstacles {
    std::vector<Rect> opaque;
    std::vector<Rect> overlays;
};
[[nodiscard]] Obstacles obstacles(std::span<const ListedWindow> windows);
// Those of them that lie above the wallpaper window `ours` (0: an unknown
// window, which every one may hide).
[[nodiscard]] Obstacles obstacles(std::span<const ListedWindow> windows, std::uint64_t ours);

// One window at the top of the window tree (a child of the root), as the
// window list reads it.
struct TopWindow {
    enum class Kind : std::uint8_t {
        Ours = 0,             // where a wallpaper window lies (only its place counts)
        Client = 1,           // a window the window manager manages, in its frame
        OverrideRedirect = 2, // a window no window manager manages (menus, full-screen games, lockers)
    };
    Kind kind = Kind::Client;
    std::uint64_t window = 0;
    bool shown = false;      // viewable, on the current desktop and not hidden
    bool desktop = false;    // a client of the desktop type (a file manager's icons)
    bool dock = false;       // a client of the dock type (a panel)
    bool argb = false;       // drawn with an alpha channel (a 32-bit visual)
    bool input_only = false; // takes input, draws nothing
    double alpha = 1;        // its opacity property
    Rect bounds{};           // what it shows of itself, in root coordinates
};

// The window list of the top-level windows `windows`, front to back: the
// shown clients, desktop-typed ones only when they draw without an alpha
// channel (an opaque icon desktop hides the wallpaper; one that may be
// transparent does not count), and the shown override-redirect windows that
// draw. Each names the wallpaper windows of `ours` it lies above: those
// after it in `windows`, and those not in `windows` at all.
[[nodiscard]] std::vector<ListedWindow> listed(std::span<const TopWindow> windows, std::span<const std::uint64_t> ours);

// A worker's result for one sample: covered, not covered, or undecided (the
// window keeps its state).
using Verdict = std::optional<bool>;

// The verdict of each desktop rectangle, in order.
[[nodiscard]] std::vector<Verdict> desktops_covered(std::span<const std::optional<Rect>> rects,
                                                    const Obstacles& obstacles);

// What a check hands its worker for one watched window.
struct Sample {
    std::uint64_t id = 0;
    // The window server regards the window as hidden.
    bool occluded = false;
    // The window's desktop rectangle; none when it is on no display.
    std::optional<Rect> rect;
    // The X window, left out of the window list (0: none).
    std::uint64_t window = 0;
};

using Report = std::function<void(system::Condition kind, bool on)>;

// One watched wallpaper window.
struct Watched {
    std::uint64_t id = 0;
    std::string label;
    std::optional<framework::Window> window;
    Report report;
    std::optional<bool> last_covered;
    std::optional<bool> last_front;
};

// The window in front, as the check sees it.
struct Front {
    enum class Kind : std::uint8_t {
        Nothing = 0, // no active window
        Ours = 1,    // a window of this process
        Desktop = 2, // another program's desktop window
        Other = 3,   // any other window
    };
    Kind kind = Kind::Nothing;
    // The program's identifier (its WM_CLASS); may be empty.
    std::string app;
};

// FRONT_APP while the desktop is in front.
inline constexpr std::string_view DESKTOP_APP = "(desktop)";

// Whether another program than this one or the desktop is in front, keeping
// FRONT_APP and FINDER_ON_DESKTOP (see `clicks`); `now` on the monotonic clock.
[[nodiscard]] bool other_app_in_front(const Front& front, std::chrono::steady_clock::time_point now);

// "slow: coverage check took <ms> ms on the main thread" for a main-thread
// part of 8 ms or more; none below.
[[nodiscard]] std::optional<std::string> slow_line(std::chrono::nanoseconds elapsed);

// What the checks use of the desktop.
class Platform {
public:
    virtual ~Platform() = default;
    // Starts delivering activity to `on_activity` (once, when the first
    // window is watched); `stop_activity` ends it. False when button
    // releases in other programs cannot be watched.
    virtual bool start_activity(std::function<void()> on_activity) = 0;
    virtual void stop_activity() = 0;
    // Follows one window's own visibility changes (calling the activity
    // callback) until `forget` is called for its id.
    virtual void watch(std::uint64_t id, const std::optional<framework::Window>& window) = 0;
    virtual void forget(std::uint64_t id) = 0;
    virtual Front front() = 0;
    virtual Sample sample(const Watched& watched) = 0;
    // Runs `fire` once after `seconds`; the timer's number.
    virtual std::uint64_t start_timer(double seconds, std::function<void()> fire) = 0;
    virtual void cancel_timer(std::uint64_t timer) = 0;
    virtual std::chrono::steady_clock::time_point now() = 0;
    // The window list, front to back, leaving out the windows `ours` and
    // desktop windows; none when it is unavailable. Any thread.
    virtual std::optional<std::vector<ListedWindow>> list_windows(std::span<const std::uint64_t> ours) const = 0;
};

// The pending recheck.
struct Rechecks {
    std::function<void()> recheck;
    std::optional<std::uint64_t> timer;
    std::uint8_t stage = 0; // 0 nothing pending, 1 the 0.7 s recheck, 2 the 2.0 s one

    void schedule(double delay);
    void cancel();
};

// The handle a wallpaper window keeps; dropping it ends the watch.
class Occlusion {
public:
    explicit Occlusion(std::uint64_t id) : id_(id) {}
    Occlusion(const Occlusion&) = delete;
    Occlusion& operator=(const Occlusion&) = delete;
    ~Occlusion();
    [[nodiscard]] std::uint64_t id() const { return id_; }

private:
    std::uint64_t id_;
};

// The application-wide part, while at least one window is watched.
struct Shared {
    std::shared_ptr<Rechecks> rechecks;
    std::shared_ptr<std::function<void()>> on_activity;
};

// Main-thread state.
inline std::vector<std::shared_ptr<Watched>> WATCHED;
inline std::optional<Shared> SHARED;
inline std::uint64_t NEXT_ID = 1;
// The generation of the latest check that started a worker.
inline std::uint64_t LATEST = 0;
// The identifier of the program in front at the last check that saw one.
inline std::string FRONT_APP;

// Replaces the platform (before the first watch; tests). The X11 one is
// made on first use otherwise.
void set_platform(std::shared_ptr<Platform> platform);
[[nodiscard]] const std::shared_ptr<Platform>& platform();
// The X11 desktop of the program's display.
[[nodiscard]] std::shared_ptr<Platform> x11_platform();

// Watches a new wallpaper window: installs the shared part when nothing is
// watched ("failed to install the mouse-up monitor" when button releases
// cannot be watched), registers the window, runs one check.
[[nodiscard]] std::unique_ptr<Occlusion> watch_occlusion(std::shared_ptr<const system::Application> app,
                                                         std::optional<framework::Window> window, std::string label,
                                                         Report report);

// The watch of a wallpaper window, as the window synchronisation keeps it:
// its reports go to `system::report_display` under the window's label.
[[nodiscard]] std::unique_ptr<displays::WindowWatch> watch_wallpaper(const framework::AppHandle& app,
                                                                     const framework::Window& window,
                                                                     const std::string& label);

// One coverage check.
void check(const std::shared_ptr<const system::Application>& app);

// Activity: pending holds start over, and the rechecks run.
void on_activity(const system::Application& app, Rechecks& rechecks);

// The worker: the window list, the verdicts, handed back to `apply_results`.
void check_worker(std::shared_ptr<const system::Application> app, std::shared_ptr<const Platform> platform,
                  std::vector<Sample> samples, std::uint64_t generation);

// The verdicts of the check `generation`, on the main thread.
void apply_results(const std::vector<Sample>& samples, const std::vector<Verdict>& verdicts,
                   std::uint64_t generation);

} // namespace quorel_desktop_lib::platform::linux::occlusion
