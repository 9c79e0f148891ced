// A window synchronisation that finds nothing changed: the displays read from
// RandR and compared with the wallpaper windows, no window ended or opened,
// and the display list made and serialised for the settings page. Every
// screen-parameter change runs two of these once the displays settle. The
// windows are opened once, before the measurement, with fake ponds.
//
// Needs an X display (DISPLAY; on a machine without one run the program under
// xvfb-run). Without one this benchmark fails, and with it the run.

#include "run_status.hpp"

#include "quorel_desktop_lib/displays.hpp"
#include "quorel_desktop_lib/framework.hpp"
#include "quorel_desktop_lib/run.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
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

} // namespace
