// The scene update of the pond bridge with nothing changed: `apply_all` over
// two headless 1920 × 1080 ponds (koi-pond, theme "day"), each on one
// display, with the preferences they already run with. It runs on the main
// thread at every change of the scene inputs; the aim is at most 1 ms.

#include "bench_gpu.hpp"

#include "quorel_desktop_lib/native_pond_host.hpp"

#include "pond_host/startup.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace quorel_desktop_lib;

// The application as the bridge sees it: no condition set on any display.
class QuietApp final : public system::Application {
public:
    system::ConditionsState& conditions() const override { return conditions_; }
    system::Displays& displays() const override { return displays_; }
    system::PrefsView preferences() const override { return {}; }
    void coverage_changed() const override {}
    void scene_inputs_changed() const override {}
    bool run_on_main_thread(framework::Work work) const override {
        work();
        return true;
    }
    void sleep(std::chrono::nanoseconds) const override {}
    std::shared_ptr<const Application> copy() const override { return nullptr; }

private:
    mutable system::ConditionsState conditions_;
    mutable system::Displays displays_;
};

void PondBridgeApplyAllUnchanged(benchmark::State& state) {
    if (bench_support::bench_gpu(state) == nullptr) return;
    const QuietApp app;
    const prefs::Prefs prefs;
    for (int index = 0; index < 2; ++index) {
        pond_host::startup::Paths paths;
        paths.library = QUOREL_LIBRARY;
        paths.data = "/nonexistent/quorel-bench";
        auto start = pond_host::startup::Startup::with(std::move(paths), {}, {});
        if (!start) {
            state.SkipWithError(start.error().c_str());
            return;
        }
        pond_host::host::HostOptions options;
        options.seed = 7;
        auto made = pond_host::host::Host::create(std::nullopt, {1920, 1080}, std::move(*start), options);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        auto engine = std::make_shared<native_pond::HostEngine>(
            pond_host::runner::Runner::create(std::move(*made), std::unique_ptr<pond_host::runner::Link>()));
        const std::string label = "wallpaper-" + std::to_string(index);
        native_pond::PONDS.write()->push_back({.runner = engine, .rain = std::nullopt, .displays = {{label, {}}}});
    }
    // The first update hands everything over; the measured ones change nothing.
    native_pond::apply_all(app, prefs);
    for (auto _ : state) native_pond::apply_all(app, prefs);
    // The ponds go without their final save: the data folder does not exist.
    (void)native_pond::PONDS.take();
}
BENCHMARK(PondBridgeApplyAllUnchanged)->Unit(benchmark::kMicrosecond);

} // namespace
