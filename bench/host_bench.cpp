// One frame callback of the default pond (koi-pond, theme "day") at
// 1920 × 1080, headless: `Host::tick` with its steps and the whole frame
// drawn by the renderer. Callbacks come every 1/30 s after the fade-in;
// each iteration waits until the GPU has finished its frame, so that every
// callback finds a free buffer and draws.
//
// Counters: cpu_ms is the processor time of the whole process per frame (the
// CPU Vulkan driver's threads included, which do the GPU's work on a machine
// without one), steps the simulation steps per frame. LP_NUM_THREADS sets
// the driver's thread count; drawn is the share of callbacks that drew.

#include "bench_gpu.hpp"

#include "pond_host/host.hpp"
#include "pond_host/startup.hpp"

#include <benchmark/benchmark.h>

#include <ctime>
#include <memory>

namespace {

namespace host = pond_host::host;
namespace startup = pond_host::startup;

double process_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Waits until the GPU has finished and shown every frame submitted (a wait
// ends after 100 ms, finished or not).
void finish(host::Host& pond, pond_host::linux::layer::WorkQueue& queue) {
    for (int wait = 0; wait < 100 && pond.output().shown() < pond.output().submitted_count(); ++wait) {
        pond.output().show(queue, true);
    }
}

void HostTick1920x1080(benchmark::State& state) {
    if (bench_support::bench_gpu(state) == nullptr) return;
    pond_settings::prefs::Prefs prefs;
    prefs.theme = "day";
    startup::Paths paths;
    paths.library = QUOREL_LIBRARY;
    paths.data = "/nonexistent/quorel-bench";
    auto start = startup::Startup::with(std::move(paths), prefs, {});
    if (!start) {
        state.SkipWithError(start.error().c_str());
        return;
    }
    host::HostOptions options;
    options.seed = 7;
    auto made = host::Host::create(std::nullopt, {1920, 1080}, std::move(*start), options);
    if (!made) {
        state.SkipWithError(made.error().c_str());
        return;
    }
    host::Host& pond = **made;
    // Its pipelines are built in the background: the start is not measured.
    pond_render::gpu::await_pipelines(pond.gpu());
    pond_host::linux::layer::GpuWorkQueue queue(pond.gpu());
    // Faded in (1.5 s at 30 callbacks a second).
    double t = 0;
    for (int i = 0; i < 50; ++i) {
        pond.tick(t += 1.0 / 30.0);
        finish(pond, queue);
    }

    std::uint64_t steps = pond.sim().step_count;
    std::uint64_t frames = 0;
    const std::uint64_t drawn = pond.output().submitted_count();
    const double cpu_start = process_cpu_seconds();
    for (auto _ : state) {
        pond.tick(t += 1.0 / 30.0);
        finish(pond, queue);
        ++frames;
    }
    const double cpu = process_cpu_seconds() - cpu_start;
    steps = pond.sim().step_count - steps;
    state.counters["cpu_ms"] = benchmark::Counter(cpu * 1000.0 / static_cast<double>(frames));
    state.counters["drawn"] = benchmark::Counter(static_cast<double>(pond.output().submitted_count() - drawn) /
                                                 static_cast<double>(frames));
    state.counters["steps"] = benchmark::Counter(static_cast<double>(steps) / static_cast<double>(frames));
}
BENCHMARK(HostTick1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
