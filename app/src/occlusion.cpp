/*
 * Tells each watched window whether other windows cover it and whether another app is in front,
 * reporting only changes. A check samples the windows and the front app, then a detached thread
 * lists the desktop's windows and works out the cover, and the results go back to the main thread.
 * The worker uses only what it was handed, so WATCHED, SHARED and LATEST stay out of its reach.
 * The first watch sets up the shared timer and activity source, and the end of the last one takes
 * them down.
 */
#include "quorel_desktop_lib/occlusion.hpp"

#include "quorel_desktop_lib/clicks.hpp"
#include "quorel_desktop_lib/displays.hpp"

#include "pond_host/decimal.hpp"
#include "pond_settings/stop.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <thread>

namespace quorel_desktop_lib::platform::linux::occlusion {

namespace {

std::shared_ptr<Platform> installed;

// A negative side counts as zero, so two negative sides cannot multiply into a positive area.
double area_of(const Rect& rect) { return std::fmax(rect.w, 0.0) * std::fmax(rect.h, 0.0); }

// Ends the shared part: the pending timer, the activity sources.
void uninstall() {
    // SHARED is emptied first, so anything reached from the calls below already finds it gone; the
    // local copy keeps the rechecks alive until the end.
    std::optional<Shared> shared = std::exchange(SHARED, std::nullopt);
    if (!shared) return;
    shared->rechecks->cancel();
    platform()->stop_activity();
}

// Does nothing once the shared part has ended, as the weak pointer then no longer locks. Stage 1
// leads to one more check 2 seconds later, and stage 2 ends the series.
void recheck_on_timer(const std::weak_ptr<Rechecks>& weak) {
    const std::shared_ptr<Rechecks> rechecks = weak.lock();
    if (!rechecks) return;
    rechecks->timer.reset(); // it fired
    rechecks->recheck();
    if (rechecks->stage == 1) {
        rechecks->stage = 2;
        rechecks->schedule(2.0);
    } else {
        rechecks->stage = 0;
        rechecks->cancel();
    }
}

} // namespace

// Cuts what is left into at most four pieces that do not overlap: full-width strips above and
// below, then the sides between them. A 10x10 square at 0,0 less a 4x4 one at 3,3 leaves 10x3,
// 10x3, 3x4 and 3x4, together 84 of 100.
std::vector<Rect> Rect::subtract(const Rect& other) const {
    const double ix0 = std::fmax(x, other.x);
    const double iy0 = std::fmax(y, other.y);
    const double ix1 = std::fmin(x + w, other.x + other.w);
    const double iy1 = std::fmin(y + h, other.y + other.h);
    // Rectangles that only share an edge have ix1 equal to ix0 and do not overlap.
    if (!(ix1 > ix0) || !(iy1 > iy0)) return {*this};
    const Rect pieces[4] = {
        {x, y, w, iy0 - y},
        {x, iy1, w, y + h - iy1},
        {x, iy0, ix0 - x, iy1 - iy0},
        {ix1, iy0, x + w - ix1, iy1 - iy0},
    };
    std::vector<Rect> kept;
    for (const Rect& piece : pieces) {
        // Dropping flat pieces makes a full cover return an empty list, which covered_by takes as
        // its early way out.
        if (piece.w > 0 && piece.h > 0) kept.push_back(piece);
    }
    return kept;
}

// Cuts each window out of what the earlier ones left, so overlapping windows are not counted
// twice. Up to 5% may still show: of 1920x1080 that is about 103,680, so a free strip of 1920x50
// (96,000) counts as covered and one of 1920x60 (115,200) does not. An empty rectangle is never
// covered.
bool covered_by(const Rect& rect, std::span<const Rect> windows) {
    const double area = area_of(rect);
    if (!(area > 0)) return false;
    const double limit = area * (1 - 0.95);
    std::vector<Rect> rest{rect};
    for (const Rect& window : windows) {
        std::vector<Rect> next;
        for (const Rect& piece : rest) {
            for (const Rect& part : piece.subtract(window)) next.push_back(part);
        }
        rest = std::move(next);
        if (rest.empty()) return true;
    }
    double visible = 0;
    for (const Rect& piece : rest) visible += area_of(piece);
    return visible <= limit;
}

Obstacles obstacles(std::span<const ListedWindow> windows) {
    Obstacles found;
    for (const ListedWindow& window : windows) {
        if (window.layer < 0 || window.layer >= DOCK_LEVEL) continue;
        // Overlays are kept apart whatever their alpha, because they lead to no verdict rather
        // than to a cover.
        if (window.overlay) {
            found.overlays.push_back(window.bounds);
        } else if (window.alpha >= 0.99) {
            found.opaque.push_back(window.bounds);
        }
    }
    return found;
}

Obstacles obstacles(std::span<const ListedWindow> windows, std::uint64_t ours) {
    std::vector<ListedWindow> over;
    for (const ListedWindow& window : windows) {
        // A window counts as above ours when its list names our id. With no id of ours (0), or no
        // list on the window, it counts as well.
        if (ours == 0 || !window.above || std::ranges::find(*window.above, ours) != window.above->end()) {
            over.push_back(window);
        }
    }
    return obstacles(over);
}

// Needs the windows ordered from front to back. For A, ours 1, B, ours 2, the window A gets 1 and
// 2 as those below it, and B gets only 2.
std::vector<ListedWindow> listed(std::span<const TopWindow> windows, std::span<const std::uint64_t> ours) {
    std::vector<ListedWindow> found;
    // The wallpaper windows below the window at hand: at first every one,
    // then less each one whose place has been passed.
    std::vector<std::uint64_t> below(ours.begin(), ours.end());
    for (const TopWindow& window : windows) {
        if (window.kind == TopWindow::Kind::Ours) {
            std::erase(below, window.window);
            continue;
        }
        if (!window.shown || window.input_only) continue;
        // All three must hold: a client's desktop window without argb is listed and can cover.
        if (window.kind == TopWindow::Kind::Client && window.desktop && window.argb) continue;
        // A client's dock gets DOCK_LEVEL, which obstacles() leaves out, so a panel hides nothing.
        found.push_back(
            ListedWindow{.layer = window.dock && window.kind == TopWindow::Kind::Client ? DOCK_LEVEL : NORMAL_LEVEL,
                         .alpha = window.alpha,
                         .bounds = window.bounds,
                         .overlay = false,
                         .above = below});
    }
    return found;
}

// Gives one verdict per rectangle, in the same order. A missing rectangle is not covered; one that
// a single overlay covers by itself gets an empty verdict, which makes apply_results keep the last
// state.
std::vector<Verdict> desktops_covered(std::span<const std::optional<Rect>> rects, const Obstacles& obstacles) {
    std::vector<Verdict> verdicts;
    for (const std::optional<Rect>& rect : rects) {
        if (!rect) {
            verdicts.emplace_back(false);
            continue;
        }
        bool overlaid = false;
        if (area_of(*rect) > 0) {
            for (const Rect& overlay : obstacles.overlays) {
                if (covered_by(*rect, std::span(&overlay, 1))) overlaid = true;
            }
        }
        verdicts.push_back(overlaid ? Verdict{} : Verdict{covered_by(*rect, obstacles.opaque)});
    }
    return verdicts;
}

bool other_app_in_front(const Front& front, std::chrono::steady_clock::time_point now) {
    switch (front.kind) {
    case Front::Kind::Ours:
        // FRONT_APP stays as it was, so a moment with our own window in front does not count as
        // leaving the desktop.
        return false;
    case Front::Kind::Nothing:
    case Front::Kind::Desktop:
        // Decided only on arrival at the desktop and kept while it stays in front. With a click at
        // 10.0 s, a check at 10.7 s answers false, and one at 12.7 s still does, although the
        // click is then older than 2 seconds.
        if (FRONT_APP != DESKTOP_APP) {
            clicks::FINDER_ON_DESKTOP =
                clicks::LAST_DESKTOP_CLICK && now - *clicks::LAST_DESKTOP_CLICK < std::chrono::seconds(2);
        }
        FRONT_APP = DESKTOP_APP;
        return !clicks::FINDER_ON_DESKTOP;
    case Front::Kind::Other:
        FRONT_APP = front.app;
        return !front.app.empty();
    }
    return false;
}

std::optional<std::string> slow_line(std::chrono::nanoseconds elapsed) {
    if (elapsed < std::chrono::milliseconds(8)) return std::nullopt;
    return "slow: coverage check took " + pond_host::decimal::fixed(static_cast<double>(elapsed.count()) / 1e6, 1) +
           " ms on the main thread";
}

void Rechecks::schedule(double delay) {
    // At most one timer is pending, so a new delay replaces the old one.
    cancel();
    std::weak_ptr<Rechecks> weak;
    // The timer holds no ownership. Rechecks that SHARED does not own leave the pointer empty, and
    // their timer does nothing when it fires.
    if (SHARED && SHARED->rechecks.get() == this) weak = SHARED->rechecks;
    timer = platform()->start_timer(delay, [weak] { recheck_on_timer(weak); });
}

void Rechecks::cancel() {
    if (const std::optional<std::uint64_t> pending = std::exchange(timer, std::nullopt)) {
        platform()->cancel_timer(*pending);
    }
}

// Ends the watch; the last one to go also ends the shared part.
Occlusion::~Occlusion() {
    const auto at = std::ranges::find_if(WATCHED, [&](const auto& watched) { return watched->id == id_; });
    if (at == WATCHED.end()) return;
    WATCHED.erase(at);
    platform()->forget(id_);
    if (WATCHED.empty()) uninstall();
}

// Belongs before the first watch: ids of timers and watches go to whichever platform is installed
// when they are cancelled or forgotten.
void set_platform(std::shared_ptr<Platform> platform) { installed = std::move(platform); }

const std::shared_ptr<Platform>& platform() {
    if (!installed) installed = x11_platform();
    return installed;
}

std::unique_ptr<Occlusion> watch_occlusion(std::shared_ptr<const system::Application> app,
                                           std::optional<framework::Window> window, std::string label, Report report) {
    if (!SHARED) {
        auto rechecks = std::make_shared<Rechecks>();
        // The first caller's app serves the rechecks of all windows until the shared part ends.
        rechecks->recheck = [app] { check(app); };
        // Held weakly, so the callback given to the platform cannot keep the rechecks alive after
        // uninstall().
        std::weak_ptr<Rechecks> weak = rechecks;
        auto activity = std::make_shared<std::function<void()>>([app, weak] {
            if (const std::shared_ptr<Rechecks> held = weak.lock()) on_activity(*app, *held);
        });
        SHARED = Shared{.rechecks = rechecks, .on_activity = activity};
        if (!platform()->start_activity([activity] { (*activity)(); })) {
            std::fputs("failed to install the mouse-up monitor\n", stderr);
        }
    }
    const std::uint64_t id = NEXT_ID++;
    // Must come before the window is moved into its record below.
    platform()->watch(id, window);
    WATCHED.push_back(std::make_shared<Watched>(Watched{.id = id,
                                                        .label = std::move(label),
                                                        .window = std::move(window),
                                                        .report = std::move(report),
                                                        .last_covered = std::nullopt,
                                                        .last_front = std::nullopt}));
    // Runs once the record is in WATCHED, so the new window is part of it. Its last values are
    // empty, so even a first false is reported.
    check(app);
    return std::make_unique<Occlusion>(id);
}

namespace {

class WallpaperWatch final : public displays::WindowWatch {
public:
    explicit WallpaperWatch(std::unique_ptr<Occlusion> occlusion) : occlusion_(std::move(occlusion)) {}

private:
    std::unique_ptr<Occlusion> occlusion_;
};

} // namespace

std::unique_ptr<displays::WindowWatch> watch_wallpaper(const framework::AppHandle& app,
                                                      const framework::Window& window, const std::string& label) {
    std::shared_ptr<const system::Application> conditions = system::of(app);
    // Captures copies, as the report is called long after this function's references are gone.
    Report report = [app, label](system::Condition kind, bool on) { system::report_display(app, label, kind, on); };
    return std::make_unique<WallpaperWatch>(watch_occlusion(std::move(conditions), window, label, std::move(report)));
}

// The first activity of a burst checks at once; later ones only push the timer back. Events at 0,
// 0.3 and 0.6 s give checks at 0, 1.3 and 3.3 s.
void on_activity(const system::Application& app, Rechecks& rechecks) {
    system::restart_holds(app);
    if (rechecks.stage != 1) rechecks.recheck();
    rechecks.stage = 1;
    rechecks.schedule(0.7);
}

void check(const std::shared_ptr<const system::Application>& app) {
    const system::Conditions flags = system::get(*app);
    // While nobody can see the desktop, the last reported values simply stay.
    if (flags.displays_asleep || flags.screen_locked || flags.session_inactive) return;
    // A copy, so a report may add or end watches without upsetting the loops below.
    const std::vector<std::shared_ptr<Watched>> watched = WATCHED;
    if (watched.empty()) return;
    const std::shared_ptr<Platform> desktop = platform();
    const auto start = desktop->now();
    const bool other = other_app_in_front(desktop->front(), start);
    std::vector<Sample> samples;
    samples.reserve(watched.size());
    for (const auto& window : watched) samples.push_back(desktop->sample(*window));
    if (const std::optional<std::string> line = slow_line(desktop->now() - start)) {
        std::fputs((*line + "\n").c_str(), stderr);
    }
    for (const auto& window : watched) {
        if (window->last_front != other) {
            // Stored before the report, so a check started from within it does not report the same
            // value again.
            window->last_front = other;
            if (window->report) window->report(system::Condition::OtherAppInFront, other);
        }
    }
    // From here on, apply_results drops the answers of earlier checks that are still under way.
    const std::uint64_t generation = ++LATEST;
    try {
        std::thread(check_worker, app->copy(), std::shared_ptr<const Platform>(desktop), std::move(samples),
                    generation)
            .detach();
    } catch (const std::system_error& error) {
        pond_settings::stop(std::string("failed to start the occlusion worker: ") + error.what());
    }
}

void check_worker(std::shared_ptr<const system::Application> app, std::shared_ptr<const Platform> platform,
                  std::vector<Sample> samples, std::uint64_t generation) {
    std::vector<std::optional<Rect>> rects;
    std::vector<std::uint64_t> ours;
    rects.reserve(samples.size());
    for (const Sample& sample : samples) {
        rects.push_back(sample.rect);
        if (sample.window != 0) ours.push_back(sample.window);
    }
    std::vector<Verdict> verdicts;
    if (const std::optional<std::vector<ListedWindow>> list = platform->list_windows(ours)) {
        // Each wallpaper window is hidden only by what lies above it.
        for (std::size_t at = 0; at < samples.size(); ++at) {
            verdicts.push_back(
                desktops_covered(std::span(&rects[at], 1), obstacles(*list, samples[at].window)).front());
        }
    } else {
        // Without a list nothing counts as covered, though a sample's own occluded flag can still
        // make it so in apply_results.
        verdicts.assign(samples.size(), false);
    }
    (void)app->run_on_main_thread([samples = std::move(samples), verdicts = std::move(verdicts), generation] {
        apply_results(samples, verdicts, generation);
    });
}

void apply_results(const std::vector<Sample>& samples, const std::vector<Verdict>& verdicts,
                   std::uint64_t generation) {
    if (LATEST != generation) return;
    const std::vector<std::shared_ptr<Watched>> watched = WATCHED;
    for (std::size_t at = 0; at < samples.size() && at < verdicts.size(); ++at) {
        // Matched by id, not position, as windows may have come or gone while the worker ran.
        const auto found =
            std::ranges::find_if(watched, [&](const auto& window) { return window->id == samples[at].id; });
        if (found == watched.end() || !verdicts[at]) continue;
        const bool covered = *verdicts[at] || samples[at].occluded;
        Watched& window = **found;
        if (window.last_covered != covered) {
            window.last_covered = covered;
            if (window.report) window.report(system::Condition::Covered, covered);
        }
    }
}

} // namespace quorel_desktop_lib::platform::linux::occlusion
