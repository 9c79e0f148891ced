// The painted-scene pass at 1920 × 1080 pond points, for each scene (0
// canopy, 1 autumn, 2 sky pool):
//  - the frame of a new request at render scale 1: it paints at detail 1 on
//    the main thread and installs the painting;
//  - installing a detail-2 painting as a frame does when a paint thread's
//    result arrives (the painting itself is made beforehand);
//  - ten requests 50 ms apart at scale 2 (each a new render scale near 2, so
//    that each starts a paint thread and none repaints on the main thread):
//    the most paint threads alive at once and the growth of the peak
//    resident memory until the last result is installed.
// "CPU" is the main thread's processor time; the painters spread rows over
// threads of their own, so the wall time is the one a frame waits. The
// budget for a scene change on the main thread is 20 ms.
//
// Building the pass needs a Vulkan adapter: point VK_DRIVER_FILES at the
// private lavapipe (.cache/lavapipe/icd.json).

#include "bench_gpu.hpp"

#include "pond_render/gpu.hpp"
#include "pond_render/pass.hpp"
#include "pond_render/passes/canopy.hpp"
#include "pond_settings/types.hpp"

#include "fixture.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace gpu = pond_render::gpu;
namespace canopy = pond_render::passes::canopy;
using bench_support::bench_gpu;
using pond_settings::types::Settings;

constexpr double width = 1920.0;
constexpr double height = 1080.0;

Settings scene_settings(std::int64_t scene) {
    auto read = pond_settings::types::read_settings(pond_settings::test_support::load_fixture());
    if (!read) throw std::runtime_error(read.error());
    Settings settings = *read;
    settings.canopy.enabled = scene == 0;
    settings.autumn.enabled = scene == 1;
    settings.sky_pool.enabled = scene == 2;
    settings.canopy.seed = 11.0;
    settings.autumn.seed = 7.0;
    settings.sky_pool.seed = 5.0;
    return settings;
}

struct Rig {
    gpu::Upload upload;
    gpu::Shared shared;
    canopy::CanopyPass pass;
    std::vector<pond_render::pass::DrawItem> items;
    pond_sim::view::SimView view;

    explicit Rig(const gpu::Gpu& gpu) : upload(gpu.device()), shared(gpu.device(), upload, 1), pass(gpu, shared, upload) {
        view.size = {width, height};
    }

    void prepare(const Settings& settings, double scale) {
        upload.clear();
        items.clear();
        pond_render::pass::FrameInputs frame{.view = view,
                                             .settings = settings,
                                             .spines = {},
                                             .upload = upload,
                                             .items = items,
                                             .time = 0.0,
                                             .alpha = 0.0,
                                             .width = width,
                                             .height = height,
                                             .scale = scale};
        pass.prepare(frame);
    }
};

void wait_for_queue(const gpu::Gpu& gpu) {
    gpu.wait(wgpuQueueOnSubmittedWorkDone(
        gpu.queue(), {.mode = WGPUCallbackMode_WaitAnyOnly,
                      .callback = [](WGPUQueueWorkDoneStatus, WGPUStringView, void*, void*) {}}));
}

// A field of /proc/self/status in kB.
double status_kb(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
    }
    return 0.0;
}

// Lets the peak resident size start again from the current one.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

void PaintedSceneNewRequestFrame(benchmark::State& state) {
    const gpu::Gpu* device = bench_gpu(state);
    if (device == nullptr) return;
    Rig rig(*device);
    Settings settings = scene_settings(state.range(0));
    for (auto _ : state) {
        // A changed absorption is a new scene: the frame paints afresh.
        settings.canopy.absorption += 0.001;
        settings.autumn.absorption += 0.001;
        settings.sky_pool.absorption += 0.001;
        rig.pass.configure(*device, settings);
        rig.prepare(settings, 1.0);
    }
    wait_for_queue(*device);
    if (device->error_count() != 0) state.SkipWithError("GPU errors");
}

void PaintedSceneInstallDetailTwo(benchmark::State& state) {
    const gpu::Gpu* device = bench_gpu(state);
    if (device == nullptr) return;
    Rig rig(*device);
    const Settings settings = scene_settings(state.range(0));
    rig.pass.configure(*device, settings);
    const canopy::Painted painted =
        canopy::paint(*canopy::choose(settings), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                      2.0);
    for (auto _ : state) {
        state.PauseTiming();
        canopy::Painted copy = painted;
        state.ResumeTiming();
        rig.pass.install(std::move(copy));
    }
    wait_for_queue(*device);
    if (device->error_count() != 0) state.SkipWithError("GPU errors");
}

void PaintedSceneTenRequests(benchmark::State& state) {
    const gpu::Gpu* device = bench_gpu(state);
    if (device == nullptr) return;
    const Settings settings = scene_settings(state.range(0));
    double peak_threads = 0.0;
    double memory_mb = 0.0;
    for (auto _ : state) {
        Rig rig(*device);
        rig.pass.configure(*device, settings);
        rig.prepare(settings, 1.0); // the detail-1 bake, painted once
        wait_for_queue(*device);
        const double resident = status_kb("VmRSS");
        reset_peak_memory();
        canopy::reset_paint_thread_peak();
        for (int request = 0; request < 10; ++request) {
            rig.prepare(settings, 2.0 + 0.001 * request);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        while (rig.pass.waiting() || canopy::paint_thread_counts().live != 0) {
            rig.prepare(settings, 2.009);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        wait_for_queue(*device);
        peak_threads = static_cast<double>(canopy::paint_thread_counts().peak);
        memory_mb = (status_kb("VmHWM") - resident) / 1024.0;
    }
    state.counters["peak_paint_threads"] = peak_threads;
    state.counters["peak_memory_growth_MiB"] = memory_mb;
    if (device->error_count() != 0) state.SkipWithError("GPU errors");
}

} // namespace

BENCHMARK(PaintedSceneNewRequestFrame)->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintedSceneInstallDetailTwo)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(PaintedSceneTenRequests)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
