// A window synchronisation that finds nothing changed: the displays read from
// RandR and compared with the wallpaper windows, no window ended or opened,
// and the display list made and serialised for the settings page. Every
// screen-parameter change runs two of these once the displays settle. The
// windows are opened once, before the measurement, with fake ponds.
//
// Needs an X display (DISPLAY; on a machine without one run the program under
// xvfb-run). Without one this benchmark fails, and with it the run.
//
// The occlusion benchmarks measure, on the same windows, the two halves of a
// coverage check: the worker's window list and subtraction with 24 other
// windows mapped (they need a window manager, which keeps the client list),
// and the main thread's part (the front window and one sample per window).

#include "run_status.hpp"

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/occlusion.hpp"
#include "quorel_desktop_lib/run.hpp"

#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>
#include <optional>
#include <string>

namespace {

namespace framework = quorel_desktop_lib::framework;
namespace displays = quorel_desktop_lib::displays;

void fail(benchmark::State& state, const std::string& reason) {
    state.SkipWithError(reason.c_str());
    quorel_bench::fail_run(reason);
}

// The application, built once (it is one per process) with the windows of
// the first sync open; its event loop never runs. None without a display.
std::optional<framework::AppHandle> bench_app(std::string& error) {
    static std::optional<framework::App> app;
    static std::string reason;
    static bool tried = false;
    if (!tried) {
        tried = true;
        framework::Instance instance = framework::Instance::claim("com.kelvro.quorel.SyncBench");
        std::expected<framework::App, std::string> built =
            framework::Builder().build(std::move(instance), quorel_desktop_lib::run::generated_context({}));
        if (!built) {
            reason = "display benchmarks: " + built.error();
        } else {
            app = std::move(*built);
            displays::Neighbours neighbours;
            neighbours.start_pond = [](const framework::AppHandle&,
                                       const displays::PondStart&) -> std::expected<void, std::string> { return {}; };
            neighbours.bundled_root = [](const framework::AppHandle&) {
                return std::optional<std::filesystem::path>("/usr/share/quorel/library");
            };
            neighbours.emit = [](const framework::AppHandle&, std::string_view, std::string_view,
                                 const nlohmann::ordered_json& payload) {
                std::string text = payload.dump();
                benchmark::DoNotOptimize(text);
            };
            displays::set_neighbours(std::move(neighbours));
            displays::sync(app->handle());
        }
    }
    error = reason;
    if (!app) return std::nullopt;
    return app->handle();
}

void BM_DisplaysSyncUnchanged(benchmark::State& state) {
    std::string error;
    const std::optional<framework::AppHandle> app = bench_app(error);
    if (!app) {
        fail(state, error);
        return;
    }
    const std::size_t windows = displays::WALLPAPERS.read()->size();
    const std::uint32_t next_label = displays::NEXT_LABEL;
    for (auto _ : state) displays::sync(*app);
    if (displays::NEXT_LABEL != next_label) fail(state, "a sync with nothing changed opened a window");
    state.counters["windows"] = static_cast<double>(windows);
}
BENCHMARK(BM_DisplaysSyncUnchanged)->Unit(benchmark::kMicrosecond);

namespace occlusion = quorel_desktop_lib::platform::linux::occlusion;

// The wallpaper windows as a check samples them.
std::vector<occlusion::Watched> watched_wallpapers() {
    std::vector<occlusion::Watched> watched;
    const auto records = displays::WALLPAPERS.read();
    for (const displays::Wallpaper& record : *records) {
        watched.push_back(occlusion::Watched{.id = watched.size() + 1,
                                             .label = record.window ? record.window->label() : "",
                                             .window = record.window,
                                             .report = {},
                                             .last_covered = std::nullopt,
                                             .last_front = std::nullopt});
    }
    return watched;
}

// Maps `count` windows of a connection of the benchmark's own, spread over
// the screen and overlapping; waits until the window manager lists them.
bool map_windows(int count) {
    static Display* display = nullptr;
    if (display != nullptr) return true;
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    for (int at = 0; at < count; ++at) {
        const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 40 + at * 120, 30 + (at % 6) * 140,
                                                  700, 500, 0, 0, 0x808080);
        XSizeHints hints{};
        hints.flags = USPosition | USSize;
        XSetWMNormalHints(display, window, &hints);
        XMapWindow(display, window);
    }
    XSync(display, False);
    const Atom stacking = XInternAtom(display, "_NET_CLIENT_LIST_STACKING", False);
    for (int wait = 0; wait < 500; ++wait) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display, DefaultRootWindow(display), stacking, 0, 1024, False, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        if (data != nullptr) XFree(data);
        if (items >= static_cast<unsigned long>(count)) return true;
        XSync(display, False);
        usleep(10000);
    }
    return false;
}

void BM_OcclusionWorker(benchmark::State& state) {
    std::string error;
    const std::optional<framework::AppHandle> app = bench_app(error);
    if (!app) {
        fail(state, error);
        return;
    }
    const int count = static_cast<int>(state.range(0));
    if (!map_windows(count)) {
        fail(state, "occlusion benchmark: the window manager did not list the windows (is one running?)");
        return;
    }
    const std::shared_ptr<occlusion::Platform> platform = occlusion::x11_platform();
    std::vector<std::optional<occlusion::Rect>> rects;
    std::vector<std::uint64_t> ours;
    for (const occlusion::Watched& window : watched_wallpapers()) {
        const occlusion::Sample sample = platform->sample(window);
        rects.push_back(sample.rect);
        if (sample.window != 0) ours.push_back(sample.window);
    }
    std::size_t listed = 0;
    for (auto _ : state) {
        const std::optional<std::vector<occlusion::ListedWindow>> list = platform->list_windows(ours);
        if (!list) {
            fail(state, "occlusion benchmark: no window list");
            return;
        }
        listed = list->size();
        std::vector<occlusion::Verdict> verdicts = occlusion::desktops_covered(rects, occlusion::obstacles(*list));
        benchmark::DoNotOptimize(verdicts);
    }
    state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_OcclusionWorker)->Arg(24)->Unit(benchmark::kMillisecond);

void BM_OcclusionMainThread(benchmark::State& state) {
    std::string error;
    const std::optional<framework::AppHandle> app = bench_app(error);
    if (!app) {
        fail(state, error);
        return;
    }
    const std::shared_ptr<occlusion::Platform> platform = occlusion::x11_platform();
    const std::vector<occlusion::Watched> watched = watched_wallpapers();
    for (auto _ : state) {
        occlusion::Front front = platform->front();
        benchmark::DoNotOptimize(front);
        for (const occlusion::Watched& window : watched) {
            occlusion::Sample sample = platform->sample(window);
            benchmark::DoNotOptimize(sample);
        }
    }
    state.counters["windows"] = static_cast<double>(watched.size());
}
BENCHMARK(BM_OcclusionMainThread)->Unit(benchmark::kMicrosecond);

} // namespace
